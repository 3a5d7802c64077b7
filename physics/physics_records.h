#pragma once

// The native records behind Body and Shape objects, and the rules every
// script value passes before the simulation library sees it.

#include <chipmunk/chipmunk.h>
#include <lua.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "resources/native_record.h"
#include "script/lua_numbers.h"

namespace qh {

struct PhysicsBody {
  cpBody* body = nullptr;
  std::vector<cpShape*> shapes;      // attached shapes, in order of attachment
  std::vector<cpConstraint*> links;  // links recorded on the body, in order
  int blobRef = 0;                   // owning blob while active, else 0
  int selfRef = 0;                   // the Body object while active, else 0
  double savedMoment = 0.0;          // set through spinResist; 0 follows the shapes
  double savedMass = 0.0;            // set through mass; 0 follows the shapes
  int valueRef = 0;                  // the "V_" userdata, cleared when the body ends
  bool moved = false;                // listed in movedBodies since the last step
  // The contact handlers (a bit per phase) its object surely lacks, as the
  // contact dispatch found them in its stretch `handlerStretch` of a step
  // without Lua code (physics/contacts_lua.cpp).
  std::uint64_t handlerStretch = 0;
  std::uint8_t handlersAbsent = 0;
};

// A shape's user data.
struct ShapeRecord {
  int objectRef = 0;    // the Shape object
  int valueRef = 0;     // its "V_" userdata, cleared when the shape ends
  bool listed = false;  // on its body's shape list
};

const RecordTag& bodyTag();
const RecordTag& shapeTag();

inline PhysicsBody* bodyRecordOf(cpBody* body) {
  return static_cast<PhysicsBody*>(cpBodyGetUserData(body));
}
inline ShapeRecord* shapeRecordOf(cpShape* shape) {
  return static_cast<ShapeRecord*>(cpShapeGetUserData(shape));
}

// The record of the Body object at `index` (its "V_"); raises the check error.
PhysicsBody* checkBodyInstance(lua_State* L, int index);
// The shape of the Shape object at `index`; raises the check error.
cpShape* checkShapeInstance(lua_State* L, int index);
// The shape at argument 1 of one of its methods (a live record, else an error).
cpShape* shapeValue(lua_State* L);

// Pushes a registry reference's value, or nil for 0.
void pushReference(lua_State* L, int reference);
// Releases a reference (0 is none) and sets it to 0.
void releaseReference(lua_State* L, int& reference);

// Ends the Lua side of a native object: the userdata behind `valueRef` reads
// as freed, the object behind `objectRef` loses its metatable and "V_"; both
// references are released.
void endLuaObject(lua_State* L, int& objectRef, int& valueRef);

// Removes the shape from its body's list, ends its Shape object and frees it.
// The shape must be out of the space.
void freeShape(lua_State* L, cpShape* shape);

// Mass and moment of a dynamic body follow its shapes unless the script chose
// them (savedMass, savedMoment above 0). Static and kinematic bodies only keep
// the chosen values for when they become dynamic.
void applyBodyMass(PhysicsBody& record);

// Refuses what the simulation would turn into NaN or an abort: one WARNING
// naming the property, and false.
bool refuseValue(double value, std::string_view property);
bool acceptFinite(double value, std::string_view property);
bool acceptFiniteNonNegative(double value, std::string_view property);
// Push a float or a new vector table; one result for a getter.
int pushNumber(lua_State* L, double value);
int pushVectorOf(lua_State* L, cpVect v);

}  // namespace qh
