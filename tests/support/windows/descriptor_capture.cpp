/*
 * Sends descriptor 1 to a file for the object's life; flushing stdout before each switch keeps
 * buffered text on its own side, and a failed open changes nothing.
 */
#include "tests/support/descriptor_capture.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>

namespace qh::test {

StandardOutputToFile::StandardOutputToFile(const std::filesystem::path& file) {
  std::fflush(stdout);
  file_ = _wopen(file.c_str(), _O_CREAT | _O_WRONLY | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (file_ < 0) return;
  saved_ = _dup(1);
  _dup2(file_, 1);
}

StandardOutputToFile::~StandardOutputToFile() {
  if (file_ < 0) return;
  std::fflush(stdout);
  _dup2(saved_, 1);
  _close(saved_);
  _close(file_);
}

}  // namespace qh::test
