#include "savedata/data_jobs.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/float_mode.h"
#include "savedata/save_files.h"
#include "savedata/save_format.h"

namespace qh {
namespace {

struct RunningJob {
  std::thread thread;
  std::unique_ptr<DataJob> job;  // the thread works on it until it posts
};

// A delivered job on its way out; joins its thread whatever happens.
struct RetiringJob {
  std::string fileName;
  std::thread thread;
  std::unique_ptr<DataJob> job;

  RetiringJob(std::string name, RunningJob& running)
      : fileName(std::move(name)), thread(std::move(running.thread)), job(std::move(running.job)) {}
  RetiringJob(RetiringJob&&) noexcept = default;
  RetiringJob& operator=(RetiringJob&&) noexcept = default;
  ~RetiringJob() {
    if (thread.joinable()) thread.join();
  }
};

std::mutex dataJobMutex;
// Guarded by dataJobMutex, all ordered by file name.
std::map<std::string, std::deque<std::unique_ptr<DataJob>>, std::less<>> pendingDataJobs;
std::map<std::string, RunningJob, std::less<>> runningDataJobs;
// Jobs whose thread has posted. Its capacity always covers every running job,
// so posting never allocates.
std::vector<DataJob*> finishedDataJobs;
// Started jobs whose thread has not posted yet; every post notifies.
std::size_t jobsAtWork = 0;
std::condition_variable jobPosted;

std::thread startRealThread(DataJob* job) { return std::thread(runDataWorker, job); }
DataThreadStart dataThreadStart = startRealThread;

// What the running pass still has in hand, for a pass entered during one of
// its deliveries (game thread only).
struct PassInHand {
  std::size_t retiring = 0;  // still in runningDataJobs
  std::size_t waiting = 0;   // not yet delivered, the one in delivery aside
};
PassInHand inHand;

void runBody(DataJob& job) {
  if (job.isLoad)
    loadJobMain(job);
  else if (job.values)
    saveJobMain(job);
  else
    deleteJobMain(job);
}

void post(DataJob* job) {
  {
    std::lock_guard lock(dataJobMutex);
    finishedDataJobs.push_back(job);
    --jobsAtWork;
  }
  jobPosted.notify_all();
}

// Starts `job` under the lock. A load without a delivery is dropped; a job
// whose thread cannot start goes to `failed` with "missing".
void startJob(std::unique_ptr<DataJob> job, bool delivering,
              std::vector<std::unique_ptr<DataJob>>& failed) {
  if (job->isLoad && !delivering) return;
  const std::string name = job->fileName;
  auto entry = runningDataJobs.end();
  try {
    finishedDataJobs.reserve(runningDataJobs.size() + 1);
    entry = runningDataJobs.try_emplace(name).first;
    entry->second.job = std::move(job);
    entry->second.thread = dataThreadStart(entry->second.job.get());
    ++jobsAtWork;  // under the lock: the thread cannot post before this
  } catch (...) {
    if (entry != runningDataJobs.end()) {
      job = std::move(entry->second.job);
      runningDataJobs.erase(entry);
    }
    if (job) {
      job->result = kDataMissing;
      failed.push_back(std::move(job));
    }
  }
}

// Under the lock: the first queued job of every idle name, in name order.
void startQueuedJobs(bool delivering, std::vector<std::unique_ptr<DataJob>>& failed) {
  for (auto queue = pendingDataJobs.begin(); queue != pendingDataJobs.end();) {
    if (runningDataJobs.contains(queue->first)) {
      ++queue;
      continue;
    }
    std::unique_ptr<DataJob> job = std::move(queue->second.front());
    queue->second.pop_front();
    queue = queue->second.empty() ? pendingDataJobs.erase(queue) : std::next(queue);
    startJob(std::move(job), delivering, failed);
  }
}

// Under the lock: whether a pass now would deliver or start anything.
bool passWouldMove() {
  if (!finishedDataJobs.empty()) return true;
  if (runningDataJobs.empty()) return true;  // what is queued starts, or all is done
  for (const auto& queue : pendingDataJobs)
    if (!runningDataJobs.contains(queue.first)) return true;
  return false;
}

}  // namespace

void queueDataJob(std::unique_ptr<DataJob> job) {
  std::lock_guard lock(dataJobMutex);
  auto& queue = pendingDataJobs[job->fileName];
  queue.push_back(std::move(job));
}

bool runDataJobPass(DataJobDelivery* delivery) {
  // Deliveries run script code (finalisers, metamethods) that may come back
  // here; such a pass changes nothing and tells whether the running pass
  // leaves anything behind.
  thread_local bool passRunning = false;
  if (passRunning) {
    std::lock_guard lock(dataJobMutex);
    return pendingDataJobs.empty() && finishedDataJobs.empty() &&
           runningDataJobs.size() == inHand.retiring && inHand.waiting == 0;
  }
  passRunning = true;
  struct EndPass {
    ~EndPass() {
      passRunning = false;
      inHand = {};
    }
  } endPass;

  std::vector<RetiringJob> retiring;
  {
    std::lock_guard lock(dataJobMutex);
    retiring.reserve(finishedDataJobs.size());
    for (DataJob* finished : finishedDataJobs) {
      auto running = runningDataJobs.find(finished->fileName);
      retiring.emplace_back(running->first, running->second);
    }
    finishedDataJobs.clear();
  }
  std::stable_sort(
      retiring.begin(), retiring.end(),
      [](const RetiringJob& a, const RetiringJob& b) { return a.fileName < b.fileName; });
  inHand = {retiring.size(), retiring.size()};
  for (RetiringJob& job : retiring) {
    --inHand.waiting;
    if (delivery) delivery->deliver(*job.job);
    job.thread.join();
    job.job.reset();
  }

  bool idle = false;
  for (;;) {
    std::vector<std::unique_ptr<DataJob>> failed;
    {
      std::lock_guard lock(dataJobMutex);
      for (const RetiringJob& job : retiring) runningDataJobs.erase(job.fileName);
      retiring.clear();
      inHand.retiring = 0;
      startQueuedJobs(delivery != nullptr, failed);
      idle = pendingDataJobs.empty() && runningDataJobs.empty();
    }
    if (failed.empty()) break;
    inHand.waiting = failed.size();
    for (std::unique_ptr<DataJob>& job : failed) {
      --inHand.waiting;
      if (delivery) delivery->deliver(*job);
    }
  }
  return idle;
}

void setDataThreadStart(DataThreadStart start) {
  dataThreadStart = start ? start : startRealThread;
}

std::size_t postedDataJobCount() {
  std::lock_guard lock(dataJobMutex);
  return finishedDataJobs.size();
}

void drainSaveDataJobs() {
  // Between passes only a post changes anything (nothing is queued any
  // more): the wait sleeps until one, however long a save takes to write.
  while (!runDataJobPass(nullptr)) {
    std::unique_lock lock(dataJobMutex);
    jobPosted.wait(lock, passWouldMove);
  }
}

bool awaitStartedDataJobs(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(dataJobMutex);
  return jobPosted.wait_until(lock, deadline, [] { return jobsAtWork == 0; });
}

void runDataWorker(DataJob* job) {
  enterEngineThread();
  try {
    runBody(*job);
  } catch (...) {
    // Out of memory on this thread: reported like a file that failed.
    job->result = kDataMissing;
    if (!job->isLoad) job->values.reset();
  }
  post(job);
}

}  // namespace qh
