// The real qhpack program packing fonts: the fixture archive (DejaVu Sans
// and a two-page atlas font) listed, loaded by real loader threads and its
// pages decoded; refusals of bad atlas fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "graphics/image/image_decoder.h"
#include "graphics/image/image_entry_name.h"
#include "resources/resource_kind.h"
#include "tests/support/font_test_support.h"
#include "tests/support/packer_folder.h"
#include "tests/support/vector_destination.h"

namespace qh {
namespace {

using test::VectorDestination;

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path kAtlas = fs::path(QH_SOURCE_DIR) / "tests/fixtures/fonts/atlas";
// A resource name with its options as JSON behind it. The options are part of the name, so
// "letters" alone names something else.
const char* kLetters = R"(letters{"type":"bitmap"})";

// The options under which an atlas font's pages are stored as Images. A page looked up without
// them would give another entry name.
Json::Value alphaMap() {
  Json::Value options(Json::objectValue);
  options["alphaMap"] = true;
  return options;
}

// A failing run is recorded, but the output is still returned, since a function with a result
// cannot use ASSERT.
std::string packerOutput(const std::vector<std::string>& args) {
  const test::ProcessResult result = test::runProcess(QH_PACKER_PATH, args);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  return result.output;
}

// A font collection (".ttc") whose two faces are both `font`.
Bytes collectionOf(const Bytes& font) {
  constexpr std::uint32_t kHeader = 20;  // tag, version, count, two offsets
  // Font files keep their numbers with the high byte first, so the shift goes 24, 16, 8, 0.
  auto u32 = [](Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  };
  Bytes collection(kHeader);
  std::copy_n("ttcf", 4, collection.begin());
  u32(collection, 4, 0x00010000);
  u32(collection, 8, 2);
  // Both faces point to the same copy of the font at byte 20, right behind the header, so the
  // collection holds the font's data once.
  u32(collection, 12, kHeader);
  u32(collection, 16, kHeader);
  collection.insert(collection.end(), font.begin(), font.end());
  // Table offsets count from the collection's start.
  const std::size_t tables = std::size_t{font[4]} << 8 | font[5];
  for (std::size_t table = 0; table < tables; ++table) {
    // Behind the header come the font's own 12 bytes and then 16 bytes for each table, with the
    // offset 8 bytes into each. For table 0 that is 20 + 12 + 8 = 40.
    const std::size_t at = kHeader + 12 + table * 16 + 8;
    std::uint32_t offset = 0;
    for (int i = 0; i < 4; ++i) offset = offset << 8 | collection[at + i];
    // The font moved 20 bytes back in the file, so a table that was at 300 is now found at 320.
    // Without this, every table would be read 20 bytes too early.
    u32(collection, at, offset + kHeader);
  }
  return collection;
}

using QhpackFonts = test::FontTest;

TEST_F(QhpackFonts, TheFixtureListsItsFontAndPageEntries) {
  const std::string archive = test::fontFixtureArchive().string();
  // Sets, because the order in which the archive lists its entries is not part of what is tested.
  std::set<std::string> listed;
  std::istringstream lines(packerOutput({"--list", archive}));
  // Takes the words in pairs, so it relies on each line holding just a number and a size. That is
  // the form without --project; with it the names follow.
  for (std::string number, size; lines >> number >> size;) listed.insert(number);
  std::set<std::string> expected;
  for (const std::string& logical :
       {test::fontEntryOf("DejaVuSans"), test::fontEntryOf(kLetters),
        imageEntryNameFor("letters0", alphaMap()), imageEntryNameFor("letters1", alphaMap())}) {
    // The listing shows hashes only, so the expected names are put through the packer's own --hash
    // to be comparable.
    std::string hash = packerOutput({"--hash", logical});
    hash.pop_back();  // the line feed
    expected.insert(hash);
  }
  EXPECT_EQ(listed, expected);
}

TEST_F(QhpackFonts, TheFixtureLoadsAsItsJsonSays) {
  ASSERT_TRUE(mountSource(test::fontFixtureArchive().string()));
  const auto fonts = loaded(std::vector<std::string>{"DejaVuSans", kLetters});
  // The class of the loaded object tells how the font was read: an outline font for the plain
  // name, a bitmap font for the name with its type.
  EXPECT_NE(dynamic_cast<OutlineFont*>(test::fontOf(fonts[0])), nullptr);
  const auto* font = dynamic_cast<BitmapFont*>(test::fontOf(fonts[1]));
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->nativeSize, 8);
  EXPECT_EQ(font->lineHeight, 10);
  EXPECT_EQ(font->base, 8);
  ASSERT_EQ(font->pageCount, 2);
  Json::Value parameters;
  // The expected name goes through the same parser as a name given by a game, so the comparison
  // does not depend on how the options are spelt out in the stored form.
  EXPECT_EQ(font->pages[1]->name, *parseResourceName(R"(letters1{"alphaMap":true})", parameters));
  // Puts the eight numbers in one vector, so a mismatch prints the whole glyph at once.
  auto fields = [](const BitmapGlyph& g) {
    return std::vector<int>{g.x, g.y, g.width, g.height, g.xOffset, g.yOffset, g.advance, g.page};
  };
  // y: the page's height minus the JSON's top row (12 - 1, 8 - 2).
  EXPECT_EQ(fields(font->glyphs.at('F')), std::vector<int>({2, 11, 4, 6, 1, -6, 6, 0}));
  EXPECT_EQ(fields(font->glyphs.at('B')), std::vector<int>({1, 6, 3, 3, 0, -5, 4, 1}));
  // A space has no ink, so its size is 0 by 0, but it still advances by 3. Its y is the page's
  // height minus a top row of 0, 12 - 0.
  EXPECT_EQ(fields(font->glyphs.at(' ')), std::vector<int>({0, 12, 0, 0, 0, 0, 3, 0}));
  // A pair is kept with one of its two glyphs only: B's map names F, while F's own map stays
  // empty.
  EXPECT_EQ(font->glyphs.at('B').kerning, (std::map<std::uint32_t, std::int16_t>{{'F', -1}}));
  EXPECT_TRUE(font->glyphs.at('F').kerning.empty());

  // Page rows count from the bottom: row y - 1 is the F's top bar, row
  // y - 6 its foot, so the quad's corner p0 = (x, y) is the glyph's top-left.
  VectorDestination page(0);
  ASSERT_EQ(decodeImageEntry(openFile(hashEntryName(imageEntryNameFor("letters0", alphaMap()))),
                             16384, page),
            0);
  const BitmapGlyph& f = font->glyphs.at('F');
  std::vector<std::string> rows;
  // Goes from the top row down. With y = 11 and a height of 6 it visits rows 10 to 5, so `rows`
  // reads like the printed letter.
  for (int row = f.y - 1; row >= f.y - f.height; --row) {
    std::string ink;
    // Four bytes a pixel with alpha last, hence the * 4 + 3. Any alpha but 0 counts as ink.
    for (int column = f.x; column < f.x + f.width; ++column)
      ink +=
          page.bytes[(std::size_t{static_cast<std::uint32_t>(row)} * page.width + column) * 4 + 3]
              ? '#'
              : '.';
    rows.push_back(ink);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"####", "#...", "###.", "#...", "#...", "#..."}));
}

TEST_F(QhpackFonts, AProjectsFontFolderPacksBothKinds) {
  const fs::path game = folder.path() / "game";
  fs::create_directories(game / "type/ui");
  fs::create_directories(game / "src");
  // The pages lie beside the font's JSON, which names them without a folder.
  for (const char* file : {"letters.font.json", "letters0.png", "letters1.png"})
    fs::copy_file(kAtlas / file, game / "type/ui" / file);
  fs::copy_file(QH_DEJAVU_SANS, game / "type/DejaVu.ttf");
  // The collection is written with an upper-case extension, so this also shows that ".TTC" is
  // recognised.
  const Bytes collection = collectionOf(test::dejaVuSansBytes());
  std::ofstream(game / "type/Pair.TTC", std::ios::binary)
      .write(reinterpret_cast<const char*>(collection.data()),
             static_cast<std::streamsize>(collection.size()));
  std::ofstream(game / "src/main.lua") << "return 1\n";
  std::ofstream(game / "project.json")
      << R"({"name": "g", "title": "G", "author": "QA", "year": "2026", "version": "1",
             "gameSize": [320, 180], "windowSize": [-1, -1], "minWindowSize": [1, 1],
             "maxWindowSize": [-1, -1], "startScript": "main", "lockGameSize": false,
             "resizable": true, "schemas": [], "languages": [""],
             "resources": {"Script": {"folder": "src", "names": []},
                           "Image": {"folder": "art", "names": []},
                           "Font": {"folder": "type", "names": [
                             ["Letters", "ui/letters{\"type\":\"bitmap\"}"],
                             ["Body", "DejaVu"], ["Both", "Pair"]]}}})";
  // Packs with relative names from the temporary folder, while the listing below uses full paths,
  // because `packerOutput` sets no working folder.
  const test::ProcessResult result =
      test::runProcess(QH_PACKER_PATH, {"out.qha", "--project", "game"}, folder.path());
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // Listed by the names the game gives them.
  const std::string listing =
      packerOutput({"--list", (folder.path() / "out.qha").string(), "--project", game.string()});
  for (const char* named :
       {R"( Font ui/letters{"type":"bitmap"})", " Font DejaVu", " Font Pair",
        R"( Image ui/letters0{"alphaMap":true})", R"( Image ui/letters1{"alphaMap":true})"})
    EXPECT_NE(listing.find(std::string(named) + "\n"), std::string::npos) << named << listing;
  ASSERT_TRUE(mountSource((folder.path() / "out.qha").string()));
  // The pages are Images, so their entries stand behind the Image kind's folder "art", with the
  // subfolder "ui" kept. Their files lie in "type/ui", and no "art" folder exists on disk.
  for (const std::string& logical :
       {test::fontEntryOf(R"(type/ui/letters{"type":"bitmap"})"), test::fontEntryOf("type/DejaVu"),
        test::fontEntryOf("type/Pair"), imageEntryNameFor("art/ui/letters0", alphaMap()),
        imageEntryNameFor("art/ui/letters1", alphaMap())})
    EXPECT_FALSE(isNullStream(openFile(hashEntryName(logical)))) << logical;
  // Loaded with the folders the project gives the kinds once started.
  resourceKinds["Font"].folder = "type/";
  const auto fonts =
      loaded(std::vector<std::string>{R"(ui/letters{"type":"bitmap"})", "DejaVu", "Pair"});
  // `resourceKinds` is shared by the whole test program, so the folder is put back to empty for
  // the tests that follow.
  resourceKinds["Font"].folder.clear();
  const auto* atlas = dynamic_cast<BitmapFont*>(test::fontOf(fonts[0]));
  ASSERT_NE(atlas, nullptr);
  ASSERT_EQ(atlas->pageCount, 2);
  Json::Value parameters;
  // The page's name has the font's subfolder but neither kind's folder: "ui/letters0", not
  // "art/ui/letters0".
  EXPECT_EQ(atlas->pages[0]->name,
            *parseResourceName(R"(ui/letters0{"alphaMap":true})", parameters));
  EXPECT_NE(dynamic_cast<OutlineFont*>(test::fontOf(fonts[1])), nullptr);
  EXPECT_NE(dynamic_cast<OutlineFont*>(test::fontOf(fonts[2])), nullptr);
}

// A Font section with the folder "" takes its fonts from --font, given before
// or after the project: a name that none gives is refused by name (the
// engine would draw its texts as nothing), and what they give is listed by
// the names the project gives it.
TEST_F(QhpackFonts, FontsLeftToTheCommandLineMustBeGivenAndAreListedByName) {
  const fs::path game = folder.path() / "game";
  fs::create_directories(game / "src");
  std::ofstream(game / "src/main.lua") << "return 1\n";
  std::ofstream(game / "project.json") << test::projectJsonWith(
      R"({"Script": {"folder": "src", "names": []},
          "Font": {"folder": "", "names": [["Body", "DejaVuSans"], ["Title", "DejaVuSans"],
                                           ["Letters", "letters{\"type\":\"bitmap\"}"]]}})");
  const std::string json = (game / "project.json").generic_string();
  const std::string atlas = (kAtlas / "letters.font.json").string();
  // `refusedName` is the full name from the project, `refusedBase` the part before the options,
  // which is what --font takes. DejaVuSans is used by two names, yet it is reported once, and the
  // run stops at the first name without a file.
  const struct {
    std::vector<std::string> fonts;  // --font arguments, before and after --project
    std::string refusedName, refusedBase;
  } cases[] = {
      {{}, "DejaVuSans", "DejaVuSans"},
      {{"--font", "DejaVuSans", QH_DEJAVU_SANS}, R"(letters{"type":"bitmap"})", "letters"},
      // An atlas font named without its type is another entry than the name's.
      {{"--font", "DejaVuSans", QH_DEJAVU_SANS, "--font", "letters", QH_DEJAVU_SANS},
       R"(letters{"type":"bitmap"})",
       "letters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusedName);
    // Here the fonts follow --project. The successful run further down puts one on each side of
    // it.
    std::vector<std::string> args = {"out.qha", "--project", game.string()};
    args.insert(args.end(), c.fonts.begin(), c.fonts.end());
    const test::ProcessResult result = test::runProcess(QH_PACKER_PATH, args, folder.path());
    EXPECT_EQ(result.exitCode, 1);
    // Compared whole, so a second message, or one for another name, would fail the case.
    EXPECT_EQ(result.output, "qhpack: " + json + ": the Font name '" + c.refusedName +
                                 "' has no file: the Font folder is \"\", and no --font " +
                                 c.refusedBase + " FILE gives one; add --font " + c.refusedBase +
                                 " FILE or remove the name\n");
    EXPECT_FALSE(fs::exists(folder.path() / "out.qha"));
  }
  const test::ProcessResult packed =
      test::runProcess(QH_PACKER_PATH,
                       {"out.qha", "--font", "letters", atlas, "--project", game.string(), "--font",
                        "DejaVuSans", QH_DEJAVU_SANS},
                       folder.path());
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  const std::string listing =
      packerOutput({"--list", (folder.path() / "out.qha").string(), "--project", game.string()});
  // The font was given as plain "letters", but it is listed with its type, which comes from the
  // file being an atlas font.
  for (const char* named : {" Font DejaVuSans\n", " Font letters{\"type\":\"bitmap\"}\n"})
    EXPECT_NE(listing.find(named), std::string::npos) << named << listing;
}

using QhpackFontRefusals = test::PackerFolderTest;

TEST_F(QhpackFontRefusals, BadFontsNameTheFileAndWriteNoArchive) {
  fs::copy_file(kAtlas / "letters0.png", folder.path() / "page.png");
  write("plain.ttf.txt", "x");
  // The fields without their braces, so that each case can add its glyphs and close the object
  // itself.
  const std::string good = R"("nativeSize": 8, "lineHeight": 10, "base": 8, "pages": ["page.png"])";
  const std::string glyph =
      R"({"id": 65, "x": 0, "y": 0, "width": 4, "height": 4, "xoffset": 0, "yoffset": 0, )"
      R"("xadvance": 4, "page": 0})";
  // Changes the first match of `from` in the one valid glyph. The text must be there, as `replace`
  // throws when `find` gives npos.
  auto withGlyph = [&](const std::string& from, const std::string& to) {
    std::string changed = glyph;
    changed.replace(changed.find(from), from.size(), to);
    return "{" + good + R"(, "glyphs": [)" + changed + "]}";
  };
  // Each case breaks one rule. A glyph at x 13 that is 4 wide ends at 17; at y 9 and 4 high it
  // ends at 13, past the page's 12 rows. Page 1 is refused because the only page has index 0. An
  // offset of 40000 does not fit a signed 16-bit number. The first case lacks its closing brace.
  const struct {
    std::string file, json, message;
  } cases[] = {
      {"broken.font.json", "{" + good, "bad JSON"},
      {"outside.font.json", withGlyph(R"("x": 0)", R"("x": 13)"), "glyph 0 (id 65): lies outside"},
      {"tall.font.json", withGlyph(R"("y": 0)", R"("y": 9)"), "lies outside its page"},
      {"pageless.font.json", withGlyph(R"("page": 0)", R"("page": 1)"), "page 1 is not one"},
      {"wide.font.json", withGlyph(R"("xoffset": 0)", R"("xoffset": 40000)"), "\"xoffset\""},
      {"missing.font.json",
       R"({"nativeSize": 8, "lineHeight": 10, "base": 8, "pages": ["gone.png"], "glyphs": []})",
       "gone.png"},
      {"nobase.font.json",
       R"({"nativeSize": 8, "lineHeight": 10, "pages": ["page.png"], "glyphs": []})", "\"base\""},
      {"deep.font.json",
       "{" + good + R"(, "glyphs": )" + std::string(1001, '[') + std::string(1001, ']') + "}",
       "bad JSON: values nest deeper than 1000 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write(c.file, c.json);
    const test::ProcessResult result = pack({"out.qha", "--font", "f", c.file});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find(c.file), std::string::npos) << result.output;
    // Checked apart from the file name, since the message must say both where the fault is and
    // what it is.
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    // Holds for all the cases because nothing has been packed into this folder yet. The runs that
    // succeed must stay below these checks, as they leave an out.qha behind.
    EXPECT_FALSE(fs::exists(folder.path() / "out.qha"));
  }
  const test::ProcessResult unreadable = pack({"out.qha", "--font", "f", "nowhere.ttf"});
  EXPECT_EQ(unreadable.exitCode, 1);
  EXPECT_NE(unreadable.output.find("nowhere.ttf"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder.path() / "out.qha"));
  // A good one packs.
  write("good.font.json", withGlyph(R"("id": 65)", R"("id": 66)"));
  EXPECT_EQ(pack({"out.qha", "--font", "f", "good.font.json"}).exitCode, 0);
  // Kerning for characters the font lacks packs, with a warning naming them.
  write("kerned.font.json", "{" + good + R"(, "glyphs": [)" + glyph +
                                R"(], "kernings": [{"first": 65, "second": 90, "amount": 1},
                                   {"first": 1114111, "second": 65, "amount": 2}]})");
  // 65 is the only glyph, so 90 (U+005A) and 1114111 (U+10FFFF, the last code point) are the ones
  // reported. The bad characters stand once as second and once as first of a pair, so both places
  // are looked at.
  const test::ProcessResult kerned = pack({"out.qha", "--font", "f", "kerned.font.json"});
  EXPECT_EQ(kerned.exitCode, 0);
  EXPECT_NE(kerned.output.find("warning: kerned.font.json: kerning pairs name characters the "
                               "font lacks (ignored): U+005A U+10FFFF"),
            std::string::npos)
      << kerned.output;
}

TEST_F(QhpackFontRefusals, FreeTypeMustOpenOutlineFontsWithOutlines) {
  // The extension promises a font, but the text inside is none, so the refusal must come from
  // FreeType opening the file.
  write("notes.ttf", "These are words, not a font.");
  const test::ProcessResult refused = pack({"out.qha", "--font", "f", "notes.ttf"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.output.find("notes.ttf: FreeType cannot open it as a font"), std::string::npos)
      << refused.output;
  EXPECT_FALSE(fs::exists(folder.path() / "out.qha"));

  // A bitmap-only face (here a BDF font) opens but has nothing to draw text with.
  std::string bdf =
      "STARTFONT 2.1\nFONT -misc-dots-medium-r-normal--8-80-75-75-c-80-iso10646-1\n"
      "SIZE 8 75 75\nFONTBOUNDINGBOX 8 8 0 0\nSTARTPROPERTIES 3\nFAMILY_NAME \"dots\"\n"
      "FONT_ASCENT 8\n"
      "FONT_DESCENT 0\nENDPROPERTIES\nCHARS 1\nSTARTCHAR A\nENCODING 65\nSWIDTH 500 0\n"
      "DWIDTH 8 0\nBBX 8 8 0 0\nBITMAP\n";
  // Eight rows of FF fill the 8 by 8 box announced by the BBX line, one byte a row.
  for (int row = 0; row < 8; ++row) bdf += "FF\n";
  bdf += "ENDCHAR\nENDFONT\n";
  // FreeType goes by the content, so a BDF font opens although the file is called ".TTF".
  write("dots.TTF", bdf);
  const test::ProcessResult warned = pack({"out.qha", "--font", "f", "dots.TTF"});
  // Having no outlines is only warned about, while a file that does not open at all is refused
  // above.
  EXPECT_EQ(warned.exitCode, 0) << warned.output;
  EXPECT_NE(warned.output.find("qhpack: warning: dots.TTF: the face 'dots Regular' has no "
                               "outline glyphs"),
            std::string::npos)
      << warned.output;
}

}  // namespace
}  // namespace qh
