/*
 * Hands the outcome of save-data jobs to Lua: a job's result table, held by a registry reference,
 * gets its status flags and, after a successful load, the loaded data. updateDataJobs runs a job
 * pass with a LuaDelivery, whose deliver calls deliverBody in protected mode; that body builds the
 * data table field by field and turns nested records into tables through pushSavedValue. Values
 * come from flat vectors, one set per value class, so the field order here has to match the order
 * in which the loader filled them.
 */
#include "savedata/data_jobs_lua.h"

#include <lauxlib.h>

#include <string>

#include "savedata/data_jobs.h"
#include "savedata/lua_fields.h"
#include "savedata/save_format.h"
#include "script/lua_environment.h"

namespace qh {
namespace {

// U8, I16, I32 and I64 fields share one integer vector, and F32 and F64 fields one number vector.
// With one U8 and two I32 fields, integers[0] belongs to the U8 and integers[1] and integers[2] to
// the I32s; another order here would put values under the wrong names.
constexpr DataFieldType kFieldOrder[] = {
    DataFieldType::Bool, DataFieldType::U8,     DataFieldType::I16,
    DataFieldType::I32,  DataFieldType::I64,    DataFieldType::F32,
    DataFieldType::F64,  DataFieldType::String, DataFieldType::Table};

// Stops at the first zero byte: the five bytes a, b, 0, c, d reach Lua as "ab".
void pushText(lua_State* L, const std::string& text) {
  lua_pushlstring(L, text.data(),
                  text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
}

void pushKey(lua_State* L, const std::string& key) { pushText(L, key); }
void pushKey(lua_State* L, std::int64_t key) { lua_pushinteger(L, key); }

// The C++ type picks the Lua type: int32_t carries booleans and int64_t integers. The unnamed int
// gives scalars the same call form as records, which need the depth.
void pushValue(lua_State* L, std::int32_t value, int) { lua_pushboolean(L, value != 0); }
void pushValue(lua_State* L, std::int64_t value, int) { lua_pushinteger(L, value); }
void pushValue(lua_State* L, double value, int) { lua_pushnumber(L, value); }
void pushValue(lua_State* L, const std::string& value, int) { pushText(L, value); }
void pushValue(lua_State* L, const DataRecord& value, int depth) {
  pushSavedValue(L, value, depth);
}

template <class Entries>
void setEntries(lua_State* L, const Entries& entries, int depth) {
  // Expects the target table on top of the stack and leaves it there. A key that occurs twice
  // keeps its last value.
  for (const auto& entry : entries) {
    pushKey(L, entry.key);
    pushValue(L, entry.value, depth + 1);
    lua_rawset(L, -3);
  }
}

// Plain values and lists of one value class, each with its own position.
template <class T>
struct Sequence {
  const std::vector<T>& plain;
  const std::vector<std::vector<T>>& lists;
  std::size_t plainAt = 0;
  std::size_t listAt = 0;

  // Leaves exactly one value on the stack in every case, which the caller's lua_rawset counts on.
  // A plain field beyond the loaded values gets nil, so its key stays absent; a list field gets an
  // empty table.
  void push(lua_State* L, bool isList) {
    if (!isList) {
      if (plainAt < plain.size())
        pushValue(L, plain[plainAt++], 0);
      else
        lua_pushnil(L);
      return;
    }
    const std::vector<T>* list = listAt < lists.size() ? &lists[listAt++] : nullptr;
    lua_createtable(L, list ? static_cast<int>(list->size()) : 0, 0);
    if (!list) return;
    lua_Integer index = 0;
    for (const T& element : *list) {
      pushValue(L, element, 0);
      lua_rawseti(L, -2, ++index);
    }
  }
};

// The data table of a successful load, laid out by the file's version. A
// table field beyond the records read gets an empty table.
void pushDataTable(lua_State* L, const DataSchemaVersion& version, const DataValues& values) {
  lua_newtable(L);
  Sequence<std::int32_t> bools{values.bools, values.boolLists};
  Sequence<std::int64_t> integers{values.integers, values.integerLists};
  Sequence<double> numbers{values.numbers, values.numberLists};
  Sequence<std::string> strings{values.strings, values.stringLists};
  std::size_t tableAt = 0;
  for (const DataFieldType kind : kFieldOrder) {
    for (const DataField& field : version.fields[static_cast<std::size_t>(kind)]) {
      pushText(L, field.name);
      switch (kind) {
        case DataFieldType::Bool: bools.push(L, field.isList); break;
        case DataFieldType::F32:
        case DataFieldType::F64: numbers.push(L, field.isList); break;
        case DataFieldType::String: strings.push(L, field.isList); break;
        case DataFieldType::Table:
          if (tableAt < values.tables.size())
            pushSavedValue(L, values.tables[tableAt++]);
          else
            lua_newtable(L);
          break;
        default: integers.push(L, field.isList); break;
      }
      lua_rawset(L, -3);
    }
  }
}

const char* resultKey(std::int32_t result) {
  switch (result) {
    case kDataSuccess: return "success";
    case kDataMissing: return "missing";
    case kDataBadVersion: return "badVersion";
    default: return "corrupt";
  }
}

// Protected body of one delivery: argument 1 is the job.
int deliverBody(lua_State* L) {
  const auto& job = *static_cast<const DataJob*>(lua_touserdata(L, 1));
  lua_rawgeti(L, LUA_REGISTRYINDEX, job.luaRef);
  if (!lua_istable(L, -1)) return 0;
  // The flags go in before the data is built, so an error raised while building still leaves a
  // table that says the job is done and how it ended.
  rawSetTrue(L, "done");
  rawSetTrue(L, resultKey(job.result));
  if (job.isLoad && job.result == kDataSuccess && job.values && job.schemaVersion) {
    lua_pushliteral(L, "version");
    pushText(L, job.versionName);
    lua_rawset(L, -3);
    lua_pushliteral(L, "data");
    // The data table is attached only after it is complete, so scripts do not find a half-filled
    // one.
    pushDataTable(L, *job.schemaVersion, *job.values);
    lua_rawset(L, -3);
  }
  return 0;
}

class LuaDelivery final : public DataJobDelivery {
 public:
  explicit LuaDelivery(lua_State* L) : L_(L) {}

  void deliver(DataJob& job) override {
    if (job.luaRef == LUA_NOREF || job.luaRef == LUA_REFNIL) return;
    // An error (out of memory, say) leaves the result as far as it got; the
    // reference goes in every case.
    if (lua_checkstack(L_, 2)) {
      // The job goes in as light userdata: Lua neither owns nor frees it.
      lua_pushcfunction(L_, deliverBody);
      lua_pushlightuserdata(L_, &job);
      pcallWarn(L_, 1, 0);
    }
    luaL_unref(L_, LUA_REGISTRYINDEX, job.luaRef);
    // Makes a repeated delivery return at the top; a second unref could release a slot that
    // already holds another value.
    job.luaRef = LUA_NOREF;
  }

 private:
  lua_State* L_;
};

}  // namespace

bool updateDataJobs(lua_State* L) {
  if (!L) return runDataJobPass(nullptr);
  LuaDelivery delivery(L);
  return runDataJobPass(&delivery);
}

void pushSavedValue(lua_State* L, const DataRecord& record, int depth) {
  // Two slots per level (the table and a key); loaded records are at most
  // kMaxDataDepth deep.
  luaL_checkstack(L, 4, "save data nested too deep");
  lua_newtable(L);
  // Depth 256 is still filled; depth 257 yields an empty table, which ends the recursion.
  if (depth > kMaxDataDepth) return;
  // A key found in several vectors keeps the value set last, so an integer replaces a boolean and
  // a table replaces either. The name "1" and the index 1 do not clash, being different Lua keys.
  setEntries(L, record.boolsByName, depth);
  setEntries(L, record.boolsByIndex, depth);
  setEntries(L, record.integersByName, depth);
  setEntries(L, record.integersByIndex, depth);
  setEntries(L, record.numbersByName, depth);
  setEntries(L, record.numbersByIndex, depth);
  setEntries(L, record.stringsByName, depth);
  setEntries(L, record.stringsByIndex, depth);
  setEntries(L, record.tablesByName, depth);
  setEntries(L, record.tablesByIndex, depth);
}

}  // namespace qh
