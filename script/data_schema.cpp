#include "script/data_schema.h"

#include <algorithm>

#include "core/bit_stream.h"

namespace qh {

void failStream(BitReader& reader) {
  Stream& stream = reader.stream();
  stream.seek(stream.size() + 1);
}

std::int64_t bytesLeft(BitReader& reader) {
  Stream& stream = reader.stream();
  return std::max<std::int64_t>(stream.size() - stream.tell(), 0);
}

namespace {

// Every counted item takes at least one byte of the entry, so a count beyond
// the bytes left is corrupt; refusing it first keeps garbage counts from
// driving long loops.
bool countFits(BitReader& reader, std::uint64_t count) {
  if (count <= static_cast<std::uint64_t>(bytesLeft(reader))) return true;
  failStream(reader);
  return false;
}

DataDefault readDefault(BitReader& reader, DataFieldType type) {
  switch (type) {
    case DataFieldType::U8: return reader.readU8();
    case DataFieldType::I16: return static_cast<std::int16_t>(reader.readU16());
    case DataFieldType::I32: return static_cast<std::int32_t>(reader.readU32());
    case DataFieldType::I64: return static_cast<std::int64_t>(reader.readU64());
    case DataFieldType::F32: return reader.readFloat();
    case DataFieldType::F64: return reader.readDouble();
    case DataFieldType::String: return reader.readCompactString();
    case DataFieldType::Bool:
    case DataFieldType::Table: break;
  }
  return {};
}

// False when the stream failed on the way.
bool readVersion(BitReader& reader, DataSchemaVersion& version) {
  std::array<bool, kDataFieldTypeCount> present{};
  for (bool& bit : present) bit = reader.readBit();
  // Every field's name takes a byte at least: all the counts together must
  // fit in what is left before any list is made.
  std::array<std::uint16_t, kDataFieldTypeCount> counts{};
  std::uint64_t total = 0;
  for (std::size_t list = 0; list < kDataFieldTypeCount; ++list) {
    if (!present[list]) continue;
    counts[list] = reader.readU16();
    if (reader.stream().failed()) return false;
    total += counts[list];
  }
  if (!countFits(reader, total)) return false;
  for (std::size_t list = 0; list < kDataFieldTypeCount; ++list)
    version.fields[list].resize(counts[list]);
  // Flag bits: list bit for lists 1 to 8, the default bit of a plain boolean.
  for (std::size_t list = 0; list + 1 < kDataFieldTypeCount; ++list) {
    for (DataField& field : version.fields[list]) {
      field.isList = reader.readBit();
      if (list == 0 && !field.isList) field.defaultValue = reader.readBit();
    }
  }
  for (std::size_t list = 0; list < kDataFieldTypeCount; ++list) {
    const auto type = static_cast<DataFieldType>(list);
    for (DataField& field : version.fields[list]) {
      field.name = reader.readCompactString();
      if (!field.isList && type != DataFieldType::Bool)
        field.defaultValue = readDefault(reader, type);
      if (reader.stream().failed()) return false;
    }
  }
  return true;
}

// The name of the first version, read ahead and stepped back over. It may run
// into whatever follows the schema (with no versions, the next schema or the
// resource sections); the seek back also clears a failure of that read.
std::string peekCompactString(BitReader& reader) {
  Stream& stream = reader.stream();
  const std::int64_t position = stream.tell();
  std::string text = reader.readCompactString();
  stream.seek(position);
  return text;
}

}  // namespace

void readDataSchemas(DataSchemaMap& schemas, BitReader& reader) {
  schemas.clear();
  const std::uint16_t schemaCount = reader.readU16();
  if (reader.stream().failed() || !countFits(reader, schemaCount)) return;
  for (std::uint16_t s = 0; s < schemaCount; ++s) {
    DataSchema schema;
    schema.name = reader.readCompactString();
    const std::uint16_t versionCount = reader.readU16();
    if (reader.stream().failed() || !countFits(reader, versionCount)) return;
    schema.currentVersion = peekCompactString(reader);
    for (std::uint16_t v = 0; v < versionCount; ++v) {
      std::string versionName = reader.readCompactString();
      DataSchemaVersion version;
      if (reader.stream().failed() || !readVersion(reader, version)) return;
      schema.versions.try_emplace(std::move(versionName), std::move(version));
    }
    if (schemas.contains(schema.name)) continue;
    std::string key = schema.name;
    schemas.emplace(std::move(key), std::move(schema));
  }
}

}  // namespace qh
