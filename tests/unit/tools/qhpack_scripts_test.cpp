// The real qhpack program packing Script entries from a folder of ".lua" files.
#include <gtest/gtest.h>
#include <lauxlib.h>
#include <lua.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/bit_stream.h"
#include "core/entry_name.h"
#include "core/file_sources.h"
#include "resources/kind_entry_prefixes.h"
#include "script/lua_environment.h"
#include "tests/support/hand_archive.h"
#include "tests/support/packer_folder.h"
#include "tests/support/script_test_support.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

class QhpackScripts : public test::PackerFolderTest {
 protected:
  // The decompressed entry of a Script, as the engine reads it.
  std::string scriptData(const std::string& logical) {
    BitReader reader;
    reader.setStream(openFile(hashEntryName(scriptEntryPrefix() + logical)));
    Lz4Block block = reader.readLz4Block(kScriptBlockFormat);
    return block ? std::string(reinterpret_cast<const char*>(block.bytes.get()), block.size)
                 : "(none)";
  }
};

TEST_F(QhpackScripts, NamesScriptsByTheirPathUnderTheFolder) {
  write("src/main.lua", "--@uses Audio jump\nprint(1)\n");
  write("src/enemies/bat.lua", "return 2\n");
  write("src/notes.txt", "not a script");
  ASSERT_EQ(pack({"out.qha", "--script-folder", "scripts/", "--scripts", "src"}).exitCode, 0);
  ASSERT_TRUE(mountSource((folder.path() / "out.qha").string()));
  // The Script list empty, the Audio list with one compact string (length 4
  // in one bit byte, then the text), eight empty lists, then the whole file.
  EXPECT_EQ(scriptData("scripts/main"), std::string("\x00\x01\x08jump", 7) + std::string(8, '\0') +
                                            "--@uses Audio jump\nprint(1)\n");
  EXPECT_EQ(scriptData("scripts/enemies/bat"), std::string(10, '\0') + "return 2\n");
  EXPECT_EQ(listMountedArchiveEntries().size(), 2u);
}

TEST_F(QhpackScripts, RefusesBadHeadersNamingFileAndLine) {
  write("src/ok.lua", "x = 1\n");
  write("src/bad.lua", "--@uses Image a\n--@uses Sprite b\n");
  const test::ProcessResult result = pack({"out.qha", "--scripts", "src"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.output.find("src/bad.lua:2: unknown resource kind 'Sprite'"), std::string::npos)
      << result.output;
  EXPECT_FALSE(fs::exists(folder.path() / "out.qha"));
}

// What the engine logs when it loads `source` as the Script `name`.
std::string engineLoadMessage(const std::string& source, const std::string& name) {
  lua_State* L = luaL_newstate();
  test::CapturedOutput output;
  runChunk(L, source.data(), source.size(), name, 0, 0);
  lua_close(L);
  test::forgetLogRepeats();
  std::string text = output.text();
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

TEST_F(QhpackScripts, ScriptsThatDoNotCompileAreRefusedWithTheEnginesMessage) {
  const struct {
    const char* file;  // under src/
    const char* name;  // the Script's name
    std::string source;
    const char* line;  // where Lua puts the error
  } cases[] = {
      {"main.lua", "main", "--@uses Audio jump\nlocal done = true\nif done endGame() end\n", "3"},
      {"enemies/bat.lua", "enemies/bat", "print('unfinished)\n", "1"},
      {"menu.lua", "menu", "function Self:Update()\n  x = 1\n", "3"},
      {"blank.lua", "blank", "x = = 1", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove_all(folder.path() / "src");
    write("src/ok.lua", "x = 1\n");
    write(std::string("src/") + c.file, c.source);
    const test::ProcessResult result = pack({"out.qha", "--scripts", "src"});
    EXPECT_EQ(result.exitCode, 1);
    const std::string logged = engineLoadMessage(c.source, c.name);
    ASSERT_TRUE(logged.starts_with(std::string("[") + c.name + "]:" + c.line + ":")) << logged;
    EXPECT_NE(result.output.find(std::string("qhpack: src/") + c.file + ":" + c.line +
                                 ": does not compile: " + logged + "\n"),
              std::string::npos)
        << result.output;
    EXPECT_FALSE(fs::exists(folder.path() / "out.qha"));
  }
}

// Scripts are taken as source text only: a precompiled chunk is refused by
// its file before Lua reads it, sound or damaged. Lua checks no precompiled
// chunk's consistency: loading the damaged ones of
// tests/fixtures/damaged-chunks takes it about a minute and 4 GB, or asks it
// for 30 GiB, where refused unread they cost nothing; the 10 s bound tells
// the two apart on any machine (and under a sanitizer).
TEST_F(QhpackScripts, PrecompiledChunksAreRefusedUnreadNamingTheFile) {
  write("p/project.json",
        test::projectJsonWith(R"({"Script": {"folder": "scripts", "names": []}})"));
  const fs::path damaged = fs::path(QH_SOURCE_DIR) / "tests/fixtures/damaged-chunks";
  const auto fixture = [&](const char* name) {
    const std::vector<std::uint8_t> bytes = test::readFileBytes(damaged / name);
    return std::string(bytes.begin(), bytes.end());
  };
  const std::string sound = test::precompiledChunk("print('compiled ahead')");
  ASSERT_TRUE(sound.starts_with("\x1bLua"));
  for (const auto& [name, chunk] : std::vector<std::pair<std::string, std::string>>{
           {"slow.lua", fixture("slow.lua")},
           {"huge-declared.lua", fixture("huge-declared.lua")},
           {"a sound chunk", sound}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(chunk.starts_with("\x1bLua"));
    write("p/scripts/main.lua", chunk);
    test::ProcessOptions options;
    options.workingDir = folder.path();
    options.timeout = std::chrono::seconds(10);
    const test::ProcessResult result =
        test::runProcess(QH_PACKER_PATH, {"out.qha", "--project", "p"}, options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output,
              "qhpack: p/scripts/main.lua: a precompiled Lua chunk (Scripts are taken as source "
              "text only); pack its source\n");
    EXPECT_FALSE(fs::exists(folder.path() / "out.qha"));
  }
}

// Saved as UTF-16 by an editor, a Script or Lore file is refused as such;
// with or without the byte order mark, in either byte order.
TEST_F(QhpackScripts, TextsSavedAsUtf16AreRefusedAsUtf16) {
  const std::string lore = "== Base\n* start\n> Hello.\n";
  auto utf16 = [](const std::string& text, bool little, bool mark) {
    std::string bytes = mark ? (little ? "\xFF\xFE" : "\xFE\xFF") : "";
    for (char c : text) bytes += little ? std::string{c, '\0'} : std::string{'\0', c};
    return bytes;
  };
  write("p/project.json", test::projectJsonWith(R"({"Lore": {"folder": "lore", "names": []}})"));
  for (const bool little : {true, false})
    for (const bool mark : {true, false}) {
      SCOPED_TRACE(std::string(little ? "little" : "big") + (mark ? ", marked" : ""));
      const std::string order = little ? "(little-endian)" : "(big-endian)";
      write("p/main.lua", "return 1\n");
      write("p/lore/talk.lore", utf16(lore, little, mark));
      test::ProcessResult result = pack({"out.qha", "--project", "p"});
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_NE(result.output.find("talk.lore: saved as UTF-16 " + order + "; save it as UTF-8"),
                std::string::npos)
          << result.output;
      write("p/lore/talk.lore", lore);
      write("p/main.lua", utf16("return 1\n", little, mark));
      result = pack({"out.qha", "--project", "p"});
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_NE(result.output.find("main.lua: saved as UTF-16 " + order + "; save it as UTF-8"),
                std::string::npos)
          << result.output;
    }
  // The same texts in UTF-8, non-Latin letters and all, pack.
  write("p/main.lua", "return '\xC3\xA9t\xC3\xA9 \xE6\x97\xA5'\n");
  write("p/lore/talk.lore", "== Base\n* start\n> \xE6\x97\xA5\xE6\x9C\xAC\n");
  const test::ProcessResult packed = pack({"out.qha", "--project", "p"});
  EXPECT_EQ(packed.exitCode, 0) << packed.output;
}

// A Lore chunk is compiled as the engine loads it, with the line in the file.
TEST_F(QhpackScripts, LoreChunksThatDoNotCompileAreRefused) {
  write("p/project.json", test::projectJsonWith(R"({"Lore": {"folder": "lore", "names": []}})"));
  write("p/main.lua", "return 1\n");
  for (const auto& [lore, message] : std::vector<std::pair<std::string, std::string>>{
           {"* start\n$ n = n +\n> Hi.\n", "talk.lore:2: chunk does not compile: :1:"},
           {"* start\n> Hi {{n +}}.\n", "talk.lore:2: chunk does not compile: :1:"},
           {"* start\n> Hi.\n-> start if n ==\n", "talk.lore:3: chunk does not compile: :1:"}}) {
    SCOPED_TRACE(lore);
    write("p/lore/talk.lore", lore);
    const test::ProcessResult result = pack({"out.qha", "--project", "p"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find(message), std::string::npos) << result.output;
  }
}

TEST_F(QhpackScripts, TextsSavedWithAByteOrderMarkPackAsWithout) {
  const std::string bom = "\xEF\xBB\xBF";
  write("src/main.LUA", bom + "--@uses Audio jump\r\nprint(1)\r\n");
  ASSERT_EQ(pack({"out.qha", "--script-folder", "scripts/", "--scripts", "src"}).exitCode, 0);
  ASSERT_TRUE(mountSource((folder.path() / "out.qha").string()));
  EXPECT_EQ(scriptData("scripts/main"), std::string("\x00\x01\x08jump", 7) + std::string(8, '\0') +
                                            "--@uses Audio jump\r\nprint(1)\r\n");
  clearSources();

  // A project whose project.json, start Script, Lore and map were saved with one.
  const std::string tileset = R"({"firstgid": 1, "name": "t", "tilewidth": 4, "tileheight": 4,
                                  "tilecount": 0, "tiles": []})";
  write("p/project.json",
        bom + R"({"name": "b", "title": "B", "author": "A", "year": "2026", "version": "1",
          "gameSize": [320, 180], "windowSize": [-1, -1], "minWindowSize": [160, 90],
          "maxWindowSize": [-1, -1], "startScript": "main", "lockGameSize": false,
          "resizable": true, "schemas": [], "languages": [""],
          "resources": {"Lore": {"folder": "lore", "names": [["intro", "intro"]]},
                        "Map": {"folder": "maps", "names": []}}})");
  write("p/main.lua", bom + "return 1\r\n");
  write("p/lore/intro.lore", bom + "== Base\r\n* start\r\n> Hello.\r\n-> END\r\n");
  write("p/maps/m.tmj", bom + R"({"orientation": "orthogonal", "width": 1, "height": 1,
                                   "tilewidth": 4, "tileheight": 4, "layers": [],
                                   "tilesets": [{"firstgid": 1, "source": "t.tsj"}]})");
  write("p/maps/t.tsj", bom + tileset);
  const test::ProcessResult packed = pack({"out2.qha", "--project", "p"});
  EXPECT_EQ(packed.exitCode, 0) << packed.output;
  EXPECT_EQ(packed.output, "");
}

}  // namespace
}  // namespace qh
