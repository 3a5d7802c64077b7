#pragma once

#include <filesystem>

namespace qh::test {

// Keeps this process from making files in `folder` while it lives, and gives
// the folder back as it was: on Linux by permission bits, with the thread's
// capability to override them (root's) given up meanwhile; on Windows by an
// access rule that denies adding files and folders. `applies()` says whether
// the system holds to it (Wine applies no access rules to files).
class WriteProtectedFolder {
 public:
  explicit WriteProtectedFolder(const std::filesystem::path& folder);
  ~WriteProtectedFolder();
  WriteProtectedFolder(const WriteProtectedFolder&) = delete;
  WriteProtectedFolder& operator=(const WriteProtectedFolder&) = delete;
  bool applies() const { return applies_; }

 private:
  std::filesystem::path folder_;
  bool applies_ = false;
  struct Saved;
  Saved* saved_ = nullptr;
};

}  // namespace qh::test
