#pragma once

#include <atomic>

namespace qh {

// How many unfreed allocations (and blocks) the allocator reported when it
// was destroyed, over the life of the process.
int gpuMemoryLeakReports();

}  // namespace qh
