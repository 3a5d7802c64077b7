#pragma once

#include <AL/al.h>

namespace qh {

// Update hook (priority -10, added by initAudio): attaches every changed
// filter again to the voices that still use it and every changed effect to
// the zones that still carry it, then stops and frees the voices whose sound
// has ended. Game thread.
void audioFrameHook();

// The three OpenAL calls that attach filters and effects, through which the
// hook and the setters go; tests replace them to record the calls. Each
// default is the real call.
struct AudioAttachCalls {
  void (*directFilter)(ALuint source, ALuint filter);
  void (*sendFilter)(ALuint source, ALuint slot, ALint send, ALuint filter);
  void (*slotEffect)(ALuint slot, ALuint effect);
};
extern AudioAttachCalls audioAttachCalls;
AudioAttachCalls defaultAudioAttachCalls();

}  // namespace qh
