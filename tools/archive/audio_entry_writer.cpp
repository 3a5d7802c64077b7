/*
 * Turns one audio source file into the bytes of an archive entry, or into a refusal that names the
 * file. The extension picks the way: .flac is refused unread, .wav goes through the opusenc
 * program by way of two temporary files, and anything else is read as it is. Both ways that yield
 * bytes then meet the same two checks: the codec's magic, which allows a precise refusal, and
 * opusfile, which has the last word.
 */
#include "tools/archive/audio_entry_writer.h"

#include <opusfile.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

#include "platform/file_io.h"
#include "platform/process_spawn.h"
#include "platform/utf8_paths.h"
#include "tools/archive/source_files.h"

namespace qh::tools {

namespace {

// An empty file counts as read and leaves `bytes` empty; refusing it is left to the later checks.
bool readBytes(const std::filesystem::path& file, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// opusfile reads from `bytes` in place, so the handle is freed here and does not outlive the
// vector.
bool opusfileOpens(const std::vector<std::uint8_t>& bytes) {
  OggOpusFile* file = op_open_memory(bytes.data(), bytes.size(), nullptr);
  if (!file) return false;
  op_free(file);
  return true;
}

// The codec of an Ogg stream's first packet, as its header names it.
std::string oggCodecOf(const std::vector<std::uint8_t>& bytes) {
  // An Ogg page starts with 27 fixed bytes, the last of which counts the one-byte segment sizes
  // that follow. With one segment the first packet starts at byte 28.
  constexpr std::size_t kPageHeader = 27;
  if (bytes.size() < kPageHeader ||
      std::string_view(reinterpret_cast<const char*>(bytes.data()), 4) != "OggS")
    return {};
  const std::size_t segments = bytes[26];
  const std::size_t start = kPageHeader + segments;
  if (bytes.size() <= start) return {};
  const std::string_view packet(reinterpret_cast<const char*>(bytes.data()) + start,
                                bytes.size() - start);
  // The FLAC magic is split into two literals because the F would otherwise be read as a further
  // hex digit of \x7f.
  for (const auto& [magic, codec] : {std::pair<std::string_view, const char*>{"OpusHead", "Opus"},
                                     {"\x01vorbis", "Vorbis"},
                                     {"\x7f"
                                      "FLAC",
                                      "FLAC"},
                                     {"Speex   ", "Speex"},
                                     {"\x80theora", "Theora"}})
    if (packet.starts_with(magic)) return codec;
  // Not empty, unlike the result for bytes that are no Ogg page, so the caller refuses the file
  // here instead of asking opusfile.
  return "an unknown codec";
}

// Runs opusenc on `wav` into `opus`, what it prints going to `log` rather
// than the packer's own output; true when it exited with 0.
bool runOpusenc(const std::filesystem::path& wav, const std::filesystem::path& opus,
                const std::filesystem::path& log) {
  ProgramRun run;
  run.program = "opusenc";
  run.searchPath = true;
  run.arguments = {"opusenc", "--quiet", utf8FromPath(wav), utf8FromPath(opus)};
  run.outputFile = utf8FromPath(log);
  return runProgram(run) == 0;
}

// What opusenc printed, on one line, for a refusal; "" when it printed nothing.
std::string encoderSaid(const std::filesystem::path& log) {
  std::vector<std::uint8_t> bytes;
  if (!readBytes(log, bytes)) return {};
  std::string said;
  for (const std::uint8_t byte : bytes) {
    const char c = static_cast<char>(byte);
    // A run of line breaks becomes one space: "a\r\n\nb" gives "a b".
    if (c == '\n' || c == '\r') {
      if (!said.empty() && said.back() != ' ') said += ' ';
    } else {
      said += c;
    }
  }
  while (!said.empty() && said.back() == ' ') said.pop_back();
  return said.empty() ? said : " (opusenc: " + said + ")";
}

// A new temporary file ending in `suffix`, made here and so no other
// program's; empty when none can be made.
std::filesystem::path temporaryFile(const std::string& suffix) {
  // The counter keeps names apart within this process, and the process id keeps them apart between
  // packers running at once.
  static std::atomic<unsigned> counter{0};
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) return {};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = utf8FromPath(folder / ("qhpack-" + std::to_string(currentProcessId()) +
                                                    "-" + std::to_string(counter++) + suffix));
    FileError made;
    const FileHandle file = openFileToWrite(path, /*onlyNew=*/true, &made);
    if (file != kNoFileHandle) {
      closeFile(file);
      return pathFromUtf8(path);
    }
    // Only a name already taken is worth another try with the next number; any other error would
    // come back, so it ends the search.
    if (made.kind != FileErrorKind::AlreadyExists) return {};
  }
  return {};
}

}  // namespace

AudioEntry buildAudioEntry(const std::filesystem::path& file) {
  const std::string name = qh::genericUtf8FromPath(file);
  AudioEntry entry;
  if (hasExtension(file, ".flac"))
    return {{},
            name + ": a FLAC file, which the engine cannot play; re-encode it as Opus (for " +
                "example with opusenc)"};
  if (hasExtension(file, ".wav")) {
    const std::filesystem::path temp = temporaryFile(".opus");
    const std::filesystem::path log = temporaryFile(".log");
    if (temp.empty() || log.empty()) {
      // One of the two may have been made before the other failed.
      for (const std::filesystem::path& made : {temp, log})
        if (!made.empty()) std::filesystem::remove(made);
      return {{}, name + ": no temporary file for the encoder"};
    }
    const bool encoded = runOpusenc(file, temp, log);
    const bool read = encoded && readBytes(temp, entry.bytes);
    // The log has to be read before it is removed, and both files are removed before any of the
    // returns below.
    const std::string said = encoded ? std::string() : encoderSaid(log);
    std::filesystem::remove(temp);
    std::filesystem::remove(log);
    // Tested before `read`, which is false after a failed encoding too.
    if (!encoded) return {{}, name + ": opusenc could not encode it" + said};
    if (!read) return {{}, name + ": cannot read what opusenc wrote"};
  } else if (!readBytes(file, entry.bytes)) {
    return {{}, "cannot read '" + name + "'"};
  }
  if (const std::string codec = oggCodecOf(entry.bytes); !codec.empty() && codec != "Opus")
    return {{},
            name + ": an Ogg file holding " + codec +
                ", which the engine cannot play; re-encode it as Opus (for example with opusenc)"};
  if (!opusfileOpens(entry.bytes)) return {{}, name + ": not an Ogg Opus file opusfile can open"};
  return entry;
}

}  // namespace qh::tools
