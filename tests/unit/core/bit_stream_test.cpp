/*
 * Pins the bytes that BitWriter produces and checks that BitReader gets the same values back, also
 * from streams that end early. Bits fill a byte from its low end, while raw values and string text
 * start at the next whole byte, so a reader must repeat the writer's calls in the same order.
 * Round-trip tests write into a memory block and then put a ReaderOver on those bytes. The
 * Lz4Block tests cover compressed blocks whose header depends on a format, given as hex or made by
 * tools::encodeLz4Block.
 */
#include "core/bit_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <variant>

#include "tests/support/allocation_counter.h"
#include "tests/support/allocation_limit.h"
#include "tests/support/hand_archive.h"
#include "tests/support/test_support.h"
#include "tools/archive/lz4_block_writer.h"

namespace qh {
namespace {

// Expects two digits per byte with one separator between them, hence the step of 3. An empty
// string gives no bytes.
std::vector<std::uint8_t> fromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 3)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The inverse of fromHex: n bytes become 3n - 1 characters, because the first byte gets no leading
// space. The buffer of 4 holds a space, two digits and the terminator.
std::string toHex(const std::uint8_t* bytes, std::size_t count) {
  std::string hex;
  for (std::size_t i = 0; i < count; ++i) {
    char digits[4];
    std::snprintf(digits, sizeof digits, i ? " %02X" : "%02X", bytes[i]);
    hex += digits;
  }
  return hex;
}

// Runs `write` on a writer over memory and returns the bytes as hex.
std::string writtenHex(const std::function<void(BitWriter&)>& write, std::size_t capacity = 64) {
  std::vector<std::uint8_t> block(capacity);
  // The writer takes ownership below; the raw pointer is kept to ask for the position and stays
  // valid as long as the writer lives.
  auto* memory = new MemoryWriter(block.data(), static_cast<std::int64_t>(block.size()));
  BitWriter writer;
  writer.setStream(StreamPtr(memory));
  write(writer);
  // The writer has not been closed here, so the expected bytes also show that a partly filled bit
  // byte already counts in the position.
  return toHex(block.data(), static_cast<std::size_t>(memory->tell()));
}

// A reader over its own copy of some bytes.
struct ReaderOver {
  explicit ReaderOver(std::vector<std::uint8_t> data) : bytes(std::move(data)) {
    reader.setStream(openBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()), false));
  }
  // Declared before the reader so that it is destroyed after it: the reader's stream points into
  // this memory.
  std::vector<std::uint8_t> bytes;
  BitReader reader;
};

TEST(BitStream, GoldenBytes) {
  struct Case {
    const char* name;
    std::function<void(BitWriter&)> write;
    const char* hex;
  };
  const std::vector<Case> cases = {
      {"bits, a raw u16, a bit",
       [](BitWriter& w) {
         // Bits 1, 0, 1 give 1 + 4 = 05. The 16-bit value starts a new byte, low byte first, and
         // ends the open bit byte, so the last bit begins another one as 01.
         w.writeBit(1), w.writeBit(0), w.writeBit(1), w.writeI16(0x1234), w.writeBit(1);
       },
       "05 34 12 01"},
      {"nine bits",
       [](BitWriter& w) {
         for (int i = 0; i < 9; ++i) w.writeBit(1);
       },
       "FF 01"},
      {"compact string continues three bits",
       [](BitWriter& w) {
         // The three bits fill the low end with 07. The header goes on from there: length 2 sets
         // bit 4, giving 17, and its last bits spill into the 00. The text then starts at a whole
         // byte.
         w.writeBit(1), w.writeBit(1), w.writeBit(1), w.writeCompactString("ab");
       },
       "17 00 61 62"},
      {"empty compact string", [](BitWriter& w) { w.writeCompactString(""); }, "00"},
      {"compact 5.2", [](BitWriter& w) { w.writeCompactString("5.2"); }, "03 35 2E 32"},
      {"16-bit string", [](BitWriter& w) { w.writeString("hi"); }, "02 00 68 69"},
      {"raw values",
       [](BitWriter& w) { w.writeI8(0xAB), w.writeI32(0x01020304), w.writeFloat(1.0f); },
       "AB 04 03 02 01 00 00 80 3F"},
  };
  for (const Case& c : cases) EXPECT_EQ(writtenHex(c.write), c.hex) << c.name;
}

TEST(BitStream, CompactLengthHeadersRoundTrip) {
  // Header bits 2 and 6 are flags and the others hold the length, lowest bit first. With no flag
  // there are 6 length bits; bit 2 adds 8 and bit 6 adds 16. So 63 fits one byte, 64 sets bit 2
  // and its own bit lands in the second byte as 04 01, and 4194304 needs both flags. Each pair
  // sits on either side of a limit.
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {63, "BB"},          {64, "04 01"},         {16383, "BF FF"},
      {16384, "40 00 01"}, {4194303, "FB FF FF"}, {4194304, "44 00 00 01"}};
  for (const auto& [length, header] : cases) {
    SCOPED_TRACE(length);
    const std::string text(length, 'q');
    std::vector<std::uint8_t> block(length + 8);
    BitWriter writer;
    writer.setStream(
        StreamPtr(new MemoryWriter(block.data(), static_cast<std::int64_t>(block.size()))));
    writer.writeCompactString(text);
    // Undoes the 3n - 1 characters of n hex bytes: "04 01" has 5, which gives 2.
    const std::size_t headerBytes = (header.size() + 1) / 3;
    EXPECT_EQ(toHex(block.data(), headerBytes), header);
    // Cut to the exact size, so a reader that asked for one byte too many would fail the stream.
    block.resize(headerBytes + length);
    ReaderOver reader_(block);
    BitReader& reader = reader_.reader;
    EXPECT_EQ(reader.readCompactString(), text);
    EXPECT_FALSE(reader.stream().failed());
  }
}

TEST(BitStream, LongSixteenBitStringIsClipped) {
  test::CapturedOutput output;
  // Has room for all 70000 characters and the length, so the clipping comes from the 16-bit length
  // field, whose largest value is 65535, and not from lack of space.
  std::vector<std::uint8_t> block(70010);
  BitWriter writer;
  writer.setStream(
      StreamPtr(new MemoryWriter(block.data(), static_cast<std::int64_t>(block.size()))));
  writer.writeString(std::string(70000, 'x'));
  EXPECT_EQ(output.text(), "WARNING: Str clipped\n");
  ReaderOver reader_(block);
  BitReader& reader = reader_.reader;
  EXPECT_EQ(reader.readString(), std::string(65535, 'x'));
}

TEST(BitStream, ShortReadsAreNeverHidden) {
  // A bit continuing after a short read at the end stays failed, and reads 0.
  const std::vector<std::uint8_t> one = {0xFF};
  ReaderOver reader_(one);
  BitReader& reader = reader_.reader;
  EXPECT_TRUE(reader.readBit());
  // The raw read finds no byte and also gives up the open bit byte. Its seven unread bits are all
  // 1, so the 0 read next shows that they are not reused.
  reader.readU32();
  EXPECT_TRUE(reader.stream().failed());
  EXPECT_FALSE(reader.readBit());
  EXPECT_TRUE(reader.stream().failed());

  // The ninth bit finds no byte: it is 0, not a bit of the previous byte.
  ReaderOver eight_(one);
  BitReader& eight = eight_.reader;
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(eight.readBit());
  EXPECT_FALSE(eight.readBit());
  EXPECT_TRUE(eight.stream().failed());

  // Typed reads count missing bytes as 0; strings come back empty or cut.
  const std::vector<std::uint8_t> three = {0x01, 0x02, 0x03};
  ReaderOver typed_(three);
  BitReader& typed = typed_.reader;
  // The three bytes present fill the low end of the value and the missing top byte counts as 0.
  EXPECT_EQ(typed.readU32(), 0x030201u);
  EXPECT_TRUE(typed.stream().failed());
  // One byte of the two-byte length is there. The result is empty, not a string of length 5.
  ReaderOver shortLength_(std::vector<std::uint8_t>{0x05});
  BitReader& shortLength = shortLength_.reader;
  EXPECT_EQ(shortLength.readString(), "");
  ReaderOver shortText_(std::vector<std::uint8_t>{0x05, 0x00, 'a', 'b'});
  BitReader& shortText = shortText_.reader;
  EXPECT_EQ(shortText.readString(), "ab");
  EXPECT_TRUE(shortText.stream().failed());
  // The text stops at its zero byte, although the length covers three bytes.
  ReaderOver zeroInside_(std::vector<std::uint8_t>{0x03, 0x00, 'a', 0x00, 'b', 'z'});
  BitReader& zeroInside = zeroInside_.reader;
  EXPECT_EQ(zeroInside.readString(), "a");
  EXPECT_EQ(zeroInside.readU8(), 'z');  // all length bytes were consumed
  // A reader that was never given a stream answers with empty values.
  BitReader nothing;
  EXPECT_EQ(nothing.readString(), "");
  EXPECT_EQ(nothing.readCompactString(), "");
  EXPECT_EQ(nothing.readUIntLE(0), 0u);
}

TEST(BitStream, GarbageCompactLengthReadsOnlyWhatIsThere) {
  // Both flags and every length bit set: a claimed length near 2^30.
  ReaderOver reader_(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 'o', 'k'});
  BitReader& reader = reader_.reader;
  EXPECT_EQ(reader.readCompactString(), "ok");
  EXPECT_TRUE(reader.stream().failed());

  // The buffer never outgrows the bytes that are there by more than one.
  std::vector<std::uint8_t> bytes(200000, 'o');
  // Four bytes of FF form the header; the other 199996 bytes are text.
  std::fill_n(bytes.begin(), 4, std::uint8_t{0xFF});
  ReaderOver big(bytes);
  // The reader and its copy of the bytes exist before counting starts, and counting stops before
  // the checks, so the largest allocation recorded belongs to the read alone.
  test::largestAllocation = 0;
  test::countingAllocations = true;
  const std::string text = big.reader.readCompactString();
  test::countingAllocations = false;
  EXPECT_EQ(text.size(), bytes.size() - 4);
  // The limit here is 199998 bytes, while a buffer sized from the claimed length would be close to
  // 2^30.
  EXPECT_LE(test::largestAllocation.load(), bytes.size() - 4 + 2);
}

TEST(BitStream, OversizedCompactStringKeepsReaderInStepAndFailsTheWriter) {
  // A view over 2^30 bytes that are never touched: only the length matters.
  static const char sentinel = 'x';
  // A header holds at most 30 length bits, so 2^30 is the first length that cannot be written. The
  // view covers a single real character, so the writer must not read the text.
  const std::string_view huge(&sentinel, std::size_t{1} << 30);
  std::vector<std::uint8_t> block(8);
  BitWriter writer;
  writer.setStream(StreamPtr(new MemoryWriter(block.data(), 8)));
  writer.writeBit(1);
  writer.writeCompactString(huge);
  writer.writeBit(1);
  // close reports the failure, although what was written still parses.
  EXPECT_FALSE(writer.close());
  ReaderOver reader_(block);
  BitReader& reader = reader_.reader;
  EXPECT_TRUE(reader.readBit());
  // The header says length 0, so no text follows and the next bit comes directly after its 8 bits.
  EXPECT_EQ(reader.readCompactString(), "");
  EXPECT_TRUE(reader.readBit());
  EXPECT_EQ(block[0], 0x01);
  EXPECT_EQ(block[1], 0x02);  // the length's bit 5, then the last bit
}

// One value of a random sequence; the pair is a compact string.
using Value = std::variant<bool, std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, float,
                           double, std::string, std::pair<int, std::string>>;

// std::visit picks the overload for the type held, so each type keeps its own width. The pair's
// number is ignored; the pair just makes a compact string a different type from a 16-bit one.
struct WriteValue {
  BitWriter& w;
  void operator()(bool x) { w.writeBit(x); }
  void operator()(std::uint8_t x) { w.writeI8(x); }
  void operator()(std::uint16_t x) { w.writeI16(x); }
  void operator()(std::uint32_t x) { w.writeI32(x); }
  void operator()(std::uint64_t x) { w.writeU64(x); }
  void operator()(float x) { w.writeFloat(x); }
  void operator()(double x) { w.writeDouble(x); }
  void operator()(const std::string& x) { w.writeString(x); }
  void operator()(const std::pair<int, std::string>& x) { w.writeCompactString(x.second); }
};

// Mirrors WriteValue: each overload must use the read that matches the write for that type, or
// later values go out of step. Exact comparison works for float and double because their bits are
// stored unchanged and randomValue makes no NaN.
struct ReadsBack {
  BitReader& r;
  bool operator()(bool x) { return r.readBit() == x; }
  bool operator()(std::uint8_t x) { return r.readU8() == x; }
  bool operator()(std::uint16_t x) { return r.readU16() == x; }
  bool operator()(std::uint32_t x) { return r.readU32() == x; }
  bool operator()(std::uint64_t x) { return r.readU64() == x; }
  bool operator()(float x) { return r.readFloat() == x; }
  bool operator()(double x) { return r.readDouble() == x; }
  bool operator()(const std::string& x) { return r.readString() == x; }
  bool operator()(const std::pair<int, std::string>& x) {
    return r.readCompactString() == x.second;
  }
};

Value randomValue(std::mt19937& random) {
  // Drawn before the type is chosen, so that one number can supply both the value and the lengths
  // below.
  const std::uint32_t r = random();
  switch (random() % 9) {
    case 2: return static_cast<std::uint8_t>(r);
    case 3: return static_cast<std::uint16_t>(r);
    case 4: return r;
    case 5: return (std::uint64_t{r} << 32) | random();
    case 6: return static_cast<float>(r) / 7.0f;
    case 7: return static_cast<double>(r) / 3.0;
    case 8:
      // Strings stay below 300 characters. Compact ones reach 19999, past 63 and 16383, so headers
      // of one, two and three bytes can occur.
      return r & 1 ? Value(std::string(r % 300, static_cast<char>('a' + r % 26)))
                   : Value(std::pair{1, std::string(r % 20000, 'c')});
    // Results 0 and 1 of the nine both end here. Frequent bits leave the values after them
    // starting at changing bit positions.
    default: return static_cast<bool>(r & 1);  // bits most often
  }
}

TEST(BitStream, SeededRandomSequencesRoundTrip) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    // A fixed seed repeats the same sequence in each run, so a failing seed and value index can be
    // reproduced.
    std::mt19937 random(seed);
    std::vector<Value> values;
    for (int i = 0; i < 400; ++i) values.push_back(randomValue(random));

    std::vector<std::uint8_t> block(4 << 20);
    auto* memory = new MemoryWriter(block.data(), static_cast<std::int64_t>(block.size()));
    BitWriter writer;
    writer.setStream(StreamPtr(memory));
    for (const Value& v : values) std::visit(WriteValue{writer}, v);
    // Stops here if the 4 MiB block was too small, since the comparison would then report
    // misleading mismatches.
    ASSERT_FALSE(memory->failed());
    block.resize(static_cast<std::size_t>(memory->tell()));

    ReaderOver over(block);
    for (std::size_t i = 0; i < values.size(); ++i)
      ASSERT_TRUE(std::visit(ReadsBack{over.reader}, values[i])) << "value " << i;
    EXPECT_FALSE(over.reader.stream().failed());
    // After the last value the reader must stand exactly where the writer stopped, even if that
    // value ended inside a byte.
    EXPECT_EQ(over.reader.stream().tell(), static_cast<std::int64_t>(block.size()));
  }
}

const std::string kTwentyA(20, 'a');
const char* kTwentyABlock = "1A 61 01 00 50 61 61 61 61 61";

std::string decodeHex(const std::string& hex, const Lz4BlockFormat& format) {
  const auto bytes = fromHex(hex);
  ReaderOver reader_(bytes);
  BitReader& reader = reader_.reader;
  Lz4Block block = reader.readLz4Block(format);
  if (!block) return "<none>";
  return std::string(reinterpret_cast<const char*>(block.bytes.get()), block.size);
}

TEST(Lz4Block, DecodesEveryFormat) {
  const std::string block = kTwentyABlock;
  // The masked part of the first byte says how many size bytes follow: 20 means one for scripts,
  // here 14, which is 20. In 3F just the lower bits differ. Lore blocks add a second such pair, 20
  // 0A, for the 10 compressed bytes, so bytes after the block can be ignored.
  const std::vector<std::tuple<const char*, std::string, Lz4BlockFormat>> cases = {
      {"script", "20 14 " + block, kScriptBlockFormat},
      {"bits outside the mask ignored", "3F 14 " + block, kScriptBlockFormat},
      {"font", "04 14 " + block, kFontBlockFormat},
      {"map", "10 14 " + block, kMapBlockFormat},
      {"gpu program", "08 14 " + block, kGpuProgramBlockFormat},
      {"lore, sized", "20 14 20 0A " + block, kLoreBlockFormat},
      {"lore ignores what follows the block", "20 14 20 0A " + block + " 77", kLoreBlockFormat},
  };
  for (const auto& [name, hex, format] : cases) EXPECT_EQ(decodeHex(hex, format), kTwentyA) << name;
}

TEST(Lz4Block, RefusesBadBlocksWithoutAllocatingForThem) {
  const std::string block = kTwentyABlock;
  // Without a compressed size the block must fill the rest of the stream, so one byte more is as
  // wrong as one less. 80 announces four size bytes: 00 00 00 80 is 2147483648, one over the
  // limit, while FF FF FF 7F is within it but far more than 10 compressed bytes can expand to. 60
  // announces three and finds one.
  const std::vector<std::tuple<const char*, std::string, Lz4BlockFormat>> cases = {
      {"one byte more", "20 14 " + block + " 61", kScriptBlockFormat},
      {"one byte less", "20 14 " + block.substr(0, block.size() - 3), kScriptBlockFormat},
      {"decoded size off by one", "20 15 " + block, kScriptBlockFormat},
      {"decoded size above 2147483647", "80 00 00 00 80 " + block, kScriptBlockFormat},
      {"decoded size beyond the ratio bound", "80 FF FF FF 7F " + block, kScriptBlockFormat},
      {"compressed size beyond the stream", "20 14 40 FF FF " + block, kLoreBlockFormat},
      {"compressed size above 2147483647", "20 14 80 00 00 00 80 " + block, kLoreBlockFormat},
      {"cut inside the sizes", "60 14", kScriptBlockFormat},
      {"empty stream", "", kScriptBlockFormat},
  };
  for (const auto& [name, hex, format] : cases) EXPECT_EQ(decodeHex(hex, format), "<none>") << name;
}

TEST(Lz4Block, PackerEncodesTheSmallestHeaders) {
  const auto twentyA = std::span(reinterpret_cast<const std::uint8_t*>(kTwentyA.data()), 20);
  const auto script = tools::encodeLz4Block(twentyA, kScriptBlockFormat);
  EXPECT_EQ(toHex(script.data(), script.size()), std::string("20 14 ") + kTwentyABlock);
  const auto lore = tools::encodeLz4Block(twentyA, kLoreBlockFormat);
  EXPECT_EQ(toHex(lore.data(), lore.size()), std::string("20 14 20 0A ") + kTwentyABlock);
  // An empty input needs no size bytes: the first 00 says so, and the second is the compressed
  // block itself.
  const auto empty = tools::encodeLz4Block({}, kMapBlockFormat);
  EXPECT_EQ(toHex(empty.data(), empty.size()), "00 00");

  const auto data = test::patternBytes(70000, 5);
  for (const Lz4BlockFormat& format : {kScriptBlockFormat, kLoreBlockFormat, kFontBlockFormat,
                                       kMapBlockFormat, kGpuProgramBlockFormat}) {
    // Size 255 is the last to fit one size byte and 256 needs two; the full 70000 bytes need
    // three.
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{256}, data.size()}) {
      const auto encoded = tools::encodeLz4Block(std::span(data.data(), size), format);
      ReaderOver reader_(encoded);
      BitReader& reader = reader_.reader;
      Lz4Block block = reader.readLz4Block(format);
      // A block of size 0 must also count as present here.
      ASSERT_TRUE(block);
      ASSERT_EQ(block.size, static_cast<std::int64_t>(size));
      EXPECT_TRUE(std::equal(data.begin(), data.begin() + size, block.bytes.get()));
    }
  }
}

}  // namespace
}  // namespace qh
