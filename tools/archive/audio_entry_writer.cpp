#include "tools/archive/audio_entry_writer.h"

#include <opusfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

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
  if (file.extension() == ".wav") {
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
  if (!opusfileOpens(entry.bytes)) return {{}, name + ": not an Ogg Opus file opusfile can open"};
  return entry;
}

}  // namespace qh::tools
