/*
 * Copies a script's data table into typed value lists, guided by a schema version.
 * collectSaveFields pushes one field's value at a time, plain kinds first and table fields last,
 * and hands it to collectField or, for a table, to the recursive SaveCollector::collectSaveData.
 * The collector carries what the whole save shares: the tables already visited, the current field,
 * the first problem and the clipping warnings. beginField has to run before a value is read,
 * because the messages take their field name from it.
 */
#include "savedata/data_collect_lua.h"

#include <lauxlib.h>

#include <algorithm>

#include "script/lua_environment.h"

namespace qh {
namespace {

// Compact strings hold lengths below 2^30.
constexpr std::size_t kCompactTextLimit = std::size_t{1} << 30;
// A `string` field's text has a 16-bit length.
constexpr std::size_t kTextFieldLimit = 65535;

// This order fixes the layout of the shared lists: all integer kinds go into one list, so a U8
// field comes before an I64 field even if the schema declares them the other way round. Table is
// absent because it is collected separately.
constexpr DataFieldType kPlainKinds[] = {
    DataFieldType::Bool, DataFieldType::U8,  DataFieldType::I16, DataFieldType::I32,
    DataFieldType::I64,  DataFieldType::F32, DataFieldType::F64, DataFieldType::String};

// The value must be a string or a number, as lua_tolstring gives null for anything else. A number
// is converted in place on the stack. "ab\0cd" comes out as "ab".
std::string rawText(lua_State* L, int index) {
  std::size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  std::string value(text, length);
  if (const std::size_t zero = value.find('\0'); zero != std::string::npos) value.resize(zero);
  return value;
}

// Follows Lua truth: nil and false give 0, while the number 0 and the empty string give 1.
std::int32_t toBool(lua_State* L, int index) { return lua_toboolean(L, index) ? 1 : 0; }

// 3.0 and "7" convert to 3 and 7; 3.5 and a missing field give 0.
std::int64_t toInteger(lua_State* L, int index) {
  int isInteger = 0;
  const lua_Integer value = lua_tointegerx(L, index, &isInteger);
  return isInteger ? value : 0;
}

double toNumber(lua_State* L, int index) {
  int isNumber = 0;
  const lua_Number value = lua_tonumberx(L, index, &isNumber);
  return isNumber ? value : 0.0;
}

template <class T, class Convert>
void collectField(lua_State* L, const DataField& field, std::vector<T>& plain,
                  std::vector<std::vector<T>>& lists, Convert convert, SaveCollector& collector) {
  if (!field.isList) {
    plain.push_back(convert(L, -1));
    return;
  }
  // An absent list field is nil and so raises the error too.
  if (!lua_istable(L, -1)) {
    lua_pushlstring(L, field.name.data(), field.name.size());
    lua_pushliteral(L, " must be list");
    lua_concat(L, 2);
    lua_error(L);
  }
  // Added before the walk, so an empty table still gets its list and the lists stay in step with
  // the fields.
  std::vector<T>& list = lists.emplace_back();
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    // A conversion in place changes only the value's stack slot; the key below it stays intact for
    // lua_next.
    list.push_back(convert(L, -1));
    lua_pop(L, 1);
  }
  if (list.size() > kMaxDataEntries) collector.note("holds more than 65535 entries");
}

}  // namespace

std::string luaSaveText(lua_State* L, int index) {
  const int type = lua_type(L, index);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return {};
  return rawText(L, index);
}

void SaveCollector::note(const char* problem) {
  if (!problem_.empty()) return;
  problem_ = "Save field " + (field_ ? *field_ : std::string()) + " " + problem;
}

std::string SaveCollector::fieldText(lua_State* L, int index) {
  std::string text = luaSaveText(L, index);
  if (text.size() <= kTextFieldLimit) return text;
  // Compares addresses, not texts: a list with many long elements warns once. It needs the
  // schema's name strings to stay in place, since beginField keeps only a pointer.
  if (field_ && clippedField_ != field_) {
    clippedField_ = field_;
    // No colon on the line, so that it is printed after "WARNING: ".
    clipped_.push_back("Str clipped to 65535 bytes in the save '" + saveName_ + "', field '" +
                       *field_ + "' (a text of " + std::to_string(text.size()) +
                       " bytes; a table field keeps a longer text whole)");
  }
  // Cut after the warning is built, so that the message gives the full length: a text of 70000
  // bytes is reported as 70000 and kept as 65535.
  text.resize(kTextFieldLimit);
  return text;
}

void SaveCollector::collectSaveData(DataRecord& record, int depth) {
  // Marked before its contents are read, which ends the recursion for a table that contains
  // itself. Marks last for the collector's lifetime, so a table shared by two fields is filled
  // only under the first.
  if (!visited_.insert(lua_topointer(L_, -1)).second) return;
  if (depth > kMaxDataDepth) {
    note("is nested deeper than 256 levels");
    return;
  }
  // Each level keeps its key and value on the Lua stack while the nested one runs, so deep data
  // would outgrow the slots Lua guarantees to a C function.
  luaL_checkstack(L_, 3, "save data nested too deep");
  lua_pushnil(L_);
  while (lua_next(L_, -2)) {
    const int keyType = lua_type(L_, -2);
    const bool named = keyType == LUA_TSTRING;
    // Keys such as true or 1.5 are skipped with their values. A key written as 2.0 is kept,
    // because Lua stores it as the integer 2.
    if (!named && !lua_isinteger(L_, -2)) {
      lua_pop(L_, 1);
      continue;
    }
    // Only string keys go through rawText: converting a number key in place would confuse the next
    // lua_next.
    std::string name = named ? rawText(L_, -2) : std::string();
    const std::int64_t index = named ? 0 : lua_tointeger(L_, -2);
    if (name.size() >= kCompactTextLimit) note("holds a text of 2^30 bytes or more");
    // Moves the name out, so it may run only once per entry.
    auto add = [&](auto& byName, auto& byIndex, auto value) {
      if (named)
        byName.push_back({std::move(name), std::move(value)});
      else
        byIndex.push_back({index, std::move(value)});
    };
    switch (lua_type(L_, -1)) {
      case LUA_TBOOLEAN: add(record.boolsByName, record.boolsByIndex, toBool(L_, -1)); break;
      case LUA_TNUMBER:
        // The Lua subtype decides the list: 3 goes to the integers and 3.0 to the numbers.
        if (lua_isinteger(L_, -1))
          add(record.integersByName, record.integersByIndex, std::int64_t{lua_tointeger(L_, -1)});
        else
          add(record.numbersByName, record.numbersByIndex, double{lua_tonumber(L_, -1)});
        break;
      case LUA_TSTRING: {
        std::string text = rawText(L_, -1);
        if (text.size() >= kCompactTextLimit) note("holds a text of 2^30 bytes or more");
        add(record.stringsByName, record.stringsByIndex, std::move(text));
        break;
      }
      case LUA_TTABLE: {
        // The entry is added before its contents are read, so a table that is too deep or already
        // visited remains as an empty record. The reference taken next stays valid because the
        // recursion adds only to the nested record's own lists.
        add(record.tablesByName, record.tablesByIndex, DataRecord());
        DataRecord& nested =
            named ? record.tablesByName.back().value : record.tablesByIndex.back().value;
        collectSaveData(nested, depth + 1);
        break;
      }
      default: break;
    }
    lua_pop(L_, 1);
  }
  const std::size_t largest = std::max({record.boolsByName.size(), record.boolsByIndex.size(),
                                        record.numbersByName.size(), record.numbersByIndex.size(),
                                        record.integersByName.size(), record.integersByIndex.size(),
                                        record.stringsByName.size(), record.stringsByIndex.size(),
                                        record.tablesByName.size(), record.tablesByIndex.size()});
  // The limit holds for each list separately, not for their sum.
  if (largest > kMaxDataEntries) note("holds more than 65535 entries");
}

void collectSaveFields(lua_State* L, int dataIndex, const DataSchemaVersion& version,
                       DataValues& values, SaveCollector& collector) {
  // Made absolute because pushes shift relative indices: -1 would mean the field name once that is
  // pushed.
  dataIndex = lua_absindex(L, dataIndex);
  auto pushField = [&](const DataField& field) {
    collector.beginField(field.name);
    lua_pushlstring(L, field.name.data(), field.name.size());
    // A raw read runs no __index metamethod; an absent field yields nil.
    lua_rawget(L, dataIndex);
  };
  for (const DataFieldType kind : kPlainKinds) {
    for (const DataField& field : version.fields[static_cast<std::size_t>(kind)]) {
      pushField(field);
      switch (kind) {
        case DataFieldType::Bool:
          collectField(L, field, values.bools, values.boolLists, toBool, collector);
          break;
        case DataFieldType::F32:
        case DataFieldType::F64:
          collectField(L, field, values.numbers, values.numberLists, toNumber, collector);
          break;
        case DataFieldType::String:
          collectField(
              L, field, values.strings, values.stringLists,
              [&](lua_State* state, int index) { return collector.fieldText(state, index); },
              collector);
          break;
        // The remaining kinds are U8, I16, I32 and I64, which share one list.
        default:
          collectField(L, field, values.integers, values.integerLists, toInteger, collector);
          break;
      }
      lua_pop(L, 1);
    }
  }
  for (const DataField& field : version.fields[static_cast<std::size_t>(DataFieldType::Table)]) {
    pushField(field);
    // Added even if the value is not a table, so that the records match the table fields one to
    // one.
    DataRecord& record = values.tables.emplace_back();
    if (lua_istable(L, -1)) collector.collectSaveData(record);
    lua_pop(L, 1);
  }
}

}  // namespace qh
