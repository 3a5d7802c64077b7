/*
 * Gives Lua scripts control of the game size and of the current target's dye, matrix and scissor
 * stacks. Dye and matrix functions edit the top entry on the CPU and raise dyeDirty or
 * transformDirty; prepareDraw reads those flags at the next draw, so an edit that leaves its flag
 * down may never reach the GPU. Scissor functions have no flag and go straight to applyScissor.
 * The game-size getters read the applied resolution, while lock and unlock write the wanted one.
 */
#include "graphics/drawing/draw_state_lua.h"

#include <lauxlib.h>

#include "core/game_resolution.h"
#include "graphics/drawing/colour_space.h"
#include "graphics/drawing/draw_state.h"
#include "graphics/drawing/render_target.h"
#include "resources/engine_userdata.h"
#include "script/lua_environment.h"
#include "script/lua_numbers.h"

namespace qh {
namespace {

float floatAt(lua_State* L, int index) { return static_cast<float>(numberAt(L, index)); }

RenderTarget& target() { return *currentTarget; }

// The top Dye; a target that was never prepared gets its identity base.
Dye& topDye(RenderTarget& t) {
  if (t.dyes.empty()) t.dyes.emplace_back();
  return t.dyes.back();
}

void changedDye(RenderTarget& t) { t.dyeDirty = 1; }

int luaGetGameWidth(lua_State* L) {
  lua_pushinteger(L, appliedGameResolution().gameWidth);
  return 1;
}

int luaGetGameHeight(lua_State* L) {
  lua_pushinteger(L, appliedGameResolution().gameHeight);
  return 1;
}

int luaGetGameSize(lua_State* L) {
  lua_pushinteger(L, appliedGameResolution().gameWidth);
  lua_pushinteger(L, appliedGameResolution().gameHeight);
  return 2;
}

int luaLockGameSize(lua_State* L) {
  GameResolutionState& wanted = wantedGameResolution();
  // lua_tointegerx gives 0 for an argument that is missing or not a number, and that 0 goes
  // through lockedGameDimension like any other size.
  wanted.gameWidth = lockedGameDimension(lua_tointegerx(L, 1, nullptr), kMaxGameWidth);
  wanted.gameHeight = lockedGameDimension(lua_tointegerx(L, 2, nullptr), kMaxGameHeight);
  wanted.followsWindow = false;
  return 0;
}

int luaUnlockGameSize(lua_State*) {
  GameResolutionState& wanted = wantedGameResolution();
  // Besides following the window again, the wanted size takes the drawable's size at once, so no
  // locked size lingers in it.
  wanted.followsWindow = true;
  wanted.gameWidth = wanted.drawableWidth;
  wanted.gameHeight = wanted.drawableHeight;
  return 0;
}

int luaPushDye(lua_State* L) {
  return guardBinding(L, [&] {
    RenderTarget& t = target();
    // The new top starts as a copy, so later scaling builds on the dye beneath it and popDye
    // brings the earlier values back.
    const Dye copy = topDye(t);
    t.dyes.push_back(copy);
    changedDye(t);
    return 0;
  });
}

int luaPopDye(lua_State*) {
  RenderTarget& t = target();
  // The bottom entry always stays, so a popDye without its push changes nothing.
  if (t.dyes.size() > 1) {
    t.dyes.pop_back();
    changedDye(t);
  }
  return 0;
}

// The four colour arguments, the first three times alpha when `byAlpha`.
void scaleArguments(lua_State* L, bool byAlpha, float f[4]) {
  // With arguments 1, 0.5, 0, 0.5 the factors are 0.5, 0.25, 0, 0.5 when byAlpha is set, and the
  // arguments themselves when it is not. Alpha is never multiplied by itself.
  const float a = floatAt(L, 4);
  for (int i = 0; i < 3; ++i) f[i] = floatAt(L, i + 1) * (byAlpha ? a : 1.0f);
  f[3] = a;
}

// One body serves four globals. The two scaling methods raise dyeDirty themselves, which is why
// changedDye is not called here.
template <bool ByAlpha, bool PerRow>
int luaScaleDye(lua_State* L) {
  RenderTarget& t = target();
  // The result is not needed: the call makes sure the stack has an entry before the scaling
  // methods reach for its top.
  topDye(t);
  float f[4];
  scaleArguments(L, ByAlpha, f);
  if (PerRow) {
    t.scaleDyePerRow(f[0], f[1], f[2], f[3]);
  } else {
    t.scaleDyeElementwise(f[0], f[1], f[2], f[3]);
  }
  return 0;
}

int luaBrightenDye(lua_State* L) {
  RenderTarget& t = target();
  Dye& dye = topDye(t);
  // Only the offset grows, the rows stay. Calls add up: 0.1 twice gives 0.2.
  for (int i = 0; i < 4; ++i) dye.offset[static_cast<std::size_t>(i)] += floatAt(L, i + 1);
  changedDye(t);
  return 0;
}

int luaOpacifyDye(lua_State* L) {
  RenderTarget& t = target();
  opacifyDye(topDye(t), floatAt(L, 1));
  changedDye(t);
  return 0;
}

int luaSaturateDye(lua_State* L) {
  RenderTarget& t = target();
  saturateDye(topDye(t), floatAt(L, 1));
  changedDye(t);
  return 0;
}

int luaShiftDye(lua_State* L) {
  RenderTarget& t = target();
  shiftDye(topDye(t), floatAt(L, 1));
  changedDye(t);
  return 0;
}

int luaGetDye(lua_State* L) {
  float numbers[20];
  dyeToNumbers(topDye(target()), numbers);
  lua_createtable(L, 20, 0);
  for (int i = 0; i < 20; ++i) {
    lua_pushnumber(L, numbers[i]);
    lua_rawseti(L, -2, i + 1);
  }
  return 1;
}

int luaSetDye(lua_State* L) {
  if (!lua_istable(L, 1)) raiseArgumentError(L, luaL_typename(L, 1), "table", 1);
  float numbers[20];
  // All twenty numbers are read before the target is touched. A missing entry is nil and becomes
  // 0, and each value is popped at once so that the stack stays level. lua_rawgeti ignores any
  // __index metamethod.
  for (int i = 0; i < 20; ++i) {
    lua_rawgeti(L, 1, i + 1);
    numbers[i] = static_cast<float>(lua_tonumberx(L, -1, nullptr));
    lua_pop(L, 1);
  }
  RenderTarget& t = target();
  dyeFromNumbers(topDye(t), numbers);
  changedDye(t);
  return 0;
}

template <double (*Convert)(double)>
int luaConvertEach(lua_State* L) {
  const int count = lua_gettop(L);
  // Lua promises a C function only a limited number of free stack slots, and the results need as
  // many again as there are arguments.
  luaL_checkstack(L, count, nullptr);
  // Results are pushed above the arguments, so indices 1 to count still name the inputs while the
  // loop runs.
  for (int i = 1; i <= count; ++i) lua_pushnumber(L, Convert(numberAt(L, i)));
  return count;
}

int luaPushMatrix(lua_State* L) {
  return guardBinding(L, [&] {
    target().pushTransform();
    return 0;
  });
}

int luaRotateMatrix(lua_State* L) {
  RenderTarget& t = target();
  rotateTransform(t.topTransform(), numberAt(L, 1));
  // rotateTransform and shearTransform edit the raw twelve numbers, so their callers raise the
  // flag; scale and translate raise it themselves.
  t.transformDirty = 1;
  return 0;
}

int luaScaleMatrix(lua_State* L) {
  target().scale(numberAt(L, 1), numberAt(L, 2));
  return 0;
}

int luaTranslateMatrix(lua_State* L) {
  target().translate(numberAt(L, 1), numberAt(L, 2));
  return 0;
}

int luaShearMatrix(lua_State* L) {
  RenderTarget& t = target();
  shearTransform(t.topTransform(), numberAt(L, 1), numberAt(L, 2));
  t.transformDirty = 1;
  return 0;
}

int luaPopMatrix(lua_State*) {
  target().popTransform();
  return 0;
}

// Copies the top entry in storage order into a table that starts at 1, so the translation in e[9]
// and e[10] is found at indices 10 and 11.
int luaGetMatrix(lua_State* L) {
  const double* e = target().topTransform();
  lua_createtable(L, 12, 0);
  for (int i = 0; i < 12; ++i) {
    lua_pushnumber(L, e[i]);
    lua_rawseti(L, -2, i + 1);
  }
  return 1;
}

// Returns three separate numbers, not a table; the identity gives 1, 0, 0.
int luaGetMatrixRight(lua_State* L) {
  const double* e = target().topTransform();
  for (int i = 0; i < 3; ++i) lua_pushnumber(L, e[i]);
  return 3;
}

int luaPushScissors(lua_State* L) {
  return guardBinding(L, [&] {
    RenderTarget& t = target();
    const ScissorRect top = t.scissors.empty()
                                ? ScissorRect{0, 0, static_cast<std::int32_t>(t.width),
                                              static_cast<std::int32_t>(t.height)}
                                : t.scissors.back();
    const ScissorRect rect =
        intersectScissor(top, numberAt(L, 1), numberAt(L, 2), numberAt(L, 3), numberAt(L, 4));
    // The rectangle is stacked even when applyScissor records nothing, so that the matching pop
    // finds it.
    t.scissors.push_back(rect);
    t.applyScissor(rect);
    return 0;
  });
}

int luaPopScissors(lua_State*) {
  RenderTarget& t = target();
  // The bottom rectangle stays. After a pop the one beneath must be applied again, because the
  // scissor lives in the command buffer.
  if (t.scissors.size() > 1) {
    t.scissors.pop_back();
    t.applyScissor(t.scissors.back());
  }
  return 0;
}

}  // namespace

// The template arguments separate the four scale globals: the Add names leave colour unmultiplied
// by alpha, and the Alt names scale by row.
void registerDrawStateApi(lua_State* L) {
  static const luaL_Reg functions[] = {
      {"getGameWidth", luaGetGameWidth},
      {"getGameHeight", luaGetGameHeight},
      {"getGameSize", luaGetGameSize},
      {"lockGameSize", luaLockGameSize},
      {"unlockGameSize", luaUnlockGameSize},
      {"pushDye", luaPushDye},
      {"popDye", luaPopDye},
      {"scaleDye", luaScaleDye<true, false>},
      {"scaleDyeAdd", luaScaleDye<false, false>},
      {"scaleDyeAlt", luaScaleDye<true, true>},
      {"scaleDyeAddAlt", luaScaleDye<false, true>},
      {"brightenDye", luaBrightenDye},
      {"opacifyDye", luaOpacifyDye},
      {"saturateDye", luaSaturateDye},
      {"shiftDye", luaShiftDye},
      {"getDye", luaGetDye},
      {"setDye", luaSetDye},
      {"linearToSrgb", luaConvertEach<linearToSrgb>},
      {"srgbToLinear", luaConvertEach<srgbToLinear>},
      {"pushMatrix", luaPushMatrix},
      {"rotateMatrix", luaRotateMatrix},
      {"scaleMatrix", luaScaleMatrix},
      {"translateMatrix", luaTranslateMatrix},
      {"shearMatrix", luaShearMatrix},
      {"popMatrix", luaPopMatrix},
      {"getMatrix", luaGetMatrix},
      {"getMatrixRight", luaGetMatrixRight},
      {"pushScissors", luaPushScissors},
      {"popScissors", luaPopScissors},
  };
  for (const luaL_Reg& f : functions) lua_register(L, f.name, f.func);
}

}  // namespace qh
