/*
 * Checks randomU32 against the 32-bit Mersenne Twister, first on one thread and then on eight. The
 * generator is shared by all threads, so each test seeds it again before drawing.
 */
#include "core/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "core/random_seed.h"

namespace qh {
namespace {

TEST(RandomU32, FollowsTheMersenneTwisterSequence) {
  seedRandomU32(5489);
  EXPECT_EQ(randomU32(), 3499211612u);
  // Skips outputs 2 to 9999, so the next draw is the 10,000th, whose value the C++ standard gives
  // for seed 5489.
  for (int i = 2; i < 10000; ++i) randomU32();
  EXPECT_EQ(randomU32(), 4123659995u);
}

TEST(RandomU32, ThreadsShareOneSequenceWithoutLosingOrRepeatingOutputs) {
  constexpr int kThreads = 8, kEach = 10000;
  seedRandomU32(5489);
  // Sized before the threads start: each thread appends to its own inner vector and the outer one
  // never moves.
  std::vector<std::vector<std::uint32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kEach; ++i) drawn[t].push_back(randomU32());
    });
  for (auto& thread : threads) thread.join();

  std::vector<std::uint32_t> together;
  for (const auto& part : drawn) together.insert(together.end(), part.begin(), part.end());
  // Which thread gets which output is unpredictable, so both sets are sorted. Equality then means
  // that no output was lost or handed out twice.
  std::mt19937 replay(5489);
  std::vector<std::uint32_t> expected(kThreads * kEach);
  for (auto& value : expected) value = replay();
  std::sort(together.begin(), together.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(together, expected);
}

}  // namespace
}  // namespace qh
