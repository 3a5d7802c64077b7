// Shows windows on the display (its tests hold the display's lock).
#include "core/window.h"

#include <SDL3/SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/display.h"
#include "core/engine_requests.h"
#include "core/event_pump.h"
#include "core/game_resolution.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

// Window shown/hidden events as SDL queues them, whichever thread that is on.
struct VisibilityWatch {
  std::mutex mutex;
  int shown = 0;
  int hidden = 0;

  static bool onEvent(void* self, SDL_Event* event) {
    auto* watch = static_cast<VisibilityWatch*>(self);
    std::lock_guard lock(watch->mutex);
    if (event->type == SDL_EVENT_WINDOW_SHOWN) ++watch->shown;
    if (event->type == SDL_EVENT_WINDOW_HIDDEN) ++watch->hidden;
    return true;
  }
};

class Window : public testing::Test {
 protected:
  void TearDown() override {
    if (watching_) SDL_RemoveEventWatch(VisibilityWatch::onEvent, &watch_);
    shutDownDisplay();
  }

  WindowState& bringUp(WindowSettings settings) {
    test::CapturedOutput output;
    EXPECT_TRUE(bringUpDisplay(settings));
    printed_ = output.text();
    WindowState* window = currentWindow();
    EXPECT_NE(window, nullptr);
    return *window;
  }

  void watchVisibility() {
    SDL_AddEventWatch(VisibilityWatch::onEvent, &watch_);
    watching_ = true;
  }

  // Posts the requests, then leaves the loop: the pump handles them in order.
  void handle(std::initializer_list<EngineRequest> requests) {
    for (EngineRequest request : requests) ASSERT_TRUE(postEngineRequest(request));
    ASSERT_TRUE(postEngineRequest(EngineRequest::LeaveMainLoop));
    runMainLoop();
    SDL_SyncWindow(currentWindow()->window);
    SDL_PumpEvents();
  }

  bool hidden() { return SDL_GetWindowFlags(currentWindow()->window) & SDL_WINDOW_HIDDEN; }

  std::string printed_;
  VisibilityWatch watch_;
  bool watching_ = false;
};

TEST_F(Window, IsCreatedHiddenWithClampedSizeAndLimits) {
  WindowSettings settings;
  settings.gameWidth = 320;
  settings.gameHeight = 180;
  settings.maximumWidth = 100;  // raised to the smallest maximum
  WindowState& window = bringUp(settings);
  EXPECT_EQ(printed_, "Window created with SDL 3.2.10 for Linux\n");
  EXPECT_TRUE(hidden());
  int w = 0, h = 0;
  SDL_GetWindowSize(window.window, &w, &h);
  EXPECT_EQ(w, 192);
  EXPECT_EQ(h, 180);
  SDL_GetWindowMinimumSize(window.window, &w, &h);
  EXPECT_EQ(w, 192);
  EXPECT_EQ(h, 48);
  SDL_GetWindowMaximumSize(window.window, &w, &h);
  EXPECT_EQ(w, 192);
  EXPECT_EQ(h, 4320);
  EXPECT_EQ(window.windowWidth, 192);
  EXPECT_EQ(window.pixelWidth, 192u);
  EXPECT_EQ(window.pixelHeight.load(), 180u);
  EXPECT_EQ(std::string(SDL_GetWindowTitle(window.window)), kEngineTitle);
  EXPECT_FALSE(window.fullScreen.load());
  // A locked game size is handed on to the game resolution.
  EXPECT_EQ(wantedGameResolution().gameWidth, 320u);
  EXPECT_EQ(wantedGameResolution().gameHeight, 180u);
  EXPECT_FALSE(wantedGameResolution().followsWindow);
}

TEST_F(Window, RequestsChangeTheWindow) {
  WindowState& window = bringUp({});
  handle({EngineRequest::ShowWindow});
  EXPECT_FALSE(hidden());

  ASSERT_TRUE(postTitleRequest("A caption"));
  handle({});
  EXPECT_EQ(std::string(SDL_GetWindowTitle(window.window)), "A caption");

  handle({EngineRequest::RelativeMouseOn});
  EXPECT_TRUE(SDL_GetWindowRelativeMouseMode(window.window));
  handle({EngineRequest::RelativeMouseOff});
  EXPECT_FALSE(SDL_GetWindowRelativeMouseMode(window.window));

  handle({EngineRequest::FullScreenOn});
  EXPECT_TRUE(window.fullScreen.load());
  handle({EngineRequest::FullScreenOff});
  EXPECT_FALSE(window.fullScreen.load());
  handle({EngineRequest::ToggleFullScreen});
  EXPECT_TRUE(window.fullScreen.load());
  handle({EngineRequest::ToggleFullScreen, EngineRequest::ToggleFullScreen});
  EXPECT_TRUE(window.fullScreen.load());
  handle({EngineRequest::FullScreenOff});

  // Codes without a meaning, and a title without its text, change nothing.
  for (int code : {2, 11, 8}) {
    SDL_Event event;
    SDL_zero(event);
    event.type = engineRequestEventType();
    event.user.code = code;
    ASSERT_TRUE(SDL_PushEvent(&event));
  }
  handle({});
  EXPECT_EQ(std::string(SDL_GetWindowTitle(window.window)), "A caption");
  EXPECT_FALSE(window.fullScreen.load());
  EXPECT_FALSE(hidden());

  const GameViewport viewport{0, 60, 1920, 1080, 1.0 / 6, 1.0 / 6};
  ASSERT_TRUE(postViewportRequest(viewport));
  handle({EngineRequest::HideWindow});
  EXPECT_EQ(std::memcmp(&mainThreadViewport(), &viewport, sizeof viewport), 0);
  EXPECT_TRUE(hidden());
  EXPECT_FALSE(isMainLoopRunning());
}

TEST_F(Window, MadeFullScreenItIsHiddenAndShownOnceOnItsFirstSwitchToWindowed) {
  WindowSettings settings;
  settings.startFullScreen = true;
  WindowState& window = bringUp(settings);
  EXPECT_TRUE(window.fullScreen.load());
  EXPECT_FALSE(window.shownWindowed);
  EXPECT_TRUE(hidden());
  handle({EngineRequest::ShowWindow});
  watchVisibility();
  handle({EngineRequest::FullScreenOff});
  EXPECT_FALSE(window.fullScreen.load());
  EXPECT_TRUE(window.shownWindowed);
  handle({EngineRequest::FullScreenOn, EngineRequest::FullScreenOff, EngineRequest::FullScreenOn,
          EngineRequest::FullScreenOff});
  std::lock_guard lock(watch_.mutex);
  EXPECT_EQ(watch_.hidden, 1);
  EXPECT_EQ(watch_.shown, 1);
}

TEST_F(Window, ThePixelSizeEventIsTakenByTheFilter) {
  WindowState& window = bringUp({});
  SDL_Event event;
  SDL_zero(event);
  event.type = SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED;
  event.window.windowID = SDL_GetWindowID(window.window);
  event.window.data1 = 1234;
  event.window.data2 = 567;
  SDL_PushEvent(&event);
  EXPECT_EQ(windowPixelSizeWord(), 1234u | (567ull << 32));
  EXPECT_EQ(window.pixelHeight.load(), 567u);
  SDL_PumpEvents();
  EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED,
                           SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED),
            0);
}

// The game thread's presents make round trips on the window's X connection
// and read whatever arrived on it meanwhile. Requests asked while such round
// trips go on still reach the window, each in turn, through the real wait:
// with nothing else to wake the main loop (no joystick to poll), each
// request's own wake-up must end its sleep.
TEST_F(Window, RequestsReachTheWindowWhileAnotherThreadReadsItsConnection) {
  WindowState& window = bringUp({});
  SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  ASSERT_FALSE(SDL_WasInit(SDL_INIT_JOYSTICK));
  const SDL_PropertiesID properties = SDL_GetWindowProperties(window.window);
  void* display = SDL_GetPointerProperty(properties, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr);
  const auto xWindow = static_cast<unsigned long>(
      SDL_GetNumberProperty(properties, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
  void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_TRUE(display && xWindow && xlib) << "not an X11 window";
  // Xlib's functions as SDL loaded them, with its types spelt out.
  using Atom = unsigned long;
  auto internAtom = reinterpret_cast<Atom (*)(void*, const char*, int)>(dlsym(xlib, "XInternAtom"));
  auto getProperty =
      reinterpret_cast<int (*)(void*, unsigned long, Atom, long, long, int, Atom, Atom*, int*,
                               unsigned long*, unsigned long*, unsigned char**)>(
          dlsym(xlib, "XGetWindowProperty"));
  auto freeData = reinterpret_cast<int (*)(void*)>(dlsym(xlib, "XFree"));
  const Atom name = internAtom(display, "_NET_WM_NAME", 0);
  const Atom utf8 = internAtom(display, "UTF8_STRING", 0);
  // One round trip on the window's own connection.
  auto titleOnWindow = [&] {
    std::string title;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (getProperty(display, xWindow, name, 0, 256, 0, utf8, &type, &format, &items, &after,
                    &data) == 0 &&
        data) {
      title.assign(reinterpret_cast<char*>(data), items);
      freeData(data);
    }
    return title;
  };

  std::vector<std::string> asked, shown;
  std::thread game([&] {
    for (int i = 1; i <= 10; ++i) {
      asked.push_back("request " + std::to_string(i));
      postTitleRequest(asked.back());
      // A limit only a lost wake-up reaches.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      std::string title;
      while ((title = titleOnWindow()) != asked.back() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      shown.push_back(title);
    }
    postEngineRequest(EngineRequest::LeaveMainLoop);
  });
  runMainLoop();
  game.join();
  dlclose(xlib);
  EXPECT_EQ(shown, asked);
}

}  // namespace
}  // namespace qh
