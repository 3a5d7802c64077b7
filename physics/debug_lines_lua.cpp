#include "physics/debug_lines_lua.h"

#include "graphics/drawing/render_target.h"
#include "physics/debug_lines.h"
#include "physics/physics_space.h"
#include "script/lua_environment.h"

namespace qh {

int luaDrawPhysicsLines(lua_State* L) {
  return guardBinding(L, [] {
    // Kept from frame to frame, so that drawing every frame reuses the storage.
    static PhysicsLineLists lists;
    if (currentTarget != nullptr) drawPhysicsLines(physicsSpace, *currentTarget, lists);
    return 0;
  });
}

}  // namespace qh
