#pragma once

// Compiling a Script at pack time with the engine's own Lua, under the chunk
// name the engine gives it, so that a syntax error is refused by the packer
// with the message the engine would otherwise log when the Script loads (and
// then run a game without it).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qh::tools {

// "" unless `source` is a precompiled Lua chunk, which the engine does not
// load; otherwise "<fileName>: <why>", e.g. "scripts/main.lua: a precompiled
// Lua chunk (Scripts are taken as source text only); pack its source". Lua
// does not read it for this.
std::string precompiledScriptProblem(std::span<const std::uint8_t> source,
                                     const std::string& fileName);

// "" when `source` compiles as the Script `scriptName`; otherwise
// the precompiled chunk's refusal above, or
// "<fileName>:<line>: does not compile: <Lua's message>", e.g.
// "scripts/main.lua:31: does not compile: [main]:31: 'then' expected near 'endGame'".
std::string scriptCompileProblem(std::span<const std::uint8_t> source, std::string_view scriptName,
                                 const std::string& fileName);

}  // namespace qh::tools
