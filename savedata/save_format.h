#pragma once

// The save-file format: a schema name and version name, the version's fields
// kind by kind, then the table records, bit-packed through BitWriter and
// BitReader. Both directions work over memory.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "savedata/data_records.h"
#include "script/data_schema.h"

namespace qh {

class BitReader;
class BitWriter;

// Result codes of a save-data job; each reaches the script as its key.
enum DataResult : std::int32_t {
  kDataSuccess = 0,
  kDataMissing = 1,
  kDataBadVersion = 2,
  kDataCorrupt = 3,
};

// The schema's current version; a schema without it acts as a version
// without fields.
const DataSchemaVersion& currentVersionOf(const DataSchema& schema);

// Writes one record and its nested records (`depth` 1 for a table field's).
// False when it cannot be expressed: a vector above kMaxDataEntries entries
// or nesting deeper than kMaxDataDepth.
bool writeSaveData(BitWriter& writer, const DataRecord& record, int depth = 1);

// The whole file for `values` laid out by the schema's current version,
// appended to `bytes`. False when the values do not fit the version or the
// format (counts, nesting, compact strings of 2^30 bytes or more).
bool serialiseSaveData(std::string_view schemaName, const DataSchema& schema,
                       const DataValues& values, std::vector<std::uint8_t>& bytes);

// Reads one record into an empty `record`. False on a failed stream, a count
// the remaining bits cannot hold or nesting deeper than kMaxDataDepth.
bool readSaveData(BitReader& reader, DataRecord& record, int depth = 1);

// What a parse found besides the values.
struct ParsedVersion {
  std::string name;
  const DataSchemaVersion* version = nullptr;  // set once the name is known
};

// Parses a whole file held by the reader's stream into the empty `values`:
// kDataSuccess, kDataBadVersion for a version the schema lacks, kDataCorrupt
// for anything that does not read (another schema, a cut file, bytes left
// over, impossible counts).
DataResult parseSaveData(BitReader& reader, std::string_view schemaName, const DataSchema& schema,
                         DataValues& values, ParsedVersion& parsed);

// The same over bytes in memory.
DataResult parseSaveBytes(const std::vector<std::uint8_t>& bytes, std::string_view schemaName,
                          const DataSchema& schema, DataValues& values, ParsedVersion& parsed);

}  // namespace qh
