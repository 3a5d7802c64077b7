#include "platform/thread_end_values.h"

#include "platform/thread_end_slot.h"

namespace qh {
namespace {

// glibc runs a thread_local object's destructor at the thread's end, after
// the thread's own code, on every way out of it.
struct ThreadValues {
  void* values[kMostThreadEndSlots] = {};
  ~ThreadValues() { releaseThreadEndValues(values); }
};

thread_local ThreadValues threadValues;

}  // namespace

void** threadEndValues(bool) { return threadValues.values; }

}  // namespace qh
