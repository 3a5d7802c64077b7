#pragma once

// Reading a script's data table into save records.

#include <lua.h>

#include <string>
#include <unordered_set>

#include "savedata/data_records.h"
#include "script/data_schema.h"

namespace qh {

// The text of a name, schema or string value: a string unchanged, a number in
// its Lua text form, anything else empty; up to the first zero byte.
std::string luaSaveText(lua_State* L, int index);

// Reads one save's tables. A table met a second time (or inside itself) is
// saved empty there. Data the format cannot hold is noted in `problem` (the
// first one wins) and the save is then refused by its caller.
class SaveCollector {
 public:
  explicit SaveCollector(lua_State* L) : L_(L) {}

  // The table on top of the stack into the empty `record`; `depth` is 1 for a
  // table field's own table.
  void collectSaveData(DataRecord& record, int depth = 1);

  // The field whose value is read next, for the problem's text.
  void beginField(const std::string& name) { field_ = &name; }
  // Records why the current field cannot be written, unless a problem was
  // recorded before.
  void note(const char* problem);
  // The warning for the first problem ("Save field <name> ..."), or empty.
  const std::string& problem() const { return problem_; }

 private:
  lua_State* L_;
  std::unordered_set<const void*> visited_;
  const std::string* field_ = nullptr;
  std::string problem_;
};

// The version's fields of the data table at `dataIndex` into `values`, kind
// by kind in field order. Raises field + " must be list" for a list field
// whose value is not a table.
void collectSaveFields(lua_State* L, int dataIndex, const DataSchemaVersion& version,
                       DataValues& values, SaveCollector& collector);

}  // namespace qh
