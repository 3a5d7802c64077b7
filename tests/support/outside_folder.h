#pragma once

// What the tests of a shipped folder or kit look at: a fresh folder outside
// the build tree and the checkout (where a player or author unpacks one),
// the files under a folder, and a file's bytes. Header-only.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <system_error>

namespace qh::test {

// A fresh folder in the system's temporary folder, removed when it goes
// out of scope.
class OutsideFolder {
 public:
  OutsideFolder() {
    path_ = std::filesystem::temp_directory_path() /
            ("qh-outside-" + std::to_string(std::random_device{}()) + "-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(path_);
  }
  ~OutsideFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  OutsideFolder(const OutsideFolder&) = delete;
  OutsideFolder& operator=(const OutsideFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Every file and folder under `folder`, by its path there ("a/b").
inline std::set<std::string> filesUnder(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    names.insert(std::filesystem::relative(entry.path(), folder).generic_string());
  return names;
}

inline std::string fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace qh::test
