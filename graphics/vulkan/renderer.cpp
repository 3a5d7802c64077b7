/*
 * Brings the Vulkan renderer up and tears it down, with the global rendererDevice as the state its
 * steps share. initRenderer makes the instance and the window surface, then runs tryDevice on the
 * candidates in order until one gives an empty reason; a refused one is wiped by
 * destroyDeviceObjects before the next is tried. What needs the chosen device follows: staging
 * pools, surface format, screen target, swapchain, timelines and shared meshes. shutdownRenderer
 * sends pending work, drains the GPU and destroys these objects ahead of the device, the surface
 * and the instance they depend on.
 */
#include "graphics/vulkan/renderer.h"

#include <SDL3/SDL_vulkan.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "core/error_box.h"
#include "core/frame_hooks.h"
#include "core/log.h"
#include "core/window.h"
#include "graphics/drawing/render_target.h"
#include "graphics/drawing/shared_meshes.h"
#include "graphics/frame/game_resolution_canvas.h"
#include "graphics/materials/samplers.h"
#include "graphics/programs/descriptor_layouts.h"
#include "graphics/vulkan/canvas_formats.h"
#include "graphics/vulkan/device_selection.h"
#include "graphics/vulkan/frame_reclaim.h"
#include "graphics/vulkan/gpu_test_switches.h"
#include "graphics/vulkan/pipeline_cache.h"
#include "graphics/vulkan/present_surface.h"
#include "graphics/vulkan/renderer_device.h"
#include "graphics/vulkan/staging.h"
#include "graphics/vulkan/swapchain.h"

namespace qh {

RendererDevice rendererDevice;
VkSurfaceKHR rendererSurface = VK_NULL_HANDLE;

namespace {

constexpr const char* kGraphicsNoteTitle = "QHE Graphics Note";

// The feature structures queried and then enabled as reported; they must
// stay in place until the device is created.
struct FeatureChain {
  // Heads the chain both in the query and in the device info's pNext, which is why
  // pEnabledFeatures stays null: Vulkan allows one of the two.
  VkPhysicalDeviceFeatures2 core{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  VkPhysicalDeviceSynchronization2Features synchronization2{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES};
  VkPhysicalDeviceDynamicRenderingFeatures dynamicRendering{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES};
  VkPhysicalDeviceTimelineSemaphoreFeatures timelineSemaphore{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES};
  VkPhysicalDeviceMemoryPriorityFeaturesEXT memoryPriority{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PRIORITY_FEATURES_EXT};
  // GPUscripts are SPIR-V 1.6, which gives a compute program's group size
  // with LocalSizeId: that needs maintenance4 (every 1.3 device has it).
  VkPhysicalDeviceMaintenance4Features maintenance4{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_FEATURES};
#ifdef VK_KHR_maintenance5
  VkPhysicalDeviceMaintenance5FeaturesKHR maintenance5{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_5_FEATURES_KHR};
#endif
  // The KHR extension's structure is the EXT one's, promoted: one type serves
  // whichever the device offers.
  VkPhysicalDeviceLineRasterizationFeaturesEXT lineRasterization{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT};

  // Links an extension's structure only when that extension is enabled; the core ones are linked
  // for every device. The chain holds addresses of this object's own members, so a copy made after
  // linking would still point into the old one.
  void link(const NameSet& extensions) {
    core.pNext = &synchronization2;
    synchronization2.pNext = &dynamicRendering;
    dynamicRendering.pNext = &timelineSemaphore;
    timelineSemaphore.pNext = &maintenance4;
    void** tail = &maintenance4.pNext;
    auto append = [&](auto& feature) {
      *tail = &feature;
      tail = &feature.pNext;
    };
    if (extensions.contains(VK_EXT_MEMORY_PRIORITY_EXTENSION_NAME)) append(memoryPriority);
#ifdef VK_KHR_maintenance5
    if (extensions.contains(VK_KHR_MAINTENANCE_5_EXTENSION_NAME)) append(maintenance5);
#endif
    if (lineRasterizationEnabled(extensions)) append(lineRasterization);
  }
};

// Names enabled where offered and not missed otherwise. The portability subset is among them
// because Vulkan demands that a device offering it has it enabled.
NameSet optionalDeviceExtensions() {
  NameSet names{VK_EXT_MEMORY_PRIORITY_EXTENSION_NAME, "VK_KHR_portability_subset"};
#ifdef VK_KHR_maintenance5
  names.emplace(VK_KHR_MAINTENANCE_5_EXTENSION_NAME);
#endif
  names.emplace(kKhrLineRasterization);
  names.emplace(kExtLineRasterization);
  return names;
}

// Leaves the names to enable in rendererDevice.enabledExtensions, which link, createAllocator and
// the device creation read later, so it runs before them. An empty text means the device has what
// is needed.
std::string checkDeviceExtensions(VkPhysicalDevice physical) {
  std::vector<VkExtensionProperties> available;
  if (!enumerateAll(available, [&](std::uint32_t* count, VkExtensionProperties* out) {
        return vkEnumerateDeviceExtensionProperties(physical, nullptr, count, out);
      })) {
    return "Driver failed";
  }
  std::string text = checkRequiredNames(
      "extension", NameSet{VK_KHR_SWAPCHAIN_EXTENSION_NAME}, optionalDeviceExtensions(), available,
      [](const VkExtensionProperties& p) { return p.extensionName; },
      rendererDevice.enabledExtensions);
  // Both line extensions offered: the KHR one alone is enabled.
  if (rendererDevice.enabledExtensions.contains(kKhrLineRasterization))
    rendererDevice.enabledExtensions.erase(kExtLineRasterization);
  return text.empty() ? text : "Driver " + text;
}

// Entry i describes queue family i; createQueueRecords relies on that when it looks up
// capabilities by family number.
std::vector<QueueFamilyTraits> queueFamilyTraits(VkPhysicalDevice physical) {
  std::uint32_t count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties2(physical, &count, nullptr);
  std::vector<VkQueueFamilyProperties2> properties(
      count, VkQueueFamilyProperties2{VK_STRUCTURE_TYPE_QUEUE_FAMILY_PROPERTIES_2});
  vkGetPhysicalDeviceQueueFamilyProperties2(physical, &count, properties.data());
  std::vector<QueueFamilyTraits> traits(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    traits[i].flags = properties[i].queueFamilyProperties.queueFlags;
    VkBool32 supported = VK_FALSE;
    traits[i].presentable = vkGetPhysicalDeviceSurfaceSupportKHR(physical, i, rendererSurface,
                                                                 &supported) == VK_SUCCESS &&
                            supported;
  }
  return traits;
}

// One GpuQueue per distinct family, roles pointing at them. False: no memory.
bool createQueueRecords(const QueueRoles& roles, const std::vector<QueueFamilyTraits>& families) {
  // Roles on one family get the same record, and so share its queue, counter and timeline.
  // Graphics, present and compute on family 0 with transfer on family 1 make two records.
  auto queueOf = [&families](std::uint32_t family) -> GpuQueue* {
    for (const auto& queue : rendererDevice.queues) {
      if (queue->family == family) return queue.get();
    }
    std::unique_ptr<GpuQueue> queue(new (std::nothrow) GpuQueue);
    if (!queue) return nullptr;
    queue->family = family;
    if (family < families.size()) queue->capabilities = families[family].flags;
    GpuQueue* raw = queue.get();
    // Keeps the list sorted by family. Inserting moves the owning pointers, not the records, so
    // role pointers handed out before stay valid.
    auto at = rendererDevice.queues.begin();
    while (at != rendererDevice.queues.end() && (*at)->family < family) ++at;
    rendererDevice.queues.insert(at, std::move(queue));
    return raw;
  };
  rendererDevice.graphicsQueue = queueOf(roles.graphics);
  rendererDevice.presentQueue = queueOf(roles.present);
  rendererDevice.transferQueue = queueOf(roles.transfer);
  rendererDevice.computeQueue = queueOf(roles.compute);
  return rendererDevice.graphicsQueue && rendererDevice.presentQueue &&
         rendererDevice.transferQueue && rendererDevice.computeQueue;
}

bool depthAttachmentUsable(VkPhysicalDevice physical, VkFormat format) {
  VkFormatProperties2 properties{VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2};
  vkGetPhysicalDeviceFormatProperties2(physical, format, &properties);
  return (properties.formatProperties.optimalTilingFeatures &
          VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
}

VkFormat firstUsableDepthFormat(VkPhysicalDevice physical, VkFormat first, VkFormat second) {
  if (depthAttachmentUsable(physical, first)) return first;
  if (depthAttachmentUsable(physical, second)) return second;
  return VK_FORMAT_UNDEFINED;
}

bool createAllocator(const VkPhysicalDeviceMemoryPriorityFeaturesEXT& memoryPriority) {
  VmaVulkanFunctions functions{};
  functions.vkGetInstanceProcAddr = vkGetInstanceProcAddr;
  functions.vkGetDeviceProcAddr = vkGetDeviceProcAddr;
  VmaAllocatorCreateInfo info{};
  // The flag needs the feature as well as the extension. Without the extension the structure was
  // not in the chain and its field is still zero.
  if (rendererDevice.enabledExtensions.contains(VK_EXT_MEMORY_PRIORITY_EXTENSION_NAME) &&
      memoryPriority.memoryPriority) {
    info.flags |= VMA_ALLOCATOR_CREATE_EXT_MEMORY_PRIORITY_BIT;
  }
  info.physicalDevice = rendererDevice.physicalDevice;
  info.device = rendererDevice.device;
  info.instance = vulkanInstance;
  info.vulkanApiVersion = VK_API_VERSION_1_3;
  info.pVulkanFunctions = &functions;
  return vmaCreateAllocator(&info, &rendererDevice.allocator) == VK_SUCCESS;
}

// Destroys what a device attempt or a whole run made, newest first, and
// leaves the device state empty.
void destroyDeviceObjects() {
  VkDevice device = rendererDevice.device;
  // An attempt refused before vkCreateDevice may have queue records but no device, cache or
  // allocator, hence the tests.
  if (device) destroyPipelineCache();
  for (const auto& queue : rendererDevice.queues) {
    for (CommandPoolRecord* record : queue->freePools) destroyCommandPoolRecord(device, record);
    queue->freePools.clear();
    if (queue->timeline) vkDestroySemaphore(device, queue->timeline, nullptr);
  }
  rendererDevice.queues.clear();
  // Every VMA allocation must be freed by now, and the allocator itself goes before the device it
  // was made for.
  if (rendererDevice.allocator) vmaDestroyAllocator(rendererDevice.allocator);
  if (device) vkDestroyDevice(device, nullptr);
  // Clears the role pointers, which point at freed records, and the extensions and formats, so
  // that the next candidate inherits nothing.
  rendererDevice = RendererDevice{};
}

// Steps of one device attempt; returns the reason it cannot be used.
std::string tryDevice(const GraphicsDeviceInfo& candidate) {
  VkPhysicalDevice physical = candidate.handle;
  const std::uint32_t apiVersion =
      gpuTestSwitches.pretendOldDriver ? VK_API_VERSION_1_2 : candidate.apiVersion;
  // A major version above 1 passes whatever its minor: 2.0 is accepted and 1.2 is not.
  if (!(VK_API_VERSION_MAJOR(apiVersion) > 1 ||
        (VK_API_VERSION_MAJOR(apiVersion) == 1 && VK_API_VERSION_MINOR(apiVersion) >= 3))) {
    return "Driver has Vulkan " + formatVulkanVersion(apiVersion) +
           ", but QHE requires Vulkan 1.3+";
  }
  if (std::string text = checkDeviceExtensions(physical); !text.empty()) return text;

  const std::vector<QueueFamilyTraits> families = queueFamilyTraits(physical);
  std::optional<QueueRoles> roles = chooseQueueFamilies(families);
  if (!roles) return "Invalid queues";
  if (!createQueueRecords(*roles, families)) return "OOM";

  FeatureChain chain;
  chain.link(rendererDevice.enabledExtensions);
  // Fills every linked structure with what the driver supports. The chained ones are then enabled
  // as they are, while the core set is replaced by the one chooseCoreFeatures returns.
  vkGetPhysicalDeviceFeatures2(physical, &chain.core);
  std::optional<VkPhysicalDeviceFeatures> core = chooseCoreFeatures(
      chain.core.features, chain.synchronization2.synchronization2,
      chain.dynamicRendering.dynamicRendering, chain.timelineSemaphore.timelineSemaphore);
  if (!core) return "Missing required features";
  chain.core.features = *core;

  rendererDevice.depthStencilFormat =
      firstUsableDepthFormat(physical, VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT);
  rendererDevice.depthFormat =
      firstUsableDepthFormat(physical, VK_FORMAT_D32_SFLOAT, VK_FORMAT_X8_D24_UNORM_PACK32);
  if (!rendererDevice.depthStencilFormat || !rendererDevice.depthFormat) return "Display error";

  // All queue infos point at this one value, so it has to outlive vkCreateDevice.
  const float priority = 1.0f;
  std::vector<VkDeviceQueueCreateInfo> queueInfos;
  for (const auto& queue : rendererDevice.queues) {
    VkDeviceQueueCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    info.queueFamilyIndex = queue->family;
    info.queueCount = 1;
    info.pQueuePriorities = &priority;
    queueInfos.push_back(info);
  }
  // Borrows the characters from the names in enabledExtensions, which must not change until the
  // device is made.
  std::vector<const char*> extensions;
  for (const std::string& name : rendererDevice.enabledExtensions)
    extensions.push_back(name.c_str());
  VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  deviceInfo.pNext = &chain.core;
  deviceInfo.queueCreateInfoCount = static_cast<std::uint32_t>(queueInfos.size());
  deviceInfo.pQueueCreateInfos = queueInfos.data();
  deviceInfo.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  deviceInfo.ppEnabledExtensionNames = extensions.data();
  if (vkCreateDevice(physical, &deviceInfo, nullptr, &rendererDevice.device) != VK_SUCCESS) {
    // The handle is not defined after a failure; null tells destroyDeviceObjects that there is no
    // device to destroy.
    rendererDevice.device = VK_NULL_HANDLE;
    return "Connection fail";
  }

  // Points volk's global functions straight at this device's driver entries, so it comes before
  // the first device-level call and is repeated for each device made.
  volkLoadDevice(rendererDevice.device);
  rendererDevice.physicalDevice = physical;
  rendererDevice.features = *core;
  rendererDevice.properties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  vkGetPhysicalDeviceProperties2(physical, &rendererDevice.properties);
  for (const auto& queue : rendererDevice.queues) {
    vkGetDeviceQueue(rendererDevice.device, queue->family, 0, &queue->queue);
  }
  if (!createAllocator(chain.memoryPriority)) {
    rendererDevice.allocator = VK_NULL_HANDLE;
    return "OOM";
  }
  // A true result means failure here, unlike createAllocator above.
  if (loadPipelineCache()) return "Cache fail";
  return {};
}

// The swapchain's format (canvas format 0); presentation is always FIFO.
bool chooseSurfaceFormatAtBringUp() {
  std::vector<VkSurfaceFormatKHR> offered;
  if (!enumerateAll(offered, [](std::uint32_t* count, VkSurfaceFormatKHR* out) {
        return vkGetPhysicalDeviceSurfaceFormatsKHR(rendererDevice.physicalDevice, rendererSurface,
                                                    count, out);
      }))
    return false;
  if (const std::vector<VkFormat>& only = gpuTestSwitches.offeredSurfaceFormats; !only.empty())
    std::erase_if(offered, [&](const VkSurfaceFormatKHR& format) {
      return std::find(only.begin(), only.end(), format.format) == only.end();
    });
  bool standard = false;
  if (!chooseSurfaceFormat(offered, surfaceFormat, standard)) return false;
  surfaceFormatIsStandard = standard;
  return true;
}

// Makes one timeline per distinct queue. It starts at 0, so drainGpu can take a counter of 0 to
// mean that there is nothing to wait for.
bool createTimelines() {
  if (gpuTestSwitches.failTimelineCreation) return false;
  for (const auto& queue : rendererDevice.queues) {
    VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    type.initialValue = 0;
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    info.pNext = &type;
    if (vkCreateSemaphore(rendererDevice.device, &info, nullptr, &queue->timeline) != VK_SUCCESS) {
      // Null keeps destroyDeviceObjects from destroying a handle that was never made; timelines
      // made before this one are left for it.
      queue->timeline = VK_NULL_HANDLE;
      return false;
    }
  }
  return true;
}

// Sends what is queued and waits, within the wait limit, until the GPU has
// finished it; after a loss nothing is waited for and everything in flight
// is retired as it is.
void drainGpu() {
  {
    // The lock covers the flush alone, so that none of the timeline waits below happens while it
    // is held.
    std::lock_guard lock(queueMutex);
    flushAndReclaim();
  }
  bool finished = !gpuDeviceLost();
  for (const auto& queue : rendererDevice.queues) {
    // One timed-out wait ends the waiting, so a stuck GPU costs one wait limit and not one per
    // queue.
    if (!finished) break;
    std::uint64_t last = 0;
    {
      std::lock_guard lock(queueMutex);
      last = queue->counter;
    }
    if (last > 0 && !waitForQueueValue(*queue, last)) finished = false;
  }
  // Held to the end: Vulkan forbids use of any queue by another thread during vkDeviceWaitIdle.
  std::lock_guard lock(queueMutex);
  if (finished && vkDeviceWaitIdle(rendererDevice.device) == VK_ERROR_DEVICE_LOST) {
    reportGpuDeviceLost();
  }
  // Retires what finished during the waits. After a timeout or a loss the timelines may never
  // reach their values, so the rest is retired without asking them.
  flushAndReclaim();
  if (!finished || gpuDeviceLost()) retireEveryInFlightEntry();
}

}  // namespace

// Needs a screen target that is set up: its context pointer is null before that.
RecordingContext& screenRecordingContext() { return *screenTarget.context; }

std::string initRenderer(const std::string& configuredDeviceName, const char* applicationName,
                         SDL_Window* window, std::uint32_t width, std::uint32_t height) {
  // A loss noted in an earlier run would make drainGpu skip its waits in this one.
  clearGpuDeviceLost();
  Uint32 count = 0;
  const char* const* sdlExtensions = SDL_Vulkan_GetInstanceExtensions(&count);
  NameSet requiredExtensions;
  for (Uint32 i = 0; sdlExtensions && i < count; ++i) requiredExtensions.emplace(sdlExtensions[i]);
  if (std::string text = createVulkanInstance({}, {}, requiredExtensions, {}, applicationName);
      !text.empty()) {
    return text;
  }

  std::vector<GraphicsDeviceInfo> devices;
  if (std::string text = enumerateGraphicsDevices(configuredDeviceName, devices); !text.empty()) {
    return text;
  }
  const bool configured = !configuredDeviceName.empty();
  // The configured device comes first when it was found, so another name in front means it is
  // missing. The user is told and the devices in the list are tried all the same.
  if (configured && devices.front().name != configuredDeviceName) {
    const std::string note = missingConfiguredDeviceNote(configuredDeviceName, devices);
    logNote(note);
    showErrorBox(note, kGraphicsNoteTitle);
  }

  // Made before a device is tried, because queueFamilyTraits asks each family whether it can
  // present to this surface.
  if (!createPresentSurface(window, vulkanInstance, rendererSurface)) {
    rendererSurface = VK_NULL_HANDLE;
    return "SDL-Vulkan surface failed";
  }

  std::string collected;
  bool chosen = false;
  // If the first candidate has Vulkan 1.2 and the second works, the first is logged as skipped,
  // its partial state is wiped, and the second is kept. The collected reasons are returned only
  // when every candidate was refused.
  for (const GraphicsDeviceInfo& candidate : devices) {
    if (configured) printLine("Trying " + candidate.name);
    const std::string reason = tryDevice(candidate);
    if (reason.empty()) {
      const std::string version = "Vulkan " + formatVulkanVersion(candidate.apiVersion);
      printLine(configured ? "Achieved " + version : version + " on " + candidate.name);
      chosen = true;
      break;
    }
    destroyDeviceObjects();
    logNote(skippedDeviceNote(candidate.name, reason));
    collected += incompatibleDeviceText(candidate.name, reason);
    if (configured) showErrorBox(skippedDeviceBox(candidate.name, reason), kGraphicsNoteTitle);
  }
  if (!chosen) return noUsableDeviceText(collected);

  configureStagingPools(rendererDevice.graphicsQueue);
  if (!chooseSurfaceFormatAtBringUp()) return "Display error";
  readCanvasFormatSupport(rendererDevice.physicalDevice);
  storeWindowPixelSize(width, height);
  screenTarget.init(0, 2);
  if (!createAcquireSemaphores()) return "Display error";
  createSwapchain();  // a zero-size window has none yet: the first drawn frame retries
  if (width != 0 && height != 0) setInitialWindowSize(width, height);
  findOrCreateSampler(SamplerKey{});  // the base of every sampler stack
  // Hooks stay for the life of the process; a renderer brought up again
  // keeps the one added first.
  static std::once_flag hookAdded;
  std::call_once(hookAdded, [] { addUpdateHook({applyGameResolution, -1000}); });
  if (!surfaceFormatIsStandard) logWarning("Non-standard display format");
  if (!createTimelines()) return "Cmd fail";
  if (!createSharedMeshes(screenRecordingContext())) return "Meshes fail";
  return {};
}

void shutdownRenderer() {
  // Without a device, as when every candidate was refused, only the surface and the instance are
  // left to destroy.
  if (rendererDevice.device) {
    // The screen's pending work goes first, so that the drain retires it;
    // its arenas' blocks go back with it.
    screenTarget.submitPending();
    // Before the drain too, so that the canvas's last batch is sent and retired.
    releaseGameResolutionCanvas();
    // What follows destroys objects that submitted work may use, so nothing of it can move ahead
    // of the drain.
    drainGpu();
    destroySharedMeshes();
    destroySamplers();
    savePipelineCache();
    destroyPipelineCache();  // also when saving failed
    screenTarget.bindings.release();
    destroySwapchainSemaphores();
    destroySwapchain();
    screenTarget.destroy();
    // Drawing may have been left on a canvas; the pointer goes back to the static screen record,
    // which outlives shutdown.
    currentTarget = &screenTarget;
    // Emptied after the drain and the screen target have given their blocks back, and before
    // destroyDeviceObjects destroys the allocator that owns the memory.
    uniformStagingPool.freeBlocks.destroyAll();
    vertexStagingPool.freeBlocks.destroyAll();
    imageStagingPool.freeBlocks.destroyAll();
    destroyDescriptorLayouts();
    destroyDescriptorPools();
    destroyDeviceObjects();
  }
  // The surface belongs to the instance and so goes before it, and after the swapchain made on it.
  destroyPresentSurface(vulkanInstance, rendererSurface);
  if (vulkanInstance) vkDestroyInstance(vulkanInstance, nullptr);
  vulkanInstance = VK_NULL_HANDLE;
}

}  // namespace qh
