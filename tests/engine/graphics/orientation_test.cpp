// Shows windows on the display (its tests hold the display's lock).
// Which way is up, as built: a picture's stored rows land on the canvas's
// memory rows in the same order, with no flip, mirror or transpose; and every
// target a script draws on (the bare screen, a fixed game size, a script's
// canvas drawn on either) shows y growing upward from the bottom-left of the
// game area, read back from the X screen, with the pointer naming the pixel
// that a draw at its position fills; and an upscale Material whose Shaper
// takes the sizes.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/entry_name.h"
#include "core/frame_clock.h"
#include "core/frame_hooks.h"
#include "core/frame_loop.h"
#include "graphics/drawing/shared_meshes.h"
#include "graphics/frame/frame_drawing.h"
#include "graphics/frame/game_resolution_canvas.h"
#include "graphics/map/map_entry_name.h"
#include "graphics/materials/materials.h"
#include "graphics/programs/gpu_programs.h"
#include "graphics/text/font_kind.h"
#include "graphics/text/text_lua.h"
#include "graphics/vulkan/gpu_test_switches.h"
#include "graphics/vulkan/image_upload.h"
#include "graphics/vulkan/swapchain.h"
#include "resources/resource_kind.h"
#include "tests/engine/graphics/canvas_session.h"
#include "tests/engine/graphics/shown_screen_session.h"
#include "tests/engine/graphics/shown_window.h"
#include "tests/support/fake_time.h"
#include "tests/support/font_test_support.h"
#include "tests/support/input_test_support.h"
#include "tests/support/map_test_support.h"
#include "tests/support/root_screenshot.h"
#include "tools/archive/map_entry_writer.h"

namespace qh {
namespace {

using test::CanvasSession;
using test::Pixel;

using Orientation = CanvasSession;

TEST_F(Orientation, StoredRowsLandOnMemoryRows) {
  const Pixel red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1}, white{1, 1, 1, 1};
  const Pixel stored[2][4] = {{red, red, green, green}, {blue, blue, white, white}};
  ImageUpload upload;
  ASSERT_TRUE(upload.createStaging(4, 2));
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c) {
      const Pixel& p = stored[r][c];
      const std::uint8_t bgra[4] = {static_cast<std::uint8_t>(p[2] * 255),
                                    static_cast<std::uint8_t>(p[1] * 255),
                                    static_cast<std::uint8_t>(p[0] * 255), 255};
      std::memcpy(upload.mapped + 4 * (r * 4 + c), bgra, 4);
    }
  ImagePayload holder;
  ASSERT_EQ(upload.finish(false, holder), 0);
  GpuImage* picture = holder.image;
  Material* texture = material("*Texture2D");
  ASSERT_NE(texture, nullptr);
  RenderTarget* target = canvas(8, 6);
  ASSERT_NE(target, nullptr);

  for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{3, 2}}) {
    SCOPED_TRACE(testing::Message() << "moved by " << dx << ", " << dy);
    target->beginPass();
    target->setMaterial(texture);
    TargetBinding* binding = target->findBinding(*texture);
    ASSERT_NE(binding, nullptr);
    ASSERT_TRUE(bindImageSlot(binding->painter, texture->painter->textureIndex, *picture,
                              nearestSampler()));
    target->translate(dx, dy);
    ASSERT_EQ(target->bindVertexStreams(picture, picture->quadBinding, unitQuadMesh),
              kStreamsBound);
    ASSERT_TRUE(target->draw(4, 1));
    target->closePass();
    const std::vector<float> pixels = this->pixels(*target);
    for (std::uint32_t y = 0; y < 6; ++y)
      for (std::uint32_t x = 0; x < 8; ++x) {
        const int r = static_cast<int>(y) - dy, c = static_cast<int>(x) - dx;
        const Pixel expected = r >= 0 && r < 2 && c >= 0 && c < 4 ? stored[r][c] : Pixel{};
        EXPECT_EQ(at(pixels, 8, x, y), expected) << "memory row " << y << ", column " << x;
      }
    if (sampler) vkDestroySampler(rendererDevice.device, sampler, nullptr);
    sampler = VK_NULL_HANDLE;
  }
  picture->release();
}

// The window, at (40, 30) of the X screen, and the fixed game size, shown at
// twice its size in 128 x 80 with bars of 8 rows above and below.
constexpr int kWindowLeft = 40, kWindowTop = 30, kWindowWidth = 128, kWindowHeight = 96;
constexpr int kGameWidth = 64, kGameHeight = 40;

// Where a target lies in the window: its top-left window pixel, the window
// pixels per target pixel, and its size.
struct Placement {
  int left, top, scale, width, height;
};
constexpr Placement kBareScreen{0, 0, 1, kWindowWidth, kWindowHeight};
constexpr Placement kFixedSize{0, 8, 2, kGameWidth, kGameHeight};

// A linear value as the sRGB swapchain stores it.
int srgbByte(float linear) {
  const double v = std::clamp(static_cast<double>(linear), 0.0, 1.0);
  return static_cast<int>(
      std::lround(255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055)));
}

bool near(Rgb shown, int r, int g, int b) {
  return std::abs(shown.r - r) <= 2 && std::abs(shown.g - g) <= 2 && std::abs(shown.b - b) <= 2;
}

// A pixel that must show a colour, at target (x, y) with y upward.
struct Probe {
  int x, y;
  Rgb colour;
};
constexpr Rgb kOrientedRed{255, 0, 0}, kOrientedGreen{0, 255, 0}, kOrientedBlue{0, 0, 255},
    kOrientedYellow{255, 255, 0}, kOrientedWhite{255, 255, 255}, kOrientedBlack{0, 0, 0};

// The asymmetric picture, the two texts, a 2x2 tile map, scissors and a
// culling Material on the bare screen, on a fixed game size and on a script
// canvas drawn on each, against the same drawing on a canvas read back.
class Screens : public test::ShownScreenSession {
 protected:
  void SetUp() override {
    ASSERT_TRUE(startFonts());
    ASSERT_TRUE(mountSource(test::fontFixtureArchive().string()));
    ASSERT_TRUE(mountSource(QH_BINARY_DIR "/fixtures/maps.qha"));
    ASSERT_NO_FATAL_FAILURE(mountSquareMap());
    DrawSession::SetUp();
    // Atlas pages and map chunks lie outside the picture folder.
    resourceKinds["Image"].folder = "";
    test::registerMapKindsIn("maps/");
    registerTextApi(state.L);
    for (const char* name : {"*Solid2D", "*Texture2D"}) resourceGlobal(name + 1, "Material", name);
    resourceGlobal("Culled", "Material", R"({"shaper":"*Solid2D","painter":"*Solid","cull":true})");
    resourceGlobal("img", "Image", "pictures/asymmetric");
    resourceGlobal("square", "Image", R"(square{"chunk":"0"})");
    resourceGlobal("dejaVu", "Font", "DejaVuSans");
    resourceGlobal("letters", "Font", R"(letters{"type":"bitmap"})");
    ASSERT_EQ(run("atlas = makeText(letters, 'FB') outline = makeText(dejaVu, 'Hg', {size = 16})"),
              "");
    ASSERT_NO_FATAL_FAILURE(showScreen(kWindowWidth, kWindowHeight));
    hooks.addDrawHook({runDrawCode, 0});
    hooks.sort();
    drawing = this;
  }
  void TearDown() override {
    drawing = nullptr;
    endScreen();
    DrawSession::TearDown();
    stopFonts();
  }

  // A 2x2 map of the fixture's one-image tiles 1 to 4 (editor rows, top
  // first), written as the packer writes maps.
  void mountSquareMap() {
    tools::MapSource map;
    map.tileWidth = map.tileHeight = 4;
    map.width = map.height = 2;
    map.ranges = {tools::MapRangeSource{4, "tiles"}};
    map.grids = {tools::MapGridSource{2, 2, 8, 8, {1, 2, 3, 4}}};
    std::string problem;
    const std::vector<std::uint8_t> entry = tools::writeMapEntry(map, problem);
    ASSERT_EQ(problem, "");
    std::ofstream(mapFolder.path() / hashEntryName(mapEntryNameFor("maps/square")),
                  std::ios::binary)
        .write(reinterpret_cast<const char*>(entry.data()),
               static_cast<std::streamsize>(entry.size()));
    ASSERT_TRUE(mountSource(mapFolder.path().string()));
  }

  // Locks the game size or lets it follow the window, as the next frame's
  // first hook applies it; the main thread takes the posted viewport.
  void fixGameSize(bool fixed) {
    ASSERT_EQ(run(fixed ? "lockGameSize(64, 40)" : "unlockGameSize()"), "");
    applyGameResolution();
    test::takePostedViewports();
    ASSERT_EQ(gameResolutionTarget != nullptr, fixed);
  }

  static void runDrawCode() { drawing->hookResult = drawing->run(drawing->hookCode); }

  // Draws frames with `code` as the draw hook until the X screen shows what
  // `mismatch` accepts (an empty text), or gives its last complaint.
  std::string framesUntil(const std::string& code,
                          const std::function<std::string(const Screenshot&)>& mismatch) {
    hookCode = code;
    std::string problem = "no frame drawn";
    for (int frame = 0; frame < 20 && !problem.empty(); ++frame) {
      FrameContext context{clock, hooks};
      if (!drawFrame(context)) return "the frame failed";
      if (!hookResult.empty()) return "draw code: " + hookResult;
      test::waitForEverything();
      problem = mismatch(takeScreenshot());
    }
    return problem;
  }

  // The window pixel that shows target pixel (x, y), y upward, of `place`.
  static Rgb shownAt(const Screenshot& shot, const Placement& place, int x, int y) {
    const int column = kWindowLeft + place.left + x * place.scale;
    const int row = kWindowTop + place.top + (place.height - 1 - y) * place.scale;
    if (column < 0 || row < 0 || static_cast<std::uint32_t>(column) >= shot.width ||
        static_cast<std::uint32_t>(row) >= shot.height)
      return Rgb{0, 0, 0};  // no screenshot: the comparison fails, not the process
    return shot.pixels[static_cast<std::size_t>(row) * shot.width + column];
  }

  // Whether the window shows the canvas pixels `reference` (memory rows, y
  // upward) placed as `place`, the rest black; "" or the first difference.
  static std::string differences(const Screenshot& shot, const Placement& place,
                                 const std::vector<float>& reference) {
    if (shot.width == 0) return "no screenshot";
    std::ostringstream first;
    int count = 0;
    for (int row = 0; row < kWindowHeight; ++row)
      for (int column = 0; column < kWindowWidth; ++column) {
        const int dx = column - place.left, dy = row - place.top;
        int r = 0, g = 0, b = 0;
        if (dx >= 0 && dy >= 0 && dx < place.width * place.scale &&
            dy < place.height * place.scale) {
          const Pixel p =
              at(reference, place.width, dx / place.scale, place.height - 1 - dy / place.scale);
          r = srgbByte(p[0]), g = srgbByte(p[1]), b = srgbByte(p[2]);
        }
        const Rgb shown = shot.pixels[static_cast<std::size_t>(kWindowTop + row) * shot.width +
                                      kWindowLeft + column];
        if (near(shown, r, g, b)) continue;
        if (count++ == 0)
          first << "window pixel " << column << ", " << row << " shows " << int{shown.r} << " "
                << int{shown.g} << " " << int{shown.b} << " for " << r << " " << g << " " << b;
      }
    if (count) first << "; " << count << " pixels differ";
    return first.str();
  }

  std::vector<float> onCanvas(const Placement& place, const std::string& code) {
    RenderTarget* reference = canvasGlobal("reference", place.width, place.height);
    return drawn(*reference, "reference", code);
  }

  // The pointer's game position for the mouse `mouse` at window point
  // (x, y), as the event pump reports it with the viewport it was sent.
  static std::pair<double, double> pointerAt(float x, float y, SDL_MouseID mouse) {
    test::FakeWindowView view;
    view.recordHeight = kWindowHeight;
    view.windowWidth = kWindowWidth;
    view.windowHeight = kWindowHeight;
    view.gameViewport = mainThreadViewport();
    SDL_Event motion = test::eventOfType(SDL_EVENT_MOUSE_MOTION, 500);
    motion.motion.which = mouse;
    motion.motion.x = x;
    motion.motion.y = y;
    const std::vector<InputEvent> inputs = test::translateOne(motion, view);
    std::pair<double, double> position{NAN, NAN};
    for (const SourceEvent& e : test::takeSourceEvents()) {
      if (e.source && e.source->inputIndices.contains("X"))
        for (const InputEvent& input : inputs) {
          if (input.sourceId != e.sourceId) continue;
          if (input.inputIndex == e.source->inputIndices.at("X")) position.first = input.value;
          if (input.inputIndex == e.source->inputIndices.at("Y")) position.second = input.value;
        }
      delete e.source;
    }
    return position;
  }

  static inline Screens* drawing = nullptr;
  std::string hookCode;
  test::TempFolder mapFolder;
};

TEST_F(Screens, EveryTargetShowsTheSameUprightDrawing) {
  struct Case {
    const char* name;
    const char* code;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      // The file's top row (red to green) at the top, its bottom row (blue
      // to white) at the bottom.
      {"packed picture",
       "setMaterial(Texture2D) drawImageAt(img, 5, 7)",
       {{5, 9, kOrientedRed},
        {8, 9, kOrientedGreen},
        {5, 7, kOrientedBlue},
        {8, 7, kOrientedWhite}}},
      // The F's top bar above its foot, which is the stem alone.
      {"atlas text",
       "setMaterial(Texture2D) drawTextAt(atlas, 20, 4)",
       {{22, 17, kOrientedWhite}, {22, 12, kOrientedBlack}, {21, 12, kOrientedWhite}}},
      {"outline text", "setMaterial(Texture2D) drawTextAt(outline, 30, 12)", {}},
      // Editor rows top first: red and green tiles above blue and yellow,
      // each tile's white marker at its top-left pixel.
      {"2x2 tile map",
       "setMaterial(Texture2D) drawImageAt(square, 50, 20)",
       {{50, 27, kOrientedWhite},
        {51, 26, kOrientedRed},
        {54, 27, kOrientedWhite},
        {55, 26, kOrientedGreen},
        {50, 23, kOrientedWhite},
        {51, 22, kOrientedBlue},
        {55, 22, kOrientedYellow}}},
      {"scissors",
       "setMaterial(Solid2D) pushScissors(10, 4, 20, 6) drawRectangle(0, 0, 64, 40)",
       {{10, 4, kOrientedWhite},
        {29, 9, kOrientedWhite},
        {9, 4, kOrientedBlack},
        {10, 3, kOrientedBlack},
        {29, 10, kOrientedBlack}}},
      // The same faces are culled everywhere: here the x-mirrored rectangle.
      {"culling",
       "setMaterial(Culled) drawRectangle(2, 2, 6, 6) drawRectangle(20, 2, -6, 6)",
       {{4, 4, kOrientedWhite}, {16, 4, kOrientedBlack}}},
  };
  struct Target {
    const char* name;
    bool fixed, throughCanvas;
  };
  const Target targets[] = {{"bare screen", false, false},
                            {"fixed game size", true, false},
                            {"script canvas on the bare screen", false, true},
                            {"script canvas on the fixed game size", true, true}};
  for (const Target& target : targets) {
    SCOPED_TRACE(target.name);
    ASSERT_NO_FATAL_FAILURE(fixGameSize(target.fixed));
    const Placement& place = target.fixed ? kFixedSize : kBareScreen;
    canvasGlobal("own", place.width, place.height);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::vector<float> reference = onCanvas(place, c.code);
      const std::string code = target.throughCanvas
                                   ? std::string("pushCanvas(own) ") + c.code +
                                         " popCanvas() setMaterial(Texture2D) drawCanvas(own)"
                                   : std::string(c.code);
      EXPECT_EQ(
          framesUntil(code,
                      [&](const Screenshot& shot) {
                        std::string problem = differences(shot, place, reference);
                        for (const Probe& p : c.probes) {
                          const Rgb shown = shownAt(shot, place, p.x, p.y);
                          if (problem.empty() && !near(shown, p.colour.r, p.colour.g, p.colour.b))
                            problem = "target pixel " + std::to_string(p.x) + ", " +
                                      std::to_string(p.y) + " is not the probe's colour";
                        }
                        return problem;
                      }),
          "");
    }
  }
}

// The sizes reach an upscale Shaper that declares them (its Painter does
// not): the Shaper draws nothing until both are written.
TEST_F(Screens, TheUpscaleWritesTheSizesThroughTheShaperToo) {
  Resource* sized = resourceGlobal(
      "Sized", "Material",
      R"({"shaper":"*SizedTexture2D","painter":"*Texture","opaque":true,"formats":"Screen"})");
  ASSERT_NE(sized, nullptr);
  ASSERT_NE(load("Material", sized->name), nullptr);
  upscaleMaterial = sized;
  ASSERT_NO_FATAL_FAILURE(fixGameSize(true));
  const char* code = "setMaterial(Solid2D) drawRectangle(10, 4, 20, 6)";
  const std::vector<float> reference = onCanvas(kFixedSize, code);
  EXPECT_EQ(
      framesUntil(code,
                  [&](const Screenshot& shot) {
                    std::string problem = differences(shot, kFixedSize, reference);
                    if (problem.empty() && !near(shownAt(shot, kFixedSize, 10, 4), 255, 255, 255))
                      problem = "the rectangle is not shown";
                    return problem;
                  }),
      "");
}

// A fixed game size shown pixel for pixel (the game area its own size, all
// inside the window) is copied to the window, with exactly the pixels the
// upscale draw gives; scaled, or with an upscale Material of another kind,
// it is drawn. The drawing reaches each edge of the game area, and the bars
// stay black.
TEST_F(Screens, AGameShownPixelForPixelIsCopiedWithTheDrawsPixels) {
  Resource* sized = resourceGlobal(
      "Sized", "Material",
      R"({"shaper":"*SizedTexture2D","painter":"*Texture","opaque":true,"formats":"Screen"})");
  ASSERT_NE(sized, nullptr);
  ASSERT_NE(load("Material", sized->name), nullptr);
  Resource* builtin = upscaleMaterial;
  struct Case {
    const char* name;
    Placement place;  // the game area in the window; its size is the game size
    bool otherMaterial;
    bool copied;
  };
  const Case cases[] = {
      {"the window's size", {0, 0, 1, 128, 96}, false, true},
      {"bars above and below", {0, 8, 1, 128, 80}, false, true},
      // 15 rows of bars: 7 below the game area (its y), 8 above.
      {"uneven bars", {0, 8, 1, 128, 81}, false, true},
      {"bars left and right", {14, 0, 1, 100, 96}, false, true},
      {"a scale of two", {0, 8, 2, 64, 40}, false, false},
      {"another upscale Material", {0, 0, 1, 128, 96}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Placement& place = c.place;
    ASSERT_EQ(run("lockGameSize(" + std::to_string(place.width) + ", " +
                  std::to_string(place.height) + ")"),
              "");
    applyGameResolution();
    test::takePostedViewports();
    upscaleMaterial = c.otherMaterial ? sized : builtin;
    const std::string right = std::to_string(place.width - 1);
    const std::string top = std::to_string(place.height - 1);
    const std::string code =
        "setMaterial(Texture2D) drawImageAt(img, 5, 7) drawImageAt(img, " +
        std::to_string(place.width - 9) + ", " + std::to_string(place.height - 5) +
        ") setMaterial(Solid2D) drawRectangle(0, 0, 1, 1)"
        " drawRectangle(" +
        right + ", 0, 1, 1) drawRectangle(0, " + top + ", 1, 1) drawRectangle(" + right + ", " +
        top + ", 1, 1) drawRectangle(20, 10, 30, 5)";
    const std::vector<float> reference = onCanvas(place, code);
    Screenshot shown[2];
    for (const bool drawn : {false, true}) {
      SCOPED_TRACE(drawn ? "drawn by the switch" : "as the engine shows it");
      gpuTestSwitches.drawGameResolutionCanvas = drawn;
      const GameCanvasCounters before = gameCanvasCounters;
      EXPECT_EQ(framesUntil(code,
                            [&](const Screenshot& shot) {
                              shown[drawn] = shot;
                              return differences(shot, place, reference);
                            }),
                "");
      gpuTestSwitches.drawGameResolutionCanvas = false;
      const bool copied = c.copied && !drawn;
      EXPECT_EQ(gameCanvasCounters.copied > before.copied, copied);
      EXPECT_EQ(gameCanvasCounters.drawn > before.drawn, !copied);
    }
    // The window's pixels, exactly.
    int differing = 0;
    for (int row = 0; row < kWindowHeight; ++row)
      for (int column = 0; column < kWindowWidth; ++column) {
        const auto at = [&](const Screenshot& shot) {
          const std::size_t index =
              static_cast<std::size_t>(kWindowTop + row) * shot.width + kWindowLeft + column;
          return index < shot.pixels.size() ? shot.pixels[index] : Rgb{1, 2, 3};
        };
        const Rgb a = at(shown[0]), b = at(shown[1]);
        if (a.r != b.r || a.g != b.g || a.b != b.b) ++differing;
      }
    EXPECT_EQ(differing, 0);
  }
  upscaleMaterial = builtin;
}

// Scissors pushed beyond the target's edges, or empty, on the bare screen
// (whose framebuffer rows run opposite to target rows) and on a canvas: each
// draws what is left inside the target, a scissor wholly outside nothing.
TEST_F(Screens, ScissorsBeyondTheEdgesDrawWhatIsInside) {
  struct Case {
    const char* name;
    const char* scissor;  // pushScissors's arguments
    int x0, y0, x1, y1;   // what stays drawn, [x0, x1) x [y0, y1), y upward
  };
  constexpr int W = kWindowWidth, H = kWindowHeight;
  const Case cases[] = {
      {"above the top", "10, 1000, 10, 10", 0, 0, 0, 0},
      {"far above the top", "10, 3e9, 10, 10", 0, 0, 0, 0},
      {"below the bottom", "10, -1000, 10, 10", 0, 0, 0, 0},
      {"left of the left edge", "-1000, 10, 10, 10", 0, 0, 0, 0},
      {"right of the right edge", "1000, 10, 10, 10", 0, 0, 0, 0},
      {"empty", "10, 10, 0, 5", 0, 0, 0, 0},
      {"negative size", "10, 10, -5, -5", 0, 0, 0, 0},
      {"partly above the top", "10, 90, 10, 20", 10, 90, 20, H},
      {"partly below the bottom", "10, -5, 10, 10", 10, 0, 20, 5},
      {"partly left", "-5, 10, 10, 10", 0, 10, 5, 20},
      {"partly right", "120, 10, 20, 10", 120, 10, W, 20},
      {"over every edge", "-10, -10, 200, 200", 0, 0, W, H},
  };
  ASSERT_NO_FATAL_FAILURE(fixGameSize(false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> expected(static_cast<std::size_t>(W * H * 4), 0.0f);
    for (int y = c.y0; y < c.y1; ++y)
      for (int x = c.x0; x < c.x1; ++x) std::fill_n(expected.begin() + (y * W + x) * 4, 4, 1.0f);
    const std::string code = std::string("setMaterial(Solid2D) pushScissors(") + c.scissor +
                             ") drawRectangle(0, 0, " + std::to_string(W) + ", " +
                             std::to_string(H) + ")";
    EXPECT_EQ(coverage(onCanvas(kBareScreen, code), W, H), coverage(expected, W, H));
    EXPECT_EQ(
        framesUntil(
            code, [&](const Screenshot& shot) { return differences(shot, kBareScreen, expected); }),
        "");
  }
}

TEST_F(Screens, PointerNamesThePixelThatADrawAtItFills) {
  // Window points; on the fixed size (2 window pixels a game pixel), even
  // distances from the game area's left edge and from its bottom row (row
  // 87) name whole game pixels, whose 2x2 window pixels hold the point.
  struct Case {
    bool fixed;
    int x, y;
  };
  const Case cases[] = {{false, 0, 0},  {false, 10, 5},  {false, 127, 95},
                        {true, 10, 81}, {true, 100, 27}, {true, 0, 87}};
  SDL_MouseID mouse = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.fixed ? "fixed" : "bare") << " at " << c.x << ", " << c.y);
    ASSERT_NO_FATAL_FAILURE(fixGameSize(c.fixed));
    const auto [x, y] = pointerAt(static_cast<float>(c.x), static_cast<float>(c.y), ++mouse);
    ASSERT_FALSE(std::isnan(x) || std::isnan(y));
    const int scale = c.fixed ? 2 : 1;
    std::ostringstream code;
    code << "setMaterial(Solid2D) drawRectangle(" << x << ", " << y << ", 1, 1)";
    EXPECT_EQ(
        framesUntil(code.str(),
                    [&](const Screenshot& shot) -> std::string {
                      if (shot.width == 0) return "no screenshot";
                      // The white window pixels, and the first of them.
                      int count = 0, left = -1, bottom = -1;
                      for (int row = 0; row < kWindowHeight; ++row)
                        for (int column = 0; column < kWindowWidth; ++column) {
                          const Rgb p =
                              shot.pixels[static_cast<std::size_t>(kWindowTop + row) * shot.width +
                                          kWindowLeft + column];
                          if (!near(p, 255, 255, 255)) continue;
                          if (count++ == 0) left = column;
                          bottom = row + 1;
                        }
                      if (count == scale * scale && left == c.x && bottom == c.y + 1) return "";
                      return std::to_string(count) + " white pixels, the first at x " +
                             std::to_string(left) + ", ending above row " + std::to_string(bottom);
                    }),
        "")
        << "pointer " << x << ", " << y;
  }
}

}  // namespace
}  // namespace qh
