// StagingArena::allocate of 16 to 256 bytes, many per frame, with the
// frame's commit and the reclamation of its blocks.
#include <benchmark/benchmark.h>

#include "bench/renderer_for_bench.h"
#include "graphics/vulkan/renderer_device.h"
#include "graphics/vulkan/staging.h"

namespace {

using namespace qh;

// Two slots alternate between frames, so one slot's blocks can still be in use by the GPU while
// the other is being filled.
void arenaAllocations(benchmark::State& state) {
  bench::RendererForBench renderer;
  if (!renderer.up) {
    state.SkipWithError("no renderer");
    return;
  }
  const std::int64_t perFrame = state.range(0);
  GpuQueue& graphics = *rendererDevice.graphicsQueue;
  StagingArena arenas[2];
  RecordingContext contexts[2];
  SubmissionResult submitted[2];
  for (StagingArena& arena : arenas) arena.attach(vertexStagingPool);
  int frame = 0;
  for (auto _ : state) {
    const int slot = frame++ % 2;
    // A slot's queue is unset until its first submission, so frames 0 and 1 skip this wait; frame
    // 2 waits for frame 0's.
    if (submitted[slot].queue) waitForQueueValue(*submitted[slot].queue, submitted[slot].value);
    VertexBinding where;
    for (std::int64_t i = 0; i < perFrame; ++i) {
      // 37 is odd, so any 16 consecutive i give each multiple of 16 from 16 to 256 once: 16, 96,
      // 176 and so on, 136 bytes on average.
      const std::uint64_t length = 16 + static_cast<std::uint64_t>((i * 37) % 16) * 16;
      std::uint8_t* bytes = arenas[slot].allocate(contexts[slot], length, where);
      benchmark::DoNotOptimize(bytes);
    }
    arenas[slot].commit(contexts[slot]);
    contexts[slot].acquireCommandBuffer(graphics);
    submitted[slot] = queueSubmission(contexts[slot]);
    bench::flush();
  }
  // Both slots may still have work pending here, and the arenas and contexts are destroyed on
  // return.
  for (const SubmissionResult& s : submitted) {
    if (s.queue) waitForQueueValue(*s.queue, s.value);
  }
  bench::flush();
  state.SetItemsProcessed(state.iterations() * perFrame);
}
BENCHMARK(arenaAllocations)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace
