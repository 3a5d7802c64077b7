// makeMapBlob from Lua on a loaded map of 10,000 objects with three
// properties each: the whole-map table with its layers and objects.
//   build/bench/make_map_blob_bench
#include <benchmark/benchmark.h>

#include <lauxlib.h>

#include <iostream>
#include <sstream>

#include "bench/map_bench_maps.h"
#include "core/bit_stream.h"
#include "core/stream.h"
#include "graphics/map/map_data.h"
#include "graphics/map/map_lua.h"
#include "graphics/map/map_reader.h"
#include "resources/resource.h"
#include "resources/resource_handle.h"
#include "script/lua_state.h"

namespace qh {
namespace {

// Builds a map entry in memory, reads it back with the map reader and times a Lua call that turns
// it into a table, without archives or loader threads. The payload is attached to the resource by
// hand, so it is also removed by hand: the Lua state with its handle closes first, then the data
// is freed and the pointer cleared.
void make_map_blob(benchmark::State& state) {
  std::ostringstream sink;
  std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
  lua_State* L = createLuaState();
  std::cout.rdbuf(saved);
  registerMapApi(L);

  tools::MapSource source = bench::largeMap(128, 1, 10000);
  // Images refer to grids by index, so both go together; the objects are what is left to measure.
  source.grids.clear();
  source.layers[0].images.clear();
  source.ranges.clear();
  std::string problem;
  const std::vector<std::uint8_t> entry = tools::writeMapEntry(source, problem);
  BitReader reader;
  reader.setStream(openBuffer(entry.data(), static_cast<std::int64_t>(entry.size()), false));
  // The reader is used twice: on the entry to unpack its block, then on the unpacked bytes.
  Lz4Block block = reader.readLz4Block(kMapBlockFormat);
  reader.setStream(openBuffer(block.bytes.get(), block.size, false));
  Resource* map = getResource("Map", "objects");
  map->payload = readMapData(reader, map);
  if (!map->payload) {
    state.SkipWithError("the map did not load");
    return;
  }
  pushBareHandle(L, map, map->kindName.c_str());
  lua_setglobal(L, "m");
  luaL_loadstring(L, "local t = makeMapBlob(m) return #t.layers[1].objects");
  const int call = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, call);
    lua_call(L, 0, 1);
    if (lua_tointeger(L, -1) != 10000) state.SkipWithError("objects missing");
    lua_pop(L, 1);
    // Each call leaves a table of 10,000 objects as garbage. Collecting it with the clock stopped
    // keeps that full collection out of the result and stops garbage piling up.
    state.PauseTiming();
    lua_gc(L, LUA_GCCOLLECT);
    state.ResumeTiming();
  }
  closeLuaState();
  freeMapData(static_cast<MapData*>(map->payload));
  map->payload = nullptr;
}
BENCHMARK(make_map_blob)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qh
