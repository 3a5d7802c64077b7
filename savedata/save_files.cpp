#include "savedata/save_files.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "core/file_sources.h"
#include "core/file_streams.h"
#include "core/log.h"
#include "core/user_folder.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/file_replace.h"
#include "savedata/save_format.h"

namespace qh {
namespace {

std::atomic<SaveStepObserver> stepObserver{nullptr};

void reach(SaveStep step) {
  if (const SaveStepObserver observer = stepObserver.load()) observer(step);
}

void warnFileError(const std::string& path, const FileError& error) {
  logWarning(path + ": " + fileErrorText(error));
}

// Writes the whole file and flushes it to the disk; on any failure the file
// is removed.
bool writeSyncedFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  FileError error;
  const FileHandle file = openFileToWrite(path, false, &error);
  if (file == kNoFileHandle) {
    warnFileError(path, error);
    return false;
  }
  reach(SaveStep::TempCreated);
  const std::size_t half = bytes.size() / 2;
  bool written = writeFileAt(file, 0, bytes.data(), half, &error);
  if (written) {
    reach(SaveStep::MidWrite);
    written = writeFileAt(file, static_cast<std::int64_t>(half), bytes.data() + half,
                          bytes.size() - half, &error) &&
              flushFileToDisk(file, &error);
  }
  if (!written) warnFileError(path, error);
  if (!closeFile(file, &error) && written) {
    warnFileError(path, error);
    written = false;
  }
  if (!written) {
    removeFile(path);  // never a folder of that name
    return false;
  }
  reach(SaveStep::AfterSync);
  return true;
}

// Puts `from` in the place of `to` in one step, replacing a file there,
// which the save and the restore of a backup rely on.
bool replaceWith(const std::string& from, const std::string& to) {
  if (!replaceFile(from, to)) return true;
  logError("Could not move '" + from + "' to '" + to + "'");
  return false;
}

std::int32_t parseFile(const std::string& path, std::string_view schemaName,
                       const DataSchema& schema, DataValues& values, ParsedVersion& parsed) {
  StreamPtr file = openFileReader(path, path);
  if (isNullStream(file)) return kDataMissing;
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(file->size(), 0)));
  } catch (const std::bad_alloc&) {
    return kDataMissing;
  }
  bytes.resize(file->read(bytes.data(), bytes.size()));
  return parseSaveBytes(bytes, schemaName, schema, values, parsed);
}

// Writes the new file beside the old one, then rotates and renames it in.
bool replaceSaveFile(const std::string& folder, const DataJob& job,
                     const std::vector<std::uint8_t>& bytes) {
  const std::string main = folder + job.fileName;
  const std::string temp = main + ".tmp";
  if (!writeSyncedFile(temp, bytes)) return false;
  // Only a file of this schema becomes the backup: a corrupt one would push
  // the last good copy out.
  DataValues probe;
  ParsedVersion parsed;
  const std::int32_t current = parseFile(main, job.schemaName, *job.schema, probe, parsed);
  if (current == kDataSuccess || current == kDataBadVersion) {
    if (!replaceWith(main, main + "b")) {
      removeFile(temp);
      return false;
    }
    reach(SaveStep::BetweenRenames);
  }
  if (!replaceWith(temp, main)) {
    removeFile(temp);
    return false;
  }
  reach(SaveStep::AfterRenames);
  syncFolder(folder);
  return true;
}

}  // namespace

void setSaveStepObserver(SaveStepObserver observer) { stepObserver.store(observer); }

std::int32_t parseSaveFile(DataJob& job, const std::string& path) {
  if (!job.values || !job.schema) return kDataMissing;
  ParsedVersion parsed;
  const std::int32_t code = parseFile(path, job.schemaName, *job.schema, *job.values, parsed);
  if (parsed.version) {
    job.versionName = std::move(parsed.name);
    job.schemaVersion = parsed.version;
  }
  return code;
}

void saveJobMain(DataJob& job) {
  job.result = kDataMissing;
  if (!job.refused && job.values && job.schema) {
    std::vector<std::uint8_t> bytes;
    if (serialiseSaveData(job.schemaName, *job.schema, *job.values, bytes) &&
        replaceSaveFile(userFolderPath(), job, bytes))
      job.result = kDataSuccess;
  }
  job.values.reset();
}

void loadJobMain(DataJob& job) {
  const std::string folder = userFolderPath();
  const std::string main = folder + job.fileName;
  const std::int32_t fromMain = parseSaveFile(job, main);
  // A version this build lacks may come from a newer build: the file stays,
  // and so does its backup.
  if (fromMain == kDataSuccess || fromMain == kDataBadVersion) {
    job.result = fromMain;
    return;
  }
  if (job.values) job.values->clear();
  job.versionName.clear();
  job.schemaVersion = nullptr;
  const std::int32_t fromBackup = parseSaveFile(job, main + "b");
  if (fromBackup == kDataSuccess) {
    if (replaceWith(main + "b", main)) syncFolder(folder);
    job.result = kDataSuccess;
    return;
  }
  job.result = fromMain == kDataMissing ? fromBackup : fromMain;
}

void deleteJobMain(DataJob& job) {
  const std::string main = userFolderPath() + job.fileName;
  // The backup goes first: a main left behind by a failure is newer than it.
  job.result = deleteFile(main + "b") && deleteFile(main) ? kDataSuccess : kDataMissing;
}

}  // namespace qh
