#include "core/error_box.h"

#include <SDL3/SDL.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "core/log.h"
#include "core/window.h"

extern char** environ;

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
// Main thread only: the helper's file, held open from the start so that the
// box still shows after the file was moved or replaced (an update), and the
// path that runs it ("" for boxes shown here).
int boxHelperFile = -1;
std::string boxHelper;

// What a box shows at the most: SDL sizes its X11 box to the text, and the
// server refuses a window much wider or taller than a screen; a text of the
// length a program's argument holds (128 KiB) would not start the helper at
// all. The whole text is in the log already.
constexpr std::size_t kLongestBoxLine = 512;
constexpr std::size_t kMostBoxLines = 60;
constexpr std::string_view kCutMark = "[...]";

std::uint64_t parentWindowNumber() {
  WindowState* window = currentWindow();
  if (!window || !window->window) return 0;
  return static_cast<std::uint64_t>(SDL_GetNumberProperty(SDL_GetWindowProperties(window->window),
                                                          SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
}

// Everything the child needs is made before the spawn: it only executes.
bool presentInHelper(std::string message, std::string title) {
  const std::string parent = std::to_string(parentWindowNumber());
  const std::string program =
      boxHelperFile >= 0 ? "/proc/self/fd/" + std::to_string(boxHelperFile) : boxHelper;
  // posix_spawn only reads the arguments.
  char* arguments[] = {boxHelper.data(), const_cast<char*>(kHelperMarker),  title.data(),
                       message.data(),   const_cast<char*>(parent.c_str()), nullptr};
  pid_t child = -1;
  if (posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ) != 0) return false;
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited == -1 && errno == EINTR);
  return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
  if (!boxHelper.empty()) return presentInHelper(std::move(shownMessage), std::move(shownTitle));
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

void setErrorBoxHelper(std::string executable) {
  if (boxHelperFile >= 0) close(boxHelperFile);
  boxHelperFile = executable.empty() ? -1 : open(executable.c_str(), O_PATH | O_CLOEXEC);
  boxHelper = std::move(executable);
}

bool isErrorBoxHelperCall(int argc, char** argv) {
  return argc == 5 && std::strcmp(argv[1], kHelperMarker) == 0;
}

int runErrorBoxHelper(int, char** argv) {
  // An interrupt ends the box with the engine, as it ended a forked box.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_Window* parent = wrapParent(std::strtoull(argv[4], nullptr, 10));
  const bool shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, argv[2], argv[3], parent);
  if (parent) SDL_DestroyWindow(parent);
  SDL_Quit();
  return shown ? 0 : 1;
}

}  // namespace qh
