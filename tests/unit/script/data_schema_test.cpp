/*
 * Checks the schema writer in tools and the script-side reader against each other: golden bytes
 * first, then reading back to equal records. Sources built with version and list go through
 * written into a byte vector, and readSchemas turns such bytes, or bytes spelled in hex, into a
 * map plus the stream's failure flag. Malformed input is judged by that flag, because readSchemas
 * returns a map either way. The tests share no state, so they can run in any order.
 */
#include "script/data_schema.h"

#include <gtest/gtest.h>

#include <random>

#include "core/bit_stream.h"
#include "core/growable_memory_writer.h"
#include "tests/support/project_test_support.h"
#include "tools/archive/project_writer.h"

namespace qh {
namespace {

using Bytes = std::vector<std::uint8_t>;
using tools::SchemaSource;
using tools::SchemaVersionSource;

using test::hexBytes;

// Runs write on a BitWriter over a local vector and returns the bytes. The writer is closed before
// the return because its stream was built on that vector and has to be finished with it by then.
template <class Write>
Bytes written(Write write) {
  Bytes bytes;
  BitWriter writer;
  writer.setStream(StreamPtr(new GrowableMemoryWriter(bytes)));
  write(writer);
  writer.close();
  return bytes;
}

// Takes the failure flag only after the whole read. Since one leftover key is put into the map
// first, the size checks in the callers would be off by one if reading did not clear it.
DataSchemaMap readSchemas(const Bytes& bytes, bool* failed = nullptr) {
  BitReader reader;
  reader.setStream(openBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()), false));
  DataSchemaMap schemas;
  schemas["stale"];  // reading empties the map first
  readDataSchemas(schemas, reader);
  if (failed) *failed = reader.stream().failed();
  return schemas;
}

SchemaVersionSource version(std::string name) { return {std::move(name), {}}; }

// Returns a reference into version, indexed by the type's enum value, so assigning to the result
// replaces the whole list of that type.
std::vector<DataField>& list(SchemaVersionSource& version, DataFieldType type) {
  return version.fields.fields[static_cast<std::size_t>(type)];
}

TEST(DataSchemaTest, VersionsWriteTheGoldenBytes) {
  struct Case {
    const char* label;
    SchemaVersionSource version;
    bool thenW;  // a compact string "w" follows the version
    const char* golden;
  };
  Case cases[] = {
      {"one boolean", version("v1"), false, "02 76 31 01 00 01 00 06 00 78"},
      {"no lists", version("v"), true, "01 76 00 02 00 77"},
      {"three booleans", version("v"), false, "01 76 01 00 03 00 22 00 40 00 62"},
      {"mixed", version("s"), false,
       "01 73 86 01 01 00 01 00 01 00 01 00 0C 00 61 FF 01 62 FF FF 01 63 01 74"},
  };
  // The braces give name, isList and defaultValue in that order. A field with isList set is
  // written here without a default.
  list(cases[0].version, DataFieldType::Bool) = {{"x", false, true}};
  // Names need not be unique or filled within a list: both empty names must come back, with true
  // and false in this order.
  list(cases[2].version, DataFieldType::Bool) = {
      {"", false, true}, {"", false, false}, {"b", false, true}};
  // 255 and -1 have all bits of their width set, so a default read with the wrong width or sign
  // would compare unequal.
  list(cases[3].version, DataFieldType::U8) = {{"a", false, std::uint8_t{255}}};
  list(cases[3].version, DataFieldType::I16) = {{"b", false, std::int16_t{-1}}};
  list(cases[3].version, DataFieldType::String) = {{"c", true, {}}};
  list(cases[3].version, DataFieldType::Table) = {{"t", false, {}}};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes bytes = written([&](BitWriter& writer) {
      tools::writeSchemaVersion(writer, c.version);
      // Goes into the same bit stream straight after the version, so the golden bytes also pin
      // where a version without lists leaves the writer.
      if (c.thenW) writer.writeCompactString("w");
    });
    ASSERT_EQ(bytes, hexBytes(c.golden));
    // The same bytes as one schema of one version read back to the record.
    Bytes schema = hexBytes("01 00 01 6E 01 00");
    schema.insert(schema.end(), bytes.begin(), bytes.end());
    // Starts as the opposite of the expected outcome, so the check cannot pass unless readSchemas
    // really sets it. In the case with the extra string, bytes stay unread behind the version, and
    // that is no failure.
    bool failed = true;
    const DataSchemaMap schemas = readSchemas(schema, &failed);
    EXPECT_FALSE(failed);
    // An assertion rather than an expectation, since at would throw on a missing key.
    ASSERT_EQ(schemas.size(), 1u);
    const DataSchema& read = schemas.at("n");
    EXPECT_EQ(read.currentVersion, c.version.name);
    ASSERT_EQ(read.versions.size(), 1u);
    EXPECT_EQ(read.versions.at(c.version.name), c.version.fields);
  }
}

// Schema "a" holds versions v, v and w, and a second "a" holds only w. Two versions must remain,
// with v keeping the default 1 and not 2, and the current version stays "v". The repeated entries
// still have to be consumed in full, or "b" behind them would be read from the wrong position.
TEST(DataSchemaTest, DuplicatesKeepTheFirstAndReadingStaysInStep) {
  SchemaVersionSource first = version("v");
  list(first, DataFieldType::I32) = {{"first", false, std::int32_t{1}}};
  SchemaVersionSource second = version("v");
  list(second, DataFieldType::I32) = {{"second", false, std::int32_t{2}}};
  SchemaVersionSource other = version("w");
  list(other, DataFieldType::Bool) = {{"flag", true, {}}, {"plain", false, true}};
  SchemaVersionSource last = version("z");
  // Needs more than 32 bits, so a default cut to its low half would show. The 1.5 and -0.25 below
  // are exact in binary and can be compared for equality.
  list(last, DataFieldType::I64) = {{"big", false, std::int64_t{-5000000000}}};
  list(last, DataFieldType::F32) = {{"f", false, 1.5f}};
  list(last, DataFieldType::F64) = {{"d", false, -0.25}};
  list(last, DataFieldType::String) = {{"s", false, std::string("hello")}};

  const std::vector<SchemaSource> source = {
      {"a", {first, second, other}, std::nullopt},
      {"a", {other}, std::nullopt},
      {"b", {last}, std::nullopt},
  };
  bool failed = true;
  const DataSchemaMap schemas = readSchemas(
      written([&](BitWriter& writer) { tools::writeSchemas(writer, source); }), &failed);
  EXPECT_FALSE(failed);
  ASSERT_EQ(schemas.size(), 2u);
  const DataSchema& a = schemas.at("a");
  EXPECT_EQ(a.currentVersion, "v");
  ASSERT_EQ(a.versions.size(), 2u);
  EXPECT_EQ(a.versions.at("v"), first.fields);
  EXPECT_EQ(a.versions.at("w"), other.fields);
  EXPECT_EQ(schemas.at("b").versions.at("z"), last.fields);
}

// A schema without versions takes its current version from the text that comes next, here the name
// of schema "b". That look must not use up the bytes: "b" is still read as a schema of its own,
// giving two entries, and "a" gains no version from it.
TEST(DataSchemaTest, NoVersionsReadsTheCurrentVersionAheadFromWhatFollows) {
  bool failed = true;
  DataSchemaMap schemas = readSchemas(hexBytes("02 00 01 61 00 00 01 62 00 00"), &failed);
  EXPECT_FALSE(failed);
  ASSERT_EQ(schemas.size(), 2u);
  EXPECT_EQ(schemas.at("a").currentVersion, "b");
  EXPECT_TRUE(schemas.at("a").versions.empty());
  EXPECT_FALSE(schemas.at("a").versions.contains("b"));

  // A length beyond the end reads what is there and fails nothing.
  schemas = readSchemas(hexBytes("01 00 01 61 00 00 FF FF FF FF 63"), &failed);
  EXPECT_FALSE(failed);
  EXPECT_EQ(schemas.at("a").currentVersion, "c");
}

// A count larger than the remaining bytes can supply fails the stream, unlike the overlong text
// length in the test above, which just yields a shorter text.
TEST(DataSchemaTest, CountsTheBytesCannotHoldFail) {
  for (const char* entry :
       {"FF FF 01 61", "01 00 01 61 FF FF 01 76", "01 00 01 61 01 00 01 76 01 00 FF FF"}) {
    SCOPED_TRACE(entry);
    bool failed = false;
    readSchemas(hexBytes(entry), &failed);
    EXPECT_TRUE(failed);
  }
}

TEST(DataSchemaTest, RandomSchemasSurviveWriterAndReader) {
  // The fixed seed repeats the same sequence of draws on each run, so a failing round can be
  // reproduced by its number.
  std::mt19937 random(20261215);
  // Yields 0 to limit - 1, so limit must be above zero.
  auto pick = [&](int limit) { return static_cast<int>(random() % static_cast<unsigned>(limit)); };
  auto name = [&](int length) {
    std::string text;
    for (int i = 0; i < length; ++i) text += static_cast<char>('a' + pick(26));
    return text;
  };
  for (int round = 0; round < 50; ++round) {
    std::vector<SchemaSource> source;
    const int schemaCount = 1 + pick(4);
    for (int s = 0; s < schemaCount; ++s) {
      // Schema and version names carry their index and so never repeat. Otherwise the reader would
      // drop duplicates and the size checks below would not hold.
      SchemaSource schema{"schema" + std::to_string(s), {}, std::nullopt};
      // At least one version, because the check below calls front() and expects its name as the
      // current version.
      const int versionCount = 1 + pick(3);
      for (int v = 0; v < versionCount; ++v) {
        SchemaVersionSource entry = version("v" + std::to_string(v));
        for (std::size_t type = 0; type < kDataFieldTypeCount; ++type) {
          const int fieldCount = pick(3);
          for (int f = 0; f < fieldCount; ++f) {
            // Names run from 0 to 69 letters and may be empty. The last field type is never made a
            // list, and the short circuit then skips the draw too.
            DataField field{name(pick(70)), type + 1 < kDataFieldTypeCount && pick(2) == 0, {}};
            if (!field.isList) {
              switch (static_cast<DataFieldType>(type)) {
                case DataFieldType::Bool: field.defaultValue = pick(2) == 0; break;
                case DataFieldType::U8:
                  // The cast keeps the low 8 bits of the draw, so the full range of the type turns
                  // up; the wider cases work the same way.
                  field.defaultValue = static_cast<std::uint8_t>(random());
                  break;
                case DataFieldType::I16:
                  field.defaultValue = static_cast<std::int16_t>(random());
                  break;
                case DataFieldType::I32:
                  field.defaultValue = static_cast<std::int32_t>(random());
                  break;
                case DataFieldType::I64:
                  field.defaultValue =
                      static_cast<std::int64_t>(std::uint64_t{random()} << 32 | random());
                  break;
                case DataFieldType::F32:
                  // Eighths here and 64ths for doubles have exact binary forms, for example 999 /
                  // 8 = 124.875, so equality after the round trip is a fair test.
                  field.defaultValue = static_cast<float>(pick(1000)) / 8;
                  break;
                case DataFieldType::F64:
                  field.defaultValue = static_cast<double>(pick(100000)) / 64;
                  break;
                case DataFieldType::String: field.defaultValue = name(pick(100)); break;
                case DataFieldType::Table: break;
              }
            }
            entry.fields.fields[type].push_back(std::move(field));
          }
        }
        schema.versions.push_back(std::move(entry));
      }
      source.push_back(std::move(schema));
    }
    bool failed = true;
    const DataSchemaMap schemas = readSchemas(
        written([&](BitWriter& writer) { tools::writeSchemas(writer, source); }), &failed);
    // Stops at the first bad round, since comparing a map from a failed read would only add noise.
    ASSERT_FALSE(failed) << round;
    ASSERT_EQ(schemas.size(), source.size());
    for (const SchemaSource& schema : source) {
      const DataSchema& read = schemas.at(schema.name);
      EXPECT_EQ(read.currentVersion, schema.versions.front().name);
      ASSERT_EQ(read.versions.size(), schema.versions.size());
      for (const SchemaVersionSource& entry : schema.versions)
        EXPECT_EQ(read.versions.at(entry.name), entry.fields) << round;
    }
  }
}

}  // namespace
}  // namespace qh
