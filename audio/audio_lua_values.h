#pragma once

// Small non-raising reads of the Lua values the audio interface and its frame
// hook meet: instances, zones-list entries and vectors. A value of the wrong
// type or tag reads as none; nothing here calls a metamethod.

#include <AL/al.h>
#include <lua.h>

#include <cstdint>

#include "resources/native_record.h"

namespace qh {

// A table without metatable.
bool isPlainTable(lua_State* L, int index);
// Pushes entry[position], or entry[key] when that is nil (raw reads). The
// entry must be a table.
void pushEntryPart(lua_State* L, int entry, lua_Integer position, const char* key);
// The record of `tag` at `index`; null for anything else, a freed record
// included.
void* recordOfValue(lua_State* L, int index, const RecordTag& tag);
// The record of `tag` held in the "V_" of the instance at `index`; null for
// anything else, a freed record included.
void* recordOfInstance(lua_State* L, int index, const RecordTag& tag);
// The integer handle in the "V_" of the table at `index` (0 for anything else).
std::uint64_t handleOfInstance(lua_State* L, int index);
// The slot of the zone instance at `index`; AL_EFFECTSLOT_NULL for anything
// that names no live zone.
ALuint zoneSlotOfInstance(lua_State* L, int index);
// The vector at `index`; (0, 0, 0) for a non-table.
void readVector3(lua_State* L, int index, float out[3]);

}  // namespace qh
