#pragma once

// Input transforms: Lua functions that rewrite a group of ports whenever one
// of them changes, run in batches at fixed points of the input step and of
// binding updates. Game thread only.

#include <lua.h>

#include <cstdint>
#include <map>
#include <vector>

namespace qh {

struct TransformPort {
  std::uint8_t isDigital;
  std::uint16_t port;
};

struct InputTransform {
  std::vector<TransformPort> ports;
  int function = 0;  // Lua registry reference
};

extern std::map<std::uint16_t, InputTransform> inputTransforms;
extern std::uint16_t nextTransformKey;

// Pending {key, player} pairs as (key << 8 | player), ascending, each once.
extern std::vector<std::uint32_t> pendingTransformRuns;

void queueTransformRun(std::uint16_t key, std::uint8_t player);

// Frees the ports of the transform and releases its function.
void removeInputTransform(lua_State* L, std::uint16_t key);

// The record of a key, created empty when missing.
InputTransform& emplaceInputTransform(std::uint16_t key);

// Registers `function` (a registry reference, taken over) for the ports after
// removing the transforms that owned any of them. Returns the new key, or 0
// when no key is free or there are no ports (the reference is released).
std::uint16_t addInputTransform(lua_State* L, const std::vector<TransformPort>& ports,
                                int function);

// Calls the transform with the ports' raw states and stores its results.
// Nothing when the key names no transform or the player is out of range.
void runInputTransform(std::uint16_t key, std::uint8_t player);

// Runs every pending pair in order. Pairs queued meanwhile wait for the next
// flush.
void flushTransformRuns();

// True while a transform function runs (a change made from it leaves its
// queued runs to the next flush point).
bool insideTransformRun();

}  // namespace qh
