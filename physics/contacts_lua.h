#pragma once

// Contact handlers: the space's default collision callbacks call the
// "BeginContact", "PreSolve", "PostSolve" and "EndContact" functions of the
// two bodies' objects with a Contact object that lives for one dispatch.

#include <chipmunk/chipmunk.h>
#include <lua.h>

#include "script/class_shell.h"

namespace qh {

// Installs the four callbacks as the space's default handler, with `L` as
// their user data. Each calls its handler of both bodies (self, other,
// contact) and never raises.
void installContactHandlers(cpSpace* space, lua_State* L);

// Open around each step of the space (and only there): contacts within it
// may reuse what they learned of the bodies' classes until a handler runs.
class ContactStepScope {
 public:
  ContactStepScope();
  ~ContactStepScope();
  ContactStepScope(const ContactStepScope&) = delete;
  ContactStepScope& operator=(const ContactStepScope&) = delete;
};

// The Contact class's properties.
void addContactProperties(ClassShell& shell);

}  // namespace qh
