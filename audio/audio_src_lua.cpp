/*
 * Lets scripts play sounds on a pool of voices, each driving an OpenAL source, and tune them
 * through AudioSrc properties. A property access finds its voice from the handle on every call,
 * then a table row picks the case in getProperty or setProperty. Playing checks the sounds, takes
 * a voice, queues the sounds, applies the options and only then hands the voice over. The audio
 * thread works on the same voices, so settings pass through atomics and the play position is read
 * under positionMutex. A handle whose voice is gone reads fixed values and ignores assignments.
 */
#include "audio/audio_src_lua.h"

#include <AL/alext.h>
#include <AL/efx.h>
#include <lauxlib.h>

#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <utility>
#include <vector>

#include "audio/al_extensions.h"
#include "audio/audio_data.h"
#include "audio/audio_device.h"
#include "audio/audio_frame_hook.h"
#include "audio/audio_lua_values.h"
#include "audio/audio_records.h"
#include "core/random.h"
#include "resources/resource.h"
#include "resources/resource_handle.h"
#include "script/class_shell.h"
#include "script/lua_environment.h"
#include "script/lua_numbers.h"

namespace qh {
namespace {

constexpr char kAudioKind[] = "Audio";

float floatAt(lua_State* L, int index) { return static_cast<float>(numberAt(L, index)); }

// The voice of the handle in argument 1 (a property's "V_"), or null.
AudioVoice* voiceOfHandle(lua_State* L) {
  return findVoice(static_cast<std::uint64_t>(lua_tointegerx(L, 1, nullptr)));
}
// The voice of the AudioSrc instance at `index`, or null.
AudioVoice* voiceOfInstance(lua_State* L, int index) {
  return findVoice(handleOfInstance(L, index));
}

// Only asks for the work: emulateStereo computes gain and angles on the audio thread. It clears
// the flag before it reads the settings, so a change made during its run raises the flag again and
// is taken up by the next pass.
void markDirty(AudioVoice& voice) { voice.stereoDirty.store(1, std::memory_order_relaxed); }

// Sounds: one Audio handle, or a plain table of them (in traversal order); a
// table with a metatable, or any other value, is no sounds. Checked before
// anything changes.
void collectSounds(lua_State* L, int index, std::vector<Resource*>& out) {
  // Sounds can be left over from an earlier call, for example when luaPlayAudio found no voice and
  // returned early. They must not be played now.
  out.clear();
  if (lua_type(L, index) == LUA_TUSERDATA) {
    out.push_back(checkResourceKind(L, index, kAudioKind));
    return;
  }
  if (!isPlainTable(L, index)) return;
  // lua_next needs the table at a fixed place while keys and values are pushed above it. Each
  // round pops the value and leaves the key for the next step. A handle listed twice is collected
  // twice, and nested tables are not flattened.
  index = lua_absindex(L, index);
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    out.push_back(checkResourceAt(L, -1, kAudioKind));
    lua_pop(L, 1);
  }
}

// Reused by every call (game thread; no Lua call runs while it is filled).
std::vector<Resource*> soundsScratch;

bool isStereo(std::uint32_t format) {
  return format == AL_FORMAT_STEREO8 || format == AL_FORMAT_STEREO16 ||
         format == AL_FORMAT_STEREO_FLOAT32;
}

// Read without the voice's mutex, which the audio thread holds across a
// decode.
std::uint32_t voiceFormat(const AudioVoice& voice) {
  return voice.format.load(std::memory_order_relaxed);
}

double durationOf(Resource* resource) {
  // The payload is read under the resource's lock. A sound without one counts as 0 seconds.
  std::lock_guard lock(resource->mutex);
  const auto* data = static_cast<const AudioData*>(resource->payload);
  return data == nullptr ? 0.0 : data->duration;
}

// --- Conversions -----------------------------------------------------------

// NaN, infinities and values past 64 bits store LOOP_NONE; others truncate
// and keep their low 32 bits.
std::uint32_t loopModeOf(double value) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // Written as a negated range so that NaN, which fails every comparison, is caught too;
  // converting such values to an integer would be undefined. Of the values let through, 2.9
  // becomes 2, 2^32 + 1 becomes 1 and -1 becomes 4294967295.
  if (!(value > -kLimit && value < kLimit)) return LOOP_NONE;
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(value));
}

double directionAngle(float x, float y) {
  constexpr double kPi = std::numbers::pi;
  // The result is in radians between 0 and 2 pi: (1, -1) gives -pi/4 from atan2 and so 7 pi/4. The
  // zero vector reads as 0. A script that sets -pi/2 therefore reads back about 3 pi/2.
  if (y == 0) return x < 0 ? kPi : 0.0;
  if (x == 0) return y < 0 ? 3 * kPi / 2 : kPi / 2;
  const double angle = std::atan2(y, x);
  return angle < 0 ? angle + 2 * kPi : angle;
}

// The play position in seconds; the voice's position lock is held. The
// items' durations are the ones the audio thread found as it queued them.
double playOffset(AudioVoice& voice) {
  // Takes the end of what has been queued, goes back by the length of the queue and adds the
  // source's offset in it. With stereo 16-bit sound at 48000 Hz, an earlier item of 2 s, 384000
  // item bytes (2 s), 192000 queued bytes (1 s) and an offset of 0.25 s, the position is 2 + 2 - 1
  // + 0.25 = 3.25 s.
  const double rate = static_cast<double>(voice.sampleRate);
  double scale = 1.0;
  if (voice.format == AL_FORMAT_MONO16) scale = 0.5;
  if (voice.format == AL_FORMAT_STEREO16) scale = 0.25;
  double e = static_cast<double>(voice.itemBytes) / rate * scale;
  const double q = static_cast<double>(voice.queuedBytes) / rate * scale;
  for (std::size_t i = 0; i < voice.itemIndex && i < voice.playlist.size(); ++i)
    e += voice.itemDurations[i];
  ALdouble offsets[2] = {0, 0};
  // Fills two values, the offset and the output latency; only the offset is used.
  alGetSourcedvSOFT(voice.source, AL_SEC_OFFSET_LATENCY_SOFT, offsets);
  e += offsets[0] - q;
  if (voice.loopCount == 0) return e;
  const double total = voice.totalDuration;
  if (voice.loopMode.load(std::memory_order_relaxed) == LOOP_ALL) {
    // Items loaded after they were appended leave no total to wrap by.
    if (total == 0) return e;
    // After a wrap the item index starts over while the queue may still hold the end of the last
    // round. With a total of 10 s, 1 s of the new round queued, 3 s in the queue and an offset of
    // 0.5 s, e is -1.5, which stands for 8.5 s.
    e = std::fmod(e, total);
    return e < 0 ? e + total : e;
  }
  const double last = voice.playlist.empty() ? 0.0 : voice.itemDurations[voice.playlist.size() - 1];
  // Here the last item repeats. Take items of 4 s and 2 s, one loop done and 0.5 s of the repeat
  // queued. With 3 s in the queue and an offset of 0.25 s, e is 1.75; the queue reaches back past
  // the repeat, so adding k gives 3.75 s. With 1 s in the queue, e is 3.75 and the position lies
  // inside the last item: fmod gives -0.25, raised to 1.75, and the result is 4 + 1.75 = 5.75 s.
  const double k = static_cast<double>(voice.loopCount) * last;
  if (q >= k) return e + k;
  double inside = std::fmod(e - total + last, last);
  if (inside < 0) inside += last;
  return (total - last) + inside;
}

// --- The property table ----------------------------------------------------

enum class SrcKind {
  // Each kind selects a case in getProperty and setProperty, and in pushInvalid the type of the
  // value an invalid handle reads. A new kind needs all three looked at; pushInvalid falls back to
  // a number.
  Number,       // source float parameter
  Flag,         // source integer parameter as a boolean
  Vector,       // source 3-float parameter
  Volume,       // voice gain for stereo, else AL_GAIN
  Loop,         // voice loopMode
  RadialModel,  // voice radialModel and AL_DISTANCE_MODEL
  Clamp,        // voice clamp and AL_DISTANCE_MODEL
  Direction,    // AL_DIRECTION as an angle
  MultiChannel,
  Filter,
  Zones,
  Length,
  Offset,
  Paused,
  Expired,
  Priority,
};

struct SrcProperty {
  const char* name;
  SrcKind kind;
  ALenum parameter;
  bool dirty;      // the setter sets the voice's stereoDirty
  double invalid;  // what an invalid handle reads (flags: 0 or 1)
};

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A row's index is compiled into its getter and setter. The array size must match the rows: with
// fewer rows, the remaining entries would have a null name. The dirty flag belongs to settings
// that emulateStereo reads. Volume reads false there because its setter marks the voice itself,
// once the gain is accepted.
constexpr std::array<SrcProperty, 31> kSrcProperties{{
    {"volume", SrcKind::Volume, AL_GAIN, false, 1},
    {"pitch", SrcKind::Number, AL_PITCH, false, 1},
    {"loop", SrcKind::Loop, 0, false, 0},
    {"relativeToListener", SrcKind::Flag, AL_SOURCE_RELATIVE, true, 0},
    {"position", SrcKind::Vector, AL_POSITION, true, 0},
    {"radialVolumeModel", SrcKind::RadialModel, AL_DISTANCE_MODEL, true, 0},
    {"innerRadius", SrcKind::Number, AL_REFERENCE_DISTANCE, true, 1},
    {"outerRadius", SrcKind::Number, AL_MAX_DISTANCE, true, kInfinity},
    {"clampInnerRadiusVolume", SrcKind::Clamp, AL_DISTANCE_MODEL, true, 1},
    {"radiusScale", SrcKind::Number, AL_ROLLOFF_FACTOR, true, 1},
    {"airAbsorb", SrcKind::Number, AL_AIR_ABSORPTION_FACTOR, false, 0},
    {"direction", SrcKind::Direction, AL_DIRECTION, false, 0},
    {"innerArc", SrcKind::Number, AL_CONE_INNER_ANGLE, false, 360},
    {"outerArc", SrcKind::Number, AL_CONE_OUTER_ANGLE, false, 360},
    {"outerArcVolume", SrcKind::Number, AL_CONE_OUTER_GAIN, false, 0},
    {"useOuterArcFilter", SrcKind::Flag, AL_DIRECT_FILTER_GAINHF_AUTO, false, 1},
    {"outerArcHighVolume", SrcKind::Number, AL_CONE_OUTER_GAINHF, false, 1},
    {"velocity", SrcKind::Vector, AL_VELOCITY, false, 0},
    {"minVolume", SrcKind::Number, AL_MIN_GAIN, false, 0},
    {"maxVolume", SrcKind::Number, AL_MAX_GAIN, false, 1},
    // Also dirty: switching it on a stereo voice must drop the emulated gain.
    {"multiChannelDirect", SrcKind::MultiChannel, AL_DIRECT_CHANNELS_SOFT, true, 0},
    {"filter", SrcKind::Filter, AL_DIRECT_FILTER, false, 0},
    {"zones", SrcKind::Zones, AL_AUXILIARY_SEND_FILTER, false, 0},
    {"zoneRadiusScale", SrcKind::Number, AL_ROOM_ROLLOFF_FACTOR, false, 0},
    {"zoneUseRadiusArcVolume", SrcKind::Flag, AL_AUXILIARY_SEND_FILTER_GAIN_AUTO, false, 1},
    {"zoneUseOuterArcFilter", SrcKind::Flag, AL_AUXILIARY_SEND_FILTER_GAINHF_AUTO, false, 1},
    {"length", SrcKind::Length, 0, false, 0},
    {"offset", SrcKind::Offset, 0, false, 0},
    {"isPaused", SrcKind::Paused, 0, false, 0},
    {"isExpired", SrcKind::Expired, 0, false, 1},
    {"priority", SrcKind::Priority, 0, false, 0},
}};

void pushInvalid(lua_State* L, const SrcProperty& property) {
  switch (property.kind) {
    case SrcKind::Flag:
    case SrcKind::Clamp:
    case SrcKind::MultiChannel:
    case SrcKind::Paused:
    case SrcKind::Expired: lua_pushboolean(L, property.invalid != 0); return;
    case SrcKind::Vector: pushVector(L, 0, 0, 0); return;
    case SrcKind::Filter:
    case SrcKind::Zones: lua_pushnil(L); return;
    case SrcKind::RadialModel: lua_pushinteger(L, 0); return;
    default: lua_pushnumber(L, property.invalid); return;
  }
}

// 0 stands for no value throughout these three helpers; referenceTo turns the LUA_REFNIL that
// luaL_ref returns for nil into it.
void pushReference(lua_State* L, std::int32_t reference) {
  if (reference == 0)
    lua_pushnil(L);
  else
    lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
}

// A new registry reference to the value at `index`; 0 for nil.
std::int32_t referenceTo(lua_State* L, int index) {
  // luaL_ref pops what it stores, so a copy is pushed and the argument stays where it is.
  lua_pushvalue(L, index);
  const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
  return reference == LUA_REFNIL || reference == LUA_NOREF ? 0 : reference;
}

void releaseReference(lua_State* L, std::int32_t& reference) {
  if (reference != 0) luaL_unref(L, LUA_REGISTRYINDEX, reference);
  reference = 0;
}

// The AudioFilter record of the instance at `index`, or the check error
// naming argument -1.
AudioFilterRecord* checkFilterInstance(lua_State* L, int index) {
  pushInstanceValue(L, index);
  auto* filter = static_cast<AudioFilterRecord*>(checkRecord(L, -1, audioFilterTag()));
  lua_pop(L, 1);
  return filter;
}

void getProperty(lua_State* L, const SrcProperty& property) {
  AudioVoice* voice = voiceOfHandle(L);
  // Answered before the null check, because a missing voice and a free one both count as expired.
  if (property.kind == SrcKind::Expired) {
    lua_pushboolean(L, voice == nullptr || voice->free.load() == 1);
    return;
  }
  if (voice == nullptr) {
    pushInvalid(L, property);
    return;
  }
  const ALuint source = voice->source;
  switch (property.kind) {
    case SrcKind::Number: {
      ALfloat value = 0;
      alGetSourcef(source, property.parameter, &value);
      lua_pushnumber(L, value);
      return;
    }
    case SrcKind::Flag:
    case SrcKind::MultiChannel: {
      ALint value = 0;
      alGetSourcei(source, property.parameter, &value);
      lua_pushboolean(L, value != 0);
      return;
    }
    case SrcKind::Vector: {
      ALfloat x = 0, y = 0, z = 0;
      alGetSource3f(source, property.parameter, &x, &y, &z);
      pushVector(L, x, y, z);
      return;
    }
    case SrcKind::Volume: {
      // On a stereo source AL_GAIN holds the gain after distance attenuation, written by the audio
      // thread. The script must read back the volume it set, so that comes from the voice.
      if (isStereo(voiceFormat(*voice))) {
        lua_pushnumber(L, voice->gain.load(std::memory_order_relaxed));
        return;
      }
      ALfloat value = 0;
      alGetSourcef(source, AL_GAIN, &value);
      lua_pushnumber(L, value);
      return;
    }
    case SrcKind::Loop: lua_pushnumber(L, voice->loopMode.load(std::memory_order_relaxed)); return;
    case SrcKind::RadialModel:
      lua_pushinteger(L, voice->radialModel.load(std::memory_order_relaxed));
      return;
    case SrcKind::Clamp: lua_pushboolean(L, voice->clamp.load(std::memory_order_relaxed)); return;
    case SrcKind::Direction: {
      ALfloat x = 0, y = 0, z = 0;
      alGetSource3f(source, AL_DIRECTION, &x, &y, &z);
      lua_pushnumber(L, directionAngle(x, y));
      return;
    }
    case SrcKind::Filter: pushReference(L, voice->filterRef); return;
    case SrcKind::Zones: pushReference(L, voice->zonesRef); return;
    // The game thread alone writes totalDuration: no lock.
    case SrcKind::Length: lua_pushnumber(L, voice->totalDuration); return;
    case SrcKind::Offset: {
      // The audio thread changes the item position and the queue counts under this lock, and lets
      // it go while it decodes, so the getter does not wait for a decode.
      std::lock_guard lock(voice->positionMutex);
      lua_pushnumber(L, playOffset(*voice));
      return;
    }
    case SrcKind::Paused: lua_pushboolean(L, voice->paused.load(std::memory_order_relaxed)); return;
    case SrcKind::Priority:
      lua_pushnumber(L, voice->priority.load(std::memory_order_relaxed));
      return;
    case SrcKind::Expired: return;
  }
}

void setZones(lua_State* L, AudioVoice& voice) {
  // Entries take sends in traversal order, and one that is not a table still uses up its send,
  // with no slot. With two sends, a list of three entries attaches the first two, and a list of
  // one leaves the second send disconnected. A value that is not a plain table disconnects them
  // all.
  std::int32_t send = 0;
  if (isPlainTable(L, 2)) {
    lua_pushnil(L);
    while (lua_next(L, 2) != 0) {
      const int entry = lua_gettop(L);
      ALuint slot = AL_EFFECTSLOT_NULL;
      ALuint filter = AL_FILTER_NULL;
      if (lua_istable(L, entry)) {
        pushEntryPart(L, entry, 1, "zone");
        slot = zoneSlotOfInstance(L, -1);
        pushEntryPart(L, entry, 2, "filter");
        if (!lua_isnil(L, -1)) {
          AudioFilterRecord* record = checkFilterInstance(L, -1);
          filter = record->alFilter;
          // OpenAL copies a filter's settings when it is attached, so a later change reaches the
          // voice only through a new attach. The record therefore notes which voices use it.
          record->voiceHandles.insert(voice.handle);
        }
        lua_pop(L, 2);
      }
      if (send < maxAuxSends) audioAttachCalls.sendFilter(voice.source, slot, send, filter);
      ++send;
      lua_pop(L, 1);
    }
  }
  // Sends the list does not cover are disconnected, so that no slot stays in
  // use by a voice whose list no longer keeps its zone alive.
  for (; send < maxAuxSends; ++send)
    audioAttachCalls.sendFilter(voice.source, AL_EFFECTSLOT_NULL, send, AL_FILTER_NULL);
  // The old list is let go only after the sends have moved off its slots, as OpenAL refuses to
  // delete a slot that a source still feeds.
  releaseReference(L, voice.zonesRef);
  voice.zonesRef = referenceTo(L, 2);
}

void setProperty(lua_State* L, const SrcProperty& property) {
  AudioVoice* voice = voiceOfHandle(L);
  // Returns before the new value is looked at, so even a wrong filter raises no error on a voice
  // that is gone.
  if (voice == nullptr) return;
  const ALuint source = voice->source;
  switch (property.kind) {
    case SrcKind::Number: alSourcef(source, property.parameter, floatAt(L, 2)); break;
    // Lua truth applies: 0 turns the flag on, and only false and nil turn it off.
    case SrcKind::Flag: alSourcei(source, property.parameter, lua_toboolean(L, 2)); break;
    case SrcKind::Vector: {
      float v[3];
      readVector3(L, 2, v);
      alSource3f(source, property.parameter, v[0], v[1], v[2]);
      break;
    }
    case SrcKind::Volume: {
      // The voice keeps the gain whatever its format, so that the audio
      // thread applies it at every format switch. A gain OpenAL refuses
      // leaves the old one, on the source and on the voice alike.
      const float volume = floatAt(L, 2);
      if (!(volume >= 0.0f && std::isfinite(volume))) break;
      voice->gain.store(volume, std::memory_order_relaxed);
      if (!isStereo(voiceFormat(*voice))) alSourcef(source, AL_GAIN, volume);
      markDirty(*voice);
      break;
    }
    case SrcKind::Loop:
      voice->loopMode.store(loopModeOf(numberAt(L, 2)), std::memory_order_relaxed);
      break;
    case SrcKind::RadialModel: {
      const auto model = static_cast<std::uint32_t>(lua_tointegerx(L, 2, nullptr));
      voice->radialModel.store(model, std::memory_order_relaxed);
      // OpenAL has one setting for both the curve and its clamping. This case and Clamp therefore
      // each combine their new value with the other's stored one.
      alSourcei(source, AL_DISTANCE_MODEL,
                voiceDistanceModel(model, voice->clamp.load(std::memory_order_relaxed) != 0));
      break;
    }
    case SrcKind::Clamp: {
      const bool clamp = lua_toboolean(L, 2);
      voice->clamp.store(clamp ? 1 : 0, std::memory_order_relaxed);
      alSourcei(source, AL_DISTANCE_MODEL,
                voiceDistanceModel(voice->radialModel.load(std::memory_order_relaxed), clamp));
      break;
    }
    case SrcKind::Direction: {
      const float angle = floatAt(L, 2);
      // The angle is in radians in the x-y plane: 0 points along +x and pi/2 along +y. The vector
      // has length one, so it is never the zero vector that OpenAL takes as no direction.
      alSource3f(source, AL_DIRECTION, std::cos(angle), std::sin(angle), 0.0f);
      break;
    }
    case SrcKind::MultiChannel:
      alSourcei(source, AL_DIRECT_CHANNELS_SOFT, lua_toboolean(L, 2) ? AL_REMIX_UNMATCHED_SOFT : 0);
      break;
    case SrcKind::Filter: {
      // The check comes first, so a wrong value raises its error before the source or the voice
      // has changed. If the same filter is assigned again, argument 2 keeps it alive between the
      // release and the new reference.
      AudioFilterRecord* filter = checkFilterInstance(L, 2);
      audioAttachCalls.directFilter(source, filter->alFilter);
      releaseReference(L, voice->filterRef);
      voice->filterRef = referenceTo(L, 2);
      filter->voiceHandles.insert(voice->handle);
      break;
    }
    case SrcKind::Zones: setZones(L, *voice); break;
    case SrcKind::Paused:
      // Only a request: the audio thread pauses or resumes the source in matchSourceState on its
      // next pass.
      voice->paused.store(lua_toboolean(L, 2) ? 1 : 0, std::memory_order_relaxed);
      break;
    case SrcKind::Expired:
      // Assigning false does nothing; a stopped voice is not revived.
      if (lua_toboolean(L, 2)) stopVoice(*voice);
      break;
    case SrcKind::Priority:
      // Only the low 8 bits are kept: 256 becomes 0, the most important, and -1 becomes 255. A
      // value with no integer form also gives 0.
      voice->priority.store(static_cast<std::uint8_t>(lua_tointegerx(L, 2, nullptr)),
                            std::memory_order_relaxed);
      break;
    case SrcKind::Length:
    case SrcKind::Offset: break;
  }
  if (property.dirty) markDirty(*voice);
}

// A Lua C function receives nothing but the state, so each row gets functions of its own with the
// index built in.
template <std::size_t I>
int propertyGetter(lua_State* L) {
  getProperty(L, kSrcProperties[I]);
  return 1;
}

template <std::size_t I>
int propertySetter(lua_State* L) {
  setProperty(L, kSrcProperties[I]);
  return 0;
}

template <std::size_t... I>
void addSrcProperties(ClassShell& shell, std::index_sequence<I...>) {
  // `length` is read-only: assigning it stores a plain field.
  ((shell.addProperty(kSrcProperties[I].name, propertyGetter<I>,
                      kSrcProperties[I].kind == SrcKind::Length ? nullptr : propertySetter<I>)),
   ...);
}

// --- Voice choice ----------------------------------------------------------

// The voice for a request of priority `p` (lower is more important), or null.
AudioVoice* chooseVoice(std::uint8_t p) {
  // A free voice wins wherever it stands, so the walk goes on after a candidate is found. The
  // candidate is the first voice less important than the request, not the least important: with 5,
  // 3 and 9 all in use, a request of 4 takes the 5.
  AudioVoice* candidate = nullptr;
  for (std::uint32_t i = 0; i < voiceCount; ++i) {
    AudioVoice& voice = voices[i];
    if (voice.free.load() == 1) return &voice;
    if (candidate == nullptr && voice.priority.load(std::memory_order_relaxed) > p)
      candidate = &voice;
  }
  // With no candidate for priority 0, all voices are at 0 too, and a random one gives way. A less
  // important request gets null instead.
  if (candidate == nullptr && p == 0 && voiceCount > 0)
    candidate = &voices[randomU32() % voiceCount];
  if (candidate != nullptr) stopVoice(*candidate);
  return candidate;
}

// Stack: options, handle. Makes the instance with the options as shell.
int makeSrcInstance(lua_State* L) {
  pushClassInstance(L, "AudioSrc", 1);
  return 1;
}

// --- Globals ---------------------------------------------------------------

int luaPlayAudio(lua_State* L) {
  // Pads missing arguments with nil and drops extra ones, so that index 2 is the options from here
  // on.
  lua_settop(L, 2);
  // Options that are not a table assign nothing.
  checkShellOrNone(L, 2);
  std::uint8_t priority = 0;
  if (getOptionalField(L, "priority", 8, 2)) {
    priority = static_cast<std::uint8_t>(lua_tointegerx(L, -1, nullptr));
    lua_pop(L, 1);
  }
  // The sounds are checked before a voice is chosen, because chooseVoice may stop one that is
  // playing. A bad argument thus cuts nothing off.
  collectSounds(L, 1, soundsScratch);
  AudioVoice* voice = chooseVoice(priority);
  if (voice == nullptr) {
    // The script still gets an AudioSrc, with handle 0 in place of a voice's.
    lua_pushnumber(L, 0.0);
    pushClassInstance(L, "AudioSrc", 2);
    return 1;
  }
  const std::uint64_t handle = assignVoiceHandle(*voice, priority);
  for (Resource* sound : soundsScratch) appendToVoice(*voice, sound);
  soundsScratch.clear();
  // Options may fail part-way (a bad filter); the voice then goes back whole.
  lua_pushcfunction(L, makeSrcInstance);
  lua_pushvalue(L, 2);
  lua_pushinteger(L, static_cast<lua_Integer>(handle));
  // An error must not leave this function while the voice is taken, so it is caught here, the
  // voice is given back, and the same error is raised again. On success the instance stays on the
  // stack as the result.
  if (lua_pcall(L, 2, 1, 0) != LUA_OK) {
    discardVoiceUse(*voice);
    return lua_error(L);
  }
  releaseVoiceToThread(*voice);
  return 1;
}

int luaAppendAudio(lua_State* L) {
  AudioVoice* voice = voiceOfInstance(L, 1);
  // Returns before the sounds are checked, so appending to a voice that is gone raises no error
  // whatever argument 2 is.
  if (voice == nullptr) return 0;
  collectSounds(L, 2, soundsScratch);
  for (Resource* sound : soundsScratch) appendToVoice(*voice, sound);
  soundsScratch.clear();
  return 0;
}

int luaStopAudio(lua_State* L) {
  if (AudioVoice* voice = voiceOfInstance(L, 1)) stopVoice(*voice);
  return 0;
}

int luaGetAudioLength(lua_State* L) {
  double length = 0;
  const int type = lua_type(L, 1);
  // Other types, nil included, give 0 without an error. A table gives the sum: sounds of 1.5 s and
  // 2 s make 3.5, and a sound listed twice counts twice.
  if (type == LUA_TUSERDATA || type == LUA_TTABLE) {
    collectSounds(L, 1, soundsScratch);
    for (Resource* sound : soundsScratch) length += durationOf(sound);
    soundsScratch.clear();
  }
  lua_pushnumber(L, length);
  return 1;
}

int luaSetGameVolume(lua_State* L) {
  alListenerf(AL_GAIN, floatAt(L, 1));
  return 0;
}

int luaSetSpeedOfSound(lua_State* L) {
  alSpeedOfSound(floatAt(L, 1));
  return 0;
}

int luaSetDopplerFactor(lua_State* L) {
  alDopplerFactor(floatAt(L, 1));
  return 0;
}

int luaSetAirAbsorbScale(lua_State* L) {
  // OpenAL uses metres per unit to turn distances into metres for air absorption, so 2 makes one
  // unit absorb like two metres.
  alListenerf(AL_METERS_PER_UNIT, floatAt(L, 1));
  return 0;
}

int luaSetListenerPosition(lua_State* L) {
  float v[3];
  readVector3(L, 1, v);
  alListener3f(AL_POSITION, v[0], v[1], v[2]);
  // The emulated stereo gain and angles depend on where the listener is, so every voice with a
  // handle needs them computed again. Velocity and orientation play no part in that emulation and
  // mark nothing.
  for (auto& [handle, voice] : voiceByHandle) markDirty(*voice);
  return 0;
}

int luaSetListenerVelocity(lua_State* L) {
  float v[3];
  readVector3(L, 1, v);
  alListener3f(AL_VELOCITY, v[0], v[1], v[2]);
  return 0;
}

int luaSetListenerOrientation(lua_State* L) {
  float at[3], up[3];
  readVector3(L, 1, at);
  readVector3(L, 2, up);
  // OpenAL expects the forward vector first, then the up vector, in one array of six.
  const ALfloat orientation[6] = {at[0], at[1], at[2], up[0], up[1], up[2]};
  alListenerfv(AL_ORIENTATION, orientation);
  return 0;
}

}  // namespace

void registerAudioSrcFunctions(lua_State* L) {
  lua_register(L, "setGameVolume", luaSetGameVolume);
  lua_register(L, "setListenerPosition", luaSetListenerPosition);
  lua_register(L, "setListenerOrientation", luaSetListenerOrientation);
  lua_register(L, "setListenerVelocity", luaSetListenerVelocity);
  lua_register(L, "setSpeedOfSound", luaSetSpeedOfSound);
  lua_register(L, "setDopplerFactor", luaSetDopplerFactor);
  lua_register(L, "setAirAbsorbScale", luaSetAirAbsorbScale);
  lua_register(L, "getAudioLength", luaGetAudioLength);
  lua_register(L, "playAudio", luaPlayAudio);
  lua_register(L, "appendAudio", luaAppendAudio);
  lua_register(L, "stopAudio", luaStopAudio);
}

void registerAudioSrcClass(lua_State* L) {
  ClassShell shell("AudioSrc");
  addSrcProperties(shell, std::make_index_sequence<kSrcProperties.size()>{});
  shell.addGlobalMethod("Append", "appendAudio");
  shell.addGlobalMethod("Stop", "stopAudio");
  // Comes last, once the shell holds all the properties and methods.
  shell.registerClass(L);
}

}  // namespace qh
