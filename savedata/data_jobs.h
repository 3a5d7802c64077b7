#pragma once

// Save-data jobs: every save, load and delete runs on a thread of its own.
// Jobs on one file name run strictly one after another, the next starting
// only in the pass that delivered the previous one's result; different names
// run side by side.
//
// Threads and locks: passes and queueing run on the game thread (the main
// thread's drain at shutdown). Job threads touch their own job, the schemas
// and the files, and take the job mutex only to post. The job mutex is never
// held across a delivery, a join, the user folder's path or a file lookup.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "savedata/data_records.h"
#include "script/data_schema.h"

namespace qh {

struct DataJob {
  std::string fileName;  // the save name + ".qhs", inside the user folder
  std::string schemaName;
  std::string versionName;  // set by a load from the file it read
  // A save's values, a load's record to fill; a delete has none. One owner at
  // a time: the queue, the job thread, the finished list, the delivery.
  std::unique_ptr<DataValues> values;
  const DataSchema* schema = nullptr;  // the project's; none for a delete
  int luaRef = -2;                     // LUA_NOREF until the result table is made
  bool isLoad = false;
  const DataSchemaVersion* schemaVersion = nullptr;  // set by a load
  std::int32_t result = 0;
  // A save whose data cannot be written: reports "missing", touches no file.
  bool refused = false;

  bool isSave() const { return !isLoad && values != nullptr; }
};

// Hands finished jobs to the scripts; called with no lock held.
class DataJobDelivery {
 public:
  virtual void deliver(DataJob& job) = 0;

 protected:
  ~DataJobDelivery() = default;
};

// Appends the job to the queue of its file name. Does not run a pass.
void queueDataJob(std::unique_ptr<DataJob> job);

// One pass: delivers every posted result in file-name order, joins and frees
// its job, then starts the first queued job of every idle name in file-name
// order. Without a delivery (the shutdown drain) nothing is delivered and
// queued loads are dropped. True when nothing is queued, running or waiting
// for delivery afterwards. A pass entered during a delivery changes nothing
// and answers the same for the moment the outer pass is done with the
// deliveries it holds; the outer pass starts what was queued meanwhile.
bool runDataJobPass(DataJobDelivery* delivery);

// How a job's thread starts; null restores the real start. Tests pass one
// that throws std::system_error, as a thread that cannot start does.
using DataThreadStart = std::thread (*)(DataJob* job);
void setDataThreadStart(DataThreadStart start);

// Jobs whose thread has posted and that wait for the next pass.
std::size_t postedDataJobCount();

// Passes without a delivery until none is left; between two passes it sleeps
// until a job's thread posts. For the end, once nothing is queued any more.
void drainSaveDataJobs();

// Any thread, when no pass can come any more (the game ends at once): waits
// until every job whose thread was started has written its file and posted,
// or until `deadline`; true when none is still at work.
bool awaitStartedDataJobs(std::chrono::steady_clock::time_point deadline);

// The entry of a job thread: clears the main thread's float bits, runs the
// job's body and posts the job. No exception leaves it.
void runDataWorker(DataJob* job);

}  // namespace qh
