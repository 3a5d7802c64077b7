#pragma once

namespace qh {

// Names the calling thread (at most 15 bytes show on Linux), so that tools
// and the benchmarks can tell the engine's threads apart.
void nameCurrentThread(const char* name);

}  // namespace qh
