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

// "" when `source` compiles as the Script `scriptName`; otherwise
// "<fileName>:<line>: does not compile: <Lua's message>", e.g.
// "scripts/main.lua:31: does not compile: [main]:31: 'then' expected near 'endGame'".
std::string scriptCompileProblem(std::span<const std::uint8_t> source, std::string_view scriptName,
                                 const std::string& fileName);

}  // namespace qh::tools
