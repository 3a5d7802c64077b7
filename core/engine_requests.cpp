#include "core/engine_requests.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/event_pump.h"
#include "core/frame_loop.h"
#include "core/log.h"
#include "core/window.h"

namespace qh {
namespace {

std::atomic<std::uint32_t> requestEventType{0};
// The pushes under way in the low bits, and whether requests are closed: a
// post checks the flag and counts itself in one step, so closing can wait for
// the pushes that passed before it.
constexpr std::uint32_t kRequestsClosed = 1u << 31;
std::atomic<std::uint32_t> requestGate{0};
// The closing thread sleeps on these until the pushes have left. Not
// std::atomic::wait: libstdc++ 12 without futexes (the MinGW build) checks for
// a notify outside its lock and notifies without it, so a push that leaves
// just before the closer sleeps goes unseen and closing waits for ever.
std::mutex gateMutex;
std::condition_variable pushesLeft;
thread_local bool pushingHere = false;  // this thread is inside one of those pushes
GameViewport viewport;                  // main thread only

// Only titles and viewports carry a heap block.
void freePayload(const SDL_UserEvent& request) {
  if (request.code == static_cast<Sint32>(EngineRequest::SetTitle) ||
      request.code == static_cast<Sint32>(EngineRequest::SetViewport))
    std::free(request.data1);
}

void applyToWindow(EngineRequest code, const SDL_UserEvent& request) {
  WindowState* record = currentWindow();
  SDL_Window* window = record ? record->window : nullptr;
  switch (code) {
    case EngineRequest::RelativeMouseOn: SDL_SetWindowRelativeMouseMode(window, true); break;
    case EngineRequest::RelativeMouseOff: SDL_SetWindowRelativeMouseMode(window, false); break;
    case EngineRequest::FullScreenOn: setWindowFullScreen(true); break;
    case EngineRequest::FullScreenOff: setWindowFullScreen(false); break;
    case EngineRequest::ToggleFullScreen:
      if (record) setWindowFullScreen(!record->fullScreen.load());
      break;
    case EngineRequest::ShowWindow:
      SDL_ShowWindow(window);
      SDL_RaiseWindow(window);
      break;
    case EngineRequest::HideWindow: SDL_HideWindow(window); break;
    case EngineRequest::SetTitle:
      if (request.data1) SDL_SetWindowTitle(window, static_cast<const char*>(request.data1));
      break;
    case EngineRequest::SetViewport:
      if (request.data1) std::memcpy(&viewport, request.data1, sizeof viewport);
      break;
    case EngineRequest::LeaveMainLoop: setMainLoopRunning(false); break;
  }
}

bool isKnownCode(std::int32_t code) { return code >= 0 && code <= 10 && code != 2; }

void leavePush() {
  if ((requestGate.fetch_sub(1) & kRequestsClosed) == 0) return;
  // Taken before notifying: the closer is then either before its check of
  // the gate (and sees this push gone) or asleep (and is woken).
  std::lock_guard lock(gateMutex);
  pushesLeft.notify_all();
}

}  // namespace

bool registerEngineRequestType() {
  const Uint32 type = SDL_RegisterEvents(1);
  requestEventType.store(type);
  if (type == 0) {
    logError("OOM");
    return false;
  }
  return true;
}

std::uint32_t engineRequestEventType() { return requestEventType.load(); }

bool postEngineRequest(EngineRequest code, void* payload) {
  SDL_Event event;
  SDL_zero(event);
  event.type = requestEventType.load();
  event.user.code = static_cast<Sint32>(code);
  event.user.data1 = payload;
  bool pushed = false;
  if ((requestGate.fetch_add(1) & kRequestsClosed) == 0) {
    pushingHere = true;
    pushed = SDL_PushEvent(&event);
    pushingHere = false;
  }
  leavePush();
  if (pushed)
    wakeMainLoop();
  else
    std::free(payload);
  return pushed;
}

bool postTitleRequest(std::string_view title) {
  auto* text = static_cast<char*>(std::malloc(title.size() + 1));
  if (!text) return false;
  // An empty view may have no data at all, which memcpy must not be given.
  if (!title.empty()) std::memcpy(text, title.data(), title.size());
  text[title.size()] = '\0';
  return postEngineRequest(EngineRequest::SetTitle, text);
}

bool postViewportRequest(const GameViewport& block) {
  void* copy = std::malloc(sizeof block);
  if (!copy) return false;
  std::memcpy(copy, &block, sizeof block);
  return postEngineRequest(EngineRequest::SetViewport, copy);
}

void stopGame() {
  gameRunningFlag().exchange(0);
  postEngineRequest(EngineRequest::RelativeMouseOff);
  postEngineRequest(EngineRequest::HideWindow);
  postEngineRequest(EngineRequest::LeaveMainLoop);
}

void closeEngineRequests() {
  requestGate.fetch_or(kRequestsClosed);
  // A push of this thread's own (the display lost inside it) cannot end first.
  const std::uint32_t own = pushingHere ? 1 : 0;
  std::unique_lock lock(gateMutex);
  pushesLeft.wait(lock, [own] { return (requestGate.load() & ~kRequestsClosed) <= own; });
}

bool engineRequestsClosed() { return (requestGate.load() & kRequestsClosed) != 0; }

void abandonEngineRequestPush() {
  if (!pushingHere) return;
  pushingHere = false;
  leavePush();
}

void handleEngineRequest(const SDL_Event& event) {
  const SDL_UserEvent& request = event.user;
  if (isKnownCode(request.code)) applyToWindow(static_cast<EngineRequest>(request.code), request);
  freePayload(request);
}

void discardQueuedEngineRequests() {
  const Uint32 type = requestEventType.load();
  SDL_Event events[32];
  int taken;
  while ((taken = SDL_PeepEvents(events, 32, SDL_GETEVENT, type, type)) > 0)
    for (int i = 0; i < taken; ++i) freePayload(events[i].user);
}

const GameViewport& mainThreadViewport() { return viewport; }

}  // namespace qh
