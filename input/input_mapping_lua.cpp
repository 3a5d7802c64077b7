/*
 * Turns the bindings held by the input model back into Lua tables, from a source's inputs to their
 * ports and from one port to the inputs that drive it. Both entry points work in two phases: they
 * first gather C++ copies from the sources and binding records, then build the Lua result without
 * touching a source or record again. The binding forms pushed here mirror what
 * parseBindingProperties reads, so a result of getMapping can be handed back to updateMapping.
 */
#include "input/input_mapping_lua.h"

#include <string>
#include <string_view>
#include <vector>

#include "input/input_lua_args.h"
#include "input/input_model.h"
#include "input/input_queries.h"
#include "input/input_records.h"
#include "input/input_sources.h"

namespace qh {
namespace {

// The name of a port index, by value ("" when none has it).
std::string_view portNameOf(const PortNameMap& names, std::uint16_t port) {
  // The map is ordered by name, so finding an index takes a scan. The view returned points into
  // the map's key and lasts only until the ports are declared again or reset.
  for (const auto& [name, index] : names)
    if (index == port) return name;
  return {};
}

// One input's bindings, copied before any Lua value is made: making values
// may run finalisers, which may call any input global.
struct InputMapping {
  // Owned text, because the source may be gone by the time the name is pushed.
  std::string inputName;
  // Plain bindings: copying a record in here keeps its settings and drops run-time state such as
  // nextRepeat and active.
  std::vector<DigitalBinding> digital;
  std::vector<AnalogBinding> analog;
};

// An unknown source gives an empty list, which getMapping returns as an empty table.
std::vector<InputMapping> mappingOf(std::int32_t sourceId) {
  std::vector<InputMapping> mapping;
  const InputSource* source = findInputSource(sourceId);
  if (!source) return mapping;
  for (const auto& [input, bindings] : source->inputBindings) {
    // Inputs without bindings are left out, so the script sees nil for them and not an empty list.
    if (bindings.digitalKeys.empty() && bindings.analogKeys.empty()) continue;
    InputMapping entry;
    entry.inputName = std::string(inputNameAt(sourceId, input));
    // A key whose record no longer exists is passed over, here and in the analog loop.
    for (std::uint16_t key : bindings.digitalKeys)
      if (const DigitalBindingRecord* record = findDigitalBinding(key))
        entry.digital.push_back(*record);
    for (std::uint16_t key : bindings.analogKeys)
      if (const AnalogBindingRecord* record = findAnalogBinding(key))
        entry.analog.push_back(*record);
    mapping.push_back(std::move(entry));
  }
  return mapping;
}

// Expects the table on top of the stack; once the value is pushed the table sits at -2, and
// setfield pops the value again.
void setNumber(lua_State* L, const char* key, double value) {
  lua_pushnumber(L, value);
  lua_setfield(L, -2, key);
}

void setFlag(lua_State* L, const char* key, bool value) {
  lua_pushboolean(L, value);
  lua_setfield(L, -2, key);
}

// Pushed as an integer, so a script reads 3 and not 3.0.
void setRepeatFrame(lua_State* L, std::uint8_t frames) {
  lua_pushinteger(L, frames);
  lua_setfield(L, -2, "repeatFrame");
}

void pushPortName(lua_State* L, const PortNameMap& names, std::uint16_t port) {
  const std::string_view name = portNameOf(names, port);
  lua_pushlstring(L, name.data(), name.size());
}

// Pushes exactly one value. With the short form, a binding that has only defaults becomes its port
// name, and one with cutoff 0.7 becomes {name, cutoff = 0.7}; with full set, all five properties
// are written.
void pushForm(lua_State* L, const DigitalBinding& b, bool full) {
  // The defaults come from the struct's own initialisers, which parseBindingProperties starts from
  // too, so a property left out here reads back with the same value.
  const DigitalBinding defaults;
  const bool isDefault = b.repeatFrame == defaults.repeatFrame && b.cutoff == defaults.cutoff &&
                         b.isInverted == defaults.isInverted && b.isToggle == defaults.isToggle &&
                         b.canConcede == defaults.canConcede;
  if (!full && isDefault) return pushPortName(L, digitalPortNames, b.port);
  lua_createtable(L, 1, 5);
  pushPortName(L, digitalPortNames, b.port);
  // Slot 1 is where parseBindingProperties expects the port name.
  lua_rawseti(L, -2, 1);
  if (full || b.repeatFrame != defaults.repeatFrame) setRepeatFrame(L, b.repeatFrame);
  if (full || b.cutoff != defaults.cutoff) setNumber(L, "cutoff", b.cutoff);
  if (full || b.isInverted != defaults.isInverted) setFlag(L, "isInverted", b.isInverted);
  if (full || b.isToggle != defaults.isToggle) setFlag(L, "isToggle", b.isToggle);
  if (full || b.canConcede != defaults.canConcede) setFlag(L, "canConcede", b.canConcede);
}

// As the digital form, with the analog properties: a scale of 2 and otherwise defaults gives
// {name, scale = 2}.
void pushForm(lua_State* L, const AnalogBinding& b, bool full) {
  const AnalogBinding defaults;
  const bool isDefault = b.repeatFrame == defaults.repeatFrame &&
                         b.isRelative == defaults.isRelative && b.origin == defaults.origin &&
                         b.deadzone == defaults.deadzone && b.scale == defaults.scale &&
                         b.canConcede == defaults.canConcede;
  if (!full && isDefault) return pushPortName(L, analogPortNames, b.port);
  lua_createtable(L, 1, 6);
  pushPortName(L, analogPortNames, b.port);
  lua_rawseti(L, -2, 1);
  if (full || b.repeatFrame != defaults.repeatFrame) setRepeatFrame(L, b.repeatFrame);
  if (full || b.isRelative != defaults.isRelative) setFlag(L, "isRelative", b.isRelative);
  if (full || b.origin != defaults.origin) setNumber(L, "origin", b.origin);
  if (full || b.deadzone != defaults.deadzone) setNumber(L, "deadzone", b.deadzone);
  if (full || b.scale != defaults.scale) setNumber(L, "scale", b.scale);
  if (full || b.canConcede != defaults.canConcede) setFlag(L, "canConcede", b.canConcede);
}

}  // namespace

// Returns a table from input name to bindings. A true second argument asks for the full form.
int luaGetMapping(lua_State* L) {
  const std::int32_t sourceId = static_cast<std::int32_t>(integerArgument(L, 1));
  const bool full = lua_toboolean(L, 2);
  const std::vector<InputMapping> mapping = mappingOf(sourceId);
  lua_createtable(L, 0, static_cast<int>(mapping.size()));
  for (const InputMapping& entry : mapping) {
    lua_pushlstring(L, entry.inputName.data(), entry.inputName.size());
    const std::size_t count = entry.digital.size() + entry.analog.size();
    // A lone binding stands by itself in the short form; two or more, or any number in the full
    // form, go into a list.
    if (count == 1 && !full) {
      if (entry.digital.empty())
        pushForm(L, entry.analog.front(), false);
      else
        pushForm(L, entry.digital.front(), false);
    } else {
      lua_createtable(L, static_cast<int>(count), 0);
      // Digital bindings come first and the numbering runs on: two digital and one analog binding
      // take slots 1, 2 and 3.
      lua_Integer position = 1;
      for (const DigitalBinding& binding : entry.digital) {
        pushForm(L, binding, full);
        lua_rawseti(L, -2, position++);
      }
      for (const AnalogBinding& binding : entry.analog) {
        pushForm(L, binding, full);
        lua_rawseti(L, -2, position++);
      }
    }
    // Pops the name pushed at the top of the loop together with its value, leaving the result
    // table on top.
    lua_rawset(L, -3);
  }
  return 1;
}

// Returns a table from source id to a list of input names; an unknown port name gives an empty
// table.
int luaGetReverseMapping(lua_State* L) {
  const PortRef port = findPortByName(nameArgument(L, 1));
  const std::uint16_t index = portIndexOf(port);
  struct Hits {
    std::int32_t sourceId;
    std::vector<std::string> inputs;
  };
  std::vector<Hits> hits;
  if (index != kNoPort) {
    for (std::int32_t id : listSourceIds()) {
      const InputSource* source = findInputSource(id);
      if (!source) continue;
      Hits found{id, {}};
      for (const auto& [input, bindings] : source->inputBindings) {
        bool hit = false;
        // Digital and analog ports are numbered separately, so index 3 exists in both kinds and
        // the reference's low bit decides which keys to compare.
        if (isDigitalPortRef(port)) {
          for (std::uint16_t key : bindings.digitalKeys)
            if (const DigitalBindingRecord* r = findDigitalBinding(key))
              hit = hit || r->port == index;
        } else {
          for (std::uint16_t key : bindings.analogKeys)
            if (const AnalogBindingRecord* r = findAnalogBinding(key))
              hit = hit || r->port == index;
        }
        // Added once per input, even when several of its bindings lead to the port.
        if (hit) found.inputs.emplace_back(inputNameAt(id, input));
      }
      if (!found.inputs.empty()) hits.push_back(std::move(found));
    }
  }
  lua_createtable(L, 0, static_cast<int>(hits.size()));
  for (const Hits& source : hits) {
    lua_createtable(L, static_cast<int>(source.inputs.size()), 0);
    lua_Integer position = 1;
    for (const std::string& name : source.inputs) {
      lua_pushlstring(L, name.data(), name.size());
      lua_rawseti(L, -2, position++);
    }
    // The source id itself is the key, so the result is not a sequence and needs pairs to walk it.
    lua_rawseti(L, -2, source.sourceId);
  }
  return 1;
}

}  // namespace qh
