/*
 * Turns save data into the bytes of a save file and back. serialiseSaveData writes the schema and
 * version names, then the fields through writeFields, then the table records through the recursive
 * writeSaveData; parseSaveData reads the same sequence with readFields and readSaveData. The
 * format carries no field names or type tags, so each write step and its read step must keep the
 * same order and widths. Writers return false for data the format cannot hold, while readers check
 * counts against the bits left and ask the stream whether it failed.
 */
#include "savedata/save_format.h"

#include <algorithm>

#include "core/bit_stream.h"
#include "core/growable_memory_writer.h"

namespace qh {
namespace {

// This order is the layout of the fields in the file and also the order of elements in the shared
// integer and number vectors. Changing it would make existing files read wrongly. Table is left
// out because records follow after all other fields.
constexpr DataFieldType kValueKinds[] = {
    DataFieldType::Bool, DataFieldType::U8,  DataFieldType::I16, DataFieldType::I32,
    DataFieldType::I64,  DataFieldType::F32, DataFieldType::F64, DataFieldType::String};

// The numeric value of the kind is the index into the version's field lists.
const std::vector<DataField>& fieldsOf(const DataSchemaVersion& version, DataFieldType kind) {
  return version.fields[static_cast<std::size_t>(kind)];
}

// The next plain and list element of one value class.
struct Cursor {
  // Plain fields and list fields advance separately: for a plain, a list and another plain field,
  // the plain values used are 0 and 1 and the list is 0. Reading needs no cursor, since it
  // appends.
  std::size_t plain = 0;
  std::size_t list = 0;
};

// ---- writing

template <class T, class WriteOne>
bool writeField(BitWriter& writer, const DataField& field, const std::vector<T>& plain,
                const std::vector<std::vector<T>>& lists, Cursor& cursor, WriteOne writeOne) {
  // A version with more fields than there are values makes the write fail instead of filling in a
  // default, which would hide the mismatch.
  if (!field.isList) {
    if (cursor.plain >= plain.size()) return false;
    writeOne(plain[cursor.plain++]);
    return true;
  }
  if (cursor.list >= lists.size()) return false;
  const std::vector<T>& list = lists[cursor.list++];
  // The count is stored in 16 bits, so a list of 65536 elements would otherwise be written as
  // empty and shift everything after it.
  if (list.size() > kMaxDataEntries) return false;
  writer.writeI16(static_cast<std::uint16_t>(list.size()));
  for (const T& element : list) writeOne(element);
  return true;
}

void writeInteger(BitWriter& writer, DataFieldType kind, std::int64_t value) {
  // Going through unsigned keeps the low bits at each width. In an I16 field -1 is stored as
  // 0xFFFF, and readInteger extends the sign to get -1 back.
  const auto bits = static_cast<std::uint64_t>(value);
  switch (kind) {
    case DataFieldType::U8: writer.writeI8(static_cast<std::uint8_t>(bits)); break;
    case DataFieldType::I16: writer.writeI16(static_cast<std::uint16_t>(bits)); break;
    case DataFieldType::I32: writer.writeI32(static_cast<std::uint32_t>(bits)); break;
    default: writer.writeU64(bits); break;
  }
}

bool writeFields(BitWriter& writer, const DataSchemaVersion& version, const DataValues& values) {
  // One cursor per value class, not per kind: F64 fields go on in values.numbers where the F32
  // fields stopped, and the four integer kinds share a cursor in the same way.
  Cursor bools, numbers, integers, strings;
  for (const DataFieldType kind : kValueKinds) {
    for (const DataField& field : fieldsOf(version, kind)) {
      bool written = false;
      switch (kind) {
        case DataFieldType::Bool:
          written = writeField(writer, field, values.bools, values.boolLists, bools,
                               [&](std::int32_t value) { writer.writeBit(value != 0); });
          break;
        case DataFieldType::F32:
          written = writeField(writer, field, values.numbers, values.numberLists, numbers,
                               [&](double value) { writer.writeFloat(static_cast<float>(value)); });
          break;
        case DataFieldType::F64:
          written = writeField(writer, field, values.numbers, values.numberLists, numbers,
                               [&](double value) { writer.writeDouble(value); });
          break;
        case DataFieldType::String:
          written = writeField(writer, field, values.strings, values.stringLists, strings,
                               [&](const std::string& value) { writer.writeString(value); });
          break;
        default:
          written = writeField(writer, field, values.integers, values.integerLists, integers,
                               [&](std::int64_t value) { writeInteger(writer, kind, value); });
          break;
      }
      // The bytes written so far stay in the stream, so the output is of no use after a false.
      if (!written) return false;
    }
  }
  return true;
}

// Integer keys take 8 bytes in a record whose keys do not all fit one byte.
void writeKey(BitWriter& writer, bool wide, std::int64_t key) {
  if (wide)
    writer.writeU64(static_cast<std::uint64_t>(key));
  else
    writer.writeI8(static_cast<std::uint8_t>(key));
}
// Names ignore the width flag; the parameter is there so that writeEntries can make the same call
// for both key types.
void writeKey(BitWriter& writer, bool, const std::string& key) { writer.writeCompactString(key); }

// Writes key and value alternately, the layout of all entries except booleans. writeValue returns
// false only when a nested record cannot be written.
template <class Entries, class WriteValue>
bool writeEntries(BitWriter& writer, bool wide, const Entries& entries, WriteValue writeValue) {
  for (const auto& entry : entries) {
    writeKey(writer, wide, entry.key);
    if (!writeValue(entry.value)) return false;
  }
  return true;
}

// Compares keys as unsigned, so a negative key counts as huge: -1 becomes 2^64-1 and forces 8-byte
// keys. Passing the result on as `largest` chains the search over several vectors.
template <class Vector>
std::uint64_t largestKey(const Vector& entries, std::uint64_t largest) {
  for (const auto& entry : entries)
    largest = std::max(largest, static_cast<std::uint64_t>(entry.key));
  return largest;
}

// ---- reading

std::uint64_t bitsLeft(BitReader& reader) {
  // A negative remainder counts as zero; converted to unsigned it would look like a huge amount of
  // data and let any count pass.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(bytesLeft(reader), 0)) * 8;
}

// The read calls hand back plain values without a status, so the stream is asked afterwards,
// sometimes only after a whole group of reads.
bool failed(BitReader& reader) { return reader.stream().failed(); }

template <class T, class ReadOne>
bool readField(BitReader& reader, const DataField& field, std::vector<T>& plain,
               std::vector<std::vector<T>>& lists, ReadOne readOne) {
  if (!field.isList) {
    // No failure check here: readFields asks the stream after each kind.
    plain.push_back(readOne());
    return true;
  }
  const std::uint16_t count = reader.readU16();
  // An element takes at least one bit, the size of a boolean. With 10 bytes left a count of 81 or
  // more is refused before anything is stored.
  if (failed(reader) || count > bitsLeft(reader)) return false;
  std::vector<T>& list = lists.emplace_back();
  for (std::uint16_t i = 0; i < count; ++i) {
    list.push_back(readOne());
    if (failed(reader)) return false;
  }
  return true;
}

// U8 stays in 0 to 255, while the signed kinds pass through their own width to restore the sign:
// the 16-bit pattern 0xFFFE becomes -2.
std::int64_t readInteger(BitReader& reader, DataFieldType kind) {
  switch (kind) {
    case DataFieldType::U8: return reader.readU8();
    case DataFieldType::I16: return static_cast<std::int16_t>(reader.readU16());
    case DataFieldType::I32: return static_cast<std::int32_t>(reader.readU32());
    default: return static_cast<std::int64_t>(reader.readU64());
  }
}

// Appends to the vectors in the order in which writeFields takes from them, so element positions
// match on both sides.
bool readFields(BitReader& reader, const DataSchemaVersion& version, DataValues& values) {
  for (const DataFieldType kind : kValueKinds) {
    for (const DataField& field : fieldsOf(version, kind)) {
      bool read = false;
      switch (kind) {
        case DataFieldType::Bool:
          read = readField(reader, field, values.bools, values.boolLists,
                           [&]() -> std::int32_t { return reader.readBit() ? 1 : 0; });
          break;
        case DataFieldType::F32:
          read = readField(reader, field, values.numbers, values.numberLists,
                           [&]() -> double { return reader.readFloat(); });
          break;
        case DataFieldType::F64:
          read = readField(reader, field, values.numbers, values.numberLists,
                           [&] { return reader.readDouble(); });
          break;
        case DataFieldType::String:
          read = readField(reader, field, values.strings, values.stringLists,
                           [&] { return reader.readString(); });
          break;
        default:
          read = readField(reader, field, values.integers, values.integerLists,
                           [&] { return readInteger(reader, kind); });
          break;
      }
      if (!read) return false;
    }
    if (failed(reader)) return false;
  }
  return true;
}

// One-byte keys come back as 0 to 255; negative keys exist only in the wide form.
std::int64_t readKey(BitReader& reader, bool wide) {
  return wide ? static_cast<std::int64_t>(reader.readU64()) : reader.readU8();
}

// Appends `count` entries read by `readEntry` (which fills the new back
// element), stopping at the first failure.
template <class Vector, class ReadEntry>
bool readEntries(BitReader& reader, Vector& entries, std::uint16_t count, ReadEntry readEntry) {
  // A failed entry stays in the vector half read, so the record may be used only after a true.
  for (std::uint16_t i = 0; i < count; ++i) {
    entries.emplace_back();
    if (!readEntry(entries.back()) || failed(reader)) return false;
  }
  return true;
}

}  // namespace

const DataSchemaVersion& currentVersionOf(const DataSchema& schema) {
  // Static, because the function returns a reference and the fallback must outlive the call. In
  // the other case the reference points into the schema and lives no longer than it. The fallback
  // is for writing only: parseSaveData answers a version name the schema lacks with
  // kDataBadVersion.
  static const DataSchemaVersion kNoFields;
  const auto found = schema.versions.find(schema.currentVersion);
  return found == schema.versions.end() ? kNoFields : found->second;
}

bool writeSaveData(BitWriter& writer, const DataRecord& record, int depth) {
  // Bounds the recursion made by `nested` below: depth 256 is written, 257 is refused and fails
  // the whole save.
  if (depth > kMaxDataDepth) return false;
  // Names sit at even positions and indexes at odd ones; readSaveData uses the same ten positions.
  const std::size_t counts[10] = {record.boolsByName.size(),    record.boolsByIndex.size(),
                                  record.integersByName.size(), record.integersByIndex.size(),
                                  record.numbersByName.size(),  record.numbersByIndex.size(),
                                  record.stringsByName.size(),  record.stringsByIndex.size(),
                                  record.tablesByName.size(),   record.tablesByIndex.size()};
  for (const std::size_t count : counts) {
    if (count > kMaxDataEntries) return false;
    // One presence bit per vector, so an empty record costs ten bits and no counts.
    writer.writeBit(count > 0);
  }
  bool wide = false;
  // The width bit exists only if some vector has integer keys; the reader tests the same odd
  // positions to know whether to expect it.
  if (counts[1] || counts[3] || counts[5] || counts[7] || counts[9]) {
    std::uint64_t largest = largestKey(record.boolsByIndex, 0);
    largest = largestKey(record.integersByIndex, largest);
    largest = largestKey(record.numbersByIndex, largest);
    largest = largestKey(record.stringsByIndex, largest);
    largest = largestKey(record.tablesByIndex, largest);
    // 255 is the largest key that fits one byte. A single key of 300 makes all integer keys of
    // this record 8 bytes wide, but nested records choose their own width.
    wide = largest > 255;
    writer.writeBit(wide);
  }
  for (const std::size_t count : counts)
    if (count > 0) writer.writeI16(static_cast<std::uint16_t>(count));

  // Booleans differ from the other entries: first all their values as single bits, named ones
  // before indexed ones, then all their keys in the same order. The reader therefore creates the
  // entries first and fills in the keys afterwards.
  for (const auto& entry : record.boolsByName) writer.writeBit(entry.value != 0);
  for (const auto& entry : record.boolsByIndex) writer.writeBit(entry.value != 0);
  for (const auto& entry : record.boolsByName) writeKey(writer, wide, entry.key);
  for (const auto& entry : record.boolsByIndex) writeKey(writer, wide, entry.key);
  auto integer = [&](std::int64_t value) {
    writer.writeU64(static_cast<std::uint64_t>(value));
    return true;
  };
  auto number = [&](double value) {
    writer.writeDouble(value);
    return true;
  };
  auto text = [&](const std::string& value) {
    writer.writeCompactString(value);
    return true;
  };
  auto nested = [&](const DataRecord& value) { return writeSaveData(writer, value, depth + 1); };
  // The order of this chain is the order in the file, and && stops at the first record that is
  // nested too deep or too large.
  return writeEntries(writer, wide, record.integersByName, integer) &&
         writeEntries(writer, wide, record.integersByIndex, integer) &&
         writeEntries(writer, wide, record.numbersByName, number) &&
         writeEntries(writer, wide, record.numbersByIndex, number) &&
         writeEntries(writer, wide, record.stringsByName, text) &&
         writeEntries(writer, wide, record.stringsByIndex, text) &&
         writeEntries(writer, wide, record.tablesByName, nested) &&
         writeEntries(writer, wide, record.tablesByIndex, nested);
}

// The stream writes into the caller's `bytes`, which must outlive the writer. After a false they
// may hold part of a file; saveJobMain then leaves the disk untouched.
bool serialiseSaveData(std::string_view schemaName, const DataSchema& schema,
                       const DataValues& values, std::vector<std::uint8_t>& bytes) {
  BitWriter writer;
  writer.setStream(StreamPtr(new GrowableMemoryWriter(bytes)));
  // The names come first so that a reader can refuse another schema or an unknown version before
  // it interprets any field.
  writer.writeString(schemaName);
  writer.writeString(schema.currentVersion);
  if (!writeFields(writer, currentVersionOf(schema), values)) return false;
  if (values.tables.size() > kMaxDataEntries) return false;
  // Written even when it is zero, because the reader always expects a table count.
  writer.writeI16(static_cast<std::uint16_t>(values.tables.size()));
  for (const DataRecord& record : values.tables)
    if (!writeSaveData(writer, record)) return false;
  // Has to come last; its result decides whether the save counts as serialised.
  return writer.close();
}

bool readSaveData(BitReader& reader, DataRecord& record, int depth) {
  // Checked before any read, so a file made of endless nesting cannot drive the recursion beyond
  // 256 levels.
  if (depth > kMaxDataDepth) return false;
  bool present[10];
  for (bool& bit : present) bit = reader.readBit();
  // The && matters: without integer keys no width bit was written, and reading one would shift
  // everything that follows.
  const bool wide =
      (present[1] || present[3] || present[5] || present[7] || present[9]) && reader.readBit();
  // Absent vectors keep a count of 0, so the loops below run over them without special cases.
  std::uint16_t counts[10] = {};
  std::uint64_t total = 0;
  for (int i = 0; i < 10; ++i) {
    if (present[i]) counts[i] = reader.readU16();
    total += counts[i];
  }
  // Every entry takes at least one bit: a larger claim is corrupt, and no
  // vector grows beyond what was actually read.
  if (failed(reader) || total > bitsLeft(reader)) return false;

  auto bit = [&](auto& entry) {
    entry.value = reader.readBit() ? 1 : 0;
    return true;
  };
  // Only the values are read here; the keys stay empty or zero until the loops below fill them.
  if (!readEntries(reader, record.boolsByName, counts[0], bit) ||
      !readEntries(reader, record.boolsByIndex, counts[1], bit))
    return false;
  for (auto& entry : record.boolsByName) {
    entry.key = reader.readCompactString();
    if (failed(reader)) return false;
  }
  // A failure in these fixed-size reads is picked up by the later checks, at the latest by the one
  // that ends the function.
  for (auto& entry : record.boolsByIndex) entry.key = readKey(reader, wide);

  auto nameKey = [&](auto& entry) {
    entry.key = reader.readCompactString();
    return true;
  };
  auto indexKey = [&](auto& entry) {
    entry.key = readKey(reader, wide);
    return true;
  };
  auto integer = [&](auto& entry) {
    entry.value = static_cast<std::int64_t>(reader.readU64());
    return true;
  };
  auto number = [&](auto& entry) {
    entry.value = reader.readDouble();
    return true;
  };
  auto text = [&](auto& entry) {
    entry.value = reader.readCompactString();
    return true;
  };
  auto nested = [&](auto& entry) { return readSaveData(reader, entry.value, depth + 1); };
  // Joins a key reader and a value reader into one entry reader, key first as in writeEntries. It
  // captures by copy because `key` and `value` are parameters that are gone once the combined
  // reader is returned.
  auto both = [](auto key, auto value) {
    return [=](auto& entry) { return key(entry) && value(entry); };
  };
  // Must follow the order of the chain in writeSaveData; the counts go on at 2 because 0 and 1
  // were the booleans.
  return readEntries(reader, record.integersByName, counts[2], both(nameKey, integer)) &&
         readEntries(reader, record.integersByIndex, counts[3], both(indexKey, integer)) &&
         readEntries(reader, record.numbersByName, counts[4], both(nameKey, number)) &&
         readEntries(reader, record.numbersByIndex, counts[5], both(indexKey, number)) &&
         readEntries(reader, record.stringsByName, counts[6], both(nameKey, text)) &&
         readEntries(reader, record.stringsByIndex, counts[7], both(indexKey, text)) &&
         readEntries(reader, record.tablesByName, counts[8], both(nameKey, nested)) &&
         readEntries(reader, record.tablesByIndex, counts[9], both(indexKey, nested)) &&
         !failed(reader);
}

DataResult parseSaveData(BitReader& reader, std::string_view schemaName, const DataSchema& schema,
                         DataValues& values, ParsedVersion& parsed) {
  if (reader.readString() != schemaName || failed(reader)) return kDataCorrupt;
  // Stored before the lookup, so with kDataBadVersion the name is known while parsed.version stays
  // null.
  parsed.name = reader.readString();
  if (failed(reader)) return kDataCorrupt;
  const auto version = schema.versions.find(parsed.name);
  if (version == schema.versions.end()) return kDataBadVersion;
  // Points into the schema's map, so the schema has to outlive `parsed`. It is set before the
  // fields are read and therefore stays set when they turn out corrupt.
  parsed.version = &version->second;
  if (!readFields(reader, version->second, values)) return kDataCorrupt;
  const std::uint16_t tableCount = reader.readU16();
  // A loose bound, as a record takes at least its ten presence bits; it turns down impossible
  // counts before the loop starts.
  if (failed(reader) || tableCount > bitsLeft(reader)) return kDataCorrupt;
  for (std::uint16_t i = 0; i < tableCount; ++i)
    if (!readSaveData(reader, values.tables.emplace_back())) return kDataCorrupt;
  // The whole stream must be used up: data left after the last record means the layout did not
  // match, even though every read succeeded.
  return reader.stream().tell() == reader.stream().size() ? kDataSuccess : kDataCorrupt;
}

DataResult parseSaveBytes(const std::vector<std::uint8_t>& bytes, std::string_view schemaName,
                          const DataSchema& schema, DataValues& values, ParsedVersion& parsed) {
  BitReader reader;
  reader.setStream(openBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()), false));
  // Without a stream nothing has been parsed, so the answer is missing rather than corrupt.
  if (isNullStream(reader.stream())) return kDataMissing;
  return parseSaveData(reader, schemaName, schema, values, parsed);
}

}  // namespace qh
