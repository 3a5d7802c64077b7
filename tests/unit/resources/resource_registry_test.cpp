/*
 * Tests the registry that maps a kind and a normalised name to one shared record, including
 * lookups from many threads at once. It then sets dependents and reference counts by hand to check
 * how the code decides whether a Resource is still needed. The last tests cover the number of
 * loader threads and a complete start and shutdown, done twice.
 */
#include <gtest/gtest.h>

#include <SDL3/SDL_cpuinfo.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "resources/resource.h"
#include "resources/resource_services.h"
#include "tests/support/resource_test_kind.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

using test::ResourceServicesTest;

using ResourceRegistry = ResourceServicesTest;

TEST_F(ResourceRegistry, OneRecordPerKindAndNormalisedName) {
  Resource* plain = getResource("Image", "hero");
  EXPECT_EQ(getResource("Image", "hero"), plain);
  EXPECT_NE(getResource("Font", "hero"), plain);
  EXPECT_NE(getResource("Image", "hero "), plain);  // no parameters: blanks count

  Resource* variant = getResource("Image", R"(hero{"a":1,"b":[2]})");
  // The spellings differ in key order, blanks and line breaks, yet normalise to the same text and
  // so lead to the same record.
  for (const char* spelling : {R"(hero {"b":[2],"a":1})", R"(hero{ "a" : 1 , "b" : [ 2 ] })",
                               "hero  {\n\"b\":[2],\"a\":1}"})
    EXPECT_EQ(getResource("Image", spelling), variant) << spelling;
  EXPECT_NE(variant, plain);
  EXPECT_EQ(variant->name, "hero{\n\t\"a\" : 1,\n\t\"b\" : \n\t[\n\t\t2\n\t]\n}");
  EXPECT_EQ(variant->kindName, "Image");
  EXPECT_EQ(variant->parameters["a"].asInt(), 1);

  // A new record is empty and unloaded.
  std::lock_guard lock(plain->mutex);
  EXPECT_EQ(plain->state, ResourceState::Unloaded);
  EXPECT_EQ(plain->payload, nullptr);
  EXPECT_FALSE(plain->registered);
  EXPECT_TRUE(plain->parameters.isNull());
}

TEST_F(ResourceRegistry, ConcurrentLookupsShareOneRecordPerName) {
  constexpr int kThreads = 16;
  constexpr int kNames = 64;
  // The outer vector has its full size before any thread starts, and each thread appends only to
  // its own element, so no lock is needed here.
  std::vector<std::vector<Resource*>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kNames; ++i) {
        // Every other name has parameters, spelt differently on each thread.
        const std::string name = i % 2 ? "n" + std::to_string(i)
                                       : "n" + std::to_string(i) + std::string(t % 3, ' ') +
                                             R"({"v":)" + std::to_string(i) + "}";
        // For name 4, threads 0, 1 and 2 ask for "n4" with no, one and two blanks before {"v":4}.
        // All must get the same record.
        seen[t].push_back(getResource("Test", name));
      }
    });
  for (std::thread& thread : threads) thread.join();
  std::set<Resource*> distinct;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(seen[t], seen[0]) << "thread " << t;
    distinct.insert(seen[t].begin(), seen[t].end());
  }
  // Equal lists alone would also pass if different names shared a record; 64 distinct pointers
  // rule that out.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kNames));
}

TEST_F(ResourceRegistry, ClosureOfCycleAndOutsideHolds) {
  Resource* a = test("a");
  Resource* b = test("b");
  Resource* c = test("c");
  // Held to the end of the test, because dependents and reference counts are changed directly
  // below.
  std::lock_guard lock(referenceMutex);
  // a and b hold each other and nothing else holds either.
  a->dependents.insert(b);
  b->dependents.insert(a);
  a->referenceCount = b->referenceCount = 1;
  std::set<Resource*> closure;
  // The closure starts at the Resource itself and follows dependents upwards. True means that no
  // member is held from outside: a and b each have a count of 1, fully explained by the other.
  EXPECT_TRUE(collectResourceClosure(a, closure));
  EXPECT_EQ(closure, (std::set<Resource*>{a, b}));
  EXPECT_FALSE(isResourceNeeded(b));

  // One dependent and a count of 2: held from outside; 1 is not.
  c->dependents.insert(a);
  // A count above the number of dependents means that someone else holds a reference: here 2
  // against 1. At a count of 1 only a holds c, and a itself is held only within its cycle.
  c->referenceCount = 2;
  EXPECT_TRUE(isHeldFromOutside(c));
  EXPECT_TRUE(isResourceNeeded(c));
  c->referenceCount = 1;
  EXPECT_FALSE(isHeldFromOutside(c));
  EXPECT_FALSE(isResourceNeeded(c));

  // An outside hold anywhere up the chain keeps the whole chain.
  b->referenceCount = 2;
  // Emptied so that members collected by the earlier call do not affect this one.
  closure.clear();
  EXPECT_FALSE(collectResourceClosure(c, closure));
  EXPECT_TRUE(isResourceNeeded(c));

  // Leave the records consistent for the teardown.
  for (Resource* r : {a, b, c}) {
    r->dependents.clear();
    r->referenceCount = 0;
  }
}

TEST(ResourceLoaderCount, ClampedToOneToSixtyFour) {
  // Zero and negative processor counts still give one loader, and 64 is the ceiling: 65 and 128
  // both come out as 64.
  const std::vector<std::pair<int, unsigned>> cases = {{-3, 1}, {0, 1},   {1, 1},   {2, 2},
                                                       {8, 8},  {64, 64}, {65, 64}, {128, 64}};
  for (auto [processors, loaders] : cases)
    EXPECT_EQ(clampResourceLoaderCount(processors), loaders) << processors;
}

TEST(ResourceServices, MachineCountIsPrintedAndRestartWorks) {
  test::CapturedOutput output;
  // The second round shows that a shutdown leaves the global state fit for another start. Each
  // take also empties the captured text, so every round compares only its own line.
  for (int round = 0; round < 2; ++round) {
    startResourceServices();
    EXPECT_EQ(output.take(),
              "Number of resource loader threads: " +
                  std::to_string(clampResourceLoaderCount(SDL_GetNumLogicalCPUCores())) + "\n");
    EXPECT_TRUE(servicesUp.load());
    EXPECT_EQ(loaderThreads.size(), machineResourceLoaderCount());
    shutdownResourceServices();
    EXPECT_FALSE(servicesUp.load());
    EXPECT_TRUE(loaderThreads.empty());
    EXPECT_TRUE(resourceKinds.empty());
  }
}

}  // namespace
}  // namespace qh
