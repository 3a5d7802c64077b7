// Activating, then deactivating, 1,000 blobs at mixed depths (few distinct
// values), each in one phase-1 flush; and building a long attachment chain.
//   build/bench/blob_activation_bench
#include <benchmark/benchmark.h>

#include <cstring>

#include "script/blobs_lua.h"
#include "script/deferred_calls.h"
#include "script/lua_environment.h"
#include "script/lua_state.h"

namespace {

constexpr const char* kBlobs = R"(
blobs = {}
for i = 1, 1000 do blobs[i] = {depth = (i * 7) % 5} end
function activateAll() for _, b in ipairs(blobs) do activateBlob(b) end end
function deactivateAll() for _, b in ipairs(blobs) do deactivateBlob(b) end end
)";

void callGlobal(lua_State* L, const char* name) {
  lua_getglobal(L, name);
  lua_call(L, 0, 0);
}

void blob_activation(benchmark::State& state) {
  lua_State* L = qh::createLuaState();
  qh::registerBlobApi(L);
  qh::runChunk(L, kBlobs, std::strlen(kBlobs), "blobs", 0, 0);
  for (auto _ : state) {
    callGlobal(L, "activateAll");
    qh::flushDeferredCalls(L);
    callGlobal(L, "deactivateAll");
    qh::flushDeferredCalls(L);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  qh::closeLuaState();
}
BENCHMARK(blob_activation)->Unit(benchmark::kMillisecond);

// A 20,000-level chain attached top down (each child still bare), then every
// link undone, in one flush each; the chain is built afresh every iteration.
constexpr const char* kChain = R"(
function chain()
  local b = {}
  for i = 1, 20000 do b[i] = {} end
  for i = 1, 19999 do attach(b[i], b[i + 1]) end
  return b
end
function unchain(b) for i = 19999, 1, -1 do detach(b[i], b[i + 1]) end end
)";

void blob_attach_chain(benchmark::State& state) {
  lua_State* L = qh::createLuaState();
  qh::registerBlobApi(L);
  qh::runChunk(L, kChain, std::strlen(kChain), "chain", 0, 0);
  for (auto _ : state) {
    lua_getglobal(L, "chain");
    lua_call(L, 0, 1);
    qh::flushDeferredCalls(L);
    state.PauseTiming();
    lua_getglobal(L, "unchain");
    lua_insert(L, -2);
    lua_call(L, 1, 0);
    qh::flushDeferredCalls(L);
    state.ResumeTiming();
  }
  qh::closeLuaState();
}
BENCHMARK(blob_attach_chain)->Unit(benchmark::kMillisecond);

}  // namespace
