// wrapText of a 5,000-character paragraph with DejaVu Sans at 16 px into
// lines of 400 px: every candidate is measured once (ms per paragraph).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/font_for_bench.h"
#include "graphics/text/text.h"
#include "resources/resource.h"

namespace {

using namespace qh;

void wrapParagraph(benchmark::State& state) {
  bench::DejaVuForBench dejaVu;
  if (!dejaVu.font) {
    state.SkipWithError("no DejaVu Sans");
    return;
  }
  Resource resource{"Font", "DejaVu", Json::Value()};
  resource.payload = dejaVu.font.get();
  const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet,", "well-known", "fact", "a"};
  std::string paragraph;
  for (int i = 0; paragraph.size() < 5000; ++i) paragraph += std::string(words[i % 8]) + " ";
  paragraph.resize(5000);
  Text text;
  text.font = &resource;
  text.size = 16;
  text.sizeSet = true;
  for (auto _ : state) {
    text.string = paragraph;
    text.stringChanged = true;
    wrapText(text, 400);
    benchmark::DoNotOptimize(text.string.data());
  }
  text.font = nullptr;
  resource.payload = nullptr;
}
BENCHMARK(wrapParagraph)->Unit(benchmark::kMillisecond);

}  // namespace
