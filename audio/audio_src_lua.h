#pragma once

// The script side of playing sounds: the eleven global functions (playAudio,
// appendAudio, stopAudio, getAudioLength and the listener settings) and the
// class AudioSrc, whose instances hold a voice's handle in "V_".

#include <lua.h>

namespace qh {

// Sets the eleven globals, in their registration order.
void registerAudioSrcFunctions(lua_State* L);
// Registers the class AudioSrc (needs the globals appendAudio and stopAudio).
void registerAudioSrcClass(lua_State* L);

}  // namespace qh
