/*
 * Gives Lua scripts control of the sampler and material stacks of a render target. A material call
 * checks its handle, takes a use of the Material for `currentTarget` and puts the entry on the
 * stack, carrying its topology over to the target. A sampler passes to scripts as a userdata that
 * points at a slot holding the Vulkan handle, and a later push or set reads the handle back out of
 * that slot. Push and set differ on the top entry: push adds above it, set replaces it.
 */
#include "graphics/materials/material_stack_lua.h"

#include <lauxlib.h>

#include <cmath>
#include <map>
#include <mutex>

#include "graphics/drawing/canvas_lua.h"
#include "graphics/drawing/render_target.h"
#include "graphics/materials/materials.h"
#include "graphics/materials/samplers.h"
#include "resources/native_record.h"
#include "resources/resource.h"
#include "resources/resource_handle.h"

namespace qh {
namespace {

const RecordTag& samplerTag() {
  static const RecordTag& tag = recordTag("Sampler");
  return tag;
}

// A failed sampler still pushes: the record must not be null, so it points
// at one static slot holding none. Cached samplers point at their own slot.
VkSampler noSampler = VK_NULL_HANDLE;

// Samplers live until shutdown; each userdata points at a slot of its own
// that never moves (a node per distinct handle).
VkSampler* samplerSlot(VkSampler sampler) {
  if (!sampler) return &noSampler;
  static std::mutex slotsMutex;
  static std::map<VkSampler, VkSampler> slots;
  std::lock_guard lock(slotsMutex);
  // A handle seen before yields its existing node, so two records for one sampler share an
  // address. Map nodes stay put as others are inserted, which keeps the pointers held by older
  // userdata valid.
  return &slots.try_emplace(sampler, sampler).first->second;
}

// Leaves `out` as it was when the field is nil, so the key's default stands. Lua truth applies
// otherwise: the number 0 counts as true, and an explicit false overrides the default.
bool fieldTruth(lua_State* L, const char* name, std::uint8_t& out) {
  lua_getfield(L, 1, name);
  const bool present = !lua_isnil(L, -1);
  if (present) out = lua_toboolean(L, -1) ? 1 : 0;
  lua_pop(L, 1);
  return present;
}

void stackMaterial(lua_State* L, bool replaceTop) {
  Resource* resource = checkResourceAt(L, 1, "Material");
  RenderTarget& target = *currentTarget;
  Material* entry = materialEntryFor(resource, target);
  // Setting on an empty stack falls through to a push, since there is no top to replace. A null
  // entry is stored like any other, so that a later pop still matches its push.
  if (replaceTop && !target.materials.empty()) {
    target.materials.back() = entry;
  } else {
    target.materials.push_back(entry);
  }
  if (entry && entry->topology != target.topology) target.topology = entry->topology;
}

RenderTarget& targetAt(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TUSERDATA) return *checkCanvas(L, index);
  return scriptScreenTarget();
}

}  // namespace

Material* materialEntryFor(Resource* resource, RenderTarget& target) {
  if (!target.context) return nullptr;
  // Held until the use is taken, so the payload cannot be changed under this mutex between reading
  // it and holding it.
  std::lock_guard resourceLock(resource->mutex);
  return holdMaterialFor(static_cast<Material*>(resource->payload), target);
}

int luaGetSampler(lua_State* L) {
  SamplerKey key;
  if (lua_istable(L, 1)) {
    fieldTruth(L, "filter", key.filter);
    fieldTruth(L, "wrap", key.wrap);
    fieldTruth(L, "clamp", key.clamp);
    lua_getfield(L, 1, "anisotropy");
    if (!lua_isnil(L, -1)) {
      // A value that is no number reads as 0, which samples like 1 but makes a cache key of its
      // own.
      const lua_Number value = lua_tonumberx(L, -1, nullptr);
      // NaN would break the cache's order; it samples as "no anisotropy".
      key.anisotropy = std::isnan(value) ? 1.0f : static_cast<float>(value);
    }
    lua_pop(L, 1);
  }
  pushRecord(L, samplerSlot(findOrCreateSampler(key)), samplerTag());
  return 1;
}

int luaPushSampler(lua_State* L) {
  const VkSampler sampler = *static_cast<VkSampler*>(checkRecord(L, 1, samplerTag()));
  currentTarget->samplers.push_back(sampler);
  return 0;
}

int luaSetSampler(lua_State* L) {
  const VkSampler sampler = *static_cast<VkSampler*>(checkRecord(L, 1, samplerTag()));
  if (currentTarget->samplers.empty()) {
    currentTarget->samplers.push_back(sampler);
  } else {
    currentTarget->samplers.back() = sampler;
  }
  return 0;
}

int luaPushMaterial(lua_State* L) {
  stackMaterial(L, false);
  return 0;
}

int luaSetMaterial(lua_State* L) {
  stackMaterial(L, true);
  return 0;
}

int luaPopMaterial(lua_State*) {
  RenderTarget& target = *currentTarget;
  if (target.materials.size() > 1) {
    target.materials.pop_back();
    // A null entry on top has no topology to give, so the target keeps the one it had.
    if (Material* top = target.materials.back()) target.topology = top->topology;
  }
  return 0;
}

int luaPopSampler(lua_State*) {
  if (currentTarget->samplers.size() > 1) currentTarget->samplers.pop_back();
  return 0;
}

int luaSetBackgroundColor(lua_State* L) {
  RenderTarget& target = targetAt(L, 5);
  if (target.clearValues.empty()) target.clearValues.resize(1);
  float* colour = target.clearValues[0].color.float32;
  // Missing arguments read as 0: a call with just 1 and 0.5 stores (1, 0.5, 0, 0).
  for (int i = 0; i < 4; ++i) colour[i] = static_cast<float>(lua_tonumberx(L, i + 1, nullptr));
  return 0;
}

TargetBinding* resolveTargetBinding(lua_State* L) {
  RenderTarget& target = targetAt(L, 1);
  Resource* resource = checkResourceAt(L, 2, "Material");
  // The lookup reads the Material's programs through the payload, so the lock covers that too.
  std::lock_guard lock(resource->mutex);
  auto* material = static_cast<Material*>(resource->payload);
  if (!material) return nullptr;
  return target.bindings.findBinding(material->pipelineId, *material->shaper, *material->painter);
}

void registerBackgroundColorApi(lua_State* L) {
  lua_register(L, "setBackgroundColor", luaSetBackgroundColor);
}

void registerMaterialStackApi(lua_State* L) {
  lua_register(L, "pushMaterial", luaPushMaterial);
  lua_register(L, "setMaterial", luaSetMaterial);
  lua_register(L, "popMaterial", luaPopMaterial);
  lua_register(L, "pushSampler", luaPushSampler);
  lua_register(L, "setSampler", luaSetSampler);
  lua_register(L, "getSampler", luaGetSampler);
  lua_register(L, "popSampler", luaPopSampler);
}

}  // namespace qh
