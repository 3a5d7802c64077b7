// Rendering one chunk of 256 x 256 cells (1024 x 1024 pixels) into its
// picture, as the Image kind does on a loader thread, GPU work included.
//   xvfb-run -a build/bench/chunk_render_bench
#include <benchmark/benchmark.h>

#include "bench/map_gpu_for_bench.h"
#include "graphics/map/chunk_render.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/image_upload.h"

namespace qh {
namespace {

void chunk_render(benchmark::State& state) {
  bench::MapWorldForBench world(256, 256);
  if (!world.ready) {
    state.SkipWithError("no renderer or map");
    return;
  }
  Resource* chunk = getResource("Image", R"(bench{"chunk":"0"})");
  for (auto _ : state) {
    ImagePayload payload;
    if (renderMapChunk(chunk, payload) != 0) state.SkipWithError("the chunk failed");
    bench::waitForGraphics();
    if (payload.image) payload.image->release();
  }
}
BENCHMARK(chunk_render)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qh
