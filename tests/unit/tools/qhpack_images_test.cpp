// The real qhpack program converting a project's PNG files into image
// entries, checked through the engine's own decoder.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/entry_name.h"
#include "core/file_sources.h"
#include "graphics/image/image_decoder.h"
#include "graphics/image/image_entry_name.h"
#include "resources/resource_name.h"
#include "tests/support/test_support.h"
#include "tests/support/vector_destination.h"
#include "tools/archive/image_entry_writer.h"
#include "tools/archive/png_reader.h"

namespace qh {
namespace {

using test::VectorDestination;

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path kImagePictures = fs::path(QH_SOURCE_DIR) / "tests/fixtures/images/pictures";

// The pixels of an entry as the engine decodes them; empty when it fails.
Bytes decodedImageEntry(StreamPtr entry) {
  VectorDestination destination;
  if (decodeImageEntry(std::move(entry), 16384, destination) != 0) return {};
  return destination.bytes;
}

// A PNG written by libpng from 8-bit RGBA samples.
void writePng(const fs::path& path, std::uint32_t width, std::uint32_t height, const Bytes& rgba) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  ASSERT_TRUE(png_image_write_to_file(&image, path.string().c_str(), 0, rgba.data(), 0, nullptr))
      << image.message;
}

// A 16-bit PNG of `channels` samples a pixel (grey, grey and alpha, RGB,
// RGBA) written with libpng's full API, optionally interlaced, optionally
// with a gAMA chunk.
void writeDeepPng(const fs::path& path, std::uint32_t width, std::uint32_t height, int channels,
                  const std::vector<std::uint16_t>& samples, bool interlaced, double gamma = 0) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  const int types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                       PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, width, height, 16, types[channels - 1],
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (gamma > 0) png_set_gAMA(png, info, gamma);
  png_write_info(png, info);
  std::vector<std::uint8_t> bytes;  // big-endian samples, as the file holds them
  for (std::uint16_t sample : samples) {
    bytes.push_back(static_cast<std::uint8_t>(sample >> 8));
    bytes.push_back(static_cast<std::uint8_t>(sample & 0xFF));
  }
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y)
    rows[y] = bytes.data() + std::size_t{y} * width * channels * 2;
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// A PNG whose header says `width` x `height` and whose pixel data ends after
// the zlib header: decoding it fails at once.
std::string pngWithBrokenPixels(std::uint32_t width, std::uint32_t height) {
  auto bigEndian = [](std::size_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 8), static_cast<char>(value)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char byte : type + data) {
      crc ^= static_cast<std::uint8_t>(byte);
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return bigEndian(data.size()) + type + data + bigEndian(~crc);
  };
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         chunk("IHDR", bigEndian(width) + bigEndian(height) + std::string("\x08\x06\0\0\0", 5)) +
         chunk("IDAT", "\x78\x9c");
}

class QhpackImages : public testing::Test {
 protected:
  void SetUp() override { clearSources(); }
  void TearDown() override { clearSources(); }

  void write(const fs::path& name, const std::string& text) {
    fs::create_directories((folder.path() / name).parent_path());
    std::ofstream(folder.path() / name, std::ios::binary) << text;
  }
  void copyPicture(const std::string& picture, const fs::path& to) {
    fs::create_directories((folder.path() / to).parent_path());
    fs::copy_file(kImagePictures / picture, folder.path() / to,
                  fs::copy_options::overwrite_existing);
  }
  // A project whose Image folder is "art" and whose scripts are `scripts`.
  void writeProject(const std::string& imageNames, const std::string& script) {
    write("game/project.json",
          R"({"name": "g", "title": "G", "author": "QA", "year": "2026", "version": "1",
              "gameSize": [320, 180], "windowSize": [-1, -1], "minWindowSize": [1, 1],
              "maxWindowSize": [-1, -1], "startScript": "main", "lockGameSize": false,
              "resizable": true, "schemas": [], "languages": [""],
              "resources": {"Script": {"folder": "src", "names": []},
                            "Image": {"folder": "art", "names": [)" +
              imageNames + "]}}}");
    write("game/src/main.lua", script);
  }
  test::ProcessResult pack(const std::vector<std::string>& args) {
    return test::runProcess(QH_PACKER_PATH, args, folder.path());
  }
  static std::string entryOf(const std::string& resourceName) {
    Json::Value parameters;
    const std::string name = parseResourceName(resourceName, parameters).value_or(std::string());
    return hashEntryName(imageEntryNameFor("art/" + name.substr(0, name.find('{')), parameters));
  }

  test::TempFolder folder;
};

TEST_F(QhpackImages, OneEntryPerOptionSetTheGameNames) {
  copyPicture("rgba.png", "game/art/hero.png");
  copyPicture("grey.png", "game/art/tiles/wall.png");
  write("game/art/hero.png.json", R"([{"yFlip": "true"}, {"bgColor": [1, 2, 3]}])");
  writeProject(R"(["Hero", "hero{\"alphaMap\": true}"], ["Wall", "tiles/wall{\"srgb\": false}"])",
               "--@uses Image hero{ \"yFlip\" : true }\n--@uses Image tiles/wall{\"chunk\":1}\n"
               "--@uses Image hero{\"preMultiply\":false}\nreturn 1\n");
  const test::ProcessResult result = pack({"out.qha", "--project", "game"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  ASSERT_TRUE(mountSource((folder.path() / "out.qha").string()));

  // hero: the default, alphaMap, yFlip (header and sidecar spell it two
  // ways), preMultiply false, bgColor. wall: the default only ("srgb" and
  // "chunk" select no entry of their own). Then setup.dat and the script.
  const std::string hero[] = {"hero", R"(hero{"alphaMap":true})", R"(hero{"yFlip":true})",
                              R"(hero{"preMultiply":false})", R"(hero{"bgColor":[1,2,3]})"};
  for (const std::string& name : hero)
    EXPECT_FALSE(decodedImageEntry(openFile(entryOf(name))).empty()) << name;
  EXPECT_FALSE(decodedImageEntry(openFile(entryOf("tiles/wall"))).empty());
  EXPECT_EQ(listMountedArchiveEntries().size(), 5u + 1u + 2u);

  // The pixels: premultiplied unless asked not to; the bottom row first
  // unless yFlip keeps the file's order.
  tools::PngPixels png;
  ASSERT_EQ(tools::readPng((kImagePictures / "rgba.png").string(), png), "");
  const std::size_t row = std::size_t{png.width} * 4;
  auto bottomFirst = [&](const Bytes& rows) {
    Bytes reversed;
    for (std::uint32_t y = png.height; y-- > 0;)
      reversed.insert(reversed.end(), rows.begin() + y * row, rows.begin() + (y + 1) * row);
    return reversed;
  };
  Bytes premultiplied = png.bgra;
  Json::Value flipOnly;
  parseResourceName(R"(x{"yFlip":true})", flipOnly);
  tools::applyImageOptions(premultiplied, png.width, png.height, flipOnly);
  EXPECT_EQ(decodedImageEntry(openFile(entryOf("hero"))), bottomFirst(premultiplied));
  EXPECT_EQ(decodedImageEntry(openFile(entryOf(R"(hero{"preMultiply":false})"))),
            bottomFirst(png.bgra));
  EXPECT_EQ(decodedImageEntry(openFile(entryOf(R"(hero{"yFlip":true})"))), premultiplied);

  // The listing names each entry as the game first names it: project.json,
  // then the scripts, then the sidecar; the default entry by its base name.
  const test::ProcessResult listed = pack({"--list", "out.qha", "--project", "game"});
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  for (const char* line :
       {" Image hero\n", " Image hero{\"alphaMap\": true}\n", " Image hero{ \"yFlip\" : true }\n",
        " Image hero{\"preMultiply\":false}\n", " Image hero{\"bgColor\":[1,2,3]}\n",
        " Image tiles/wall{\"srgb\": false}\n"})
    EXPECT_NE(listed.output.find(line), std::string::npos) << line << listed.output;
}

TEST_F(QhpackImages, SrgbFalseNamesPremultiplyTheSharedEntryAsStoredUnlessAnSrgbNameShares) {
  // soft.png: 50 % white, 50 % red. "raw" is named only with "srgb" false,
  // "both" also without it (so sampled as sRGB through the same entry), and
  // "plain" only by default.
  for (const char* name : {"raw", "both", "plain"})
    copyPicture("soft.png", fs::path("game/art") / (std::string(name) + ".png"));
  writeProject(R"(["Raw", "raw{\"srgb\": false}"])",
               "--@uses Image both\n--@uses Image both{\"srgb\":false}\nreturn 1\n");
  const test::ProcessResult result = pack({"out.qha", "--project", "game"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  ASSERT_TRUE(mountSource((folder.path() / "out.qha").string()));
  const Bytes linear = {128, 128, 128, 128, 0, 0, 128, 128};
  const Bytes srgb = {188, 188, 188, 128, 0, 0, 188, 128};
  EXPECT_EQ(decodedImageEntry(openFile(entryOf("raw"))), linear);
  EXPECT_EQ(decodedImageEntry(openFile(entryOf("both"))), srgb);
  EXPECT_EQ(decodedImageEntry(openFile(entryOf("plain"))), srgb);
  EXPECT_NE(result.output.find("warning: both: one entry is named both with \"srgb\" false"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("raw:"), std::string::npos) << result.output;
}

TEST(ImageConversion, PremultipliesInLinearLightForSrgbAndAsStoredForLinearFormats) {
  // Pixels B, G, R, A, one row each, and the colours stored: sampled as sRGB
  // (the sRGB byte of the decoded colour times alpha, worked out by hand
  // with the IEC 61966-2-1 curves), and sampled as linear values
  // ((c * alpha + 127) / 255).
  using Pixel = std::array<std::uint8_t, 4>;
  using Colour = std::array<std::uint8_t, 3>;
  struct Case {
    Pixel pixel;
    Colour srgb, linear;
  };
  const Case cases[] = {
      {{77, 77, 77, 255}, {77, 77, 77}, {77, 77, 77}},  // opaque
      {{0, 0, 0, 255}, {0, 0, 0}, {0, 0, 0}},
      {{255, 255, 255, 0}, {0, 0, 0}, {0, 0, 0}},                // clear
      {{255, 255, 255, 128}, {188, 188, 188}, {128, 128, 128}},  // 50 % white: 187.84
      {{0, 0, 255, 128}, {0, 0, 188}, {0, 0, 128}},              // 50 % red
      {{255, 255, 255, 127}, {187, 187, 187}, {127, 127, 127}},  // 187.19
      {{200, 1, 127, 128}, {147, 1, 92}, {100, 1, 64}},          // 146.57, 0.50, 91.80
      {{255, 128, 127, 1}, {13, 3, 3}, {1, 1, 0}},               // 12.71, 2.79, 2.74
  };
  Bytes pixels;
  for (const Case& c : cases) pixels.insert(pixels.end(), c.pixel.begin(), c.pixel.end());
  const auto height = static_cast<std::uint32_t>(std::size(cases));
  // yFlip keeps the rows in the table's order.
  const struct {
    const char* options;
    bool srgb;
  } sets[] = {{R"({"yFlip":true})", true},
              {R"({"yFlip":true,"srgb":true})", true},
              {R"({"yFlip":true,"srgb":false})", false},
              {R"({"yFlip":true,"alphaMap":true})", false},
              {R"({"yFlip":true,"spinMap":"true","srgb":true})", false}};
  for (const auto& set : sets) {
    SCOPED_TRACE(set.options);
    Json::Value options;
    parseResourceName(std::string("x") + set.options, options);
    Bytes converted = pixels;
    tools::applyImageOptions(converted, 1, height, options);
    for (std::uint32_t i = 0; i < height; ++i) {
      SCOPED_TRACE(i);
      const Colour& expected = set.srgb ? cases[i].srgb : cases[i].linear;
      EXPECT_EQ((Colour{converted[i * 4], converted[i * 4 + 1], converted[i * 4 + 2]}), expected);
      EXPECT_EQ(converted[i * 4 + 3], cases[i].pixel[3]);
    }
  }

  // Every opaque colour keeps its byte and every clear one is all zero,
  // whatever the format.
  Bytes edges;
  for (int c = 0; c < 256; ++c) {
    const auto byte = static_cast<std::uint8_t>(c);
    edges.insert(edges.end(), {byte, byte, byte, 255, byte, byte, byte, 0});
  }
  for (const auto& set : sets) {
    SCOPED_TRACE(set.options);
    Json::Value options;
    parseResourceName(std::string("x") + set.options, options);
    Bytes converted = edges;
    tools::applyImageOptions(converted, 2, 256, options);
    for (int c = 0; c < 256; ++c) {
      const auto byte = static_cast<std::uint8_t>(c);
      EXPECT_EQ((Bytes(converted.begin() + c * 8, converted.begin() + c * 8 + 8)),
                (Bytes{byte, byte, byte, 255, 0, 0, 0, 0}))
          << c;
    }
  }

  // Without premultiplication the pixels stay; by default the bottom row
  // comes first.
  Json::Value asStored;
  parseResourceName(R"(x{"preMultiply":false})", asStored);
  Bytes flipped = pixels;
  tools::applyImageOptions(flipped, 1, height, asStored);
  for (std::uint32_t i = 0; i < height; ++i)
    EXPECT_EQ((Pixel{flipped[i * 4], flipped[i * 4 + 1], flipped[i * 4 + 2], flipped[i * 4 + 3]}),
              cases[height - 1 - i].pixel)
        << i;
}

TEST_F(QhpackImages, TwoRunsGiveTheSameArchive) {
  const std::string fixture = (fs::path(QH_SOURCE_DIR) / "tests/fixtures/images").string();
  ASSERT_EQ(pack({"a.qha", "--project", fixture}).exitCode, 0);
  ASSERT_EQ(pack({"b.qha", "--project", fixture}).exitCode, 0);
  std::ifstream a(folder.path() / "a.qha", std::ios::binary),
      b(folder.path() / "b.qha", std::ios::binary);
  const std::string first{std::istreambuf_iterator<char>(a), {}};
  const std::string second{std::istreambuf_iterator<char>(b), {}};
  EXPECT_GT(first.size(), 1000u);
  EXPECT_EQ(first, second);
}

TEST_F(QhpackImages, RefusesBadPicturesAndOptionsNamingTheFile) {
  std::ifstream png(kImagePictures / "wide.png", std::ios::binary);
  const std::string wide{std::istreambuf_iterator<char>(png), {}};
  struct Case {
    const char* what;
    const char* file;  // written into the Image folder
    std::string content;
    const char* named;  // in the message
  };
  const Case cases[] = {
      {"not a PNG", "art/text.png", "hello", "art/text.png"},
      {"a PNG cut short", "art/cut.png", wide.substr(0, wide.size() / 2), "art/cut.png"},
      {"a sidecar that is no JSON", "art/ok.png.json", "[{", "art/ok.png.json"},
      {"a sidecar that is no array", "art/ok.png.json", R"({"yFlip": true})", "art/ok.png.json"},
      {"an option that is no object", "art/ok.png.json", R"([{"yFlip": true}, 3])",
       "art/ok.png.json"},
      {"a sidecar nested too deep", "art/ok.png.json",
       "[" + std::string(1001, '[') + std::string(1001, ']') + "]",
       "art/ok.png.json: values nest deeper than 1000 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder.path() / "game");
    writeProject("", "return 1\n");
    copyPicture("one.png", "game/art/ok.png");
    write(fs::path("game") / c.file, c.content);
    const test::ProcessResult result = pack({"out.qha", "--project", "game"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find(c.named), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(folder.path() / "out.qha"));
  }

  const std::pair<std::string, const char*> badOptions[] = {
      {"[1]", "must be one JSON object"},
      {"{bad", "Line 1"},
      {"3", "must be one JSON object"},
      {R"({"yFlip": )" + std::string(1001, '[') + std::string(1001, ']') + "}",
       "values nest deeper than 1000 levels"},
  };
  for (const auto& [options, message] : badOptions) {
    SCOPED_TRACE(message);
    const test::ProcessResult result =
        pack({"--image", (kImagePictures / "one.png").string(), "one.bin", "--options", options});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("one.png: --options: "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(message), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(folder.path() / "one.bin"));
  }
  const test::ProcessResult missing = pack({"--image", "nothing.png", "x.bin"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.output.find("nothing.png"), std::string::npos) << missing.output;
}

// The engine loads no picture with a side above 16384: such a picture is
// refused from its header, before a pixel is decoded (or memory taken).
TEST_F(QhpackImages, SidesAbove16384AreRefusedFromTheHeader) {
  // The largest side that packs: one entry file, decoded as it was.
  writePng(folder.path() / "long.png", 16384, 1, Bytes(16384 * 4, 200));
  const test::ProcessResult result =
      pack({"--image", "long.png", "long.bin", "--options", R"({"preMultiply": false})"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output, "");
  // A folder source finds the entry file by its hashed name.
  const std::string name = hashEntryName("anything");
  fs::rename(folder.path() / "long.bin", folder.path() / name);
  ASSERT_TRUE(mountSource(folder.path().string()));
  StreamPtr entry = openFile(name);
  EXPECT_EQ(entry->size(), 9);  // one constant colour: the header fields only
  VectorDestination destination;
  EXPECT_EQ(decodeImageEntry(std::move(entry), 16384, destination), 0);
  EXPECT_EQ(destination.bytes, Bytes(16384 * 4, 200));
  clearSources();

  // Pixel data that no decoder could read behind a header of 20000 x 20000:
  // the refusal comes from the header alone.
  write("game/art/sky.png", pngWithBrokenPixels(20000, 20000));
  writePng(folder.path() / "game/art/wide.png", 16385, 1, Bytes(16385 * 4, 200));
  writeProject("", "return 1\n");
  const std::string sky =
      "sky.png: 20000x20000 has a side above 16384, the largest picture side "
      "the engine loads";
  const struct {
    std::vector<std::string> args;
    const char* output;  // the file not written
    std::string message;
  } cases[] = {
      {{"--image", "game/art/sky.png", "sky.bin"}, "sky.bin", sky},
      {{"--image", "game/art/wide.png", "wide.bin"},
       "wide.bin",
       "wide.png: 16385x1 has a side above 16384"},
      {{"out.qha", "--project", "game"}, "out.qha", sky},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const test::ProcessResult refused = pack(c.args);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find(c.message), std::string::npos) << refused.output;
    EXPECT_FALSE(fs::exists(folder.path() / c.output));
  }
}

TEST_F(QhpackImages, InterlacedSixteenBitPicturesMatchTheirTwins) {
  // Odd sizes leave every interlacing pass a different shape.
  constexpr std::uint32_t kWidth = 11, kHeight = 9;
  for (int channels = 1; channels <= 4; ++channels) {
    SCOPED_TRACE(channels);
    std::vector<std::uint16_t> samples;
    for (std::uint32_t i = 0; i < kWidth * kHeight * channels; ++i)
      samples.push_back(static_cast<std::uint16_t>((i * 7919u + 0x1234u) & 0xFFFF));
    const fs::path plain = folder.path() / "plain.png", interlaced = folder.path() / "adam7.png";
    writeDeepPng(plain, kWidth, kHeight, channels, samples, false);
    writeDeepPng(interlaced, kWidth, kHeight, channels, samples, true);
    tools::PngPixels twin, read;
    ASSERT_EQ(tools::readPng(plain.string(), twin), "");
    ASSERT_EQ(tools::readPng(interlaced.string(), read), "");
    EXPECT_EQ(read.width, kWidth);
    EXPECT_EQ(read.height, kHeight);
    EXPECT_EQ(read.bgra, twin.bgra);
    // Each sample scaled to 8 bits, grey spread to the colours, opaque
    // without alpha.
    for (std::uint32_t p = 0; p < kWidth * kHeight; ++p) {
      auto at = [&](int c) { return std::lround(samples[p * channels + c] / 257.0); };
      const bool colour = channels >= 3, alpha = channels % 2 == 0;
      const long red = at(0), green = colour ? at(1) : red, blue = colour ? at(2) : red;
      const long opacity = alpha ? at(channels - 1) : 255;
      const std::uint8_t* got = &read.bgra[p * 4];
      ASSERT_LE(std::labs(got[0] - blue), 1) << p;
      ASSERT_LE(std::labs(got[1] - green), 1) << p;
      ASSERT_LE(std::labs(got[2] - red), 1) << p;
      ASSERT_LE(std::labs(got[3] - opacity), 1) << p;
    }
  }
}

TEST_F(QhpackImages, GammaChunksChangeNoPixel) {
  const std::vector<std::uint16_t> grey(4, 127 * 257);
  writeDeepPng(folder.path() / "linear.png", 2, 2, 1, grey, false, 1.0);
  writeDeepPng(folder.path() / "none.png", 2, 2, 1, grey, false);
  for (const char* file : {"linear.png", "none.png"}) {
    SCOPED_TRACE(file);
    tools::PngPixels pixels;
    ASSERT_EQ(tools::readPng((folder.path() / file).string(), pixels), "");
    EXPECT_EQ(pixels.bgra, (Bytes{127, 127, 127, 255, 127, 127, 127, 255, 127, 127, 127, 255, 127,
                                  127, 127, 255}));
  }
}

TEST_F(QhpackImages, ExtensionsInAnyCaseAndNamesWithoutAFile) {
  copyPicture("rgba.png", "game/art/Hero.PNG");
  writeProject(R"(["Hero", "Hero"])", "return 1\n");
  ASSERT_EQ(pack({"out.qha", "--project", "game"}).exitCode, 0);
  ASSERT_TRUE(mountSource((folder.path() / "out.qha").string()));
  EXPECT_FALSE(decodedImageEntry(openFile(entryOf("Hero"))).empty());
  clearSources();

  writeProject(R"(["Hero", "Hero"], ["Gone", "gone{\"yFlip\": true}"])", "return 1\n");
  const test::ProcessResult refused = pack({"out.qha", "--project", "game"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.output.find("project.json: the Image name 'gone{\"yFlip\": true}' has no "
                                "file 'gone'"),
            std::string::npos)
      << refused.output;
}

}  // namespace
}  // namespace qh
