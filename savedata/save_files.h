#pragma once

// The file steps of the job bodies. A save never loses the last good copy:
// the new file is written and synced under a temporary name, the old file
// becomes the backup ("b" appended) only when it reads as the schema's file,
// and the temporary file is renamed into place last.

#include <string>

#include "savedata/data_jobs.h"

namespace qh {

void saveJobMain(DataJob& job);
void loadJobMain(DataJob& job);
void deleteJobMain(DataJob& job);

// Reads the whole file at `path` into memory and parses it into the job's
// (empty) values, setting its version once known. kDataMissing when the file
// cannot be read.
std::int32_t parseSaveFile(DataJob& job, const std::string& path);

// Points a save passes, for tests that stop the process at each of them.
enum class SaveStep { TempCreated, MidWrite, AfterSync, BetweenRenames, AfterRenames };
using SaveStepObserver = void (*)(SaveStep step);
void setSaveStepObserver(SaveStepObserver observer);

}  // namespace qh
