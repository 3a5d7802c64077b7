// Shows windows on the display (its tests hold the display's lock).
// Runs under synchronization validation
// Frames drawn as the frame loop draws them, at a fixed game size, while the
// window is shrunk and restored and a text changes between: each resize
// remakes the swapchain (after the device has gone idle), and each change
// bakes a new picture of the text, which may take the memory of the one the
// frames before drew. The check must see every such reuse as ordered (once
// the device had gone idle for a resize, it saw the new picture's first
// barrier race the last draw of the old one).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/frame_clock.h"
#include "core/frame_hooks.h"
#include "core/frame_loop.h"
#include "graphics/frame/frame_drawing.h"
#include "graphics/frame/game_resolution_canvas.h"
#include "graphics/text/font_kind.h"
#include "graphics/text/text_lua.h"
#include "graphics/vulkan/swapchain.h"
#include "tests/engine/graphics/shown_screen_session.h"
#include "tests/engine/graphics/shown_window.h"
#include "tests/support/fake_time.h"
#include "tests/support/font_test_support.h"

namespace qh {
namespace {

constexpr int kResizedWidth = 960, kResizedHeight = 540;

// The sample game's screen: a picture, then a text, on a 320 x 180 game
// size letterboxed into the window.
class ResizedWindowText : public test::ShownScreenSession {
 protected:
  void SetUp() override {
    ASSERT_TRUE(startFonts());
    ASSERT_TRUE(mountSource(test::fontFixtureArchive().string()));
    DrawSession::SetUp();
    resourceKinds["Image"].folder = "";
    registerTextApi(state.L);
    resourceGlobal("Texture2D", "Material", "*Texture2D");
    resourceGlobal("img", "Image", "pictures/asymmetric");
    resourceGlobal("dejaVu", "Font", "DejaVuSans");
    ASSERT_EQ(run("label = makeText(dejaVu, 'x 10', {size = 10})"), "");
    ASSERT_NO_FATAL_FAILURE(showScreen(kResizedWidth, kResizedHeight));
    ASSERT_EQ(run("lockGameSize(320, 180)"), "");
    hooks.addDrawHook({drawScene, 0});
    hooks.sort();
    drawing = this;
  }
  void TearDown() override {
    drawing = nullptr;
    endScreen();
    DrawSession::TearDown();
    stopFonts();
  }

  static void drawScene() {
    drawing->hookResult =
        drawing->run("setMaterial(Texture2D) drawImageAt(img, 152, 82) drawTextAt(label, 6, 164)");
  }

  // Sizes the window and draws frames until the swapchain has its size.
  std::string resizedTo(int width, int height) {
    if (!test::resizeShownWindow(session.window(), width, height)) return "no resize";
    for (int frames = 0; frames < 20; ++frames) {
      if (std::string problem = frame(); !problem.empty()) return problem;
      const VkExtent2D& extent = swapchainState.extent;
      if (extent.width == static_cast<std::uint32_t>(width) &&
          extent.height == static_cast<std::uint32_t>(height))
        return "";
    }
    return "the swapchain kept its size";
  }

  // Reclaims until the GPU has passed every submission, reading the
  // timeline's value as frame reclamation does.
  static bool allFramesRetired() {
    GpuQueue& queue = *rendererDevice.graphicsQueue;
    for (int tries = 0; tries < 10000; ++tries) {
      {
        std::lock_guard lock(queueMutex);
        flushAndReclaim();
        if (queue.completed >= queue.counter && queue.inFlight.empty()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  static inline ResizedWindowText* drawing = nullptr;
};

TEST_F(ResizedWindowText, ShrunkRestoredAndTheTextChanged) {
  ASSERT_EQ(frame(), "");
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(resizedTo(862, 147), "");
    ASSERT_EQ(resizedTo(kResizedWidth, kResizedHeight), "");
    // Half a second of frames, as a player looks before moving on.
    for (int frames = 0; frames < 30; ++frames) ASSERT_EQ(frame(), "");
    // The frames that drew the text are done, as the frame loop learns it
    // (from the timeline's value, without a wait): its picture goes as the
    // text changes, and the new one can take its memory.
    ASSERT_TRUE(allFramesRetired());
    ASSERT_EQ(run(round % 2 ? "label.str = 'x 10'" : "label.str = 'x 20'"), "");
    for (int frames = 0; frames < 3; ++frames) ASSERT_EQ(frame(), "");
  }
  // The last frame shows the picture (its blue corner) and the text.
  ASSERT_NE(gameResolutionTarget, nullptr);
  test::waitForEverything();
  const std::vector<std::uint8_t> shown = bytes(*gameResolutionTarget, 4);
  ASSERT_EQ(shown.size(), 320u * 180u * 4u);
  auto bgra = [&](int x, int y) { return &shown[(static_cast<std::size_t>(y) * 320 + x) * 4]; };
  EXPECT_EQ(bgra(152, 82)[0], 255);
  EXPECT_EQ(bgra(152, 82)[2], 0);
  int white = 0;
  for (int y = 160; y < 180; ++y)
    for (int x = 0; x < 60; ++x) white += bgra(x, y)[0] > 200 && bgra(x, y)[2] > 200;
  EXPECT_GT(white, 10);
}

}  // namespace
}  // namespace qh
