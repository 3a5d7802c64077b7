#pragma once

// The window's swapchain: made at bring-up, remade by the frame drawing when
// the window changes size or the swapchain goes out of date, destroyed at
// shutdown. The surface is `rendererSurface`, the format `surfaceFormat`
// (canvas_formats.h); presentation is always FIFO. Main thread at bring-up
// and shutdown, the game thread in between.

#include <volk.h>

#include <array>
#include <cstdint>
#include <vector>

namespace qh {

struct GpuImage;
struct GpuQueue;
struct RecordingContext;
struct SubmissionResult;

inline constexpr std::uint32_t kFramesInFlight = 2;

// The last submission that used a frame slot; no queue until first use.
struct SlotSubmission {
  GpuQueue* queue = nullptr;
  std::uint64_t value = 0;
};

struct SwapchainState {
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkExtent2D extent{0, 0};
  VkRect2D renderArea{};
  // One record per image of the current swapchain: a view, no allocation.
  std::vector<GpuImage*> images;
  // Per frame slot of the screen.
  std::array<VkSemaphore, kFramesInFlight> acquireSemaphores{};
  std::array<SlotSubmission, kFramesInFlight> submissions{};
  // Per image index; grown with the image count, never shrunk.
  std::vector<VkSemaphore> renderDoneSemaphores;
  std::uint32_t acquiredImage = 0;
  // The pixel-size word as the last creation or size check took it.
  std::uint64_t sizeSeen = 0;
  // Its images can be written by transfers (copies and clears).
  bool takesTransfers = false;
};

extern SwapchainState swapchainState;

// Results of createSwapchain and recreateSwapchain.
enum SwapchainResult : std::int32_t {
  kSwapchainMade = 0,
  kSwapchainZeroSize = 1,  // nothing made, not an error; retried later
  kSwapchainNoCapabilities = 2,
  kSwapchainCreateFailed = 3,
  kSwapchainImageFailed = 4,  // a record, a view or a semaphore
};

// Makes a swapchain for the window's pixel size, passing the current one as
// the old swapchain and destroying it afterwards. Updates the wanted
// game-resolution sizes and the screen target's size. On any result but 0
// no swapchain exists afterwards.
std::int32_t createSwapchain();

// Waits for the device, lets go of the image records (each destroyed now or
// by the retirement of its last use), then createSwapchain.
std::int32_t recreateSwapchain();

// Releases the image records and destroys the swapchain, if any.
void destroySwapchain();

// Bring-up: the acquire semaphores of the frame slots. False on failure.
bool createAcquireSemaphores();
// Bring-up: the window's pixel size as the wanted game-resolution state's
// drawable and pixel size (and game size while it follows the window).
void setInitialWindowSize(std::uint32_t width, std::uint32_t height);
// Shutdown: the acquire semaphores, then every render-done semaphore.
void destroySwapchainSemaphores();

// Frame drawing: acquires the next image into `acquiredImage`, signalling
// the slot's acquire semaphore; waits as long as it takes.
VkResult acquireSwapchainImage(std::uint32_t slot);
// The acquired image's record and the semaphore its rendering signals.
GpuImage& acquiredSwapchainImage();
VkSemaphore acquiredRenderDoneSemaphore();
// The acquired image is the present engine's until the acquire semaphore's
// wait, and again from the render-done semaphore's signal: both happen at
// colour-attachment output, the one stage where a frame touches the image.
inline constexpr VkPipelineStageFlags2 kSwapchainImageStage =
    VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
// Records the acquired image's move to the colour-attachment layout, after
// the acquire semaphore's wait and before the frame's writes.
void takeAcquiredImage(RecordingContext& context);
// The same for a frame written by transfers alone (the acquired image's
// contents are not kept): to the transfer-destination layout.
void takeAcquiredImageForTransfers(RecordingContext& context);
// Records its move to the present layout, after the frame's writes and
// before the render-done semaphore's signal.
void handAcquiredImageToPresent(RecordingContext& context);
// Queues the frame's submission: it waits on the slot's acquire semaphore
// and signals the acquired image's render-done semaphore; the slot keeps it.
SubmissionResult submitSwapchainFrame(RecordingContext& context, std::uint32_t slot);
// Presents the acquired image under the queue mutex, waiting on its
// render-done semaphore.
VkResult presentSwapchainImage();

// The size check after present: recreates the swapchain on an out-of-date
// or suboptimal present or a window whose pixel size no longer matches;
// records a changed size in the wanted game-resolution state once the
// swapchain has it. A failed present logs "panic E" and stops the game:
// returns false, and the frame loop is to return at once.
bool checkSwapchainAfterPresent(VkResult presentResult);

// Pure choices over the surface's capabilities.
// The current extent, or with 0xFFFFFFFF the pixel-size word clamped to the
// limits; a zero width or height stays zero.
VkExtent2D chooseSwapchainExtent(const VkSurfaceCapabilitiesKHR& capabilities,
                                 std::uint64_t pixelSizeWord);
// At least `floor`, at most the maximum when there is one.
std::uint32_t chooseSwapchainImageCount(const VkSurfaceCapabilitiesKHR& capabilities,
                                        std::uint32_t floor = 3);
// Opaque, else pre-multiplied, else post-multiplied, else inherit.
VkCompositeAlphaFlagBitsKHR chooseCompositeAlpha(const VkSurfaceCapabilitiesKHR& capabilities);

// Exclusive on one queue; concurrent between the graphics and then the
// present family otherwise.
struct SwapchainSharing {
  VkSharingMode mode = VK_SHARING_MODE_EXCLUSIVE;
  std::uint32_t familyCount = 0;
  std::array<std::uint32_t, 2> families{};
};
SwapchainSharing chooseSwapchainSharing(const GpuQueue& graphics, const GpuQueue& present);

}  // namespace qh
