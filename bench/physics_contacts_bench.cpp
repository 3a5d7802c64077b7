// One physics step of the 2,000-box pile of physics_step_bench with Lua
// "PreSolve" and "PostSolve" handlers (returning nil) on every body. The
// dispatch counter gives the cost per handler dispatch.
//   build/bench/physics_contacts_bench
#include <benchmark/benchmark.h>

#include "bench/physics_pile_for_bench.h"

namespace {

void physics_contacts(benchmark::State& state) {
  lua_State* L = qh::bench::makeSettledPile(
      "  b.PreSolve = function(self, other, c) dispatches = dispatches + 1 end\n"
      "  b.PostSolve = function(self, other, c) end");
  lua_pushinteger(L, 0);
  lua_setglobal(L, "dispatches");
  for (auto _ : state) qh::stepPhysics();
  lua_getglobal(L, "dispatches");
  // Each PreSolve call stands for one dispatch of each phase; a pair of two
  // handled bodies is one dispatch with two calls.
  state.counters["presolve_calls_per_step"] =
      static_cast<double>(lua_tointeger(L, -1)) / static_cast<double>(state.iterations());
  lua_pop(L, 1);
  qh::bench::freePile(L);
}
BENCHMARK(physics_contacts)->Unit(benchmark::kMillisecond);

}  // namespace
