#pragma once

// The save-data Lua interface: the globals startDataSave, startDataLoad,
// startDataDelete, getDefaultData and isDataReady, the data metatable of
// their result tables, and the job pass's seams into the update hook and the
// project's teardown. Called once by the start-up sequence.

#include <lua.h>

namespace qh {

void registerSaveDataApi(lua_State* L);

struct DataValues;
// Makes the values of a new save or load: null when out of memory. Null
// restores the real one; tests pass one that fails.
using DataValuesMaker = DataValues* (*)();
void setDataValuesMaker(DataValuesMaker maker);

}  // namespace qh
