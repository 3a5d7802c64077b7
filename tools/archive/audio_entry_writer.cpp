#include "tools/archive/audio_entry_writer.h"

#include <opusfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

#include "tools/archive/source_files.h"

extern char** environ;

namespace qh::tools {

namespace {

bool readBytes(const std::filesystem::path& file, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool opusfileOpens(const std::vector<std::uint8_t>& bytes) {
  OggOpusFile* file = op_open_memory(bytes.data(), bytes.size(), nullptr);
  if (!file) return false;
  op_free(file);
  return true;
}

// The codec of an Ogg stream's first packet, as its header names it.
std::string oggCodecOf(const std::vector<std::uint8_t>& bytes) {
  constexpr std::size_t kPageHeader = 27;
  if (bytes.size() < kPageHeader ||
      std::string_view(reinterpret_cast<const char*>(bytes.data()), 4) != "OggS")
    return {};
  const std::size_t segments = bytes[26];
  const std::size_t start = kPageHeader + segments;
  if (bytes.size() <= start) return {};
  const std::string_view packet(reinterpret_cast<const char*>(bytes.data()) + start,
                                bytes.size() - start);
  for (const auto& [magic, codec] : {std::pair<std::string_view, const char*>{"OpusHead", "Opus"},
                                     {"\x01vorbis", "Vorbis"},
                                     {"\x7f"
                                      "FLAC",
                                      "FLAC"},
                                     {"Speex   ", "Speex"},
                                     {"\x80theora", "Theora"}})
    if (packet.starts_with(magic)) return codec;
  return "an unknown codec";
}

// Runs opusenc on `wav` into `opus`; true when it exited with 0.
bool runOpusenc(const std::filesystem::path& wav, const std::filesystem::path& opus) {
  std::string program = "opusenc", quiet = "--quiet", in = wav.string(), out = opus.string();
  char* argv[] = {program.data(), quiet.data(), in.data(), out.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "opusenc", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

AudioEntry buildAudioEntry(const std::filesystem::path& file) {
  const std::string name = file.string();
  AudioEntry entry;
  if (hasExtension(file, ".wav")) {
    std::string temp = (std::filesystem::temp_directory_path() / "qhpack-XXXXXX.opus").string();
    const int fd = mkstemps(temp.data(), 5);
    if (fd < 0) return {{}, name + ": no temporary file for the encoder"};
    close(fd);
    const bool encoded = runOpusenc(file, temp);
    const bool read = encoded && readBytes(temp, entry.bytes);
    std::filesystem::remove(temp);
    if (!encoded) return {{}, name + ": opusenc could not encode it"};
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
