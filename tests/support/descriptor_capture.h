#pragma once

#include <filesystem>

namespace qh::test {

// Sends what is written to file descriptor 1 (C stdio's standard output,
// below std::cout's buffer) into a file while this lives. Flushes C stdio on
// both ends.
class StandardOutputToFile {
 public:
  explicit StandardOutputToFile(const std::filesystem::path& file);
  ~StandardOutputToFile();
  StandardOutputToFile(const StandardOutputToFile&) = delete;
  StandardOutputToFile& operator=(const StandardOutputToFile&) = delete;
  // Whether the file could be opened (nothing is redirected otherwise).
  bool redirected() const { return file_ >= 0; }

 private:
  int saved_ = -1;
  int file_ = -1;
};

}  // namespace qh::test
