/*
 * Points descriptor 1 at a file for the object's lifetime, flushing stdio before each switch so
 * that buffered text lands on the side where it was printed.
 */
#include "tests/support/descriptor_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace qh::test {

StandardOutputToFile::StandardOutputToFile(const std::filesystem::path& file) {
  std::fflush(stdout);
  file_ = open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  if (file_ < 0) return;
  saved_ = dup(STDOUT_FILENO);
  dup2(file_, STDOUT_FILENO);
}

StandardOutputToFile::~StandardOutputToFile() {
  if (file_ < 0) return;
  std::fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  close(saved_);
  close(file_);
}

}  // namespace qh::test
