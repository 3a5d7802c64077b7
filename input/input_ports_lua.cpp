/*
 * Reads port lists, player settings and mappings from Lua arguments and passes them to the input
 * model. Ports can be declared once; after that, updateMapping resolves input and port names to
 * indices, parses each value into digital or analog bindings and queues them as one update.
 * parseBindingProperties does the parsing and tells its caller when a value is a list to be
 * walked. Much of the code depends on stack discipline: helpers take absolute indices and leave
 * the stack as they found it, because lua_next needs its key back on top.
 */
#include "input/input_ports_lua.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "input/binding_updates.h"
#include "input/input_lua_args.h"
#include "input/input_records.h"
#include "input/input_sources.h"
#include "script/lua_environment.h"

namespace qh {

// Set by the first setInputPorts call, even one whose lists are refused, and cleared by
// resetInputModel.
bool portsDeclared = false;

namespace {

// The values of a plain table (no metatable) as names, in traversal order;
// anything else is an empty list.
std::vector<std::string> nameList(lua_State* L, int index) {
  std::vector<std::string> names;
  // lua_getmetatable pushes something only when there is a metatable, so the pop below must be
  // skipped for a value that is no table.
  if (!lua_istable(L, index) || lua_getmetatable(L, index)) {
    if (lua_istable(L, index)) lua_pop(L, 1);  // the metatable
    return names;
  }
  // The index has to be absolute, as the key and value pushed here would shift a negative one.
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    names.emplace_back(nameArgument(L, -1));  // the value's slot, not the key
    lua_pop(L, 1);
  }
  return names;
}

// One set covers both lists, so a name used for a digital and an analog port is refused as well.
// Values that are neither strings nor numbers arrive as empty names, and two of those count as a
// repeat.
bool hasRepeatedName(const std::vector<std::string>& digital,
                     const std::vector<std::string>& analog) {
  std::set<std::string_view> seen;
  for (const auto* list : {&digital, &analog})
    for (const std::string& name : *list)
      if (!seen.insert(name).second) {
        // The message holds a ':', so the logger would add no level name itself.
        logWarning("WARNING: Input port named twice, no ports declared: " + name);
        return true;
      }
  return false;
}

// Keeps the low 8 bits: 300 becomes 44 and -1 becomes 255.
std::uint8_t byteOf(lua_State* L, int index) {
  return static_cast<std::uint8_t>(static_cast<lua_Unsigned>(integerArgument(L, index)));
}

// Numeric strings are converted; anything else gives 0, so a cutoff that is not a number ends up
// as 0 and not as the default 0.5.
double numberOf(lua_State* L, int index) {
  int isNumber = 0;
  const double value = lua_tonumberx(L, index, &isNumber);
  return isNumber ? value : 0.0;
}

// Lua truth: only nil and false give 0, so the number 0 counts as true.
std::uint8_t truthOf(lua_State* L, int index) { return lua_toboolean(L, index) ? 1 : 0; }

// Keys that do not match are ignored, including analog ones such as scale.
void setDigitalProperty(DigitalBinding& binding, std::string_view key, lua_State* L, int value) {
  if (key == "repeatFrame")
    binding.repeatFrame = byteOf(L, value);
  else if (key == "cutoff")
    binding.cutoff = numberOf(L, value);
  else if (key == "isInverted")
    binding.isInverted = truthOf(L, value);
  else if (key == "isToggle")
    binding.isToggle = truthOf(L, value);
  else if (key == "canConcede")
    binding.canConcede = truthOf(L, value);
}

void setAnalogProperty(AnalogBinding& binding, std::string_view key, lua_State* L, int value) {
  if (key == "repeatFrame")
    binding.repeatFrame = byteOf(L, value);
  else if (key == "origin")
    binding.origin = numberOf(L, value);
  else if (key == "deadzone")
    binding.deadzone = numberOf(L, value);
  else if (key == "scale")
    binding.scale = numberOf(L, value);
  else if (key == "isRelative")
    binding.isRelative = truthOf(L, value);
  else if (key == "canConcede")
    binding.canConcede = truthOf(L, value);
}

// Visits the string keys of the table at `index`, calling set(key, value
// index) for each.
template <class Set>
void forEachStringKey(lua_State* L, int index, Set&& set) {
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    // Skips the port name at key 1. Testing the type first also matters because lua_tolstring
    // would turn a number key into a string in place and upset lua_next.
    if (lua_type(L, -2) == LUA_TSTRING) {
      std::size_t length = 0;
      const char* key = lua_tolstring(L, -2, &length);  // a string: no conversion
      set(std::string_view(key, length), lua_gettop(L));
    }
    // Drops the value and keeps the key for the next lua_next.
    lua_pop(L, 1);
  }
}

// The index of a source's input of that name, or -1.
std::int32_t inputIndexOf(std::int32_t sourceId, std::string_view name) {
  const InputSource* source = findInputSource(sourceId);
  if (!source) return -1;
  auto input = source->inputIndices.find(name);
  return input == source->inputIndices.end() ? -1 : input->second;
}

}  // namespace

// Reads the value on top of the stack and leaves it there. A string is a port name with default
// properties, and a table is either one binding or a list. Only kBindingAppended means that update
// has grown.
BindingParse parseBindingProperties(lua_State* L, InputBindingUpdate& update) {
  const int value = lua_gettop(L);
  std::string portName;
  if (lua_type(L, value) == LUA_TSTRING) {
    std::size_t length = 0;
    const char* text = lua_tolstring(L, value, &length);
    portName.assign(text, length);
  } else if (lua_istable(L, value)) {
    // A string in slot 1 with nothing in slot 2 marks a single binding: {"a", cutoff = 0.3} is
    // one, while {"a", "b"} is a list of two.
    const bool named = lua_geti(L, value, 1) == LUA_TSTRING && lua_geti(L, value, 2) == LUA_TNIL;
    if (named) {
      std::size_t length = 0;
      const char* text = lua_tolstring(L, value + 1, &length);
      // Copied while the string is still on the stack, before settop removes it.
      portName.assign(text, length);
    }
    // Clears one or two pushed values, since the second lookup is skipped when the first finds no
    // string.
    lua_settop(L, value);
    if (!named) return kBindingList;
  } else {
    return kNotABinding;
  }
  const PortRef port = findPortByName(portName);
  if (portIndexOf(port) == kNoPort) return kNoSuchPort;
  const bool isTable = lua_istable(L, value);
  if (isDigitalPortRef(port)) {
    // Starts from the defaults, so only properties present in the table differ from them.
    DigitalBinding binding;
    binding.port = portIndexOf(port);
    if (isTable)
      forEachStringKey(
          L, value, [&](std::string_view key, int v) { setDigitalProperty(binding, key, L, v); });
    update.digital.push_back(binding);
  } else {
    AnalogBinding binding;
    binding.port = portIndexOf(port);
    if (isTable)
      forEachStringKey(L, value,
                       [&](std::string_view key, int v) { setAnalogProperty(binding, key, L, v); });
    update.analog.push_back(binding);
  }
  return kBindingAppended;
}

int luaSetInputPorts(lua_State* L) {
  const std::vector<std::string> digital = nameList(L, 1);
  const std::vector<std::string> analog = nameList(L, 2);
  if (portsDeclared) return 0;
  // Set before the checks below, so a refused list still uses up the one declaration.
  portsDeclared = true;
  // Port indices are 16-bit with 0xFFFF for none: a longer list declares
  // nothing, as a repeated name does.
  if (digital.size() >= kNoPort || analog.size() >= kNoPort) return 0;
  if (hasRepeatedName(digital, analog)) return 0;
  declareInputPorts(digital, analog);
  return 0;
}

int luaSetMaxPlayers(lua_State* L) {
  const lua_Integer n = integerArgument(L, 1);
  // Checked at full width, so 257 is refused here and never reaches the cut to a byte in
  // resizePlayerTable.
  if (n >= 1 && n <= kMaxPlayers) resizePlayerTable(static_cast<std::uint32_t>(n));
  return 0;
}

int luaUpdateMapping(lua_State* L) {
  // Without a table the call does nothing, and the source id is not even checked.
  if (!lua_istable(L, 2)) return 0;
  const lua_Integer id = integerArgument(L, 1);
  const auto sourceId = static_cast<std::int32_t>(id);
  // Comparing with the cut value catches ids beyond 32 bits: 4294967297 would otherwise pass as
  // source 1.
  if (id != sourceId || !findInputSource(sourceId)) raiseLuaError(L, "invalid input source");
  lua_settop(L, 2);
  std::vector<InputBindingUpdate> updates;
  lua_pushnil(L);
  while (lua_next(L, 2) != 0) {
    // The key's text from a copy: converting the key itself would break the
    // traversal. Keys that are neither strings nor numbers queue nothing.
    const int keyType = lua_type(L, -2);
    if (keyType == LUA_TSTRING || keyType == LUA_TNUMBER) {
      lua_pushvalue(L, -2);
      const std::string name(nameArgument(L, -1));
      lua_pop(L, 1);
      // Looked up afresh: the binding values' metamethods run Lua code.
      const std::int32_t index = inputIndexOf(sourceId, name);
      // Names the source does not have are skipped. A known input is queued even if its value
      // yields no binding, with both lists empty.
      if (index >= 0) {
        InputBindingUpdate update;
        update.inputIndex = static_cast<std::uint32_t>(index);
        if (parseBindingProperties(L, update) == kBindingList) {
          const int list = lua_gettop(L);
          lua_pushnil(L);
          while (lua_next(L, list) != 0) {
            // The result is ignored, so list items with an unknown port, of another type or that
            // are lists themselves add nothing, and the other items still count.
            parseBindingProperties(L, update);
            lua_pop(L, 1);
          }
        }
        updates.push_back(std::move(update));
      }
    }
    lua_pop(L, 1);
  }
  // One call carries the whole table, and it is made even when nothing was collected.
  queueBindingUpdate(sourceId, updates);
  return 0;
}

int luaAssignInputToPlayer(lua_State* L) {
  const std::int32_t sourceId = static_cast<std::int32_t>(integerArgument(L, 1));
  const std::string name(nameArgument(L, 2));
  const lua_Integer player = integerArgument(L, 3);
  const std::int32_t input = inputIndexOf(sourceId, name);
  // The player is compared before it is cut to a byte, so 256 is refused and not taken as player
  // 0. An argument that is no integer reads as 0 and does select player 0.
  if (input < 0 || player < 0 || player >= playerCount) return 0;
  // The dereference relies on input being at least 0, which inputIndexOf returns only for a source
  // it found.
  moveInputToPlayer(*findInputSource(sourceId), sourceId, static_cast<std::uint32_t>(input),
                    static_cast<std::uint8_t>(player));
  return 0;
}

int luaAssignSourceToPlayer(lua_State* L) {
  const std::int32_t sourceId = static_cast<std::int32_t>(integerArgument(L, 1));
  const lua_Integer player = integerArgument(L, 2);
  InputSource* source = findInputSource(sourceId);
  // Same range rule as for a single input, but here the source pointer needs its own null check.
  if (!source || player < 0 || player >= playerCount) return 0;
  moveSourceToPlayer(*source, sourceId, static_cast<std::uint8_t>(player));
  return 0;
}

}  // namespace qh
