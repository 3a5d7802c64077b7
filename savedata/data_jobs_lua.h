#pragma once

// Delivery of save-data results into the scripts' result tables.

#include <lua.h>

#include "savedata/data_records.h"

namespace qh {

// One job pass (savedata/data_jobs.h) delivering into Lua; with no state it
// is the shutdown's pass. True when no job is left.
bool updateDataJobs(lua_State* L);

// Pushes a new table made from `record` (`depth` 1 for a table field's).
void pushSavedValue(lua_State* L, const DataRecord& record, int depth = 1);

}  // namespace qh
