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
// A helper's command line on Windows holds 32767 UTF-16 units: the message
// and the title (each at worst twice as long there, its quotes escaped) and
// the program's path.
constexpr std::size_t kLongestBoxText = 6 * 1024;
constexpr std::string_view kCutMark = "[...]";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 character at the start of `text`
// (no overlong forms, surrogates or code points past U+10FFFF), or 0.
std::size_t utf8CharacterLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead >= 0x01 && lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;  // a zero, a continuation byte or no lead at all
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  return length;
}

// Text every system takes for a box: each byte that is no part of a
// well-formed UTF-8 character, and each zero, shows as U+FFFD.
std::string showableText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = utf8CharacterLength(text);
    if (length == 0) {
      shown.append(kReplacement);
      text.remove_prefix(1);
    } else {
      shown.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return shown;
}

// Where a cut that keeps at most `keep` bytes of `text` ends: never inside
// a character.
std::size_t cutPoint(std::string_view text, std::size_t keep) {
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return keep;
}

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

std::string errorBoxText(std::string_view original) {
  const std::string showable = showableText(original);
  const std::string_view text = showable;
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
      shown.append(line.substr(0, cutPoint(line, kLongestBoxLine - kCutMark.size())));
      shown.append(kCutMark);
    } else {
      shown.append(line);
    }
    if (end < text.size()) shown.push_back('\n');
    from = end + 1;
  }
  if (shown.size() > kLongestBoxText) {
    shown.resize(cutPoint(shown, kLongestBoxText - kCutMark.size()));
    shown.append(kCutMark);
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
  // reported somewhere. A box that shows the text cut or mended leaves the
  // whole of it in the log.
  if (!presentErrorBox(message, title) || errorBoxText(message) != message ||
      errorBoxText(title) != title)
    logError(title + "\n" + message);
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
