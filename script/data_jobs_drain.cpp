#include "script/project.h"

namespace qh {

// Save data has no jobs yet; its subsystem brings this pass with it.
void drainDataJobs() {}

}  // namespace qh
