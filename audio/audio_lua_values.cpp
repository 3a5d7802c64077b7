/*
 * Reads audio instances, zone entries and vectors off the Lua stack with raw accesses. The
 * instance readers push the raw "V_" field, turn it into a record pointer or an integer handle,
 * and pop it again, so the stack ends as it began. Anything unusable comes back as null, 0 or a
 * zero vector.
 */
#include "audio/audio_lua_values.h"

#include <lauxlib.h>

#include "audio/audio_records.h"
#include "resources/engine_userdata.h"
#include "script/lua_environment.h"

namespace qh {

bool isPlainTable(lua_State* L, int index) {
  if (!lua_istable(L, index)) return false;
  if (!lua_getmetatable(L, index)) return true;
  lua_pop(L, 1);
  return false;
}

void pushEntryPart(lua_State* L, int entry, lua_Integer position, const char* key) {
  // The index is made absolute first, because the pushes below would shift a negative one. Exactly
  // one value is left: for position 1 and key "zone", both {z} and {zone = z} give z, and an entry
  // with neither gives nil.
  entry = lua_absindex(L, entry);
  if (lua_rawgeti(L, entry, position) != LUA_TNIL) return;
  lua_pop(L, 1);
  lua_pushstring(L, key);
  lua_rawget(L, entry);
}

namespace {

// Pushes the raw "V_" of the table at `index`, or nil.
void pushRawInstanceValue(lua_State* L, int index) {
  if (!lua_istable(L, index)) {
    lua_pushnil(L);
    return;
  }
  index = lua_absindex(L, index);
  lua_pushliteral(L, "V_");
  lua_rawget(L, index);
}

}  // namespace

void* recordOfValue(lua_State* L, int index, const RecordTag& tag) {
  const EngineUserdata* userdata = toEngineUserdata(L, index);
  if (userdata == nullptr || userdata->kind != tag.kindName) return nullptr;
  return userdata->pointer;
}

void* recordOfInstance(lua_State* L, int index, const RecordTag& tag) {
  pushRawInstanceValue(L, index);
  void* record = recordOfValue(L, -1, tag);
  lua_pop(L, 1);
  return record;
}

std::uint64_t handleOfInstance(lua_State* L, int index) {
  pushRawInstanceValue(L, index);
  const auto handle = static_cast<std::uint64_t>(lua_tointegerx(L, -1, nullptr));
  lua_pop(L, 1);
  return handle;
}

ALuint zoneSlotOfInstance(lua_State* L, int index) {
  const AudioZoneRecord* zone = findZone(handleOfInstance(L, index));
  return zone == nullptr ? 0 : zone->alSlot;
}

void readVector3(lua_State* L, int index, float out[3]) {
  double x = 0, y = 0, z = 0;
  if (lua_istable(L, index)) readVector(L, index, &x, &y, &z);
  out[0] = static_cast<float>(x);
  out[1] = static_cast<float>(y);
  out[2] = static_cast<float>(z);
}

}  // namespace qh
