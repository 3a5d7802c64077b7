#include "physics/physics_space.h"

#include "physics/chipmunk_internals.h"

#include <algorithm>
#include <cmath>

#include "physics/contacts_lua.h"
#include "physics/links.h"
#include "physics/physics_records.h"
#include "physics/space_guard.h"

namespace qh {

cpSpace* physicsSpace = nullptr;
double physicsSpeed = 1.0;
std::vector<cpBody*> movedBodies;

namespace {

lua_State* spaceState = nullptr;
// Bodies held in place during the current step; storage reused.
std::vector<cpBody*> heldBodies;

// The float nearest 0.8, widened.
constexpr double kCollisionBias = 0.800000011920929;

void holdStill(cpBody* body, cpVect, cpFloat, cpFloat) {
  body->v = cpvzero;
  body->w = 0.0;
}

bool canMove(const cpBody* body) { return body->m > 0.0 && body->m < INFINITY && body->i > 0.0; }

// A dynamic body without positive mass and moment would turn NaN at its first
// contact or step. For the step it gets infinite mass and moment, like a
// kinematic body standing still: the library pairs no two bodies of infinite
// mass, and others meet it as a wall. Setters that run in the step see a
// non-dynamic body and only record their values.
void holdMasslessBodies() {
  heldBodies.clear();
  cpArray* bodies = physicsSpace->dynamicBodies;
  for (int i = 0; i < bodies->num; ++i) {
    auto* body = static_cast<cpBody*>(bodies->arr[i]);
    if (cpBodyGetType(body) != CP_BODY_TYPE_DYNAMIC || canMove(body)) continue;
    body->m = body->i = INFINITY;
    body->m_inv = body->i_inv = 0.0;
    body->v = cpvzero;
    body->w = 0.0;
    body->velocity_func = holdStill;
    heldBodies.push_back(body);
  }
}

void releaseHeldBodies() {
  // The library reads an infinite mass as a kinematic type, so every held
  // body is still dynamic here.
  for (cpBody* body : heldBodies) {
    body->velocity_func = cpBodyUpdateVelocity;
    body->m = body->i = 0.0;
    body->m_inv = body->i_inv = INFINITY;
    applyBodyMass(*bodyRecordOf(body));
  }
  heldBodies.clear();
}

}  // namespace

bool createPhysicsSpace(lua_State* L) {
  physicsSpace = cpSpaceNew();
  if (physicsSpace == nullptr) return false;
  cpSpaceSetGravity(physicsSpace, cpv(0.0, -1.0 / 6.0));
  cpSpaceSetCollisionBias(physicsSpace, kCollisionBias);
  physicsSpeed = 1.0;
  spaceState = L;
  return true;
}

void freePhysicsSpace() {
  forgetLockedOperations();
  movedBodies.clear();
  if (physicsSpace != nullptr) cpSpaceFree(physicsSpace);
  physicsSpace = nullptr;
  spaceState = nullptr;
}

lua_State* physicsLuaState() { return spaceState; }

void markBodyMoved(cpBody* body) {
  PhysicsBody* record = bodyRecordOf(body);
  if (record->moved) return;
  record->moved = true;
  movedBodies.push_back(body);
}

void forgetMovedBody(cpBody* body) {
  if (!bodyRecordOf(body)->moved) return;
  movedBodies.erase(std::find(movedBodies.begin(), movedBodies.end(), body));
}

void reindexMovedBodies() {
  for (cpBody* body : movedBodies) {
    bodyRecordOf(body)->moved = false;
    if (cpBodyGetSpace(body) == physicsSpace) cpSpaceReindexShapesForBody(physicsSpace, body);
  }
  movedBodies.clear();
}

void stepPhysics() {
  if (physicsSpace == nullptr || spaceIsLocked()) return;
  SpaceCallScope step(spaceState);
  // The step does not reindex a static body that a script moved. Bodies moved
  // by handlers inside the step stay listed for the next one.
  reindexMovedBodies();
  syncAllLinks();
  holdMasslessBodies();
  {
    ContactStepScope contacts;
    cpSpaceStep(physicsSpace, physicsSpeed);
  }
  releaseHeldBodies();
}

}  // namespace qh
