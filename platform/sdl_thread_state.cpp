#include "platform/sdl_thread_state.h"

#include <SDL3/SDL_thread.h>

namespace qh {
namespace {

// A thread-local object's destructor runs on every way out of the thread,
// after the thread's own code, so no return path can skip the call.
struct SdlStateRelease {
  bool armed = false;
  ~SdlStateRelease() {
    if (armed) SDL_CleanupTLS();
  }
};

thread_local SdlStateRelease sdlStateRelease;

}  // namespace

void releaseSdlStateAtThreadEnd() { sdlStateRelease.armed = true; }

}  // namespace qh
