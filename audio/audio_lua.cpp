/*
 * Sets up the audio interface of a Lua state: the loop and filter constants as globals, then the
 * functions, classes and tables for sounds, filters, zones and effects.
 */
#include "audio/audio_lua.h"

#include "audio/audio_device.h"
#include "audio/audio_effects_lua.h"
#include "audio/audio_filters_lua.h"
#include "audio/audio_records.h"
#include "audio/audio_src_lua.h"
#include "script/lua_environment.h"

namespace qh {

void registerAudioApi(lua_State* L) {
  // The frame hook applies changed filters and effects through this state; while it is null, the
  // hook discards those changes.
  audioLuaState = L;
  registerAudioSrcFunctions(L);
  setGlobalInteger(L, "LOOP_ALL", LOOP_ALL);
  setGlobalInteger(L, "LOOP_FINAL", LOOP_FINAL);
  setGlobalInteger(L, "LOOP_NONE", LOOP_NONE);
  setGlobalInteger(L, "FILTER_BANDPASS", FILTER_BANDPASS);
  setGlobalInteger(L, "FILTER_HIGHPASS", FILTER_HIGHPASS);
  setGlobalInteger(L, "FILTER_LOWPASS", FILTER_LOWPASS);
  setGlobalInteger(L, "FILTER_NONE", FILTER_NONE);
  registerAudioSrcClass(L);
  registerAudioFilterApi(L);
  registerAudioZoneApi(L);
  registerAudioEffectConstants(L);
  registerAudioEffectFunctions(L);
  registerAudioEffectClasses(L);
  registerAudioEffectTables(L);
}

}  // namespace qh
