/*
 * Turns script calls for saving, loading and deleting data into queued jobs. A start function
 * checks its arguments, then returns a result table at once, while the job holds a registry
 * reference to the table's inner "D_". updateDataJobs runs after each queued job, from
 * isDataReady, on a read of an unset key and from the update hook. registerSaveDataApi must come
 * first, since it makes the metatable that the result tables share.
 */
#include "savedata/savedata_lua.h"

#include <lauxlib.h>

#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <variant>

#include "core/log.h"
#include "savedata/data_collect_lua.h"
#include "savedata/data_jobs.h"
#include "savedata/data_jobs_lua.h"
#include "savedata/lua_fields.h"
#include "savedata/save_format.h"
#include "savedata/save_names.h"
#include "script/data_job_hooks.h"
#include "script/lua_environment.h"
#include "script/project.h"

namespace qh {
namespace {

// Returns the data metatable: reading a key that is not set yet looks for
// finished jobs once, through the global isDataReady.
constexpr char kDataMetatableChunk[] =
    "return{__metatable=false,__index=function(t,k)local v=t.D_[k]if v==nil then "
    "isDataReady()v=t.D_[k]end return v end}                 ";
static_assert(sizeof kDataMetatableChunk - 1 == 132);

int dataMetatableRef = LUA_NOREF;

[[noreturn]] void raiseWithText(lua_State* L, const char* prefix, const std::string& text) {
  lua_pushstring(L, prefix);
  lua_pushlstring(L, text.data(), text.size());
  lua_concat(L, 2);
  lua_error(L);
  __builtin_unreachable();
}

std::string checkedSaveName(lua_State* L, int index) {
  std::string name = luaSaveText(L, index);
  if (!isValidSaveName(name)) raiseWithText(L, "invalid data name ", name);
  return name;
}

// The result refers into currentProject->schemas and jobs keep its address, so the entry must stay
// in place while a job uses it. Without a project, every name is unknown.
const DataSchema& checkedSchema(lua_State* L, int index, std::string& schemaName) {
  schemaName = luaSaveText(L, index);
  if (currentProject) {
    const auto found = currentProject->schemas.find(schemaName);
    if (found != currentProject->schemas.end()) return found->second;
  }
  raiseWithText(L, "unknown schema ", schemaName);
}

// Plain new would throw; nothrow gives the null that the start functions turn into an
// out-of-memory table.
DataValues* newDataValues() { return new (std::nothrow) DataValues; }
DataValuesMaker makeDataValues = newDataValues;

// Turns the table on top into {done = true, oom = true}.
void makeOutOfMemoryTable(lua_State* L) {
  rawSetTrue(L, "done");
  rawSetTrue(L, "oom");
  logError("OOM");
}

// Gives the new table on top its inner table "D_" and the data metatable;
// returns the reference to the inner table, which the job holds.
int makeResultTable(lua_State* L) {
  // luaL_ref pops only the copy, so lua_rawset still finds the key and the inner table. The
  // registry reference keeps the inner table alive for the job even if the script drops the
  // result.
  lua_pushliteral(L, "D_");
  lua_createtable(L, 0, 4);
  lua_pushvalue(L, -1);
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_rawset(L, -3);
  lua_rawgeti(L, LUA_REGISTRYINDEX, dataMetatableRef);
  lua_setmetatable(L, -2);
  return ref;
}

// Queues the job for the result table on top, then runs a pass.
int queueAndReturn(lua_State* L, std::unique_ptr<DataJob> job) {
  job->luaRef = makeResultTable(L);
  try {
    queueDataJob(std::move(job));
  } catch (...) {
    // A job still held here was not taken over by queueDataJob, so its reference must be released
    // here; once taken, job is null.
    if (job) luaL_unref(L, LUA_REGISTRYINDEX, job->luaRef);
    throw;
  }
  updateDataJobs(L);
  return 1;
}

// The suffix follows the name check: "slot1" gives "slot1.qhs". startDataDelete queues the job
// with nothing else filled in but luaRef.
std::unique_ptr<DataJob> newJob(std::string name) {
  auto job = std::make_unique<DataJob>();
  job->fileName = std::move(name) + ".qhs";
  return job;
}

int startDataSave(lua_State* L) {
  return guardBinding(L, [&] {
    if (!lua_istable(L, 3)) raiseLuaError(L, "invalid data");
    std::string name = checkedSaveName(L, 1);
    std::string schemaName;
    const DataSchema& schema = checkedSchema(L, 2, schemaName);
    std::unique_ptr<DataValues> values(makeDataValues());
    if (!values) {
      lua_newtable(L);
      makeOutOfMemoryTable(L);
      return 1;
    }
    SaveCollector collector(L, name);
    collectSaveFields(L, 3, currentVersionOf(schema), *values, collector);
    auto job = newJob(std::move(name));
    if (!collector.problem().empty()) {
      // Written, it would not read back: the files stay as they are.
      logWarning(collector.problem());
      // A refused job is still queued, but without values, so the script gets the usual result
      // table instead of an error.
      values->clear();
      job->refused = true;
    } else {
      for (const std::string& clipped : collector.clippedTexts()) logWarning(clipped);
    }
    job->schemaName = std::move(schemaName);
    job->schema = &schema;
    job->values = std::move(values);
    lua_newtable(L);
    return queueAndReturn(L, std::move(job));
  });
}

int startDataLoad(lua_State* L) {
  return guardBinding(L, [&] {
    std::string name = checkedSaveName(L, 1);
    std::string schemaName;
    const DataSchema& schema = checkedSchema(L, 2, schemaName);
    lua_newtable(L);
    std::unique_ptr<DataValues> values(makeDataValues());
    if (!values) {
      makeOutOfMemoryTable(L);
      return 1;
    }
    auto job = newJob(std::move(name));
    job->schemaName = std::move(schemaName);
    job->schema = &schema;
    job->values = std::move(values);
    job->isLoad = true;
    return queueAndReturn(L, std::move(job));
  });
}

int startDataDelete(lua_State* L) {
  return guardBinding(L, [&] {
    std::string name = checkedSaveName(L, 1);
    lua_newtable(L);
    return queueAndReturn(L, newJob(std::move(name)));
  });
}

// bool needs its own case ahead of the integer fallback: it is an integral type, so true would
// otherwise reach the script as 1.
void pushDefault(lua_State* L, const DataDefault& value) {
  std::visit(
      [L](const auto& held) {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          lua_pushnil(L);
        else if constexpr (std::is_same_v<T, bool>)
          lua_pushboolean(L, held);
        else if constexpr (std::is_same_v<T, std::string>)
          lua_pushstring(L, held.c_str());  // up to the first zero byte
        else if constexpr (std::is_floating_point_v<T>)
          lua_pushnumber(L, static_cast<lua_Number>(held));
        else
          lua_pushinteger(L, static_cast<lua_Integer>(held));
      },
      value);
}

int getDefaultData(lua_State* L) {
  return guardBinding(L, [&] {
    std::string schemaName;
    const DataSchemaVersion& version = currentVersionOf(checkedSchema(L, 1, schemaName));
    lua_newtable(L);
    for (std::size_t kind = 0; kind < kDataFieldTypeCount; ++kind) {
      for (const DataField& field : version.fields[kind]) {
        lua_pushlstring(L, field.name.data(), field.name.size());
        // Lists and tables start as a new empty table on each call, so changing one result leaves
        // later ones alone; defaultValue is not read.
        if (field.isList || kind == static_cast<std::size_t>(DataFieldType::Table))
          lua_newtable(L);
        else
          pushDefault(L, field.defaultValue);
        // A nil default leaves the key absent, since a raw set of nil stores nothing.
        lua_rawset(L, -3);
      }
    }
    return 1;
  });
}

// Runs a pass before it answers; the data metatable calls it for that effect and ignores the
// result.
int isDataReady(lua_State* L) {
  lua_pushboolean(L, updateDataJobs(L));
  return 1;
}

}  // namespace

void setDataValuesMaker(DataValuesMaker maker) { makeDataValues = maker ? maker : newDataValues; }

void registerSaveDataApi(lua_State* L) {
  lua_register(L, "startDataSave", startDataSave);
  lua_register(L, "startDataLoad", startDataLoad);
  lua_register(L, "startDataDelete", startDataDelete);
  lua_register(L, "getDefaultData", getDefaultData);
  lua_register(L, "isDataReady", isDataReady);
  // The chunk leaves the metatable on the stack, where luaL_ref pops it. The isDataReady it names
  // is looked up later, when an unset key is read.
  runEngineChunk(L, kDataMetatableChunk, sizeof kDataMetatableChunk - 1, "qhedat", 0, 1);
  dataMetatableRef = luaL_ref(L, LUA_REGISTRYINDEX);
  installDataJobHooks({updateDataJobs, drainSaveDataJobs});
}

}  // namespace qh
