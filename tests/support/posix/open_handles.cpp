/*
 * Counts the entries of /proc/self/fd, which include the descriptor the listing itself holds open.
 */
#include "tests/support/open_handles.h"

#include <filesystem>
#include <iterator>

namespace qh::test {

std::size_t openFiles() {
  namespace fs = std::filesystem;
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

}  // namespace qh::test
