/*
 * Reads the arguments of one Lua call and either registers a transform for the named ports or
 * removes their owners. Names that match no port are skipped.
 */
#include "input/input_transforms_lua.h"

#include <lauxlib.h>

#include <vector>

#include "input/input_lua_args.h"
#include "input/input_model.h"
#include "input/input_transforms.h"

namespace qh {

int luaSetInputTransform(lua_State* L) {
  const int count = lua_gettop(L);
  if (count < 2) return 0;  // a transform without ports would never run
  std::vector<TransformPort> ports;
  // The last argument is taken for the function and not read as a name, so a removal passes
  // something else there, such as nil.
  for (int i = 1; i < count; ++i) {
    const PortRef ref = findPortByName(nameArgument(L, i));
    if (portIndexOf(ref) == kNoPort) continue;
    ports.push_back({static_cast<std::uint8_t>(isDigitalPortRef(ref) ? 1 : 0), portIndexOf(ref)});
  }
  const bool hasFunction = lua_isfunction(L, count);
  if (ports.empty()) return 0;
  if (!hasFunction) {
    for (const TransformPort& port : ports) {
      const auto& table = port.isDigital ? digitalPortTransforms : analogPortTransforms;
      // Read again for each port, since an earlier removal may have cleared it.
      if (table[port.port] != 0) removeInputTransform(L, table[port.port]);
    }
    return 0;
  }
  lua_pushvalue(L, count);
  const int function = luaL_ref(L, LUA_REGISTRYINDEX);
  addInputTransform(L, ports, function);
  return 0;
}

}  // namespace qh
