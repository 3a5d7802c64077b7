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

// Image entries: 4 decimal digits before the base name, assembled the same way.
inline std::string imageEntryPrefix() {
  std::string prefix = "52";
  prefix += "83";
  return prefix;
}

// Map entries: 11 characters before the folder and base name.
inline std::string mapEntryPrefix() {
  std::string prefix = "QhMap";
  prefix += "Grid#";
  prefix += '1';
  return prefix;
}

// Tileset entries: 11 characters (letters, digits, a blank and a mark)
// before the name and the "i" parameter.
inline std::string tilesetEntryPrefix() {
  std::string prefix = "Tile";
  prefix += "set ";
  prefix += "Q7!";
  return prefix;
}

// Lore entries: the language key string, then these 14 characters (twelve
// letters and digits, then "=="), then the base name. Assembled like the
// Script prefix.
inline std::string loreEntrySeparator() {
  std::string separator = "QhL";
  separator += "0reD1al";
  separator += "og";
  separator += "==";
  return separator;
}

// Audio entries: likewise 14 characters.
inline std::string audioEntryPrefix() {
  std::string prefix = "QhS";
  prefix += "0und";
  prefix += '#';
  prefix += "Opus55";
  return prefix;
}

// Font entries: 15 letters, digits and "-" before the name, the name again
// and the "type" parameter.
inline std::string fontEntryPrefix() {
  std::string prefix = "QhF";
  prefix += "0nt";
  prefix += '-';
  prefix += "Glyphs";
  prefix += "9x";
  return prefix;
}

}  // namespace qh
