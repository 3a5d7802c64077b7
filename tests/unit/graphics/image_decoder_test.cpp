// The engine image format: hand-written goldens, the run stream's edges,
// every failure code from crafted entries, and round trips through the
// packer's encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/entry_name.h"
#include "core/file_sources.h"
#include "graphics/image/image_decoder.h"
#include "tests/support/allocation_limit.h"
#include "tests/support/project_test_support.h"
#include "tests/support/test_support.h"
#include "tests/support/vector_destination.h"
#include "tools/archive/archive_writer.h"
#include "tools/archive/image_entry_writer.h"
#include "tools/archive/lz4_block_writer.h"

namespace qh {
namespace {

using test::VectorDestination;

using Bytes = std::vector<std::uint8_t>;
using test::hexBytes;

// Pixels as 0xAARRGGBB words (bytes B, G, R, A in memory).
using Pixels = std::vector<std::uint32_t>;

// Result of one decode: the decoder's return code, where 0 means success, and the destination's
// contents as 32-bit words. Tests compare the pixels only when the code is 0.
struct Decoded {
  int code;
  Pixels pixels;
};

// Runs the decoder on an in-memory entry. The fill value is what the destination's pixels hold
// beforehand, so a pixel the decoder fails to write shows up as 0xCDCDCDCD rather than as a
// plausible 0.
Decoded decode(const Bytes& entry, std::uint32_t maxDimension = 16384, std::uint8_t fill = 0xCD) {
  VectorDestination destination(fill);
  const int code =
      decodeImageEntry(openBuffer(entry.data(), static_cast<std::int64_t>(entry.size()), false),
                       maxDimension, destination);
  return {code, destination.pixels()};
}

// "10 0 1" -> bits from the most significant down, the last byte padded with 0.
Bytes bits(const std::string& pattern) {
  Bytes out;
  // Starting at 8, meaning a full byte, makes the first digit append a byte, so an empty pattern
  // yields no bytes at all.
  int used = 8;
  for (char c : pattern) {
    // Anything but a digit is skipped without using up a bit, so spaces may separate fields. For
    // example "11 10" becomes the single byte 0xE0.
    if (c != '0' && c != '1') continue;
    if (used == 8) out.push_back(0), used = 0;
    if (c == '1') out.back() |= static_cast<std::uint8_t>(0x80 >> used);
    ++used;
  }
  return out;
}

// Writes the low width bits of value as digits for bits(), most significant first; bitsOf(1, 15)
// gives fourteen zeros and a one. The trailing space lets calls be joined with + and is ignored by
// bits(). A width above 64 would shift out of range.
std::string bitsOf(std::uint64_t value, int width) {
  std::string text;
  for (int bit = width - 1; bit >= 0; --bit) text += ((value >> bit) & 1) ? '1' : '0';
  return text + " ";
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The body behind the compressed entry's wrapper.
Bytes wrapped(const Bytes& body) {
  Bytes entry = tools::encodeLz4Block(body, {0x0E, 1, false});
  // The top bit of an entry's first byte marks it as compressed. The body inside keeps its own
  // flags byte, so the same bytes can be decoded with or without the wrapper.
  entry[0] |= 0x80;
  return entry;
}

TEST(ImageDecoder, HandWrittenGoldensPlainAndCompressed) {
  struct Case {
    const char* hex;
    Pixels pixels;
  };
  // The third entry traced: 01 says the palette count takes one byte, 2E means N = 2 with blue,
  // green and red varying, then 4x1, constant alpha FF and 2 palette entries in B, G, R order. The
  // last byte 84 is 10 0 00 1 plus padding: run 2 with index 0 writes three red pixels, run 0 with
  // index 1 writes one blue.
  const Case cases[] = {
      {"00 00 02 01 00 00 FF FF", {0xFFFF0000, 0xFFFF0000}},
      {"00 0F 01 01 44 33 22 11", {0x44332211}},
      {"01 2E 04 01 FF 02 00 00 FF FF 00 00 84", {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFF0000FF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const Bytes body = hexBytes(c.hex);
    for (const Bytes& entry : {body, wrapped(body)}) {
      const Decoded decoded = decode(entry);
      EXPECT_EQ(decoded.code, 0);
      EXPECT_EQ(decoded.pixels, c.pixels);
    }
  }
}

TEST(ImageDecoder, RunStreamEdges) {
  // Header bytes: W and H one byte each; flags: N << 4, then the varying bits
  // (8 blue, 4 green, 2 red, 1 alpha).
  struct Case {
    const char* what;
    Bytes entry;
    Pixels pixels;
  };
  // A run field holds the length minus one, so 1100100 (100) means 101 pixels, and with N = 0
  // there is no field and the length is 1. Constants and palette entries are stored blue first,
  // while a colour in the bit stream comes alpha first: 44 33 22 11 is 0x44332211.
  const Case cases[] = {
      {"constant channels, N = 0: a 3x5 picture from no data", hexBytes("00 00 03 05 01 02 03 04"),
       Pixels(15, 0x04030201)},
      {"constant channels ignore the data after them", hexBytes("00 30 02 02 01 02 03 04 FF FF"),
       Pixels(4, 0x04030201)},
      {"a run of 101 is clipped to the 3 pixels there are; the rest is ignored",
       concat(hexBytes("00 71 03 01 01 02 03"), concat(bits("1100100 10000000"), {0xFF, 0xFF})),
       Pixels(3, 0x80030201)},
      {"2 palette entries: 1-bit indices",
       concat(hexBytes("01 01 04 01 01 02 03 02 10 20"), bits("0 1 1 0")),
       {0x10030201, 0x20030201, 0x20030201, 0x10030201}},
      {"3 entries: 2-bit indices",
       concat(hexBytes("01 01 03 01 01 02 03 03 10 20 30"), bits("10 01 00")),
       {0x30030201, 0x20030201, 0x10030201}},
      {"4 entries: 2-bit indices",
       concat(hexBytes("01 01 02 01 01 02 03 04 10 20 30 40"), bits("11 10")),
       {0x40030201, 0x30030201}},
      {"5 entries: 3-bit indices",
       concat(hexBytes("01 01 03 01 01 02 03 05 10 20 30 40 50"), bits("100 011 000")),
       {0x50030201, 0x40030201, 0x10030201}},
      {"one entry: read, unused, the runs carry colours",
       concat(hexBytes("01 01 02 01 01 02 03 01 77"), bits(bitsOf(0x10, 8) + bitsOf(0x20, 8))),
       {0x10030201, 0x20030201}},
      {"an index at or above the entries: the varying channels 0",
       concat(hexBytes("01 01 02 01 09 08 07 03 10 20 30"), bits("11 01")),
       {0x00070809, 0x20070809}},
      {"N = 15 and 32-bit colours straddling bytes",
       concat(hexBytes("00 FF 03 01"), bits(bitsOf(1, 15) + bitsOf(0x44332211, 32) + bitsOf(0, 15) +
                                            bitsOf(0xA1B2C3D4, 32))),
       {0x44332211, 0x44332211, 0xA1B2C3D4}},
      {"a stream cut inside a run: missing bits are 0, every pixel written",
       concat(hexBytes("00 0F 03 01"), bits(bitsOf(0x44332211, 32) + bitsOf(0xAB, 8))),
       {0x44332211, 0xAB000000, 0x00000000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded decoded = decode(c.entry);
    EXPECT_EQ(decoded.code, 0);
    EXPECT_EQ(decoded.pixels, c.pixels);
  }
}

// Pixels with few colours in blocks, so that palettes and runs both matter.
Bytes randomPicture(std::mt19937& random, std::uint32_t width, std::uint32_t height,
                    std::uint32_t constantMask) {
  std::uniform_int_distribution<std::uint32_t> word;
  // Between 1 and 9 colours, possibly with duplicates, which keeps palettes small while letting
  // index widths differ from picture to picture.
  std::vector<std::uint32_t> colours(1 + random() % 9);
  for (std::uint32_t& colour : colours) colour = word(random);
  const std::uint32_t base = word(random);
  Bytes out(std::size_t{width} * height * 4);
  std::uint32_t current = colours[0];
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    // A new colour is drawn for about one pixel in five and may equal the old one, so the runs
    // vary in length.
    if (random() % 5 == 0) current = colours[random() % colours.size()];
    // Bits set in the mask come from base for the whole picture, making those channels constant;
    // 0x00FFFF00 fixes red and green and leaves blue and alpha varying.
    const std::uint32_t pixel = (current & ~constantMask) | (base & constantMask);
    // Copying the word gives B, G, R, A byte order only on a little-endian machine, which is the
    // order the encoder input and the decoded bytes are compared in.
    std::memcpy(&out[i * 4], &pixel, 4);
  }
  return out;
}

// Forces 2 palette settings, 16 run widths and 2 compression settings on four pictures, 256 round
// trips in all. The masks go from no channel held constant to all four.
TEST(ImageDecoder, EncoderRoundTripsWithEveryChoice) {
  std::mt19937 random(20261215);
  const std::uint32_t constantMasks[] = {0, 0xFF000000, 0x00FFFF00, 0xFFFFFFFF};
  for (std::uint32_t mask : constantMasks) {
    const std::uint32_t width = 1 + random() % 40, height = 1 + random() % 20;
    const Bytes pixels = randomPicture(random, width, height, mask);
    for (int palette = 0; palette < 2; ++palette)
      for (int runBits = 0; runBits <= 15; ++runBits)
        for (int compressed = 0; compressed < 2; ++compressed) {
          SCOPED_TRACE(testing::Message() << std::hex << mask << std::dec << " " << width << "x"
                                          << height << " palette " << palette << " N " << runBits
                                          << " compressed " << compressed);
          const Bytes entry = tools::encodeImageEntry(pixels, width, height,
                                                      {palette == 1, runBits, compressed == 1});
          // Confirms that the forced compression setting was followed, so that both decoding paths
          // are really exercised.
          ASSERT_EQ((entry[0] & 0x80) != 0, compressed == 1);
          VectorDestination destination;
          ASSERT_EQ(decodeImageEntry(
                        openBuffer(entry.data(), static_cast<std::int64_t>(entry.size()), false),
                        16384, destination),
                    0);
          ASSERT_EQ(destination.bytes, pixels);
        }
    // Left to itself the encoder is never larger than any forced choice.
    const std::size_t chosen = tools::encodeImageEntry(pixels, width, height).size();
    // The sizes compared are the 32 forced forms with compression off.
    for (int palette = 0; palette < 2; ++palette)
      for (int runBits = 0; runBits <= 15; ++runBits)
        EXPECT_LE(
            chosen,
            tools::encodeImageEntry(pixels, width, height, {palette == 1, runBits, false}).size());
  }
}

// A cut in the header or palette has to give a failure code, whereas a cut in the run stream may
// still succeed, because missing bits read as 0. Length 0 is included; the full length is not.
TEST(ImageDecoder, EntryCutAtEveryByteGivesDefinedPixelsOrAFailure) {
  std::mt19937 random(7);
  const Bytes pixels = randomPicture(random, 13, 6, 0);
  for (bool palette : {false, true}) {
    const Bytes entry = tools::encodeImageEntry(pixels, 13, 6, {palette, 3, false});
    for (std::size_t length = 0; length < entry.size(); ++length) {
      SCOPED_TRACE(testing::Message() << "palette " << palette << " length " << length);
      const Bytes cut(entry.begin(), entry.begin() + length);
      // Decoded over two different fills: anything left unwritten would differ.
      const Decoded zeros = decode(cut, 16384, 0x00), ones = decode(cut, 16384, 0xFF);
      EXPECT_EQ(zeros.code, ones.code);
      if (zeros.code == 0)
        EXPECT_EQ(zeros.pixels, ones.pixels);
      else
        EXPECT_TRUE(zeros.code == 5 || zeros.code == 6 || zeros.code == 8) << zeros.code;
    }
  }
}

// Gives the tests a temporary folder mounted as a source, so entries are opened by name through
// openFile. Sources are global state, hence the clearing both before and after a test.
class ImageEntryFailures : public testing::Test {
 protected:
  void SetUp() override {
    clearSources();
    ASSERT_TRUE(mountSource(folder.path().string()));
  }
  // Runs before the folder member is destroyed, so no source still refers to the folder when it
  // goes away.
  void TearDown() override { clearSources(); }

  void write(const std::string& name, const Bytes& bytes) {
    std::ofstream(folder.path() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  int load(const std::string& name, std::uint32_t maxDimension = 16384) {
    VectorDestination destination;
    return decodeImageEntry(openFile(name), maxDimension, destination);
  }

  test::TempFolder folder;
};

// A destination that cannot be made, as a failed staging buffer.
class NoDestination final : public ImageDestination {
 public:
  std::uint8_t* prepare(std::uint32_t, std::uint32_t) override { return nullptr; }
};

// Covers codes 1 to 9 except 3, which needs a failed allocation; code 10 has its own test below.
TEST_F(ImageEntryFailures, EachCodeFromACraftedEntry) {
  const Bytes good = hexBytes("01 2E 04 01 FF 02 00 00 FF FF 00 00 84");
  const Bytes lz4 = wrapped(good);
  Bytes badSize = lz4;
  // The body is 13 bytes, so D goes from 13 to 14 while the LZ4 data stays valid.
  badSize[1] = static_cast<std::uint8_t>(badSize[1] + 1);  // D one more than the block gives
  struct Case {
    const char* what;
    Bytes entry;  // none: the entry is missing
    int code;
    std::uint32_t maxDimension = 16384;
  };
  // Multi-byte fields are little-endian: 70 11 01 is 0x011170, or 70000, and E8 03 is 1000. With
  // three varying channels, 1000 palette entries would need 3000 bytes where only 10 are left,
  // which gives code 8.
  const Case cases[] = {
      {"missing", {}, 1},
      {"compressed, D above 2147483647", hexBytes("88 00 00 00 80 00 00 00"), 2},
      {"ten bytes claiming D = 2^31 - 1", hexBytes("88 FF FF FF 7F 01 02 03 04 05"), 2},
      {"compressed, LZ4 gives fewer bytes than D", badSize, 4},
      {"compressed, not LZ4 at all", hexBytes("82 10 FF FF FF"), 4},
      {"width x height 0", hexBytes("00 00 00 05 01 02 03 04"), 5},
      {"empty", hexBytes(""), 5},
      {"constants cut", hexBytes("00 00 02 02 01 02"), 6},
      {"F = 2^40", hexBytes("06 01 02 02 01 02 03 00 00 00 00 00 01"), 7},
      {"F = 1000, three varying channels, 10 bytes left",
       concat(hexBytes("02 0E 02 02 FF E8 03"), Bytes(10, 1)), 8},
      {"palette cut", hexBytes("01 01 02 01 01 02 03 03 10 20"), 8},
      {"width 70000 on a 16384 device", hexBytes("40 00 70 11 01 01 01 01 01 01"), 9},
      {"height above a small limit", hexBytes("00 00 01 09 01 02 03 04"), 9, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The position in the array serves as the entry name, which works because c is a reference
    // into cases; a copy would break the subtraction.
    const std::string name = std::to_string(&c - cases);
    // Only the "missing" case skips the write. The "empty" case also has no bytes but expects 5,
    // so it must exist as a zero-length file.
    if (c.code != 1 || !c.entry.empty()) write(name, c.entry);
    EXPECT_EQ(load(name, c.maxDimension), c.code);
  }
  // The unaltered compressed entry must load, which shows that the code 4 for badSize came from
  // the changed D alone.
  write("good", lz4);
  EXPECT_EQ(load("good"), 0);
  NoDestination none;
  // The entry is valid, so the null from prepare is what fails; it shares code 9 with pictures
  // above the size limit.
  EXPECT_EQ(decodeImageEntry(openFile("good"), 16384, none), 9);
}

TEST_F(ImageEntryFailures, PixelDataCutUnderAnOpenArchiveGivesCode10) {
  std::mt19937 random(3);
  const Bytes pixels = randomPicture(random, 30, 20, 0);
  const Bytes first = tools::encodeImageEntry(pixels, 30, 20, {false, 2, false});
  const Bytes last = tools::encodeImageEntry(pixels, 30, 20, {false, 1, false});
  const std::string path = (folder.path() / "cut.qha").string();
  ASSERT_EQ(tools::writeArchive(path, {{5, first}, {9, last}}), "");
  ASSERT_TRUE(mountSource(path));
  // The file loses the end of the last entry's pixel data after it was mounted.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - last.size() / 2);
  // Only the tail of the file is gone, so the earlier entry must still decode.
  EXPECT_EQ(load("5"), 0);
  // Unlike a short in-memory entry, whose missing bits read as 0, data that the mounted archive
  // can no longer deliver has to be reported as a failure.
  EXPECT_EQ(load("9"), 10);
}

}  // namespace
}  // namespace qh
