#pragma once

// The 25 canvas formats that name every target's colour (and depth) format
// and every Material pipeline: index 0 "Screen" is the surface's format,
// 1 to 12 plain colour formats, 13 to 24 the same with a depth attachment.
// 25 stands for "no such format".

#include <volk.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qh {

inline constexpr int kCanvasFormatCount = 25;
inline constexpr int kNoCanvasFormat = 25;

// Fills the name map (static initialisation; safe to repeat).
void initCanvasFormats();
// The index of a format name, or 25.
int findCanvasFormat(std::string_view name);
// The VkFormat of an index; R32G32B32A32_SFLOAT for any index not listed.
VkFormat canvasFormatToVkFormat(int index);
inline bool isDepthCanvasFormat(int index) { return index > 12 && index < kCanvasFormatCount; }

// The surface format chosen at bring-up (format 0's VkFormat), and whether
// it is one of the preferred sRGB ones (else the swapchain warns
// "Non-standard display format").
extern VkSurfaceFormatKHR surfaceFormat;
extern bool surfaceFormatIsStandard;

// The preferred sRGB format the surface offers in sRGB non-linear, else its
// first entry; `standard` tells which. False for an empty list.
bool chooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& offered, VkSurfaceFormatKHR& chosen,
                         bool& standard);

// What the device can do with each canvas format's colour image in optimal
// tiling, read at bring-up.
struct CanvasFormatSupport {
  bool colourAttachment = false;
  bool blend = false;
  bool sampled = false;
  bool transferDestination = false;
  bool storage = false;  // programs can bind its canvases as storage images
};
extern std::array<CanvasFormatSupport, kCanvasFormatCount> canvasFormatSupport;

// Reads the table for the chosen device (after the surface format is known).
void readCanvasFormatSupport(VkPhysicalDevice device);

}  // namespace qh
