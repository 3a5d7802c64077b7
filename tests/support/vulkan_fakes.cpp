/*
 * Lets code that calls Vulkan through volk run against recording fakes while a FakeVulkan object
 * exists. Its constructor points volk's function pointers at the fakes here, and its destructor
 * puts the old ones back. Each fake takes the shared mutex, adds its name to the call log of the
 * object behind the active pointer and records the arguments tests look at. Fakes that can be told
 * to fail then return the result set on that object, while the create calls otherwise hand out
 * made-up handles. A test sets results and timeline values first, runs its code, and then reads
 * the records.
 */
#include "tests/support/vulkan_fakes.h"

#include <algorithm>
#include <cassert>
#include <mutex>

namespace qh::test {
namespace {

// Vulkan's signatures carry no user pointer, so the fakes find their object through this one. It
// is written without fakeMutex, so threads that call Vulkan must start after construction and
// finish before destruction.
FakeVulkan* active = nullptr;
// Fakes may be called from several threads at once (uploads on loader threads).
std::recursive_mutex fakeMutex;

// Turns the next counter value into a handle: from the initial 0x1000 the first is 0x1000, the
// next 0x1001. One counter serves every handle type, so a pool and an image view never get the
// same number. The increment is unsynchronised, so the caller must hold fakeMutex. The cast needs
// handle types that are pointers, as Vulkan's are on 64-bit targets.
template <typename Handle>
Handle makeHandle() {
  return reinterpret_cast<Handle>(static_cast<std::uintptr_t>(active->nextHandle++));
}

// Copies the pairs out because the submit arrays belong to the caller and may be gone once the
// submit returns. A count of 0 never reads infos, so it may then be null. Stage masks are not
// kept.
std::vector<SemaphoreValue> semaphoreValues(const VkSemaphoreSubmitInfo* infos,
                                            std::uint32_t count) {
  std::vector<SemaphoreValue> values;
  for (std::uint32_t i = 0; i < count; ++i) values.push_back({infos[i].semaphore, infos[i].value});
  return values;
}

VKAPI_ATTR VkResult VKAPI_CALL createCommandPool(VkDevice, const VkCommandPoolCreateInfo*,
                                                 const VkAllocationCallbacks*,
                                                 VkCommandPool* pool) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("CreateCommandPool");
  // The call is logged before this check, so count() includes failed creations. On failure the
  // caller's handle is left as it was.
  if (active->createPoolResult != VK_SUCCESS) return active->createPoolResult;
  *pool = makeHandle<VkCommandPool>();
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroyCommandPool(VkDevice, VkCommandPool,
                                              const VkAllocationCallbacks*) {
  std::lock_guard lock(fakeMutex);
  // Only the name is recorded, not which handle was destroyed, so tests can compare the number of
  // creations and destructions but not match them one to one.
  active->calls.push_back("DestroyCommandPool");
}

VKAPI_ATTR VkResult VKAPI_CALL resetCommandPool(VkDevice, VkCommandPool pool,
                                                VkCommandPoolResetFlags) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("ResetCommandPool");
  // The pool is recorded even when resetPoolResult is a failure, so this list shows attempted
  // resets.
  active->resetPools.push_back(pool);
  return active->resetPoolResult;
}

VKAPI_ATTR VkResult VKAPI_CALL allocateCommandBuffers(VkDevice,
                                                      const VkCommandBufferAllocateInfo* info,
                                                      VkCommandBuffer* buffers) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("AllocateCommandBuffers");
  // A failure writes none of the buffers; success below fills all commandBufferCount of them.
  if (active->allocateResult != VK_SUCCESS) return active->allocateResult;
  for (std::uint32_t i = 0; i < info->commandBufferCount; ++i) {
    buffers[i] = makeHandle<VkCommandBuffer>();
  }
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL beginCommandBuffer(VkCommandBuffer,
                                                  const VkCommandBufferBeginInfo*) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("BeginCommandBuffer");
  return active->beginResult;
}

VKAPI_ATTR VkResult VKAPI_CALL endCommandBuffer(VkCommandBuffer) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("EndCommandBuffer");
  return active->endResult;
}

// Turns one call into one FakeSubmit with a FakeSubmitInfo for each batch, in the caller's order.
// A call with count 0 still adds an entry, with empty infos. The fence is ignored.
VKAPI_ATTR VkResult VKAPI_CALL queueSubmit2(VkQueue queue, std::uint32_t count,
                                            const VkSubmitInfo2* infos, VkFence) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("QueueSubmit2");
  FakeSubmit submit{queue, {}};
  for (std::uint32_t i = 0; i < count; ++i) {
    const VkSubmitInfo2& info = infos[i];
    FakeSubmitInfo recorded;
    // FakeSubmitInfo has room for a single command buffer, so with asserts enabled a batch holding
    // none or several stops the test here.
    assert(info.commandBufferInfoCount == 1);
    recorded.commandBuffer = info.pCommandBufferInfos[0].commandBuffer;
    recorded.waits = semaphoreValues(info.pWaitSemaphoreInfos, info.waitSemaphoreInfoCount);
    recorded.signals = semaphoreValues(info.pSignalSemaphoreInfos, info.signalSemaphoreInfoCount);
    submit.infos.push_back(std::move(recorded));
  }
  // Stored before submitResult is returned, so a submit that was told to fail is still listed.
  // Signalled values do not reach timelineValues: a submit never looks finished until a wait or
  // the test itself moves the counter.
  active->submits.push_back(std::move(submit));
  return active->submitResult;
}

VKAPI_ATTR VkResult VKAPI_CALL getSemaphoreCounterValue(VkDevice, VkSemaphore semaphore,
                                                        std::uint64_t* value) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("GetSemaphoreCounterValue");
  if (active->counterResult != VK_SUCCESS) return active->counterResult;
  // Looks the semaphore up with find, since indexing the map would add an entry for each semaphore
  // merely asked about.
  auto it = active->timelineValues.find(semaphore);
  *value = it == active->timelineValues.end() ? 0 : it->second;
  return VK_SUCCESS;
}

// Answers in a fixed order: pending time-outs first, then waitResult, then success. The timeout
// argument is ignored, so no real time passes.
VKAPI_ATTR VkResult VKAPI_CALL waitSemaphores(VkDevice, const VkSemaphoreWaitInfo* info,
                                              std::uint64_t) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("WaitSemaphores");
  // With waitTimeouts at 2, the first two calls return VK_TIMEOUT and the third goes on to
  // waitResult. The counters stay unchanged during those time-outs.
  if (active->waitTimeouts > 0) {
    --active->waitTimeouts;
    return VK_TIMEOUT;
  }
  if (active->waitResult != VK_SUCCESS) return active->waitResult;
  for (std::uint32_t i = 0; i < info->semaphoreCount; ++i) {
    // A successful wait acts as if the GPU had reached every value asked for, whatever the wait
    // flags say. Indexing starts an unknown semaphore at 0.
    std::uint64_t& value = active->timelineValues[info->pSemaphores[i]];
    // Keeps a timeline from running backwards: at 5, a wait for 3 leaves 5 and a wait for 8 makes
    // it 8.
    value = std::max(value, info->pValues[i]);
  }
  return VK_SUCCESS;
}

// The fields buffer and image barriers share.
template <typename Barrier>
FakeBarrier recordedBarrier(VkCommandBuffer commandBuffer, const Barrier& b) {
  // Works for both Vulkan structs because they give these members the same names. The resource
  // handle, layouts and isImage keep their defaults until the caller sets them.
  FakeBarrier barrier;
  barrier.commandBuffer = commandBuffer;
  barrier.srcFamily = b.srcQueueFamilyIndex;
  barrier.dstFamily = b.dstQueueFamilyIndex;
  barrier.srcStage = b.srcStageMask;
  barrier.srcAccess = b.srcAccessMask;
  barrier.dstStage = b.dstStageMask;
  barrier.dstAccess = b.dstAccessMask;
  return barrier;
}

VKAPI_ATTR void VKAPI_CALL cmdPipelineBarrier2(VkCommandBuffer commandBuffer,
                                               const VkDependencyInfo* dependency) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("CmdPipelineBarrier2");
  // Buffer barriers are recorded before image barriers, so within one call the list order follows
  // the kind. Global memory barriers leave no record other than the name in calls.
  for (std::uint32_t i = 0; i < dependency->bufferMemoryBarrierCount; ++i) {
    const VkBufferMemoryBarrier2& b = dependency->pBufferMemoryBarriers[i];
    FakeBarrier barrier = recordedBarrier(commandBuffer, b);
    barrier.buffer = b.buffer;
    active->barriers.push_back(barrier);
  }
  for (std::uint32_t i = 0; i < dependency->imageMemoryBarrierCount; ++i) {
    const VkImageMemoryBarrier2& b = dependency->pImageMemoryBarriers[i];
    FakeBarrier barrier = recordedBarrier(commandBuffer, b);
    // Tells the kinds apart without looking at handles; for image barriers the buffer member stays
    // null.
    barrier.isImage = true;
    barrier.image = b.image;
    barrier.oldLayout = b.oldLayout;
    barrier.newLayout = b.newLayout;
    active->barriers.push_back(barrier);
  }
}

VKAPI_ATTR void VKAPI_CALL cmdCopyBuffer(VkCommandBuffer commandBuffer, VkBuffer source,
                                         VkBuffer destination, std::uint32_t, const VkBufferCopy*) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("CmdCopyBuffer");
  // One record per call, however many regions it has, as the regions are not kept. The null image
  // marks a copy into a buffer.
  active->copies.push_back({commandBuffer, source, destination, VK_NULL_HANDLE});
}

VKAPI_ATTR void VKAPI_CALL cmdCopyBufferToImage(VkCommandBuffer commandBuffer, VkBuffer source,
                                                VkImage image, VkImageLayout, std::uint32_t,
                                                const VkBufferImageCopy*) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("CmdCopyBufferToImage");
  // Here the null buffer marks a copy into an image. The layout the caller claims for the image is
  // dropped, so layouts can only be checked through the recorded barriers.
  active->copies.push_back({commandBuffer, source, VK_NULL_HANDLE, image});
}

VKAPI_ATTR VkResult VKAPI_CALL createImageView(VkDevice, const VkImageViewCreateInfo*,
                                               const VkAllocationCallbacks*, VkImageView* view) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("CreateImageView");
  // A failing creation leaves the view unwritten and uses up no handle number.
  if (active->imageViewResult != VK_SUCCESS) return active->imageViewResult;
  *view = makeHandle<VkImageView>();
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroyImageView(VkDevice, VkImageView, const VkAllocationCallbacks*) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("DestroyImageView");
}

VKAPI_ATTR void VKAPI_CALL destroyImage(VkDevice, VkImage, const VkAllocationCallbacks*) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("DestroyImage");
}

VKAPI_ATTR VkResult VKAPI_CALL deviceWaitIdle(VkDevice) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("DeviceWaitIdle");
  // There is no setting to make this fail; tests can only check that the wait was made, and where
  // it falls in calls.
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL createShaderModule(VkDevice, const VkShaderModuleCreateInfo* info,
                                                  const VkAllocationCallbacks*,
                                                  VkShaderModule* module) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("CreateShaderModule");
  FakeShaderCode code;
  // Reading 32-bit words through a misaligned pointer is undefined, so the address is tested
  // before any word is read. An address ending in 2, for example, leaves a remainder of 2; the
  // entry is then stored with aligned false and no words.
  code.aligned = reinterpret_cast<std::uintptr_t>(info->pCode) % 4 == 0;
  // codeSize counts bytes, pCode points to words: 20 bytes become 5 words. The copy lets tests
  // read the code after the caller has freed it.
  if (code.aligned) code.words.assign(info->pCode, info->pCode + info->codeSize / 4);
  // Recorded ahead of the result check, so the code of a creation told to fail can be examined
  // too.
  active->shaderCodes.push_back(std::move(code));
  if (active->shaderModuleResult != VK_SUCCESS) return active->shaderModuleResult;
  *module = makeHandle<VkShaderModule>();
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroyShaderModule(VkDevice, VkShaderModule,
                                               const VkAllocationCallbacks*) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("DestroyShaderModule");
}

VKAPI_ATTR VkResult VKAPI_CALL createDescriptorSetLayout(VkDevice,
                                                         const VkDescriptorSetLayoutCreateInfo*,
                                                         const VkAllocationCallbacks*,
                                                         VkDescriptorSetLayout* layout) {
  std::lock_guard lock(fakeMutex);
  // Set layouts, update templates and pipeline layouts have no settable result: their creation
  // succeeds each time and their create infos are not kept.
  active->calls.push_back("CreateDescriptorSetLayout");
  *layout = makeHandle<VkDescriptorSetLayout>();
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroyDescriptorSetLayout(VkDevice, VkDescriptorSetLayout,
                                                      const VkAllocationCallbacks*) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("DestroyDescriptorSetLayout");
}

VKAPI_ATTR VkResult VKAPI_CALL createDescriptorUpdateTemplate(
    VkDevice, const VkDescriptorUpdateTemplateCreateInfo*, const VkAllocationCallbacks*,
    VkDescriptorUpdateTemplate* updateTemplate) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("CreateDescriptorUpdateTemplate");
  *updateTemplate = makeHandle<VkDescriptorUpdateTemplate>();
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroyDescriptorUpdateTemplate(VkDevice, VkDescriptorUpdateTemplate,
                                                           const VkAllocationCallbacks*) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("DestroyDescriptorUpdateTemplate");
}

VKAPI_ATTR VkResult VKAPI_CALL createPipelineLayout(VkDevice, const VkPipelineLayoutCreateInfo*,
                                                    const VkAllocationCallbacks*,
                                                    VkPipelineLayout* layout) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("CreatePipelineLayout");
  *layout = makeHandle<VkPipelineLayout>();
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroyPipelineLayout(VkDevice, VkPipelineLayout,
                                                 const VkAllocationCallbacks*) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("DestroyPipelineLayout");
}

VKAPI_ATTR VkResult VKAPI_CALL createComputePipelines(VkDevice, VkPipelineCache,
                                                      std::uint32_t count,
                                                      const VkComputePipelineCreateInfo*,
                                                      const VkAllocationCallbacks*,
                                                      VkPipeline* pipelines) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("CreateComputePipelines");
  // All or nothing: a failure writes no pipeline, even when count is above 1.
  if (active->computePipelineResult != VK_SUCCESS) return active->computePipelineResult;
  for (std::uint32_t i = 0; i < count; ++i) pipelines[i] = makeHandle<VkPipeline>();
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroyPipeline(VkDevice, VkPipeline, const VkAllocationCallbacks*) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("DestroyPipeline");
}

VKAPI_ATTR VkResult VKAPI_CALL createSampler(VkDevice, const VkSamplerCreateInfo* info,
                                             const VkAllocationCallbacks*, VkSampler* sampler) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("CreateSampler");
  // The struct is copied by value, but its pNext is still the caller's pointer and may dangle
  // after the call, so tests should not follow it.
  active->samplerInfos.push_back(*info);
  if (active->samplerResult != VK_SUCCESS) return active->samplerResult;
  *sampler = makeHandle<VkSampler>();
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroySampler(VkDevice, VkSampler, const VkAllocationCallbacks*) {
  std::lock_guard lock(fakeMutex);
  active->calls.push_back("DestroySampler");
}

}  // namespace

// Holds one swap per faked entry point: constructing it installs all the fakes, deleting it
// restores what volk had. A new fake takes effect only once it has a member here; entry points
// without one keep volk's own pointer. A member must not be named like its fake, because inside
// the initializer the member would hide the function.
struct FakeVulkan::Saved {
  ScopedVolkPointer<PFN_vkCreateCommandPool> createPool{vkCreateCommandPool, createCommandPool};
  ScopedVolkPointer<PFN_vkDestroyCommandPool> destroyPool{vkDestroyCommandPool, destroyCommandPool};
  ScopedVolkPointer<PFN_vkResetCommandPool> resetPool{vkResetCommandPool, resetCommandPool};
  ScopedVolkPointer<PFN_vkAllocateCommandBuffers> allocate{vkAllocateCommandBuffers,
                                                           allocateCommandBuffers};
  ScopedVolkPointer<PFN_vkBeginCommandBuffer> begin{vkBeginCommandBuffer, beginCommandBuffer};
  ScopedVolkPointer<PFN_vkEndCommandBuffer> end{vkEndCommandBuffer, endCommandBuffer};
  ScopedVolkPointer<PFN_vkQueueSubmit2> submit{vkQueueSubmit2, queueSubmit2};
  ScopedVolkPointer<PFN_vkGetSemaphoreCounterValue> counter{vkGetSemaphoreCounterValue,
                                                            getSemaphoreCounterValue};
  ScopedVolkPointer<PFN_vkWaitSemaphores> wait{vkWaitSemaphores, waitSemaphores};
  ScopedVolkPointer<PFN_vkCmdPipelineBarrier2> barrier{vkCmdPipelineBarrier2, cmdPipelineBarrier2};
  ScopedVolkPointer<PFN_vkCmdCopyBuffer> copy{vkCmdCopyBuffer, cmdCopyBuffer};
  ScopedVolkPointer<PFN_vkCmdCopyBufferToImage> copyToImage{vkCmdCopyBufferToImage,
                                                            cmdCopyBufferToImage};
  ScopedVolkPointer<PFN_vkCreateImageView> createView{vkCreateImageView, createImageView};
  ScopedVolkPointer<PFN_vkDestroyImageView> destroyView{vkDestroyImageView, destroyImageView};
  ScopedVolkPointer<PFN_vkDestroyImage> destroyImg{vkDestroyImage, destroyImage};
  ScopedVolkPointer<PFN_vkDeviceWaitIdle> waitIdle{vkDeviceWaitIdle, deviceWaitIdle};
  ScopedVolkPointer<PFN_vkCreateShaderModule> createModule{vkCreateShaderModule,
                                                           createShaderModule};
  ScopedVolkPointer<PFN_vkDestroyShaderModule> destroyModule{vkDestroyShaderModule,
                                                             destroyShaderModule};
  ScopedVolkPointer<PFN_vkCreateDescriptorSetLayout> createSetLayout{vkCreateDescriptorSetLayout,
                                                                     createDescriptorSetLayout};
  ScopedVolkPointer<PFN_vkDestroyDescriptorSetLayout> destroySetLayout{vkDestroyDescriptorSetLayout,
                                                                       destroyDescriptorSetLayout};
  ScopedVolkPointer<PFN_vkCreateDescriptorUpdateTemplate> createTemplate{
      vkCreateDescriptorUpdateTemplate, createDescriptorUpdateTemplate};
  ScopedVolkPointer<PFN_vkDestroyDescriptorUpdateTemplate> destroyTemplate{
      vkDestroyDescriptorUpdateTemplate, destroyDescriptorUpdateTemplate};
  ScopedVolkPointer<PFN_vkCreatePipelineLayout> makePipelineLayout{vkCreatePipelineLayout,
                                                                   createPipelineLayout};
  ScopedVolkPointer<PFN_vkDestroyPipelineLayout> dropPipelineLayout{vkDestroyPipelineLayout,
                                                                    destroyPipelineLayout};
  ScopedVolkPointer<PFN_vkCreateComputePipelines> createCompute{vkCreateComputePipelines,
                                                                createComputePipelines};
  ScopedVolkPointer<PFN_vkDestroyPipeline> dropPipeline{vkDestroyPipeline, destroyPipeline};
  ScopedVolkPointer<PFN_vkCreateSampler> makeSampler{vkCreateSampler, createSampler};
  ScopedVolkPointer<PFN_vkDestroySampler> dropSampler{vkDestroySampler, destroySampler};
};

FakeVulkan::FakeVulkan() {
  // A second object would take over the records and save the first one's fakes as the originals,
  // so only one may live at a time.
  assert(active == nullptr);
  // Set before the swap, because the fakes dereference active without checking it.
  active = this;
  saved_ = new Saved;
}

FakeVulkan::~FakeVulkan() {
  // The reverse of construction: volk's pointers go back first, so that none still leads to a fake
  // when active becomes null.
  delete saved_;
  active = nullptr;
}

// The made-up handles are fixed numbers, so these functions need no object and return an equal
// handle on each call, which lets tests compare them with the records.
VkDevice FakeVulkan::device() { return reinterpret_cast<VkDevice>(std::uintptr_t{0xD0}); }
// The index is added to a base: queue(0) is 0xA0 and queue(1) is 0xA1. Small indexes stay non-null
// and well below the 0x1000 where generated handles start.
VkQueue FakeVulkan::queue(int index) {
  return reinterpret_cast<VkQueue>(std::uintptr_t{0xA0} + static_cast<std::uintptr_t>(index));
}
VkSemaphore FakeVulkan::semaphore(int index) {
  return reinterpret_cast<VkSemaphore>(std::uintptr_t{0xB0} + static_cast<std::uintptr_t>(index));
}

// Compares whole names, so "QueueSubmit2" matches but "vkQueueSubmit2" gives 0. It reads calls
// without the lock, so other threads must have stopped calling the fakes.
int FakeVulkan::count(const std::string& call) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

}  // namespace qh::test
