#pragma once

// Between ThreadEndSlot's system-neutral part and each system's storage of
// a thread's values.

namespace qh {

// The calling thread's kMostThreadEndSlots values; with `create` made when
// the thread has none yet (null only when that fails), else null then.
void** threadEndValues(bool create);

// Runs each slot's release on `values`; called by the system's storage as
// the thread ends.
void releaseThreadEndValues(void** values);

}  // namespace qh
