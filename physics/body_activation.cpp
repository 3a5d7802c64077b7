#include "physics/body_activation.h"

namespace qh {

// Nothing to do until the physics space exists.
void activateBody(lua_State*, int, int) {}
void deactivateBody(lua_State*, int) {}

}  // namespace qh
