#include "audio/audio_frame_hook.h"

#include <AL/al.h>

#include <mutex>
#include <vector>

#include "audio/audio_device.h"

namespace qh {

namespace {

// Kept between frames so that the pass allocates nothing once grown.
std::vector<AudioVoice*> endedVoices;

}  // namespace

void audioFrameHook() {
  // Collected first: stopVoice removes the voice from the map being walked.
  for (auto& [handle, voice] : voiceByHandle) {
    std::lock_guard lock(voice->mutex);
    ALint state = AL_INITIAL;
    alGetSourcei(voice->source, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING && state != AL_PAUSED && voice->finished) endedVoices.push_back(voice);
  }
  for (AudioVoice* voice : endedVoices) stopVoice(*voice);
  endedVoices.clear();
}

}  // namespace qh
