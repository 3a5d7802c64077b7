/*
 * Gives Lua scripts EFX filters and auxiliary effect slots as class instances whose properties act
 * on OpenAL objects. A filter is reached through a tagged record; its setters store the value,
 * send it to OpenAL and mark the filter dirty, so that the frame hook attaches it again to the
 * voices using it. A zone is reached through an integer handle looked up in audioZones, so a
 * handle whose zone is gone yields no result instead of a dangling pointer.
 */
#include "audio/audio_filters_lua.h"

#include <AL/efx.h>
#include <lauxlib.h>

#include <algorithm>
#include <new>

#include "audio/al_extensions.h"
#include "audio/audio_frame_hook.h"
#include "audio/audio_lua_values.h"
#include "audio/audio_records.h"
#include "core/log.h"
#include "script/class_shell.h"
#include "script/lua_environment.h"

namespace qh {
namespace {

// --- AudioFilter -------------------------------------------------------------

AudioFilterRecord* filterArgument(lua_State* L) {
  return static_cast<AudioFilterRecord*>(checkRecord(L, 1, audioFilterTag()));
}

float clampedGain(float gain) { return std::clamp(gain, 0.0f, 1.0f); }

// The EFX parameter a gain goes to under a filter type, or 0 for none.
enum class Gain { Volume, High, Low };
// A low-pass filter has no low gain, a high-pass filter no high gain and FILTER_NONE no gain at
// all; the 0 returned for these makes sendGain skip the call.
ALenum gainParameter(std::int32_t type, Gain gain) {
  switch (type) {
    case FILTER_LOWPASS:
      return gain == Gain::Volume ? AL_LOWPASS_GAIN : gain == Gain::High ? AL_LOWPASS_GAINHF : 0;
    case FILTER_HIGHPASS:
      return gain == Gain::Volume ? AL_HIGHPASS_GAIN : gain == Gain::Low ? AL_HIGHPASS_GAINLF : 0;
    case FILTER_BANDPASS:
      return gain == Gain::Volume ? AL_BANDPASS_GAIN
             : gain == Gain::High ? AL_BANDPASS_GAINHF
                                  : AL_BANDPASS_GAINLF;
    default: return 0;
  }
}

float& storedGain(AudioFilterRecord& filter, Gain gain) {
  return gain == Gain::Volume ? filter.volume
         : gain == Gain::High ? filter.highVolume
                              : filter.lowVolume;
}

// Clamps only what OpenAL receives: a volume stored as 1.5 still reads back as 1.5 but is sent as
// 1.0. A gain that the current type lacks stays in the record and is sent once a type that has it
// is set.
void sendGain(AudioFilterRecord& filter, Gain gain) {
  if (const ALenum parameter = gainParameter(filter.type, gain))
    alFilterf(filter.alFilter, parameter, clampedGain(storedGain(filter, gain)));
}

int getFilterType(lua_State* L) {
  lua_pushnumber(L, filterArgument(L)->type);
  return 1;
}

int setFilterType(lua_State* L) {
  AudioFilterRecord* filter = filterArgument(L);
  const auto type = static_cast<std::int32_t>(lua_tointegerx(L, 2, nullptr));
  if (type == filter->type) return 0;
  // The order matters: sendGain picks its parameter from the stored type, and OpenAL rejects a
  // gain parameter that does not belong to the filter's current type.
  filter->type = type;
  alFilteri(filter->alFilter, AL_FILTER_TYPE, type);
  for (Gain gain : {Gain::Volume, Gain::High, Gain::Low}) sendGain(*filter, gain);
  markFilterDirty(filter);
  return 0;
}

template <Gain G>
int getFilterGain(lua_State* L) {
  lua_pushnumber(L, storedGain(*filterArgument(L), G));
  return 1;
}

template <Gain G>
int setFilterGain(lua_State* L) {
  AudioFilterRecord* filter = filterArgument(L);
  // A missing or non-numeric argument converts to 0, which silences that gain.
  const auto value = static_cast<float>(lua_tonumberx(L, 2, nullptr));
  float& stored = storedGain(*filter, G);
  // Equal, or NaN on either side: nothing changes.
  if (!(value < stored || value > stored)) return 0;
  stored = value;
  sendGain(*filter, G);
  // OpenAL copies a filter's settings at the moment of attaching, so a voice already using it
  // keeps the old gain until the frame hook attaches the filter again.
  markFilterDirty(filter);
  return 0;
}

int filterFinaliser(lua_State* L) {
  if (recordOfValue(L, 1, audioFilterTag()) == nullptr) return 0;
  destroyFilterRecord(static_cast<AudioFilterRecord*>(takeRecord(L, 1, audioFilterTag())));
  return 0;
}

int luaMakeAudioFilter(lua_State* L) {
  lua_settop(L, 1);
  checkShellOrNone(L, 1);
  AudioFilterRecord* filter = newFilterRecord();
  if (filter == nullptr) {
    logError("OOM");
    lua_pushnil(L);
    return 1;
  }
  alGenFilters(1, &filter->alFilter);
  // Only the OpenAL object gets its type here; the type in the new record has to agree with it,
  // because the "type" getter reads the record and setFilterType skips an equal value.
  alFilteri(filter->alFilter, AL_FILTER_TYPE, FILTER_BANDPASS);
  pushRecord(L, filter, audioFilterTag());
  pushClassInstance(L, "AudioFilter", 1);
  return 1;
}

// --- AudioZone ---------------------------------------------------------------

AudioZoneRecord* zoneArgument(lua_State* L) {
  return findZone(static_cast<std::uint64_t>(lua_tointegerx(L, 1, nullptr)));
}

// Returns no value for an unknown zone, but nil for a live zone without an effect.
int getZoneEffect(lua_State* L) {
  AudioZoneRecord* zone = zoneArgument(L);
  if (zone == nullptr) return 0;
  if (zone->effectRef == 0)
    lua_pushnil(L);
  else
    lua_rawgeti(L, LUA_REGISTRYINDEX, zone->effectRef);
  return 1;
}

int setZoneEffect(lua_State* L) {
  AudioZoneRecord* zone = zoneArgument(L);
  if (zone == nullptr) return 0;
  // The argument is checked before anything changes, so an error raised here leaves the zone with
  // its old effect.
  pushInstanceValue(L, 2);
  auto* effect = static_cast<AudioEffectRecord*>(checkRecord(L, -1, audioEffectTag()));
  lua_pop(L, 1);
  audioAttachCalls.slotEffect(zone->alSlot, effect->alEffect);
  if (zone->effectRef != 0) luaL_unref(L, LUA_REGISTRYINDEX, zone->effectRef);
  lua_pushvalue(L, 2);
  // The reference keeps the effect instance from being collected while the zone carries it. The
  // handle added next lets the frame hook find this zone when the effect changes; a replaced
  // effect keeps its handle until the hook sees that the zone names another one.
  zone->effectRef = luaL_ref(L, LUA_REGISTRYINDEX);
  effect->zoneHandles.insert(zone->handle);
  return 0;
}

int getZoneVolume(lua_State* L) {
  AudioZoneRecord* zone = zoneArgument(L);
  if (zone == nullptr) return 0;
  // With slot 0 the query fails and leaves this untouched, so the volume reads as 0.
  ALfloat gain = 0;
  alGetAuxiliaryEffectSlotf(zone->alSlot, AL_EFFECTSLOT_GAIN, &gain);
  lua_pushnumber(L, gain);
  return 1;
}

int setZoneVolume(lua_State* L) {
  if (AudioZoneRecord* zone = zoneArgument(L))
    alAuxiliaryEffectSlotf(zone->alSlot, AL_EFFECTSLOT_GAIN,
                           static_cast<float>(lua_tonumberx(L, 2, nullptr)));
  return 0;
}

int getZoneAutoPosition(lua_State* L) {
  AudioZoneRecord* zone = zoneArgument(L);
  if (zone == nullptr) return 0;
  ALint automatic = 0;
  alGetAuxiliaryEffectSloti(zone->alSlot, AL_EFFECTSLOT_AUXILIARY_SEND_AUTO, &automatic);
  lua_pushboolean(L, automatic != 0);
  return 1;
}

int setZoneAutoPosition(lua_State* L) {
  if (AudioZoneRecord* zone = zoneArgument(L))
    alAuxiliaryEffectSloti(zone->alSlot, AL_EFFECTSLOT_AUXILIARY_SEND_AUTO, lua_toboolean(L, 2));
  return 0;
}

int zoneFinaliser(lua_State* L) {
  const auto handle = static_cast<std::uint64_t>(lua_tointegerx(L, 1, nullptr));
  auto found = audioZones.find(handle);
  if (found == audioZones.end()) return 0;
  AudioZoneRecord* zone = found->second;
  // Leaves the map before being freed, so later lookups of the handle fail. Effects may still list
  // the handle; the frame hook drops it when findZone returns null.
  audioZones.erase(found);
  if (zone->effectRef != 0) luaL_unref(L, LUA_REGISTRYINDEX, zone->effectRef);
  deleteZoneSlot(zone->alSlot);
  delete zone;
  return 0;
}

int luaMakeAudioZone(lua_State* L) {
  lua_settop(L, 1);
  lua_createtable(L, 0, 1);
  if (!lua_isnil(L, 1)) {
    lua_pushvalue(L, 1);
    lua_setfield(L, -2, "effect");
  }
  // Kept as an absolute index (2 here), since the handle pushed later moves the top of the stack
  // to 3.
  const int shell = lua_gettop(L);
  auto* zone = new (std::nothrow) AudioZoneRecord;
  if (zone == nullptr) {
    logError("OOM");
    lua_pushnil(L);
    return 1;
  }
  // Past the slot cap the zone has slot 0 and acts as no zone.
  alGetError();
  // Pending errors were just discarded, so the check below sees only a failure of this call.
  alGenAuxiliaryEffectSlots(1, &zone->alSlot);
  if (alGetError() != AL_NO_ERROR) zone->alSlot = 0;
  zone->handle = nextZoneHandle++;
  audioZones[zone->handle] = zone;
  lua_pushinteger(L, static_cast<lua_Integer>(zone->handle));
  pushClassInstance(L, "AudioZone", shell);
  return 1;
}

}  // namespace

void registerAudioFilterApi(lua_State* L) {
  lua_pushcclosure(L, luaMakeAudioFilter, 0);
  lua_setglobal(L, "makeAudioFilter");
  ClassShell shell("AudioFilter", filterFinaliser);
  shell.addProperty("type", getFilterType, setFilterType);
  shell.addProperty("volume", getFilterGain<Gain::Volume>, setFilterGain<Gain::Volume>);
  shell.addProperty("highVolume", getFilterGain<Gain::High>, setFilterGain<Gain::High>);
  shell.addProperty("lowVolume", getFilterGain<Gain::Low>, setFilterGain<Gain::Low>);
  shell.registerClass(L);
}

void registerAudioZoneApi(lua_State* L) {
  lua_pushcclosure(L, luaMakeAudioZone, 0);
  lua_setglobal(L, "makeAudioZone");
  ClassShell shell("AudioZone", zoneFinaliser);
  shell.addProperty("effect", getZoneEffect, setZoneEffect);
  shell.addProperty("volume", getZoneVolume, setZoneVolume);
  shell.addProperty("autoPosition", getZoneAutoPosition, setZoneAutoPosition);
  shell.registerClass(L);
}

}  // namespace qh
