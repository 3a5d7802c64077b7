/*
 * Keeps the per-frame callbacks in two lists that are filled under a mutex, ordered by priority
 * and then walked without a lock. Sorting sets the flag that both add functions assert on, so
 * registration has to be finished before the loop sorts.
 */
#include "core/frame_hooks.h"

#include <cassert>

namespace qh {
namespace {

// Insertion sort: stable, and the lists hold a handful of entries.
void sortByPriority(std::vector<FrameHook>& hooks) {
  for (std::size_t i = 1; i < hooks.size(); ++i) {
    FrameHook hook = hooks[i];
    std::size_t j = i;
    // The strict comparison stops the shift at an equal priority, so priorities 5, 1, 5 become 1,
    // 5, 5 with the two fives still in their original order.
    while (j > 0 && compareHookPriority(hook, hooks[j - 1])) {
      hooks[j] = hooks[j - 1];
      --j;
    }
    hooks[j] = hook;
  }
}

void runAll(std::span<const FrameHook> hooks) {
  for (const FrameHook& hook : hooks) hook.function();
}

}  // namespace

bool compareHookPriority(const FrameHook& a, const FrameHook& b) { return a.priority < b.priority; }

void FrameHookLists::addUpdateHook(FrameHook hook) {
  std::lock_guard lock(mutex_);
  assert(!sorted_ && "hooks are added only before the game thread starts");
  updateHooks_.push_back(hook);
}

void FrameHookLists::addDrawHook(FrameHook hook) {
  std::lock_guard lock(mutex_);
  assert(!sorted_ && "hooks are added only before the game thread starts");
  drawHooks_.push_back(hook);
}

void FrameHookLists::sort() {
  std::lock_guard lock(mutex_);
  sortByPriority(drawHooks_);
  sortByPriority(updateHooks_);
  sorted_ = true;
}

void FrameHookLists::runUpdateHooks() const { runAll(updateHooks_); }

void FrameHookLists::runDrawHooks() const { runAll(drawHooks_); }

FrameHookLists& frameHooks() {
  static FrameHookLists lists;
  return lists;
}

}  // namespace qh
