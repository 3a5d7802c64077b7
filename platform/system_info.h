#pragma once

#include <cstddef>

namespace qh {

// The memory page size (SDL 3.2 has no query for it).
std::size_t systemPageSize();

// Keeps memory freed at the top of the heap for reuse instead of handing it
// back to the system at once: the software renderer frees and takes again
// megabytes a frame, and each return costs the next frame a page fault per
// page. Call once, before other threads start. Nothing where the system's
// allocator has no such setting (Windows).
void keepFreedMemoryForReuse();

}  // namespace qh
