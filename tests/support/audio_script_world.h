#pragma once

// The scripting world with the audio interface: the Audio kind and the
// fixture sounds, the device (null driver unless a test says otherwise), no
// audio thread unless asked, and registerAudioApi. The attach calls of the
// frame hook and the setters are recorded. Lua helpers read OpenAL back:
// sourcei(src, p), sourcef(src, p), voiceIndex(src), filterf(f, p),
// filterName(f), slotOf(zone), isSlot(n), effectName(e), refCount(sound),
// isDirty(filter or effect), isFilter(n), isEffect(n).
// Header-only so that every audio test executable can use it.

#include <AL/al.h>
#include <AL/efx.h>
#include <lauxlib.h>

#include <string>
#include <vector>

#include "audio/al_extensions.h"
#include "audio/audio_data.h"
#include "audio/audio_device.h"
#include "audio/audio_frame_hook.h"
#include "audio/audio_lua.h"
#include "audio/audio_lua_values.h"
#include "audio/audio_records.h"
#include "resources/resource_handle.h"
#include "tests/support/audio_test_support.h"
#include "tests/support/script_world.h"

namespace qh::test {

// Every attach call since the last clear, as text: "direct <source>
// <filter>", "send <source> <slot> <send> <filter>", "effect <slot> <effect>".
inline std::vector<std::string>& attachLog() {
  static std::vector<std::string> log;
  return log;
}
// Runs during each recorded call (a test forces a collection there).
inline void (*&duringAttach())() {
  static void (*hook)() = nullptr;
  return hook;
}

inline AudioAttachCalls recordingAttachCalls() {
  AudioAttachCalls calls;
  calls.directFilter = [](ALuint source, ALuint filter) {
    attachLog().push_back("direct " + std::to_string(source) + " " + std::to_string(filter));
    defaultAudioAttachCalls().directFilter(source, filter);
    if (duringAttach()) duringAttach()();
  };
  calls.sendFilter = [](ALuint source, ALuint slot, ALint send, ALuint filter) {
    attachLog().push_back("send " + std::to_string(source) + " " + std::to_string(slot) + " " +
                          std::to_string(send) + " " + std::to_string(filter));
    defaultAudioAttachCalls().sendFilter(source, slot, send, filter);
    if (duringAttach()) duringAttach()();
  };
  calls.slotEffect = [](ALuint slot, ALuint effect) {
    attachLog().push_back("effect " + std::to_string(slot) + " " + std::to_string(effect));
    defaultAudioAttachCalls().slotEffect(slot, effect);
    if (duringAttach()) duringAttach()();
  };
  return calls;
}

namespace detail {

inline AudioVoice* voiceArg(lua_State* L) { return findVoice(handleOfInstance(L, 1)); }

inline int luaSourcei(lua_State* L) {
  ALint value = -1;
  if (AudioVoice* voice = voiceArg(L))
    alGetSourcei(voice->source, static_cast<ALenum>(lua_tointeger(L, 2)), &value);
  lua_pushinteger(L, value);
  return 1;
}
inline int luaSourcef(lua_State* L) {
  ALfloat value = -1;
  if (AudioVoice* voice = voiceArg(L))
    alGetSourcef(voice->source, static_cast<ALenum>(lua_tointeger(L, 2)), &value);
  lua_pushnumber(L, value);
  return 1;
}
inline int luaVoiceIndex(lua_State* L) {
  AudioVoice* voice = voiceArg(L);
  lua_pushinteger(L, voice ? voice - voices : -1);
  return 1;
}
// Entry points the engine does not keep, fetched for the read-backs.
template <class Function>
Function alEntry(const char* name) {
  return reinterpret_cast<Function>(alGetProcAddress(name));
}
inline int luaFilterf(lua_State* L) {
  static auto getFilterf = alEntry<LPALGETFILTERF>("alGetFilterf");
  static auto getFilteri = alEntry<LPALGETFILTERI>("alGetFilteri");
  auto* filter = static_cast<AudioFilterRecord*>(recordOfInstance(L, 1, audioFilterTag()));
  const auto parameter = static_cast<ALenum>(lua_tointeger(L, 2));
  if (filter == nullptr) {
    lua_pushnil(L);
  } else if (parameter == AL_FILTER_TYPE) {
    ALint type = -1;
    getFilteri(filter->alFilter, parameter, &type);
    lua_pushinteger(L, type);
  } else {
    ALfloat value = -1;
    getFilterf(filter->alFilter, parameter, &value);
    lua_pushnumber(L, value);
  }
  return 1;
}
inline int luaIsDirty(lua_State* L) {
  void* filter = recordOfInstance(L, 1, audioFilterTag());
  void* effect = recordOfInstance(L, 1, audioEffectTag());
  lua_pushboolean(L, (filter && dirtyFilters.count(static_cast<AudioFilterRecord*>(filter))) ||
                         (effect && dirtyEffects.count(static_cast<AudioEffectRecord*>(effect))));
  return 1;
}
inline int luaIsFilter(lua_State* L) {
  static auto isFilter = alEntry<LPALISFILTER>("alIsFilter");
  lua_pushboolean(L, isFilter(static_cast<ALuint>(lua_tointeger(L, 1))) == AL_TRUE);
  return 1;
}
inline int luaIsEffect(lua_State* L) {
  static auto isEffect = alEntry<LPALISEFFECT>("alIsEffect");
  lua_pushboolean(L, isEffect(static_cast<ALuint>(lua_tointeger(L, 1))) == AL_TRUE);
  return 1;
}
inline int luaFilterName(lua_State* L) {
  auto* filter = static_cast<AudioFilterRecord*>(recordOfInstance(L, 1, audioFilterTag()));
  lua_pushinteger(L, filter ? filter->alFilter : 0);
  return 1;
}
inline int luaEffectName(lua_State* L) {
  auto* effect = static_cast<AudioEffectRecord*>(recordOfInstance(L, 1, audioEffectTag()));
  lua_pushinteger(L, effect ? effect->alEffect : 0);
  return 1;
}
inline int luaSlotOf(lua_State* L) {
  lua_pushinteger(L, zoneSlotOfInstance(L, 1));
  return 1;
}
inline int luaIsSlot(lua_State* L) {
  static auto isSlot = alEntry<LPALISAUXILIARYEFFECTSLOT>("alIsAuxiliaryEffectSlot");
  lua_pushboolean(L, isSlot(static_cast<ALuint>(lua_tointeger(L, 1))) == AL_TRUE);
  return 1;
}
inline int luaRefCount(lua_State* L) {
  Resource* resource = checkResourceFirst(L, "Audio");
  std::lock_guard lock(referenceMutex);
  lua_pushinteger(L, static_cast<lua_Integer>(resource->referenceCount));
  return 1;
}

}  // namespace detail

class AudioScriptWorld : public ScriptWorld {
 protected:
  virtual std::string alsoftConfig() { return nullDriverConfig(); }
  virtual bool withAudioThread() const { return false; }
  // How initAudio starts; a loopback device (test::loopbackSeams) where the
  // test renders the sound itself.
  virtual AudioStartSeams audioStartSeams() const {
    AudioStartSeams seams;
    seams.startThread = withAudioThread();
    return seams;
  }

  void SetUp() override {
    if (!useAlsoftConfig(folder.path() / "alsoft.conf", alsoftConfig()))
      GTEST_SKIP() << "OpenAL already configured differently in this process";
    registerAudioKind();
    registerResourceKind(
        "Image",
        ResourceKind{
            {}, detail::testEntryName, detail::loadTestEntry, nullptr, detail::releaseTestEntry});
    ScriptWorld::SetUp();
    mountAudioFixtures(folder.path());
    ASSERT_TRUE(fetchAlExtensionFunctions());
    ASSERT_TRUE(initAudio(audioStartSeams()));
    registerAudioApi(L);
    attachLog().clear();
    duringAttach() = nullptr;
    audioAttachCalls = recordingAttachCalls();
    const std::pair<const char*, lua_CFunction> helpers[] = {
        {"sourcei", detail::luaSourcei},       {"sourcef", detail::luaSourcef},
        {"voiceIndex", detail::luaVoiceIndex}, {"filterf", detail::luaFilterf},
        {"filterName", detail::luaFilterName}, {"effectName", detail::luaEffectName},
        {"slotOf", detail::luaSlotOf},         {"isSlot", detail::luaIsSlot},
        {"refCount", detail::luaRefCount},     {"isDirty", detail::luaIsDirty},
        {"isFilter", detail::luaIsFilter},     {"isEffect", detail::luaIsEffect}};
    for (const auto& [name, function] : helpers) {
      lua_pushcfunction(L, function);
      lua_setglobal(L, name);
    }
  }

  void TearDown() override {
    if (L == nullptr) return;
    stopAllVoices();
    ScriptWorld::TearDown();
    shutdownAudio();
    audioAttachCalls = defaultAudioAttachCalls();
    duringAttach() = nullptr;
  }

  // The global `global` holds a handle of the Audio resource `name`, loaded.
  void bindSound(const std::string& global, const std::string& name) {
    pushResourceHandle(L, getResource("Audio", name));
    lua_setglobal(L, global.c_str());
    settle();
  }

  // The frame as the loop runs it, with the audio hook after the updates.
  void audioFrame() {
    frame();
    audioFrameHook();
  }
};

}  // namespace qh::test
