#pragma once

// Tests of the real qhpack program: a temporary folder to write sources
// into and run the packer in, with no archive mounted before or after.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/file_sources.h"
#include "tests/support/test_support.h"

namespace qh::test {

// A project.json with what every project needs (the start Script "main")
// and `resources` as its "resources" object.
inline std::string projectJsonWith(const std::string& resources) {
  return R"({"name": "g", "title": "G", "author": "A", "year": "2026", "version": "1",
             "gameSize": [320, 180], "windowSize": [-1, -1], "minWindowSize": [160, 90],
             "maxWindowSize": [-1, -1], "startScript": "main", "lockGameSize": false,
             "resizable": true, "schemas": [], "languages": [""], "resources": )" +
         resources + "}";
}

class PackerFolderTest : public testing::Test {
 protected:
  void SetUp() override { clearSources(); }
  void TearDown() override { clearSources(); }

  void write(const std::filesystem::path& name, const std::string& text) {
    std::filesystem::create_directories((folder.path() / name).parent_path());
    std::ofstream(folder.path() / name, std::ios::binary) << text;
  }
  ProcessResult pack(const std::vector<std::string>& args) {
    return runProcess(QH_PACKER_PATH, args, folder.path());
  }

  TempFolder folder;
};

}  // namespace qh::test
