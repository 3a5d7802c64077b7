#pragma once

// Links (constraints between two bodies) as the space sees them. A recorded
// link stands on both bodies' lists; it is in the space only while both
// bodies are active and it can act: a distance link needs a body with a
// finite positive inverse mass, an angular one a body with a finite positive
// inverse moment (else the library divides by a zero effective mass).

#include <chipmunk/chipmunk.h>
#include <lua.h>

#include "physics/physics_records.h"
#include "resources/native_record.h"

namespace qh {

// A constraint's user data.
struct LinkRecord {
  int objectRef = 0;      // the link object
  int valueRef = 0;       // its "V_" userdata, cleared when the link ends
  bool angular = false;   // acts on rotation only
  bool recorded = false;  // on its bodies' lists
};

const RecordTag& linkTag();

inline LinkRecord* linkRecordOf(cpConstraint* link) {
  return static_cast<LinkRecord*>(cpConstraintGetUserData(link));
}

// Adds or removes the link so that it is in the space exactly when it should
// be. Not while the space is locked.
void syncLinkMembership(cpConstraint* link);
// The same for every link of the bodies in the space (before each step).
void syncAllLinks();
// Takes the body's links out of the space (its deactivation).
void removeBodyLinksFromSpace(PhysicsBody& record);
// Ends a link: out of the space and both lists, object ended, freed.
void freeLink(lua_State* L, cpConstraint* link);

}  // namespace qh
