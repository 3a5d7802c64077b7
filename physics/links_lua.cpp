/*
 * Makes links between bodies for scripts, exposes their settings as properties and ends them. The
 * three creating functions check the bodies and options, choose a constraint by kind and pass it
 * to pushLink, which ties constraint, LinkRecord and Lua object together. Listing the link on its
 * bodies is a separate step, run at once or deferred, after which syncLinkMembership decides
 * whether it enters the space. Property accessors work directly on the library's constraint, and a
 * refused value leaves the old one in place. The class names used at creation must match those
 * registered at the end.
 */
#include "physics/links_lua.h"

#include <lauxlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/log.h"
#include "physics/links.h"
#include "physics/physics_records.h"
#include "physics/physics_space.h"
#include "physics/space_guard.h"
#include "resources/engine_userdata.h"
#include "script/class_shell.h"
#include "script/deferred_calls.h"
#include "script/lua_environment.h"

namespace qh {
namespace {

// Each value must equal the position of its name in registerLinkConstants, which exports the
// positions: LINK_SLIDER stands at index 2, so kSlider is 2.
constexpr int kRange = 0;
constexpr int kSpring = 1;
constexpr int kSlider = 2;
constexpr int kRatchet = 3;
constexpr int kOffset = 4;
constexpr int kRatio = 5;

// Doubles within 3 units in the last place of each other, both zeros equal.
std::int64_t orderedBits(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  // Negative doubles have bit patterns that grow as the value falls, so they are mirrored below
  // zero to make integer order follow numeric order. -0.0 becomes 0, the same as +0.0, and the
  // smallest negative denormal becomes -1.
  if (bits >> 63) bits = 0x8000000000000000ull - bits;
  return static_cast<std::int64_t>(bits);
}

bool nearlyEqual(double a, double b) {
  const std::int64_t x = orderedBits(a);
  const std::int64_t y = orderedBits(b);
  // Subtracting as unsigned keeps the distance exact where a signed subtraction could overflow, as
  // for a large positive and a large negative value. 0.1 + 0.2 and 0.3 are one step apart and
  // count as equal; 0 and 1e-300 are far more than three steps apart and do not.
  const std::uint64_t difference =
      x > y ? static_cast<std::uint64_t>(x) - static_cast<std::uint64_t>(y)
            : static_cast<std::uint64_t>(y) - static_cast<std::uint64_t>(x);
  return difference <= 3;
}

// Steps 1-3 of the link globals; the bodies' simulation bodies.
void checkLinkBodies(lua_State* L, cpBody** a, cpBody** b) {
  pushInstanceValue(L, 1);
  pushInstanceValue(L, 2);
  auto* first = static_cast<PhysicsBody*>(checkRecord(L, -2, bodyTag()));
  auto* second = static_cast<PhysicsBody*>(checkRecord(L, -1, bodyTag()));
  // The stack must be back to the arguments here: in a call with three arguments a leftover value
  // would sit at index 4, where the options table is looked for.
  lua_pop(L, 2);
  if (first == second) raiseLuaError(L, "linking body to itself");
  *a = first->body;
  *b = second->body;
}

double optionNumber(lua_State* L, const char* field) {
  // Without an options table, or with the field absent from it, the result is 0. An infinite or
  // NaN field is reported and also read as 0, so the callers compare finite numbers only.
  if (!lua_istable(L, 4)) return 0.0;
  lua_getfield(L, 4, field);
  const double value = lua_tonumberx(L, -1, nullptr);
  lua_pop(L, 1);
  if (!std::isfinite(value)) {
    refuseValue(value, field);
    return 0.0;
  }
  return value;
}

int recordLinkOnBodies(lua_State* L);

// The object of a new constraint, its options applied, its recording queued
// with both Body objects so that they live until then.
int pushLink(lua_State* L, cpConstraint* link, const char* className, bool angular) {
  // Running out of memory gives the script no result at all, whereas an unsupported kind gives
  // nil.
  if (link == nullptr) {
    logError("OOM");
    return 0;
  }
  auto* record = new (std::nothrow) LinkRecord;
  if (record == nullptr) {
    // No Lua object refers to the constraint yet, so it has to be freed by hand on this path.
    cpConstraintFree(link);
    logError("OOM");
    return 0;
  }
  record->angular = angular;
  // The record must be attached before anything calls linkRecordOf on the constraint, as
  // recording, syncing and freeing all do.
  cpConstraintSetUserData(link, record);
  pushRecord(L, link, linkTag());
  lua_pushvalue(L, -1);
  // The two registry references keep the userdata and the object alive even if the script drops
  // the link; they are held until freeLink hands them to endLuaObject.
  record->valueRef = luaL_ref(L, LUA_REGISTRYINDEX);
  // In a call with three arguments the record's own userdata now lies at index 4. It is not a
  // table, so it is not mistaken for options.
  pushClassInstance(L, className, lua_istable(L, 4) ? 4 : 0);
  lua_pushvalue(L, -1);
  record->objectRef = luaL_ref(L, LUA_REGISTRYINDEX);
  const int object = lua_gettop(L);
  lua_pushvalue(L, object);
  lua_pushvalue(L, 1);
  lua_pushvalue(L, 2);
  // callOrDefer takes the function on top of its arguments, the reverse of lua_call. Only the
  // link, argument 1, is read by recordLinkOnBodies; the two bodies are passed just to be held.
  lua_pushcfunction(L, recordLinkOnBodies);
  callOrDefer(L, 1, 3);
  // Leaves the link object on top as the single result, whatever the call above left on the stack.
  lua_settop(L, object);
  return 1;
}

// The options table is looked at only once the kind is known to be valid,
// just before the constraint is made.
void checkOptions(lua_State* L) {
  // A Lua error raised by this check finds no constraint allocated that would be left behind.
  if (!lua_isnoneornil(L, 4)) checkClassShell(L, 4);
}

int recordLinkOnBodies(lua_State* L) {
  auto* link = static_cast<cpConstraint*>(checkInstanceRecord(L, 1, linkTag()));
  LinkRecord* record = linkRecordOf(link);
  // A link may stand only once on each body's list. freeLink erases a single entry per list, so a
  // second one would remain as a dangling pointer.
  if (record->recorded) return 0;
  record->recorded = true;
  bodyRecordOf(cpConstraintGetBodyA(link))->links.push_back(link);
  bodyRecordOf(cpConstraintGetBodyB(link))->links.push_back(link);
  // While the space is locked this does nothing; the link is then added by a later syncAllLinks,
  // provided it should be in the space.
  syncLinkMembership(link);
  return 0;
}

int removeLinkNow(lua_State* L) {
  auto* link = static_cast<cpConstraint*>(checkInstanceRecord(L, 1, linkTag()));
  // Only a link that is in a locked space has to wait. One kept outside it can be freed at once,
  // since the running step does not use it.
  if (cpConstraintGetSpace(link) != nullptr && spaceIsLocked()) {
    // Cuts the stack to the link alone, the one argument of the queued call, which enters this
    // function again.
    lua_settop(L, 1);
    queueLockedOperation(L, removeLinkNow, 1);
    return 0;
  }
  freeLink(L, link);
  return 0;
}

// --- properties --------------------------------------------------------------

cpConstraint* linkValue(lua_State* L) {
  // Accessors receive the record itself as argument 1, so it is checked directly, not through an
  // instance as in removeLinkNow.
  return static_cast<cpConstraint*>(checkRecord(L, 1, linkTag()));
}

// The constraint of argument 1 when it is of the kind the class expects; a
// link of another class is refused like any other wrong value.
cpConstraint* linkOfKind(lua_State* L, cpBool (*isKind)(const cpConstraint*),
                         const char* className) {
  cpConstraint* link = linkValue(L);
  if (!isKind(link)) raiseArgumentError(L, "Link", className, 1);
  return link;
}

bool readFiniteNumber(lua_State* L, const char* property, double* value) {
  *value = numberAt(L, 2);
  // The number is stored even when refused, so callers may use it only when the result is true.
  return acceptFinite(*value, property);
}

bool readFiniteVectorArgument(lua_State* L, const char* property, cpVect* value) {
  readVector(L, 2, &value->x, &value->y);
  // Both components must pass, so a setter receives a whole finite vector or is not called: (3,
  // NaN) changes neither x nor y.
  return acceptFinite(value->x, property) && acceptFinite(value->y, property);
}

int pushBodyObject(lua_State* L, cpBody* body) {
  // Pushes the body's existing object through its stored reference instead of making a second
  // object for the same body.
  pushReference(L, bodyRecordOf(body)->selfRef);
  return 1;
}
int getBodyA(lua_State* L) { return pushBodyObject(L, cpConstraintGetBodyA(linkValue(L))); }
int getBodyB(lua_State* L) { return pushBodyObject(L, cpConstraintGetBodyB(linkValue(L))); }

// +inf is the library's own default for maxForce and maxBias.
bool acceptLimit(double value, const char* property) {
  // Zero and infinity pass, while NaN and negative values are refused and the old limit stays.
  if (!std::isnan(value) && value >= 0.0) return true;
  refuseValue(value, property);
  return false;
}

int getMaxForce(lua_State* L) { return pushNumber(L, cpConstraintGetMaxForce(linkValue(L))); }
int setMaxForce(lua_State* L) {
  cpConstraint* link = linkValue(L);
  const double value = numberAt(L, 2);
  if (acceptLimit(value, "maxForce")) cpConstraintSetMaxForce(link, value);
  return 0;
}

int getErrorBias(lua_State* L) { return pushNumber(L, cpConstraintGetErrorBias(linkValue(L))); }
int setErrorBias(lua_State* L) {
  cpConstraint* link = linkValue(L);
  const double value = numberAt(L, 2);
  // Unlike the two limits, this value must be finite, because it is a rate of error correction and
  // not a ceiling.
  if (acceptFiniteNonNegative(value, "errorBias")) cpConstraintSetErrorBias(link, value);
  return 0;
}

int getMaxBias(lua_State* L) { return pushNumber(L, cpConstraintGetMaxBias(linkValue(L))); }
int setMaxBias(lua_State* L) {
  cpConstraint* link = linkValue(L);
  const double value = numberAt(L, 2);
  if (acceptLimit(value, "maxBias")) cpConstraintSetMaxBias(link, value);
  return 0;
}

int getCollide(lua_State* L) {
  lua_pushboolean(L, cpConstraintGetCollideBodies(linkValue(L)));
  return 1;
}
int setCollide(lua_State* L) {
  cpConstraint* link = linkValue(L);
  // Lua truth applies: only false, nil or a missing argument turn collisions off, so the number 0
  // turns them on.
  cpConstraintSetCollideBodies(link, lua_toboolean(L, 2));
  return 0;
}

int getLastImpulse(lua_State* L) { return pushNumber(L, cpConstraintGetImpulse(linkValue(L))); }

// Accessors of one class's own number and vector properties.
#define QH_NUMBER_PROPERTY(name, isKind, className, getter, setter, property)                     \
  int get##name(lua_State* L) { return pushNumber(L, getter(linkOfKind(L, isKind, className))); } \
  int set##name(lua_State* L) {                                                                   \
    cpConstraint* link = linkOfKind(L, isKind, className);                                        \
    double value;                                                                                 \
    if (readFiniteNumber(L, property, &value)) setter(link, value);                               \
    return 0;                                                                                     \
  }
// The accessor names are pasted together, so a search for getSliderA finds only its use in
// registerJointClasses; it comes from the name SliderA below. The setter checks the link's kind
// before it reads the value.
#define QH_VECTOR_PROPERTY(name, isKind, className, getter, setter, property) \
  int get##name(lua_State* L) {                                               \
    return pushVectorOf(L, getter(linkOfKind(L, isKind, className)));         \
  }                                                                           \
  int set##name(lua_State* L) {                                               \
    cpConstraint* link = linkOfKind(L, isKind, className);                    \
    cpVect value;                                                             \
    if (readFiniteVectorArgument(L, property, &value)) setter(link, value);   \
    return 0;                                                                 \
  }

// The first macro argument must be unique in this namespace, which is why anchorB appears as both
// SliderAnchorB and SpringAnchorB. The last argument only names the property when a value is
// refused; the name scripts use is set in registerJointClasses, so a renaming has to touch both.
QH_VECTOR_PROPERTY(SliderA, cpConstraintIsGrooveJoint, "SliderJoint", cpGrooveJointGetGrooveA,
                   cpGrooveJointSetGrooveA, "sliderA")
QH_VECTOR_PROPERTY(SliderB, cpConstraintIsGrooveJoint, "SliderJoint", cpGrooveJointGetGrooveB,
                   cpGrooveJointSetGrooveB, "sliderB")
QH_VECTOR_PROPERTY(SliderAnchorB, cpConstraintIsGrooveJoint, "SliderJoint", cpGrooveJointGetAnchorB,
                   cpGrooveJointSetAnchorB, "anchorB")
QH_VECTOR_PROPERTY(SpringAnchorA, cpConstraintIsDampedSpring, "DSpringJoint",
                   cpDampedSpringGetAnchorA, cpDampedSpringSetAnchorA, "anchorA")
QH_VECTOR_PROPERTY(SpringAnchorB, cpConstraintIsDampedSpring, "DSpringJoint",
                   cpDampedSpringGetAnchorB, cpDampedSpringSetAnchorB, "anchorB")
QH_NUMBER_PROPERTY(RestLength, cpConstraintIsDampedSpring, "DSpringJoint",
                   cpDampedSpringGetRestLength, cpDampedSpringSetRestLength, "restLength")
QH_NUMBER_PROPERTY(SpringStiffness, cpConstraintIsDampedSpring, "DSpringJoint",
                   cpDampedSpringGetStiffness, cpDampedSpringSetStiffness, "stiffness")
QH_NUMBER_PROPERTY(SpringDamping, cpConstraintIsDampedSpring, "DSpringJoint",
                   cpDampedSpringGetDamping, cpDampedSpringSetDamping, "damping")
QH_NUMBER_PROPERTY(RatchetAngle, cpConstraintIsRatchetJoint, "RatchetRJoint",
                   cpRatchetJointGetAngle, cpRatchetJointSetAngle, "angle")
QH_NUMBER_PROPERTY(RatchetPhase, cpConstraintIsRatchetJoint, "RatchetRJoint",
                   cpRatchetJointGetPhase, cpRatchetJointSetPhase, "phase")
QH_NUMBER_PROPERTY(Ratchet, cpConstraintIsRatchetJoint, "RatchetRJoint", cpRatchetJointGetRatchet,
                   cpRatchetJointSetRatchet, "ratchet")
QH_NUMBER_PROPERTY(RestAngle, cpConstraintIsDampedRotarySpring, "ASpringJoint",
                   cpDampedRotarySpringGetRestAngle, cpDampedRotarySpringSetRestAngle, "restAngle")
QH_NUMBER_PROPERTY(RotaryStiffness, cpConstraintIsDampedRotarySpring, "ASpringJoint",
                   cpDampedRotarySpringGetStiffness, cpDampedRotarySpringSetStiffness, "stiffness")
QH_NUMBER_PROPERTY(RotaryDamping, cpConstraintIsDampedRotarySpring, "ASpringJoint",
                   cpDampedRotarySpringGetDamping, cpDampedRotarySpringSetDamping, "damping")
QH_NUMBER_PROPERTY(AngleMin, cpConstraintIsRotaryLimitJoint, "ARangeJoint",
                   cpRotaryLimitJointGetMin, cpRotaryLimitJointSetMin, "min")
QH_NUMBER_PROPERTY(AngleMax, cpConstraintIsRotaryLimitJoint, "ARangeJoint",
                   cpRotaryLimitJointGetMax, cpRotaryLimitJointSetMax, "max")
QH_NUMBER_PROPERTY(Offset, cpConstraintIsSimpleMotor, "OffsetJoint", cpSimpleMotorGetRate,
                   cpSimpleMotorSetRate, "offset")
QH_NUMBER_PROPERTY(RatioPhase, cpConstraintIsGearJoint, "RatioJoint", cpGearJointGetPhase,
                   cpGearJointSetPhase, "phase")

#undef QH_NUMBER_PROPERTY
#undef QH_VECTOR_PROPERTY

// The library keeps 1/ratio, so 0 would turn the first body's spin NaN.
int getRatio(lua_State* L) {
  return pushNumber(L, cpGearJointGetRatio(linkOfKind(L, cpConstraintIsGearJoint, "RatioJoint")));
}
int setRatio(lua_State* L) {
  cpConstraint* link = linkOfKind(L, cpConstraintIsGearJoint, "RatioJoint");
  double value;
  if (!readFiniteNumber(L, "ratio", &value)) return 0;
  // -0.0 compares equal to 0.0, so it is refused as well.
  if (value == 0.0) {
    refuseValue(value, "ratio");
    return 0;
  }
  cpGearJointSetRatio(link, value);
  return 0;
}

// A DRangeJoint is a pivot, pin or slide joint.
cpBool isRangeJoint(const cpConstraint* link) {
  // Which of the three a link is gets settled in luaLinkBodyDistance and stays so for its
  // lifetime; the accessors below have to ask each time.
  return cpConstraintIsPivotJoint(link) || cpConstraintIsPinJoint(link) ||
         cpConstraintIsSlideJoint(link);
}

cpConstraint* rangeLink(lua_State* L) { return linkOfKind(L, isRangeJoint, "DRangeJoint"); }

int pushRangeAnchor(lua_State* L, bool second) {
  cpConstraint* link = rangeLink(L);
  // The library's accessors assert the exact joint type, so the matching one must be picked before
  // the call.
  if (cpConstraintIsPivotJoint(link))
    return pushVectorOf(L, second ? cpPivotJointGetAnchorB(link) : cpPivotJointGetAnchorA(link));
  if (cpConstraintIsPinJoint(link))
    return pushVectorOf(L, second ? cpPinJointGetAnchorB(link) : cpPinJointGetAnchorA(link));
  // Only a slide joint is left here, because rangeLink has admitted no more than the three types.
  return pushVectorOf(L, second ? cpSlideJointGetAnchorB(link) : cpSlideJointGetAnchorA(link));
}

int setRangeAnchor(lua_State* L, bool second) {
  cpConstraint* link = rangeLink(L);
  cpVect value;
  // The value is checked before the joint type is looked at, so bad input is refused in the same
  // way for all three.
  if (!readFiniteVectorArgument(L, second ? "anchorB" : "anchorA", &value)) return 0;
  if (cpConstraintIsPivotJoint(link))
    (second ? cpPivotJointSetAnchorB : cpPivotJointSetAnchorA)(link, value);
  else if (cpConstraintIsPinJoint(link))
    (second ? cpPinJointSetAnchorB : cpPinJointSetAnchorA)(link, value);
  else
    (second ? cpSlideJointSetAnchorB : cpSlideJointSetAnchorA)(link, value);
  return 0;
}

int getRangeAnchorA(lua_State* L) { return pushRangeAnchor(L, false); }
int getRangeAnchorB(lua_State* L) { return pushRangeAnchor(L, true); }
int setRangeAnchorA(lua_State* L) { return setRangeAnchor(L, false); }
int setRangeAnchorB(lua_State* L) { return setRangeAnchor(L, true); }

int pushRangeBound(lua_State* L, bool upper) {
  cpConstraint* link = rangeLink(L);
  // A pin joint has a single distance that serves as both bounds: made with min and max 50, it
  // reads 50 for either. A pivot joint has none and reads 0 for both.
  if (cpConstraintIsPinJoint(link)) return pushNumber(L, cpPinJointGetDist(link));
  if (cpConstraintIsSlideJoint(link))
    return pushNumber(L, upper ? cpSlideJointGetMax(link) : cpSlideJointGetMin(link));
  return pushNumber(L, 0.0);
}

int setRangeBound(lua_State* L, bool upper) {
  cpConstraint* link = rangeLink(L);
  double value;
  if (!readFiniteNumber(L, upper ? "max" : "min", &value)) return 0;
  // On a pin joint either bound sets the one distance, so after min = 40 max reads 40 too. A pivot
  // joint keeps its bounds of 0, since setting a bound does not turn it into another type of
  // joint.
  if (cpConstraintIsPinJoint(link))
    cpPinJointSetDist(link, value);
  else if (cpConstraintIsSlideJoint(link))
    (upper ? cpSlideJointSetMax : cpSlideJointSetMin)(link, value);
  return 0;
}

int getRangeMin(lua_State* L) { return pushRangeBound(L, false); }
int getRangeMax(lua_State* L) { return pushRangeBound(L, true); }
int setRangeMin(lua_State* L) { return setRangeBound(L, false); }
int setRangeMax(lua_State* L) { return setRangeBound(L, true); }

void appendLinkObject(cpBody*, cpConstraint* link, void* data) {
  auto* L = static_cast<lua_State*>(data);
  const LinkRecord* record = linkRecordOf(link);
  pushReference(L, record->objectRef);
  // With the link object just pushed, the result table is the slot below it.
  rawAppend(L, lua_gettop(L) - 1);
}

}  // namespace

int luaLinkBodyDistance(lua_State* L) {
  cpBody* a;
  cpBody* b;
  checkLinkBodies(L, &a, &b);
  // Fractions are cut off, so 1.9 selects kSpring. A missing or non-numeric kind reads as 0 and
  // makes a range link, while NaN matches no kind and ends in nil.
  const double kind = std::trunc(lua_tonumberx(L, 3, nullptr));
  if (kind == kRange) {
    checkOptions(L);
    const double min = optionNumber(L, "min");
    const double max = optionNumber(L, "max");
    cpConstraint* link = nullptr;
    // The bounds choose the joint: no options give 0 and 0 and so a pivot, min = max = 50 gives a
    // pin, and min 0 with max 50 gives a slide joint. They must be read here, before the object
    // exists, because the type cannot change later.
    if (nearlyEqual(min, max) && nearlyEqual(min, 0.0)) {
      // The library takes this point in world coordinates and derives both anchors from it,
      // whereas the anchors of the pin and slide joints are given in each body's own coordinates.
      link = cpPivotJointNew(a, b, cpvzero);
    } else if (nearlyEqual(min, max)) {
      link = cpPinJointNew(a, b, cpvzero, cpvzero);
      // The constructor takes the distance from the bodies' current positions, so it is
      // overwritten with the requested one.
      if (link != nullptr) cpPinJointSetDist(link, min);
    } else {
      link = cpSlideJointNew(a, b, cpvzero, cpvzero, min, max);
    }
    return pushLink(L, link, "DRangeJoint", false);
  }
  if (kind == kSpring) {
    checkOptions(L);
    // Stiffness and damping of 0 mean that the spring exerts no force until its properties are
    // set.
    return pushLink(L, cpDampedSpringNew(a, b, cpvzero, cpvzero, 0.0, 0.0, 0.0), "DSpringJoint",
                    false);
  }
  if (kind == kSlider) {
    checkOptions(L);
    // The groove starts as a single point on the first body; sliderA and sliderB give it its
    // length.
    return pushLink(L, cpGrooveJointNew(a, b, cpvzero, cpvzero, cpvzero), "SliderJoint", false);
  }
  // Kinds that belong to the other two functions, such as LINK_RATCHET, end here without a
  // constraint having been made.
  lua_pushnil(L);
  return 1;
}

int luaLinkBodyAngle(lua_State* L) {
  cpBody* a;
  cpBody* b;
  checkLinkBodies(L, &a, &b);
  const double kind = std::trunc(lua_tonumberx(L, 3, nullptr));
  if (kind == kRange) {
    checkOptions(L);
    // One joint type covers every range of angles, so min and max need not be read beforehand as
    // they are for distances. The true marks the link as angular, which makes syncLinkMembership
    // judge the bodies by inverse moment instead of inverse mass.
    return pushLink(L, cpRotaryLimitJointNew(a, b, 0.0, 0.0), "ARangeJoint", true);
  }
  if (kind == kSpring) {
    checkOptions(L);
    return pushLink(L, cpDampedRotarySpringNew(a, b, 0.0, 0.0, 0.0), "ASpringJoint", true);
  }
  if (kind == kRatchet) {
    checkOptions(L);
    return pushLink(L, cpRatchetJointNew(a, b, 0.0, 0.0), "RatchetRJoint", true);
  }
  lua_pushnil(L);
  return 1;
}

int luaLinkBodySpin(lua_State* L) {
  cpBody* a;
  cpBody* b;
  checkLinkBodies(L, &a, &b);
  // A missing or non-numeric kind reads as 0, which is not made here, so the result is nil and not
  // a default link as in the other two functions.
  const lua_Integer kind = lua_tointegerx(L, 3, nullptr);
  if (kind == kOffset) {
    checkOptions(L);
    // A rate of 0 drives both bodies towards the same spin until offset is set.
    return pushLink(L, cpSimpleMotorNew(a, b, 0.0), "OffsetJoint", true);
  }
  if (kind == kRatio) {
    checkOptions(L);
    // Ratio 1, not 0: the library divides by it.
    return pushLink(L, cpGearJointNew(a, b, 0.0, 1.0), "RatioJoint", true);
  }
  lua_pushnil(L);
  return 1;
}

int luaUnlinkBodies(lua_State* L) {
  // Counted before the function is pushed, so that it covers the arguments only.
  const int count = lua_gettop(L);
  lua_pushcfunction(L, removeLinkNow);
  callOrDefer(L, 1, count);
  return 0;
}

int luaGetLinks(lua_State* L) {
  pushInstanceValue(L, 1);
  const auto* record = static_cast<PhysicsBody*>(checkRecord(L, -1, bodyTag()));
  // A body without links gives an empty table, not nil. A link whose recording is still deferred
  // is not on the list yet and so does not appear.
  lua_newtable(L);
  // The body's own list: it also holds the links kept out of the space
  // (between bodies that cannot move, or with an inactive body).
  for (cpConstraint* link : record->links) appendLinkObject(record->body, link, L);
  return 1;
}

void registerLinkConstants(lua_State* L) {
  const char* names[] = {"LINK_RANGE",   "LINK_SPRING", "LINK_SLIDER",
                         "LINK_RATCHET", "LINK_OFFSET", "LINK_RATIO"};
  // A further kind needs a constant above, a name at the matching index and a higher bound here.
  for (lua_Integer i = 0; i < 6; ++i) {
    lua_pushinteger(L, i);
    lua_setglobal(L, names[i]);
  }
}

void registerJointClasses(lua_State* L) {
  // This shell only carries the shared properties for the eight classes below to inherit; it is
  // not registered as a class itself.
  ClassShell joint("Joint");
  // The bodies have no setter. freeLink finds the lists to clean through the constraint's bodies,
  // so exchanging one would leave an entry on the old body's list.
  joint.addProperty("bodyA", getBodyA, nullptr);
  joint.addProperty("bodyB", getBodyB, nullptr);
  joint.addProperty("maxForce", getMaxForce, setMaxForce);
  joint.addProperty("errorBias", getErrorBias, setErrorBias);
  joint.addProperty("maxBias", getMaxBias, setMaxBias);
  joint.addProperty("bodiesCanCollide", getCollide, setCollide);
  joint.addProperty("lastImpulse", getLastImpulse, nullptr);

  struct Own {
    const char* name;
    lua_CFunction getter;
    lua_CFunction setter;
  };
  // Each class name must be spelled as in the pushLink call that creates its objects, and the
  // property names are the ones scripts see. Shared properties are inherited first, then the
  // class's own are added, and registration comes last so that it covers both.
  auto registerJoint = [&](const char* className, std::initializer_list<Own> own) {
    ClassShell shell(className);
    shell.inherit(joint);
    for (const Own& property : own)
      shell.addProperty(property.name, property.getter, property.setter);
    shell.registerClass(L);
  };
  registerJoint("SliderJoint", {{"sliderA", getSliderA, setSliderA},
                                {"sliderB", getSliderB, setSliderB},
                                {"anchorB", getSliderAnchorB, setSliderAnchorB}});
  registerJoint("DSpringJoint", {{"anchorA", getSpringAnchorA, setSpringAnchorA},
                                 {"anchorB", getSpringAnchorB, setSpringAnchorB},
                                 {"restLength", getRestLength, setRestLength},
                                 {"stiffness", getSpringStiffness, setSpringStiffness},
                                 {"damping", getSpringDamping, setSpringDamping}});
  // These accessors serve three joint types, so every property works on any DRangeJoint without
  // the script knowing which one it holds.
  registerJoint("DRangeJoint", {{"anchorA", getRangeAnchorA, setRangeAnchorA},
                                {"anchorB", getRangeAnchorB, setRangeAnchorB},
                                {"min", getRangeMin, setRangeMin},
                                {"max", getRangeMax, setRangeMax}});
  registerJoint("RatchetRJoint", {{"angle", getRatchetAngle, setRatchetAngle},
                                  {"phase", getRatchetPhase, setRatchetPhase},
                                  {"ratchet", getRatchet, setRatchet}});
  registerJoint("ASpringJoint", {{"restAngle", getRestAngle, setRestAngle},
                                 {"stiffness", getRotaryStiffness, setRotaryStiffness},
                                 {"damping", getRotaryDamping, setRotaryDamping}});
  registerJoint("ARangeJoint",
                {{"min", getAngleMin, setAngleMin}, {"max", getAngleMax, setAngleMax}});
  registerJoint("OffsetJoint", {{"offset", getOffset, setOffset}});
  registerJoint("RatioJoint",
                {{"ratio", getRatio, setRatio}, {"phase", getRatioPhase, setRatioPhase}});
}

}  // namespace qh
