// Render targets on lavapipe with the real built-in Materials: canvases
// drawn through drawVertexArray and read back.
#include <gtest/gtest.h>

#include "graphics/materials/materials.h"
#include "tests/engine/graphics/canvas_session.h"

namespace qh {
namespace {

using test::CanvasSession;
using test::Pixel;

using RenderTargets = CanvasSession;

TEST_F(RenderTargets, RectangleOnAFloatCanvas) {
  Material* solid = material("*DyedSolid2D");
  ASSERT_NE(solid, nullptr);
  RenderTarget* target = canvas(8, 6);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(at(pixels(*target), 8, 0, 0), Pixel{});

  target->beginPass();
  target->setMaterial(solid);
  target->topDye().rows = {};
  target->topDye().offset = {0.25f, 0.5f, 0.75f, 1};
  ASSERT_TRUE(rectangle(*target, 2, 1, 3, 4));
  target->closePass();
  const std::vector<float> drawn = pixels(*target);
  EXPECT_EQ(coverage(drawn, 8, 6), (std::vector<std::string>{"........", "..###...", "..###...",
                                                             "..###...", "..###...", "........"}));
  EXPECT_EQ(at(drawn, 8, 3, 2), (Pixel{0.25f, 0.5f, 0.75f, 1}));
}

}  // namespace
}  // namespace qh
