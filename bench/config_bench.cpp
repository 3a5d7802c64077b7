#include <benchmark/benchmark.h>

#include <iostream>

#include "core/config_file.h"

namespace {

// Every setting a key of its own: the map grows with the file.
std::string distinctKeysText(std::int64_t lines) {
  std::string text;
  for (std::int64_t i = 0; i < lines; ++i) {
    if (i % 50 == 0) text += "[section" + std::to_string(i / 50) + "]\n";
    text += "key" + std::to_string(i) + " = \"value number " + std::to_string(i) + "\" # note\n";
  }
  return text;
}

// Comments, blank and section lines and one repeated key per section: the map
// stays small, so this times the line handling alone.
std::string linesOnlyText(std::int64_t lines) {
  std::string text;
  for (std::int64_t i = 0; i < lines; ++i) {
    switch (i % 4) {
      case 0: text += "[section" + std::to_string(i % 64) + "]\n"; break;
      case 1: text += "   # a comment with = and \"quotes\"\n"; break;
      case 2: text += "\t\r\n"; break;
      default: text += "key = \"value number " + std::to_string(i) + "\" # note\n";
    }
  }
  return text;
}

// Ten times the lines should take about ten times as long.
void BM_ParseConfig(benchmark::State& state, std::string (*makeText)(std::int64_t)) {
  const std::string text = makeText(state.range(0));
  for (auto _ : state) {
    qh::ConfigMap store;
    // Repeated keys warn; keep the console out of the figure.
    std::streambuf* saved = std::cout.rdbuf(nullptr);
    qh::parseConfigText(text, store);
    std::cout.rdbuf(saved);
    std::cout.clear();
    benchmark::DoNotOptimize(store.size());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK_CAPTURE(BM_ParseConfig, distinct_keys, distinctKeysText)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(BM_ParseConfig, lines_only, linesOnlyText)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
