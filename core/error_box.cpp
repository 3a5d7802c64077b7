#include "core/error_box.h"

#include <SDL3/SDL_messagebox.h>

#include <mutex>
#include <optional>

#include "core/log.h"
#include "core/window.h"

namespace qh {
namespace {

struct PendingBox {
  std::string message;
  std::string title;
};

std::mutex pendingBoxMutex;
std::optional<PendingBox> pendingBox;
void (*errorBoxGate)() = nullptr;

}  // namespace

bool presentErrorBox(const std::string& message, const std::string& title) {
  if (errorBoxGate) errorBoxGate();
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

void setErrorBoxGate(void (*gate)()) { errorBoxGate = gate; }

}  // namespace qh
