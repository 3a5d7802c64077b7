#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace qh {

// Per-frame work of a subsystem. Update hooks run in every frame, draw hooks
// only in drawn frames; lower priorities run first.
struct FrameHook {
  void (*function)();
  std::int32_t priority;
};

bool compareHookPriority(const FrameHook& a, const FrameHook& b);

// The update and draw lists. Hooks are appended from several threads during
// start-up, sorted once when the game thread starts, and then only read.
class FrameHookLists {
 public:
  void addUpdateHook(FrameHook hook);
  void addDrawHook(FrameHook hook);

  // Stable ascending sort, draw list first; equal priorities keep their
  // registration order. Called once before the first frame.
  void sort();

  // Read without the lock: only valid once sorted.
  std::span<const FrameHook> updateHooks() const { return updateHooks_; }
  std::span<const FrameHook> drawHooks() const { return drawHooks_; }
  void runUpdateHooks() const;
  void runDrawHooks() const;

 private:
  std::mutex mutex_;
  std::vector<FrameHook> updateHooks_;
  std::vector<FrameHook> drawHooks_;
  bool sorted_ = false;
};

// The engine's own lists.
FrameHookLists& frameHooks();

inline void addUpdateHook(FrameHook hook) { frameHooks().addUpdateHook(hook); }
inline void addDrawHook(FrameHook hook) { frameHooks().addDrawHook(hook); }

}  // namespace qh
