// One physics step of the 2,000-box pile of physics_step_bench with Lua
// "PreSolve" and "PostSolve" handlers (returning nil) on every body. The
// dispatch counter gives the cost per handler dispatch. And the same step
// where no body has a handler (most contacts of a game), where the dispatch
// is decided without a Lua call, and where every body is seen through an
// "__index" function of the script's, which only a Lua look-up can answer.
//   build/bench/physics_contacts_bench
#include <benchmark/benchmark.h>

#include <fstream>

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

double machineLoad() {
  std::ifstream loadavg("/proc/loadavg");
  double load = 0;
  loadavg >> load;
  return load;
}

void physics_contacts_unhandled(benchmark::State& state) {
  lua_State* L = qh::bench::makeSettledPile("");
  for (auto _ : state) qh::stepPhysics();
  state.counters["load_1min"] = machineLoad();
  qh::bench::freePile(L);
}
BENCHMARK(physics_contacts_unhandled)->Unit(benchmark::kMillisecond);

// Circles: cheaper collisions, so the dispatch weighs more.
void physics_contacts_unhandled_circles(benchmark::State& state) {
  lua_State* L = qh::bench::makeSettledPile("", "{SHAPE_CIRCLE, 1}");
  for (auto _ : state) qh::stepPhysics();
  state.counters["load_1min"] = machineLoad();
  qh::bench::freePile(L);
}
BENCHMARK(physics_contacts_unhandled_circles)->Unit(benchmark::kMillisecond);

// Each box's object is a table whose "__index" function forwards to the
// Body: no handler is found, but only after a Lua look-up.
void physics_contacts_index_function(benchmark::State& state) {
  lua_State* L = qh::bench::makeSettledPile(
      "  local body = b\n"
      "  b = setmetatable({}, {__index = function(t, k) return body[k] end})");
  for (auto _ : state) qh::stepPhysics();
  state.counters["load_1min"] = machineLoad();
  qh::bench::freePile(L);
}
BENCHMARK(physics_contacts_index_function)->Unit(benchmark::kMillisecond);

}  // namespace
