// One frame of image drawing from Lua on lavapipe: pushCanvas on a 640x480
// "sRGBA" canvas, pushMaterial of {"formats":"sRGBA"}, 10,000
// drawImageAt(img, x, y) from one Lua loop, popCanvas, submit and the wait
// for the GPU. Once with one 32x32 image, once with 100 of them in turn, and
// the same loop of blitRectangle under a solid sRGBA Material for
// comparison. Reports the CPU time per call of the loop alone (recording)
// and the frames per second including lavapipe's rasterisation. The images
// run once merged into runs of one draw and once with every draw alone (as
// before runs existed), for a before-and-after in one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/core_programs_for_bench.h"
#include "bench/renderer_for_bench.h"
#include "graphics/drawing/canvas_lua.h"
#include "graphics/drawing/image_draw_lua.h"
#include "graphics/drawing/render_target.h"
#include "graphics/drawing/shape_draw_lua.h"
#include "graphics/materials/material_stack_lua.h"
#include "graphics/materials/materials.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/gpu_test_switches.h"
#include "graphics/vulkan/image_upload.h"
#include "resources/resource.h"
#include "resources/resource_handle.h"
#include "resources/resource_loading.h"
#include "resources/resource_services.h"
#include "script/lua_environment.h"
#include "script/lua_state.h"

namespace {

using namespace qh;

enum Drawn { kImages = 0, kBlits = 1 };

constexpr const char* kLoops = R"(
function drawImages(n)
  for i = 1, 10000 do drawImageAt(images[i % n + 1], i % 608, i % 448) end
end
function drawBlits()
  for i = 1, 10000 do
    local x, y = i % 608, i % 448
    blitRectangle(x, y, x + 32, y + 32)
  end
end
)";

bool run(lua_State* L, const char* code, int results = 0) {
  return runChunk(L, code, std::strlen(code), "bench", 0, results);
}

// A 32x32 picture in an "Image" resource of its own.
std::unique_ptr<Resource> makeImage(int index) {
  auto resource =
      std::make_unique<Resource>("Image", "bench" + std::to_string(index), Json::Value());
  ImageUpload upload;
  if (!upload.createStaging(32, 32)) return resource;
  for (int i = 0; i < 32 * 32; ++i) {
    const std::uint8_t bgra[4] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(index),
                                  200, 255};
    std::memcpy(upload.mapped + 4 * i, bgra, 4);
  }
  auto* payload = new ImagePayload;
  if (upload.finish(true, *payload) != 0 || !payload->image) {
    delete payload;
    return resource;
  }
  payload->width = payload->height = 32;
  resource->payload = payload;
  return resource;
}

void drawImages(benchmark::State& state) {
  bench::RendererForBench renderer;
  if (!renderer.up || !bench::mountCoreArchive()) {
    state.SkipWithError("no renderer or no c2.qha");
    return;
  }
  bench::startMaterialServices();
  const auto drawn = static_cast<Drawn>(state.range(0));
  const auto imageCount = static_cast<int>(state.range(1));
  gpuTestSwitches.noSpriteRuns = state.range(2) == 0;
  Resource* material = getResource(
      "Material", drawn == kImages
                      ? R"({"formats":"sRGBA"})"
                      : R"({"shaper":"*Solid2D","painter":"*Solid","formats":"sRGBA"})");
  acquireResourceReference(material);
  while (!areResourcesReady()) {
    finishLoadedResources();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::vector<std::unique_ptr<Resource>> images;
  for (int i = 0; i < imageCount; ++i) images.push_back(makeImage(i));
  bench::waitForGraphics();

  lua_State* L = createLuaState();
  registerMaterialStackApi(L);
  registerCanvasApi(L);
  registerCanvasMetatable(L);
  registerImageDrawApi(L);
  registerShapeDrawApi(L);
  lua_createtable(L, imageCount, 0);
  for (int i = 0; i < imageCount; ++i) {
    pushBareHandle(L, images[static_cast<std::size_t>(i)].get(), "Image");
    lua_rawseti(L, -2, i + 1);
  }
  lua_setglobal(L, "images");
  pushBareHandle(L, material, "Material");
  lua_setglobal(L, "material");
  const bool ready =
      run(L, kLoops) &&
      run(L, "canvas = makeCanvas(640, 480, {format = 'sRGBA'}) return canvas ~= nil", 1) &&
      lua_toboolean(L, -1);
  lua_settop(L, 0);
  if (!ready || !material->payload) state.SkipWithError("no canvas or no Material");

  double loopSeconds = 0;
  std::uint64_t merged = 0;
  for (auto _ : state) {
    if (!ready || !material->payload) break;
    run(L, "pushCanvas(canvas) pushMaterial(material)");
    lua_getglobal(L, drawn == kImages ? "drawImages" : "drawBlits");
    lua_pushinteger(L, imageCount);
    const auto start = std::chrono::steady_clock::now();
    lua_call(L, 1, 0);
    loopSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RenderTarget* drawnOn = currentTarget;
    run(L, "popCanvas()");
    merged = drawnOn->spriteRunCounters.spritesMerged;
    bench::waitForGraphics();
  }
  const double calls = static_cast<double>(state.iterations()) * 10'000;
  state.counters["cpu_ns_per_call"] = calls > 0 ? loopSeconds * 1e9 / calls : 0;
  state.counters["sprites_merged_per_frame"] =
      state.iterations() ? static_cast<double>(merged) / static_cast<double>(state.iterations())
                         : 0;
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);

  closeLuaState();
  destroyCanvasStack();
  bench::waitForGraphics();
  for (const std::unique_ptr<Resource>& image : images) {
    if (auto* payload = static_cast<ImagePayload*>(image->payload)) {
      payload->image->release();
      delete payload;
    }
  }
  bench::waitForGraphics();
  dropResourceReference(material);
  shutdownResourceServices();
  gpuTestSwitches.noSpriteRuns = false;
}
BENCHMARK(drawImages)
    ->ArgNames({"blits", "images", "merged"})
    ->Args({kImages, 1, 0})
    ->Args({kImages, 1, 1})
    ->Args({kImages, 100, 0})
    ->Args({kImages, 100, 1})
    ->Args({kBlits, 1, 1})
    ->UseRealTime()  // frames per second by the wall clock, the GPU's work included
    ->Unit(benchmark::kMillisecond);

}  // namespace
