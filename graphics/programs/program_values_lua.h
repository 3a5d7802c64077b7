#pragma once

// The globals that feed a Material's two programs on one target: uniform
// values, images and canvases by name ("setShaperValues" ...
// "setPainterCanvasesHere"). What they write stays in the target's binding
// and takes effect at the next draw with that Material there. Game thread.

#include <lua.h>

#include <cstdint>

namespace qh {

struct ProgramBinding;
struct RenderTarget;

// Nested value tables deeper than this read as "not a number".
inline constexpr int kMaxValueDepth = 16;

// How the value on top of the stack fills [cursor, limit) with 32-bit floats:
// 0 exactly full, 1 room left, 2 too many numbers, 3 not a number (a table
// with a metatable, a cycle or nesting past kMaxValueDepth included). The
// cursor moves past what was written. `depth` is the value's table level.
int readValueNumbers(lua_State* L, std::uint8_t*& cursor, const std::uint8_t* limit, int depth = 1);

// The work on one half, for the table on top of the stack. Values raise the
// value's name when they do not fill it exactly; images and canvases raise
// the argument check at position -1 for a wrong kind. Images and canvases
// bind with the top sampler of `samplerSource` (the current target).
void setProgramValues(lua_State* L, ProgramBinding& half);
void bindProgramImages(lua_State* L, ProgramBinding& half, const RenderTarget& samplerSource);
void bindProgramCanvases(lua_State* L, ProgramBinding& half, const RenderTarget& samplerSource);

// Registers the twelve globals in their slot order.
void registerProgramValuesApi(lua_State* L);

}  // namespace qh
