// The real qhpack program packing Script entries from a folder of ".lua" files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/bit_stream.h"
#include "core/entry_name.h"
#include "core/file_sources.h"
#include "resources/kind_entry_prefixes.h"
#include "tests/support/packer_folder.h"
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
