// The pure part of the polygon decomposition (ear clipping and merge) on two
// concave polygons of 200 vertices: a comb and a star.
//   build/bench/polygon_decompose_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "physics/shapes.h"

namespace {

// 49 teeth of height 10 on a bar, 200 vertices, counter-clockwise.
std::vector<cpVect> comb() {
  std::vector<cpVect> points = {{0, 0}, {49, 0}, {98, 0}};
  for (int tooth = 48; tooth >= 0; --tooth) {
    const double x = tooth * 2.0;
    points.push_back({x + 2, 12});
    points.push_back({x + 1.5, 12});
    points.push_back({x + 1.5, 2});
    points.push_back({x + 1, 2});
  }
  points.push_back({0, 2});
  return points;
}

std::vector<cpVect> star() {
  std::vector<cpVect> points;
  for (int i = 0; i < 200; ++i) {
    const double angle = 2.0 * CP_PI * i / 200;
    const double radius = i % 2 == 0 ? 100.0 : 40.0;
    points.push_back({radius * std::cos(angle), radius * std::sin(angle)});
  }
  return points;
}

void decompose(benchmark::State& state, const std::vector<cpVect>& polygon) {
  std::size_t pieces = 0;
  for (auto _ : state) {
    auto result = qh::convexPieces(polygon.data(), polygon.size());
    pieces = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["pieces"] = static_cast<double>(pieces);
}

void polygon_comb(benchmark::State& state) { decompose(state, comb()); }
void polygon_star(benchmark::State& state) { decompose(state, star()); }
BENCHMARK(polygon_comb)->Unit(benchmark::kMicrosecond);
BENCHMARK(polygon_star)->Unit(benchmark::kMicrosecond);

}  // namespace
