// Per-frame CPU cost of recording and submitting on the real device, under a
// display (e.g. `xvfb-run -a build/bench/frame_submit_bench`).
#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

#include "bench/renderer_for_bench.h"
#include "graphics/vulkan/renderer_device.h"
#include "graphics/vulkan/staging.h"

namespace {

using namespace qh;

using bench::flush;

// Acquire, one command, queueSubmission and flushAndReclaim, with the wait
// for the frame slot used two frames earlier.
void frameSubmit(benchmark::State& state) {
  bench::RendererForBench renderer;
  if (!renderer.up) {
    state.SkipWithError("no renderer");
    return;
  }
  GpuQueue& queue = *rendererDevice.graphicsQueue;
  RecordingContext slots[2];
  SubmissionResult submitted[2];
  int frame = 0;
  for (auto _ : state) {
    const int slot = frame++ % 2;
    if (submitted[slot].queue) waitForQueueValue(*submitted[slot].queue, submitted[slot].value);
    slots[slot].acquireCommandBuffer(queue);
    VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dependency.memoryBarrierCount = 1;
    dependency.pMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(slots[slot].current, &dependency);
    submitted[slot] = queueSubmission(slots[slot]);
    flush();
  }
  waitForQueueValue(queue, queue.counter);
  flush();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(frameSubmit)->Unit(benchmark::kMicrosecond);

// flushAndReclaim retiring one entry that holds 1,000 staging blocks. The
// entry is filed in flight with a value the queue has already reached, so
// that the set-up needs no submission and no wait.
void retireThousandBlocks(benchmark::State& state) {
  bench::RendererForBench renderer;
  if (!renderer.up) {
    state.SkipWithError("no renderer");
    return;
  }
  GpuQueue& queue = *rendererDevice.graphicsQueue;
  StagingPool pool;
  pool.sweepPeriod = 0;  // keeps the sweeps away
  for (auto _ : state) {
    state.PauseTiming();
    // The blocks and their list come back out of the pool, as arenas take them
    // in steady play (a fresh list each time would pile up in the spares).
    StagingBlockList list{&pool, pool.takeSpareList()};
    list.blocks.emplace_back();
    for (std::size_t i = 1; i <= 1000; ++i) {
      auto& bucket = pool.freeBlocks.buckets[2048u << (i % 4)];
      if (bucket.empty()) {
        GpuBuffer block;  // no GPU memory: filing the record is what is measured
        block.size = 2048u << (i % 4);
        list.blocks.push_back(block);
      } else {
        list.blocks.push_back(bucket.back().block);
        bucket.pop_back();
      }
    }
    {
      std::lock_guard lock(queueMutex);
      InFlightEntry& entry = queue.inFlight.pushBack();
      entry.lists.stagingLists.push_back(std::move(list));
      entry.value = queue.completed;
    }
    state.ResumeTiming();
    flush();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(retireThousandBlocks)->Unit(benchmark::kMicrosecond);

}  // namespace
