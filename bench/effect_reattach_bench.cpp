// One effect carried by 64 zones: one property change from Lua, then the
// frame hook loads the effect into every zone again (its step 2), timed per
// run with p50, p99 and max.
//   ninja -C build effect_reattach_bench && build/bench/effect_reattach_bench
#include <benchmark/benchmark.h>

#include "audio/audio_frame_hook.h"
#include "bench/audio_lua_bench_setup.h"

namespace {

void BM_EffectChangeReachesSixtyFourZones(benchmark::State& state) {
  qh::bench::AudioLuaWorld world(false);
  if (!world.ok || !world.run(R"(
      e = makeAudioEffectPreset(REVERB.CAVE)
      zones = {}
      for i = 1, 64 do zones[i] = makeAudioZone(e) end
      v = 1)") ||
      luaL_loadstring(world.L, "v = 3 - v e.decayTime = v") != LUA_OK) {
    state.SkipWithError("no device or script failed");
    return;
  }
  const int change = luaL_ref(world.L, LUA_REGISTRYINDEX);
  std::vector<double> micros;
  micros.reserve(1 << 16);
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto start = Clock::now();
    lua_rawgeti(world.L, LUA_REGISTRYINDEX, change);
    lua_call(world.L, 0, 0);
    qh::audioFrameHook();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  qh::bench::reportPercentiles(state, micros);
}
BENCHMARK(BM_EffectChangeReachesSixtyFourZones)->Unit(benchmark::kMicrosecond);

}  // namespace
