// Every ordered pair of draw kinds in one pass on a Float32RGBA canvas, read
// back: each kind draws in a cell of its own, and the pair's pixels are those
// of the two kinds drawn alone. Before the pair, both kinds draw once off the
// canvas, so that the second kind's vertex buffers, pipeline and sets are
// already bound while the first kind's draw may still wait in a sprite run.
#include <gtest/gtest.h>

#include <chipmunk/chipmunk.h>

#include <sstream>
#include <string>
#include <vector>

#include "graphics/map/map_lua.h"
#include "graphics/text/font_kind.h"
#include "graphics/text/text_lua.h"
#include "physics/debug_lines_lua.h"
#include "physics/physics_space.h"
#include "resources/resource_kind.h"
#include "tests/engine/graphics/draw_session.h"
#include "tests/support/font_test_support.h"
#include "tests/support/map_test_support.h"

namespace qh {
namespace {

constexpr std::uint32_t kCell = 20;
constexpr std::uint32_t kColumns = 4;
constexpr std::uint32_t kPairsWidth = kCell * kColumns;
constexpr std::uint32_t kPairsHeight = kCell * 3;

// Each kind's draw, about its cell's bottom-left corner. Those drawn through
// sprite runs are each one run, the pending one when the next kind draws.
struct Kind {
  const char* name;
  const char* code;
};
const Kind kKinds[] = {
    {"rectangle", "setMaterial(Solid2D) drawRectangle(2, 3, 12, 8)"},
    {"circle", "setMaterial(Solid2D) drawCircleAt(7, 10, 10)"},
    {"shape", "setMaterial(Solid2D) drawShape({1, 1, 15, 3, 6, 14})"},
    // The Texture slot holds b (drawn out of sight) whatever drew before.
    {"textured shape",
     "setMaterial(Texture2D) drawImageAt(b, -500, 0) "
     "drawTexturedShape({1, 1, 15, 1, 1, 15, 15, 15}, {0, 0, 1, 0, 0, 1, 1, 1})"},
    {"image", "setMaterial(Texture2D) drawImageAt(a, 3, 4)"},
    {"image part", "setMaterial(Texture2D) drawImagePartAt(a, 1, 0, 3, 2, 6, 6)"},
    {"atlas text", "setMaterial(Texture2D) drawTextAt(atlas, 1, 4)"},
    {"outline text", "setMaterial(Texture2D) drawTextAt(outline, 1, 4)"},
    {"canvas", "setMaterial(Texture2D) drawCanvasAt(other, 2, 2)"},
    {"tile", "setMaterial(Texture2D) drawTileAt(m, 1, 2, 2) drawTileAt(m, 3, 8, 8)"},
    {"map layer image", "setMaterial(Texture2D) drawImageAt(chunk, 2, 4)"},
    {"physics lines", "setMaterial(Lines2D) drawPhysicsLines()"},
};
constexpr std::size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

class DrawPairs : public test::DrawSession {
 protected:
  void SetUp() override {
    ASSERT_TRUE(startFonts());
    ASSERT_TRUE(mountSource(test::fontFixtureArchive().string()));
    ASSERT_TRUE(mountSource(QH_BINARY_DIR "/fixtures/maps.qha"));
    DrawSession::SetUp();
    // Atlas pages and map chunks lie outside the picture folder.
    resourceKinds["Image"].folder = "";
    test::registerMapKindsIn("maps/");
    lua_State* L = state.L;
    registerTextApi(L);
    registerMapApi(L);
    lua_register(L, "drawPhysicsLines", luaDrawPhysicsLines);
    for (const char* name : {"*Solid2D", "*Lines2D", "*Texture2D"})
      resourceGlobal(name + 1, "Material", name);
    resourceGlobal("a", "Image", "pictures/asymmetric");
    resourceGlobal("b", "Image", "pictures/rgba");
    resourceGlobal("chunk", "Image", R"(forest{"chunk":"0"})");
    resourceGlobal("m", "Map", "forest");
    resourceGlobal("dejaVu", "Font", "DejaVuSans");
    resourceGlobal("letters", "Font", R"(letters{"type":"bitmap"})");
    ASSERT_EQ(run("atlas = makeText(letters, 'F F') outline = makeText(dejaVu, 'Hg', {size = 10})"),
              "");

    // A solid box and a sensor circle: solid and faint lines.
    ASSERT_TRUE(createPhysicsSpace(L));
    cpBody* ground = cpSpaceGetStaticBody(physicsSpace);
    shapes[0] = cpSpaceAddShape(physicsSpace, cpBoxShapeNew2(ground, cpBBNew(2, 2, 9, 9), 0));
    shapes[1] = cpSpaceAddShape(physicsSpace, cpCircleShapeNew(ground, 4, cpv(13, 13)));
    cpShapeSetSensor(shapes[1], cpTrue);

    target = canvasGlobal("c", kPairsWidth, kPairsHeight);
    canvasGlobal("other", 8, 6);
    ASSERT_EQ(run("pushCanvas(other) setMaterial(Solid2D) drawRectangle(0, 0, 6, 4) "
                  "setMaterial(Texture2D) drawImageAt(a, 4, 3) popCanvas()"),
              "");
  }
  void TearDown() override {
    for (cpShape* shape : shapes) {
      if (!shape) continue;
      cpSpaceRemoveShape(physicsSpace, shape);
      cpShapeFree(shape);
    }
    freePhysicsSpace();
    DrawSession::TearDown();
    stopFonts();
  }

  // Kind `k` drawn in its cell, or moved far off the canvas.
  static std::string place(std::size_t k, bool offCanvas) {
    std::ostringstream code;
    const int x = static_cast<int>(k % kColumns * kCell) - (offCanvas ? 1000 : 0);
    const int y = static_cast<int>(k / kColumns * kCell);
    code << "pushMatrix() translateMatrix(" << x << ", " << y << ") " << kKinds[k].code
         << " popMatrix() ";
    return code.str();
  }

  RenderTarget* target = nullptr;
  cpShape* shapes[2] = {};
};

TEST_F(DrawPairs, EachOrderedPairDrawsAsItsTwoKindsAlone) {
  const std::size_t values = std::size_t{kPairsWidth} * kPairsHeight * 4;
  std::vector<std::vector<float>> alone(kKindCount);
  for (std::size_t k = 0; k < kKindCount; ++k) {
    SCOPED_TRACE(kKinds[k].name);
    alone[k] = drawn(*target, "c", place(k, true) + place(k, false));
    ASSERT_EQ(alone[k].size(), values);
    EXPECT_NE(coverage(alone[k], kPairsWidth, kPairsHeight),
              box(kPairsWidth, kPairsHeight, 0, 0, 0, 0))
        << "draws nothing";
  }
  for (std::size_t first = 0; first < kKindCount; ++first) {
    for (std::size_t second = 0; second < kKindCount; ++second) {
      if (first == second) continue;
      SCOPED_TRACE(std::string(kKinds[first].name) + " then " + kKinds[second].name);
      const std::vector<float> pair = drawn(
          *target, "c",
          place(first, true) + place(second, true) + place(first, false) + place(second, false));
      ASSERT_EQ(pair.size(), values);
      // The cells do not overlap: at most one of the two is not 0 anywhere,
      // and their sum is exact.
      std::vector<std::string> wrong(kPairsHeight, std::string(kPairsWidth, '.'));
      int wrongCount = 0;
      for (std::size_t i = 0; i < values; ++i) {
        ASSERT_TRUE(alone[first][i] == 0 || alone[second][i] == 0) << "the cells overlap";
        if (pair[i] == alone[first][i] + alone[second][i]) continue;
        wrong[i / 4 / kPairsWidth][i / 4 % kPairsWidth] = '#';
        ++wrongCount;
      }
      std::string rows;
      for (const std::string& row : wrong) rows += row + "\n";
      EXPECT_EQ(wrongCount, 0) << "pixels that differ, memory rows:\n" << rows;
    }
  }
}

}  // namespace
}  // namespace qh
