/*
 * Pins the byte layout of saved data and the rules for reading it back. Single records go through
 * a bit writer and reader, whole files through serialiseSaveData() and parseSaveBytes() with a
 * schema that both sides share. Golden bytes fix the layout, random trees check that reading and
 * rewriting lose nothing, and damaged or oversized input must be refused. Values carry no field
 * names: they match the schema's fields by kind and order, so a test that changes the version must
 * change the values with it.
 */
#include "savedata/save_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/bit_stream.h"
#include "core/growable_memory_writer.h"
#include "tests/support/allocation_limit.h"
#include "tests/support/project_test_support.h"
#include "tests/support/savedata_test_support.h"

namespace qh {
namespace {

using test::addField;
using test::addVersion;
using test::Bytes;
using test::hex;
using test::hexBytes;

// The depth is the level given to the top record; a caller can pass 0 to get one level more past
// the writer's bound.
Bytes recordBytes(const DataRecord& record, int depth = 1) {
  Bytes bytes;
  BitWriter writer;
  writer.setStream(StreamPtr(new GrowableMemoryWriter(bytes)));
  EXPECT_TRUE(writeSaveData(writer, record, depth));
  // Closing brings out the last bits that do not fill a byte, so the bytes are complete only after
  // it.
  EXPECT_TRUE(writer.close());
  return bytes;
}

// Reads one record and reports whether it read and ended the bytes exactly.
bool readRecord(const Bytes& bytes, DataRecord& record) {
  BitReader reader;
  reader.setStream(openBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()), false));
  // A successful read is not enough: bytes left over would mean that reader and writer disagree
  // about the length.
  return readSaveData(reader, record) && reader.stream().tell() == reader.stream().size();
}

// Counts the top record as a level: 1 gives an empty record, 3 gives two wrappers around an empty
// one. It is built from the inside out.
DataRecord nestedRecord(int levels) {
  DataRecord record;
  for (int i = 1; i < levels; ++i) {
    DataRecord outer;
    outer.tablesByIndex.push_back({1, std::move(record)});
    record = std::move(outer);
  }
  return record;
}

TEST(SaveFormatTest, RecordsWriteTheGoldenBytesAndReadBack) {
  DataRecord flag;
  flag.boolsByName.push_back({"a", 1});
  DataRecord small;
  small.integersByIndex.push_back({1, 5});
  DataRecord wide;
  wide.integersByIndex.push_back({300, 5});
  // The two integer cases show the two key widths. Key 1 takes one byte (01), while 300 does not
  // fit a byte and takes eight (2C 01 and zeros, 44 + 256). The value 5 takes eight bytes in both,
  // and a bit in the second byte marks the wide keys.
  struct Case {
    const char* label;
    const DataRecord* record;
    const char* golden;
  } cases[] = {
      {"{a = true}", &flag, "01 00 01 00 03 00 61"},
      {"{[1] = 5}", &small, "08 00 01 00 01 05 00 00 00 00 00 00 00"},
      {"{[300] = 5}", &wide, "08 04 01 00 2C 01 00 00 00 00 00 00 05 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes bytes = recordBytes(*c.record);
    EXPECT_EQ(hex(bytes), c.golden);
    DataRecord back;
    ASSERT_TRUE(readRecord(bytes, back));
    // Writing the record again compares all its contents through the bytes, without a field by
    // field comparison.
    EXPECT_EQ(hex(recordBytes(back)), c.golden);
  }
  EXPECT_EQ(flag.boolsByName[0].key, "a");

  // Two empty records share their bits: 20 bits in 3 bytes.
  Bytes twoEmpty;
  BitWriter writer;
  writer.setStream(StreamPtr(new GrowableMemoryWriter(twoEmpty)));
  // The second record starts at bit 10, in the middle of a byte, so both must go through the same
  // writer.
  ASSERT_TRUE(writeSaveData(writer, DataRecord()) && writeSaveData(writer, DataRecord()));
  writer.close();
  EXPECT_EQ(hex(twoEmpty), "00 00 00");
  BitReader reader;
  reader.setStream(openBuffer(twoEmpty.data(), 3, false));
  DataRecord first, second;
  // The same reader takes both, since the second read must go on from the bit where the first one
  // stopped.
  EXPECT_TRUE(readSaveData(reader, first) && readSaveData(reader, second));
  EXPECT_TRUE(first.empty() && second.empty());
}

TEST(SaveFormatTest, FileWritesTheGoldenBytes) {
  DataSchema schema;
  DataSchemaVersion& version = addVersion(schema, "1.0");
  addField(version, DataFieldType::Bool, "b");
  addField(version, DataFieldType::U8, "u");
  DataValues values;
  values.bools = {1};
  values.integers = {7};
  Bytes bytes;
  ASSERT_TRUE(serialiseSaveData("S", schema, values, bytes));
  // In order: 01 00 53 is the length and text of "S", 03 00 31 2E 30 those of "1.0", 01 the bool,
  // 07 the U8 and 00 00 the number of tables.
  EXPECT_EQ(hex(bytes), "01 00 53 03 00 31 2E 30 01 07 00 00");

  DataValues back;
  ParsedVersion parsed;
  EXPECT_EQ(parseSaveBytes(bytes, "S", schema, back, parsed), kDataSuccess);
  EXPECT_EQ(parsed.name, "1.0");
  EXPECT_EQ(back.bools, values.bools);
  EXPECT_EQ(back.integers, values.integers);
}

// Random trees of every entry kind: both key kinds, negative and wide keys,
// empty keys before nested records.
DataRecord randomRecord(std::mt19937_64& random, int depth) {
  DataRecord record;
  auto count = [&] { return static_cast<int>(random() % 4); };
  // About one name in five is empty, and names may repeat, so the format has to carry both.
  auto name = [&] { return random() % 5 == 0 ? std::string() : std::to_string(random() % 1000); };
  auto index = [&]() -> std::int64_t {
    switch (random() % 4) {
      case 0: return -static_cast<std::int64_t>(random() % 300);
      // Takes all 64 bits, so about half of these keys are negative and nearly all are too wide
      // for a byte.
      case 1: return static_cast<std::int64_t>(random());
      default: return static_cast<std::int64_t>(random() % 256);
    }
  };
  // Chosen once per record: about half the records keep all their keys within 0 to 255, where one
  // byte would do.
  const bool wideKeys = random() % 2;
  auto key = [&] { return wideKeys ? index() : static_cast<std::int64_t>(random() % 256); };
  // Braced lists are evaluated from left to right, so a seed gives the same draws and the same
  // tree on every compiler.
  for (int i = count(); i > 0; --i) record.boolsByName.push_back({name(), int(random() % 2)});
  for (int i = count(); i > 0; --i) record.boolsByIndex.push_back({key(), int(random() % 2)});
  for (int i = count(); i > 0; --i) record.numbersByName.push_back({name(), double(random()) / 7});
  for (int i = count(); i > 0; --i) record.numbersByIndex.push_back({key(), -1.5});
  for (int i = count(); i > 0; --i)
    record.integersByName.push_back({name(), static_cast<std::int64_t>(random())});
  for (int i = count(); i > 0; --i) record.integersByIndex.push_back({key(), -7});
  for (int i = count(); i > 0; --i)
    record.stringsByName.push_back({name(), std::string(random() % 100, 'x')});
  for (int i = count(); i > 0; --i) record.stringsByIndex.push_back({key(), name()});
  // Records at depth 4 get no children, which ends the recursion; up to six children each would
  // otherwise let the tree grow without bound.
  if (depth < 4) {
    for (int i = count(); i > 0; --i)
      record.tablesByName.push_back({name(), randomRecord(random, depth + 1)});
    for (int i = count(); i > 0; --i)
      record.tablesByIndex.push_back({key(), randomRecord(random, depth + 1)});
  }
  return record;
}

TEST(SaveFormatTest, RandomRecordsRoundTrip) {
  // A fixed seed makes a failing round come back under the same number.
  std::mt19937_64 random(25);
  for (int round = 0; round < 200; ++round) {
    const DataRecord record = randomRecord(random, 1);
    const Bytes bytes = recordBytes(record);
    DataRecord back;
    ASSERT_TRUE(readRecord(bytes, back)) << "round " << round;
    ASSERT_EQ(recordBytes(back), bytes) << "round " << round;
  }
}

class SaveFileTest : public testing::Test {
 protected:
  SaveFileTest() {
    // The version added first is the current one, so save() writes "v2" until a test changes
    // currentVersion.
    DataSchemaVersion& current = addVersion(schema, "v2");
    addField(current, DataFieldType::Bool, "flag");
    addField(current, DataFieldType::Bool, "flags", true);
    addField(current, DataFieldType::U8, "small");
    addField(current, DataFieldType::I16, "medium");
    addField(current, DataFieldType::F32, "single");
    addField(current, DataFieldType::F64, "double");
    addField(current, DataFieldType::String, "names", true);
    addField(current, DataFieldType::Table, "world");
    DataSchemaVersion& older = addVersion(schema, "v1");
    addField(older, DataFieldType::I32, "score");

    values.bools = {1};
    values.boolLists = {{1, 0, 1}};
    // Integer fields of all widths share this vector in field order: 300 goes to the U8 "small"
    // and -1 to the I16 "medium". The numbers below go to the F32 and then the F64 in the same
    // way.
    values.integers = {300, -1};
    values.numbers = {0.1, 0.1};
    values.stringLists = {{"a", ""}};
    values.tables.emplace_back().integersByName.push_back({"x", 3});
  }

  Bytes save() {
    Bytes bytes;
    EXPECT_TRUE(serialiseSaveData("game", schema, values, bytes));
    return bytes;
  }

  // Keeps the version name found in the file, so that a test can check it after the call.
  DataResult parse(const Bytes& bytes, DataValues& into, const char* schemaName = "game") {
    ParsedVersion parsed;
    const DataResult result = parseSaveBytes(bytes, schemaName, schema, into, parsed);
    versionRead = parsed.name;
    return result;
  }

  DataSchema schema;
  DataValues values;
  std::string versionRead;
};

TEST_F(SaveFileTest, ValuesLoadAsTheirKindsStoreThem) {
  DataValues back;
  ASSERT_EQ(parse(save(), back), kDataSuccess);
  EXPECT_EQ(versionRead, "v2");
  EXPECT_EQ(back.bools, values.bools);
  EXPECT_EQ(back.boolLists, values.boolLists);
  // Integers keep their kind's low bits.
  EXPECT_EQ(back.integers, (std::vector<std::int64_t>{44, -1}));
  // The F32 field rounds 0.1 to the nearest float, which shows when widened again; the F64 below
  // keeps it exactly.
  EXPECT_EQ(back.numbers[0], 0.10000000149011612);
  EXPECT_EQ(back.numbers[1], 0.1);
  EXPECT_EQ(back.stringLists, values.stringLists);
  ASSERT_EQ(back.tables.size(), 1u);
  EXPECT_EQ(back.tables[0].integersByName[0].key, "x");

  // The other direction: -1 in a U8 reads back as 255, and 65535 in an I16 as 65535 - 65536 = -1.
  values.integers = {-1, 65535};
  DataValues wrapped;
  ASSERT_EQ(parse(save(), wrapped), kDataSuccess);
  EXPECT_EQ(wrapped.integers, (std::vector<std::int64_t>{255, -1}));
}

TEST_F(SaveFileTest, CutPaddedOrForeignFilesDoNotLoad) {
  const Bytes good = save();
  // Covers the empty file and each length short of the whole. Only failure is required here; the
  // kind of error is checked below.
  for (std::size_t size = 0; size < good.size(); ++size) {
    DataValues back;
    EXPECT_NE(parse(Bytes(good.begin(), good.begin() + size), back), kDataSuccess)
        << "prefix of " << size << " bytes";
  }
  Bytes padded = good;
  padded.push_back(0);
  DataValues back;
  EXPECT_EQ(parse(padded, back), kDataCorrupt);
  EXPECT_EQ(parse(good, back, "other"), kDataCorrupt);

  // A file cut inside its version name or its table count is corrupt, not a
  // version this build lacks.
  EXPECT_EQ(parse(Bytes(good.begin(), good.begin() + 8), back), kDataCorrupt);
  // Version "v1" has no table field, so its file ends with a table count of zero, which can then
  // be cut in half.
  schema.currentVersion = "v1";
  values = DataValues();
  values.integers = {1};
  const Bytes noTables = save();
  EXPECT_EQ(hex(Bytes(noTables.end() - 2, noTables.end())), "00 00");
  EXPECT_EQ(parse(Bytes(noTables.begin(), noTables.end() - 1), back), kDataCorrupt);
}

TEST_F(SaveFileTest, VersionsAreTakenFromTheFile) {
  // An older version loads with its own fields; an unknown one is refused.
  schema.currentVersion = "v1";
  // "v1" has one I32 and nothing else, so the values of "v2" must be cleared first.
  values = DataValues();
  values.integers = {-5};
  const Bytes older = save();
  // The current version matters for writing; reading follows the name in the file, so the old file
  // still loads.
  schema.currentVersion = "v2";
  DataValues back;
  ASSERT_EQ(parse(older, back), kDataSuccess);
  EXPECT_EQ(versionRead, "v1");
  EXPECT_EQ(back.integers, (std::vector<std::int64_t>{-5}));
  EXPECT_TRUE(back.tables.empty());

  // With "v1" gone from the schema the same bytes are whole but unreadable, which is a bad version
  // and not corruption.
  schema.versions.erase("v1");
  DataValues unknown;
  EXPECT_EQ(parse(older, unknown), kDataBadVersion);
}

TEST(SaveFormatTest, ImpossibleClaimsAreCorruptWithoutLargeAllocations) {
  DataSchema schema;
  DataSchemaVersion& version = addVersion(schema, "v");
  addField(version, DataFieldType::Bool, "bits", true);
  // All three begin with the names "g" (01 00 67) and "v" (01 00 76), then give the length of the
  // bool list and the number of tables. FF FF in either place claims 65535 of them with no data
  // behind it.
  struct Case {
    const char* label;
    const char* bytes;
  } cases[] = {
      // Every presence bit set, each vector claiming 65535 entries.
      {"record",
       "01 00 67 01 00 76 00 00 01 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
       "FF FF FF FF FF"},
      {"list", "01 00 67 01 00 76 FF FF 00 00"},
      {"table count", "01 00 67 01 00 76 00 00 FF FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DataValues values;
    ParsedVersion parsed;
    EXPECT_EQ(parseSaveBytes(hexBytes(c.bytes), "g", schema, values, parsed), kDataCorrupt);
  }

  // One level past the bound: written one level up, read from the top.
  DataRecord record;
  EXPECT_TRUE(readRecord(recordBytes(nestedRecord(kMaxDataDepth)), record));
  DataRecord tooDeep;
  // Counted from 0, the deepest of these levels has the number kMaxDataDepth, which the writer
  // accepts. Counted from 1 by the reader, it is one more and must be refused.
  EXPECT_FALSE(readRecord(recordBytes(nestedRecord(kMaxDataDepth + 1), 0), tooDeep));
}

TEST(SaveFormatTest, InexpressibleValuesAreRefusedByTheWriter) {
  DataSchema schema;
  DataSchemaVersion& version = addVersion(schema, "v");
  addField(version, DataFieldType::I64, "list", true);
  addField(version, DataFieldType::Table, "tree");
  DataValues values;
  // A single list with one entry too many.
  values.integerLists.emplace_back(kMaxDataEntries + 1);
  values.tables.emplace_back();
  Bytes bytes;
  EXPECT_FALSE(serialiseSaveData("g", schema, values, bytes));

  // Brings the list down to the limit, so that the depth of the tree is the one reason left to
  // refuse.
  values.integerLists[0].resize(kMaxDataEntries);
  values.tables[0] = nestedRecord(kMaxDataDepth + 1);
  EXPECT_FALSE(serialiseSaveData("g", schema, values, bytes));
  values.tables[0] = nestedRecord(kMaxDataDepth);
  // Drops whatever the refused calls may have written, before both limits are met exactly.
  bytes.clear();
  EXPECT_TRUE(serialiseSaveData("g", schema, values, bytes));
}

}  // namespace
}  // namespace qh
