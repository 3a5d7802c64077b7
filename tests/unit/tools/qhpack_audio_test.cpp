// The real qhpack program packing Audio entries: Ogg Opus files as they
// are, WAV files through opusenc, anything opusfile cannot open refused.
#include <gtest/gtest.h>
#include <opusfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio_data.h"
#include "core/entry_name.h"
#include "core/file_sources.h"
#include "resources/kind_entry_prefixes.h"
#include "tests/support/audio_test_support.h"
#include "tests/support/hand_archive.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

// A 16-bit mono PCM WAV of `frames` samples of a 440 Hz tone; with a "fact"
// chunk (as many editors write), opusenc says that it skips it.
void writeToneWav(const fs::path& path, std::uint32_t frames, bool factChunk = false) {
  std::vector<std::uint8_t> bytes;
  // Appends the lowest `count` bytes of the value, low byte first as WAV wants them: put(48000, 4)
  // writes 80 BB 00 00.
  auto put = [&](std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  // Copies exactly four characters, leaving out the terminating zero.
  auto tag = [&](const char* text) { bytes.insert(bytes.end(), text, text + 4); };
  tag("RIFF");
  // The RIFF size counts everything after this field: 4 bytes for "WAVE", 24 for the "fmt " chunk,
  // 8 for the "data" header, 12 more with "fact", then 2 per sample. For 9600 frames with "fact"
  // that is 36 + 12 + 19200 = 19248.
  put(36 + (factChunk ? 12 : 0) + frames * 2, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // mono
  // 48 kHz is the rate at which opusfile counts samples, so the encoded file should report as many
  // samples as were written here. The next two fields follow from it: 48000 * 2 = 96000 bytes a
  // second, and 2 bytes a frame.
  put(48000, 4);
  put(96000, 4);
  put(2, 2);
  put(16, 2);
  if (factChunk) {
    tag("fact");
    put(4, 4);
    put(frames, 4);
  }
  tag("data");
  put(frames * 2, 4);
  // 0.0576 is 2 * pi * 440 / 48000, the tone's step in radians for one sample. Going through
  // int16_t and then uint16_t keeps the two's complement bits of negative samples, so -1 is
  // written as FF FF.
  for (std::uint32_t i = 0; i < frames; ++i)
    put(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 0.0576))), 2);
  // Binary mode matters on Windows, where text mode would put a CR before each 0A byte among the
  // samples.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

class QhpackAudio : public testing::Test {
 protected:
  void SetUp() override { clearSources(); }
  void TearDown() override { clearSources(); }
  // Runs in the temporary folder, so the tests can pass short relative names, and the messages
  // quote those same names.
  test::ProcessResult pack(const std::vector<std::string>& args) {
    return test::runProcess(QH_PACKER_PATH, args, folder.path());
  }
  // `copy_file` throws when the target exists, so loops that reuse a name must empty "src" first.
  void copyFixture(const std::string& name, const fs::path& to) {
    fs::create_directories((folder.path() / to).parent_path());
    fs::copy_file(test::audioFixture(name), folder.path() / to);
  }
  static std::vector<std::uint8_t> entryBytes(const std::string& logical) {
    StreamPtr stream = openFile(hashEntryName(audioEntryPrefix() + logical));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream->size()));
    // Cut to what was really read, so a short read shows as a difference instead of as trailing
    // zeros.
    bytes.resize(stream->read(bytes.data(), bytes.size()));
    return bytes;
  }
  // Returns -1 when the entry cannot be opened as Opus, which no expected count equals. The caller
  // of `openOpusStream` owns the stream, hence the delete; the total must be taken before it.
  static std::int64_t samplesOf(const std::string& logical) {
    OpusStream* stream = openOpusStream(hashEntryName(audioEntryPrefix() + logical));
    if (!stream) return -1;
    const std::int64_t samples = op_pcm_total(stream->file, -1);
    delete stream;
    return samples;
  }

  test::TempFolder folder;
};

TEST_F(QhpackAudio, StoresOpusUnchangedAndEncodesWav) {
  copyFixture("tone_mono", "src/tone.opus");
  copyFixture("tone_stereo", "src/music/theme.opus");
  // The "fact" chunk makes opusenc print a remark, which gives the check for empty output
  // something to catch.
  writeToneWav(folder.path() / "src/beep.wav", 9600, true);
  std::ofstream(folder.path() / "src/readme.txt") << "not a sound";
  const test::ProcessResult result = pack({"out.qha", "--audio-folder", "sfx/", "--audio", "src"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output, "");  // nothing of what opusenc says
  ASSERT_TRUE(mountSource((folder.path() / "out.qha").string()));
  // The three are tone, music/theme and beep; readme.txt is passed over without a word.
  EXPECT_EQ(listMountedArchiveEntries().size(), 3u);
  EXPECT_EQ(entryBytes("sfx/tone"), test::readFileBytes(test::audioFixture("tone_mono")));
  EXPECT_EQ(entryBytes("sfx/music/theme"), test::readFileBytes(test::audioFixture("tone_stereo")));
  EXPECT_EQ(samplesOf("sfx/beep"), 9600);
}

TEST_F(QhpackAudio, RefusesWhatOpusfileCannotOpenNamingTheFile) {
  for (const char* bad : {"not_opus", "cut_header", "empty"}) {
    SCOPED_TRACE(bad);
    // Does nothing on the first round, when there is no folder yet. Later it removes the previous
    // bad.opus, which the copy could not overwrite.
    fs::remove_all(folder.path() / "src");
    // A good file lies beside the bad one, so the test tells refusing the whole run from merely
    // skipping the bad file.
    copyFixture("tone_mono", "src/a_good.opus");
    copyFixture(bad, "src/bad.opus");
    const test::ProcessResult result = pack({"out.qha", "--audio", "src"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("bad.opus"), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(folder.path() / "out.qha"));
  }
  fs::remove_all(folder.path() / "src");
  fs::create_directories(folder.path() / "src");
  std::ofstream(folder.path() / "src/noise.wav") << "RIFF but nothing else";
  const test::ProcessResult result = pack({"out.qha", "--audio", "src"});
  EXPECT_EQ(result.exitCode, 1);
  // One line, the refusal, with what opusenc said inside it.
  EXPECT_EQ(result.output.rfind("qhpack: src/noise.wav: opusenc could not encode it (opusenc: ", 0),
            0u)
      << result.output;
  EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
}

TEST_F(QhpackAudio, AProjectsAudioFolderIsPackedBehindItsKindFolder) {
  const fs::path project = folder.path() / "game";
  fs::create_directories(project / "scripts");
  std::ofstream(project / "scripts/main.lua") << "x = 1\n";
  auto writeProject = [&](const std::string& audioNames) {
    std::ofstream(project / "project.json")
        << R"({"name": "game", "title": "Game", "author": "QA", "year": "2026", "version": "1.0",
 "gameSize": [320, 180], "windowSize": [-1, -1], "minWindowSize": [160, 90],
 "maxWindowSize": [-1, -1], "startScript": "main", "lockGameSize": false, "resizable": true,
 "schemas": [], "languages": [""],
 "resources": {"Script": {"folder": "scripts", "names": [["main", "main"]]},
               "Audio": {"folder": "sounds", "names": [)" +
               audioNames + "]}}}";
  };
  // Only "step" is named, yet jump.opus is packed too: the whole folder goes in, not just the
  // named sounds.
  writeProject(R"(["step", "step"])");
  fs::create_directories(project / "sounds");
  fs::copy_file(test::audioFixture("short_mono"), project / "sounds/jump.opus");
  fs::copy_file(test::audioFixture("tone_mono"), project / "sounds/step.oga");
  const test::ProcessResult result = pack({"out.qha", "--project", "game"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  ASSERT_TRUE(mountSource((folder.path() / "out.qha").string()));
  EXPECT_EQ(listMountedArchiveEntries().size(), 4u);  // setup.dat, main, jump, step
  EXPECT_EQ(entryBytes("sounds/jump"), test::readFileBytes(test::audioFixture("short_mono")));
  EXPECT_EQ(entryBytes("sounds/step"), test::readFileBytes(test::audioFixture("tone_mono")));
  // Drops the mounted archive before the packer is given the same out.qha again.
  clearSources();

  // A named sound that is a FLAC file is refused as FLAC, not as missing.
  fs::remove(project / "sounds/step.oga");
  // Four signature bytes are enough for the packer to recognise FLAC; no real sound is needed.
  std::ofstream(project / "sounds/theme.flac", std::ios::binary) << "fLaC";
  writeProject(R"(["theme", "theme"])");
  const test::ProcessResult refused = pack({"out.qha", "--project", "game"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.output.find("game/sounds/theme.flac: a FLAC file"), std::string::npos)
      << refused.output;
}

TEST_F(QhpackAudio, OggFilesAreOpusOrRefusedNamingTheirCodec) {
  // The extensions are in mixed case and of three kinds, and none of them becomes part of the
  // entry name.
  copyFixture("tone_mono", "src/tone.OGG");
  copyFixture("tone_stereo", "src/theme.OPUS");
  copyFixture("short_mono", "src/step.oga");
  ASSERT_EQ(pack({"out.qha", "--audio", "src"}).exitCode, 0);
  ASSERT_TRUE(mountSource((folder.path() / "out.qha").string()));
  EXPECT_EQ(entryBytes("tone"), test::readFileBytes(test::audioFixture("tone_mono")));
  EXPECT_EQ(entryBytes("theme"), test::readFileBytes(test::audioFixture("tone_stereo")));
  EXPECT_EQ(entryBytes("step"), test::readFileBytes(test::audioFixture("short_mono")));
  clearSources();

  // The first page of an Ogg Vorbis file: its identification header.
  std::string vorbis("OggS\0\x02", 6);
  // Twenty zero bytes fill the page's position, serial number, sequence number and checksum. Then
  // comes a count of one segment, and its length 0x1e = 30, which is the 7 bytes of "\x01vorbis"
  // plus the 23 zeros added next.
  vorbis += std::string(20, '\0') + std::string(1, '\x01') + std::string(1, '\x1e');
  vorbis += std::string("\x01vorbis") + std::string(23, '\0');
  // The same Vorbis bytes come under two extensions that were accepted above, so it is the content
  // that decides.
  const struct {
    const char* file;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"music.ogg", vorbis,
       "src/music.ogg: an Ogg file holding Vorbis, which the engine cannot play"},
      {"music.oga", vorbis,
       "src/music.oga: an Ogg file holding Vorbis, which the engine cannot play"},
      {"music.FLAC", "fLaC", "src/music.FLAC: a FLAC file, which the engine cannot play"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove_all(folder.path() / "src");
    copyFixture("tone_mono", "src/tone.ogg");
    std::ofstream(folder.path() / "src" / c.file, std::ios::binary) << c.bytes;
    const test::ProcessResult result = pack({"out.qha", "--audio", "src"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }
}

}  // namespace
}  // namespace qh
