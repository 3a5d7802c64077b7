#pragma once

// A draw session on the window the display shows, for tests that draw frames
// as the frame loop draws them at a game size they lock: the window shown at
// a given size with its swapchain, the default upscale Material loaded for
// the game-resolution pass, and all of it undone before the session ends.

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "core/frame_clock.h"
#include "core/frame_hooks.h"
#include "core/frame_loop.h"
#include "graphics/frame/frame_drawing.h"
#include "graphics/frame/game_resolution_canvas.h"
#include "graphics/vulkan/swapchain.h"
#include "tests/engine/graphics/draw_session.h"
#include "tests/engine/graphics/shown_window.h"
#include "tests/support/fake_time.h"

namespace qh::test {

class ShownScreenSession : public DrawSession {
 protected:
  // After DrawSession::SetUp.
  void showScreen(int width, int height) {
    Resource* upscale = findRegisteredResource("Material", "*PixelUpscale2D");
    ASSERT_NE(upscale, nullptr);
    ASSERT_NE(load("Material", upscale->name), nullptr);
    upscaleMaterial = upscale;

    registerRequestTypeOnce();
    SDL_ShowWindow(session.window());
    ASSERT_TRUE(resizeShownWindow(session.window(), width, height));
    ASSERT_EQ(recreateSwapchain(), kSwapchainMade);
  }
  // Before DrawSession::TearDown: the game size unlocked and applied, the
  // viewports that posted handled, the window's event filter gone.
  void endScreen() {
    upscaleMaterial = nullptr;
    run("unlockGameSize()");
    applyGameResolution();
    takePostedViewports();
    SDL_SetEventFilter(nullptr, nullptr);
  }

  // One frame as the loop runs it: the game-resolution hook, then drawing
  // with `hooks`; "" or what failed (a draw hook tells it in `hookResult`).
  std::string frame() {
    applyGameResolution();
    takePostedViewports();
    FrameContext context{clock, hooks};
    if (!drawFrame(context)) return "the frame failed";
    return hookResult.empty() ? "" : "draw code: " + hookResult;
  }

  std::string hookResult;
  FakeTime time;
  FrameClock clock{time};
  FrameHookLists hooks;
};

}  // namespace qh::test
