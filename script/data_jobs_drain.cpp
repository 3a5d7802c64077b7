#include <atomic>

#include "script/data_job_hooks.h"
#include "script/project.h"

namespace qh {
namespace {

// Installed on the start-up path, read by the game thread and the main
// thread's teardown.
std::atomic<bool (*)(lua_State*)> installedUpdate{nullptr};
std::atomic<void (*)()> installedDrain{nullptr};

}  // namespace

void installDataJobHooks(DataJobHooks hooks) {
  installedUpdate.store(hooks.update);
  installedDrain.store(hooks.drain);
}

void updateDataJobsHook(lua_State* L) {
  if (auto* update = installedUpdate.load()) update(L);
}

void drainDataJobs() {
  if (auto* drain = installedDrain.load()) drain();
}

}  // namespace qh
