#include <benchmark/benchmark.h>

#include "core/random.h"

namespace {

// One mutex serialises every call: compare one thread with eight.
void BM_RandomU32(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qh::randomU32());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomU32)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
