#pragma once

// The Lua side of Lore readers: the global readLore, the reader methods Next
// and Jump, the reader finaliser and the registry tables they share.
//
// Locks: a reader takes its reference on the Lore before locking the Lore's
// mutex, and holds the mutex only while native code reads the payload; every
// Lua call (table writes, handles, chunks) runs with no lock held, since a
// collection there can run a finaliser that re-enters the engine.

#include <lua.h>

namespace qh {

// Registry references made by registerLoreApi: the reader table registry
// (reader table -> {record, "LoreReader"}, weak keys so that a dropped reader
// is collected) and the LoreReader metatable.
extern int loreReaderTableRef;
extern int loreReaderMetatableRef;

int luaReadLore(lua_State* L);
// Behind Next (through the stepping loop), Jump and the finaliser.
int loreStep(lua_State* L);
int loreJump(lua_State* L);
int loreReaderGc(lua_State* L);

// The global readLore, the reader table registry and the LoreReader
// metatable. Called by the start-up right after the language globals.
void registerLoreApi(lua_State* L);

}  // namespace qh
