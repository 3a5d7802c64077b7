#pragma once

// Audio entries for the packer: Ogg Opus files are stored unchanged once
// opusfile opens them; WAV files are encoded with opus-tools' opusenc first.
// Other codecs, in an Ogg or a FLAC file, are refused naming the codec.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qh::tools {

struct AudioEntry {
  std::vector<std::uint8_t> bytes;  // the archive entry
  std::string error;                // names the file when refused
};

AudioEntry buildAudioEntry(const std::filesystem::path& file);

}  // namespace qh::tools
