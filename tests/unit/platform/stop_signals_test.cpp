// The stop signals' forwarding ends with the handler it found (SDL's) in
// place, even while a signal is being handled on another thread: a handler of
// ours that finished after the end could put itself back, and the next
// SIGINT would reach SDL's handler after SDL had ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/stop_signals.h"

namespace qh {
namespace {

#ifndef _WIN32
std::atomic<bool> entered{false};
std::atomic<bool> left{false};

// Stands for SDL's handler, which puts itself back each time it runs; this
// one takes its time, as a handler on a thread the system put aside.
extern "C" void slowHandler(int signal) {
  std::signal(signal, slowHandler);
  entered.store(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  left.store(true);
}

using Handler = void (*)(int);

Handler handlerInPlace(int signal) {
  const Handler current = std::signal(signal, SIG_DFL);
  std::signal(signal, current);
  return current;
}
#endif

TEST(StopSignals, TheEndWaitsForAHandlerUnderWayAndLeavesTheFoundOneInPlace) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no stop signals: its console handler stays in place";
#else
  entered.store(false);
  left.store(false);
  std::signal(SIGINT, slowHandler);
  beginForwardingStopRequests();
  ASSERT_NE(handlerInPlace(SIGINT), slowHandler);
  std::thread other([] { std::raise(SIGINT); });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!entered.load() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  const bool handling = entered.load();
  endForwardingStopRequests();
  // Ours runs the slow one and then its own steps: all of them are done.
  const bool handled = left.load();
  other.join();
  ASSERT_TRUE(handling) << "the signal was not handled";
  EXPECT_TRUE(handled) << "the end left a handler of ours under way";
  EXPECT_EQ(handlerInPlace(SIGINT), slowHandler);
  std::signal(SIGINT, SIG_DFL);
#endif
}

}  // namespace
}  // namespace qh
