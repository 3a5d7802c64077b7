#pragma once

namespace qh {

// SSE control bits: flush results below the normal range to zero (0x8000) and
// treat denormal inputs as zero (0x0040).
inline constexpr unsigned kDenormalsAreZeroBits = 0x8040;

// Sets the bits on the calling thread; done once for the main thread before
// any other code runs.
void setMainThreadFloatMode();

// Linux threads inherit the bits from their creator. Every thread the engine
// starts calls this first, so that only the main thread runs with them; it
// also frees what SDL keeps for the thread when the thread ends.
void enterEngineThread();

unsigned currentFloatModeBits();

}  // namespace qh
