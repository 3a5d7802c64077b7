/*
 * Opens the OpenAL device, fills a fixed pool of voices with one source each and takes it all down
 * again. A voice's use runs from assignVoiceHandle through appendToVoice to releaseVoiceToThread;
 * stopVoice or discardVoiceUse ends it, both through endVoiceUse, which puts fields and source
 * back to their defaults for the next use. Streaming buffers circulate between freeAlBuffers and
 * usedAlBuffers under a mutex of their own. At shutdown the audio thread must be joined before
 * voices and buffers go, and the device closes last.
 */
#include "audio/audio_device.h"

#include <AL/alext.h>
#include <AL/efx.h>
#include <SDL3/SDL_timer.h>
#include <lauxlib.h>

#include <array>
#include <limits>
#include <mutex>
#include <new>
#include <numbers>
#include <string>

#include "audio/al_extensions.h"
#include "audio/audio_data.h"
#include "audio/audio_frame_hook.h"
#include "audio/audio_records.h"
#include "audio/audio_thread.h"
#include "core/frame_hooks.h"
#include "core/log.h"
#include "resources/resource.h"

namespace qh {

ALCdevice* audioDevice = nullptr;
ALCcontext* audioContext = nullptr;
std::int32_t maxAuxSends = 0;
AudioVoice* voices = nullptr;
std::uint32_t voiceCount = 0;
std::map<std::uint64_t, AudioVoice*> voiceByHandle;
// Starts at 1 and only counts up here, so 0 can mean no handle and an old handle does not find the
// voice's next use.
std::uint64_t nextVoiceHandle = 1;
std::atomic<bool> audioRunning{false};
bool audioStarted = false;
std::thread audioThread;
// A pooled buffer name sits in exactly one of these two containers: acquireAlBuffer puts it in the
// used set, releaseAlBuffer moves it back to the free list.
std::vector<ALuint> freeAlBuffers;
std::set<ALuint> usedAlBuffers;
std::mutex alBufferPoolMutex;
// While this is null, endVoiceUse leaves a voice's registry references alone; shutdownAudio clears
// it before stopping the voices.
lua_State* audioLuaState = nullptr;

ALenum voiceDistanceModel(std::uint32_t radialModel, bool clamp) {
  switch (radialModel) {
    case 0: return clamp ? AL_INVERSE_DISTANCE_CLAMPED : AL_INVERSE_DISTANCE;
    case 1: return clamp ? AL_LINEAR_DISTANCE_CLAMPED : AL_LINEAR_DISTANCE;
    case 2: return clamp ? AL_EXPONENT_DISTANCE_CLAMPED : AL_EXPONENT_DISTANCE;
    default: return AL_NONE;
  }
}

namespace {

void genOneSource(ALuint* source) { alGenSources(1, source); }

void closeDevice() {
  // The context is detached before it is destroyed, and destroyed before its device closes. With
  // both pointers cleared, a second call does no more than detach again.
  alcMakeContextCurrent(nullptr);
  if (audioContext) alcDestroyContext(audioContext);
  if (audioDevice) alcCloseDevice(audioDevice);
  audioContext = nullptr;
  audioDevice = nullptr;
}

struct RequiredExtension {
  const char* name;
  const char* warning;
};

constexpr std::array<RequiredExtension, 4> kRequiredExtensions{{
    {"AL_EXT_STEREO_ANGLES", "No stereo angles"},
    {"AL_SOFT_direct_channels_remix", "No direct channels"},
    {"AL_EXT_source_distance_model", "Bad distance model"},
    {"AL_SOFT_source_latency", "Bad offsets"},
}};

// The pool: one voice per source. On failure the sources go again.
void buildVoicePool(const std::vector<ALuint>& sources) {
  // Stays 0 until each voice has its source and its playlist capacity, so a failure half-way
  // leaves an empty pool. initAudio still returns true then.
  voiceCount = 0;
  voices = new (std::nothrow) AudioVoice[sources.size()];
  if (voices) {
    try {
      for (std::size_t i = 0; i < sources.size(); ++i) {
        voices[i].source = sources[i];
        voices[i].playlist.reserve(kMaxPlaylistItems);
      }
      voiceCount = static_cast<std::uint32_t>(sources.size());
      return;
    } catch (const std::bad_alloc&) {
      delete[] voices;
      voices = nullptr;
    }
  }
  logError("OOM");
  if (!sources.empty()) alDeleteSources(static_cast<ALsizei>(sources.size()), sources.data());
}

void resetVoiceFields(AudioVoice& voice) {
  // Overwrites counts, references and the stream pointer without freeing what they stand for, so
  // endVoiceUse has to release all that first.
  voice.handle = 0;
  voice.totalDuration = 0;
  voice.filterRef = 0;
  voice.zonesRef = 0;
  voice.loopMode.store(LOOP_NONE, std::memory_order_relaxed);
  voice.radialModel.store(0, std::memory_order_relaxed);
  voice.clamp.store(1, std::memory_order_relaxed);
  voice.priority.store(0, std::memory_order_relaxed);
  voice.paused.store(0, std::memory_order_relaxed);
  voice.sampleRate = 48000;
  voice.format = AL_FORMAT_MONO16;
  voice.gain.store(1.0f, std::memory_order_relaxed);
  voice.playlist.clear();
  voice.queuedBytes = 0;
  voice.queuedBuffers = 0;
  voice.itemBytes = 0;
  voice.loopCount = 0;
  voice.streamData = nullptr;
  voice.streamBytes = 0;
  voice.stream = nullptr;
  voice.itemIndex = 0;
  voice.finished = 0;
  voice.stereoDirty.store(1, std::memory_order_relaxed);
}

void resetSource(ALuint source) {
  alSourcef(source, AL_PITCH, 1.0f);
  alSourcef(source, AL_GAIN, 1.0f);
  alSourcef(source, AL_REFERENCE_DISTANCE, 1.0f);
  // OpenAL refuses +infinity here and would keep a previous use's radius;
  // its own default, the largest float, stands for "no outer radius".
  alSourcef(source, AL_MAX_DISTANCE, std::numeric_limits<float>::max());
  alSourcef(source, AL_ROLLOFF_FACTOR, 1.0f);
  alSourcef(source, AL_MIN_GAIN, 0.0f);
  alSourcef(source, AL_MAX_GAIN, 1.0f);
  alSourcef(source, AL_CONE_OUTER_GAIN, 0.0f);
  alSourcef(source, AL_CONE_INNER_ANGLE, 360.0f);
  alSourcef(source, AL_CONE_OUTER_ANGLE, 360.0f);
  alSource3f(source, AL_POSITION, 0, 0, 0);
  alSource3f(source, AL_VELOCITY, 0, 0, 0);
  alSource3f(source, AL_DIRECTION, 0, 0, 0);
  alSourcei(source, AL_SOURCE_RELATIVE, AL_FALSE);
  alSourcei(source, AL_DISTANCE_MODEL, AL_INVERSE_DISTANCE_CLAMPED);
  // A send left over from the last use would go on feeding its effect slot.
  for (std::int32_t send = 0; send < maxAuxSends; ++send)
    alSource3i(source, AL_AUXILIARY_SEND_FILTER, AL_EFFECTSLOT_NULL, send, AL_FILTER_NULL);
  alSourcei(source, AL_DIRECT_FILTER, AL_FILTER_NULL);
  alSourcef(source, AL_CONE_OUTER_GAINHF, 1.0f);
  alSourcef(source, AL_AIR_ABSORPTION_FACTOR, 0.0f);
  alSourcef(source, AL_ROOM_ROLLOFF_FACTOR, 0.0f);
  alSourcei(source, AL_DIRECT_FILTER_GAINHF_AUTO, AL_TRUE);
  alSourcei(source, AL_AUXILIARY_SEND_FILTER_GAIN_AUTO, AL_TRUE);
  alSourcei(source, AL_AUXILIARY_SEND_FILTER_GAINHF_AUTO, AL_TRUE);
  // The angles are in radians and positive to the left, so the two channels stand 60 degrees
  // either side of the front.
  const float spread = static_cast<float>(std::numbers::pi / 3);
  const ALfloat angles[2] = {spread, -spread};
  alSourcefv(source, AL_STEREO_ANGLES, angles);
  alSourcei(source, AL_DIRECT_CHANNELS_SOFT, 0);
}

}  // namespace

bool initAudio() { return initAudio(AudioStartSeams{}); }

bool initAudio(const AudioStartSeams& seams) {
  auto isPresent = seams.isExtensionPresent ? seams.isExtensionPresent : alIsExtensionPresent;
  auto genSource = seams.genSource ? seams.genSource : genOneSource;

  audioDevice = seams.openDevice ? seams.openDevice() : alcOpenDevice("OpenAL Soft");
  if (!audioDevice) {
    logError("Missing required audio device.");
    return false;
  }
  audioContext = alcCreateContext(audioDevice, seams.contextAttributes);
  if (!audioContext || !alcMakeContextCurrent(audioContext)) {
    closeDevice();
    logError("Audio context failed.");
    return false;
  }

  std::string line = "Playback device: OpenAL Soft ";
  const char* renderer = alGetString(AL_RENDERER);
  if (renderer && std::string_view(renderer) != "OpenAL Soft")
    line += "(" + std::string(renderer) + ") ";
  const char* version = alGetString(AL_VERSION);
  const char* vendor = alGetString(AL_VENDOR);
  line += std::string(version ? version : "") + " by " + (vendor ? vendor : "");
  printLine(line);

  if (!alcIsExtensionPresent(audioDevice, "ALC_EXT_EFX")) {
    logError("Audio device invalid.");
    return false;
  }
  ALCint major = 0, minor = 0, sends = 0;
  alcGetIntegerv(audioDevice, ALC_EFX_MAJOR_VERSION, 1, &major);
  alcGetIntegerv(audioDevice, ALC_EFX_MINOR_VERSION, 1, &minor);
  alcGetIntegerv(audioDevice, ALC_MAX_AUXILIARY_SENDS, 1, &sends);
  // resetSource clears this many sends, so the count must be known before a voice is used.
  maxAuxSends = sends;
  const std::string slots = "Auxiliary slots: " + std::to_string(maxAuxSends) + " (EFX v" +
                            std::to_string(major) + "." + std::to_string(minor) + ")";

  for (const RequiredExtension& extension : kRequiredExtensions) {
    if (!isPresent(extension.name)) {
      logWarning(extension.warning);
      logError("Audio device invalid.");
      return false;
    }
  }
  if (!isPresent("AL_SOFT_gain_clamp_ex")) logWarning("Bad clamp");

  // Without this, OpenAL applies one distance model to the whole context and ignores the
  // AL_DISTANCE_MODEL set on each source.
  alEnable(AL_SOURCE_DISTANCE_MODEL);

  // Clears any earlier error, so that the check in the loop speaks only of genSource. The loop
  // ends at the first refusal: a device that grants 64 sources gives a pool of 64 voices.
  alGetError();
  std::vector<ALuint> sources;
  sources.reserve(kMaxVoices);
  while (sources.size() < kMaxVoices) {
    ALuint source = 0;
    genSource(&source);
    if (alGetError() != AL_NO_ERROR) break;
    sources.push_back(source);
  }
  buildVoicePool(sources);

  printLine("Audio sources: " + std::to_string(voiceCount) + "; " + slots);

  // Hooks cannot be removed; a repeated start (tests) must not add another.
  static std::once_flag hookAdded;
  std::call_once(hookAdded, [] { addUpdateHook({audioFrameHook, -10}); });

  // Assigning to a std::thread that is still joinable terminates the process, hence the joinable
  // test.
  if (seams.startThread && !audioRunning.load() && !audioThread.joinable()) {
    // SDL makes its timer state on first use; do that here, not racing on
    // the new thread.
    SDL_GetTicksNS();
    audioRunning.exchange(true);
    audioThread = std::thread(audioThreadMain);
  }
  audioStarted = true;
  return true;
}

AudioVoice* findVoice(std::uint64_t handle) {
  auto it = voiceByHandle.find(handle);
  return it == voiceByHandle.end() ? nullptr : it->second;
}

// The free flag stays 1 here. Until releaseVoiceToThread clears it, stopVoice returns at once for
// this voice, and only discardVoiceUse can undo the setup.
std::uint64_t assignVoiceHandle(AudioVoice& voice, std::uint8_t priority) {
  voice.priority.store(priority, std::memory_order_relaxed);
  voice.handle = nextVoiceHandle++;
  voiceByHandle[voice.handle] = &voice;
  return voice.handle;
}

// The reference is taken before the voice is locked and given back if the playlist already holds
// 255 items. That limit keeps each item's index within the 8 bits of itemIndex.
void appendToVoice(AudioVoice& voice, Resource* resource) {
  const bool referenced = acquireResourceReference(resource);
  std::lock_guard lock(voice.mutex);
  if (voice.playlist.size() >= kMaxPlaylistItems) {
    if (referenced) dropResourceReference(resource);
    return;
  }
  voice.playlist.push_back(resource);
  voice.finished = 0;
  // The new last item has no recorded duration yet, and itemDurations counts as valid for the last
  // item once loopCount is not 0, so the count starts over.
  voice.loopCount = 0;
  // The format and rate follow the queued item (the audio thread), so that
  // a mixed playlist never plays one item in another's format.
  std::lock_guard resourceLock(resource->mutex);
  if (auto* data = static_cast<AudioData*>(resource->payload))
    voice.totalDuration += data->duration;
}

namespace {

// Ends the voice's use under its lock: stops the source, returns the
// buffers, drops the items and references, erases the handle.
void endVoiceUse(AudioVoice& voice) {
  voice.free.exchange(1);
  // Stopping marks the queued buffers as processed, which OpenAL requires before they can be
  // unqueued. Static buffers come off in the same loop, and releaseAlBuffer ignores them.
  alSourceStop(voice.source);
  for (std::uint32_t i = 0; i < voice.queuedBuffers; ++i) {
    ALuint buffer = 0;
    alSourceUnqueueBuffers(voice.source, 1, &buffer);
    releaseAlBuffer(buffer);
  }
  voiceByHandle.erase(voice.handle);
  delete voice.stream;
  voice.stream = nullptr;
  voice.streamData = nullptr;
  voice.streamBytes = 0;
  // Dropped only after the source has let go of its buffers and streamData is cleared, because
  // both may refer to a payload that the reference kept alive.
  for (Resource* resource : voice.playlist) dropResourceReference(resource);
  voice.playlist.clear();
  if (audioLuaState) {
    if (voice.filterRef != 0) luaL_unref(audioLuaState, LUA_REGISTRYINDEX, voice.filterRef);
    if (voice.zonesRef != 0) luaL_unref(audioLuaState, LUA_REGISTRYINDEX, voice.zonesRef);
  }
  voice.free.exchange(1);
  resetVoiceFields(voice);
  resetSource(voice.source);
}

}  // namespace

void stopVoice(AudioVoice& voice) {
  std::lock_guard lock(voice.mutex);
  if (voice.free.load() == 1) return;
  endVoiceUse(voice);
}

void discardVoiceUse(AudioVoice& voice) {
  std::lock_guard lock(voice.mutex);
  endVoiceUse(voice);
}

ALuint acquireAlBuffer() {
  std::lock_guard lock(alBufferPoolMutex);
  ALuint buffer = 0;
  // A new buffer is made only when none is free, so the pool grows to the largest number in use at
  // once.
  if (freeAlBuffers.empty()) {
    alGenBuffers(1, &buffer);
  } else {
    buffer = freeAlBuffers.back();
    freeAlBuffers.pop_back();
  }
  usedAlBuffers.insert(buffer);
  return buffer;
}

void releaseAlBuffer(ALuint buffer) {
  std::lock_guard lock(alBufferPoolMutex);
  // Ignores a name the pool does not count as in use, such as a static buffer owned by an
  // AudioData, or a repeated release. Releasing 7 twice puts it on the free list once.
  if (usedAlBuffers.erase(buffer) == 0) return;
  freeAlBuffers.push_back(buffer);
}

void releaseVoiceToThread(AudioVoice& voice) {
  // Cleared before the wake-up, so that the woken thread finds the voice in use.
  voice.free.exchange(0);
  wakeAudioThread();
}

void stopAllVoices() {
  for (std::uint32_t i = 0; i < voiceCount; ++i) stopVoice(voices[i]);
}

void shutdownAudio() {
  if (audioStarted) {
    // Cleared before the wake-up, so that the woken thread can see the new value. After the join,
    // no audio thread touches the pool.
    audioRunning.exchange(false);
    wakeAudioThread();
    if (audioThread.joinable()) audioThread.join();
    audioLuaState = nullptr;
    for (std::uint32_t i = voiceCount; i-- > 0;) {
      AudioVoice& voice = voices[i];
      stopVoice(voice);
      // Sources go before the pool's buffers, since OpenAL refuses to delete a buffer that is
      // still attached to a source.
      if (voice.source != 0) alDeleteSources(1, &voice.source);
      delete voice.stream;
      voice.stream = nullptr;
    }
    delete[] voices;
    voices = nullptr;
    voiceCount = 0;
    std::lock_guard lock(alBufferPoolMutex);
    if (!freeAlBuffers.empty())
      alDeleteBuffers(static_cast<ALsizei>(freeAlBuffers.size()), freeAlBuffers.data());
    freeAlBuffers.clear();
    for (ALuint buffer : usedAlBuffers) alDeleteBuffers(1, &buffer);
    usedAlBuffers.clear();
    audioStarted = false;
  }
  // Effect records hold OpenAL objects, which need the context, so they are freed before
  // closeDevice.
  if (audioContext) freeAllAudioRecords();
  // A start that failed after opening leaves its device open; it goes too.
  closeDevice();
}

}  // namespace qh
