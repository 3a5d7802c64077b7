/*
 * Tests a Script's source before it is packed and answers with the refusal as a string, empty when
 * there is none. A precompiled chunk is told from its bytes; other source is loaded into a Lua
 * state made for this one call, which compiles it without running it. Lua's message then becomes
 * the refusal, with the line lineOf finds in it placed after the file name.
 */
#include "tools/archive/script_compile_check.h"

#include <lauxlib.h>
#include <lua.h>

#include <cctype>
#include <memory>

#include "script/chunk_name.h"
#include "script/text_chunk.h"

namespace qh::tools {
namespace {

// The line of a message "CHUNK:LINE: ...": the first run of digits between
// two colons; empty when there is none (no memory).
std::string_view lineOf(std::string_view message) {
  // In "[a:b]:7: x" the first colon has no digit after it, so the search goes on to ":7:" and
  // yields "7".
  for (std::size_t colon = message.find(':'); colon != std::string_view::npos;
       colon = message.find(':', colon + 1)) {
    std::size_t end = colon + 1;
    while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end]))) ++end;
    if (end > colon + 1 && end < message.size() && message[end] == ':')
      return message.substr(colon + 1, end - colon - 1);
  }
  return {};
}

}  // namespace

std::string precompiledScriptProblem(std::span<const std::uint8_t> source,
                                     const std::string& fileName) {
  if (!isPrecompiledChunk(reinterpret_cast<const char*>(source.data()), source.size())) return "";
  return fileName + ": " + std::string(kPrecompiledChunkRefusal) + "; pack its source";
}

std::string scriptCompileProblem(std::span<const std::uint8_t> source, std::string_view scriptName,
                                 const std::string& fileName) {
  if (std::string problem = precompiledScriptProblem(source, fileName); !problem.empty())
    return problem;
  // Closes the state on each way out, the refusals included.
  const std::unique_ptr<lua_State, void (*)(lua_State*)> state(luaL_newstate(), lua_close);
  if (!state) return fileName + ": cannot be compiled (no memory for Lua)";
  lua_State* L = state.get();
  // Loaded as the engine loads a Script: as text, under the same name.
  const std::string chunkName = chunkNameOf(scriptName);
  if (luaL_loadbufferx(L, reinterpret_cast<const char*>(source.data()), source.size(),
                       chunkName.c_str(), "t") == LUA_OK)
    return "";
  std::size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  // Copied out of the Lua state; lineOf's result is a view into this copy.
  const std::string message = text ? std::string(text, length) : std::string("(no message)");
  const std::string_view line = lineOf(message);
  return fileName + (line.empty() ? std::string() : ":" + std::string(line)) +
         ": does not compile: " + message;
}

}  // namespace qh::tools
