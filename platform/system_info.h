#pragma once

#include <cstddef>
#include <string>

namespace qh {

// The memory page size (SDL 3.2 has no query for it).
std::size_t systemPageSize();

// The running executable's own path, or empty when it cannot be read.
std::string executablePath();

// Names the calling thread (at most 15 bytes show), so that tools and the
// benchmarks can tell the engine's threads apart.
void nameCurrentThread(const char* name);

// Keeps memory freed at the top of the heap for reuse instead of handing it
// back to the system at once: the software renderer frees and takes again
// megabytes a frame, and each return costs the next frame a page fault per
// page. Call once, before other threads start.
void keepFreedMemoryForReuse();

}  // namespace qh
