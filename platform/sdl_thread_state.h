#pragma once

namespace qh {

// SDL keeps state for every thread that calls it (its error buffer, at
// least); for a thread SDL did not start, nothing frees that state unless the
// thread calls SDL_CleanupTLS before it ends. Arranges that call for the
// calling thread's end; once per thread is enough, more are harmless.
void releaseSdlStateAtThreadEnd();

}  // namespace qh
