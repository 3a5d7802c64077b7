// 10,000 drawTile calls from Lua into a 256 x 256 canvas per frame, the
// frame's submission included (the GPU's own work is waited for outside the
// timing).
//   xvfb-run -a build/bench/draw_tile_bench
#include <benchmark/benchmark.h>

#include <lauxlib.h>

#include <iostream>
#include <sstream>

#include "bench/map_gpu_for_bench.h"
#include "graphics/drawing/canvas.h"
#include "graphics/drawing/render_target.h"
#include "graphics/map/map_lua.h"
#include "resources/resource_handle.h"
#include "script/lua_state.h"

namespace qh {
namespace {

// Compiles the Lua loop once, then replays it from the registry in each iteration between
// beginPass and closePass, while currentTarget points at the canvas. The world and the texture's
// payload must be ready first, or the run is skipped.
void draw_tile(benchmark::State& state) {
  bench::MapWorldForBench world(4, 4);
  Resource* texture = getResource("Material", "*Texture2D");
  if (world.ready) {
    acquireResourceReference(texture);
    bench::settle();
  }
  if (!world.ready || !texture->payload) {
    state.SkipWithError("no renderer or map");
    return;
  }
  std::ostringstream sink;
  // Keeps whatever is printed to std::cout while the Lua state is created out of the benchmark's
  // report.
  std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
  lua_State* L = createLuaState();
  std::cout.rdbuf(saved);
  registerMapApi(L);
  pushResourceHandle(L, world.mapResource);
  lua_setglobal(L, "m");
  // The last two arguments stay within 0 to 252 and 0 to 240: i = 100 passes 1, 144 and 156.
  luaL_loadstring(L, "for i = 1, 10000 do drawTileAt(m, i % 4 + 1, i % 64 * 4, i % 61 * 4) end");
  const int frame = luaL_ref(L, LUA_REGISTRYINDEX);
  CanvasDesc desc;
  desc.width = desc.height = 256;
  RenderTarget* target = makeCanvasTarget(desc);
  currentTarget = target;
  for (auto _ : state) {
    target->beginPass();
    target->setMaterial(static_cast<Material*>(texture->payload));
    lua_rawgeti(L, LUA_REGISTRYINDEX, frame);
    lua_call(L, 0, 0);
    target->closePass();
    bench::flush();
    state.PauseTiming();
    bench::waitForGraphics();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  // Moved off the canvas before it is freed, so that the global doesn't keep a dangling pointer.
  currentTarget = &screenTarget;
  closeLuaState();
  freeCanvasTarget(target);
  dropResourceReference(texture);
}
BENCHMARK(draw_tile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qh
