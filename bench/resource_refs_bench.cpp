// Reference costs over 10,000 records: taking and dropping a reference on a
// Loaded Resource held elsewhere, and a last-reference drop that walks its
// closure (eight dependents nothing else holds) and queues the unload.
//   build/bench/resource_refs_bench
#include <benchmark/benchmark.h>

#include <SDL3/SDL_timer.h>

#include <string>
#include <vector>

#include "resources/resource.h"
#include "resources/resource_dependency.h"
#include "resources/resource_loading.h"
#include "resources/resource_services.h"

namespace {

constexpr int kRecords = 10'000;

void waitUntilReady() {
  while (!qh::areResourcesReady()) SDL_DelayPrecise(100'000);
}

// Records of a kind nobody registered: they load at once, with no payload.
std::vector<qh::Resource*> startWithRecords() {
  qh::startResourceServices(8);
  std::vector<qh::Resource*> records;
  for (int i = 0; i < kRecords; ++i)
    records.push_back(qh::getResource("Plain", "r" + std::to_string(i)));
  return records;
}

void bench_resource_refs_held(benchmark::State& state) {
  std::vector<qh::Resource*> records = startWithRecords();
  qh::Resource* held = records[kRecords / 2];
  qh::acquireResourceReference(held);
  waitUntilReady();
  for (auto _ : state) {
    qh::acquireResourceReference(held);
    qh::dropResourceReference(held);
  }
  state.SetItemsProcessed(state.iterations());
  qh::shutdownResourceServices();
}
BENCHMARK(bench_resource_refs_held);

void bench_resource_refs_last(benchmark::State& state) {
  std::vector<qh::Resource*> records = startWithRecords();
  qh::Resource* hub = records[0];
  for (int i = 1; i <= 8; ++i) qh::addResourceDependency(records[i], hub);
  qh::acquireResourceReference(hub);
  waitUntilReady();
  for (auto _ : state) {
    qh::dropResourceReference(hub);  // queues the hub and its eight dependents
    qh::acquireResourceReference(hub);
  }
  state.SetItemsProcessed(state.iterations());
  waitUntilReady();
  qh::shutdownResourceServices();
}
BENCHMARK(bench_resource_refs_last);

}  // namespace
