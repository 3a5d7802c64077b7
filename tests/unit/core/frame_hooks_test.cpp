/*
 * Registers hooks in a FrameHookLists, sorts it, and checks the order of the update and draw
 * lists, lowest priority first. The first test runs the hooks, which log their own names; the
 * second leaves them unrun and turns the function pointers of the sorted lists back into names.
 * Both finish registering before they call sort().
 */
#include "core/frame_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace qh {
namespace {

// Each stand-in hook appends its name to the run log.
std::vector<std::string> runLog;

// Hooks are plain function pointers and carry no data, so each N makes a separate function that
// knows its own number.
template <int N>
void standIn() {
  runLog.push_back("hook" + std::to_string(N));
}

struct NamedHook {
  const char* name;
  FrameHook hook;
};

// Matches on the function pointer alone and ignores the priority. A function missing from `known`
// adds no name, and a hook registered twice is named twice.
std::vector<std::string> namesOf(std::span<const FrameHook> hooks,
                                 const std::vector<NamedHook>& known) {
  std::vector<std::string> names;
  for (const FrameHook& hook : hooks)
    for (const NamedHook& entry : known)
      if (entry.hook.function == hook.function) names.push_back(entry.name);
  return names;
}

TEST(FrameHooks, EqualPrioritiesKeepRegistrationOrder) {
  struct Case {
    std::vector<std::int32_t> priorities;  // registration order, hook i has priority [i]
    std::vector<std::string> expected;     // run order
  };
  // In the second case hooks 1 and 3 share -1 and run first in the order they were added, then
  // hook 4 at 0, then hooks 0 and 2 at 5. An unstable sort could swap the equal ones.
  const std::vector<Case> cases = {
      {{0, 0, 0}, {"hook0", "hook1", "hook2"}},
      {{5, -1, 5, -1, 0}, {"hook1", "hook3", "hook4", "hook0", "hook2"}},
      {{3, 2, 1, 0}, {"hook3", "hook2", "hook1", "hook0"}},
      {{-1000, 0, -1000, 10, 0, -1000}, {"hook0", "hook2", "hook5", "hook1", "hook4", "hook3"}},
  };
  void (*const functions[])() = {standIn<0>, standIn<1>, standIn<2>,
                                 standIn<3>, standIn<4>, standIn<5>};
  for (const Case& c : cases) {
    FrameHookLists lists;
    for (std::size_t i = 0; i < c.priorities.size(); ++i) {
      lists.addUpdateHook({functions[i], c.priorities[i]});
      lists.addDrawHook({functions[i], c.priorities[i]});
    }
    lists.sort();
    // The log is a global compared as a whole, so it is emptied before each of the two runs.
    runLog.clear();
    lists.runUpdateHooks();
    EXPECT_EQ(runLog, c.expected);
    runLog.clear();
    lists.runDrawHooks();
    EXPECT_EQ(runLog, c.expected);
  }
}

void applyGameResolutionStandIn() {}
void audioFrameHookStandIn() {}
void stepPhysicsStandIn() {}
void updateHookStandIn() {}
void finishLoadedResourcesStandIn() {}
void drawHookStandIn() {}
void rotateLogRepeatsStandIn() {}

TEST(FrameHooks, SystemHooksFromTwoThreadsSortIntoTheirTable) {
  const std::vector<NamedHook> known = {
      {"applyGameResolution", {applyGameResolutionStandIn, -1000}},
      {"audioFrameHook", {audioFrameHookStandIn, -10}},
      {"stepPhysics", {stepPhysicsStandIn, -1}},
      {"updateHook", {updateHookStandIn, 0}},
      {"finishLoadedResources", {finishLoadedResourcesStandIn, 0}},
      {"drawHook", {drawHookStandIn, 0}},
      {"rotateLogRepeats", {rotateLogRepeatsStandIn, 10}},
  };
  // Repeated so that the two threads get many chances to interleave differently.
  for (int round = 0; round < 50; ++round) {
    FrameHookLists lists;
    // The services task registers in its own order while the main thread
    // brings up the renderer.
    std::thread servicesTask([&] {
      lists.addDrawHook({rotateLogRepeatsStandIn, 10});
      lists.addUpdateHook({stepPhysicsStandIn, -1});
      lists.addUpdateHook({updateHookStandIn, 0});
      lists.addDrawHook({drawHookStandIn, 0});
      lists.addUpdateHook({audioFrameHookStandIn, -10});
      lists.addUpdateHook({finishLoadedResourcesStandIn, 0});
    });
    lists.addUpdateHook({applyGameResolutionStandIn, -1000});
    // The join comes before sort() so that all hooks are in, and before `lists` goes out of scope
    // while the lambda still refers to it.
    servicesTask.join();
    lists.sort();
    // updateHook and finishLoadedResources tie at 0, but one thread adds both, so their order is
    // fixed. The main thread's hook may land anywhere; its priority of -1000 is unique and puts it
    // first regardless.
    EXPECT_EQ(namesOf(lists.updateHooks(), known),
              (std::vector<std::string>{"applyGameResolution", "audioFrameHook", "stepPhysics",
                                        "updateHook", "finishLoadedResources"}));
    EXPECT_EQ(namesOf(lists.drawHooks(), known),
              (std::vector<std::string>{"drawHook", "rotateLogRepeats"}));
  }
}

}  // namespace
}  // namespace qh
