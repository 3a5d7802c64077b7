#pragma once

// Effects for zones: makeAudioEffect (any EFX effect type, one class per
// type), makeAudioEffectPreset (an EAX reverb from the standard presets), the
// effect classes and the EFFECT_, WAVEFORM_, PHONEME and REVERB names.
// Every property reads and writes the OpenAL effect directly; a setter marks
// the effect changed, and the frame hook loads it into its zones.

#include <lua.h>

#include <cstdint>
#include <string_view>

namespace qh {

// The EFFECT_ and WAVEFORM_ constants, in their registration order.
void registerAudioEffectConstants(lua_State* L);
// The globals makeAudioEffect and makeAudioEffectPreset.
void registerAudioEffectFunctions(lua_State* L);
// The base AudioEffect description (not registered), then the fourteen
// effect classes built from it.
void registerAudioEffectClasses(lua_State* L);
// The tables PHONEME and REVERB.
void registerAudioEffectTables(lua_State* L);

// The class of an effect type (AudioEffect for any type without its own).
std::string_view effectClassOf(std::int64_t type);

}  // namespace qh
