// The cost of RenderTarget::draw on lavapipe, in one canvas pass of 10,000
// draws of the unit quad with "*DyedSolid2D": same state every draw (about
// one vkCmdDraw each), a translateMatrix between draws (a Shaper set
// rewritten per draw), or each draw inside pushDye / brightenDye / popDye
// (a Painter set rewritten per draw). Only the recording is timed; the
// pass's submission and the wait for it are not.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "bench/core_programs_for_bench.h"
#include "bench/renderer_for_bench.h"
#include "graphics/drawing/canvas.h"
#include "graphics/drawing/render_target.h"
#include "graphics/drawing/shared_meshes.h"
#include "graphics/materials/materials.h"
#include "resources/resource_loading.h"
#include "resources/resource_services.h"

namespace {

using namespace qh;

enum Between { kNothing = 0, kTranslate = 1, kDye = 2 };

void drawPath(benchmark::State& state) {
  bench::RendererForBench renderer;
  if (!renderer.up || !bench::mountCoreArchive()) {
    state.SkipWithError("no renderer or no c2.qha");
    return;
  }
  bench::startMaterialServices();
  Resource* resource =
      getResource("Material", findRegisteredResource("Material", "*DyedSolid2D")->name);
  acquireResourceReference(resource);
  while (!areResourcesReady()) {
    finishLoadedResources();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  auto* material = static_cast<Material*>(resource->payload);
  CanvasDesc desc;
  desc.width = desc.height = 64;
  RenderTarget* canvas = material ? makeCanvasTarget(desc) : nullptr;
  if (!canvas) {
    state.SkipWithError("no Material or no canvas");
    dropResourceReference(resource);
    shutdownResourceServices();
    return;
  }

  const auto between = static_cast<Between>(state.range(0));
  constexpr int kDraws = 10'000;
  bool drawn = true;
  for (auto _ : state) {
    canvas->beginPass();
    canvas->setMaterial(material);
    canvas->bindVertexStreams(&unitQuadMesh, unitQuadMesh, unitQuadMesh);
    canvas->scale(8, 8);
    for (int i = 0; i < kDraws; ++i) {
      if (between == kTranslate) canvas->translate(0.0001, 0);
      if (between == kDye) {
        // What the three globals do to the current target.
        const Dye top = canvas->topDye();
        canvas->dyes.push_back(top);
        canvas->topDye().offset[0] += 0.0001f;
        canvas->dyeDirty = 1;
      }
      drawn = canvas->draw(4, 1) && drawn;
      if (between == kDye && canvas->dyes.size() > 1) {
        canvas->dyes.pop_back();
        canvas->dyeDirty = 1;
      }
    }
    state.PauseTiming();
    canvas->closePass();
    bench::waitForGraphics();
    state.ResumeTiming();
  }
  if (!drawn) state.SkipWithError("a draw was skipped");
  state.counters["ns_per_draw"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kDraws * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  freeCanvasTarget(canvas);
  bench::waitForGraphics();
  dropResourceReference(resource);
  shutdownResourceServices();
}
BENCHMARK(drawPath)
    ->ArgName("between")
    ->Arg(kNothing)
    ->Arg(kTranslate)
    ->Arg(kDye)
    ->Unit(benchmark::kMillisecond);

}  // namespace
