// isHeld("Jump") and wasPressed("Jump", 1) called from a Lua loop through the
// real state and globals. Counts Lua allocations (lua_setallocf) and heap
// allocations (operator new) per call.
#include <benchmark/benchmark.h>
#include <lauxlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "input/input_lua.h"
#include "input/input_model.h"
#include "script/lua_environment.h"
#include "script/lua_state.h"
#include "tests/support/allocation_counter.h"

namespace {

using namespace qh;

// Compiles a small Lua loop around one query and times whole runs of it, with a counting allocator
// in front of the state's own. Each benchmark hands its query text to runQueryLoop, which builds
// the state and compiles the loop before it puts countingAlloc in place, so only the calls are
// counted. The counter lives on that function's stack, so the allocator has to be taken out again
// before the state closes.
struct LuaAllocations {
  lua_Alloc inner;
  void* innerData;
  long count = 0;
};

// Growing a block from 64 to 128 bytes counts once; shrinking it or freeing it does not. A null
// block is a new allocation whatever oldSize holds, hence the second test.
void* countingAlloc(void* data, void* block, std::size_t oldSize, std::size_t newSize) {
  auto* counter = static_cast<LuaAllocations*>(data);
  if (newSize > oldSize || block == nullptr) ++counter->count;
  return counter->inner(counter->innerData, block, oldSize, newSize);
}

void runQueryLoop(benchmark::State& state, const char* call) {
  resetInputModel();
  lua_State* L = createLuaState();
  registerInputApi(L);
  const char* setup = "setInputPorts({'Jump', 'Fire'}, {'MoveX'}) setMaxPlayers(2)";
  runChunk(L, setup, std::strlen(setup), "setup", 0, 0);
  // The loop count comes in as the chunk's argument, and the local makes a bare call expression a
  // valid statement.
  const std::string loop = std::string("local n = ... for i = 1, n do local v = ") + call + " end";
  luaL_loadbuffer(L, loop.data(), loop.size(), "loop");
  const int function = luaL_ref(L, LUA_REGISTRYINDEX);
  constexpr lua_Integer kCalls = 100'000;
  LuaAllocations counter;
  // Must come before lua_setallocf: read afterwards, inner would be countingAlloc itself and the
  // first allocation would recurse without end.
  counter.inner = lua_getallocf(L, &counter.innerData);
  lua_setallocf(L, countingAlloc, &counter);
  long heap = 0;
  long calls = 0;
  for (auto _ : state) {
    const long before = qh::test::heapAllocations.load();
    lua_rawgeti(L, LUA_REGISTRYINDEX, function);
    lua_pushinteger(L, kCalls);
    lua_call(L, 1, 0);
    heap += qh::test::heapAllocations.load() - before;
    calls += kCalls;
  }
  lua_setallocf(L, counter.inner, counter.innerData);
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
  state.counters["lua allocations/call"] =
      static_cast<double>(counter.count) / static_cast<double>(calls);
  state.counters["heap allocations/call"] = static_cast<double>(heap) / static_cast<double>(calls);
  closeLuaState();
}

void BM_IsHeld(benchmark::State& state) { runQueryLoop(state, "isHeld('Jump')"); }
BENCHMARK(BM_IsHeld)->Unit(benchmark::kMillisecond);

void BM_WasPressedForPlayer1(benchmark::State& state) {
  runQueryLoop(state, "wasPressed('Jump', 1)");
}
BENCHMARK(BM_WasPressedForPlayer1)->Unit(benchmark::kMillisecond);

}  // namespace
