#pragma once

// A scripting world with the physics interface: test::ScriptWorld with
// registerPhysicsApi in SetUp and the space freed after the state closed, as
// the engine's shutdown does. step() runs one frame as the game thread does:
// the physics step (priority -1) before the script update hook.

#include <gtest/gtest.h>
#include <lauxlib.h>
#include "physics/chipmunk_internals.h"

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "physics/collide_filters.h"
#include "physics/physics_lua.h"
#include "physics/physics_records.h"
#include "physics/physics_space.h"
#include "platform/float_mode.h"
#include "script/class_shell.h"
#include "tests/support/script_world.h"

namespace qh::test {

// Lua helpers for physics tests: active(b) attaches b to a new active blob;
// shapeText(s) describes a Shape's simulation shape; hasMetatable(v).
inline constexpr const char* kPhysicsPrelude = R"(
function active(b) local blob = {} attach(blob, b) activateBlob(blob) return b, blob end
)";

inline std::string formatNumber(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// "circle r x y", "segment ax ay bx by r (na) (nb)" with the neighbours,
// "poly n r x1 y1 ..." in vertex order.
inline int luaShapeText(lua_State* L) {
  auto* shape = static_cast<cpShape*>(checkInstanceRecord(L, 1, shapeTag()));
  std::string text;
  auto add = [&](double v) { text += " " + formatNumber(v); };
  if (shape->klass->type == CP_CIRCLE_SHAPE) {
    text = "circle";
    add(cpCircleShapeGetRadius(shape));
    add(cpCircleShapeGetOffset(shape).x);
    add(cpCircleShapeGetOffset(shape).y);
  } else if (shape->klass->type == CP_SEGMENT_SHAPE) {
    const auto* segment = reinterpret_cast<const cpSegmentShape*>(shape);
    text = "segment";
    for (double v : {segment->a.x, segment->a.y, segment->b.x, segment->b.y, segment->r}) add(v);
    text += " (" + formatNumber(segment->a_tangent.x) + " " + formatNumber(segment->a_tangent.y) +
            ") (" + formatNumber(segment->b_tangent.x) + " " + formatNumber(segment->b_tangent.y) +
            ")";
  } else {
    text = "poly";
    const int count = cpPolyShapeGetCount(shape);
    add(count);
    add(cpPolyShapeGetRadius(shape));
    for (int i = 0; i < count; ++i) {
      add(cpPolyShapeGetVert(shape, i).x);
      add(cpPolyShapeGetVert(shape, i).y);
    }
  }
  lua_pushstring(L, text.c_str());
  return 1;
}

// hasMetatable(v): the sandbox has no getmetatable.
inline int luaHasMetatable(lua_State* L) {
  lua_pushboolean(L, lua_getmetatable(L, 1));
  return 1;
}

class PhysicsWorld : public ScriptWorld {
 protected:
  void SetUp() override {
    enterEngineThread();
    ScriptWorld::SetUp();
    resetCollideNames();
    // The audio interface registers an integer FILTER_NONE before physics.
    ASSERT_EQ(run("FILTER_NONE = 0"), "");
    registerBeforePhysics();
    {
      CapturedOutput output;
      registerPhysicsApi(L);
      registration = output.take();
    }
    lua_register(L, "shapeText", luaShapeText);
    lua_register(L, "hasMetatable", luaHasMetatable);
    ASSERT_EQ(run(kPhysicsPrelude), "");
  }

  void TearDown() override {
    ScriptWorld::TearDown();
    freePhysicsSpace();
  }

  // Globals that the physics classes take as methods at their registration.
  virtual void registerBeforePhysics() {}

  void step(int frames = 1) {
    for (int i = 0; i < frames; ++i) {
      stepPhysics();
      frame(false);
    }
  }

  // Every body in the space finite; every shape in the space once, on the
  // list of its own active body, and every listed shape of an active body in
  // the space. An empty text when sound.
  static std::string worldFault() {
    std::string fault;
    std::set<cpShape*> listed;
    std::pair<std::string*, std::set<cpShape*>*> state(&fault, &listed);
    cpSpaceEachBody(
        physicsSpace,
        [](cpBody* body, void* data) {
          auto& state = *static_cast<std::pair<std::string*, std::set<cpShape*>*>*>(data);
          const cpVect p = cpBodyGetPosition(body);
          const cpVect v = cpBodyGetVelocity(body);
          for (double value :
               {p.x, p.y, v.x, v.y, cpBodyGetAngle(body), cpBodyGetAngularVelocity(body)})
            if (!std::isfinite(value)) *state.first += "body not finite; ";
          for (cpShape* shape : bodyRecordOf(body)->shapes) {
            if (!state.second->insert(shape).second) *state.first += "shape listed twice; ";
            if (cpShapeGetBody(shape) != body) *state.first += "shape on a foreign list; ";
            if (cpShapeGetSpace(shape) != physicsSpace) *state.first += "listed shape out; ";
          }
        },
        &state);
    int inSpace = 0;
    cpSpaceEachShape(
        physicsSpace, [](cpShape*, void* count) { ++*static_cast<int*>(count); }, &inSpace);
    if (inSpace != static_cast<int>(listed.size())) fault += "unlisted shape in the space; ";
    return fault;
  }

  std::string registration;  // what registerPhysicsApi printed
};

}  // namespace qh::test
