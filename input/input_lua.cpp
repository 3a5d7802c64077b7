/*
 * Makes the input functions callable from Lua scripts. One table pairs each script name with a C
 * function declared in a topic header; registerInputApi walks that table and then hands the same
 * state to registerInputConstants. Nothing is stored on the C++ side, so the call can be made
 * again for another Lua state. A new script function needs its declaration in a topic header and
 * one row here.
 */
#include "input/input_lua.h"

#include <lauxlib.h>

#include "input/input_mapping_lua.h"
#include "input/input_ports_lua.h"
#include "input/input_queries_lua.h"
#include "input/input_sense_lua.h"
#include "input/input_sources_lua.h"
#include "input/input_transforms_lua.h"

namespace qh {

void registerInputApi(lua_State* L) {
  // The rows need no null entry at the end, because the loop below stops at the array's own size;
  // luaL_setfuncs, which looks for such an entry, could not take this table.
  static constexpr luaL_Reg kGlobals[] = {
      {"setInputPorts", luaSetInputPorts},
      {"setInputTransform", luaSetInputTransform},
      {"setOnNewInputSource", luaSetOnNewInputSource},
      {"getInputSources", luaGetInputSources},
      {"getInputSourceType", luaGetInputSourceType},
      {"getInputSourceName", luaGetInputSourceName},
      {"getInputSourceIDTag", luaGetInputSourceIDTag},
      {"getInputSourceNumPorts", luaGetInputSourceNumPorts},
      {"getInputSourcePortName", luaGetInputSourcePortName},
      {"getInputSourceCharge", luaGetInputSourceCharge},
      {"getInputSourcePowerState", luaGetInputSourcePowerState},
      {"getInputSourceIsWired", luaGetInputSourceIsWired},
      {"inputSourceHasRumble", luaInputSourceHasRumble},
      {"rumbleSource", luaRumbleSource},
      {"sendInputSourceData", luaSendInputSourceData},
      {"setMaxPlayers", luaSetMaxPlayers},
      {"assignInputToPlayer", luaAssignInputToPlayer},
      {"assignSourceToPlayer", luaAssignSourceToPlayer},
      {"getNumActivePlayers", luaGetNumActivePlayers},
      {"getMapping", luaGetMapping},
      {"getReverseMapping", luaGetReverseMapping},
      {"updateMapping", luaUpdateMapping},
      {"startNewInputSense", luaStartNewInputSense},
      {"checkNewInputSense", luaCheckNewInputSense},
      {"endNewInputSense", luaEndNewInputSense},
      {"getLastInputUsed", luaGetLastInputUsed},
      {"getLastInputName", luaGetLastInputName},
      {"getLastInputTime", luaGetLastInputTime},
      {"isHeld", luaIsHeld},
      {"wasHeld", luaWasHeld},
      {"wasPressed", luaWasPressed},
      {"wasReleased", luaWasReleased},
      {"getAxis", luaGetAxis},
      {"getAxisPrevious", luaGetAxisPrevious},
      {"axisChanged", luaAxisChanged},
      {"sendInput", luaSendInput},
      {"getInputData", luaGetInputData},
      {"receivedInputData", luaReceivedInputData},
  };
  // lua_register sets a plain global, so a value already stored under the same name is replaced.
  for (const luaL_Reg& global : kGlobals) lua_register(L, global.name, global.func);
  registerInputConstants(L);
}

}  // namespace qh
