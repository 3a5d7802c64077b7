#pragma once

// A folder to run the built engine in, as a player's folder is: the
// executable and its core archives copied in, a user folder inside it
// (HOME and XDG_DATA_HOME point there), and OpenAL's null driver.
// Header-only so that every test executable can use it.

#include <chrono>
#include <filesystem>

#include "tests/support/test_support.h"

namespace qh::test {

// Copies the engine and c1.qha, c2.qha into `folder` and returns the
// options that run it there (60 s at most); the program is
// `folder / "quillhaven"`.
inline ProcessOptions prepareEngineRunFolder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  const fs::path appFolder = fs::path(QH_EXECUTABLE_PATH).parent_path();
  fs::copy_file(QH_EXECUTABLE_PATH, folder / "quillhaven");
  for (const char* archive : {"c1.qha", "c2.qha"})
    fs::copy_file(appFolder / archive, folder / archive);
  fs::create_directories(folder / "home" / "data");
  ProcessOptions options;
  options.workingDir = folder;
  options.timeout = std::chrono::seconds(60);
  options.environment = {{"HOME", (folder / "home").string()},
                         {"XDG_DATA_HOME", (folder / "home" / "data").string()},
                         {"ALSOFT_DRIVERS", "null"}};
  return options;
}

}  // namespace qh::test
