// Lua environment costs: one deferred-call flush, class property access from
// Lua, and running a large chunk.

#include <benchmark/benchmark.h>

#include <lauxlib.h>

#include <iostream>
#include <sstream>
#include <string>

#include "resources/native_record.h"
#include "script/class_shell.h"
#include "script/deferred_calls.h"
#include "script/lua_environment.h"
#include "script/lua_state.h"

namespace qh {
namespace {

// Sends what is printed to std::cout during the creation of the state into a local buffer. The old
// buffer has to be put back before returning, as std::cout would otherwise point at a destroyed
// one.
lua_State* quietState() {
  std::ostringstream sink;
  std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
  lua_State* L = createLuaState();
  std::cout.rdbuf(saved);
  return L;
}

// 10,000 queued slot calls, then the flush that runs them.
void deferred_flush(benchmark::State& state) {
  lua_State* L = quietState();
  luaL_dostring(L, "function tick(a, b) n = n + a + b end n = 0");
  luaL_loadstring(L, "for i = 1, 10000 do addSlotCall(tick, i, 1) end");
  // The chunk is compiled once and kept in the registry, so refilling the queue needs no parsing.
  const int queue = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    state.PauseTiming();
    lua_rawgeti(L, LUA_REGISTRYINDEX, queue);
    // Only queues the calls, untimed; `tick` itself runs in the flush, which is the part measured.
    lua_call(L, 0, 0);
    state.ResumeTiming();
    flushDeferredCalls(L);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  closeLuaState();
}
BENCHMARK(deferred_flush)->Unit(benchmark::kMillisecond);

struct Counter {
  double value = 0;
};
const RecordTag& counterTag() {
  // The tag is looked up on the first call and remembered, so the accessors do not pay for a
  // search by name on each access.
  static const RecordTag& tag = recordTag("BenchCounter");
  return tag;
}
int getCounter(lua_State* L) {
  lua_pushnumber(L, static_cast<Counter*>(checkRecord(L, 1, counterTag()))->value);
  return 1;
}
int setCounter(lua_State* L) {
  // A value that cannot be converted to a number is stored as 0, without a Lua error.
  static_cast<Counter*>(checkRecord(L, 1, counterTag()))->value = lua_tonumberx(L, 2, nullptr);
  return 0;
}

// One get and one set per item, from a Lua loop over a class instance.
void class_property(benchmark::State& state) {
  lua_State* L = quietState();
  ClassShell shell("BenchCounter");
  shell.addProperty("value", getCounter, setCounter);
  shell.registerClass(L);
  // Lua reaches this local through its address, so it has to live until the instance is dropped
  // and the state closed at the end of the function.
  Counter counter;
  pushRecord(L, &counter, counterTag());
  pushClassInstance(L, "BenchCounter", 0);
  lua_setglobal(L, "counter");
  // Each pass makes one get and one set, so a single call of the chunk accounts for 100,000 items.
  luaL_loadstring(L, "for i = 1, 100000 do counter.value = counter.value + 1 end");
  const int loop = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, loop);
    lua_call(L, 0, 0);
  }
  state.SetItemsProcessed(state.iterations() * 100000);
  benchmark::DoNotOptimize(counter.value);
  luaL_dostring(L, "counter = nil");
  closeLuaState();
}
BENCHMARK(class_property)->Unit(benchmark::kMillisecond);

// runChunk of a generated script of about 100 KB.
void run_chunk(benchmark::State& state) {
  lua_State* L = quietState();
  std::string source = "local t = {}\n";
  // Lines are added until the text reaches 102,400 bytes. Each defines a function with its own
  // number, so the chunk consists of many small functions.
  for (int i = 0; source.size() < 100 * 1024; ++i) {
    source += "t[" + std::to_string(i) + "] = function(a, b) return a * " + std::to_string(i) +
              " + b end\n";
  }
  source += "return #t\n";
  for (auto _ : state) {
    // Takes the source text each time, so compiling belongs to the measured work. The chunk
    // returns one value, `#t`, which is popped to keep the stack level.
    runChunk(L, source.data(), source.size(), "generated", 0, 1);
    lua_pop(L, 1);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.size()));
  closeLuaState();
}
BENCHMARK(run_chunk)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qh
