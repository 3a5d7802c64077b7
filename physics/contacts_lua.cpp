#include "physics/contacts_lua.h"

#include <lauxlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "physics/physics_records.h"
#include "resources/engine_userdata.h"
#include "script/lua_environment.h"

namespace qh {
namespace {

// Lives on the dispatcher's stack for one dispatch; side 0 while the first
// body's handler runs.
struct ContactRef {
  cpArbiter* arbiter;
  int side;
};

const RecordTag& contactTag() {
  static const RecordTag& tag = recordTag("Contact");
  return tag;
}

// The four phases' handler names, by their place in the anchored list.
enum HandlerName : lua_Integer { kBeginContact = 1, kPreSolve, kPostSolve, kEndContact };
constexpr const char* kHandlerNames[] = {"BeginContact", "PreSolve", "PostSolve", "EndContact"};

// Registry key (by its address) of the list of handler names: anchored, so
// that the look-up before a dispatch makes no string.
const char kHandlerNamesKey = 0;

struct Dispatch {
  cpArbiter* arbiter;
  const char* name;
  bool wantsResult;
  bool keep;
};

// Within a step no Lua code runs but the handlers': what the bodies' class
// answers for each name, and which names each body surely lacks, hold from
// one contact to the next, until a dispatch calls into Lua. Outside a step
// (the contacts of a removal, among deferred calls that run Lua) nothing is
// kept. A body's findings name the stretch they were made in; a new stretch
// begins with each step and before and after each dispatch's Lua code, so
// that nothing learned while Lua code ran outlives it. 64 bits: the count
// never wraps round to the stretch of a body's stale findings.
bool stepping = false;
ClassFieldMemo handlerMemos[4];
std::uint64_t handlerStretch = 1;  // 0 stands for none

void forgetHandlerMemos() {
  for (ClassFieldMemo& memo : handlerMemos) memo.forget();
  ++handlerStretch;
}

bool knownWithout(const PhysicsBody& record, std::uint8_t bit) {
  return record.handlerStretch == handlerStretch && (record.handlersAbsent & bit) != 0;
}

void noteWithout(PhysicsBody& record, std::uint8_t bit) {
  if (record.handlerStretch != handlerStretch) {
    record.handlerStretch = handlerStretch;
    record.handlersAbsent = 0;
  }
  record.handlersAbsent |= bit;
}

// Most contacts in a game have no handler on either body: telling so from
// raw reads saves a protected call and two runs of the class's __index per
// contact and phase. False only when both objects' look-ups surely give no
// function; wherever a look-up would run Lua code, the dispatch's own Lua
// look-up decides.
bool mayHaveHandler(lua_State* L, cpArbiter* arbiter, HandlerName name) {
  CP_ARBITER_GET_BODIES(arbiter, first, second);
  PhysicsBody* const records[] = {bodyRecordOf(first), bodyRecordOf(second)};
  const auto bit = static_cast<std::uint8_t>(1u << (name - 1));
  if (stepping && knownWithout(*records[0], bit) && knownWithout(*records[1], bit)) return false;
  const int top = lua_gettop(L);
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kHandlerNamesKey) != LUA_TTABLE) {
    lua_settop(L, top);
    return true;
  }
  lua_rawgeti(L, -1, name);
  const int key = lua_gettop(L);
  ClassFieldMemo* memo = stepping ? &handlerMemos[name - 1] : nullptr;
  bool may = false;
  for (PhysicsBody* record : records) {
    if (stepping && knownWithout(*record, bit)) continue;
    pushReference(L, record->selfRef);
    // As the dispatch: an object that is no table has no handler.
    if (lua_istable(L, -1)) {
      const int type = peekFieldType(L, -1, key, memo);
      if (type == LUA_TNONE || type == LUA_TFUNCTION) {
        may = true;
        break;
      }
    }
    if (stepping) noteWithout(*record, bit);
    lua_settop(L, key);
  }
  lua_settop(L, top);
  return may;
}

// A handler's answer: nil keeps, otherwise a number other than 0 (and not
// NaN) keeps; anything that does not convert rejects.
bool keepsCollision(lua_State* L, int index) {
  if (lua_isnil(L, index)) return true;
  int isNumber = 0;
  const double value = lua_tonumberx(L, index, &isNumber);
  return isNumber && value != 0.0 && !std::isnan(value);
}

// Clears the Contact's pointer to the ending dispatch, also when an error
// unwinds it.
struct ContactInvalidation {
  EngineUserdata* userdata = nullptr;
  ~ContactInvalidation() {
    if (userdata != nullptr) userdata->pointer = nullptr;
  }
};

void pushHandler(lua_State* L, int object, const char* name) {
  if (lua_istable(L, object))
    lua_getfield(L, object, name);
  else
    lua_pushnil(L);
}

// Argument 1: the Dispatch. Runs in a protected call.
int dispatchInLua(lua_State* L) {
  auto* dispatch = static_cast<Dispatch*>(lua_touserdata(L, 1));
  CP_ARBITER_GET_BODIES(dispatch->arbiter, first, second);
  pushReference(L, bodyRecordOf(first)->selfRef);   // 2
  pushReference(L, bodyRecordOf(second)->selfRef);  // 3
  pushHandler(L, 2, dispatch->name);                // 4
  pushHandler(L, 3, dispatch->name);                // 5
  const bool firstCalled = lua_isfunction(L, 4);
  const bool secondCalled = lua_isfunction(L, 5);
  if (!firstCalled && !secondCalled) return 0;

  ContactRef contact{dispatch->arbiter, 0};
  ContactInvalidation invalidation;
  pushRecord(L, &contact, contactTag());
  invalidation.userdata = static_cast<EngineUserdata*>(lua_touserdata(L, -1));
  pushClassInstance(L, "Contact", 0);  // 6
  const int results = dispatch->wantsResult ? 1 : 0;
  bool keep = true;
  if (firstCalled) {
    lua_pushvalue(L, 4);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_pushvalue(L, 6);
    if (pcallWarn(L, 3, results) && results == 1) {
      keep = keepsCollision(L, -1);
      lua_pop(L, 1);
    }
  }
  contact.side = 1;
  if (secondCalled) {
    lua_pushvalue(L, 5);
    lua_pushvalue(L, 3);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 6);
    if (pcallWarn(L, 3, results) && results == 1) {
      // Once the first handler rejected, the second one's answer is not read.
      if (keep && !lua_isnil(L, -1)) keep = keepsCollision(L, -1);
      lua_pop(L, 1);
    }
  }
  if (lua_istable(L, 6)) {
    lua_pushnil(L);
    lua_setmetatable(L, 6);
    lua_pushliteral(L, "V_");
    lua_pushnil(L);
    lua_rawset(L, 6);
  }
  dispatch->keep = keep;
  return 0;
}

lua_State* stateOf(cpDataPointer data) { return static_cast<lua_State*>(data); }

bool dispatchContact(lua_State* L, cpArbiter* arbiter, HandlerName name, bool wantsResult) {
  // Inside the library's step or removal no error may unwind: everything
  // that may raise runs in one protected call.
  if (!lua_checkstack(L, 4) || !mayHaveHandler(L, arbiter, name)) return true;
  // Lua code runs from here: it may change what was learned.
  forgetHandlerMemos();
  Dispatch dispatch{arbiter, kHandlerNames[name - 1], wantsResult, true};
  lua_pushcfunction(L, dispatchInLua);
  lua_pushlightuserdata(L, &dispatch);
  pcallWarn(L, 1, 0);
  forgetHandlerMemos();
  return dispatch.keep;
}

cpBool beginContactHandler(cpArbiter* arbiter, cpSpace*, cpDataPointer data) {
  return dispatchContact(stateOf(data), arbiter, kBeginContact, true);
}

cpBool preSolveHandler(cpArbiter* arbiter, cpSpace*, cpDataPointer data) {
  CP_ARBITER_GET_SHAPES(arbiter, first, second);
  cpArbiterSetFriction(arbiter, std::sqrt(cpShapeGetFriction(first) * cpShapeGetFriction(second)));
  cpArbiterSetRestitution(arbiter,
                          std::max(cpShapeGetElasticity(first), cpShapeGetElasticity(second)));
  return dispatchContact(stateOf(data), arbiter, kPreSolve, true);
}

void postSolveHandler(cpArbiter* arbiter, cpSpace*, cpDataPointer data) {
  dispatchContact(stateOf(data), arbiter, kPostSolve, false);
}

void separateHandler(cpArbiter* arbiter, cpSpace*, cpDataPointer data) {
  dispatchContact(stateOf(data), arbiter, kEndContact, false);
}

ContactRef& contactValue(lua_State* L) {
  return *static_cast<ContactRef*>(checkRecord(L, 1, contactTag()));
}

int getContactFriction(lua_State* L) {
  return pushNumber(L, cpArbiterGetFriction(contactValue(L).arbiter));
}
int setContactFriction(lua_State* L) {
  cpArbiter* arbiter = contactValue(L).arbiter;
  const double friction = numberAt(L, 2);
  if (acceptFiniteNonNegative(friction, "friction")) cpArbiterSetFriction(arbiter, friction);
  return 0;
}

int getContactBounce(lua_State* L) {
  return pushNumber(L, cpArbiterGetRestitution(contactValue(L).arbiter));
}
int setContactBounce(lua_State* L) {
  cpArbiter* arbiter = contactValue(L).arbiter;
  const double bounce = numberAt(L, 2);
  if (acceptFiniteNonNegative(bounce, "bounce")) cpArbiterSetRestitution(arbiter, bounce);
  return 0;
}

int getContactSurfaceVelocity(lua_State* L) {
  return pushVectorOf(L, cpArbiterGetSurfaceVelocity(contactValue(L).arbiter));
}
int setContactSurfaceVelocity(lua_State* L) {
  cpArbiter* arbiter = contactValue(L).arbiter;
  cpVect velocity;
  readVector(L, 2, &velocity.x, &velocity.y);
  if (acceptFinite(velocity.x, "surfaceVelocity") && acceptFinite(velocity.y, "surfaceVelocity"))
    cpArbiterSetSurfaceVelocity(arbiter, velocity);
  return 0;
}

// Without contact points (in every EndContact) there is no position or depth.
int getPos(lua_State* L) {
  const ContactRef& contact = contactValue(L);
  const int count = cpArbiterGetCount(contact.arbiter);
  if (count == 0) return 0;
  auto point = [&](int i) {
    return contact.side == 0 ? cpArbiterGetPointA(contact.arbiter, i)
                             : cpArbiterGetPointB(contact.arbiter, i);
  };
  return pushVectorOf(L, count >= 2 ? cpvlerp(point(0), point(1), 0.5) : point(0));
}

int getNormal(lua_State* L) {
  const ContactRef& contact = contactValue(L);
  const cpVect normal = cpArbiterGetNormal(contact.arbiter);
  return pushVectorOf(L, contact.side == 0 ? cpvneg(normal) : normal);
}

int getDepth(lua_State* L) {
  const ContactRef& contact = contactValue(L);
  const int count = cpArbiterGetCount(contact.arbiter);
  if (count == 0) return 0;
  const double depth =
      count >= 2
          ? (cpArbiterGetDepth(contact.arbiter, 0) + cpArbiterGetDepth(contact.arbiter, 1)) / 2.0
          : cpArbiterGetDepth(contact.arbiter, 0);
  return pushNumber(L, -depth);
}

int getEnergy(lua_State* L) { return pushNumber(L, cpArbiterTotalKE(contactValue(L).arbiter)); }

int getIsBeginning(lua_State* L) {
  lua_pushboolean(L, cpArbiterIsFirstContact(contactValue(L).arbiter));
  return 1;
}

int pushShapeOf(lua_State* L, bool self) {
  const ContactRef& contact = contactValue(L);
  CP_ARBITER_GET_SHAPES(contact.arbiter, first, second);
  cpShape* shape = (contact.side == 0) == self ? first : second;
  const ShapeRecord* record = shapeRecordOf(shape);
  pushReference(L, record == nullptr ? 0 : record->objectRef);
  return 1;
}
int getSelfShape(lua_State* L) { return pushShapeOf(L, true); }
int getOtherShape(lua_State* L) { return pushShapeOf(L, false); }

int getImpulse(lua_State* L) {
  const ContactRef& contact = contactValue(L);
  const cpVect impulse = cpArbiterTotalImpulse(contact.arbiter);
  return pushVectorOf(L, contact.side == 0 ? impulse : cpvneg(impulse));
}

}  // namespace

void installContactHandlers(cpSpace* space, lua_State* L) {
  lua_createtable(L, 4, 0);
  for (lua_Integer i = 0; i < 4; ++i) {
    lua_pushstring(L, kHandlerNames[i]);
    lua_rawseti(L, -2, i + 1);
  }
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kHandlerNamesKey);
  cpCollisionHandler* handler = cpSpaceAddDefaultCollisionHandler(space);
  handler->beginFunc = beginContactHandler;
  handler->preSolveFunc = preSolveHandler;
  handler->postSolveFunc = postSolveHandler;
  handler->separateFunc = separateHandler;
  handler->userData = L;
}

ContactStepScope::ContactStepScope() {
  forgetHandlerMemos();
  stepping = true;
}

ContactStepScope::~ContactStepScope() {
  stepping = false;
  forgetHandlerMemos();
}

void addContactProperties(ClassShell& shell) {
  shell.addProperty("friction", getContactFriction, setContactFriction);
  shell.addProperty("bounce", getContactBounce, setContactBounce);
  shell.addProperty("surfaceVelocity", getContactSurfaceVelocity, setContactSurfaceVelocity);
  shell.addProperty("pos", getPos, nullptr);
  shell.addProperty("normal", getNormal, nullptr);
  shell.addProperty("depth", getDepth, nullptr);
  shell.addProperty("energy", getEnergy, nullptr);
  shell.addProperty("isBeginning", getIsBeginning, nullptr);
  shell.addProperty("selfShape", getSelfShape, nullptr);
  shell.addProperty("otherShape", getOtherShape, nullptr);
  shell.addProperty("impulse", getImpulse, nullptr);
}

}  // namespace qh
