// Loading the 13 built-in programs of c2.qha: open, decompress, reflect,
// shader module and layout (cached after the first round), then release.
#include <benchmark/benchmark.h>

#include "bench/core_programs_for_bench.h"
#include "bench/renderer_for_bench.h"

namespace {

using namespace qh;

// Times rounds that load each core program by kind and name and drop it before loading the next,
// so the loop holds one at a time. The renderer is declared first and outlives them all.
void builtInProgramLoads(benchmark::State& state) {
  bench::RendererForBench renderer;
  if (!renderer.up || !bench::mountCoreArchive()) {
    state.SkipWithError("no renderer or no c2.qha");
    return;
  }
  const auto names = bench::coreProgramNames();
  for (auto _ : state) {
    for (const auto& [kind, name] : names) {
      void* program = bench::loadCoreProgram(kind, name);
      if (!program) {
        state.SkipWithError(("cannot load " + name).c_str());
        return;
      }
      dropProgram(static_cast<ProgramRecord*>(program));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
  // The rate is programs per second and kInvert turns it into seconds per program: 1300 programs
  // in 0.065 s are 20000 per second, so 0.00005, printed as 50u.
  state.counters["us_per_program"] = benchmark::Counter(
      static_cast<double>(state.iterations() * names.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
  clearSources();
}
BENCHMARK(builtInProgramLoads)->Unit(benchmark::kMicrosecond);

}  // namespace
