/*
 * Gives each ThreadEndSlot an index into the per-thread array from threadEndValues and the same
 * entry in slotReleases, which releaseThreadEndValues walks as a thread ends.
 */
#include "platform/thread_end_slot.h"

#include <atomic>
#include <cstdlib>

#include "platform/thread_end_values.h"

namespace qh {
namespace {

std::atomic<std::size_t> slotCount{0};
void (*slotReleases[kMostThreadEndSlots])(void*) = {};

}  // namespace

ThreadEndSlot::ThreadEndSlot(void (*release)(void* value)) : index_(slotCount.fetch_add(1)) {
  if (index_ >= kMostThreadEndSlots) std::abort();  // a fixed count: raise it
  slotReleases[index_] = release;
}

void* ThreadEndSlot::get() const {
  void** values = threadEndValues(false);
  return values ? values[index_] : nullptr;
}

void ThreadEndSlot::set(void* value) const {
  // Storing null asks for no array: a thread without one reads null already.
  if (void** values = threadEndValues(value != nullptr)) values[index_] = value;
}

void releaseThreadEndValues(void** values) {
  for (std::size_t i = 0; i < kMostThreadEndSlots; ++i) {
    void* value = values[i];
    // Cleared before the release runs, so the array no longer holds a pointer being released.
    values[i] = nullptr;
    if (value && slotReleases[i]) slotReleases[i](value);
  }
}

}  // namespace qh
