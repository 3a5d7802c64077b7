/*
 * Owns the native filter and effect records and the table of zones, from creation to the audio
 * teardown. Creation enters a record in a live set, and a finaliser frees it at once, or queues it
 * while the change walk is running. Zones are found by handle, so a stale handle finds nothing
 * where a stale pointer would dangle.
 */
#include "audio/audio_records.h"

#include <algorithm>
#include <new>

#include "audio/al_extensions.h"
#include "core/log.h"

namespace qh {

std::map<std::uint64_t, AudioZoneRecord*> audioZones;
std::uint64_t nextZoneHandle = 1;
std::set<AudioFilterRecord*> dirtyFilters;
std::set<AudioEffectRecord*> dirtyEffects;

namespace {

bool changeWalkRunning = false;
std::vector<AudioFilterRecord*> filtersCollectedInHook;
std::vector<AudioEffectRecord*> effectsCollectedInHook;
std::vector<ALuint> pendingSlotDeletes;
// Membership is tested by address alone, so a finaliser can ask about a record that the teardown
// has already freed without reading its memory.
std::set<AudioFilterRecord*> liveFilters;
std::set<AudioEffectRecord*> liveEffects;

void freeFilter(AudioFilterRecord* filter) {
  liveFilters.erase(filter);
  alDeleteFilters(1, &filter->alFilter);
  delete filter;
}

void freeEffect(AudioEffectRecord* effect) {
  liveEffects.erase(effect);
  alDeleteEffects(1, &effect->alEffect);
  delete effect;
}

template <class Record>
Record* newTracked(std::set<Record*>& live) {
  auto* record = new (std::nothrow) Record;
  if (record == nullptr) return nullptr;
  try {
    live.insert(record);
  } catch (const std::bad_alloc&) {
    // A record that could not be entered in the live set is given up, since the teardown would
    // never find it.
    delete record;
    return nullptr;
  }
  return record;
}

}  // namespace

const RecordTag& audioFilterTag() {
  static const RecordTag& tag = recordTag("AudioFilter");
  return tag;
}

const RecordTag& audioEffectTag() {
  static const RecordTag& tag = recordTag("AudioEffect");
  return tag;
}

AudioFilterRecord* newFilterRecord() { return newTracked(liveFilters); }
AudioEffectRecord* newEffectRecord() { return newTracked(liveEffects); }

void freeAllAudioRecords() {
  // Queued records are still in the live sets, so they go first and leave those sets as they are
  // freed. Freed after the loops below, they would be deleted twice.
  freeRecordsCollectedInHook();
  dirtyFilters.clear();
  dirtyEffects.clear();
  while (!liveFilters.empty()) freeFilter(*liveFilters.begin());
  while (!liveEffects.empty()) freeEffect(*liveEffects.begin());
  for (auto& [handle, zone] : audioZones) {
    deleteZoneSlot(zone->alSlot);
    delete zone;
  }
  audioZones.clear();
  // Comes last so that slots refused in the loop above get another try.
  retryPendingSlotDeletes();
}

void markFilterDirty(AudioFilterRecord* filter) { dirtyFilters.insert(filter); }
void markEffectDirty(AudioEffectRecord* effect) { dirtyEffects.insert(effect); }

AudioZoneRecord* findZone(std::uint64_t handle) {
  auto it = audioZones.find(handle);
  return it == audioZones.end() ? nullptr : it->second;
}

void destroyFilterRecord(AudioFilterRecord* filter) {
  // Already freed by the teardown (a state closed after the audio).
  if (liveFilters.count(filter) == 0) return;
  dirtyFilters.erase(filter);
  if (changeWalkRunning) {
    filter->collected = true;
    filtersCollectedInHook.push_back(filter);
    return;
  }
  freeFilter(filter);
}

void destroyEffectRecord(AudioEffectRecord* effect) {
  if (liveEffects.count(effect) == 0) return;
  dirtyEffects.erase(effect);
  if (changeWalkRunning) {
    effect->collected = true;
    effectsCollectedInHook.push_back(effect);
    return;
  }
  freeEffect(effect);
}

void setChangeWalkRunning(bool running) { changeWalkRunning = running; }

void freeRecordsCollectedInHook() {
  for (AudioFilterRecord* filter : filtersCollectedInHook) freeFilter(filter);
  filtersCollectedInHook.clear();
  for (AudioEffectRecord* effect : effectsCollectedInHook) freeEffect(effect);
  effectsCollectedInHook.clear();
}

void deleteZoneSlot(ALuint slot) {
  if (slot == 0) return;
  // Clears any older error, so that the check below speaks for this delete alone.
  alGetError();
  alDeleteAuxiliaryEffectSlots(1, &slot);
  if (alGetError() != AL_NO_ERROR) {
    logWarning("AudioEnv slowdown");
    pendingSlotDeletes.push_back(slot);
  }
}

void retryPendingSlotDeletes() {
  if (pendingSlotDeletes.empty()) return;
  alGetError();
  // The error is read after each delete, so one refused slot stays on the list without holding
  // back the others.
  std::erase_if(pendingSlotDeletes, [](ALuint slot) {
    alDeleteAuxiliaryEffectSlots(1, &slot);
    return alGetError() == AL_NO_ERROR;
  });
}

std::size_t pendingSlotDeleteCount() { return pendingSlotDeletes.size(); }

}  // namespace qh
