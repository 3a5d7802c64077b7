#pragma once

// Script entries for the packer. A ".lua" file may begin with a run of lines
//   --@uses <Kind> <name>
// (Kind one of the kind table's names, name the rest of the line); they become
// the entry's dependency lists and stay in the chunk, which is the whole file
// unchanged, so that error line numbers match the file.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qh::tools {

struct ScriptEntry {
  std::vector<std::uint8_t> bytes;  // the archive entry
  std::string error;                // "<file>:<line>: ..." when refused
  // The header's names, one list per kind in kind-table order.
  std::vector<std::vector<std::string>> uses;
};

// The decompressed form: ten lists in kind-table order, then the chunk.
std::vector<std::uint8_t> scriptEntryData(const std::vector<std::vector<std::string>>& lists,
                                          std::span<const std::uint8_t> chunk);

// Reads the header of `source` (named `fileName` in errors) and builds the
// compressed entry.
ScriptEntry buildScriptEntry(std::span<const std::uint8_t> source, const std::string& fileName);

}  // namespace qh::tools
