#pragma once

// makeAudioFilter and the class AudioFilter (an EFX filter whose gains are
// stored as assigned and sent clamped), makeAudioZone and the class AudioZone
// (an auxiliary effect slot carrying one effect).

#include <lua.h>

namespace qh {

// The global makeAudioFilter, then the class AudioFilter.
void registerAudioFilterApi(lua_State* L);
// The global makeAudioZone, then the class AudioZone.
void registerAudioZoneApi(lua_State* L);

}  // namespace qh
