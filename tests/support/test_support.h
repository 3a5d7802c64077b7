#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <sstream>
#include <string>
#include <vector>

namespace qh::test {

// Redirects std::cout into a string while alive.
class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  std::string text() const { return buffer_.str(); }
  // Returns what was written since the last call.
  std::string take();

 private:
  std::ostringstream buffer_;
  std::streambuf* saved_;
};

// A fresh folder under the build tree, removed when it goes out of scope.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ProcessResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error, interleaved
};

// Runs a program with arguments in `workingDir`, capturing its output.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workingDir = {});

}  // namespace qh::test
