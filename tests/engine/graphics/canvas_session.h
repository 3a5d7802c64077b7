#pragma once

// Canvas tests on the real c2.qha: canvases whose colour images can be read
// back, rectangles drawn as 4-vertex strips through drawVertexArray, and the
// pixels of the last finished pass.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "graphics/drawing/canvas.h"
#include "graphics/drawing/render_target.h"
#include "graphics/vulkan/gpu_test_switches.h"
#include "tests/engine/graphics/core_programs.h"

namespace qh::test {

using Pixel = std::array<float, 4>;

class CanvasSession : public BuiltInPrograms {
 protected:
  void SetUp() override {
    BuiltInPrograms::SetUp();
    gpuTestSwitches.extraCanvasImageUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  }
  void TearDown() override {
    for (RenderTarget* target : canvases_) freeCanvasTarget(target);
    canvases_.clear();
    currentTarget = &screenTarget;
    waitForEverything();
    BuiltInPrograms::TearDown();
  }

  // A Float32RGBA (or `format`) canvas freed at the end of the test.
  RenderTarget* canvas(std::uint32_t width, std::uint32_t height, std::int32_t format = 12,
                       Pixel clear = {}) {
    CanvasDesc desc;
    desc.width = width;
    desc.height = height;
    desc.formatIndex = format;
    VkClearValue value{};
    std::memcpy(value.color.float32, clear.data(), sizeof clear);
    desc.clearValues = {value};
    RenderTarget* target = makeCanvasTarget(desc);
    if (target) canvases_.push_back(target);
    return target;
  }

  // Draws the rectangle [x, x+w) x [y, y+h) as a 4-vertex strip.
  static bool rectangle(RenderTarget& target, float x, float y, float w, float h,
                        std::uint32_t instances = 1) {
    float* v = target.drawVertexArray(4, instances);
    if (!v) return false;
    const float corners[8] = {x, y, x, y + h, x + w, y, x + w, y + h};
    std::memcpy(v, corners, sizeof corners);
    return true;
  }

  // The finished slot's Float32RGBA pixels, rows in memory order.
  static std::vector<float> pixels(RenderTarget& target) {
    waitForEverything();
    const std::vector<std::uint8_t> bytes =
        readBack(*canvasImage(target), target.width, target.height, 16);
    std::vector<float> result(bytes.size() / 4);
    std::memcpy(result.data(), bytes.data(), bytes.size());
    return result;
  }
  static Pixel at(const std::vector<float>& pixels, std::uint32_t width, std::uint32_t x,
                  std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * width + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
  }
  // Which pixels have a non-zero alpha, as rows of '#' and '.'.
  static std::vector<std::string> coverage(const std::vector<float>& pixels, std::uint32_t width,
                                           std::uint32_t height) {
    std::vector<std::string> rows(height, std::string(width, '.'));
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        if (at(pixels, width, x, y)[3] != 0) rows[y][x] = '#';
    return rows;
  }

 private:
  std::vector<RenderTarget*> canvases_;
};

}  // namespace qh::test
