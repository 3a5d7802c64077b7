/*
 * Forwards body activation and deactivation to one shared, replaceable pair of function pointers.
 */
#include "script/body_activation.h"

namespace qh {
namespace {

BodyActivationHooks bodyHooks;  // game thread

}  // namespace

void setBodyActivationHooks(const BodyActivationHooks& hooks) { bodyHooks = hooks; }

void activateBody(lua_State* L, int bodyIndex, int ownerIndex) {
  // With no hook set nothing runs, not even the argument check.
  if (bodyHooks.activate) bodyHooks.activate(L, bodyIndex, ownerIndex);
}

void deactivateBody(lua_State* L, int bodyIndex) {
  if (bodyHooks.deactivate) bodyHooks.deactivate(L, bodyIndex);
}

}  // namespace qh
