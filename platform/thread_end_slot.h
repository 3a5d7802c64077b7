#pragma once

#include <cstddef>

namespace qh {

// One pointer per thread, whose `release` runs on each thread that stored a
// value (not null) when that thread ends. C++ thread_local objects with
// destructors are not safe everywhere (a MinGW program crashes at the end
// of a thread that constructed one); the system's own thread-end
// callbacks are. Slots are process-wide objects, made during static
// initialisation; at most kMostThreadEndSlots of them.
inline constexpr std::size_t kMostThreadEndSlots = 8;

class ThreadEndSlot {
 public:
  explicit ThreadEndSlot(void (*release)(void* value));
  ThreadEndSlot(const ThreadEndSlot&) = delete;
  ThreadEndSlot& operator=(const ThreadEndSlot&) = delete;

  // The calling thread's value; null until it stored one.
  void* get() const;
  // Replaces the calling thread's value (the old one is not released).
  void set(void* value) const;

 private:
  std::size_t index_;
};

}  // namespace qh
