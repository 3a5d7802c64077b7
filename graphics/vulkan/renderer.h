#pragma once

#include <cstdint>
#include <string>

struct SDL_Window;

namespace qh {

struct RecordingContext;

// Brings the renderer up on the main thread: instance, device, queues,
// allocator, pipeline cache, staging pools, timelines and shared meshes.
// Returns an error text, empty on success. A failure after the device was
// chosen leaves it in place for shutdownRenderer.
std::string initRenderer(const std::string& configuredDeviceName, const char* applicationName,
                         SDL_Window* window, std::uint32_t width, std::uint32_t height);

// Drains the GPU and destroys every renderer object that exists, the device
// last but the surface and the instance. Main thread, once nothing else
// records or submits.
void shutdownRenderer();

// The screen's current recording context.
RecordingContext& screenRecordingContext();

}  // namespace qh
