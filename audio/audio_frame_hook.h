#pragma once

namespace qh {

// Update hook (priority -10, added by initAudio): stops and frees the voices
// whose sound has ended. Game thread.
void audioFrameHook();

}  // namespace qh
