/*
 * Keeps each constraint's presence in the physics space in step with the state of its two bodies.
 * syncLinkMembership decides for one link and syncAllLinks applies it to the links of the dynamic
 * bodies, while the bodies' own lists remain the record of which links exist. Leaving the space
 * therefore does not end a link; freeLink does that.
 */
#include "physics/links.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "physics/chipmunk_internals.h"
#include "physics/physics_space.h"

namespace qh {
namespace {

bool movable(const cpBody* body, bool angular) {
  // Infinite mass gives an inverse of 0 and zero mass an infinite one; neither counts as movable.
  const double inverse = angular ? body->i_inv : body->m_inv;
  return std::isfinite(inverse) && inverse > 0.0;
}

void eraseFirst(std::vector<cpConstraint*>& links, cpConstraint* link) {
  const auto found = std::find(links.begin(), links.end(), link);
  if (found != links.end()) links.erase(found);
}

}  // namespace

const RecordTag& linkTag() {
  static const RecordTag& tag = recordTag("Link");
  return tag;
}

void syncLinkMembership(cpConstraint* link) {
  if (physicsSpace == nullptr || cpSpaceIsLocked(physicsSpace)) return;
  const LinkRecord* record = linkRecordOf(link);
  cpBody* a = cpConstraintGetBodyA(link);
  cpBody* b = cpConstraintGetBodyB(link);
  const bool wanted = record->recorded && cpBodyGetSpace(a) == physicsSpace &&
                      cpBodyGetSpace(b) == physicsSpace &&
                      (movable(a, record->angular) || movable(b, record->angular));
  cpSpace* space = cpConstraintGetSpace(link);
  if (wanted && space == nullptr) cpSpaceAddConstraint(physicsSpace, link);
  if (!wanted && space != nullptr) cpSpaceRemoveConstraint(space, link);
}

void syncAllLinks() {
  cpArray* bodies = physicsSpace->dynamicBodies;
  for (int i = 0; i < bodies->num; ++i) {
    const PhysicsBody* record = bodyRecordOf(static_cast<cpBody*>(bodies->arr[i]));
    // A link between two dynamic bodies comes up twice; the second time its membership already
    // matches, so nothing happens.
    for (std::size_t k = 0; k < record->links.size(); ++k) syncLinkMembership(record->links[k]);
  }
}

void removeBodyLinksFromSpace(PhysicsBody& record) {
  for (cpConstraint* link : record.links)
    if (cpSpace* space = cpConstraintGetSpace(link)) cpSpaceRemoveConstraint(space, link);
}

void freeLink(lua_State* L, cpConstraint* link) {
  if (cpSpace* space = cpConstraintGetSpace(link)) cpSpaceRemoveConstraint(space, link);
  LinkRecord* record = linkRecordOf(link);
  if (record->recorded) {
    // Both lists are reached through the constraint, so this must happen before it is freed.
    eraseFirst(bodyRecordOf(cpConstraintGetBodyA(link))->links, link);
    eraseFirst(bodyRecordOf(cpConstraintGetBodyB(link))->links, link);
  }
  endLuaObject(L, record->objectRef, record->valueRef);
  delete record;
  cpConstraintFree(link);
}

}  // namespace qh
