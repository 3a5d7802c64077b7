#pragma once

// A Lua state with 2,000 boxes resting in a pile on a static ground, settled
// for 600 steps, for the physics benchmarks. `bodySetup` runs on every box
// (as the chunk's local b) before it is activated; `shape` describes each
// box's shape (circles of radius 1 make the contact-heavy pile whose step
// is cheap beside its contacts).

#include <string>

#include "physics/physics_lua.h"
#include "physics/physics_space.h"
#include "platform/float_mode.h"
#include "script/blob_hooks.h"
#include "script/blobs.h"
#include "script/blobs_lua.h"
#include "script/lua_environment.h"
#include "script/lua_state.h"

namespace qh::bench {

inline lua_State* makeSettledPile(const std::string& bodySetup,
                                  const std::string& shape = "{SHAPE_BOX, -1, -1, 1, 1}") {
  enterEngineThread();
  lua_State* L = createLuaState();
  registerBlobApi(L);
  registerPhysicsApi(L);
  const std::string pile =
      "local function active(b) local blob = {} attach(blob, b) activateBlob(blob) return b end\n"
      "active(makeBody({type = BODY_STATIC})):AddShapes({SHAPE_BOX, -60, -5, 60, 0})\n"
      "for row = 0, 49 do for column = 0, 39 do\n"
      "  local b = makeBody({x = column * 2.5 - 50 + (row % 2) * 0.5, y = 1 + row * 2.05})\n"
      "  b:AddShapes(" +
      shape + ")\n" + bodySetup + "\n  active(b)\nend end\n";
  runChunk(L, pile.data(), pile.size(), "pile", 0, 0);
  updateHook();  // activations and attachments
  for (int i = 0; i < 600; ++i) stepPhysics();
  return L;
}

inline void freePile(lua_State* L) {
  deactivateAllBlobs(L);
  closeLuaState();
  freePhysicsSpace();
}

}  // namespace qh::bench
