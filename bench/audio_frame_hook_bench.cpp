// The audio frame hook with 128 live voices, 32 of them streaming on the real
// audio thread, and 8 changed filters used by 16 voices each: every run marks
// the 8 filters changed and runs the hook. Reports p50, p99 and max.
//   ninja -C build qh_test_fixtures audio_frame_hook_bench && build/bench/audio_frame_hook_bench
#include <benchmark/benchmark.h>

#include "audio/audio_frame_hook.h"
#include "audio/audio_records.h"
#include "bench/audio_lua_bench_setup.h"

namespace {

void BM_FrameHookWithEightChangedFilters(benchmark::State& state) {
  qh::bench::AudioLuaWorld world(true);
  if (!world.ok || qh::voiceCount < 128) {
    state.SkipWithError("no fixtures or no device");
    return;
  }
  world.bindSound("static", "tone_mono");
  world.bindSound("streamed", R"(mono_60s{"stream":true})");
  if (!world.run(R"(
      filters, sources = {}, {}
      for k = 1, 8 do filters[k] = makeAudioFilter{type = FILTER_LOWPASS} end
      for i = 0, 127 do
        sources[i] = playAudio(i < 32 and streamed or static,
                               {loop = LOOP_ALL, filter = filters[i // 16 + 1]})
      end)")) {
    state.SkipWithError("script failed");
    return;
  }
  std::vector<qh::AudioFilterRecord*> filters;
  for (int k = 1; k <= 8; ++k) {
    lua_getglobal(world.L, "filters");
    lua_rawgeti(world.L, -1, k);
    lua_getfield(world.L, -1, "V_");
    filters.push_back(
        static_cast<qh::AudioFilterRecord*>(*static_cast<void**>(lua_touserdata(world.L, -1))));
    lua_pop(world.L, 3);
  }
  // The thread's first passes fill every stream's queue; measure after them.
  SDL_DelayPrecise(500'000'000);
  std::vector<double> micros;
  micros.reserve(1 << 16);
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    for (qh::AudioFilterRecord* filter : filters) qh::markFilterDirty(filter);
    const auto start = Clock::now();
    qh::audioFrameHook();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  qh::bench::reportPercentiles(state, micros);
}
BENCHMARK(BM_FrameHookWithEightChangedFilters)->Unit(benchmark::kMicrosecond);

}  // namespace
