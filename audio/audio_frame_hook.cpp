#include "audio/audio_frame_hook.h"

#include <AL/efx.h>
#include <lauxlib.h>

#include <mutex>
#include <vector>

#include "audio/al_extensions.h"
#include "audio/audio_device.h"
#include "audio/audio_lua_values.h"
#include "audio/audio_records.h"
#include "script/lua_environment.h"

namespace qh {

namespace {

void realDirectFilter(ALuint source, ALuint filter) {
  alSourcei(source, AL_DIRECT_FILTER, static_cast<ALint>(filter));
}
void realSendFilter(ALuint source, ALuint slot, ALint send, ALuint filter) {
  alSource3i(source, AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(slot), send,
             static_cast<ALint>(filter));
}
void realSlotEffect(ALuint slot, ALuint effect) {
  alAuxiliaryEffectSloti(slot, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(effect));
}

// Kept between frames so that the passes allocate nothing once grown.
std::vector<AudioVoice*> endedVoices;
std::vector<AudioFilterRecord*> filtersToApply;
std::vector<AudioEffectRecord*> effectsToApply;
std::vector<std::uint64_t> staleHandles;

// The filter of a zones-list entry (index 2, else "filter") is `filter`.
bool entryUsesFilter(lua_State* L, int entry, AudioFilterRecord* filter) {
  pushEntryPart(L, entry, 2, "filter");
  const bool uses = recordOfInstance(L, -1, audioFilterTag()) == filter;
  lua_pop(L, 1);
  return uses;
}

// One zones-list entry during a filter change: its send is set again when
// it names the filter. Returns whether it did.
bool applyFilterToZoneSends(lua_State* L, int entry, AudioVoice& voice, AudioFilterRecord* filter,
                            ALint send) {
  if (!lua_istable(L, entry) || !entryUsesFilter(L, entry, filter)) return false;
  pushEntryPart(L, entry, 1, "zone");
  const ALuint slot = zoneSlotOfInstance(L, -1);
  lua_pop(L, 1);
  if (send < maxAuxSends) audioAttachCalls.sendFilter(voice.source, slot, send, filter->alFilter);
  return true;
}

// Whether the voice still uses the filter, directly or in a zone send; each
// use is attached again.
bool reattachFilter(lua_State* L, AudioVoice& voice, AudioFilterRecord* filter) {
  bool matched = false;
  if (voice.filterRef != 0) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, voice.filterRef);
    if (recordOfInstance(L, -1, audioFilterTag()) == filter) {
      audioAttachCalls.directFilter(voice.source, filter->alFilter);
      matched = true;
    }
    lua_pop(L, 1);
  }
  if (voice.zonesRef != 0) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, voice.zonesRef);
    if (isPlainTable(L, -1)) {
      const int list = lua_gettop(L);
      ALint send = 0;
      lua_pushnil(L);
      while (lua_next(L, list) != 0) {
        if (applyFilterToZoneSends(L, lua_gettop(L), voice, filter, send)) matched = true;
        ++send;
        lua_pop(L, 1);
      }
    }
    lua_pop(L, 1);
  }
  return matched;
}

void applyChangedFilters(lua_State* L) {
  for (AudioFilterRecord* filter : filtersToApply) {
    if (filter->collected) continue;
    staleHandles.clear();
    for (std::uint64_t handle : filter->voiceHandles) {
      AudioVoice* voice = findVoice(handle);
      // A finaliser run by the walk may have collected the filter.
      if (voice == nullptr || !reattachFilter(L, *voice, filter)) staleHandles.push_back(handle);
      if (filter->collected) break;
    }
    if (filter->collected) continue;
    for (std::uint64_t handle : staleHandles) filter->voiceHandles.erase(handle);
  }
}

void applyChangedEffects(lua_State* L) {
  for (AudioEffectRecord* effect : effectsToApply) {
    if (effect->collected) continue;
    staleHandles.clear();
    for (std::uint64_t handle : effect->zoneHandles) {
      AudioZoneRecord* zone = findZone(handle);
      if (zone == nullptr) {
        staleHandles.push_back(handle);
        continue;
      }
      if (zone->effectRef == 0) continue;
      lua_rawgeti(L, LUA_REGISTRYINDEX, zone->effectRef);
      if (recordOfInstance(L, -1, audioEffectTag()) == effect)
        audioAttachCalls.slotEffect(zone->alSlot, effect->alEffect);
      else
        staleHandles.push_back(handle);
      lua_pop(L, 1);
    }
    for (std::uint64_t handle : staleHandles) effect->zoneHandles.erase(handle);
  }
}

int applyChanges(lua_State* L) {
  applyChangedFilters(L);
  applyChangedEffects(L);
  return 0;
}

// Steps 1 and 2, over copies of the change sets (a finaliser erases from
// them), in one protected call: a script's tampering never reaches a panic.
void applyChangeSets() {
  if (dirtyFilters.empty() && dirtyEffects.empty()) return;
  filtersToApply.assign(dirtyFilters.begin(), dirtyFilters.end());
  effectsToApply.assign(dirtyEffects.begin(), dirtyEffects.end());
  dirtyFilters.clear();
  dirtyEffects.clear();
  if (lua_State* L = audioLuaState) {
    setChangeWalkRunning(true);
    lua_pushcfunction(L, applyChanges);
    pcallWarn(L, 0, 0);
    setChangeWalkRunning(false);
    freeRecordsCollectedInHook();
  }
  filtersToApply.clear();
  effectsToApply.clear();
}

void stopEndedVoices() {
  // Collected first: stopVoice removes the voice from the map being walked.
  for (auto& [handle, voice] : voiceByHandle) {
    // A voice the audio thread holds (it may be decoding a stream chunk) is
    // looked at again next frame rather than waited for.
    std::unique_lock lock(voice->mutex, std::try_to_lock);
    if (!lock.owns_lock()) continue;
    ALint state = AL_INITIAL;
    alGetSourcei(voice->source, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING && state != AL_PAUSED && voice->finished) endedVoices.push_back(voice);
  }
  for (AudioVoice* voice : endedVoices) stopVoice(*voice);
  endedVoices.clear();
}

}  // namespace

AudioAttachCalls defaultAudioAttachCalls() {
  return {realDirectFilter, realSendFilter, realSlotEffect};
}
AudioAttachCalls audioAttachCalls = defaultAudioAttachCalls();

void audioFrameHook() {
  applyChangeSets();
  retryPendingSlotDeletes();
  stopEndedVoices();
}

}  // namespace qh
