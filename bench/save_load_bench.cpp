// One save and load of a data table whose table field holds about 1 MB
// (10,000 string keys mixing booleans, integers, floats, 80-byte strings and
// nested tables), step by step: collecting it from Lua and building the
// result table (the game thread's share), serialising, the whole save job
// with its sync and rotation, and the load job's read and parse.
//   build/bench/save_load_bench
#include <benchmark/benchmark.h>
#include <lauxlib.h>

#include <filesystem>
#include <memory>

#include "core/file_sources.h"
#include "savedata/data_collect_lua.h"
#include "savedata/data_jobs_lua.h"
#include "savedata/save_files.h"
#include "savedata/save_format.h"
#include "script/lua_state.h"

namespace {

// The last digit of i picks the type, so 10,000 keys give 1,000 each of booleans, integers and
// floats, 5,000 strings and 2,000 nested tables. Appending i keeps the long strings distinct: key
// 13 holds 80 letters followed by "13".
constexpr const char* kMakeData = R"(
local world = {}
local text = string.rep("s", 80)
for i = 1, 10000 do
  local key, kind = "key" .. i, i % 10
  if kind == 0 then world[key] = i % 3 == 0
  elseif kind == 1 then world[key] = i * 7
  elseif kind == 2 then world[key] = i / 3
  elseif kind < 8 then world[key] = text .. i
  else world[key] = {n = i, f = i / 7, ok = true, s = text, t = text .. i} end
end
data = {world = world, score = 12345, name = "hero"}
)";

// Declares a schema whose three fields carry the names of the keys in the Lua table `data`. A
// field renamed on one side only would no longer be matched with its value.
struct Fixture {
  Fixture() {
    folder = std::filesystem::temp_directory_path() / "qh_save_load_bench";
    std::filesystem::create_directories(folder);
    qh::setUserFolderPath(folder.string() + "/");
    qh::DataSchemaVersion& version = schema.versions["v1"];
    schema.currentVersion = "v1";
    version.fields[static_cast<std::size_t>(qh::DataFieldType::I32)].push_back(
        {"score", false, {}});
    version.fields[static_cast<std::size_t>(qh::DataFieldType::String)].push_back(
        {"name", false, {}});
    // The only field of type Table, which is why the deliver benchmark finds it at index 0 of the
    // collected tables.
    version.fields[static_cast<std::size_t>(qh::DataFieldType::Table)].push_back(
        {"world", false, {}});
    L = qh::createLuaState();
    if (luaL_dostring(L, kMakeData) != LUA_OK) std::abort();
  }

  // Leaves the Lua stack as it found it: the table is pushed, read at index -1 and popped. The
  // caller owns the returned values, which are made anew on each call.
  std::unique_ptr<qh::DataValues> collect() {
    auto values = std::make_unique<qh::DataValues>();
    lua_getglobal(L, "data");
    qh::SaveCollector collector(L, "bench");
    qh::collectSaveFields(L, -1, qh::currentVersionOf(schema), *values, collector);
    lua_pop(L, 1);
    return values;
  }

  // The job owns its values but only points at the schema, so the fixture has to outlive it.
  qh::DataJob saveJob() {
    qh::DataJob job;
    job.fileName = "bench.qhs";
    job.schemaName = "game";
    job.schema = &schema;
    job.values = collect();
    return job;
  }

  std::filesystem::path folder;
  qh::DataSchema schema;
  lua_State* L = nullptr;
};

// Built by the first benchmark that asks and shared by the rest, so the folder, the schema and the
// Lua data are set up once per process.
Fixture& fixture() {
  static Fixture made;
  return made;
}

void collect(benchmark::State& state) {
  Fixture& f = fixture();
  // The result is destroyed within the iteration, so freeing the values is part of the time.
  for (auto _ : state) benchmark::DoNotOptimize(f.collect());
}

void serialise(benchmark::State& state) {
  Fixture& f = fixture();
  const auto values = f.collect();
  std::vector<std::uint8_t> bytes;
  for (auto _ : state) {
    // Clearing keeps the vector's capacity, so later iterations can reuse the buffer, and the size
    // reported at the end is that of a single pass.
    bytes.clear();
    qh::serialiseSaveData("game", f.schema, *values, bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

void saveJob(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    // Collecting from Lua is measured by its own benchmark and is kept out of this one. The job
    // then runs directly on this thread, without the queue.
    qh::DataJob job = f.saveJob();
    state.ResumeTiming();
    qh::saveJobMain(job);
    if (job.result != qh::kDataSuccess) state.SkipWithError("save failed");
  }
}

void loadJob(benchmark::State& state) {
  Fixture& f = fixture();
  qh::DataJob save = f.saveJob();
  // Writes the file first, so loading works even when a filter leaves the save benchmark out.
  qh::saveJobMain(save);
  for (auto _ : state) {
    qh::DataJob job;
    job.fileName = "bench.qhs";
    job.schemaName = "game";
    job.schema = &f.schema;
    // Starts out empty, as the load is what fills it.
    job.values = std::make_unique<qh::DataValues>();
    job.isLoad = true;
    qh::loadJobMain(job);
    if (job.result != qh::kDataSuccess) state.SkipWithError("load failed");
  }
}

// The delivery's work: the loaded table field back into a Lua table.
void deliver(benchmark::State& state) {
  Fixture& f = fixture();
  const auto values = f.collect();
  for (auto _ : state) {
    qh::pushSavedValue(f.L, values->tables.at(0));
    // Drops the table just built; without this the stack would grow by one value per iteration.
    lua_pop(f.L, 1);
  }
}

BENCHMARK(collect)->Name("save_load_1mb/collect")->Unit(benchmark::kMillisecond);
BENCHMARK(serialise)->Name("save_load_1mb/serialise")->Unit(benchmark::kMillisecond);
BENCHMARK(saveJob)->Name("save_load_1mb/save_job")->Unit(benchmark::kMillisecond);
BENCHMARK(loadJob)->Name("save_load_1mb/load_job")->Unit(benchmark::kMillisecond);
BENCHMARK(deliver)->Name("save_load_1mb/deliver")->Unit(benchmark::kMillisecond);

}  // namespace
