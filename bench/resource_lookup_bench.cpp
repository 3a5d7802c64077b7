// getResource lookups per second over 10,000 records, for a registered name, a
// plain name and a parameterised name, from 1 and 8 threads.
//   build/bench/resource_lookup_bench
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>

#include "resources/resource.h"
#include "resources/resource_name.h"

namespace {

constexpr int kRecords = 10'000;

void fillRegistry() {
  // Up to eight threads arrive here together. One fills the registry while the others block, so no
  // thread starts its timed loop on a partly filled one.
  static std::once_flag filled;
  std::call_once(filled, [] {
    for (int i = 0; i < kRecords; ++i)
      qh::getResource(
          "Image", "sprites/s" + std::to_string(i) + R"({"frame":)" + std::to_string(i % 7) + "}");
    // Makes the plain record and gives it the name "hero", so the registered and the plain
    // benchmark look up the same Resource by two names.
    qh::registerResourceNames({{qh::getResource("Image", "sprites/hero"), "hero"}});
  });
}

void lookups(benchmark::State& state, const char* name) {
  fillRegistry();
  for (auto _ : state) benchmark::DoNotOptimize(qh::getResource("Image", name));
  state.SetItemsProcessed(state.iterations());
}

void bench_resource_lookup_registered(benchmark::State& state) { lookups(state, "hero"); }
void bench_resource_lookup_plain(benchmark::State& state) { lookups(state, "sprites/hero"); }
void bench_resource_lookup_parameterised(benchmark::State& state) {
  // Record 5000 was made with frame 5000 % 7 = 2, so the parameter agrees; only the spaces differ
  // from the text it was made with.
  lookups(state, R"(sprites/s5000 { "frame" : 2 })");
}
BENCHMARK(bench_resource_lookup_registered)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(bench_resource_lookup_plain)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(bench_resource_lookup_parameterised)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
