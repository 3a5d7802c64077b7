/*
 * Keeps, for each pipeline id on a target, the CPU blob, held images and descriptor set of the
 * Shaper and Painter halves. Binding calls change slots and blob and mark a half stale; startPass
 * marks all halves stale; updateDescriptors stages values and either moves the dynamic offset or
 * writes a new set; bindDescriptorSets then records the result, so it must come last. Sets that
 * recorded work may still read go to the context's retired list instead of being reused at once.
 * The tables share only the dead pipeline ids, guarded by a mutex and announced by a generation
 * counter.
 */
#include "graphics/programs/program_bindings.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "graphics/programs/descriptor_layouts.h"
#include "graphics/programs/gpu_programs.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/gpu_queue.h"
#include "graphics/vulkan/renderer_device.h"
#include "graphics/vulkan/staging.h"

namespace qh {
namespace {

std::mutex deadIdMutex;
// Ids are added and never removed, so a table that sweeps late still finds them. An id must
// therefore not be used again for another pipeline: the next sweep would drop its bindings.
std::set<std::uint64_t> deadPipelineIds;  // under deadIdMutex
// Lets startPass see without locking that no id has died since its last sweep.
std::atomic<std::uint64_t> deadIdGeneration{0};

// Infos are written with memcpy: a value block whose size is not a multiple
// of 8 leaves them unaligned.
void writeImageInfo(std::uint8_t* at, VkSampler sampler, VkImageView view, VkImageLayout layout) {
  VkDescriptorImageInfo info{sampler, view, layout};
  std::memcpy(at, &info, sizeof info);
}

// Checks that every slot holds an image and holds them for `context`'s work
// when `hold`. Every image is already in the layout its info names (its
// program layout), so nothing is recorded here: no barrier may go inside
// the pass that draws with it. 0, or 3 when a slot is empty; `storageCapable`
// is set when a slot's image may also be written as a storage image.
int prepareSlots(ProgramBinding& half, RecordingContext& context, bool hold, bool& storageCapable) {
  for (const ImageSlot& slot : half.imageSlots) {
    if (!slot.image) return 3;
    if (hold) slot.image->use(context);
    if (slot.image->programLayout == VK_IMAGE_LAYOUT_GENERAL) storageCapable = true;
  }
  for (GpuImage* canvas : half.canvasSlots) {
    if (!canvas) return 3;
    if (hold) canvas->use(context);
    // No layout test is needed, as bindCanvasSlot admits only images that rest in GENERAL.
    storageCapable = true;
  }
  return 0;
}

// The half's program reads the image from now on, in its stage.
void addReaderOf(const ProgramBinding& half, GpuImage& image) {
  if (half.program) image.addReaders(readerOfShaderStage(half.program->reflection.key.stage));
}

}  // namespace

int initProgramBinding(DescriptorLayout& layout, ProgramRecord& program, ProgramBinding& half) {
  // At least one byte is requested, so a layout without bindings still gets a blob and null means
  // only a failed allocation.
  half.blob.reset(new (std::nothrow) std::uint8_t[layout.blobSize ? layout.blobSize : 1]);
  if (!half.blob) return 2;
  std::uint8_t* blob = half.blob.get();
  // Values that no writer has set yet reach the shader as zero bytes.
  std::memset(blob, 0, layout.blobSize);
  half.valuesDirty = layout.valueSize > 0;
  if (layout.valueSize > 0) {
    VkDescriptorBufferInfo buffer{VK_NULL_HANDLE, 0, layout.valueSize};
    // The buffer info follows the value block directly. With 80 value bytes, 2 images and 1
    // canvas, it sits at 80, the image infos at 104 and 128, the canvas info at 152, and the blob
    // ends at 176. The buffer stays null until updateDescriptors knows where the values were
    // staged.
    std::memcpy(blob + layout.valueSize, &buffer, sizeof buffer);
  }
  for (std::uint32_t i = 0; i < layout.imageCount; ++i)
    writeImageInfo(blob + layout.imageInfoOffset + kDescriptorInfoSize * i, VK_NULL_HANDLE,
                   VK_NULL_HANDLE, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  for (std::uint32_t j = 0; j < layout.canvasCount; ++j)
    writeImageInfo(blob + layout.canvasInfoOffset + kDescriptorInfoSize * j, VK_NULL_HANDLE,
                   VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL);
  // The slots are overwritten without dropping what they held, so the half must come in empty.
  half.imageSlots.assign(layout.imageCount, ImageSlot{});
  half.canvasSlots.assign(layout.canvasCount, nullptr);
  half.layout = &layout;
  // Taken after the only step that can fail, so a return of 2 leaves no share to give back.
  holdProgram(&program);
  half.program = &program;
  return 0;
}

bool bindImageSlot(ProgramBinding& half, std::uint16_t index, GpuImage& image, VkSampler sampler) {
  if (!half.layout || index >= half.imageSlots.size()) return false;
  ImageSlot& slot = half.imageSlots[index];
  if (slot.image) {
    // The view is compared, not the image's address, since the view and sampler are what the
    // descriptor contains.
    if (slot.image->view == image.view && slot.sampler == sampler) return true;
    slot.image->drop();
    slot = {};
  }
  // The slot is already empty here, though the blob still has the old info. prepareSlots reports
  // the empty slot with 3 before that info could be written to a set.
  if (!image.hold()) return false;
  addReaderOf(half, image);
  slot = {&image, sampler};
  writeImageInfo(half.blob.get() + half.layout->imageInfoOffset + kDescriptorInfoSize * index,
                 sampler, image.view, image.programLayout);
  half.descriptorsDirty = true;
  // Commands already recorded may use the current set, so it is not rewritten in place; the next
  // updateDescriptors takes another one.
  half.setStale = true;
  return true;
}

bool bindCanvasSlot(ProgramBinding& half, std::uint16_t index, GpuImage& image) {
  if (!half.layout || index >= half.canvasSlots.size()) return false;
  // Only an image that rests in GENERAL can be read and written there.
  if (image.programLayout != VK_IMAGE_LAYOUT_GENERAL) return false;
  // A reference to the pointer, so the assignments below change the slot itself.
  GpuImage*& slot = half.canvasSlots[index];
  // Canvases have no sampler, so the same image alone means nothing has changed.
  if (slot == &image) return true;
  if (slot) slot->drop();
  slot = nullptr;
  if (!image.hold()) return false;
  addReaderOf(half, image);
  slot = &image;
  writeImageInfo(half.blob.get() + half.layout->canvasInfoOffset + kDescriptorInfoSize * index,
                 VK_NULL_HANDLE, image.view, VK_IMAGE_LAYOUT_GENERAL);
  half.descriptorsDirty = true;
  half.setStale = true;
  return true;
}

// Slots and program are nulled as they are dropped, so a second call does nothing. The descriptor
// set is left alone; startPass queues it for retirement before calling this.
void releaseBindingSlots(ProgramBinding& half) {
  for (ImageSlot& slot : half.imageSlots) {
    if (slot.image) slot.image->drop();
    slot = {};
  }
  for (GpuImage*& canvas : half.canvasSlots) {
    if (canvas) canvas->drop();
    canvas = nullptr;
  }
  half.blob.reset();
  dropProgram(half.program);
  half.program = nullptr;
}

void bindDescriptorSets(VkCommandBuffer commands, VkPipelineLayout layout, std::uint32_t firstSet,
                        const ProgramBinding& first, const ProgramBinding* second) {
  VkDescriptorSet sets[2];
  std::uint32_t offsets[2];
  std::uint32_t setCount = 0, offsetCount = 0;
  for (const ProgramBinding* half : {&first, second}) {
    if (!half) continue;
    sets[setCount++] = half->set;
    // Vulkan takes the offsets in set order, one for each dynamic buffer, so a half without values
    // must add none. A shaper at offset 256 and a painter without values give two sets but the
    // single offset 256.
    if (half->layout && half->layout->valueSize > 0) offsets[offsetCount++] = half->valueOffset;
  }
  vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, firstSet, setCount,
                          sets, offsetCount, offsets);
}

void markPipelineIdDead(std::uint64_t pipelineId) {
  std::lock_guard lock(deadIdMutex);
  deadPipelineIds.insert(pipelineId);
  // Raised after the insert and inside the lock, so a table that sees the new generation also
  // finds the id.
  deadIdGeneration.fetch_add(1, std::memory_order_release);
}

TargetBinding* BindingTable::createBinding(std::uint64_t pipelineId, Shaper& shaper,
                                           Painter& painter) {
  // Both halves are built in a local first, so a failed allocation leaves a binding already stored
  // under this id untouched.
  TargetBinding binding;
  if (!shaper.layout || !painter.layout) return nullptr;
  if (initProgramBinding(*shaper.layout, shaper, binding.shaper) != 0) return nullptr;
  if (initProgramBinding(*painter.layout, painter, binding.painter) != 0) {
    releaseBindingSlots(binding.shaper);
    return nullptr;
  }
  auto [it, inserted] = bindings_.try_emplace(pipelineId);
  // The old halves hold raw image pointers and a program share, which the move below would
  // overwrite without dropping.
  if (!inserted) {
    releaseBindingSlots(it->second.shaper);
    releaseBindingSlots(it->second.painter);
  }
  it->second = std::move(binding);
  // Map nodes do not move, so the pointer stays good while other ids are added, until this binding
  // is erased.
  return &it->second;
}

TargetBinding* BindingTable::findBinding(std::uint64_t pipelineId, Shaper& shaper,
                                         Painter& painter) {
  // Found by id alone: the given shaper and painter are not compared with those the binding was
  // made with.
  if (TargetBinding* found = find(pipelineId)) return found;
  return createBinding(pipelineId, shaper, painter);
}

TargetBinding* BindingTable::find(std::uint64_t pipelineId) {
  auto it = bindings_.find(pipelineId);
  return it == bindings_.end() ? nullptr : &it->second;
}

int BindingTable::updateDescriptors(ProgramBinding& half, RecordingContext& context,
                                    StagingArena& uniforms) {
  DescriptorLayout& layout = *half.layout;
  // A set can stay only if no slot changed and no pass began since it was written.
  const bool keepSet = half.set != VK_NULL_HANDLE && !half.setStale;
  if (layout.updateTemplate) {
    // A kept set's images are held for this pass by the write that made it.
    if (const int empty = prepareSlots(half, context, !keepSet, storageCapableUsed_)) return empty;
  }
  // Starts at the current place, so with clean values the buffer test below passes and a kept set
  // returns unchanged.
  VertexBinding where{half.valueBuffer, half.valueOffset};
  if (half.valuesDirty) {
    // The stride is reserved, not the bare size, to keep blocks aligned: 80 bytes of values at an
    // alignment of 256 take 256. Only the 80 are copied.
    std::uint8_t* staged = uniforms.allocate(context, layout.valueStride, where);
    if (!staged) return 2;
    std::memcpy(staged, half.blob.get(), layout.valueSize);
  }
  // If the set points into a buffer at offset 0 and new values land in the same buffer at 256,
  // only the offset changes. Values landing in another buffer need a new set, even though no slot
  // changed.
  if (keepSet && where.buffer == half.valueBuffer) {
    half.valueOffset = static_cast<std::uint32_t>(where.offset);
    half.valuesDirty = false;
    half.descriptorsDirty = false;
    return 0;
  }
  // Draws recorded earlier may still read the old set, so it is queued with its layout, whose free
  // list it belongs to.
  if (half.set) context.keepAlive.retiredSets.push_back({half.set, &layout});
  if (takeDescriptorSet(layout, half.set) != 0) {
    // The old handle is already queued; clearing it keeps a later call from retiring it twice or
    // treating it as current.
    half.set = VK_NULL_HANDLE;
    return 1;
  }
  // A layout without bindings has nothing to write, but its half still takes a set so that the set
  // numbers in bindDescriptorSets stay in place.
  if (layout.updateTemplate) {
    std::uint8_t* blob = half.blob.get();
    if (layout.valueSize > 0) {
      // The offset goes with each bind; the set points at the buffer's start.
      const VkDescriptorBufferInfo buffer{where.buffer, 0, layout.valueSize};
      std::memcpy(blob + layout.valueSize, &buffer, sizeof buffer);
    }
    // The data starts behind the value block, so the template's offsets count from the first info
    // and not from the start of the blob.
    vkUpdateDescriptorSetWithTemplate(rendererDevice.device, half.set, layout.updateTemplate,
                                      blob + layout.valueSize);
  }
  ++setsWritten_;
  // Remembered for the next call, which compares its staging buffer with this one. The flags are
  // cleared only now, so every earlier failure leaves the half to be tried again.
  half.valueBuffer = where.buffer;
  half.valueOffset = static_cast<std::uint32_t>(where.offset);
  half.setStale = false;
  half.valuesDirty = false;
  half.descriptorsDirty = false;
  return 0;
}

void BindingTable::startPass(RecordingContext& context) {
  // Read before the lock is taken. An id that dies in between is swept now, and its newer
  // generation only causes one more sweep at the next pass.
  const std::uint64_t generation = deadIdGeneration.load(std::memory_order_acquire);
  if (generation != deadGenerationSeen_) {
    deadGenerationSeen_ = generation;
    std::lock_guard lock(deadIdMutex);
    for (auto it = bindings_.begin(); it != bindings_.end();) {
      if (deadPipelineIds.contains(it->first)) {
        // The sets must be queued before the erase, which discards the last copy of their handles.
        for (ProgramBinding* half : {&it->second.shaper, &it->second.painter})
          if (half->set) context.keepAlive.retiredSets.push_back({half->set, half->layout});
        releaseBindingSlots(it->second.shaper);
        releaseBindingSlots(it->second.painter);
        // erase returns the next entry, so the iterator is advanced only in the other branch.
        it = bindings_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [id, binding] : bindings_) {
    for (ProgramBinding* half : {&binding.shaper, &binding.painter}) {
      // Every set written in a frame points at that frame's staging.
      half->descriptorsDirty = true;
      // Also makes the next updateDescriptors hold the images again, this time for the new pass's
      // context.
      half->setStale = true;
      // Without this the next draw would keep pointing at values staged for an earlier pass.
      half->valuesDirty = half->layout && half->layout->valueSize > 0;
    }
  }
}

// Also run by the destructor; on an empty table it does nothing. Pointers from find or
// createBinding are invalid afterwards.
void BindingTable::release() {
  for (auto& [id, binding] : bindings_) {
    releaseBindingSlots(binding.shaper);
    releaseBindingSlots(binding.painter);
  }
  bindings_.clear();
}

}  // namespace qh
