#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "input/input_records.h"

namespace qh {

// ---- Main thread ----

// Builds the record and announces it with a SourceEvent at `time`. Returns
// the new id, or -1 (after ERROR "OOM") when the record cannot be made.
std::int32_t createInputSource(const InputSourceInfo& info, const std::vector<std::string>& names,
                               const SourcePowerInfo& power, std::uint64_t time);

// Adds an event to the current pump pass.
void queueInputEvent(const InputEvent& event);

// End of a pump pass: moves the pass's events to the game thread's queue,
// under one lock, keeping their order.
void handOverInputEvents();

// Stores the power fields of a source in the table; others are ignored.
void setSourcePowerInfo(std::int32_t sourceId, const SourcePowerInfo& power);

// ---- Shared queues (hold the mutex while touching the queue) ----

std::mutex& sourceEventMutex();
std::vector<SourceEvent>& sourceEvents();
std::mutex& inputEventMutex();
std::vector<InputEvent>& inputEvents();

// ---- Game thread ----

// Takes ownership of an announced record (replacing one of the same id).
void enterInputSource(std::int32_t sourceId, InputSource* source);
// Erases a removed source from the table and frees its record.
void eraseInputSource(std::int32_t sourceId);

InputSource* findInputSource(std::int32_t sourceId);
std::vector<std::int32_t> listSourceIds();

// ---- Process exit ----

// Frees every record in the table and every one still in an undrained
// SourceEvent. Runs by itself at exit.
void destroyInputSources();

}  // namespace qh
