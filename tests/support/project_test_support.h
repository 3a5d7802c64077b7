/*
 * Supplies both sides of a writer comparison: a project description built in memory and the
 * expected bytes, written out by hand rather than computed from it. A change to one therefore
 * needs the matching change in the other. The hex parser serves the byte side only.
 */
#pragma once

// The "tiny" project of tests/fixtures/projects/tiny: its description as the
// writer takes it and the setup.dat bytes it must give.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/archive/project_writer.h"

namespace qh::test {

// "03 35 2E" -> {0x03, 0x35, 0x2E}.
inline std::vector<std::uint8_t> hexBytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  // Each step of 3 skips two digits and one separator, so "03 35 2E" is read at offsets 0, 3 and
  // 6. A doubled or missing space shifts every later pair.
  for (std::size_t i = 0; i < text.size(); i += 3)
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
  return bytes;
}

inline tools::ProjectSource tinyProjectSource() {
  tools::ProjectSource project;
  project.name = "tiny";
  project.title = "Tiny";
  project.author = "QA";
  project.year = "2026";
  project.version = "1.0";
  project.gameWidth = 320;
  project.gameHeight = 180;
  project.minWindowWidth = 160;
  project.minWindowHeight = 90;
  project.startScript = "main";
  project.resizable = true;
  tools::SchemaVersionSource v1{"v1", {}};
  // The field goes in before the schema is pushed, because the braces there copy v1.
  v1.fields.fields[0].push_back({"x", false, true});
  project.schemas.push_back({"save", {v1}, std::nullopt});
  project.sections[0] = {"scripts", {{"main", "main"}}, std::nullopt};
  project.languages = {"", "French"};
  return project;
}

inline std::vector<std::uint8_t> tinySetupBytes() {
  // Each literal but the last ends in a space, which keeps the three-character stride intact where
  // they join.
  std::vector<std::uint8_t> bytes = hexBytes(
      "03 35 2E 32 08 54 69 6E 79 02 51 41 08 32 30 32 36 03 31 2E 30 40 01 00 00 B4 00 00 00 FF "
      "FF FF FF FF FF FF FF A0 00 00 00 5A 00 00 00 FF FF FF FF FF FF FF FF 08 6D 61 69 6E 02 01 "
      "00 08 73 61 76 65 01 00 02 76 31 01 00 01 00 06 00 78 01 00 0B 73 63 72 69 70 74 73 08 6D "
      "61 69 6E 08 6D 61 69 6E");
  // 27 zeros make three bytes for each of the nine sections.
  bytes.insert(bytes.end(), 27, 0);  // nine empty sections
  const std::vector<std::uint8_t> languages = hexBytes("02 00 0A 46 72 65 6E 63 68");
  bytes.insert(bytes.end(), languages.begin(), languages.end());
  return bytes;
}

}  // namespace qh::test
