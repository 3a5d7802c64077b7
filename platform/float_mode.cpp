/*
 * Switches the denormal bits in the calling thread's own SSE control register and leaves the
 * register's other bits as they were.
 */
#include "platform/float_mode.h"

#include <xmmintrin.h>

#include "platform/sdl_thread_state.h"

namespace qh {

void setMainThreadFloatMode() { _mm_setcsr(_mm_getcsr() | kDenormalsAreZeroBits); }

void enterEngineThread() {
  _mm_setcsr(_mm_getcsr() & ~kDenormalsAreZeroBits);
  releaseSdlStateAtThreadEnd();
}

unsigned currentFloatModeBits() { return _mm_getcsr() & kDenormalsAreZeroBits; }

}  // namespace qh
