/*
 * Carries a Script from its compressed entry to a class table in the Lua registry and back.
 * loadScript unpacks the entry, records its dependencies and returns a ScriptChunk; finishScript
 * runs that chunk once and makes the resulting Self the __index of the class. releaseScript only
 * queues the name under releasedScriptsMutex, because it may run on a thread that must not touch
 * Lua, and detachReleasedScriptClasses later does the Lua side on the game thread.
 */
#include "script/script_kind.h"

#include <lauxlib.h>

#include <new>

#include "core/bit_stream.h"
#include "core/file_sources.h"
#include "core/log.h"
#include "resources/kind_entry_prefixes.h"
#include "resources/resource.h"
#include "resources/resource_dependency.h"
#include "resources/resource_kind.h"
#include "script/lua_environment.h"
#include "script/lua_state.h"

namespace qh {

std::vector<std::string> releasedScripts;
std::mutex releasedScriptsMutex;

namespace {

// Reads the ten dependency lists and records each listed resource as a soft
// dependency. A list cut short by the end of the data ends the reading:
// missing counts are 0 and nothing past the buffer is read. False on a name
// that cannot be read (the entry is corrupt); the dependencies before it stay.
bool readDependencyLists(BitReader& reader, Resource* script) {
  // Each kind has a count byte even when it lists nothing, so a Script without dependencies starts
  // with ten zero bytes and its chunk begins at offset 10.
  for (std::string_view kind : resourceKindTable) {
    const unsigned count = reader.readU8();
    if (reader.stream().failed()) return true;
    for (unsigned i = 0; i < count; ++i) {
      const std::string name = reader.readCompactString();
      if (reader.stream().failed()) return true;
      try {
        addResourceDependency(script, getResource(kind, name));
      } catch (const UnreadableResourceName&) {
        return false;
      }
    }
  }
  return true;
}

// The finish step's Lua work, in one protected call (a script may have given
// the globals a raising metatable). Argument: the chunk as a light userdata.
int finishScriptBody(lua_State* L) {
  auto* chunk = static_cast<ScriptChunk*>(lua_touserdata(L, 1));
  lua_pushlstring(L, chunk->name.data(), chunk->name.size());
  const int name = lua_gettop(L);
  lua_newtable(L);
  // Kept on the stack as the fallback for a chunk that sets Self to something other than a table.
  const int madeSelf = lua_gettop(L);
  lua_pushvalue(L, madeSelf);
  lua_setglobal(L, "Self");
  runChunk(L, reinterpret_cast<const char*>(chunk->buffer.get() + chunk->chunkOffset),
           chunk->chunkLength, chunk->name, 0, 0);
  // The source is no longer needed once it has run. If runChunk raises an error, this line is
  // skipped and finishScript frees the buffer.
  chunk->buffer.reset();

  // The chunk may have replaced Self with a table of its own.
  lua_getglobal(L, "Self");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_pushvalue(L, madeSelf);
  }
  const int self = lua_gettop(L);

  lua_rawgeti(L, LUA_REGISTRYINDEX, scriptClassTableRef);
  lua_pushvalue(L, name);
  lua_rawget(L, -2);
  // An existing class table is reused, so whatever already holds it sees the reloaded methods. A
  // new one gets __metatable = false, which makes getmetatable return false and setmetatable raise
  // an error on objects that use it.
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 2);
    lua_pushliteral(L, "__metatable");
    lua_pushboolean(L, 0);
    lua_rawset(L, -3);
    lua_pushvalue(L, name);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
  }
  const int classTable = lua_gettop(L);

  // Raw access bypasses any metatable the script gave Self, and a "class" field the script set
  // itself is overwritten.
  lua_pushliteral(L, "class");
  lua_pushvalue(L, name);
  lua_rawset(L, self);
  lua_pushliteral(L, "__index");
  lua_pushvalue(L, self);
  lua_rawset(L, classTable);
  // Clears the global so that later code does not add methods to this class by accident.
  lua_pushnil(L);
  lua_setglobal(L, "Self");
  return 0;
}

}  // namespace

std::string scriptEntryName(std::string_view baseName, const Resource*) {
  return scriptEntryPrefix() + std::string(baseName);
}

void* loadScript(const std::string& entryName, Resource* resource) {
  BitReader entry;
  entry.setStream(openFile(entryName));
  if (isNullStream(entry.stream())) {
    logWarning("Could not open " + resource->name);
    return nullptr;
  }
  Lz4Block block = entry.readLz4Block(kScriptBlockFormat);
  entry.setStream(nullptr);
  if (!block) {
    logWarning(resource->name + " corrupt");
    return nullptr;
  }

  BitReader lists;
  // The stream only borrows the bytes, as block still owns them; it is closed before they move
  // into the chunk.
  lists.setStream(openBuffer(block.bytes.get(), block.size, false));
  if (!readDependencyLists(lists, resource)) {
    logWarning(resource->name + " corrupt");
    return nullptr;
  }
  // Whatever follows the lists is the Lua chunk: with 900 bytes and lists ending at 40, the offset
  // is 40 and the length 860. The clamp keeps the length from going below 0.
  const std::int64_t listEnd = std::min(lists.stream().tell(), block.size);
  lists.setStream(nullptr);

  auto* chunk = new (std::nothrow) ScriptChunk;
  if (!chunk) {
    logError("OOM");
    return nullptr;
  }
  chunk->name = resource->name;
  chunk->buffer = std::move(block.bytes);
  chunk->chunkOffset = static_cast<std::uint64_t>(listEnd);
  chunk->chunkLength = static_cast<std::uint64_t>(block.size - listEnd);
  return chunk;
}

void finishScript(void* payload) {
  auto* chunk = static_cast<ScriptChunk*>(payload);
  lua_State* L = luaState;
  // An empty buffer means the chunk has already run, so a second call does nothing.
  if (!chunk || !L || !chunk->buffer || scriptsHalted()) return;
  const int top = lua_gettop(L);
  lua_pushcfunction(L, finishScriptBody);
  lua_pushlightuserdata(L, chunk);
  pcallWarn(L, 1, 0);
  // Covers the error path, and the settop below restores the caller's stack whatever the call
  // left.
  chunk->buffer.reset();
  lua_settop(L, top);
}

void releaseScript(void* payload) {
  auto* chunk = static_cast<ScriptChunk*>(payload);
  if (!chunk) return;
  {
    std::lock_guard lock(releasedScriptsMutex);
    // The name is copied before the chunk that holds it is deleted.
    releasedScripts.push_back(chunk->name);
  }
  delete chunk;
}

void registerScriptKind() {
  registerResourceKind("Script",
                       ResourceKind{{}, scriptEntryName, loadScript, finishScript, releaseScript});
}

void detachReleasedScriptClasses(lua_State* L) {
  std::lock_guard lock(releasedScriptsMutex);
  if (releasedScripts.empty()) return;
  const int top = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, scriptClassTableRef);
  const int classes = lua_gettop(L);
  for (const std::string& name : releasedScripts) {
    // The payload is read under the resource's own mutex, taken while releasedScriptsMutex is
    // held. If it is set, the Script was loaded again and its methods stay until finishScript
    // replaces them.
    Resource* script = getResource("Script", name);
    bool reloaded;
    {
      std::lock_guard resourceLock(script->mutex);
      reloaded = script->payload != nullptr;
    }
    if (reloaded) continue;
    lua_pushlstring(L, name.data(), name.size());
    lua_rawget(L, classes);
    // There is no table when the Script was released before its class was made. The table itself
    // stays registered without __index, ready for a later load; a name queued twice is harmless.
    if (lua_istable(L, -1)) {
      lua_pushliteral(L, "__index");
      lua_pushnil(L);
      lua_rawset(L, -3);
    }
    lua_pop(L, 1);
  }
  releasedScripts.clear();
  lua_settop(L, top);
}

}  // namespace qh
