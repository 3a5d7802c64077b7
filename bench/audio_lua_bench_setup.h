#pragma once

// What the audio Lua benchmarks share: the audio of audio_bench_setup.h with
// a Lua state carrying the audio interface, and Audio handles as globals.

#include <lauxlib.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>
#include <vector>

#include "audio/audio_lua.h"
#include "bench/audio_bench_setup.h"
#include "resources/resource_handle.h"
#include "resources/resource_lua.h"
#include "script/lua_state.h"

namespace qh::bench {

struct AudioLuaWorld {
  lua_State* L = nullptr;
  bool ok = false;
  explicit AudioLuaWorld(bool withThread) {
    if (!startBenchAudio(withThread)) return;
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    L = createLuaState();
    std::cout.rdbuf(saved);
    registerResourceApi(L);
    registerAudioApi(L);
    ok = true;
  }
  ~AudioLuaWorld() {
    stopAllVoices();
    if (L) closeLuaState();
    stopBenchAudio({});
  }
  // The global `global` holds a handle of the Audio resource `name`, loaded.
  void bindSound(const char* global, const std::string& name) {
    pushResourceHandle(L, getResource("Audio", name));
    lua_setglobal(L, global);
    while (!areResourcesReady()) {
      finishLoadedResources();
      SDL_DelayPrecise(200'000);
    }
  }
  bool run(const char* code) {
    if (luaL_dostring(L, code) == LUA_OK) return true;
    std::cerr << lua_tostring(L, -1) << "\n";
    lua_pop(L, 1);
    return false;
  }
};

// p50, p99 and max of the durations, in microseconds, as counters.
inline void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.counters["max_us"] = micros.back();
}

}  // namespace qh::bench
