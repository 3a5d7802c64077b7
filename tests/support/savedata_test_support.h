#pragma once

// Save-data test helpers: schemas built in place, a temporary user folder
// whose jobs are drained when it goes, and file bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/file_sources.h"
#include "savedata/data_jobs.h"
#include "script/data_schema.h"
#include "tests/support/test_support.h"

namespace qh::test {

using Bytes = std::vector<std::uint8_t>;

inline DataSchemaVersion& addVersion(DataSchema& schema, const std::string& name) {
  if (schema.currentVersion.empty()) schema.currentVersion = name;
  return schema.versions[name];
}

inline DataField& addField(DataSchemaVersion& version, DataFieldType type, std::string name,
                           bool isList = false, DataDefault value = {}) {
  auto& fields = version.fields[static_cast<std::size_t>(type)];
  fields.push_back({std::move(name), isList, std::move(value)});
  return fields.back();
}

inline std::string hex(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

inline Bytes readBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The user folder points into a fresh temporary folder; every job left is
// drained before it goes.
class SaveFolder {
 public:
  SaveFolder() { setUserFolderPath(folder.path().string() + "/"); }
  ~SaveFolder() {
    drainSaveDataJobs();
    setUserFolderPath("");
  }
  SaveFolder(const SaveFolder&) = delete;
  SaveFolder& operator=(const SaveFolder&) = delete;

  std::filesystem::path file(const std::string& name) const { return folder.path() / name; }

  TempFolder folder;
};

}  // namespace qh::test
