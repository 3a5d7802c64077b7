#include "audio/audio_lua.h"

#include "audio/audio_device.h"
#include "audio/audio_effects_lua.h"
#include "audio/audio_filters_lua.h"
#include "audio/audio_records.h"
#include "audio/audio_src_lua.h"

namespace qh {
namespace {

void setInteger(lua_State* L, const char* name, lua_Integer value) {
  lua_pushinteger(L, value);
  lua_setglobal(L, name);
}

}  // namespace

void registerAudioApi(lua_State* L) {
  audioLuaState = L;
  registerAudioSrcFunctions(L);
  setInteger(L, "LOOP_ALL", LOOP_ALL);
  setInteger(L, "LOOP_FINAL", LOOP_FINAL);
  setInteger(L, "LOOP_NONE", LOOP_NONE);
  setInteger(L, "FILTER_BANDPASS", FILTER_BANDPASS);
  setInteger(L, "FILTER_HIGHPASS", FILTER_HIGHPASS);
  setInteger(L, "FILTER_LOWPASS", FILTER_LOWPASS);
  setInteger(L, "FILTER_NONE", FILTER_NONE);
  registerAudioSrcClass(L);
  registerAudioFilterApi(L);
  registerAudioZoneApi(L);
  registerAudioEffectConstants(L);
  registerAudioEffectFunctions(L);
  registerAudioEffectClasses(L);
  registerAudioEffectTables(L);
}

}  // namespace qh
