#pragma once

// The canvas globals ("makeCanvas", "pushCanvas", "popCanvas"), the Canvas
// metatable and the canvas stack. Game thread.
//
// A Canvas userdata is a record {RenderTarget*, recordTag("Canvas")} with
// the Canvas metatable, whose __gc releases and frees the target.

#include <lua.h>

namespace qh {

struct RecordTag;
struct RenderTarget;

const RecordTag& canvasTag();
// The canvas's target at `index`; raises the argument-check error
// ("... but expected 'Canvas' for argument N") for anything else.
RenderTarget* checkCanvas(lua_State* L, int index);

int luaMakeCanvas(lua_State* L);
int luaPushCanvas(lua_State* L);
int luaPopCanvas(lua_State* L);
int luaCanvasGc(lua_State* L);

// Closes every canvas left on the stack (first pushed first) and makes the
// screen target of the moment current. The frame drawing calls it before and
// after the draw hooks.
void unwindCanvasStack();
// How many canvases are on the stack.
int canvasStackDepth();
// Frees the stack's storage at exit (after unwinding).
void destroyCanvasStack();

// "makeCanvas", "pushCanvas", "popCanvas" (in that order).
void registerCanvasApi(lua_State* L);
// The Canvas metatable {__gc, __metatable = false}, kept in the registry.
void registerCanvasMetatable(lua_State* L);

}  // namespace qh
