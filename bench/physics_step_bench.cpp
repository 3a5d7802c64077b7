// One physics step with 2,000 boxes resting in a pile on a static ground and
// no Lua contact handlers.
//   build/bench/physics_step_bench
#include <benchmark/benchmark.h>

#include "bench/physics_pile_for_bench.h"

namespace {

void physics_step(benchmark::State& state) {
  lua_State* L = qh::bench::makeSettledPile("");
  for (auto _ : state) qh::stepPhysics();
  state.SetItemsProcessed(state.iterations() * 2000);
  qh::bench::freePile(L);
}
BENCHMARK(physics_step)->Unit(benchmark::kMillisecond);

}  // namespace
