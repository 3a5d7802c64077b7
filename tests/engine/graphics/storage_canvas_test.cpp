// Runs under synchronization validation (hazards between draws and passes fail the test).
// Canvases bound both as storage images and as sampled images: the test
// Painter "*CanvasRead" shows its storage image "source" pixel for pixel,
// "*CanvasWrite" writes its value "tint" into its storage image "sink".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/graphics/draw_session.h"

namespace qh {
namespace {

using test::Pixel;
using Rows = std::vector<std::string>;

class StorageCanvas : public test::DrawSession {
 protected:
  void SetUp() override {
    DrawSession::SetUp();
    resourceGlobal("Solid2D", "Material", "*Solid2D");
    resourceGlobal("Texture2D", "Material", "*Texture2D");
    resourceGlobal("reader", "Material", R"({"shaper":"*Solid2D","painter":"*CanvasRead"})");
    resourceGlobal("writer", "Material", R"({"shaper":"*Solid2D","painter":"*CanvasWrite"})");
    source = canvasGlobal("source", 4, 4);
    target = canvasGlobal("c", 4, 4);
  }

  RenderTarget* source = nullptr;
  RenderTarget* target = nullptr;
};

// One pass reads the source through a sampler on the left half and as a
// storage image on the right half, in either order: both draws see the
// image in the layout their descriptors name.
TEST_F(StorageCanvas, SampledAndStorageUseShareOnePass) {
  drawn(*source, "source", "setMaterial(Solid2D) drawRectangle(0, 0, 4, 1)");
  ASSERT_EQ(run("setPainterCanvases(c, reader, {source = source})"), "");
  const std::string sampled =
      "pushScissors(0, 0, 2, 4) setMaterial(Texture2D) drawCanvas(source) popScissors() ";
  const std::string storage =
      "pushScissors(2, 0, 2, 4) setMaterial(reader) drawRectangle(0, 0, 4, 4) popScissors() ";
  const Rows shown = {"####", "....", "....", "...."};
  for (const std::string& code : {sampled + storage, storage + sampled}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(coverage(drawn(*target, "c", code), 4, 4), shown);
  }
}

// What one pass writes into a storage image, a later pass reads (sampled
// or as storage) or writes over; the passes follow each other with no wait
// between them.
TEST_F(StorageCanvas, StorageWritesReachLaterPasses) {
  canvasGlobal("d", 4, 4);
  RenderTarget* later = canvasGlobal("e", 4, 4);
  ASSERT_EQ(run("setPainterCanvases(d, writer, {sink = source}) "
                "setPainterCanvases(e, writer, {sink = source}) "
                "setPainterCanvases(e, reader, {source = source})"),
            "");
  const std::string write =
      "setPainterValues(d, writer, {tint = {0.25, 0.5, 0.75, 1}}) "
      "pushCanvas(d) setMaterial(writer) drawRectangle(0, 0, 2, 4) popCanvas() ";
  const Pixel written{0.25f, 0.5f, 0.75f, 1}, over{1, 0, 0, 1}, clear{};
  struct Case {
    const char* name;
    std::string then;   // the later pass, on e
    Pixel left, right;  // what e shows at (0, 0) and (3, 0)
    Pixel sourceLeft;   // what the source holds at (0, 0) afterwards
  };
  const Case cases[] = {
      {"storage read", "setMaterial(reader) drawRectangle(0, 0, 4, 4)", written, clear, written},
      {"sampled read", "setMaterial(Texture2D) drawCanvas(source)", written, clear, written},
      {"write over",
       "setMaterial(writer) setPainterValuesHere({tint = {1, 0, 0, 1}}) "
       "drawRectangle(0, 0, 4, 4)",
       over, over, over},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a cleared source.
    ASSERT_EQ(run("setPainterValues(d, writer, {tint = {0, 0, 0, 0}}) "
                  "pushCanvas(d) setMaterial(writer) drawRectangle(0, 0, 4, 4) popCanvas()"),
              "");
    ASSERT_EQ(run(write + "pushCanvas(e) " + c.then + " popCanvas()"), "");
    const std::vector<float> shown = pixels(*later);
    EXPECT_EQ(at(shown, 4, 0, 0), c.left);
    EXPECT_EQ(at(shown, 4, 3, 0), c.right);
    const std::vector<float> held = pixels(*source);
    EXPECT_EQ(at(held, 4, 0, 0), c.sourceLeft);
    EXPECT_EQ(at(held, 4, 3, 3), c.right);
  }
}

}  // namespace
}  // namespace qh
