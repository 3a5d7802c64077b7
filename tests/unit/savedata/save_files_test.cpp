/*
 * Checks that saving, loading and deleting keep one whole generation of data on disk when saves
 * are refused, cut short or killed and when files are corrupt, newer or absent. Jobs are filled in
 * by hand and run by calling the job functions directly, so a result can be read as soon as the
 * call returns. Each generation repeats its number in all its texts, which lets a load prove which
 * save it came from. Size limits and kills are tried in child processes that save into the
 * parent's folder; the parent then inspects or loads what they left.
 */
#include "savedata/save_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "savedata/save_format.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/savedata_test_support.h"
#include "tests/support/test_child.h"

namespace qh {
namespace {

namespace fs = std::filesystem;
using test::addField;
using test::addVersion;
using test::Bytes;
using test::readBytes;
using test::writeBytes;

// The backup is this name with "b" added (slot.qhsb) and the temporary file is this name with
// ".tmp" added.
constexpr const char* kFile = "slot.qhs";

// One generation of data: its number, and a tree whose every text carries it,
// so that a file mixing two generations shows.
DataValues generation(std::int64_t number, int entries, std::size_t textSize = 100) {
  // Values lie in one vector per kind, so what is filled here must match gameSchema(): one I64 and
  // one table.
  DataValues values;
  values.integers = {number};
  DataRecord& tree = values.tables.emplace_back();
  // The dots end the number, so that generation 1 ("1.") is not taken for generation 12 ("12.").
  // load() looks for that first dot, so textSize must be at least 1.
  const std::string text = std::to_string(number) + std::string(textSize, '.');
  for (int i = 0; i < entries; ++i) tree.stringsByIndex.push_back({i, text});
  return values;
}

DataSchema gameSchema() {
  DataSchema schema;
  DataSchemaVersion& version = addVersion(schema, "v1");
  addField(version, DataFieldType::I64, "generation");
  addField(version, DataFieldType::Table, "tree");
  return schema;
}

// Runs the whole save before returning. The job must also have given up its values by then,
// whether the save succeeded or failed.
std::int32_t saveGeneration(DataSchema& schema, std::int64_t number, int entries = 4,
                            std::size_t textSize = 100) {
  DataJob job;
  job.fileName = kFile;
  job.schemaName = "game";
  job.schema = &schema;
  job.values = std::make_unique<DataValues>(generation(number, entries, textSize));
  saveJobMain(job);
  EXPECT_EQ(job.values, nullptr);
  return job.result;
}

class SaveFiles : public testing::Test {
 protected:
  SaveFiles() : schema(gameSchema()) {
    // The copy keeps "v1" and adds "v9" with the same fields, so a file written with it differs
    // from this schema's files in the version it names, not in its layout.
    newer = schema;
    newer.currentVersion = "v9";
    newer.versions["v9"] = schema.versions["v1"];
  }

  std::int32_t save(std::int64_t number, int entries = 4, std::size_t textSize = 100) {
    return saveGeneration(schema, number, entries, textSize);
  }

  // A generation of -1 means that nothing was loaded; the tests use no negative generation.
  struct Loaded {
    std::int32_t result = -1;
    std::int64_t generation = -1;
  };

  // Loads and checks that the tree belongs to the generation read.
  Loaded load() {
    DataJob job;
    job.fileName = kFile;
    job.schemaName = "game";
    job.schema = &schema;
    job.values = std::make_unique<DataValues>();
    job.isLoad = true;
    loadJobMain(job);
    // A failed load returns before the values are looked at, since they need not hold an integer
    // or a table then.
    Loaded loaded{job.result, -1};
    if (job.result != kDataSuccess) return loaded;
    loaded.generation = job.values->integers.at(0);
    const std::string prefix = std::to_string(loaded.generation) + ".";
    for (const auto& entry : job.values->tables.at(0).stringsByIndex)
      if (entry.value.compare(0, prefix.size(), prefix) != 0) ADD_FAILURE() << "mixed generations";
    return loaded;
  }

  // A delete needs the file name alone: no schema and no values.
  std::int32_t remove() {
    DataJob job;
    job.fileName = kFile;
    deleteJobMain(job);
    return job.result;
  }

  // Gives the bytes a save should leave on disk. The four entries match the default of save(), so
  // the result can be compared with a file byte for byte.
  Bytes fileOf(const DataSchema& as, std::int64_t number) {
    Bytes bytes;
    EXPECT_TRUE(serialiseSaveData("game", as, generation(number, 4), bytes));
    return bytes;
  }

  fs::path main() const { return folder.file(kFile); }
  fs::path backup() const { return folder.file(std::string(kFile) + "b"); }

  test::SaveFolder folder;
  DataSchema schema;
  DataSchema newer;  // writes a version this schema lacks
};

// The observer below captures nothing, so the step to die at reaches it through this variable.
SaveStep killAt;

// Children of the tests below, saving into the folder they are given.
constexpr int kNoFileSizeLimit = 77;

QH_TEST_CHILD_ACTION(saveUnderSizeLimit) {
  // This action builds no fixture, so it has to name the save folder itself before it saves.
  setUserFolderPath(arguments.at(0) + "/");
  if (!test::limitFileSizeOfThisProcess(4096)) return kNoFileSizeLimit;
  DataSchema schema = gameSchema();
  // A thousand texts of 101 bytes make over 100,000 bytes, far past the limit of 4096, so the
  // write must be cut. The save's result becomes the exit code that the parent compares.
  return saveGeneration(schema, 3, 1000);
}

// Saves generation 2, killing itself at the step numbered by the argument.
QH_TEST_CHILD_ACTION(saveKilledAtStep) {
  setUserFolderPath(arguments.at(0) + "/");
  killAt = static_cast<SaveStep>(std::stoi(arguments.at(1)));
  // The observer must be in place before the save starts, or the early steps would pass unseen.
  setSaveStepObserver([](SaveStep step) {
    if (step == killAt) test::killThisProcess();
  });
  DataSchema schema = gameSchema();
  saveGeneration(schema, 2, 1000);
  // Reached only if the save ended without the kill; the parent expects a killed child and so
  // reports a step that did not come.
  return 0;
}

constexpr int kEntries = 100;
constexpr std::size_t kTextSize = 2000;

// Says "ready", then saves generations of 200 kB from the one numbered by the
// argument on, saying "finished N" after each, until killed.
QH_TEST_CHILD_ACTION(saveGenerations) {
  setUserFolderPath(arguments.at(0) + "/");
  DataSchema schema = gameSchema();
  std::printf("ready\n");
  // Without a flush the text could wait in the buffer and be lost with the killed process, and the
  // parent would misjudge how far the child got.
  std::fflush(stdout);
  for (std::int64_t number = std::stoll(arguments.at(1));; ++number) {
    // Leaving with an exit code makes a failed save visible: the parent requires that the child
    // was still running when killed.
    if (saveGeneration(schema, number, kEntries, kTextSize) != kDataSuccess) return 1;
    std::printf("finished %lld\n", static_cast<long long>(number));
    std::fflush(stdout);
  }
}

TEST_F(SaveFiles, SavesRotateOnlyGoodFilesIntoTheBackup) {
  EXPECT_EQ(save(1), kDataSuccess);
  // The first save has no older file to move, so no backup appears yet.
  EXPECT_FALSE(fs::exists(backup()));
  EXPECT_EQ(save(2), kDataSuccess);
  EXPECT_EQ(readBytes(backup()), fileOf(schema, 1));
  EXPECT_EQ(readBytes(main()), fileOf(schema, 2));
  EXPECT_FALSE(fs::exists(folder.file(std::string(kFile) + ".tmp")));

  // A corrupt main is replaced, but the backup stays the last good copy.
  Bytes corrupt = readBytes(main());
  // One byte past the end is enough to make a file corrupt.
  corrupt.push_back(0);
  writeBytes(main(), corrupt);
  // Main held generation 2 but was spoilt, so moving it would have replaced the good generation 1
  // by a useless backup.
  EXPECT_EQ(save(3), kDataSuccess);
  EXPECT_EQ(readBytes(backup()), fileOf(schema, 1));
  // A file of a newer build is kept as the backup.
  writeBytes(main(), fileOf(newer, 7));
  // This schema cannot read version "v9", yet the file may be whole, so it takes the place of
  // generation 1 in the backup.
  EXPECT_EQ(save(4), kDataSuccess);
  EXPECT_EQ(readBytes(backup()), fileOf(newer, 7));
}

// Main is written as generation 1 and the backup as generation 2, so the generation loaded tells
// which file was used. A load that falls back to the backup also moves it into main's place. A
// main of a newer version stops the load instead of letting older data replace it, and a corrupt
// main with an unreadable backup reports main's own error.
TEST_F(SaveFiles, LoadAndDeleteRules) {
  enum class File { None, Good, Corrupt, NewerVersion, FullFolder };
  // What a path holds after the job.
  enum class After { None, Folder, OldMain, OldBackup };
  struct Case {
    const char* label;
    File main, backup;
    bool isDelete;
    std::int32_t result;
    std::int64_t generation;  // of a successful load
    After mainAfter, backupAfter;
  } cases[] = {
      {"good main", File::Good, File::Good, false, kDataSuccess, 1, After::OldMain,
       After::OldBackup},
      {"corrupt main, good backup", File::Corrupt, File::Good, false, kDataSuccess, 2,
       After::OldBackup, After::None},
      {"missing main, good backup", File::None, File::Good, false, kDataSuccess, 2,
       After::OldBackup, After::None},
      {"newer main, good backup", File::NewerVersion, File::Good, false, kDataBadVersion, -1,
       After::OldMain, After::OldBackup},
      {"missing main, newer backup", File::None, File::NewerVersion, false, kDataBadVersion, -1,
       After::None, After::OldBackup},
      {"corrupt main, newer backup", File::Corrupt, File::NewerVersion, false, kDataCorrupt, -1,
       After::OldMain, After::OldBackup},
      {"neither", File::None, File::None, false, kDataMissing, -1, After::None, After::None},
      {"delete of nothing", File::None, File::None, true, kDataSuccess, -1, After::None,
       After::None},
      {"delete of both", File::Good, File::Good, true, kDataSuccess, -1, After::None, After::None},
      // The older backup must not come back in place of a main that stayed.
      {"delete whose main stays", File::FullFolder, File::Good, true, kDataMissing, -1,
       After::Folder, After::None},
  };
  auto make = [&](const fs::path& path, File kind, std::int64_t number) {
    // Clears what the previous case left, which may be a folder with something in it.
    fs::remove_all(path);
    Bytes bytes = fileOf(kind == File::NewerVersion ? newer : schema, number);
    if (kind == File::Corrupt) bytes.push_back(0);
    // A folder that is not empty resists a plain remove, which makes the delete of main fail.
    if (kind == File::FullFolder)
      fs::create_directories(path / "inside");
    else if (kind != File::None)
      writeBytes(path, bytes);
    // The bytes are returned even when they were not written; they count only where a case expects
    // the old file.
    return bytes;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes mainBytes = make(main(), c.main, 1);
    const Bytes backupBytes = make(backup(), c.backup, 2);
    if (c.isDelete) {
      EXPECT_EQ(remove(), c.result);
    } else {
      const Loaded loaded = load();
      EXPECT_EQ(loaded.result, c.result);
      EXPECT_EQ(loaded.generation, c.generation);
    }
    auto expectFile = [&](const fs::path& path, After after) {
      switch (after) {
        case After::None: EXPECT_FALSE(fs::exists(path)) << path; break;
        case After::Folder: EXPECT_TRUE(fs::is_directory(path)) << path; break;
        case After::OldMain: EXPECT_EQ(readBytes(path), mainBytes) << path; break;
        case After::OldBackup: EXPECT_EQ(readBytes(path), backupBytes) << path; break;
      }
    };
    expectFile(main(), c.mainAfter);
    expectFile(backup(), c.backupAfter);
  }
  // The last case leaves a folder at main's path; it is taken away before the fixture ends.
  fs::remove_all(main());
}

// Each way a save can fail leaves both files as they were.
TEST_F(SaveFiles, FailedSavesLeaveBothFilesUntouched) {
  // Two saves are needed to have both files: generation 2 in main and generation 1 in the backup.
  ASSERT_EQ(save(1), kDataSuccess);
  ASSERT_EQ(save(2), kDataSuccess);
  const Bytes mainBefore = readBytes(main());
  const Bytes backupBefore = readBytes(backup());
  auto expectUntouched = [&] {
    EXPECT_EQ(readBytes(main()), mainBefore);
    EXPECT_EQ(readBytes(backup()), backupBefore);
  };

  const fs::path temp = folder.file(std::string(kFile) + ".tmp");
  // A folder in the temporary file's place keeps that file from being created, so the save fails
  // at its first step.
  fs::create_directory(temp);
  EXPECT_EQ(save(3), kDataMissing);
  expectUntouched();
  // The failed save must not tidy away something it did not create.
  EXPECT_TRUE(fs::is_directory(temp));
  fs::remove(temp);

  // A write cut short by the file-size limit, in a child process (where the
  // system has such a limit).
  {
    test::TestChild child("saveUnderSizeLimit", {folder.folder.path().string()});
    ASSERT_TRUE(child.started());
    const test::TestChild::End end = child.wait();
    if (end.exitCode == kNoFileSizeLimit) {
      RecordProperty("fileSizeLimit", "none on this system: the cut write is not tried");
    } else {
      // On POSIX systems a write past the limit raises a signal that ends the process by default.
      // The child must instead live on and return the failed save's result.
      ASSERT_FALSE(end.killed) << child.output();
      EXPECT_EQ(end.exitCode, kDataMissing) << child.output();
      expectUntouched();
      EXPECT_FALSE(fs::exists(temp));
    }
  }

  // The old file cannot become the backup.
  fs::rename(backup(), folder.file("kept"));
  // A file cannot be renamed onto a folder, so the save fails after the new data was written but
  // before main is moved. Main must stay and the temporary file must go.
  fs::create_directories(backup() / "inside");
  EXPECT_EQ(save(3), kDataMissing);
  EXPECT_EQ(readBytes(main()), mainBefore);
  EXPECT_TRUE(fs::is_directory(backup() / "inside"));
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(SaveFiles, AKillAtAnyStepLeavesTheOldOrTheNewData) {
  struct Case {
    // Up to the gap between the renames the old data counts. In that gap main has already become
    // the backup, so the load gives 1 from there; after both renames it gives 2.
    SaveStep step;
    std::int64_t loaded;
  } cases[] = {
      {SaveStep::TempCreated, 1},    {SaveStep::MidWrite, 1},     {SaveStep::AfterSync, 1},
      {SaveStep::BetweenRenames, 1}, {SaveStep::AfterRenames, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    // Resets the folder to main 1 and backup 0, so a load that wrongly took the older backup would
    // show 0. It also shows that leftovers of the previous kill do not block new saves.
    ASSERT_EQ(save(0), kDataSuccess);
    ASSERT_EQ(save(1), kDataSuccess);
    test::TestChild child("saveKilledAtStep", {folder.folder.path().string(),
                                               std::to_string(static_cast<int>(c.step))});
    ASSERT_TRUE(child.started());
    EXPECT_TRUE(child.wait().killed) << child.output();
    const Loaded loaded = load();
    EXPECT_EQ(loaded.result, kDataSuccess);
    EXPECT_EQ(loaded.generation, c.loaded);
  }
}

// A child saves generation after generation of 200 kB and is killed at random
// moments within about one save's time; every kill leaves the last finished
// or the interrupted generation, whole.
TEST_F(SaveFiles, RandomKillsNeverLoseTheSave) {
  constexpr int kRounds = 200;
  const auto started = std::chrono::steady_clock::now();
  // The first save finds no old file and the second one does; their mean gives the time scale for
  // the kills.
  ASSERT_EQ(save(0, kEntries, kTextSize), kDataSuccess);
  ASSERT_EQ(save(0, kEntries, kTextSize), kDataSuccess);
  const auto saveTime = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - started) /
                        2;
  // The fixed seed repeats the random sequence from run to run, though the delays still scale with
  // the measured time.
  std::mt19937 random(25);
  // With a save time of 2000 microseconds the delays run from 0 to 3000, so kills can fall before,
  // inside and after the first save.
  std::uniform_int_distribution<std::int64_t> delay(0, saveTime.count() * 3 / 2);
  std::int64_t base = 0;  // what the last load gave
  for (int round = 0; round < kRounds; ++round) {
    test::TestChild child("saveGenerations",
                          {folder.folder.path().string(), std::to_string(base + 1)});
    // Waiting for "ready" keeps the start of the process out of the delay.
    ASSERT_TRUE(child.waitForOutput("ready\n")) << child.output();
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    child.kill();
    ASSERT_TRUE(child.wait().killed) << "the child failed a save: " << child.output();
    // Stays at base when the child was killed before finishing a save.
    std::int64_t lastFinished = base;
    std::istringstream lines(child.output());
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("finished ")) lastFinished = std::stoll(line.substr(9));

    const Loaded loaded = load();
    ASSERT_EQ(loaded.result, kDataSuccess) << "round " << round;
    // One more than the last finished is right too: the kill may fall after the renames but before
    // the line is printed.
    ASSERT_TRUE(loaded.generation == lastFinished || loaded.generation == lastFinished + 1)
        << "round " << round << ": loaded " << loaded.generation << ", finished " << lastFinished;
    // The next child goes on from what is on disk. If 7 was finished but 8 was loaded, it starts
    // at 9.
    base = loaded.generation;
  }
}

}  // namespace
}  // namespace qh
