// Image draws merged into runs, read back from Float32RGBA canvases: the
// same frame drawn merged and with every draw alone gives the same pixels,
// and the target's counters show which draws merged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/vulkan/gpu_test_switches.h"
#include "tests/engine/graphics/draw_session.h"

namespace qh {
namespace {

class SpriteRuns : public test::DrawSession {
 protected:
  void SetUp() override {
    DrawSession::SetUp();
    for (const char* name : {"*Texture2D", "*DyedTexture2D", "*Solid2D"})
      resourceGlobal(name + 1, "Material", name);
    resourceGlobal("a", "Image", "asymmetric");
    resourceGlobal("b", "Image", "rgba");
    target = canvasGlobal("c", 32, 24);
    other = canvasGlobal("other", 8, 6);
  }
  void TearDown() override {
    gpuTestSwitches.noSpriteRuns = false;
    DrawSession::TearDown();
  }

  struct Frame {
    std::vector<float> pixels;
    std::vector<float> otherPixels;
    SpriteRunCounters counters;
    SpriteRunCounters otherCounters;
    std::uint64_t setsWritten = 0;  // descriptor sets written on c
  };
  // `code` drawn on c (merged or each draw alone), and both canvases' pixels
  // and counters of that pass.
  Frame frame(const std::string& code, bool merge) {
    gpuTestSwitches.noSpriteRuns = !merge;
    target->spriteRunCounters = {};
    other->spriteRunCounters = {};
    Frame result;
    const std::uint64_t setsBefore = target->bindings.setsWritten();
    result.pixels = drawn(*target, "c", code);
    result.setsWritten = target->bindings.setsWritten() - setsBefore;
    result.otherPixels = pixels(*other);
    result.counters = target->spriteRunCounters;
    result.otherCounters = other->spriteRunCounters;
    return result;
  }

  RenderTarget* target = nullptr;
  RenderTarget* other = nullptr;
};

// Overlapping, blended sprites, so that any change of order shows.
constexpr const char* kScene = R"(
  setMaterial(Texture2D)
  for i = 0, 5 do drawImageAt(a, i * 3, i * 2) end
  drawImagePartAt(a, 1, 0, 3, 2, 2, 18)
  drawImageAt(b, 10, 10) drawImageAt(b, 12, 11)
  pushMatrix() translateMatrix(3, 1) scaleMatrix(2, 1)
  drawImageAt(a, 0, 8) drawImageAt(a, 1, 9)
  popMatrix()
  setMaterial(DyedTexture2D)
  pushDye() scaleDye(0.5, 1, 0.25, 1)
  drawImageAt(b, 1, 1) drawImageAt(b, 3, 2)
  popDye()
  drawImageAt(b, 11, 1)
  pushScissors(4, 4, 12, 10)
  drawImageAt(a, 2, 2) drawImageAt(a, 8, 6)
  popScissors()
  drawImageAt(a, 12, 12)
  pushCanvas(other) setMaterial(Texture2D) drawImageAt(a, 0, 0) drawImageAt(a, 2, 1) popCanvas()
  drawImageAt(a, 25, 18) drawImageAt(a, 26, 19)
  setMaterial(Solid2D) drawRectangle(27, 20, 30, 22)
  setMaterial(Texture2D) drawCanvasAt(other, 20, 2) drawCanvasAt(other, 22, 3)
)";

TEST_F(SpriteRuns, MergedFrameEqualsEachDrawAlone) {
  const Frame alone = frame(kScene, false);
  const Frame merged = frame(kScene, true);
  ASSERT_EQ(merged.pixels.size(), alone.pixels.size());
  EXPECT_NE(coverage(alone.pixels, 32, 24), box(32, 24, 0, 0, 0, 0));
  const std::vector<std::string> twoPictures = {"####....", "######..", "######..",
                                                "..####..", "........", "........"};
  EXPECT_EQ(coverage(alone.otherPixels, 8, 6), twoPictures);
  EXPECT_EQ(merged.pixels, alone.pixels);
  EXPECT_EQ(merged.otherPixels, alone.otherPixels);

  EXPECT_EQ(alone.counters.runsDrawn, 0u);
  EXPECT_EQ(alone.counters.spritesMerged, 0u);
  // On c: the seven of a (a part joins), the two of b, the two under the
  // scaled matrix, the two dyed, the two in the scissor, the two after the
  // canvas and the two canvas draws; the lone dyed b and the lone a before
  // the canvas push draw alone.
  EXPECT_EQ(merged.counters.runsDrawn, 7u);
  EXPECT_EQ(merged.counters.spritesMerged, 19u);
  EXPECT_EQ(merged.otherCounters.runsDrawn, 1u);
  EXPECT_EQ(merged.otherCounters.spritesMerged, 2u);
}

TEST_F(SpriteRuns, ManyCopiesAndPartsOfOneImageAreOneDraw) {
  const std::string code = R"(
    setMaterial(Texture2D)
    for i = 0, 99 do drawImageAt(a, i % 29, (i * 7) % 21) end
    for i = 0, 49 do drawImagePartAt(a, i % 4, 0, 4, 3, i % 30, (i * 5) % 22) end
  )";
  const Frame alone = frame(code, false);
  const Frame merged = frame(code, true);
  EXPECT_EQ(merged.pixels, alone.pixels);
  EXPECT_EQ(merged.counters.runsDrawn, 1u);
  EXPECT_EQ(merged.counters.spritesMerged, 150u);
  // Drawn alone, each of the 150 moves only the Shaper's value offset: sets
  // are written as the pass starts and when staging moves to a new buffer.
  EXPECT_GE(alone.setsWritten, 2u);
  EXPECT_LE(alone.setsWritten, 8u);

  // More quads than one draw's 16-bit indices reach: the run is drawn in
  // parts, the later ones over the earlier.
  const std::string many = R"(
    setMaterial(Texture2D)
    for i = 0, 16499 do drawImageAt(a, (i * 3) % 29, (i * 11) % 21) end
    drawImageAt(b, 14, 9)
    for i = 0, 16399 do drawImageAt(b, (i * 5) % 29, (i * 13) % 21) end
  )";
  const Frame manyAlone = frame(many, false);
  const Frame manyMerged = frame(many, true);
  EXPECT_EQ(manyMerged.pixels, manyAlone.pixels);
  EXPECT_EQ(manyMerged.counters.runsDrawn, 2u);
  EXPECT_EQ(manyMerged.counters.spritesMerged, 16500u + 16401u);
}

}  // namespace
}  // namespace qh
