#include "tests/support/file_size_limit.h"

namespace qh::test {

// Windows limits a process's memory and time (job objects), never the size of
// the files it writes.
bool limitFileSizeOfThisProcess(std::uint64_t) { return false; }

}  // namespace qh::test
