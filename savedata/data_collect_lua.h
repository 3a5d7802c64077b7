#pragma once

// Reading a script's data table into save records.

#include <lua.h>

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "savedata/data_records.h"
#include "script/data_schema.h"

namespace qh {

// The text of a name, schema or string value: a string unchanged, a number in
// its Lua text form, anything else empty; up to the first zero byte.
std::string luaSaveText(lua_State* L, int index);

// Reads one save's tables. A table met a second time (or inside itself) is
// saved empty there. Data the format cannot hold is noted in `problem` (the
// first one wins) and the save is then refused by its caller. A `string`
// field's text has a 16-bit length: a longer one is cut to 65535 bytes, and
// `clippedTexts` says so, naming the save and the field.
class SaveCollector {
 public:
  SaveCollector(lua_State* L, std::string saveName) : L_(L), saveName_(std::move(saveName)) {}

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

  // The text of a `string` field's value (or list element) at `index`, cut to
  // 65535 bytes.
  std::string fieldText(lua_State* L, int index);
  // One warning per field whose text was cut ("Str clipped to 65535 bytes in
  // the save 'NAME', field 'FIELD' ...").
  const std::vector<std::string>& clippedTexts() const { return clipped_; }

 private:
  lua_State* L_;
  std::string saveName_;
  std::unordered_set<const void*> visited_;
  const std::string* field_ = nullptr;
  const std::string* clippedField_ = nullptr;
  std::string problem_;
  std::vector<std::string> clipped_;
};

// The version's fields of the data table at `dataIndex` into `values`, kind
// by kind in field order. Raises field + " must be list" for a list field
// whose value is not a table.
void collectSaveFields(lua_State* L, int dataIndex, const DataSchemaVersion& version,
                       DataValues& values, SaveCollector& collector);

}  // namespace qh
