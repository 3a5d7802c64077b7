#pragma once

// Writes project descriptions ("setup.dat") with the engine's own BitWriter.
// The counts can be overridden so that tests can write entries the packer
// would refuse.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "script/data_schema.h"

namespace qh {
class BitWriter;
}

namespace qh::tools {

struct SchemaVersionSource {
  std::string name;
  DataSchemaVersion fields;
};

// Unlike DataSchema, keeps duplicate versions (and the map of schemas keeps
// duplicate schemas), as a file may hold them.
struct SchemaSource {
  std::string name;
  std::vector<SchemaVersionSource> versions;
  std::optional<std::uint16_t> versionCount;  // written instead of the real count
};

struct ResourceSectionSource {
  std::string folder;  // as the file holds it: without the added "/"
  std::vector<std::pair<std::string, std::string>> names;  // {registered, resource}
  std::optional<std::uint16_t> count;
};

struct ProjectSource {
  std::string name;  // names the entry; not written into it
  std::string formatVersion = "5.2";
  std::string title, author, year, version;
  std::int32_t gameWidth = 0, gameHeight = 0, windowWidth = -1, windowHeight = -1;
  std::int32_t minWindowWidth = 0, minWindowHeight = 0, maxWindowWidth = -1, maxWindowHeight = -1;
  std::string startScript;
  bool lockGameSize = false;
  bool resizable = false;
  std::vector<SchemaSource> schemas;
  std::optional<std::uint16_t> schemaCount;
  std::array<ResourceSectionSource, 10> sections;  // resource kind table order
  std::vector<std::string> languages;
  std::optional<std::uint8_t> languageCount;
};

void writeSchemaVersion(BitWriter& writer, const SchemaVersionSource& version);
void writeSchemas(BitWriter& writer, const std::vector<SchemaSource>& schemas,
                  std::optional<std::uint16_t> schemaCount = std::nullopt);

std::vector<std::uint8_t> writeProjectDescription(const ProjectSource& project);

}  // namespace qh::tools
