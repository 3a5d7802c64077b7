#include "platform/float_mode.h"

// Runs before any other static initialiser of the program, on the thread that
// starts the process.
__attribute__((constructor(101))) static void initialiseMainThreadFloatMode() {
  qh::setMainThreadFloatMode();
}
