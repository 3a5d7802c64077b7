#pragma once

// The audio thread: about sixty passes a second over every voice in use,
// each under the voice's mutex: stereo emulation, reclaiming played buffers,
// queuing static buffers or freshly decoded chunks, and matching the source's
// play state to the voice.

#include <AL/al.h>

#include <cstdint>

namespace qh {

struct AudioVoice;

inline constexpr std::uint64_t kAudioPassPeriodNs = 16'666'666;
inline constexpr std::uint32_t kAudioScratchBytes = 1'048'576;
inline constexpr int kMaxFailedRefillAttempts = 6;

// Bytes of one streamed chunk for the source's pitch and the voice's rate:
// 131072 at pitch 1 and 48000 Hz, a power of two within 16384..1048576.
std::uint32_t streamChunkBytes(float pitch, std::uint64_t sampleRate);

// Attenuation g and half-spread a of a stereo sound under a distance model.
struct StereoSpread {
  float gain;
  double halfAngle;
};
StereoSpread stereoSpreadFor(ALenum model, float distance, float referenceDistance, float rolloff,
                             float maxDistance);
// Bearing of the source around the listener's vertical axis, counter-clockwise
// from straight ahead (-z): pi/2 to the left (-x).
double stereoBearing(const float listener[3], const float source[3]);

// One pass over one voice (steps A to E), taking the voice's mutex and
// skipping it when free. Audio thread, or tests and benchmarks without it.
void runVoicePass(AudioVoice& voice);

// One pass over every voice in use, as the thread makes it between its
// sleeps; nothing while the services are down. Tests without the thread
// make it in the thread's place.
void runAudioThreadPass();

// The thread body; returns once audioRunning is found clear. Between passes
// it sleeps the pass period while a voice is in use, else it waits for
// wakeAudioThread.
void audioThreadMain();
// Ends the thread's wait for a voice in use: a voice handed to it, or the
// shutdown (after audioRunning is cleared). Any thread.
void wakeAudioThread();

}  // namespace qh
