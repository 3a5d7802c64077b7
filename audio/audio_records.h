#pragma once

// The native records behind AudioFilter, AudioZone and the effect classes,
// the sets of records changed since the last frame, and the slots OpenAL
// refused to delete. Game thread only; no locks.
//
// A finaliser that runs while the frame hook walks the change sets (a
// collection step inside the hook's Lua calls) does not free its record: it
// marks it collected and leaves the free to the hook's end.

#include <AL/al.h>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "resources/native_record.h"

namespace qh {

struct AudioFilterRecord {
  ALuint alFilter = 0;
  float volume = 1.0f;
  float highVolume = 1.0f;
  float lowVolume = 1.0f;
  std::int32_t type = 3;  // FILTER_BANDPASS
  std::set<std::uint64_t> voiceHandles;
  bool collected = false;
};

struct AudioZoneRecord {
  ALuint alSlot = 0;  // 0 when OpenAL had no slot left
  std::int32_t effectRef = 0;
  std::uint64_t handle = 0;
};

struct AudioEffectRecord {
  ALuint alEffect = 0;
  std::set<std::uint64_t> zoneHandles;
  bool collected = false;
};

enum : std::int32_t {
  FILTER_NONE = 0,
  FILTER_LOWPASS = 1,
  FILTER_HIGHPASS = 2,
  FILTER_BANDPASS = 3
};

const RecordTag& audioFilterTag();  // "AudioFilter"
const RecordTag& audioEffectTag();  // "AudioEffect"

extern std::map<std::uint64_t, AudioZoneRecord*> audioZones;
extern std::uint64_t nextZoneHandle;
extern std::set<AudioFilterRecord*> dirtyFilters;
extern std::set<AudioEffectRecord*> dirtyEffects;

void markFilterDirty(AudioFilterRecord* filter);
void markEffectDirty(AudioEffectRecord* effect);

// The zone of `handle`, or null.
AudioZoneRecord* findZone(std::uint64_t handle);

// New records (null when out of memory), known until destroyed, so that a
// record a script orphaned (a.V_ = b.V_) is still freed at the teardown.
AudioFilterRecord* newFilterRecord();
AudioEffectRecord* newEffectRecord();

// Finalisers: delete the OpenAL object and free the record, or, while the
// hook walks the change sets, mark it collected for freeRecordsCollectedInHook.
void destroyFilterRecord(AudioFilterRecord* filter);
void destroyEffectRecord(AudioEffectRecord* effect);
// Set by the hook around its walk of the change sets.
void setChangeWalkRunning(bool running);
void freeRecordsCollectedInHook();

// Deletes the zone's slot. A slot OpenAL refuses to delete (a source still
// sends to it) logs "AudioEnv slowdown" and waits on a pending list.
void deleteZoneSlot(ALuint slot);
// Audio teardown, after the Lua state closed: frees the records and zones
// left, then retries the pending slots. The context must still be current.
void freeAllAudioRecords();

// Retries the pending slots (each hook run, and the audio teardown).
void retryPendingSlotDeletes();
std::size_t pendingSlotDeleteCount();

}  // namespace qh
