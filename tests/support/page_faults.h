#pragma once

// Page faults counted by the system so far: this thread's minor faults on
// Linux, this process's faults on Windows (the only count it keeps); -1 where
// the system keeps none.

namespace qh::test {

long pageFaultsSoFar();

}  // namespace qh::test
