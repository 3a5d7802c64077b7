// Opus decoding speed of OpusDecoder::read over 60 s mono and stereo files,
// in seconds of sound per second.
//   ninja -C build qh_test_fixtures opus_decode_bench && build/bench/opus_decode_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "audio/audio_data.h"
#include "bench/audio_bench_setup.h"

namespace {

// Each iteration opens a new stream on the one loaded resource, reads it in 128 KiB chunks until a
// read returns 0 and deletes it, so opening and closing are timed along with the decoding, while
// loading the resource is not.
void decodeWhole(benchmark::State& state, const std::string& name) {
  if (!qh::bench::startBenchAudio(false)) {
    state.SkipWithError("no fixtures or no device");
    return;
  }
  qh::Resource* resource = qh::bench::loadedAudio(name + R"({"stream":true})");
  auto* data = static_cast<qh::AudioData*>(resource->payload);
  std::vector<std::uint8_t> chunk(131072);
  double seconds = 0;
  for (auto _ : state) {
    qh::OpusStream* stream = data->decoder->open({});
    std::uint64_t bytes = 0;
    while (const std::uint64_t got = data->decoder->read(stream, chunk.data(), chunk.size()))
      bytes += got;
    delete stream;
    benchmark::DoNotOptimize(bytes);
    // Adds up sound, not time: kIsRate divides the sum by the elapsed real time, so ten passes
    // over a 60 s file in 2 s report 600 / 2 = 300.
    seconds += data->duration;
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
  qh::bench::stopBenchAudio({resource});
}

void BM_DecodeMono60s(benchmark::State& state) { decodeWhole(state, "mono_60s"); }
void BM_DecodeStereo60s(benchmark::State& state) { decodeWhole(state, "stereo_60s"); }

BENCHMARK(BM_DecodeMono60s)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeStereo60s)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
