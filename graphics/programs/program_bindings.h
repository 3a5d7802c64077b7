#pragma once

// Program bindings: for each (render target, Material) pair, the state of
// the Material's two programs on that target: the CPU copy of each value
// block, the images and canvases bound, and the current descriptor set,
// rewritten (one template write) only when an image or canvas changed, a
// pass began, or new values land in another staging buffer: values alone
// move the set's dynamic offset.
//
// A `BindingTable` is the per-target part: its bindings belong to the one
// thread that draws on the target (the game thread, or a loader drawing on a
// temporary target). The target hands in its current RecordingContext and
// uniform StagingArena when descriptors are written.
//
// Bindings of a Material that is gone hold image uses; a released
// Material's pipeline id goes into a process-wide dead-id set
// (`markPipelineIdDead`) and every table drops those bindings at its next
// pass start.

#include <volk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace qh {

struct DescriptorLayout;
struct GpuImage;
struct Painter;
struct ProgramRecord;
struct RecordingContext;
struct Shaper;
struct StagingArena;

struct ImageSlot {
  GpuImage* image = nullptr;  // holding one use
  VkSampler sampler = VK_NULL_HANDLE;
};

struct ProgramBinding {
  std::vector<ImageSlot> imageSlots;
  std::vector<GpuImage*> canvasSlots;  // each holding one use
  DescriptorLayout* layout = nullptr;
  ProgramRecord* program = nullptr;  // holding one share
  bool descriptorsDirty = true;
  bool valuesDirty = false;  // only with a value block
  bool setStale = true;      // no set yet, a slot changed, or a new pass
  // The staging buffer the set's value block points into, and where in it
  // the values of the next draw are (the dynamic offset).
  VkBuffer valueBuffer = VK_NULL_HANDLE;
  std::uint32_t valueOffset = 0;
  // The value block, then the buffer, image and canvas infos.
  std::unique_ptr<std::uint8_t[]> blob;
  VkDescriptorSet set = VK_NULL_HANDLE;

  // The value block's bytes (K of them), for the value writers.
  std::uint8_t* values() { return blob.get(); }
};

struct TargetBinding {
  ProgramBinding shaper;
  ProgramBinding painter;
};

// Prepares `half` for `program` (taking a share of it). 0, or 2 when the
// blob cannot be allocated.
int initProgramBinding(DescriptorLayout& layout, ProgramRecord& program, ProgramBinding& half);

// Binds image `index` (below the layout's image count) with `sampler`.
// True when the slot holds them afterwards; false when the image is being
// destroyed (the slot is left empty). The same image and sampler again
// changes nothing.
bool bindImageSlot(ProgramBinding& half, std::uint16_t index, GpuImage& image, VkSampler sampler);

// Binds canvas (storage image) `index` to `image`, which the draws read and
// write in the general layout. True when the slot holds it afterwards; false
// when the image is being destroyed or does not rest in the general layout
// (the slot is left empty).
bool bindCanvasSlot(ProgramBinding& half, std::uint16_t index, GpuImage& image);

// Drops every image the half holds, its blob and its program share.
void releaseBindingSlots(ProgramBinding& half);

// Binds the sets of `first` (and `second`, when given) from set number
// `firstSet` on, each value block at the dynamic offset of its last staging.
void bindDescriptorSets(VkCommandBuffer commands, VkPipelineLayout layout, std::uint32_t firstSet,
                        const ProgramBinding& first, const ProgramBinding* second = nullptr);

// A released Material's pipeline id: its bindings go at each table's next
// pass start. Any thread.
void markPipelineIdDead(std::uint64_t pipelineId);

class BindingTable {
 public:
  BindingTable() = default;
  BindingTable(const BindingTable&) = delete;
  BindingTable& operator=(const BindingTable&) = delete;
  ~BindingTable() { release(); }

  // Makes (or remakes) the binding of `pipelineId` over `shaper` and
  // `painter`; null when a blob cannot be allocated.
  TargetBinding* createBinding(std::uint64_t pipelineId, Shaper& shaper, Painter& painter);
  // The stored binding, else createBinding's.
  TargetBinding* findBinding(std::uint64_t pipelineId, Shaper& shaper, Painter& painter);
  // The stored binding or null.
  TargetBinding* find(std::uint64_t pipelineId);

  // Brings the half's descriptors up to date: a value block is staged in
  // `uniforms`; when only the values changed and they land in the buffer the
  // set points into, the set stays and its dynamic offset moves; otherwise a
  // new set is written and the old one retires with the work in `context`.
  // 0, or 1 (no set), 2 (no staging space), 3 (an image or canvas slot is
  // empty); the half then stays dirty.
  int updateDescriptors(ProgramBinding& half, RecordingContext& context, StagingArena& uniforms);

  // A pass starts: drops bindings of dead pipeline ids (their sets retire
  // with `context`), then marks every half's descriptors dirty, and its
  // values when it has a value block, so that every set written in a frame
  // points at that frame's staging.
  void startPass(RecordingContext& context);

  // Releases every binding's slots and empties the table (target release,
  // renderer shutdown).
  void release();

  // Whether a set written since the last call holds an image that programs
  // may also write as a storage image; clears the mark. The target orders
  // such use against later passes when its pass ends.
  bool takeStorageCapableUse() { return std::exchange(storageCapableUsed_, false); }

  std::size_t size() const { return bindings_.size(); }
  // Descriptor sets written since the table was made.
  std::uint64_t setsWritten() const { return setsWritten_; }

 private:
  std::map<std::uint64_t, TargetBinding> bindings_;
  std::uint64_t deadGenerationSeen_ = 0;
  std::uint64_t setsWritten_ = 0;
  bool storageCapableUsed_ = false;
};

}  // namespace qh
