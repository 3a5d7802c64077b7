#include "tests/support/test_support.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "core/log.h"

namespace qh::test {

// Loader and audio threads may log at any time: the buffer is swapped and read
// only while the log holds its lock.
CapturedOutput::CapturedOutput() {
  withLogOutputHeld([this] { saved_ = std::cout.rdbuf(buffer_.rdbuf()); });
}

CapturedOutput::~CapturedOutput() {
  withLogOutputHeld([this] { std::cout.rdbuf(saved_); });
}

std::string CapturedOutput::text() const {
  std::string out;
  withLogOutputHeld([&] { out = buffer_.str(); });
  return out;
}

std::string CapturedOutput::take() {
  std::string out;
  withLogOutputHeld([&] {
    out = buffer_.str();
    buffer_.str({});
  });
  return out;
}

TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  // Process ids come round again (soon under Wine): a folder an earlier
  // process of this id left behind, and that cannot be removed (a path
  // longer than the runtime's file calls take), is left for the next name.
  std::error_code error;
  do {
    path_ = std::filesystem::path(QH_BINARY_DIR_FOR_TESTS) / "test-tmp" /
            (std::to_string(currentProcessId()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_, error);
  } while (std::filesystem::exists(path_, error));
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workingDir) {
  ProcessOptions options;
  options.workingDir = workingDir;
  options.timeout = std::chrono::milliseconds(0);
  return runProcess(program, args, options);
}

bool runDisplayCommand(const std::string& command) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (std::system(command.c_str()) == 0) return true;
  }
  return false;
}

}  // namespace qh::test
