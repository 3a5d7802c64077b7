#pragma once

// The sound device, the fixed pool of voices (one OpenAL source each, at most
// 128) with their AudioSrc handles, and the pool of OpenAL buffers that the
// audio thread streams through.
//
// Locks, outermost first: a voice's `mutex`, then `referenceMutex`; a voice's
// `mutex`, then a Resource's own mutex, then its `positionMutex`, then
// `alBufferPoolMutex`. The audio thread lets go of `positionMutex` before it
// takes an item's Resource mutex and across a decode, and takes it back
// under the Resource's mutex; the game thread takes `positionMutex` alone.
//
// Fields the game thread writes without the voice mutex (paused, loopMode,
// gain, stereoDirty, radialModel, clamp, priority) are relaxed atomics: the
// audio thread reads each once per pass, so a change lands one pass later.

#include <AL/al.h>
#include <AL/alc.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

struct lua_State;

namespace qh {

struct Resource;
struct AudioData;
class OpusStream;

inline constexpr std::uint32_t kMaxVoices = 128;
inline constexpr std::size_t kMaxPlaylistItems = 255;

enum : std::uint32_t { LOOP_NONE = 0, LOOP_FINAL = 1, LOOP_ALL = 2 };

struct AudioVoice {
  std::uint64_t handle = 0;
  double totalDuration = 0;
  ALuint source = 0;
  std::int32_t filterRef = 0;
  std::int32_t zonesRef = 0;
  std::atomic<std::uint32_t> loopMode{LOOP_NONE};
  std::atomic<std::uint32_t> radialModel{0};
  std::atomic<std::uint8_t> clamp{1};
  std::atomic<std::uint8_t> priority{0};
  std::atomic<std::uint8_t> free{1};
  std::atomic<std::uint8_t> paused{0};
  // Of the item last queued (the one playing when the queue is not empty).
  std::uint64_t sampleRate = 48000;
  // Written by the audio thread under `mutex`; atomic so that the game
  // thread's volume accessors read it without waiting behind a decode.
  std::atomic<std::uint32_t> format{AL_FORMAT_MONO16};
  std::atomic<float> gain{1.0f};
  std::mutex mutex;
  std::vector<Resource*> playlist;  // capacity reserved once
  // What the `offset` getter reads, changed by the audio thread only under
  // this lock as well, which it never holds across a decode: the game thread
  // never waits behind one. The queue of the source changes under it too.
  std::mutex positionMutex;
  std::uint32_t queuedBytes = 0;
  std::uint32_t queuedBuffers = 0;
  std::uint64_t itemBytes = 0;
  std::uint64_t loopCount = 0;
  // The duration of each playlist item as the audio thread last found it
  // (0 for one without payload); valid below itemIndex, and for the last
  // item once loopCount is not 0.
  std::array<double, kMaxPlaylistItems> itemDurations{};
  AudioData* streamData = nullptr;
  std::uint64_t streamBytes = 0;
  OpusStream* stream = nullptr;  // owned
  std::uint8_t itemIndex = 0;
  std::uint8_t finished = 0;
  std::atomic<std::uint8_t> stereoDirty{1};
};

// The distance model a voice's radialModel (0 inverse, 1 linear, 2 exponent,
// any other none) and clamp flag select.
ALenum voiceDistanceModel(std::uint32_t radialModel, bool clamp);

extern ALCdevice* audioDevice;
extern ALCcontext* audioContext;
extern std::int32_t maxAuxSends;
extern AudioVoice* voices;
extern std::uint32_t voiceCount;
extern std::map<std::uint64_t, AudioVoice*> voiceByHandle;  // game thread only
extern std::uint64_t nextVoiceHandle;
extern std::atomic<bool> audioRunning;
extern bool audioStarted;
extern std::thread audioThread;
extern std::vector<ALuint> freeAlBuffers;
extern std::set<ALuint> usedAlBuffers;
extern std::mutex alBufferPoolMutex;
extern lua_State* audioLuaState;

// What tests replace in initAudio. The defaults are the real calls.
struct AudioStartSeams {
  ALboolean (*isExtensionPresent)(const ALchar* name) = nullptr;  // alIsExtensionPresent
  void (*genSource)(ALuint* source) = nullptr;                    // alGenSources of one
  bool startThread = true;  // false: tests drive the passes themselves
  // alcOpenDevice("OpenAL Soft") unless a test opens a device of its own
  // (a loopback device that it renders itself), with the context attributes
  // that device needs.
  ALCdevice* (*openDevice)() = nullptr;
  const ALCint* contextAttributes = nullptr;
};

// Opens the device and context, checks the extensions, builds the pool, adds
// audioFrameHook (once per process) and starts the audio thread. False, with
// its ERROR logged, when the device, the context or an extension is missing.
// Needs fetchAlExtensionFunctions first.
bool initAudio();
bool initAudio(const AudioStartSeams& seams);

// Game thread. Null for an absent handle (0 included).
AudioVoice* findVoice(std::uint64_t handle);
// Takes a reference on `resource` and appends it, at most 255 items.
void appendToVoice(AudioVoice& voice, Resource* resource);
// Stops the voice and returns it to the pool; nothing for a free voice.
void stopVoice(AudioVoice& voice);
// The same for a voice taken but not yet handed to the audio thread (still
// free): undoes a use that failed part-way.
void discardVoiceUse(AudioVoice& voice);

// Taking a voice for a new use, in the order playAudio takes it: first the
// handle (registered in voiceByHandle, priority set), then the items are
// appended, and last the voice is released to the audio thread.
std::uint64_t assignVoiceHandle(AudioVoice& voice, std::uint8_t priority);
// Also wakes the audio thread if it waits for a voice in use.
void releaseVoiceToThread(AudioVoice& voice);

ALuint acquireAlBuffer();
void releaseAlBuffer(ALuint buffer);

// Shutdown, first step: stopVoice on every voice in pool order, so that no
// Audio resource is still referenced when the registry tears down.
void stopAllVoices();
// Shutdown, last step, when audioStarted: joins the thread, frees the pool
// and the buffers, closes context and device.
void shutdownAudio();

}  // namespace qh
