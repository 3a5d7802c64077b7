#include "audio/audio_thread.h"

#include <AL/alext.h>
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>

#include "audio/audio_data.h"
#include "audio/audio_device.h"
#include "platform/float_mode.h"
#include "platform/thread_name.h"
#include "resources/resource.h"

namespace qh {

namespace {

constexpr std::uint32_t kBaseChunkBytes = 131072;
constexpr std::uint32_t kMinChunkBytes = 16384;
constexpr std::uint32_t kMaxChunkBytes = 1048576;
constexpr double kStereoSpread = std::numbers::pi / 3;

// The largest chunk; only the audio thread (or a test driving passes in its
// place) decodes into it.
alignas(64) std::uint8_t audioScratch[kAudioScratchBytes];

bool isStereoFormat(std::uint32_t format) {
  return format == AL_FORMAT_STEREO8 || format == AL_FORMAT_STEREO16 ||
         format == AL_FORMAT_STEREO_FLOAT32;
}

// A. Stereo sounds are attenuated and panned here: OpenAL does neither for
// them. Other formats take the voice's gain as it is, so that a volume set
// before a format switch, or an attenuation left by a stereo item, never
// reaches the next item.
void emulateStereo(AudioVoice& voice) {
  if (!voice.stereoDirty.load(std::memory_order_relaxed)) return;
  voice.stereoDirty.store(0, std::memory_order_relaxed);
  const ALuint source = voice.source;
  const float gain = voice.gain.load(std::memory_order_relaxed);
  if (!isStereoFormat(voice.format)) {
    alSourcef(source, AL_GAIN, gain);
    return;
  }
  ALint direct = 0;
  alGetSourcei(source, AL_DIRECT_CHANNELS_SOFT, &direct);
  if (direct != 0) {
    alSourcef(source, AL_GAIN, gain);
    return;
  }
  ALint relative = AL_FALSE;
  float position[3] = {0, 0, 0};
  float listener[3] = {0, 0, 0};
  float rolloff = 1, reference = 1, maxDistance = 0;
  alGetSourcei(source, AL_SOURCE_RELATIVE, &relative);
  alGetSourcefv(source, AL_POSITION, position);
  alGetSourcef(source, AL_ROLLOFF_FACTOR, &rolloff);
  alGetSourcef(source, AL_REFERENCE_DISTANCE, &reference);
  const ALenum model = voiceDistanceModel(voice.radialModel.load(std::memory_order_relaxed),
                                          voice.clamp.load(std::memory_order_relaxed) != 0);
  if (model == AL_LINEAR_DISTANCE || model == AL_LINEAR_DISTANCE_CLAMPED)
    alGetSourcef(source, AL_MAX_DISTANCE, &maxDistance);
  alGetListenerfv(AL_POSITION, listener);
  if (relative)
    for (int i = 0; i < 3; ++i) position[i] += listener[i];
  const float dx = position[0] - listener[0];
  const float dy = position[1] - listener[1];
  const float dz = position[2] - listener[2];
  const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
  const StereoSpread spread = stereoSpreadFor(model, distance, reference, rolloff, maxDistance);
  alSourcef(source, AL_GAIN, gain * spread.gain);
  const double bearing = stereoBearing(listener, position);
  const ALfloat angles[2] = {static_cast<float>(bearing + spread.halfAngle),
                             static_cast<float>(bearing - spread.halfAngle)};
  alSourcefv(source, AL_STEREO_ANGLES, angles);
}

// The first `count` queued buffers go back to the pool.
void unqueueFirstBuffers(AudioVoice& voice, std::uint32_t count) {
  voice.queuedBuffers -= std::min(count, voice.queuedBuffers);
  for (std::uint32_t i = 0; i < count; ++i) {
    ALuint buffer = 0;
    alSourceUnqueueBuffers(voice.source, 1, &buffer);
    ALint size = 0;
    alGetBufferi(buffer, AL_SIZE, &size);
    voice.queuedBytes -= std::min(static_cast<std::uint32_t>(std::max(size, 0)), voice.queuedBytes);
    releaseAlBuffer(buffer);
  }
}

// B. Buffers OpenAL has played go back to the pool.
void reclaimPlayedBuffers(AudioVoice& voice) {
  ALint processed = 0;
  alGetSourcei(voice.source, AL_BUFFERS_PROCESSED, &processed);
  unqueueFirstBuffers(voice, static_cast<std::uint32_t>(std::max(processed, 0)));
}

void moveToNextItem(AudioVoice& voice) {
  ++voice.itemIndex;
  voice.itemBytes = 0;
}

// D.5: the next chunk of a streamed item as a pool buffer, or 0. The
// position lock is let go across the decode and held again on return.
ALuint decodeNextChunk(AudioVoice& voice, AudioData& data, std::uint32_t chunk,
                       std::unique_lock<std::mutex>& position) {
  position.unlock();
  struct Relock {
    std::unique_lock<std::mutex>& lock;
    ~Relock() { lock.lock(); }
  } relock{position};
  if (voice.streamData != &data) {
    delete voice.stream;
    voice.streamData = &data;
    voice.streamBytes = 0;
    voice.stream = data.decoder ? data.decoder->open({}) : nullptr;
  }
  if (!voice.stream) {
    position.lock();
    moveToNextItem(voice);
    position.unlock();
    return 0;
  }
  // Only a repeated item differs here, so this rewinds it to its start.
  if (voice.itemBytes != voice.streamBytes) {
    voice.streamBytes = voice.itemBytes;
    data.decoder->seek(voice.stream, voice.itemBytes);
  }
  std::uint32_t filled = 0;
  while (filled < chunk) {
    const std::uint64_t got =
        data.decoder->read(voice.stream, audioScratch + filled, chunk - filled);
    if (got == 0) break;
    filled += static_cast<std::uint32_t>(got);
  }
  voice.streamBytes += filled;
  ALuint buffer = 0;
  if (filled != 0) {
    buffer = acquireAlBuffer();
    alGetError();
    alBufferData(buffer, static_cast<ALenum>(data.format), audioScratch,
                 static_cast<ALsizei>(filled), static_cast<ALsizei>(data.sampleRate));
    if (alGetError() != AL_NO_ERROR) {
      releaseAlBuffer(buffer);
      buffer = 0;
    }
  }
  // The item's position and the queue change together, under the lock.
  position.lock();
  voice.itemBytes = voice.streamBytes;
  if (filled == 0) moveToNextItem(voice);
  position.unlock();
  return buffer;
}

// Bytes of the queue that the source has played: its offset counts from the
// start of the first buffer still queued.
std::uint32_t playedBytes(const AudioVoice& voice) {
  ALint offset = 0;
  alGetSourcei(voice.source, AL_BYTE_OFFSET, &offset);
  return std::min(static_cast<std::uint32_t>(std::max(offset, 0)), voice.queuedBytes);
}

// D. Queues sound until two buffers are queued and two chunks lie ahead of
// what the source has played. Counted in whole buffers, a first buffer near
// its end would leave barely one chunk ahead, and an audio thread late by
// that much would be heard as a gap. Runs under the position lock but for
// the decodes and while taking an item's lock. `heard` is how many of the
// queued buffers the source has played through should it be found stopped.
void refill(AudioVoice& voice, std::uint32_t chunk, std::unique_lock<std::mutex>& position,
            std::uint32_t& heard) {
  if (voice.playlist.empty()) return;
  const std::uint32_t played = playedBytes(voice);
  int failed = 0;
  // The source can run out at any point of the refill (while it waits for
  // an item or decodes one): a buffer queued while it still plays is played
  // too, one queued after it stopped is not. So the state is looked at
  // before each queueing: once stopped, OpenAL counts every queued buffer as
  // processed, and tells no more. (A source that runs out between the look
  // and the queueing, a few calls apart, is still taken as playing.)
  bool stopSeen = false;
  for (;;) {
    if (voice.finished || (voice.queuedBuffers >= 2 && voice.queuedBytes - played >= 2 * chunk))
      return;
    Resource* item = voice.playlist[voice.itemIndex];
    // A Resource's mutex comes before the position lock: the position lock
    // is taken back under it after every decode.
    position.unlock();
    std::lock_guard resourceLock(item->mutex);
    position.lock();
    ALuint buffer = 0;
    auto* data = static_cast<AudioData*>(item->payload);
    voice.itemDurations[voice.itemIndex] = data ? data->duration : 0.0;
    if (!data) {
      moveToNextItem(voice);
    } else {
      // A source queues one format and rate only: an item that differs
      // waits until what is queued has played.
      if (data->format != voice.format || data->sampleRate != voice.sampleRate) {
        if (voice.queuedBuffers > 0) return;
        voice.format = data->format;
        voice.sampleRate = data->sampleRate;
        voice.stereoDirty.store(1, std::memory_order_relaxed);
      }
      if (data->buffer != 0) {
        buffer = data->buffer;
        ++voice.itemIndex;
      } else {
        buffer = decodeNextChunk(voice, *data, chunk, position);
      }
    }
    if (buffer != 0) {
      ALint size = 0;
      alGetBufferi(buffer, AL_SIZE, &size);
      bool queued = false;
      if (size > 0) {
        if (!stopSeen) {
          ALint state = AL_INITIAL;
          alGetSourcei(voice.source, AL_SOURCE_STATE, &state);
          stopSeen = state == AL_STOPPED;
        }
        alGetError();
        alSourceQueueBuffers(voice.source, 1, &buffer);
        queued = alGetError() == AL_NO_ERROR;
      }
      if (queued) {
        voice.queuedBytes += static_cast<std::uint32_t>(size);
        ++voice.queuedBuffers;
        if (!stopSeen) heard = voice.queuedBuffers;
      } else {
        releaseAlBuffer(buffer);
        buffer = 0;
      }
    }
    if (voice.itemIndex >= voice.playlist.size()) {
      const std::uint32_t mode = voice.loopMode.load(std::memory_order_relaxed);
      if (mode == LOOP_ALL) {
        ++voice.loopCount;
        voice.itemIndex = 0;
      } else if (mode == LOOP_FINAL) {
        ++voice.loopCount;
        voice.itemIndex = static_cast<std::uint8_t>(voice.playlist.size() - 1);
      } else {
        voice.finished = 1;
      }
    }
    if (buffer == 0 && ++failed >= kMaxFailedRefillAttempts) return;
  }
}

// E. The source plays exactly while something is queued and the voice is
// not paused. `heard` is how many of the queued buffers a stopped source
// has played (refill).
void matchSourceState(AudioVoice& voice, std::uint32_t heard) {
  ALint state = AL_INITIAL;
  alGetSourcei(voice.source, AL_SOURCE_STATE, &state);
  // A source that ran out after the reclaim would start its queue over from
  // the first buffer, heard already: those it played go first.
  if (state == AL_STOPPED) unqueueFirstBuffers(voice, heard);
  const bool paused = voice.paused.load(std::memory_order_relaxed) != 0;
  if (voice.queuedBuffers == 0) {
    if (state == AL_PLAYING || state == AL_PAUSED) alSourceStop(voice.source);
  } else if (state == AL_INITIAL || state == AL_STOPPED) {
    alSourcePlay(voice.source);
    if (paused) alSourcePause(voice.source);
  } else if (state == AL_PAUSED) {
    if (!paused) alSourcePlay(voice.source);
  } else if (state == AL_PLAYING) {
    if (paused) alSourcePause(voice.source);
  }
}

}  // namespace

std::uint32_t streamChunkBytes(float pitch, std::uint64_t sampleRate) {
  const float scaled = pitch * static_cast<float>(kBaseChunkBytes);
  const double x = static_cast<double>(scaled) * (1.0 / 48000.0) * static_cast<double>(sampleRate);
  // Compared before truncating: values outside the integer range (and NaN)
  // have no integer to truncate to. Negative ones wrap to huge counts.
  if (!(x < 2147483648.0) || x <= -1.0) return kMaxChunkBytes;
  const auto n = static_cast<std::uint32_t>(static_cast<std::int64_t>(x));
  if (n == 0) return kMinChunkBytes;
  return std::clamp(std::bit_ceil(n), kMinChunkBytes, kMaxChunkBytes);
}

StereoSpread stereoSpreadFor(ALenum model, float distance, float referenceDistance, float rolloff,
                             float maxDistance) {
  const bool clamped = model == AL_INVERSE_DISTANCE_CLAMPED ||
                       model == AL_LINEAR_DISTANCE_CLAMPED || model == AL_EXPONENT_DISTANCE_CLAMPED;
  if (clamped && distance <= referenceDistance) return {1.0f, kStereoSpread};
  float g;
  switch (model) {
    case AL_INVERSE_DISTANCE:
    case AL_INVERSE_DISTANCE_CLAMPED:
      g = referenceDistance / (referenceDistance + rolloff * (distance - referenceDistance));
      break;
    case AL_LINEAR_DISTANCE:
    case AL_LINEAR_DISTANCE_CLAMPED:
      g = rolloff * (distance - referenceDistance) / (referenceDistance - maxDistance) + 1.0f;
      break;
    case AL_EXPONENT_DISTANCE:
    case AL_EXPONENT_DISTANCE_CLAMPED:
      g = static_cast<float>(std::pow(static_cast<double>(distance) / referenceDistance,
                                      -static_cast<double>(rolloff)));
      break;
    default: return {1.0f, kStereoSpread};
  }
  // OpenAL refuses a negative or non-finite gain and would keep the old,
  // loud one: past the zero point the sound is silent, and a degenerate
  // model is full inside its reference distance and silent outside.
  if (!std::isfinite(g))
    g = distance <= referenceDistance ? 1.0f : 0.0f;
  else if (g < 0.0f)
    g = 0.0f;
  float g8 = g * g;
  g8 *= g8;
  g8 *= g8;
  return {g, static_cast<double>(g8) * kStereoSpread};
}

double stereoBearing(const float listener[3], const float source[3]) {
  return std::atan2(static_cast<double>(listener[0] - source[0]),
                    static_cast<double>(listener[2] - source[2]));
}

void runVoicePass(AudioVoice& voice) {
  std::lock_guard lock(voice.mutex);
  if (voice.free.load() == 1) return;
  std::unique_lock position(voice.positionMutex);
  emulateStereo(voice);
  reclaimPlayedBuffers(voice);
  // A source that stops from here on has played at least what is queued.
  std::uint32_t heard = voice.queuedBuffers;
  ALfloat pitch = 1.0f;
  alGetSourcef(voice.source, AL_PITCH, &pitch);
  refill(voice, streamChunkBytes(pitch, voice.sampleRate), position, heard);
  // A format taken on in the refill is panned before it is first heard.
  emulateStereo(voice);
  matchSourceState(voice, heard);
}

namespace {

std::mutex wakeMutex;
std::condition_variable wakeSignal;
std::uint64_t wakeCount = 0;  // under wakeMutex

bool anyVoiceInUse() {
  for (std::uint32_t i = 0; i < voiceCount; ++i)
    if (voices[i].free.load() == 0) return true;
  return false;
}

}  // namespace

void wakeAudioThread() {
  {
    std::lock_guard lock(wakeMutex);
    ++wakeCount;
  }
  wakeSignal.notify_one();
}

void runAudioThreadPass() {
  if (!servicesUp.load() || voiceCount == 0) return;
  for (std::uint32_t i = 0; i < voiceCount; ++i) {
    if (voices[i].free.load() == 1) continue;
    try {
      runVoicePass(voices[i]);
    } catch (...) {
      // Nothing here throws by design; a failure must still not end the
      // process from this thread.
    }
  }
}

void audioThreadMain() {
  enterEngineThread();
  nameCurrentThread("qh-audio");
  while (audioRunning.load()) {
    std::uint64_t wakesSeen;
    {
      std::lock_guard lock(wakeMutex);
      wakesSeen = wakeCount;
    }
    runAudioThreadPass();
    if (anyVoiceInUse()) {
      // A plain sleep: each stream is seconds ahead, so the period needs no
      // precision, and a precise delay spins the end of every sleep.
      SDL_DelayNS(kAudioPassPeriodNs);
    } else {
      // Nothing to drive until a voice is handed over (a hand-over since
      // the pass began ends the wait at once).
      std::unique_lock lock(wakeMutex);
      wakeSignal.wait(lock, [&] { return wakeCount != wakesSeen || !audioRunning.load(); });
    }
  }
}

}  // namespace qh
