#include "core/error_box.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "core/log.h"
#include "core/window.h"
#include "platform/process_spawn.h"

namespace qh {
namespace {

// The helper's arguments: the marker, the title, the message and the
// parent's X11 window number (0: none).
constexpr const char* kHelperMarker = "--qh-error-box";

struct PendingBox {
  std::string message;
  std::string title;
};

std::mutex pendingBoxMutex;
std::optional<PendingBox> pendingBox;
// Main thread only: the helper's file, held from the start so that the box
// still shows after the file was moved or replaced (an update); none held
// and no path: boxes are shown here.
HeldProgram boxHelper;

// What a box shows at the most: SDL sizes its X11 box to the text, and the
// server refuses a window much wider or taller than a screen; a text of the
// length a program's argument holds (128 KiB) would not start the helper at
// all. The whole text is in the log already.
constexpr std::size_t kLongestBoxLine = 512;
constexpr std::size_t kMostBoxLines = 60;
constexpr std::string_view kCutMark = "[...]";

bool onX11() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && std::strcmp(driver, "x11") == 0;
}

// The window's X11 number, which the helper can take for the box's parent;
// 0 elsewhere (another process's window is no parent SDL can make there).
std::uint64_t parentWindowNumber() {
  WindowState* window = currentWindow();
  if (!window || !window->window || !onX11()) return 0;
  return static_cast<std::uint64_t>(SDL_GetNumberProperty(SDL_GetWindowProperties(window->window),
                                                          SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
}

bool presentInHelper(std::string message, std::string title) {
  ProgramRun run;
  run.program = boxHelper.startName();
  run.arguments = {boxHelper.path(), kHelperMarker, std::move(title), std::move(message),
                   std::to_string(parentWindowNumber())};
  return runProgram(run) == 0;
}

// The engine's window, seen from the helper: the box is centred on it and
// kept above it. Input stays the engine's.
SDL_Window* wrapParent(std::uint64_t number) {
  if (number == 0) return nullptr;
  SDL_SetHint(SDL_HINT_VIDEO_X11_EXTERNAL_WINDOW_INPUT, "0");
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) return nullptr;
  SDL_PropertiesID properties = SDL_CreateProperties();
  SDL_SetNumberProperty(properties, SDL_PROP_WINDOW_CREATE_X11_WINDOW_NUMBER,
                        static_cast<Sint64>(number));
  SDL_Window* window = SDL_CreateWindowWithProperties(properties);
  SDL_DestroyProperties(properties);
  return window;
}

}  // namespace

std::string errorBoxText(std::string_view text) {
  std::string shown;
  std::size_t from = 0;
  for (std::size_t lines = 0; from <= text.size(); ++lines) {
    if (lines == kMostBoxLines) {
      if (from < text.size()) shown.append(kCutMark);
      break;
    }
    const std::size_t end = std::min(text.find('\n', from), text.size());
    std::string_view line = text.substr(from, end - from);
    if (line.size() > kLongestBoxLine) {
      std::size_t keep = kLongestBoxLine - kCutMark.size();
      while (keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0) == 0x80) --keep;
      shown.append(line.substr(0, keep));
      shown.append(kCutMark);
    } else {
      shown.append(line);
    }
    if (end < text.size()) shown.push_back('\n');
    from = end + 1;
  }
  return shown;
}

bool presentErrorBox(const std::string& message, const std::string& title) {
  std::string shownMessage = errorBoxText(message);
  std::string shownTitle = errorBoxText(title);
  if (!boxHelper.path().empty())
    return presentInHelper(std::move(shownMessage), std::move(shownTitle));
  WindowState* window = currentWindow();
  return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, shownTitle.c_str(), shownMessage.c_str(),
                                  window ? window->window : nullptr);
}

void showErrorBox(const std::string& message, const std::string& title) {
  // Without a display the box cannot be shown; the problem must still be
  // reported somewhere.
  if (!presentErrorBox(message, title)) logError(title + "\n" + message);
}

void requestErrorBox(std::string_view message, std::string_view title) {
  std::lock_guard lock(pendingBoxMutex);
  pendingBox = PendingBox{std::string(message), std::string(title)};
}

bool showPendingErrorBox() {
  std::optional<PendingBox> box;
  {
    std::lock_guard lock(pendingBoxMutex);
    box.swap(pendingBox);
  }
  if (!box) return false;
  showErrorBox(box->message, box->title);
  return true;
}

void setErrorBoxHelper(const std::string& executable) {
  if (executable.empty())
    boxHelper.release();
  else
    boxHelper.hold(executable);
}

bool isErrorBoxHelperCall(const std::vector<std::string>& arguments) {
  return arguments.size() == 5 && arguments[1] == kHelperMarker;
}

int runErrorBoxHelper(const std::vector<std::string>& arguments) {
  // An interrupt ends the box with the engine, as it ended a forked box.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_Window* parent = wrapParent(std::strtoull(arguments[4].c_str(), nullptr, 10));
  const bool shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, arguments[2].c_str(),
                                              arguments[3].c_str(), parent);
  if (parent) SDL_DestroyWindow(parent);
  SDL_Quit();
  return shown ? 0 : 1;
}

}  // namespace qh
