#pragma once

// The fixed strings the resource kinds put into logical entry names. The
// packer builds archives with the same strings, so once archives exist they
// never change.

#include <string>

namespace qh {

// Script entries: 14 characters before the base name, assembled at run time
// so that the whole text never stands in the program as one literal.
inline std::string scriptEntryPrefix() {
  std::string prefix = "QhS";
  prefix += "cr1pt";
  prefix += '#';
  prefix += "Blob5";
  return prefix;
}

// Shaper entries: 14 letters and digits with one underscore.
inline std::string shaperEntryPrefix() {
  std::string prefix = "QhV";
  prefix += "tx";
  prefix += '_';
  prefix += "Shap3r";
  prefix += "02";
  return prefix;
}

// GPUscript entries: 12 letters and digits.
inline std::string gpuScriptEntryPrefix() {
  std::string prefix = "QhC";
  prefix += "mp";
  prefix += "GpuScr";
  prefix += '1';
  return prefix;
}

// Painter entries: 14 letters.
inline std::string painterEntryPrefix() {
  std::string prefix = "QhF";
  prefix += "rag";
  prefix += "Painter";
  prefix += 'X';
  return prefix;
}

}  // namespace qh
