#include "platform/thread_end_values.h"

#include <windows.h>

#include <new>

#include "platform/thread_end_slot.h"

namespace qh {
namespace {

// Fiber-local storage: the system calls this on each thread that set a
// value, as the thread ends.
void NTAPI onThreadEnd(void* record) {
  if (!record) return;
  auto* values = static_cast<void**>(record);
  releaseThreadEndValues(values);
  delete[] values;
}

DWORD storageIndex() {
  static const DWORD index = FlsAlloc(onThreadEnd);
  return index;
}

}  // namespace

void** threadEndValues(bool create) {
  const DWORD index = storageIndex();
  if (index == FLS_OUT_OF_INDEXES) return nullptr;
  auto* values = static_cast<void**>(FlsGetValue(index));
  if (!values && create) {
    values = new (std::nothrow) void*[kMostThreadEndSlots]();
    if (values && !FlsSetValue(index, values)) {
      delete[] values;
      values = nullptr;
    }
  }
  return values;
}

}  // namespace qh
