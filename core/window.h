#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/engine_texts.h"

struct SDL_Window;
union SDL_Event;

namespace qh {

// The window's display settings, as the configuration file and the project
// give them; createWindow clamps them in place.
struct WindowSettings {
  bool startFullScreen = false;
  bool resizable = false;
  bool lockGameSize = true;
  std::int32_t gameWidth = 640;
  std::int32_t gameHeight = 480;
  std::int32_t windowWidth = -1;  // -1: the game size
  std::int32_t windowHeight = -1;
  std::int32_t minimumWidth = -1;
  std::int32_t minimumHeight = -1;
  std::int32_t maximumWidth = -1;  // -1: the largest
  std::int32_t maximumHeight = -1;
  std::string title = kEngineTitle;
  std::string deviceName;   // handed to the renderer
  std::string projectName;  // handed to the renderer
};

// The one window: its settings as clamped, then what the main thread keeps
// current. Only the main thread calls SDL on `window`.
struct WindowState : WindowSettings {
  SDL_Window* window = nullptr;
  std::atomic<bool> fullScreen{false};  // read by the game thread
  bool shownWindowed = true;            // false while a window made full screen was never windowed
  std::uint32_t pixelWidth = 640;
  std::atomic<std::uint32_t> pixelHeight{480};  // written by the event filter
};

inline constexpr std::int32_t kLargestWindowWidth = 7680;
inline constexpr std::int32_t kLargestWindowHeight = 4320;
inline constexpr std::int32_t kSmallestWindowWidth = 192;
inline constexpr std::int32_t kSmallestWindowHeight = 48;

// Defaults with the configuration file's "display:startFullscreen" and
// "display:device"; the project's display values come on top.
WindowSettings windowSettingsFromConfig();

// Limits, game size and window size brought into range (pure).
void clampWindowSettings(WindowSettings& settings);

// Clamps the settings and opens the hidden window. On failure reports it (log
// and "QHE Window Error" box) and returns null. The caller owns the record.
WindowState* createWindow(WindowSettings& settings);

// The window record of the running engine, or null. Set by the display
// bring-up on the main thread; the event filter reads it from any thread.
WindowState* currentWindow();
void setCurrentWindow(WindowState* window);

// Event filter: takes the window's pixel-size changes out of the queue and
// records them; everything else stays queued.
bool onWindowPixelSizeChanged(void* userData, SDL_Event* event);

// The window's pixel size as one word: width in the low half, height in the
// high half. Written by the filter and the renderer, read by the frame loop.
std::uint64_t windowPixelSizeWord();
void storeWindowPixelSize(std::uint32_t width, std::uint32_t height);
inline std::uint32_t pixelWidthOf(std::uint64_t word) { return static_cast<std::uint32_t>(word); }
inline std::uint32_t pixelHeightOf(std::uint64_t word) {
  return static_cast<std::uint32_t>(word >> 32);
}

// Main thread: switches the current window in or out of full screen.
void setWindowFullScreen(bool on);

}  // namespace qh
