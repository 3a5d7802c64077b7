// AudioSrc property gets and sets from Lua on a live voice (null driver, no
// audio thread): 10,000 accesses per run, reported as items per second; and
// single accesses while the audio thread refills a stream.
//   ninja -C build qh_test_fixtures audio_src_property_bench &&
//   build/bench/audio_src_property_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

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

// One access at a time on a voice the audio thread streams, at a pitch that
// makes every refill decode a whole 1 MiB chunk: the accessor's worst case is
// the p99 and max counters, in microseconds.
void accessWhileAStreamRefills(benchmark::State& state, const char* access) {
  qh::bench::AudioLuaWorld world(true);
  if (!world.ok) {
    state.SkipWithError("no fixtures or no device");
    return;
  }
  world.bindSound("long", R"(stereo_60s{"stream":true})");
  if (!world.run("s = playAudio(long, {pitch = 8, loop = LOOP_ALL}) t = 0") ||
      luaL_loadstring(world.L, access) != LUA_OK) {
    state.SkipWithError("script failed");
    return;
  }
  const int chunk = luaL_ref(world.L, LUA_REGISTRYINDEX);
  std::vector<double> micros;
  micros.reserve(1 << 20);
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto start = Clock::now();
    lua_rawgeti(world.L, LUA_REGISTRYINDEX, chunk);
    lua_call(world.L, 0, 0);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    // About one access a frame's hundredth, so the run spans several refills.
    SDL_DelayPrecise(100'000);
  }
  qh::bench::reportPercentiles(state, micros);
}

void BM_OffsetWhileAStreamRefills(benchmark::State& state) {
  accessWhileAStreamRefills(state, "t = s.offset");
}
BENCHMARK(BM_OffsetWhileAStreamRefills)->MinTime(3.0)->Unit(benchmark::kMicrosecond);

void BM_VolumeAndLengthWhileAStreamRefills(benchmark::State& state) {
  accessWhileAStreamRefills(state, "t = s.volume + s.length");
}
BENCHMARK(BM_VolumeAndLengthWhileAStreamRefills)->MinTime(3.0)->Unit(benchmark::kMicrosecond);

}  // namespace
