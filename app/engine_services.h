#pragma once

// The engine services task: the Lua state with the whole Lua interface, the
// frame hooks of the log and the blobs, every resource kind, fonts, audio and
// the resource loader threads; and the shutdown that undoes it.

#include <future>
#include <span>

struct lua_State;

namespace qh {

// One step of the Lua interface's registration: the owner's function for a
// run of globals (or an action between them), in the interface's order.
struct LuaRegistrar {
  const char* rows;  // what the step registers, for messages and tests
  void (*registerRows)(lua_State* L);
};

// A step whose owner has not landed yet, with the globals it will bring.
struct PendingRegistration {
  const char* rows;
  std::span<const char* const> globals;
};

std::span<const LuaRegistrar> luaRegistrars();
std::span<const PendingRegistration> pendingLuaRegistrations();

// Runs every registrar in order on `L`.
void registerLuaInterface(lua_State* L);

// How the task looks up OpenAL's extension entry points: OpenAL's own lookup
// unless a test program plugs in another (null restores it) before the
// engine starts; the shipped executable never does.
void setAlEntryLookup(void* (*lookup)(const char* name));

// The task's body: true when everything came up; false when audio could not
// be used (its box has been requested, no loader thread runs).
bool startEngineServices();

// Starts `task` (the services task unless a test gives another) at once on a
// thread of its own, which runs without the main thread's float mode.
std::future<bool> launchEngineServices(bool (*task)() = startEngineServices);

// Main thread, once the task has finished and no game thread runs: voices,
// blobs, the Lua state, the physics space, resources and loaders, audio,
// FreeType.
void shutdownEngineServices();

}  // namespace qh
