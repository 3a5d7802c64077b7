/*
 * Gives Lua scripts canvases to make, draw into and leave again. luaMakeCanvas turns its arguments
 * into a CanvasDesc and wraps the new target in a userdata whose __gc frees it. Pushing begins a
 * pass on a target and makes it current; popping closes that pass and returns to the entry below,
 * or to the screen target. Each stack entry holds a registry reference, so the collector cannot
 * free a target while its pass is open. destroyCanvasStack only drops entries, so
 * unwindCanvasStack has to close them first.
 */
#include "graphics/drawing/canvas_lua.h"

#include <lauxlib.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/saturating.h"
#include "graphics/drawing/canvas.h"
#include "graphics/drawing/render_target.h"
#include "graphics/vulkan/canvas_formats.h"
#include "resources/native_record.h"
#include "script/lua_environment.h"

namespace qh {
namespace {

// The metatable lives in each state's registry under this key.
constexpr const char* kCanvasMetatableKey = "qh.CanvasMetatable";

struct CanvasStackEntry {
  int reference = LUA_NOREF;  // keeps the Canvas userdata alive
  RenderTarget* target = nullptr;
};

std::vector<CanvasStackEntry> canvasStack;
lua_State* canvasStackState = nullptr;  // the state holding the references

// Leaves the metatable on the Lua stack whether it was found or has just been made, so callers
// must pop or use it.
void pushCanvasMetatable(lua_State* L) {
  if (lua_getfield(L, LUA_REGISTRYINDEX, kCanvasMetatableKey) == LUA_TTABLE) return;
  lua_pop(L, 1);
  lua_createtable(L, 0, 2);
  lua_pushcfunction(L, luaCanvasGc);
  lua_setfield(L, -2, "__gc");
  // With this field false, getmetatable in a script returns false and setmetatable raises an
  // error, so scripts cannot replace __gc.
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, kCanvasMetatableKey);
}

// A value that does not convert to a number reads as 0, which canvasDescAcceptable refuses:
// makeCanvas("wide", 100) returns nil.
std::uint32_t dimension(lua_State* L, int index) {
  return saturatingCast<std::uint32_t>(lua_tonumberx(L, index, nullptr));
}

// The options' "format" as a canvas format index, or kNoCanvasFormat.
int formatOption(lua_State* L) {
  if (!getOptionalField(L, "format", 6, 3)) return 12;
  std::string name;
  // A number is converted to text in the stack's copy, leaving the options table alone. The text
  // is copied out before the pop, since Lua guarantees the pointer only while the value is on the
  // stack.
  if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    name.assign(text, length);
  }
  lua_pop(L, 1);
  const int index = findCanvasFormat(name);
  if (index == kNoCanvasFormat) logWarning("Invalid canvas format " + name);
  return index;
}

}  // namespace

const RecordTag& canvasTag() {
  static const RecordTag& tag = recordTag("Canvas");
  return tag;
}

RenderTarget* checkCanvas(lua_State* L, int index) {
  return static_cast<RenderTarget*>(checkRecord(L, index, canvasTag()));
}

int luaMakeCanvas(lua_State* L) {
  return guardBinding(L, [&] {
    bool frequentUpdate = true;
    if (getOptionalField(L, "frequentUpdate", 14, 3)) {
      frequentUpdate = lua_toboolean(L, -1);
      lua_pop(L, 1);
    }
    const int format = formatOption(L);
    if (format == kNoCanvasFormat) {
      lua_pushnil(L);
      return 1;
    }
    VkClearValue clear{};
    if (getOptionalField(L, "bgColor", 7, 3)) {
      if (lua_istable(L, -1)) {
        for (int i = 0; i < 4; ++i) {
          lua_rawgeti(L, -1, i + 1);
          // Missing components read as 0: bgColor {1, 0.5} gives (1, 0.5, 0, 0), whose alpha is 0
          // too.
          clear.color.float32[i] = static_cast<float>(lua_tonumberx(L, -1, nullptr));
          lua_pop(L, 1);
        }
      }
      lua_pop(L, 1);
    }
    CanvasDesc desc;
    desc.clearValues = {clear};
    desc.width = dimension(L, 1);
    desc.height = dimension(L, 2);
    desc.formatIndex = format;
    desc.memoryPriority = frequentUpdate ? 1.0f : 0.5f;
    // Growing the stack and making the metatable can raise Lua errors, so both come before the
    // target exists.
    luaL_checkstack(L, 4, nullptr);
    pushCanvasMetatable(L);
    RenderTarget* target = makeCanvasTarget(desc);
    if (!target) {
      lua_pushnil(L);
      return 1;
    }
    // A Lua error while the userdata is made frees the target again.
    struct Pending {
      RenderTarget* target;
      ~Pending() { freeCanvasTarget(target); }
    } pending{target};
    pushRecord(L, target, canvasTag());
    lua_pushvalue(L, -2);
    lua_setmetatable(L, -2);
    // The userdata now owns the target; the guard's destructor passes null to freeCanvasTarget,
    // which does nothing.
    pending.target = nullptr;
    return 1;
  });
}

int luaPushCanvas(lua_State* L) {
  return guardBinding(L, [&] {
    RenderTarget* target = checkCanvas(L, 1);
    canvasStack.reserve(canvasStack.size() + 1);  // may throw: nothing taken yet
    lua_pushvalue(L, 1);
    const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
    // The space reserved above means this cannot throw and lose the reference just taken.
    canvasStack.push_back({reference, target});
    canvasStackState = L;
    currentTarget = &target->beginPass();
    return 0;
  });
}

int luaPopCanvas(lua_State* L) {
  if (canvasStack.empty()) return 0;
  const CanvasStackEntry popped = canvasStack.back();
  canvasStack.pop_back();
  luaL_unref(L, LUA_REGISTRYINDEX, popped.reference);
  // After pushing A then B, a pop makes A current again without a new beginPass, as its pass has
  // stayed open.
  currentTarget = canvasStack.empty() ? &scriptScreenTarget() : canvasStack.back().target;
  popped.target->closePass();
  return 0;
}

int luaCanvasGc(lua_State* L) {
  freeCanvasTarget(static_cast<RenderTarget*>(takeRecord(L, 1, canvasTag())));
  return 0;
}

void unwindCanvasStack() {
  currentTarget = &scriptScreenTarget();
  for (const CanvasStackEntry& entry : canvasStack) {
    entry.target->closePass();
    // No Lua state is passed in, so the references go back through the one remembered by the last
    // push.
    if (canvasStackState) luaL_unref(canvasStackState, LUA_REGISTRYINDEX, entry.reference);
  }
  canvasStack.clear();
}

int canvasStackDepth() { return static_cast<int>(canvasStack.size()); }

void destroyCanvasStack() {
  canvasStack.clear();
  canvasStack.shrink_to_fit();
  canvasStackState = nullptr;
}

void registerCanvasApi(lua_State* L) {
  lua_register(L, "makeCanvas", luaMakeCanvas);
  lua_register(L, "pushCanvas", luaPushCanvas);
  lua_register(L, "popCanvas", luaPopCanvas);
}

void registerCanvasMetatable(lua_State* L) {
  pushCanvasMetatable(L);
  lua_pop(L, 1);
}

}  // namespace qh
