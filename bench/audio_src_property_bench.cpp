// AudioSrc property gets and sets from Lua on a live voice (null driver, no
// audio thread): 10,000 accesses per run, reported as items per second.
//   ninja -C build qh_test_fixtures audio_src_property_bench &&
//   build/bench/audio_src_property_bench
#include <benchmark/benchmark.h>

#include "bench/audio_lua_bench_setup.h"

namespace {

void runAccesses(benchmark::State& state, const char* loop) {
  qh::bench::AudioLuaWorld world(false);
  if (!world.ok) {
    state.SkipWithError("no fixtures or no device");
    return;
  }
  world.bindSound("sound", "tone_mono");
  if (!world.run("s = playAudio(sound) t = 0") || luaL_loadstring(world.L, loop) != LUA_OK) {
    state.SkipWithError("script failed");
    return;
  }
  const int chunk = luaL_ref(world.L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(world.L, LUA_REGISTRYINDEX, chunk);
    lua_call(world.L, 0, 0);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}

void BM_GetPitch(benchmark::State& state) {
  runAccesses(state, "for i = 1, 10000 do t = s.pitch end");
}
BENCHMARK(BM_GetPitch)->Unit(benchmark::kMicrosecond);

void BM_SetPitch(benchmark::State& state) {
  runAccesses(state, "for i = 1, 10000 do s.pitch = 1 end");
}
BENCHMARK(BM_SetPitch)->Unit(benchmark::kMicrosecond);

void BM_GetPosition(benchmark::State& state) {
  runAccesses(state, "for i = 1, 10000 do t = s.position end");
}
BENCHMARK(BM_GetPosition)->Unit(benchmark::kMicrosecond);

void BM_SetPosition(benchmark::State& state) {
  runAccesses(state, "local p = {1, 2, 3} for i = 1, 10000 do s.position = p end");
}
BENCHMARK(BM_SetPosition)->Unit(benchmark::kMicrosecond);

void BM_GetOffset(benchmark::State& state) {
  runAccesses(state, "for i = 1, 10000 do t = s.offset end");
}
BENCHMARK(BM_GetOffset)->Unit(benchmark::kMicrosecond);

}  // namespace
