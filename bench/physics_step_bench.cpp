// One physics step with 2,000 boxes resting in a pile on a static ground and
// no Lua contact handlers.
//   build/bench/physics_step_bench
#include <benchmark/benchmark.h>

#include <cstring>

#include "physics/physics_lua.h"
#include "physics/physics_space.h"
#include "platform/float_mode.h"
#include "script/blob_hooks.h"
#include "script/blobs.h"
#include "script/blobs_lua.h"
#include "script/lua_environment.h"
#include "script/lua_state.h"

namespace {

constexpr const char* kPile = R"(
local function active(b) local blob = {} attach(blob, b) activateBlob(blob) return b end
active(makeBody({type = BODY_STATIC})):AddShapes({SHAPE_BOX, -60, -5, 60, 0})
for row = 0, 49 do
  for column = 0, 39 do
    local b = active(makeBody({x = column * 2.5 - 50 + (row % 2) * 0.5, y = 1 + row * 2.05}))
    b:AddShapes({SHAPE_BOX, -1, -1, 1, 1})
  end
end
)";

void physics_step(benchmark::State& state) {
  qh::enterEngineThread();
  lua_State* L = qh::createLuaState();
  qh::registerBlobApi(L);
  qh::registerPhysicsApi(L);
  qh::runChunk(L, kPile, std::strlen(kPile), "pile", 0, 0);
  qh::updateHook();                                 // activations and attachments
  for (int i = 0; i < 600; ++i) qh::stepPhysics();  // let the pile settle
  for (auto _ : state) qh::stepPhysics();
  state.SetItemsProcessed(state.iterations() * 2000);
  qh::deactivateAllBlobs(L);
  qh::closeLuaState();
  qh::freePhysicsSpace();
}
BENCHMARK(physics_step)->Unit(benchmark::kMillisecond);

}  // namespace
