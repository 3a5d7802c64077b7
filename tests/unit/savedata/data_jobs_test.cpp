#include "savedata/data_jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/float_mode.h"
#include "savedata/save_files.h"
#include "savedata/save_format.h"
#include "tests/support/resource_test_kind.h"
#include "tests/support/savedata_test_support.h"

namespace qh {
namespace {

namespace fs = std::filesystem;
using test::addField;
using test::addVersion;
using test::hex;
using test::readBytes;

class DataJobs : public testing::Test, public DataJobDelivery {
 protected:
  DataJobs() {
    DataSchemaVersion& version = addVersion(schema, "v1");
    addField(version, DataFieldType::I64, "n");
    addField(version, DataFieldType::F32, "tiny");
  }

  std::unique_ptr<DataJob> job(const std::string& name, bool isLoad, bool withValues) {
    auto made = std::make_unique<DataJob>();
    made->fileName = name + ".qhs";
    made->isLoad = isLoad;
    if (withValues) {
      made->schemaName = "game";
      made->schema = &schema;
      made->values = std::make_unique<DataValues>();
    }
    return made;
  }
  void save(const std::string& name, std::int64_t n, double tiny = 0) {
    auto made = job(name, false, true);
    made->values->integers = {n};
    made->values->numbers = {tiny};
    queueDataJob(std::move(made));
  }
  void load(const std::string& name) { queueDataJob(job(name, true, true)); }
  void remove(const std::string& name) { queueDataJob(job(name, false, false)); }

  // The number saved in a file, or -1.
  std::int64_t numberIn(const std::string& file) {
    DataValues values;
    ParsedVersion parsed;
    if (parseSaveBytes(readBytes(folder.file(file)), "game", schema, values, parsed) !=
        kDataSuccess)
      return -1;
    return values.integers.at(0);
  }

  void deliver(DataJob& delivered) override {
    static const char* kResults[] = {"success", "missing", "badVersion", "corrupt"};
    std::string line =
        delivered.fileName + (delivered.isLoad ? " load " : " ") + kResults[delivered.result];
    if (delivered.isLoad && delivered.result == kDataSuccess)
      line += " " + std::to_string(delivered.values->integers.at(0));
    // What the file holds when its result arrives: nothing after it started.
    if (!delivered.isLoad && fs::exists(folder.file(delivered.fileName)))
      line += " holds " + std::to_string(numberIn(delivered.fileName));
    log.push_back(line);
  }

  // Waits until `count` jobs have posted, then runs a pass.
  bool passAfter(std::size_t count) {
    EXPECT_TRUE(test::waitFor([&] { return postedDataJobCount() == count; }));
    return runDataJobPass(this);
  }

  test::SaveFolder folder;
  DataSchema schema;
  std::vector<std::string> log;
};

TEST_F(DataJobs, JobsOfOneNameRunInTurnAndResultsArriveInNameOrder) {
  save("a", 1);
  save("a", 2);
  load("a");
  save("b", 10);
  EXPECT_FALSE(runDataJobPass(this));  // starts a's first save and b's
  // Queued while they run: started beside a's second save, whichever of the
  // two ends first.
  remove("c");
  EXPECT_FALSE(passAfter(2));  // delivers both, then starts a's second save and the delete
  EXPECT_FALSE(passAfter(2));  // delivers those in name order, then starts the load
  EXPECT_TRUE(passAfter(1));
  EXPECT_TRUE(runDataJobPass(this));
  EXPECT_EQ(log, (std::vector<std::string>{"a.qhs success holds 1", "b.qhs success holds 10",
                                           "a.qhs success holds 2", "c.qhs success",
                                           "a.qhs load success 2"}));
  EXPECT_EQ(numberIn("a.qhsb"), 1);  // the first save became the backup
}

TEST_F(DataJobs, AJobWhoseThreadCannotStartIsDeliveredMissingAndTheNextOneRuns) {
  setDataThreadStart([](DataJob*) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  save("a", 1);
  remove("b");
  EXPECT_TRUE(runDataJobPass(this));  // both delivered at once: nothing runs
  EXPECT_EQ(log, (std::vector<std::string>{"a.qhs missing", "b.qhs missing"}));
  EXPECT_FALSE(fs::exists(folder.file("a.qhs")));
  setDataThreadStart(nullptr);
  save("a", 2);
  EXPECT_FALSE(runDataJobPass(this));
  EXPECT_TRUE(passAfter(1));
  EXPECT_EQ(log.back(), "a.qhs success holds 2");
}

// A pass entered from a delivery (a finaliser asking isDataReady) changes
// nothing and tells whether anything is left once the outer pass is done.
TEST_F(DataJobs, APassDuringADeliveryTellsWhatTheOuterPassLeaves) {
  struct Asking : DataJobDelivery {
    std::vector<std::string> answers;
    void deliver(DataJob& job) override {
      answers.push_back(job.fileName + (runDataJobPass(this) ? " ready" : " busy"));
    }
  } asking;
  save("a", 1);
  save("b", 2);
  EXPECT_FALSE(runDataJobPass(&asking));
  ASSERT_TRUE(test::waitFor([] { return postedDataJobCount() == 2; }));
  EXPECT_TRUE(runDataJobPass(&asking));
  EXPECT_EQ(asking.answers, (std::vector<std::string>{"a.qhs busy", "b.qhs ready"}));

  // Still queued behind the delivered one: busy.
  asking.answers.clear();
  save("c", 1);
  save("c", 2);
  EXPECT_FALSE(runDataJobPass(&asking));
  ASSERT_TRUE(test::waitFor([] { return postedDataJobCount() == 1; }));
  EXPECT_FALSE(runDataJobPass(&asking));
  EXPECT_EQ(asking.answers, (std::vector<std::string>{"c.qhs busy"}));
  while (!runDataJobPass(&asking)) std::this_thread::yield();
}

TEST_F(DataJobs, TheDrainRunsSavesAndDeletesAndDropsLoads) {
  save("gone", 1);
  save("running", 3);
  while (!runDataJobPass(this)) std::this_thread::yield();
  log.clear();

  load("running");
  EXPECT_FALSE(runDataJobPass(this));  // a load that runs when the drain starts
  save("x", 7, 1e-40);
  load("gone");
  remove("gone");  // queued behind a load that the drain drops
  load("never");
  std::thread drain([] {
    setMainThreadFloatMode();
    EXPECT_EQ(currentFloatModeBits(), kDenormalsAreZeroBits);
    drainSaveDataJobs();
  });
  drain.join();
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(fs::exists(folder.file("gone.qhs")));
  // The binary32 of 1e-40 is subnormal: flushed, it would be 00 00 00 00.
  const std::string bytes = hex(readBytes(folder.file("x.qhs")));
  EXPECT_EQ(bytes.substr(bytes.size() - 17), "C2 16 01 00 00 00") << bytes;
  EXPECT_TRUE(runDataJobPass(this));
}

// A save held in the middle of its file, as when the game must end at once
// while it is written.
struct HeldSave {
  std::mutex mutex;
  std::condition_variable changed;
  bool writing = false;
  bool released = false;
} heldSave;

void holdInMidWrite(SaveStep step) {
  if (step != SaveStep::MidWrite) return;
  std::unique_lock lock(heldSave.mutex);
  heldSave.writing = true;
  heldSave.changed.notify_all();
  heldSave.changed.wait(lock, [] { return heldSave.released; });
}

// The wait of an end that cannot run another pass: it ends at its deadline
// while a started save still writes, and as soon as that save has written
// its file; jobs only queued do not count.
TEST_F(DataJobs, TheWaitForStartedJobsEndsOnceTheirFilesAreWritten) {
  using Clock = std::chrono::steady_clock;
  heldSave.writing = false;
  heldSave.released = false;
  EXPECT_TRUE(awaitStartedDataJobs(Clock::now()));
  setSaveStepObserver(holdInMidWrite);
  save("a", 1);
  save("a", 2);  // queued behind the first
  EXPECT_FALSE(runDataJobPass(this));
  {
    std::unique_lock lock(heldSave.mutex);
    heldSave.changed.wait(lock, [] { return heldSave.writing; });
  }
  EXPECT_FALSE(awaitStartedDataJobs(Clock::now()));
  {
    std::lock_guard lock(heldSave.mutex);
    heldSave.released = true;
  }
  heldSave.changed.notify_all();
  // A limit only a wait that misses the post reaches.
  EXPECT_TRUE(awaitStartedDataJobs(Clock::now() + std::chrono::seconds(60)));
  setSaveStepObserver(nullptr);
  EXPECT_EQ(numberIn("a.qhs"), 1);
  EXPECT_FALSE(runDataJobPass(this));  // delivers it, starts the second
  EXPECT_TRUE(passAfter(1));
  EXPECT_EQ(log, (std::vector<std::string>{"a.qhs success holds 1", "a.qhs success holds 2"}));
}

}  // namespace
}  // namespace qh
