// Shows windows on the display (its tests hold the display's lock).
// The game-resolution hook on real canvases: the viewports it posts (read
// from the SDL queue as the main thread reads them), the canvas it makes and
// frees with the clear colour handed between screen and canvas, a canvas
// that cannot be made, the current target across rebuilds, and the whole
// road from lockGameSize to a pointer position in game pixels.
#include "graphics/frame/game_resolution_canvas.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/display.h"
#include "core/engine_requests.h"
#include "core/event_pump.h"
#include "core/file_sources.h"
#include "core/frame_hooks.h"
#include "core/user_folder.h"
#include "graphics/drawing/draw_state_lua.h"
#include "graphics/drawing/render_target.h"
#include "graphics/materials/material_stack_lua.h"
#include "graphics/vulkan/swapchain.h"
#include "tests/engine/graphics/renderer_session.h"
#include "tests/engine/graphics/shown_window.h"
#include "tests/support/input_test_support.h"
#include "tests/support/script_test_support.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

using test::registerRequestTypeOnce;
using test::RendererSession;
using test::takePostedViewports;

// Area values must match exactly; the scales are quotients such as 1 / 1.5, so they are compared
// with a tolerance of a few last-place units.
void expectViewport(const GameViewport& actual, const GameViewport& expected) {
  EXPECT_EQ(actual.gameAreaX, expected.gameAreaX);
  EXPECT_EQ(actual.gameAreaY, expected.gameAreaY);
  EXPECT_EQ(actual.gameAreaWidth, expected.gameAreaWidth);
  EXPECT_EQ(actual.gameAreaHeight, expected.gameAreaHeight);
  EXPECT_DOUBLE_EQ(actual.scaleX, expected.scaleX);
  EXPECT_DOUBLE_EQ(actual.scaleY, expected.scaleY);
}

// What lockGameSize, unlockGameSize and the size check write.
void lock(std::uint32_t width, std::uint32_t height) {
  // Only the wanted state is written here and in the two functions below. Nothing happens to
  // canvas, screen or viewport until applyGameResolution is called.
  wantedGameResolution().gameWidth = width;
  wantedGameResolution().gameHeight = height;
  wantedGameResolution().followsWindow = false;
}
void unlock() {
  GameResolutionState& wanted = wantedGameResolution();
  // The game size is taken from the drawable size at once, so the wanted state is complete without
  // another window change.
  wanted.followsWindow = true;
  wanted.gameWidth = wanted.drawableWidth;
  wanted.gameHeight = wanted.drawableHeight;
}
void windowIs(std::uint32_t width, std::uint32_t height) {
  GameResolutionState& wanted = wantedGameResolution();
  wanted.drawableWidth = wanted.pixelWidth = width;
  wanted.drawableHeight = wanted.pixelHeight = height;
  // A locked game size survives a window change; only a following one moves with the window.
  if (wanted.followsWindow) {
    wanted.gameWidth = width;
    wanted.gameHeight = height;
  }
}

// Red serves as the marker that shows whether screen or canvas holds the clear colour at the
// moment.
float red(const RenderTarget& target) { return target.clearValues.at(0).color.float32[0]; }

// A hidden 320x180 window; its screen clears to red 0.25 of its own.
class GameResolution : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(session_.error, "");
    registerRequestTypeOnce();
    // Drops viewports still queued from earlier, so that each test counts only its own.
    takePostedViewports();
    screenTarget.clearValues.at(0).color = {{0.25f, 0.5f, 0.75f, 1}};
  }
  void TearDown() override {
    // Unlocking and applying frees the canvas while the renderer still exists, since session_ is
    // destroyed only after TearDown. It needs no new image, so it also works with
    // failImageCreation still set.
    unlock();
    applyGameResolution();
    currentTarget = &screenTarget;
    gpuTestSwitches = {};
    takePostedViewports();
  }

  RendererSession session_;
};

TEST_F(GameResolution, FramesOfSizeChanges) {
  struct Frame {
    const char* name;
    std::function<void()> change;
    std::uint32_t canvasWidth, canvasHeight;  // 0: no canvas
    float screenRed, canvasRed;
    // Empty means that the hook must post nothing in this frame.
    std::optional<GameViewport> posted;
  };
  // Set only by a change that must keep the canvas; the loop then compares the pointers and clears
  // it again for the next frame.
  RenderTarget* canvasBefore = nullptr;
  // The rows build on each other, so their order matters. The area is the largest centred fit:
  // 160x120 in 320x180 scales by min(2, 1.5) = 1.5 to 240x180, leaving (320 - 240) / 2 = 40 at the
  // left, and the posted scale is the inverse, 1 / 1.5. In 640x360 the factor is 3, which gives
  // 480x360 at x = 80.
  const Frame frames[] = {
      {"the first call posts the follow-window viewport", [] {}, 0, 0, 0.25f, 0,
       GameViewport{0, 0, 320, 180, 1, 1}},
      {"no change posts nothing", [] {}, 0, 0, 0.25f, 0, std::nullopt},
      {"locked and unlocked before the hook",
       [] {
         // Both writes fall between two hook calls, so the hook finds the same state as before and
         // has nothing to do.
         lock(160, 90);
         unlock();
       },
       0, 0, 0.25f, 0, std::nullopt},
      {"locked to the window's own size", [] { lock(320, 180); }, 320, 180, 0, 0.25f,
       GameViewport{0, 0, 320, 180, 1, 1}},
      {"a new fixed size takes the canvas's colour",
       [&] {
         // Changes the canvas's own colour before it is replaced, so 0.125 in the new canvas
         // proves that the colour came from the old canvas and not from the screen.
         gameResolutionTarget->clearValues[0].color.float32[0] = 0.125f;
         lock(160, 120);
       },
       160, 120, 0, 0.125f, GameViewport{40, 0, 240, 180, 1 / 1.5, 1 / 1.5}},
      {"a window change keeps the canvas and moves the area",
       [&] {
         canvasBefore = gameResolutionTarget;
         windowIs(640, 360);
       },
       160, 120, 0, 0.125f, GameViewport{80, 0, 480, 360, 1 / 3.0, 1 / 3.0}},
      {"unlocked: the screen gets the colour back", [] { unlock(); }, 0, 0, 0.125f, 0,
       GameViewport{0, 0, 640, 360, 1, 1}},
      {"a window change while following", [] { windowIs(320, 180); }, 0, 0, 0.125f, 0,
       GameViewport{0, 0, 320, 180, 1, 1}},
  };
  for (const Frame& frame : frames) {
    SCOPED_TRACE(frame.name);
    frame.change();
    applyGameResolution();
    if (frame.canvasWidth == 0) {
      EXPECT_EQ(gameResolutionTarget, nullptr);
      EXPECT_EQ(&scriptScreenTarget(), &screenTarget);
    } else {
      ASSERT_NE(gameResolutionTarget, nullptr);
      EXPECT_EQ(&scriptScreenTarget(), gameResolutionTarget);
      EXPECT_EQ(gameResolutionTarget->width, frame.canvasWidth);
      EXPECT_EQ(gameResolutionTarget->height, frame.canvasHeight);
      EXPECT_EQ(gameResolutionTarget->canvasFormat, 0);
      EXPECT_EQ(gameResolutionTarget->frameCount, 1u);
      EXPECT_EQ(gameResolutionTarget->colourImages.size(), 1u);
      EXPECT_EQ(red(*gameResolutionTarget), frame.canvasRed);
      if (canvasBefore) {
        EXPECT_EQ(gameResolutionTarget, canvasBefore);
      }
    }
    // The colour lives in one place at a time: the screen has red 0 while a canvas exists and gets
    // the colour back when the canvas goes.
    EXPECT_EQ(red(screenTarget), frame.screenRed);
    // Taking the viewports empties the queue, so each frame sees only its own. The size assertion
    // also guards the access to posted[0].
    const std::vector<GameViewport> posted = takePostedViewports();
    ASSERT_EQ(posted.size(), frame.posted ? 1u : 0u);
    if (frame.posted) {
      expectViewport(posted[0], *frame.posted);
    }
    canvasBefore = nullptr;
  }
  const GameResolutionState& applied = appliedGameResolution();
  EXPECT_TRUE(applied.followsWindow);
  EXPECT_EQ(applied.gameWidth, 320u);
}

TEST_F(GameResolution, ACanvasThatCannotBeMadeIsNeverPublished) {
  applyGameResolution();
  takePostedViewports();
  gpuTestSwitches.failImageCreation = true;
  lock(320, 180);
  // The wanted state does not change between these calls, and repeating them must neither publish
  // a canvas, nor move the clear colour, nor post a viewport.
  for (int frame = 0; frame < 100; ++frame) applyGameResolution();
  EXPECT_EQ(gameResolutionTarget, nullptr);
  EXPECT_EQ(&scriptScreenTarget(), &screenTarget);
  EXPECT_EQ(red(screenTarget), 0.25f);
  EXPECT_TRUE(takePostedViewports().empty());
  EXPECT_FALSE(appliedGameResolution().followsWindow);  // kept: a change tries again
  windowIs(300, 170);
  applyGameResolution();  // tried again, failed again
  EXPECT_EQ(gameResolutionTarget, nullptr);
  EXPECT_TRUE(takePostedViewports().empty());

  // With image creation working again, the next size change makes the canvas, moves 0.25 from the
  // screen to it and posts exactly one viewport.
  gpuTestSwitches.failImageCreation = false;
  lock(160, 90);
  applyGameResolution();
  ASSERT_NE(gameResolutionTarget, nullptr);
  EXPECT_EQ(red(*gameResolutionTarget), 0.25f);
  EXPECT_EQ(red(screenTarget), 0.0f);
  EXPECT_EQ(takePostedViewports().size(), 1u);

  // A failed replacement: the old canvas is gone, the screen gets its
  // colour, and the current target is the screen.
  currentTarget = gameResolutionTarget;
  gpuTestSwitches.failImageCreation = true;
  lock(100, 100);
  applyGameResolution();
  EXPECT_EQ(gameResolutionTarget, nullptr);
  EXPECT_EQ(currentTarget, &screenTarget);
  EXPECT_EQ(red(screenTarget), 0.25f);
  EXPECT_TRUE(takePostedViewports().empty());
}

TEST_F(GameResolution, TheCurrentTargetNeverNamesAFreedCanvas) {
  applyGameResolution();
  lock(320, 180);
  applyGameResolution();
  ASSERT_NE(gameResolutionTarget, nullptr);
  // The frame's last draw step left the canvas current; Update code then
  // works on it after the hook rebuilt it.
  currentTarget = gameResolutionTarget;
  lock(160, 90);
  applyGameResolution();
  ASSERT_NE(gameResolutionTarget, nullptr);
  EXPECT_EQ(currentTarget, gameResolutionTarget);
  // A new canvas could be given the old one's address, so the width is checked as well as the
  // pointer.
  EXPECT_EQ(currentTarget->width, 160u);
  // Uses the transform stack through the pointer, which would touch freed memory if it still named
  // the old canvas.
  currentTarget->pushTransform();
  currentTarget->translate(3, 4);
  currentTarget->popTransform();

  // The screen stays current through a rebuild.
  currentTarget = &screenTarget;
  lock(100, 50);
  applyGameResolution();
  // Only a current target that was the old canvas follows a rebuild; the screen is left alone even
  // though a canvas exists.
  EXPECT_EQ(currentTarget, &screenTarget);

  // Without a canvas to move to, the current target has to fall back to the screen.
  currentTarget = gameResolutionTarget;
  unlock();
  applyGameResolution();
  EXPECT_EQ(currentTarget, &screenTarget);
  currentTarget->pushTransform();
  currentTarget->popTransform();
}

TEST(GameResolutionHook, AddedOnceAtTheFront) {
  // Counts the hook by its function pointer. The sessions are closed before each count, so a
  // result of 1 shows that the hook outlives its session and that a second session does not add it
  // again.
  auto hooksNow = [] {
    int count = 0;
    for (const FrameHook& hook : frameHooks().updateHooks()) {
      if (hook.function != applyGameResolution) continue;
      ++count;
      EXPECT_EQ(hook.priority, -1000);
    }
    return count;
  };
  { RendererSession first; }
  EXPECT_EQ(hooksNow(), 1);
  { RendererSession second; }
  EXPECT_EQ(hooksNow(), 1);
}

// The engine's own display bring-up and the main thread's pump, with a
// 640x480 window that follows the game size until the script locks it.
TEST(GameResolutionEndToEnd, PointerPositionsArriveInGamePixels) {
  test::TempFolder userFolder;
  clearSources();
  ASSERT_TRUE(ensureUserFolder(userFolder.path().string()));
  ASSERT_TRUE(mountSource(userFolder.path().string()));
  WindowSettings settings;
  settings.lockGameSize = false;
  settings.gameWidth = 640;
  settings.gameHeight = 480;
  {
    test::CapturedOutput quiet;
    ASSERT_TRUE(bringUpDisplay(settings));
  }
  WindowState& window = *currentWindow();
  {
    test::CapturedOutput quiet;
    ASSERT_EQ(initRenderer("", "GameResolutionTest", window.window, 640, 480), "");
  }
  // The leave request is queued behind what was posted before, so runMainLoop handles those events
  // first and then returns to the test.
  auto pump = [] {
    ASSERT_TRUE(postEngineRequest(EngineRequest::LeaveMainLoop));
    runMainLoop();
  };
  ASSERT_TRUE(postEngineRequest(EngineRequest::ShowWindow));
  // The hook only posts the viewport; mainThreadViewport shows it once pump has handled the event,
  // which is why each check follows a pump.
  applyGameResolution();
  pump();
  expectViewport(mainThreadViewport(), {0, 0, 640, 480, 1, 1});

  test::ScriptState lua;
  registerDrawStateApi(lua.L);
  registerBackgroundColorApi(lua.L);
  ASSERT_EQ(test::evaluate(lua.L, "lockGameSize(320, 180)"), "");
  applyGameResolution();
  ASSERT_NE(gameResolutionTarget, nullptr);
  EXPECT_EQ(gameResolutionTarget->width, 320u);
  EXPECT_EQ(gameResolutionTarget->height, 180u);
  EXPECT_EQ(gameResolutionTarget->canvasFormat, 0);
  EXPECT_EQ(gameResolutionTarget->frameCount, 1u);
  pump();
  // 320x180 fits into 640x480 at min(2, 2.67) = 2, so the area is 640x360 with (480 - 360) / 2 =
  // 60 above it, and one window pixel is 0.5 game pixels.
  expectViewport(mainThreadViewport(), {0, 60, 640, 360, 0.5, 0.5});

  // Clears input left by the earlier pumps before the motion is pushed.
  test::takeInputEvents();
  SDL_Event motion = test::eventOfType(SDL_EVENT_MOUSE_MOTION, 500);
  motion.motion.which = 1;
  motion.motion.x = 100;
  motion.motion.y = 160;
  ASSERT_TRUE(SDL_PushEvent(&motion));
  pump();
  // Left empty until a matching event is found, so a missing axis fails the assertion below
  // instead of passing for position 0.
  std::optional<double> x, y;
  const std::vector<InputEvent> inputs = test::takeInputEvents();
  for (const SourceEvent& e : test::takeSourceEvents()) {
    if (!e.source || !e.source->inputIndices.contains("X")) continue;
    const std::int32_t xIndex = e.source->inputIndices.at("X");
    const std::int32_t yIndex = e.source->inputIndices.at("Y");
    for (const InputEvent& input : inputs) {
      // The index of an axis has meaning only within its source, so the source id must match too;
      // time 500 picks out the motion pushed above.
      if (input.sourceId != e.sourceId || input.time != 500) continue;
      if (input.inputIndex == xIndex) x = input.value;
      if (input.inputIndex == yIndex) y = input.value;
    }
    delete e.source;
  }
  ASSERT_TRUE(x && y);
  // The area starts at x = 0, so 100 window pixels become 100 * 0.5 = 50 game pixels.
  EXPECT_DOUBLE_EQ(*x, 50.0);
  EXPECT_DOUBLE_EQ(*y, 129.5);  // (480 - 1 - (60 + 160)) x 0.5, upward

  // While the size is locked, the script's background colour goes to the canvas and the window's
  // screen keeps red 0; unlocking then hands 0.5 to the screen.
  ASSERT_EQ(test::evaluate(lua.L, "setBackgroundColor(0.5, 0.25, 0.125, 1)"), "");
  EXPECT_EQ(red(*gameResolutionTarget), 0.5f);
  EXPECT_EQ(red(screenTarget), 0.0f);
  ASSERT_EQ(test::evaluate(lua.L, "unlockGameSize()"), "");
  applyGameResolution();
  EXPECT_EQ(gameResolutionTarget, nullptr);
  EXPECT_EQ(red(screenTarget), 0.5f);
  pump();
  expectViewport(mainThreadViewport(), {0, 0, 640, 480, 1, 1});

  // The renderer was made on the display's window, so it is shut down before the display.
  shutdownRenderer();
  shutDownDisplay();
  clearSources();
}

}  // namespace
}  // namespace qh
