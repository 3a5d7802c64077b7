#include <benchmark/benchmark.h>

#include <iostream>

#include "core/config_file.h"
#include "core/log.h"

namespace {

std::string configText(std::int64_t lines) {
  std::string text;
  for (std::int64_t i = 0; i < lines; ++i) {
    if (i % 50 == 0) text += "[section" + std::to_string(i / 50) + "]\n";
    text += "key" + std::to_string(i) + " = \"value number " + std::to_string(i) + "\" # note\n";
  }
  return text;
}

// Ten times the lines should take about ten times as long.
void BM_ParseConfig(benchmark::State& state) {
  const std::string text = configText(state.range(0));
  for (auto _ : state) {
    qh::ConfigMap store;
    qh::parseConfigText(text, store);
    benchmark::DoNotOptimize(store.size());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseConfig)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The same line handling with almost nothing stored: comments, section lines
// and one repeated key per section, so the map stays small. Shows that the
// lines alone scale linearly, apart from the map's own growth above.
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

void BM_ParseConfigLinesOnly(benchmark::State& state) {
  const std::string text = linesOnlyText(state.range(0));
  qh::setLogColours(false);
  for (auto _ : state) {
    qh::ConfigMap store;
    // Every repeated key warns; keep the console out of the figure.
    std::streambuf* saved = std::cout.rdbuf(nullptr);
    qh::parseConfigText(text, store);
    std::cout.rdbuf(saved);
    std::cout.clear();
    benchmark::DoNotOptimize(store.size());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseConfigLinesOnly)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
