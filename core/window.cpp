/*
 * Opens the SDL window and keeps its record in step with the window system. createWindow clamps
 * the settings, creates the window from them and copies them into the record; setCurrentWindow
 * then publishes the record, and from there the event filter and the full-screen switch find it.
 * The pixel size also travels apart from the record, as one 64-bit atomic word, so a reader on
 * another thread gets a width and height that were stored together.
 */
#include "core/window.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <new>
#include <string>

#include "core/error_box.h"
#include "core/game_resolution.h"
#include "core/log.h"
#include "platform/window_corners.h"

namespace qh {
namespace {

// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// fields filled in before it was published.
std::atomic<WindowState*> windowRecord{nullptr};
std::atomic<std::uint64_t> pixelSizeWord{0};

// Expects limits that are already in order. Only a negative size falls back to the game size; 0 is
// raised to the minimum. With a game width of 640 and limits of 800 and 1920, -1 becomes 640 and
// then 800.
void clampWindowSide(std::int32_t& window, std::int32_t game, std::int32_t minimum,
                     std::int32_t maximum) {
  if (window < 0) window = game;
  window = window < minimum ? minimum : std::min(window, maximum);
}

// Afterwards minimum <= maximum holds, as crossed limits are swapped: for widths, 1000 and 500
// become 500 and 1000. The defaults of -1 and -1 become 192 and 7680.
void clampLimits(std::int32_t& minimum, std::int32_t& maximum, std::int32_t smallest,
                 std::int32_t largest) {
  minimum = std::clamp(minimum, smallest, largest);
  maximum = maximum < 0 ? largest : std::clamp(maximum, smallest, largest);
  if (maximum < minimum) std::swap(minimum, maximum);
}

// The smallest window side does not apply here: a game 100 wide stays 100, though its window is at
// least 192.
std::int32_t clampGameSide(std::int32_t game, std::int32_t largest) {
  return game <= 0 ? 1 : std::min(game, largest);
}

SDL_Window* openWindow(const WindowSettings& settings) {
  SDL_PropertiesID properties = SDL_CreateProperties();
  SDL_SetStringProperty(properties, SDL_PROP_WINDOW_CREATE_TITLE_STRING, settings.title.c_str());
  SDL_SetNumberProperty(properties, SDL_PROP_WINDOW_CREATE_X_NUMBER, SDL_WINDOWPOS_CENTERED);
  SDL_SetNumberProperty(properties, SDL_PROP_WINDOW_CREATE_Y_NUMBER, SDL_WINDOWPOS_CENTERED);
  SDL_SetNumberProperty(properties, SDL_PROP_WINDOW_CREATE_WIDTH_NUMBER, settings.windowWidth);
  SDL_SetNumberProperty(properties, SDL_PROP_WINDOW_CREATE_HEIGHT_NUMBER, settings.windowHeight);
  // SDL needs this set at creation for a Vulkan surface to be made on the window later.
  SDL_SetBooleanProperty(properties, SDL_PROP_WINDOW_CREATE_VULKAN_BOOLEAN, true);
  // The window can then have more pixels than its width and height say, so a size in pixels must
  // not be taken for a window size.
  SDL_SetBooleanProperty(properties, SDL_PROP_WINDOW_CREATE_HIGH_PIXEL_DENSITY_BOOLEAN, true);
  // Hidden until the game thread asks for it to be shown.
  SDL_SetBooleanProperty(properties, SDL_PROP_WINDOW_CREATE_HIDDEN_BOOLEAN, true);
  if (settings.startFullScreen)
    SDL_SetBooleanProperty(properties, SDL_PROP_WINDOW_CREATE_FULLSCREEN_BOOLEAN, true);
  if (settings.resizable)
    SDL_SetBooleanProperty(properties, SDL_PROP_WINDOW_CREATE_RESIZABLE_BOOLEAN, true);
  SDL_Window* window = SDL_CreateWindowWithProperties(properties);
  SDL_DestroyProperties(properties);
  return window;
}

void printWindowLine() {
  // The version is packed in decimal: 1002003 gives major 1, minor 1002 - 1000 = 2 and micro 3.
  const int version = SDL_GetVersion();
  const int major = version / 1000000;
  const int minor = version / 1000 - major * 1000;
  const int micro = version % 1000;
  printLine("Window created with SDL " + std::to_string(major) + "." + std::to_string(minor) + "." +
            std::to_string(micro) + " for " + SDL_GetPlatform());
}

}  // namespace

// The order matters: the window sizes are worked out last, from the limits and game sizes already
// brought into range.
void clampWindowSettings(WindowSettings& s) {
  clampLimits(s.minimumWidth, s.maximumWidth, kSmallestWindowWidth, kLargestWindowWidth);
  clampLimits(s.minimumHeight, s.maximumHeight, kSmallestWindowHeight, kLargestWindowHeight);
  s.gameWidth = clampGameSide(s.gameWidth, kLargestWindowWidth);
  s.gameHeight = clampGameSide(s.gameHeight, kLargestWindowHeight);
  clampWindowSide(s.windowWidth, s.gameWidth, s.minimumWidth, s.maximumWidth);
  clampWindowSide(s.windowHeight, s.gameHeight, s.minimumHeight, s.maximumHeight);
}

WindowState* createWindow(WindowSettings& settings) {
  auto* record = new (std::nothrow) WindowState;
  if (!record) {
    logError("OOM");
    return nullptr;
  }
  // Changes the caller's settings too, even if opening the window then fails.
  clampWindowSettings(settings);
  record->window = openWindow(settings);
  if (!record->window) {
    const std::string message =
        std::string(kGraphicsLeadText) + "\nDetails: " + SDL_GetError() + ".";
    logError(message);
    showErrorBox(message, "QHE Window Error");
    delete record;
    return nullptr;
  }
  record->fullScreen.exchange(settings.startFullScreen);
  record->pixelWidth = static_cast<std::uint32_t>(settings.windowWidth);
  record->pixelHeight.store(static_cast<std::uint32_t>(settings.windowHeight),
                            std::memory_order_relaxed);
  if (settings.startFullScreen) {
    int width = 0;
    int height = 0;
    // A null mode means borderless full screen at the desktop's size, so the window itself is
    // asked for its pixels.
    if (const SDL_DisplayMode* mode = SDL_GetWindowFullscreenMode(record->window)) {
      width = mode->w;
      height = mode->h;
    } else {
      SDL_GetWindowSizeInPixels(record->window, &width, &height);
    }
    record->pixelWidth = static_cast<std::uint32_t>(width);
    record->pixelHeight.store(static_cast<std::uint32_t>(height), std::memory_order_relaxed);
    // Makes the first switch to windowed in setWindowFullScreen hide and show the window.
    record->shownWindowed = false;
  }
  SDL_SetWindowMinimumSize(record->window, settings.minimumWidth, settings.minimumHeight);
  SDL_SetWindowMaximumSize(record->window, settings.maximumWidth, settings.maximumHeight);
  preferSquareWindowCorners(record->window);
  // Without the lock the wanted resolution is left as it stands.
  if (settings.lockGameSize) {
    GameResolutionState& wanted = wantedGameResolution();
    wanted.gameWidth = static_cast<std::uint32_t>(settings.gameWidth);
    wanted.gameHeight = static_cast<std::uint32_t>(settings.gameHeight);
    wanted.followsWindow = false;
  }
  printWindowLine();
  // Assigns only the settings part, leaving the window handle and the live sizes alone. The whole
  // record could not be assigned, since its atomics cannot be copied.
  static_cast<WindowSettings&>(*record) = settings;
  return record;
}

WindowState* currentWindow() { return windowRecord.load(std::memory_order_acquire); }

// Takes no ownership: a record replaced here is not deleted.
void setCurrentWindow(WindowState* window) {
  windowRecord.store(window, std::memory_order_release);
}

// SDL drops an event when its filter returns false, so the size has to be recorded here. The
// filter can run on any thread, so it writes only atomics and leaves the record's plain pixelWidth
// alone.
bool onWindowPixelSizeChanged(void*, SDL_Event* event) {
  if (event->type != SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED) return true;
  const auto width = static_cast<std::uint32_t>(event->window.data1);
  const auto height = static_cast<std::uint32_t>(event->window.data2);
  storeWindowPixelSize(width, height);
  if (WindowState* window = currentWindow())
    window->pixelHeight.store(height, std::memory_order_relaxed);
  return false;
}

std::uint64_t windowPixelSizeWord() { return pixelSizeWord.load(); }

void storeWindowPixelSize(std::uint32_t width, std::uint32_t height) {
  // Both halves change in one step, so no reader can pair a new width with an old height. The
  // height is widened before the shift because shifting a 32-bit value by 32 is undefined.
  pixelSizeWord.exchange(static_cast<std::uint64_t>(width) |
                         (static_cast<std::uint64_t>(height) << 32));
}

void setWindowFullScreen(bool on) {
  WindowState* record = currentWindow();
  if (!record || record->fullScreen.load() == on) return;
  if (!SDL_SetWindowFullscreen(record->window, on)) {
    logMessage("WARNING", "Full screen toggle failed", 2);
    return;
  }
  if (!on && !record->shownWindowed) {
    // A window made full screen is hidden and shown once on its first
    // switch to windowed, so the window system places it as a window.
    SDL_HideWindow(record->window);
    SDL_ShowWindow(record->window);
    record->shownWindowed = true;
  }
  // The window system may have dropped the preference with full screen.
  if (!on) preferSquareWindowCorners(record->window);
  // Set only after SDL has accepted the switch. After a failure the flag keeps its former value,
  // so asking again gets past the early return above.
  record->fullScreen.exchange(on);
}

}  // namespace qh
