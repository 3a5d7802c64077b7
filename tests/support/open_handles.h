#pragma once

#include <cstddef>

// The files this process holds open, to show that a piece of code leaves
// none open behind it: its file descriptors on Linux (of every kind); on
// Windows its handles of files on disk (its other handles come and go with
// the runtime's locks set up on first use).

namespace qh::test {

std::size_t openFiles();

}  // namespace qh::test
