#include "input/input_sources.h"

#include <algorithm>
#include <map>
#include <new>

#include "core/input_pump_hooks.h"
#include "core/log.h"
#include "input/event_translation.h"
#include "input/system_source.h"

namespace qh {
namespace {

// Guards sourceEventQueue and nextSourceId.
std::mutex sourceEventLock;
std::vector<SourceEvent> sourceEventQueue;
std::int32_t nextSourceId = 0;

std::vector<InputEvent> pendingInputEvents;  // main thread, one pump pass

std::mutex inputEventLock;
std::vector<InputEvent> inputEventQueue;

// The game thread changes the table under this lock and reads it without;
// the main thread's power updates look up and write under it. Lock order:
// sourceEventLock, then this, then a source's own mutex.
std::mutex sourceTableMutex;
std::map<std::int32_t, std::unique_ptr<InputSource>> sourceTable;

// Declared last, so destroyed first.
struct FreeSourcesAtExit {
  ~FreeSourcesAtExit() { destroyInputSources(); }
} freeSourcesAtExit;

}  // namespace

std::int32_t createInputSource(const InputSourceInfo& info, const std::vector<std::string>& names,
                               const SourcePowerInfo& power, std::uint64_t time) {
  auto* source = new (std::nothrow) InputSource;
  if (!source) {
    logError("OOM");
    return -1;
  }
  static_cast<InputSourceInfo&>(*source) = info;
  source->inputValues.assign(names.size(), 0.0);
  source->inputPlayers.assign(names.size(), 0);
  for (std::size_t i = 0; i < names.size(); ++i)
    source->inputIndices[names[i]] = static_cast<std::int32_t>(i);
  source->powerState = power.powerState;
  source->isWired = power.isWired;
  source->charge = power.charge;
  std::lock_guard lock(sourceEventLock);
  const std::int32_t id = nextSourceId++;
  sourceEventQueue.push_back({time, id, source});
  return id;
}

void queueInputEvent(const InputEvent& event) {
  if (pendingInputEvents.capacity() == 0) pendingInputEvents.reserve(256);
  pendingInputEvents.push_back(event);
}

void handOverInputEvents() {
  if (pendingInputEvents.empty()) return;
  {
    std::lock_guard lock(inputEventLock);
    inputEventQueue.insert(inputEventQueue.end(), pendingInputEvents.begin(),
                           pendingInputEvents.end());
  }
  pendingInputEvents.clear();  // keeps its capacity
}

namespace {

// Fills the event pump's seam as the program starts: this unit comes with
// every program that takes input.
[[maybe_unused]] const bool inputPumpHooksSet = [] {
  setInputPumpHooks({pollSystemPower, translateInputEvent, handOverInputEvents});
  return true;
}();

}  // namespace

void setSourcePowerInfo(std::int32_t sourceId, const SourcePowerInfo& power) {
  std::lock_guard tableLock(sourceTableMutex);
  auto it = sourceTable.find(sourceId);
  if (it == sourceTable.end()) return;
  InputSource& source = *it->second;
  std::lock_guard sourceLock(source.mutex);
  source.powerState = power.powerState;
  source.isWired = power.isWired;
  source.charge = std::min<std::uint8_t>(power.charge, 100);
}

std::mutex& sourceEventMutex() { return sourceEventLock; }
std::vector<SourceEvent>& sourceEvents() { return sourceEventQueue; }
std::mutex& inputEventMutex() { return inputEventLock; }
std::vector<InputEvent>& inputEvents() { return inputEventQueue; }

void enterInputSource(std::int32_t sourceId, InputSource* source) {
  std::unique_ptr<InputSource> record(source);
  std::lock_guard lock(sourceTableMutex);
  sourceTable[sourceId].swap(record);
  // A replaced record (ids are never reused, so only by mistake) is freed
  // here, after the swap, still under the lock.
  record.reset();
}

void eraseInputSource(std::int32_t sourceId) {
  std::lock_guard lock(sourceTableMutex);
  sourceTable.erase(sourceId);
}

InputSource* findInputSource(std::int32_t sourceId) {
  auto it = sourceTable.find(sourceId);
  return it == sourceTable.end() ? nullptr : it->second.get();
}

std::vector<std::int32_t> listSourceIds() {
  std::vector<std::int32_t> ids;
  ids.reserve(sourceTable.size());
  for (const auto& entry : sourceTable) ids.push_back(entry.first);
  return ids;
}

void destroyInputSources() {
  {
    std::lock_guard lock(sourceEventLock);
    for (const SourceEvent& event : sourceEventQueue) delete event.source;
    sourceEventQueue.clear();
  }
  std::lock_guard lock(sourceTableMutex);
  sourceTable.clear();
}

}  // namespace qh
