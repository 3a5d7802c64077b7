#include "platform/sdl_thread_state.h"

#include <SDL3/SDL_thread.h>

#include "platform/thread_end_slot.h"

namespace qh {
namespace {

// Runs on every way out of the thread, after the thread's own code, so no
// return path can skip the call.
void cleanUpSdlState(void*) { SDL_CleanupTLS(); }

const ThreadEndSlot sdlStateRelease(cleanUpSdlState);

// Any value but null arms the slot.
int armed;

}  // namespace

void releaseSdlStateAtThreadEnd() { sdlStateRelease.set(&armed); }

}  // namespace qh
