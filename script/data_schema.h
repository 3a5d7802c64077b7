#pragma once

// Save-data schemas as the project description declares them: named, versioned
// lists of typed fields with their defaults.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace qh {

class BitReader;

// The nine field lists of a version, in file order.
enum class DataFieldType : std::uint8_t { Bool, U8, I16, I32, I64, F32, F64, String, Table };
inline constexpr std::size_t kDataFieldTypeCount = 9;

// No default (lists and tables), or the value of the field's type.
using DataDefault = std::variant<std::monostate, bool, std::uint8_t, std::int16_t, std::int32_t,
                                 std::int64_t, float, double, std::string>;

struct DataField {
  std::string name;
  bool isList = false;  // never set for tables
  DataDefault defaultValue;

  bool operator==(const DataField&) const = default;
};

struct DataSchemaVersion {
  // Indexed by DataFieldType.
  std::array<std::vector<DataField>, kDataFieldTypeCount> fields;

  bool operator==(const DataSchemaVersion&) const = default;
};

struct DataSchema {
  std::string name;
  // The first version the file lists. With no versions at all it names none,
  // so lookups by it must find (never insert).
  std::string currentVersion;
  std::map<std::string, DataSchemaVersion, std::less<>> versions;
};

using DataSchemaMap = std::map<std::string, DataSchema, std::less<>>;

// Empties `schemas`, then reads the schema section into it; the first of
// duplicate versions and schemas stays. Reports nothing: the caller tests the
// stream's failed state. A count that the remaining bytes cannot hold leaves
// the stream failed without reading on.
void readDataSchemas(DataSchemaMap& schemas, BitReader& reader);

// Leaves the reader's stream failed for good: used when a count or length
// read from an entry cannot be true.
void failStream(BitReader& reader);

// Bytes left in the reader's stream (0 when past the end).
std::int64_t bytesLeft(BitReader& reader);

}  // namespace qh
