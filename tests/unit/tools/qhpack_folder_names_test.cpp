// The real qhpack program packing from and into folders whose names hold
// letters beyond ASCII, as an author's folders under a user named "Zoë" do.
// On Windows the program's arguments, the files it opens and the names it
// prints must all go through UTF-8, never the ANSI code page (in which most
// of these letters do not even exist).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/entry_name.h"
#include "core/file_sources.h"
#include "core/stream.h"
#include "graphics/image/image_decoder.h"
#include "graphics/image/image_entry_name.h"
#include "platform/utf8_paths.h"
#include "tests/support/packer_folder.h"
#include "tests/support/test_support.h"
#include "tests/support/vector_destination.h"

namespace qh {
namespace {

using test::VectorDestination;

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path kFolderPictures = fs::path(QH_SOURCE_DIR) / "tests/fixtures/images/pictures";

Bytes folderEntryBytes(const std::string& name) {
  StreamPtr stream = openFile(name);
  Bytes bytes(static_cast<std::size_t>(stream->size()));
  stream->read(bytes.data(), bytes.size());
  return bytes;
}

using QhpackFolderNames = test::PackerFolderTest;

TEST_F(QhpackFolderNames, PacksFromAndIntoFoldersNamedInAnyLetters) {
  struct Case {
    const char* folder;  // UTF-8
    bool absolute;       // the arguments name it from the root, or from the working folder
  } cases[] = {{"Zoë", false}, {"Zoë/Łódź Зоя 日本", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    clearSources();
    const std::string folderName = c.folder;
    const fs::path root = folder.path() / pathFromUtf8(folderName);
    const std::string given =
        c.absolute ? genericUtf8FromPath(root) : folderName;  // as the author types it
    write(pathFromUtf8(folderName + "/game/project.json"),
          R"({"name": "g", "title": "G", "author": "QA", "year": "2026", "version": "1",
              "gameSize": [320, 180], "windowSize": [-1, -1], "minWindowSize": [1, 1],
              "maxWindowSize": [-1, -1], "startScript": "main", "lockGameSize": false,
              "resizable": true, "schemas": [], "languages": [""],
              "resources": {"Script": {"folder": "src", "names": []},
                            "Image": {"folder": "art", "names": [["Hero", "hero"]]}}})");
    write(pathFromUtf8(folderName + "/game/src/main.lua"), "--@uses Image hero\nreturn 1\n");
    fs::create_directories(root / "game/art");
    fs::copy_file(kFolderPictures / "rgba.png", root / "game/art/hero.png");
    write(pathFromUtf8(folderName + "/notes é.txt"), "ünïcode notes");

    // A whole project, into an archive in the same folder.
    const test::ProcessResult packed = pack({given + "/game.qha", "--project", given + "/game"});
    ASSERT_EQ(packed.exitCode, 0) << packed.output;
    // A single file named on the command line.
    const test::ProcessResult single =
        pack({given + "/notes.qha", "--name", "notes", given + "/notes é.txt"});
    ASSERT_EQ(single.exitCode, 0) << single.output;

    ASSERT_TRUE(mountSource(utf8FromPath(root / "game.qha")));
    EXPECT_EQ(listMountedArchiveEntries().size(), 3u);  // setup.dat, the Script, the Image
    VectorDestination pixels(0);
    EXPECT_EQ(
        decodeImageEntry(openFile(hashEntryName(imageEntryNameFor("art/hero", {}))), 16384, pixels),
        0);
    EXPECT_FALSE(pixels.bytes.empty());
    const test::ProcessResult listed =
        pack({"--list", given + "/game.qha", "--project", given + "/game"});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_NE(listed.output.find(" Image hero\n"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find(" Script main\n"), std::string::npos) << listed.output;
    clearSources();
    ASSERT_TRUE(mountSource(utf8FromPath(root / "notes.qha")));
    const std::string notes = "ünïcode notes";
    EXPECT_EQ(folderEntryBytes(hashEntryName("notes")), Bytes(notes.begin(), notes.end()));
    clearSources();

    // A refusal names the file as the author named it, in UTF-8 with "/".
    write(pathFromUtf8(folderName + "/game/art/broken.png"), "not a picture");
    const test::ProcessResult refused = pack({given + "/game.qha", "--project", given + "/game"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find(given + "/game/art/broken.png: not a readable PNG"),
              std::string::npos)
        << refused.output;
    fs::remove(root / "game/art" / "broken.png");
  }
}

}  // namespace
}  // namespace qh
