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
#include "core/file_sources.h"
#include "core/frame_clock.h"
#include "core/frame_hooks.h"
#include "core/frame_loop.h"
#include "core/game_resolution.h"
#include "core/user_folder.h"
#include "graphics/frame/frame_drawing.h"
#include "graphics/vulkan/renderer.h"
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

// The window's title as a connection of the test's own reads it (Xlib as
// SDL loaded it, its types spelt out).
class TitleWatch {
 public:
  explicit TitleWatch(SDL_Window* window)
      : xlib_(dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD)),
        window_(static_cast<unsigned long>(SDL_GetNumberProperty(
            SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0))) {
    if (!xlib_ || !window_) return;
    auto open = reinterpret_cast<void* (*)(const char*)>(dlsym(xlib_, "XOpenDisplay"));
    auto internAtom =
        reinterpret_cast<Atom (*)(void*, const char*, int)>(dlsym(xlib_, "XInternAtom"));
    getProperty_ = reinterpret_cast<GetProperty>(dlsym(xlib_, "XGetWindowProperty"));
    free_ = reinterpret_cast<int (*)(void*)>(dlsym(xlib_, "XFree"));
    display_ = open(nullptr);
    if (!display_) return;
    name_ = internAtom(display_, "_NET_WM_NAME", 0);
    utf8_ = internAtom(display_, "UTF8_STRING", 0);
  }
  ~TitleWatch() {
    if (display_) reinterpret_cast<int (*)(void*)>(dlsym(xlib_, "XCloseDisplay"))(display_);
    if (xlib_) dlclose(xlib_);
  }
  TitleWatch(const TitleWatch&) = delete;
  TitleWatch& operator=(const TitleWatch&) = delete;

  bool watching() const { return display_ != nullptr; }
  // One round trip.
  std::string title() const {
    std::string text;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (getProperty_(display_, window_, name_, 0, 256, 0, utf8_, &type, &format, &items, &after,
                     &data) == 0 &&
        data) {
      text.assign(reinterpret_cast<char*>(data), items);
      free_(data);
    }
    return text;
  }

 private:
  using Atom = unsigned long;
  using GetProperty = int (*)(void*, unsigned long, Atom, long, long, int, Atom, Atom*, int*,
                              unsigned long*, unsigned long*, unsigned char**);
  void* xlib_;
  unsigned long window_;
  void* display_ = nullptr;
  GetProperty getProperty_ = nullptr;
  int (*free_)(void*) = nullptr;
  Atom name_ = 0, utf8_ = 0;
};

// What the game of the test below asks for and sees, one request a frame at
// the most.
struct AskingGame {
  const TitleWatch* watch = nullptr;
  std::vector<std::string> asked, shown;
  std::chrono::steady_clock::time_point askedAt;
} askingGame;

// Update hook: once the last title asked is on the window, asks the next;
// after ten, ends the game.
void askOnceShown() {
  AskingGame& game = askingGame;
  const auto now = std::chrono::steady_clock::now();
  if (!game.asked.empty()) {
    const std::string title = game.watch->title();
    // A limit only a request that never woke the main loop reaches.
    if (title != game.asked.back() && now - game.askedAt < std::chrono::seconds(30)) return;
    game.shown.push_back(title);
  }
  if (game.asked.size() == 10) {
    stopGame();
    return;
  }
  game.asked.push_back("request " + std::to_string(game.asked.size() + 1));
  game.askedAt = now;
  postTitleRequest(game.asked.back());
}

// The real frame loop presents every frame while its update hook asks for
// titles; each reaches the window in turn through the main loop's own
// wake-up. Nothing else would end the loop's sleep here: no joystick to
// poll, the presents go over the renderer's own connection and the title is
// read over the test's, so a request whose wake-up went astray (or was read
// away by a present) would leave the loop asleep until the limit.
TEST_F(Window, RequestsAskedWhileTheGameThreadPresentsReachTheWindowInTurn) {
  WindowState& window = bringUp({});
  SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  ASSERT_FALSE(SDL_WasInit(SDL_INIT_JOYSTICK));
  TitleWatch watch(window.window);
  ASSERT_TRUE(watch.watching()) << "not an X11 window";
  test::TempFolder userFolder;  // for the pipeline cache
  clearSources();
  ASSERT_TRUE(ensureUserFolder(userFolder.path().string()));
  ASSERT_TRUE(mountSource(userFolder.path().string()));
  {
    test::CapturedOutput quiet;
    ASSERT_EQ(
        initRenderer("", "WindowTest", window.window, window.pixelWidth, window.pixelHeight.load()),
        "");
  }
  askingGame = {&watch, {}, {}, {}};
  FrameHookLists hooks;
  hooks.addUpdateHook({askOnceShown, 0});
  test::CapturedOutput begun;  // "Quillhaven has begun."
  gameRunningFlag().store(1);
  std::thread game([&] {
    FrameLoopParts parts{gameFrameClock(), hooks, gameRunningFlag(), nullptr, drawFrame};
    runFrameLoop(parts);
    endMainLoopWait();  // as the game thread's own end does
  });
  runMainLoop();
  game.join();
  gameRunningFlag().store(1);
  shutdownRenderer();
  clearSources();
  EXPECT_EQ(askingGame.shown, askingGame.asked);
  EXPECT_EQ(askingGame.asked.size(), 10u);
}

}  // namespace
}  // namespace qh
