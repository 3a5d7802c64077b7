/*
 * Lets Lua scripts write uniform values and bind images and canvases by name. Each global finds a
 * TargetBinding, either from its arguments or from the current target's top Material, and picks
 * the Shaper or Painter half of it. runWork then draws any pending sprite run and walks the table
 * on top of the stack, matching its keys against the program's reflection. Names the program does
 * not have are skipped without an error. Results stay in the binding, and the code relies on
 * currentTarget and one shared scratch buffer.
 */
#include "graphics/programs/program_values_lua.h"

#include <lauxlib.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "graphics/drawing/canvas.h"
#include "graphics/drawing/canvas_lua.h"
#include "graphics/drawing/render_target.h"
#include "graphics/drawing/sprite_runs.h"
#include "graphics/materials/material_stack_lua.h"
#include "graphics/materials/materials.h"
#include "graphics/programs/gpu_programs.h"
#include "graphics/programs/program_bindings.h"
#include "graphics/vulkan/canvas_formats.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/image_upload.h"
#include "resources/resource.h"
#include "resources/resource_handle.h"
#include "script/lua_environment.h"

namespace qh {
namespace {

// One buffer for the whole process (game thread only), so writing values
// allocates nothing once it has grown to the largest value.
std::vector<std::uint8_t>& valueScratch() {
  static std::vector<std::uint8_t> scratch;
  return scratch;
}

// The entry's name: a string key's text, a number key's text as Lua makes
// it (from a copy, so the traversal goes on); false for other keys.
bool entryName(lua_State* L, std::string& name) {
  const int type = lua_type(L, -2);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return false;
  lua_pushvalue(L, -2);
  std::size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  // Copied by length, so zero bytes inside a key survive, and before the pop, after which Lua may
  // collect the text.
  name.assign(text, length);
  lua_pop(L, 1);
  return true;
}

// The current target's top sampler, or none.
VkSampler topSampler(const RenderTarget& target) {
  return target.samplers.empty() ? VK_NULL_HANDLE : target.samplers.back();
}

// Walks the table on top with `work`(name) for each entry whose key has a
// name, the entry's value on top.
template <class Work>
void forEachEntry(lua_State* L, Work&& work) {
  std::string name;
  // Three slots: the key, its value and entryName's copy of the key.
  lua_checkstack(L, 3);
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    // `work` must leave the stack as it found it, since the pop below has to uncover the key that
    // lua_next continues from.
    if (entryName(L, name)) work(name);
    lua_pop(L, 1);
  }
}

// The two halves, three kinds of work and two ways of finding the binding make up the twelve
// globals.
enum class Half { Shaper, Painter };
enum class Work { Values, Images, Canvases };

ProgramBinding& halfOf(TargetBinding& binding, Half half) {
  return half == Half::Shaper ? binding.shaper : binding.painter;
}

// Common steps 2 and 3, the binding found.
void runWork(lua_State* L, ProgramBinding& half, Work work) {
  // The top is tested first because index -1 is not valid on an empty stack. Anything but a table
  // is ignored.
  if (lua_gettop(L) == 0 || !lua_istable(L, -1)) return;
  // A pending run draws with the binding's values of now.
  drawPendingSpriteRun();
  // A table with a metatable is ignored too. The metatable pushed here stays on the stack until
  // the global returns 0 results and Lua drops it.
  if (lua_getmetatable(L, -1)) return;
  switch (work) {
    case Work::Values: setProgramValues(L, half); break;
    // The sampler comes from the current target even when the binding was found through the
    // arguments.
    case Work::Images: bindProgramImages(L, half, *currentTarget); break;
    case Work::Canvases: bindProgramCanvases(L, half, *currentTarget); break;
  }
}

// The current target's binding of its top Material, or null.
TargetBinding* hereBinding() {
  RenderTarget& target = *currentTarget;
  Material* material = target.materials.empty() ? nullptr : target.materials.back();
  if (!material) return nullptr;
  return target.bindings.findBinding(material->pipelineId, *material->shaper, *material->painter);
}

// Half and work are template parameters because lua_register takes a plain function, which cannot
// carry them as captured state.
template <Half half, Work work>
int luaOnArguments(lua_State* L) {
  return guardBinding(L, [L] {
    TargetBinding* binding = resolveTargetBinding(L);
    if (binding) runWork(L, halfOf(*binding, half), work);
    return 0;
  });
}

template <Half half, Work work>
int luaHere(lua_State* L) {
  return guardBinding(L, [L] {
    TargetBinding* binding = hereBinding();
    if (binding) runWork(L, halfOf(*binding, half), work);
    return 0;
  });
}

}  // namespace

// Walks nested tables depth first. Keys play no part: numbers are packed in the order lua_next
// gives them, so {1, 2, 3, 4} and {{1, 2}, {3, 4}} both fill 16 bytes.
int readValueNumbers(lua_State* L, std::uint8_t*& cursor, const std::uint8_t* limit, int depth) {
  const int type = lua_type(L, -1);
  if (type == LUA_TNUMBER || type == LUA_TSTRING) {
    int isNumber = 0;
    // Strings that Lua can convert, such as "1.5", count as numbers; "abc" gives 3. Unlike
    // lua_tolstring, this call leaves the stack value unchanged, so the caller's traversal is not
    // disturbed.
    const lua_Number number = lua_tonumberx(L, -1, &isNumber);
    if (!isNumber) return 3;
    // One to three leftover bytes are no room either. A 6-byte value takes one float and returns
    // 1, and a second number returns 2, so numbers never fill it exactly.
    if (limit - cursor < 4) return 2;
    const auto value = static_cast<float>(number);
    std::memcpy(cursor, &value, 4);
    cursor += 4;
    return cursor < limit ? 1 : 0;
  }
  // The outermost table has depth 1, so level 16 is still read and level 17 gives 3. This also
  // ends a table that contains itself. Stack room is requested per level because each one keeps
  // its key and value there.
  if (type != LUA_TTABLE || depth > kMaxValueDepth || !lua_checkstack(L, 3)) return 3;
  if (lua_getmetatable(L, -1)) {
    lua_pop(L, 1);
    return 3;
  }
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    const int result = readValueNumbers(L, cursor, limit, depth + 1);
    lua_pop(L, 1);
    // A 0 from an element does not end the walk, so surplus numbers are noticed. For 8 bytes, {1,
    // 2, 3} yields 1, then 0, then 2.
    if (result == 2 || result == 3) {
      lua_pop(L, 1);  // the key
      return result;
    }
  }
  // Taken from the cursor, not the last element, so that an empty table also gets an answer: 1
  // when there is room to fill.
  return cursor < limit ? 1 : 0;
}

void setProgramValues(lua_State* L, ProgramBinding& half) {
  if (!half.program) return;
  const auto& values = half.program->reflection.values;
  forEachEntry(L, [&](const std::string& name) {
    const auto found = values.find(name);
    if (found == values.end()) return;
    const ValuePlace place = found->second;
    std::vector<std::uint8_t>& scratch = valueScratch();
    // The value is built apart from the binding, so one that fails leaves its old bytes in place.
    // Entries written earlier in the same walk stay written.
    scratch.assign(place.size, 0);
    std::uint8_t* cursor = scratch.data();
    if (readValueNumbers(L, cursor, scratch.data() + scratch.size()) != 0)
      raiseLuaError(L, name.c_str());
    // Relies on offset + size lying inside the value block, which is what checkProgramEntry tests.
    std::memcpy(half.values() + place.offset, scratch.data(), place.size);
    half.descriptorsDirty = true;
    half.valuesDirty = true;
  });
}

void bindProgramImages(lua_State* L, ProgramBinding& half, const RenderTarget& samplerSource) {
  if (!half.program) return;
  const auto& images = half.program->reflection.images;
  forEachEntry(L, [&](const std::string& name) {
    const auto found = images.find(name);
    if (found == images.end()) return;
    // The kind is checked only after the name was found, so a wrong value under an unknown name
    // raises nothing.
    Resource* resource = checkResourceTop(L, "Image");
    // Held across the payload read and the bind, so both see the same image.
    std::lock_guard lock(resource->mutex);
    const auto* payload = static_cast<const ImagePayload*>(resource->payload);
    const VkSampler sampler = topSampler(samplerSource);
    // Without a loaded image or a sampler the slot keeps what it had.
    if (payload && payload->image && sampler)
      bindImageSlot(half, found->second, *payload->image, sampler);
  });
}

void bindProgramCanvases(lua_State* L, ProgramBinding& half, const RenderTarget& samplerSource) {
  if (!half.program) return;
  const auto& images = half.program->reflection.images;
  const auto& canvases = half.program->reflection.canvases;
  forEachEntry(L, [&](const std::string& name) {
    // A name among the program's images reads the canvas through a sampler;
    // one among its canvases binds it as a storage image.
    const auto image = images.find(name);
    // Images win: a name in both maps is bound through a sampler, and canvases are searched only
    // when it is not an image.
    const auto storage = image == images.end() ? canvases.find(name) : canvases.end();
    if (image == images.end() && storage == canvases.end()) return;
    const RenderTarget& canvas = *checkCanvas(L, -1);
    // The finished slot: the one being drawn into is not complete yet.
    GpuImage* finished = canvasImage(canvas);
    if (!finished) return;
    if (storage != canvases.end()) {
      // The range test comes first because canvasFormat indexes the table below, and a negative
      // value would become a huge index. A format without storage support is skipped silently.
      const bool storable =
          canvas.canvasFormat >= 0 && canvas.canvasFormat < kCanvasFormatCount &&
          canvasFormatSupport[static_cast<std::size_t>(canvas.canvasFormat)].storage;
      if (storable) bindCanvasSlot(half, storage->second, *finished);
      return;
    }
    const VkSampler sampler = topSampler(samplerSource);
    if (sampler) bindImageSlot(half, image->second, *finished, sampler);
  });
}

void registerProgramValuesApi(lua_State* L) {
  // The extra parentheses are needed because lua_register is a macro, and the comma between the
  // template arguments would otherwise split them.
  lua_register(L, "setShaperValues", (luaOnArguments<Half::Shaper, Work::Values>));
  lua_register(L, "setPainterValues", (luaOnArguments<Half::Painter, Work::Values>));
  lua_register(L, "setShaperValuesHere", (luaHere<Half::Shaper, Work::Values>));
  lua_register(L, "setPainterValuesHere", (luaHere<Half::Painter, Work::Values>));
  lua_register(L, "setShaperImages", (luaOnArguments<Half::Shaper, Work::Images>));
  lua_register(L, "setPainterImages", (luaOnArguments<Half::Painter, Work::Images>));
  lua_register(L, "setShaperImagesHere", (luaHere<Half::Shaper, Work::Images>));
  lua_register(L, "setPainterImagesHere", (luaHere<Half::Painter, Work::Images>));
  lua_register(L, "setShaperCanvases", (luaOnArguments<Half::Shaper, Work::Canvases>));
  lua_register(L, "setPainterCanvases", (luaOnArguments<Half::Painter, Work::Canvases>));
  lua_register(L, "setShaperCanvasesHere", (luaHere<Half::Shaper, Work::Canvases>));
  lua_register(L, "setPainterCanvasesHere", (luaHere<Half::Painter, Work::Canvases>));
}

}  // namespace qh
