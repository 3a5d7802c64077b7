// Re-baking a 100-character outline text at size 24, as a per-frame counter
// pays it every frame: rasterise, staging buffer, upload (µs per bake; the
// GPU is waited for every 64 bakes so that staging memory comes back).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/font_for_bench.h"
#include "bench/renderer_for_bench.h"
#include "graphics/text/text.h"

namespace {

using namespace qh;

void textRebake(benchmark::State& state) {
  bench::RendererForBench renderer;
  bench::DejaVuForBench dejaVu;
  if (!renderer.up || !dejaVu.font) {
    state.SkipWithError("no renderer or no DejaVu Sans");
    return;
  }
  Text text;
  text.size = 24;
  text.sizeSet = true;
  const std::string stem(90, 'x');
  std::int64_t count = 0;
  for (auto _ : state) {
    std::string counter = std::to_string(1000000000 + count++);
    text.string = "Score: " + counter + stem.substr(0, 100 - 7 - counter.size());
    text.stringChanged = true;
    dejaVu.font->bake(text);
    if (count % 64 == 0) {
      state.PauseTiming();
      bench::waitForGraphics();
      state.ResumeTiming();
    }
  }
  text.cache.reset();
  bench::waitForGraphics();
}
BENCHMARK(textRebake)->Unit(benchmark::kMicrosecond);

}  // namespace
