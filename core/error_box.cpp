#include "core/error_box.h"

#include <SDL3/SDL.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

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
std::string boxHelper;  // main thread only

std::uint64_t parentWindowNumber() {
  WindowState* window = currentWindow();
  if (!window || !window->window) return 0;
  return static_cast<std::uint64_t>(SDL_GetNumberProperty(SDL_GetWindowProperties(window->window),
                                                          SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
}

// Everything the child needs is made before the spawn: it only executes.
bool presentInHelper(const std::string& message, const std::string& title) {
  const std::string parent = std::to_string(parentWindowNumber());
  // posix_spawn only reads the arguments.
  char* arguments[] = {boxHelper.data(),
                       const_cast<char*>(kHelperMarker),
                       const_cast<char*>(title.c_str()),
                       const_cast<char*>(message.c_str()),
                       const_cast<char*>(parent.c_str()),
                       nullptr};
  pid_t child = -1;
  if (posix_spawn(&child, boxHelper.c_str(), nullptr, nullptr, arguments, environ) != 0)
    return false;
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

bool presentErrorBox(const std::string& message, const std::string& title) {
  if (!boxHelper.empty()) return presentInHelper(message, title);
  WindowState* window = currentWindow();
  return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), message.c_str(),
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

void setErrorBoxHelper(std::string executable) { boxHelper = std::move(executable); }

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
