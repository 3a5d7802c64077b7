#pragma once

// The Script kind: a Lua chunk that fills in the methods of a class, with the
// resources it uses. Loaded on a loader thread (its lists become soft
// dependencies), finished on the game thread (the chunk runs against a fresh
// global `Self`, which becomes the class table's __index), released on the
// thread that unloads it (the class loses its methods at the next update
// unless the Script was loaded again by then).

#include <lua.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qh {

struct Resource;

struct ScriptChunk {
  std::string name;                        // the Script's Resource name
  std::unique_ptr<std::uint8_t[]> buffer;  // decompressed entry; freed by the finish step
  std::uint64_t chunkOffset = 0;           // where the Lua chunk begins in buffer
  std::uint64_t chunkLength = 0;
};

// Names of unloaded Scripts, filled by releaseScript and drained by the
// update hook.
extern std::vector<std::string> releasedScripts;
extern std::mutex releasedScriptsMutex;

std::string scriptEntryName(std::string_view baseName, const Resource* resource);
void* loadScript(const std::string& entryName, Resource* resource);
void finishScript(void* payload);
void releaseScript(void* payload);

// Enters "Script" into resourceKinds with its finish step.
void registerScriptKind();

// Update hook step: the class tables of Scripts released and not loaded again
// lose their __index. Game thread; leaves the stack as it was.
void detachReleasedScriptClasses(lua_State* L);

}  // namespace qh
