// One frame of the blob hooks (updateHook and drawHook) with 10,000 active
// blobs that have an empty "Update" and no "Draw". Target: under 2 ms.
//   build/bench/blob_dispatch_bench
#include <benchmark/benchmark.h>

#include <cstring>

#include "script/blob_hooks.h"
#include "script/blobs_lua.h"
#include "script/lua_environment.h"
#include "script/lua_state.h"

namespace {

constexpr const char* kBlobs = R"(
local update = function() end
for i = 1, 10000 do activateBlob({depth = i % 7, Update = update}) end
)";

void blob_dispatch(benchmark::State& state) {
  lua_State* L = qh::createLuaState();
  qh::registerBlobApi(L);
  qh::runChunk(L, kBlobs, std::strlen(kBlobs), "blobs", 0, 0);
  qh::updateHook();  // the activations' flush
  for (auto _ : state) {
    qh::updateHook();
    qh::drawHook();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  qh::closeLuaState();
}
BENCHMARK(blob_dispatch)->Unit(benchmark::kMillisecond);

}  // namespace
