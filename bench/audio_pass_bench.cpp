// The audio thread's work: runVoicePass over 128 live voices on the null
// driver, 32 of them streaming mono at 48 kHz, the rest looping static
// sounds. The steady pass, and the busy fraction of one core over 10 s of
// passes at the thread's period.
//   ninja -C build qh_test_fixtures audio_pass_bench && build/bench/audio_pass_bench
#include <benchmark/benchmark.h>

#include <SDL3/SDL_timer.h>

#include <chrono>
#include <vector>

#include "audio/audio_thread.h"
#include "bench/audio_bench_setup.h"

namespace {

struct LiveVoices {
  std::vector<qh::Resource*> held;
  bool ok = false;
  LiveVoices() {
    if (!qh::bench::startBenchAudio(false) || qh::voiceCount < 128) return;
    held.push_back(qh::bench::loadedAudio("tone_mono"));
    held.push_back(qh::bench::loadedAudio(R"(mono_60s{"stream":true})"));
    for (std::uint32_t i = 0; i < 128; ++i) {
      qh::AudioVoice& voice = qh::voices[i];
      qh::assignVoiceHandle(voice, 0);
      qh::appendToVoice(voice, held[i < 32 ? 1 : 0]);
      voice.loopMode.store(qh::LOOP_ALL);
      qh::releaseVoiceToThread(voice);
    }
    runAllPasses();  // fills every queue once
    ok = true;
  }
  ~LiveVoices() { qh::bench::stopBenchAudio(held); }
  static void runAllPasses() {
    for (std::uint32_t i = 0; i < qh::voiceCount; ++i) qh::runVoicePass(qh::voices[i]);
  }
};

void BM_SteadyPassOver128Voices(benchmark::State& state) {
  LiveVoices live;
  if (!live.ok) {
    state.SkipWithError("no fixtures or no device");
    return;
  }
  for (auto _ : state) LiveVoices::runAllPasses();
}
BENCHMARK(BM_SteadyPassOver128Voices)->Unit(benchmark::kMicrosecond);

void BM_BusyFractionOverTenSeconds(benchmark::State& state) {
  LiveVoices live;
  if (!live.ok) {
    state.SkipWithError("no fixtures or no device");
    return;
  }
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    Clock::duration busy{};
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(10)) {
      const auto passStart = Clock::now();
      LiveVoices::runAllPasses();
      busy += Clock::now() - passStart;
      SDL_DelayPrecise(qh::kAudioPassPeriodNs);
    }
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["busy_fraction"] = std::chrono::duration<double>(busy).count() / total;
  }
}
BENCHMARK(BM_BusyFractionOverTenSeconds)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
