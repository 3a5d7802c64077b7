#pragma once

// Scripts are taken as source text only, by the engine and by the packer.
// Lua does not check a precompiled chunk's consistency: a damaged or crafted
// one can run for minutes, ask for gigabytes or crash the interpreter, and a
// Script from a patch archive comes from outside the game.

#include <lua.h>

#include <cstddef>
#include <string_view>

namespace qh {

// As Lua tells them apart: a precompiled chunk starts with the byte ESC.
inline bool isPrecompiledChunk(const char* bytes, std::size_t length) {
  return length > 0 && bytes[0] == LUA_SIGNATURE[0];
}

// Why such a chunk is refused, for the messages of both.
inline constexpr std::string_view kPrecompiledChunkRefusal =
    "a precompiled Lua chunk (Scripts are taken as source text only)";

}  // namespace qh
