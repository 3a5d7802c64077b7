// Descriptor refreshes of 10,000 draws per frame on one binding: a new
// Matrix each draw (the Shaper's half), a new Matrix and Dye (both halves),
// or nothing changed. Counts template writes per draw and pools made after
// the warm-up frames.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/core_programs_for_bench.h"
#include "bench/renderer_for_bench.h"
#include "graphics/programs/descriptor_layouts.h"
#include "graphics/programs/program_bindings.h"
#include "graphics/vulkan/renderer_device.h"
#include "graphics/vulkan/staging.h"

namespace {

using namespace qh;

// Times frames of descriptor refreshes by driving a BindingTable directly, with no draw calls
// recorded. Each frame writes new values into the two halves of one binding, marks them dirty,
// refreshes the dirty halves, then submits and waits. Template writes are counted by swapping the
// global Vulkan function pointer for a wrapper that forwards to the saved one, so the swap has to
// be undone before the benchmark function runs again.
PFN_vkUpdateDescriptorSetWithTemplate realUpdate = nullptr;
std::int64_t templateWrites = 0;

VKAPI_ATTR void VKAPI_CALL countedUpdate(VkDevice device, VkDescriptorSet set,
                                         VkDescriptorUpdateTemplate updateTemplate,
                                         const void* data) {
  ++templateWrites;
  realUpdate(device, set, updateTemplate, data);
}

enum Change { kMatrix = 0, kMatrixAndDye = 1, kNothing = 2 };

void descriptorUpdates(benchmark::State& state) {
  bench::RendererForBench renderer;
  if (!renderer.up || !bench::mountCoreArchive()) {
    state.SkipWithError("no renderer or no c2.qha");
    return;
  }
  auto* shaper = static_cast<Shaper*>(bench::loadCoreProgram("Shaper", "*Solid2D"));
  auto* painter = static_cast<Painter*>(
      bench::loadCoreProgram("Painter", painterVariantName("*DyedSolid", {})));
  if (!shaper || !painter) {
    state.SkipWithError("cannot load the programs");
    return;
  }
  // Saved before the swap, because countedUpdate calls through it.
  realUpdate = vkUpdateDescriptorSetWithTemplate;
  vkUpdateDescriptorSetWithTemplate = countedUpdate;
  const auto change = static_cast<Change>(state.range(0));
  constexpr int kDraws = 10'000;
  {
    // This block ends the lives of the table, the arena and the context before the programs they
    // were used with are dropped.
    BindingTable table;
    StagingArena uniforms;
    uniforms.attach(uniformStagingPool);
    RecordingContext context;
    TargetBinding* binding = table.createBinding(1, *shaper, *painter);
    float matrix[16] = {};
    float dye[20] = {};
    auto frame = [&] {
      table.startPass(context);
      for (int i = 0; i < kDraws; ++i) {
        // The draw index goes into one element of each array, so consecutive draws never carry
        // equal values.
        matrix[12] = static_cast<float>(i);
        dye[16] = static_cast<float>(i);
        if (change != kNothing) {
          std::memcpy(binding->shaper.values() + shaper->matrix.offset, matrix,
                      shaper->matrix.size);
          binding->shaper.descriptorsDirty = binding->shaper.valuesDirty = true;
        }
        if (change == kMatrixAndDye) {
          std::memcpy(binding->painter.values(), dye, sizeof dye);
          binding->painter.descriptorsDirty = binding->painter.valuesDirty = true;
        }
        // With kNothing the loop above raises no flag, so what remains is mostly the cost of
        // testing the two halves.
        for (ProgramBinding* half : {&binding->shaper, &binding->painter})
          if (half->descriptorsDirty) table.updateDescriptors(*half, context, uniforms);
      }
      uniforms.commit(context);
      context.acquireCommandBuffer(*rendererDevice.graphicsQueue);
      const SubmissionResult submitted = queueSubmission(context);
      // Waiting every frame keeps frames from overlapping, and the wait is part of the measured
      // wall time.
      if (submitted.queue) waitForQueueValue(*submitted.queue, submitted.value);
      bench::flush();
    };
    for (int warmUp = 0; warmUp < 3; ++warmUp) frame();
    // The pool count and the zeroed write counter are taken after the warm-up, so both figures
    // cover the timed frames only.
    const std::size_t pools = descriptorPoolsNow().size();
    templateWrites = 0;
    for (auto _ : state) frame();
    state.counters["writes_per_draw"] =
        static_cast<double>(templateWrites) / static_cast<double>(state.iterations() * kDraws);
    state.counters["pools_after_warm_up"] =
        static_cast<double>(descriptorPoolsNow().size() - pools);
    // The inverted rate turns billions of draws per second into nanoseconds per draw: 100
    // iterations are 1,000,000 draws, or 0.001; over 0.5 s that is 0.002 per second, and its
    // inverse is 500 ns.
    state.counters["ns_per_draw"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kDraws) / 1e9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }
  // Without this, the next argument's run would save countedUpdate as the real function, and the
  // wrapper would call itself without end.
  vkUpdateDescriptorSetWithTemplate = realUpdate;
  dropProgram(shaper);
  dropProgram(painter);
  clearSources();
}
BENCHMARK(descriptorUpdates)
    ->ArgName("change")
    ->Arg(kMatrix)
    ->Arg(kMatrixAndDye)
    ->Arg(kNothing)
    ->Unit(benchmark::kMillisecond);

}  // namespace
