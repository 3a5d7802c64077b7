/*
 * Loads Opus sounds for the resource system and decodes them to 16-bit PCM. opusfile reads through
 * three callbacks that forward to the engine's stream, and an OpusStream ties such a stream to its
 * opusfile handle. loadAudio opens a decoder, derives format and duration from it, and either
 * decodes the whole sound into one static OpenAL buffer or leaves it to be streamed. The finished
 * AudioData owns decoder, PCM block and buffer until destroyAudioData frees them.
 */
#include "audio/audio_data.h"

#include <AL/al.h>
#include <opusfile.h>

#include <new>

#include "audio/al_extensions.h"
#include "core/file_sources.h"
#include "core/log.h"
#include "resources/kind_entry_prefixes.h"
#include "resources/resource.h"
#include "resources/resource_kind.h"

namespace qh {

namespace {

// Damaged pages show up as holes; a few in a row are stepped over, more end
// the data so that a hopeless file cannot keep a reader busy.
constexpr int kMaxHolesInARow = 4;

// The source pointer is the reader address that OpusStream::open handed to opusfile.
Stream& streamOf(void* source) { return static_cast<BitReader*>(source)->stream(); }

// A chained Ogg file may change its channel count from link to link. One stereo link makes the
// whole sound stereo, because an OpenAL buffer has a single format.
bool anyLinkIsStereo(OggOpusFile* file) {
  const int links = op_link_count(file);
  for (int link = 0; link < links; ++link)
    if (op_channel_count(file, link) >= 2) return true;
  return false;
}

}  // namespace

// Returning 0 tells opusfile that the data has ended.
int opusReadCallback(void* source, unsigned char* buffer, int byteCount) {
  if (byteCount <= 0) return 0;
  return static_cast<int>(streamOf(source).read(buffer, static_cast<std::uint64_t>(byteCount)));
}

int opusSeekCallback(void* source, std::int64_t offset, int whence) {
  Stream& stream = streamOf(source);
  switch (whence) {
    case SEEK_SET: stream.seek(offset); return 0;
    case SEEK_CUR: stream.seekRelative(offset); return 0;
    // The offset counts from the end and is normally negative: -10 in a stream of 100 bytes goes
    // to 90.
    case SEEK_END: stream.seek(stream.size() + offset); return 0;
    default: return -1;
  }
}

std::int64_t opusTellCallback(void* source) { return streamOf(source).tell(); }

OpusStream::~OpusStream() {
  // The handle is freed while the reader still has its stream. opusfile was given no close
  // callback, so letting go of the stream is left to the line below.
  if (file) op_free(file);
  file = nullptr;
  reader.setStream(nullptr);
}

bool OpusStream::open() {
  const OpusFileCallbacks callbacks{opusReadCallback, opusSeekCallback, opusTellCallback, nullptr};
  // opusfile keeps the address of the reader, so this object must stay where it is while the file
  // is open.
  file = op_open_callbacks(&reader, &callbacks, nullptr, 0, nullptr);
  if (!file) return false;
  stereo = anyLinkIsStereo(file);
  return true;
}

OpusStream* openOpusStream(std::string_view name) {
  auto* stream = new (std::nothrow) OpusStream;
  if (!stream) return nullptr;
  stream->reader.setStream(openFile(name));
  // The tests run in this order so that opusfile is never given a null stream. Deleting the
  // half-open object is fine because its destructor checks the handle.
  if (isNullStream(stream->reader.stream()) || !stream->open()) {
    delete stream;
    return nullptr;
  }
  return stream;
}

OpusDecoder::~OpusDecoder() { delete stream; }

// The -1 asks for all links together. A negative result means the length is unknown, and the
// methods below turn that into 0.
std::int64_t OpusDecoder::sampleCount() { return stream ? op_pcm_total(stream->file, -1) : -1; }

std::uint64_t OpusDecoder::byteLength() {
  const std::int64_t samples = sampleCount();
  if (samples < 0) return 0;
  // Two bytes for each value, one or two values for each sample: 48000 stereo samples make 192000
  // bytes.
  return static_cast<std::uint64_t>(samples) * 2 * (channels() == 1 ? 1 : 2);
}

double OpusDecoder::duration() {
  const std::int64_t samples = sampleCount();
  // opusfile decodes at 48 kHz whatever the source's rate was, so 96000 samples last 2 seconds.
  return samples < 0 ? 0.0 : static_cast<double>(samples) / 48000.0;
}

std::int32_t OpusDecoder::channels() {
  if (!stream) return 1;
  return stream->stereo ? 2 : 1;
}

// An empty name opens a second, independent stream on the decoder's own file. The caller owns the
// result, as it does not replace the decoder's stream.
OpusStream* OpusDecoder::open(std::string_view name) {
  if (name.empty()) {
    if (!stream) return nullptr;
    return openOpusStream(stream->reader.stream().name());
  }
  return openOpusStream(name);
}

std::uint64_t OpusDecoder::read(OpusStream* from, void* destination, std::uint64_t byteCount) {
  if (!from || !from->file) return 0;
  // Counted in 16-bit values over both channels: 4096 bytes are 2048 values, room for 1024 stereo
  // samples.
  const std::uint64_t values = byteCount / 2;
  // opusfile counts in int; larger requests are served in part.
  const int count = values > 0x3FFFFFFF ? 0x3FFFFFFF : static_cast<int>(values);
  auto* pcm = static_cast<opus_int16*>(destination);
  for (int holes = 0;;) {
    const int samples = from->stereo ? op_read_stereo(from->file, pcm, count)
                                     : op_read(from->file, pcm, count, nullptr);
    // opusfile returns samples per channel, so a stereo sample is 4 bytes and a mono one 2. At the
    // end of the data this gives 0, the same as a failure.
    if (samples >= 0) return static_cast<std::uint64_t>(samples) * (from->stereo ? 4 : 2);
    // Three holes in a row are stepped over and the fourth ends the read. Other errors end it at
    // once.
    if (samples != OP_HOLE || ++holes >= kMaxHolesInARow) return 0;
  }
}

void OpusDecoder::seek(OpusStream* on, std::uint64_t position) {
  // A raw seek takes a byte offset in the compressed file, not a sample or PCM position.
  if (on && on->file) op_raw_seek(on->file, static_cast<opus_int64>(position));
}

std::string audioEntryName(std::string_view baseName, const Resource*) {
  return audioEntryPrefix() + std::string(baseName);
}

// Has three outcomes: an absent parameter leaves the choice to the sound's size, while a present
// one decides it. Text other than "true", and a number such as 1, reads as false.
std::optional<bool> streamParameterOf(const Resource* resource) {
  const Json::Value& parameters = resource->parameters;
  if (!parameters.isObject() || !parameters.isMember("stream")) return std::nullopt;
  // Only values with a text form can read "true"; asString() would throw
  // on arrays and objects.
  const Json::Value& value = parameters["stream"];
  if (value.isBool()) return value.asBool();
  if (value.isString()) return value.asString() == "true";
  return false;
}

namespace {

// Takes over both objects, and the decoder may be null. The name is logged only up to its first
// brace, so "theme{x}" appears as "theme"; a name without one is logged whole.
void* failAudioOpen(AudioData* data, OpusDecoder* decoder, const Resource* resource) {
  delete decoder;
  delete data;
  logWarning("Could not open audio '" + resource->name.substr(0, resource->name.find('{')) + "'");
  return nullptr;
}

// Decodes the whole sound into one static buffer; false leaves the sound
// streamed, with nothing allocated.
bool makeStaticBuffer(AudioData& data, OpusDecoder& decoder, std::uint64_t byteLength) {
  auto* block = new (std::nothrow) std::int16_t[byteLength / 2];
  if (!block) {
    logError("OOM");
    return false;
  }
  std::uint64_t filled = 0;
  // One read may deliver less than was asked, so it repeats until the block is full. If the data
  // ends early, only the filled part goes to OpenAL.
  while (filled < byteLength) {
    const std::uint64_t got = decoder.read(
        decoder.stream, reinterpret_cast<std::uint8_t*>(block) + filled, byteLength - filled);
    if (got == 0) break;
    filled += got;
  }
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  if (buffer == 0) {
    delete[] block;
    return false;
  }
  // Clears an older error, so that the check below speaks for this upload alone.
  alGetError();
  // OpenAL does not copy the samples here but plays from the block itself, so the block has to
  // outlive the buffer.
  alBufferDataStatic(buffer, static_cast<ALenum>(data.format), block, static_cast<ALsizei>(filled),
                     static_cast<ALsizei>(data.sampleRate));
  const ALenum error = alGetError();
  ALint size = 0;
  alGetBufferi(buffer, AL_SIZE, &size);
  // The size test also catches a sound from which nothing could be decoded.
  if (error != AL_NO_ERROR || size == 0) {
    alDeleteBuffers(1, &buffer);
    delete[] block;
    return false;
  }
  data.buffer = buffer;
  data.pcm = block;
  return true;
}

}  // namespace

void* loadAudio(const std::string& entryName, Resource* resource) {
  auto* data = new (std::nothrow) AudioData;
  if (!data) {
    logError("OOM");
    return nullptr;
  }
  auto* decoder = new (std::nothrow) OpusDecoder;
  if (!decoder) return failAudioOpen(data, decoder, resource);
  decoder->stream = openOpusStream(entryName);
  if (!decoder->stream) return failAudioOpen(data, decoder, resource);
  decoder->prepare();
  // From here on data owns the decoder, and no later step fails the load.
  data->decoder = decoder;

  // A length opusfile cannot tell streams, with duration 0.
  const std::int64_t samples = decoder->sampleCount();
  data->duration = decoder->duration();
  const bool isFloat = decoder->isFloat();
  if (decoder->channels() == 1)
    data->format = isFloat ? AL_FORMAT_MONO_FLOAT32 : AL_FORMAT_MONO16;
  else
    data->format = isFloat ? AL_FORMAT_STEREO_FLOAT32 : AL_FORMAT_STEREO16;
  data->sampleRate = static_cast<std::uint64_t>(decoder->sampleRate());

  const std::uint64_t byteLength = decoder->byteLength();
  const std::optional<bool> asked = streamParameterOf(resource);
  // An explicit parameter beats the size limit, but the check below beats both. Its limit of
  // 2147483647 bytes is about three hours of stereo sound.
  bool streamed = asked ? *asked : byteLength > kStaticAudioByteLimit;
  // ALsizei cannot hold more; an unknown length cannot be decoded whole.
  if (samples < 0 || byteLength > 0x7FFFFFFF) streamed = true;
  // A failure is not passed on: buffer and pcm are then left unset and the sound is streamed.
  if (!streamed) makeStaticBuffer(*data, *decoder, byteLength);
  return data;
}

void destroyAudioData(void* payload) {
  auto* data = static_cast<AudioData*>(payload);
  if (!data) return;
  // The buffer goes before the PCM block, which it still refers to.
  if (data->buffer != 0) alDeleteBuffers(1, &data->buffer);
  delete[] data->pcm;
  delete data->decoder;
  delete data;
}

void registerAudioKind() {
  registerResourceKind("Audio", audioEntryName, loadAudio, destroyAudioData);
}

}  // namespace qh
