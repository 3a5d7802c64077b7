// logMessage throughput; run with standard output redirected, e.g.
//   build/bench/log_bench > /dev/null
#include <benchmark/benchmark.h>

#include <string>

#include "core/log.h"

namespace {

void distinctWarnings(benchmark::State& state) {
  std::string text = "bench message 000000";
  long n = 0;
  for (auto _ : state) {
    std::string number = std::to_string(n++ % 1000000);
    text.replace(text.size() - number.size(), number.size(), number);
    qh::logWarning(text);
    if (n % 60 == 0) qh::rotateLogRepeats();  // a drawn frame every 60 messages
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(distinctWarnings);

void suppressedRepeats(benchmark::State& state) {
  for (auto _ : state) qh::logWarning("the same message every time");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(suppressedRepeats);

}  // namespace
