#pragma once

// The "Audio" resource kind: Ogg Opus entries decoded at 48000 Hz into signed
// 16-bit samples, either whole into one static OpenAL buffer that every voice
// can queue, or streamed chunk by chunk by the audio thread through a stream
// of each voice's own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/bit_stream.h"

struct OggOpusFile;

namespace qh {

struct Resource;

// Decoded sizes above this many bytes (27.5625 s of mono, 13.78125 s of
// stereo) are streamed unless the resource's "stream" parameter decides.
inline constexpr std::uint64_t kStaticAudioByteLimit = 2'646'000;

// One opusfile decoding state over one engine stream.
class OpusStream {
 public:
  OpusStream() = default;
  OpusStream(const OpusStream&) = delete;
  OpusStream& operator=(const OpusStream&) = delete;
  virtual ~OpusStream();
  // Opens `file` over the reader's stream; false when opusfile refuses it.
  virtual bool open();

  BitReader reader;  // owns the entry's stream; the callbacks use only that
  OggOpusFile* file = nullptr;
  // Whether any link of the file has two or more channels: such a file is
  // decoded as stereo throughout, so that a mono link of a chained file
  // never plays into a stereo format.
  bool stereo = false;
};

// A new stream over entry `name`, or null when it cannot be opened or read as
// Ogg Opus.
OpusStream* openOpusStream(std::string_view name);

// The callbacks handed to opusfile; `source` is an OpusStream's reader.
int opusReadCallback(void* source, unsigned char* buffer, int byteCount);
int opusSeekCallback(void* source, std::int64_t offset, int whence);
std::int64_t opusTellCallback(void* source);

// One sound's decoder.
class AudioDecoder {
 public:
  AudioDecoder() = default;
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;
  virtual void prepare() {}
  virtual ~AudioDecoder() = default;
  virtual std::uint64_t byteLength() = 0;
  virtual double duration() = 0;
  virtual std::int64_t sampleRate() = 0;
  virtual std::int32_t channels() = 0;
  virtual bool isFloat() { return false; }
  // A new, independent stream; an empty name means the decoder's own entry.
  virtual OpusStream* open(std::string_view name) = 0;
  // Decodes into `destination`, at most `byteCount` bytes; 0 at the end of
  // the data (or on an error it cannot step over).
  virtual std::uint64_t read(OpusStream* stream, void* destination, std::uint64_t byteCount) = 0;
  virtual void seek(OpusStream* stream, std::uint64_t position) = 0;
};

class OpusDecoder final : public AudioDecoder {
 public:
  ~OpusDecoder() override;
  // Negative when opusfile cannot tell the length; the loader then streams.
  std::int64_t sampleCount();
  std::uint64_t byteLength() override;
  double duration() override;
  std::int64_t sampleRate() override { return 48000; }
  std::int32_t channels() override;
  OpusStream* open(std::string_view name) override;
  std::uint64_t read(OpusStream* stream, void* destination, std::uint64_t byteCount) override;
  void seek(OpusStream* stream, std::uint64_t position) override;

  OpusStream* stream = nullptr;  // owned; the loader's stream
};

struct AudioData {
  AudioDecoder* decoder = nullptr;  // owned, for the payload's whole life
  double duration = 0;
  std::uint64_t sampleRate = 48000;
  std::int16_t* pcm = nullptr;  // the static buffer's samples, owned
  std::uint32_t buffer = 0;     // static OpenAL buffer; 0 when streamed
  std::uint32_t format = 0;
};

// The fixed part of every Audio entry name, then the base name.
std::string audioEntryName(std::string_view baseName, const Resource* resource);
// Loader thread, no lock held. Null when the entry cannot be opened.
void* loadAudio(const std::string& entryName, Resource* resource);
// Deletes the buffer before the samples it refers to, then the decoder.
void destroyAudioData(void* payload);
// What the resource's "stream" parameter says: nullopt without the key;
// true for JSON true or the text "true"; false for anything else (arrays
// and objects included).
std::optional<bool> streamParameterOf(const Resource* resource);

// Registers "Audio" (entry names, loader, release; no finish step).
void registerAudioKind();

}  // namespace qh
