/*
 * Turns queued source and input events into port states once per frame. Due entries leave the
 * shared queues first; each input event then goes through the bindings of its source, where a rule
 * updates the binding's record and the raw state of its port, and commits the port. Events,
 * repeats and script sends follow in that order, and each of these stages ends by flushing the
 * pending transform runs. The working vectors live at namespace level and carry no data over to
 * the next frame.
 */
#include "input/input_step.h"

#include <lauxlib.h>

#include <cassert>
#include <cmath>
#include <mutex>
#include <vector>

#include "input/binding_updates.h"
#include "input/input_model.h"
#include "input/input_records.h"
#include "input/input_sources.h"
#include "input/input_transforms.h"
#include "script/lua_environment.h"
#include "script/lua_state.h"

namespace qh {

int newSourceCallback = 0;

namespace {

constexpr std::uint64_t kHoldFrames = 300;

// Events taken out of the shared queues under a short lock, applied
// unlocked; reused from frame to frame.
std::vector<SourceEvent> dueSources;
std::vector<InputEvent> dueEvents;

// Digital binding keys that changed their port in the current batch.
std::vector<std::uint8_t> changedFlags;
std::vector<std::uint16_t> changedKeys;

// The flag table has one entry per 16-bit key, 65536 in all, and is allocated on the first change.
// changedKeys lists each flagged key once, so startBatch resets just those entries instead of
// walking the table.
void markChanged(std::uint16_t key) {
  if (changedFlags.empty()) changedFlags.assign(0x10000, 0);
  if (!changedFlags[key]) {
    changedFlags[key] = 1;
    changedKeys.push_back(key);
  }
}

bool changedInBatch(std::uint16_t key) { return !changedFlags.empty() && changedFlags[key]; }

void startBatch() {
  for (std::uint16_t key : changedKeys) changedFlags[key] = 0;
  changedKeys.clear();
}

// Takes only the leading run of due entries. With times 5, 9, 7 and a target of 8, the 5 leaves
// and the 7 waits behind the 9.
template <class Event>
void takeDue(std::mutex& mutex, std::vector<Event>& queue, std::uint64_t targetTime,
             std::vector<Event>& due) {
  std::lock_guard lock(mutex);
  std::size_t count = 0;
  while (count < queue.size() && queue[count].time <= targetTime) ++count;
  due.assign(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
}

void announceSource(std::int32_t sourceId) {
  lua_State* L = luaState;
  if (!L || newSourceCallback == 0) return;
  lua_rawgeti(L, LUA_REGISTRYINDEX, newSourceCallback);
  lua_pushinteger(L, sourceId);
  pcallWarn(L, 1, 0);
}

// Unbinds every bound input through the ordinary update path, with updates that carry nothing but
// the input index. They are applied before the erase because they name the source by its id.
void removeSource(std::int32_t sourceId, std::uint64_t frame) {
  InputSource* source = findInputSource(sourceId);
  if (!source) return;
  std::vector<InputBindingUpdate> unbind;
  unbind.reserve(source->inputBindings.size());
  for (const auto& entry : source->inputBindings) {
    InputBindingUpdate update;
    update.inputIndex = static_cast<std::uint32_t>(entry.first);
    unbind.push_back(std::move(update));
  }
  queueBindingUpdate(sourceId, unbind);
  applyBindingUpdates(frame);
  eraseInputSource(sourceId);
}

void takeInSources(std::uint64_t frame, std::uint64_t targetTime) {
  takeDue(sourceEventMutex(), sourceEvents(), targetTime, dueSources);
  for (const SourceEvent& event : dueSources) {
    if (event.source) {
      // The source is entered before the script hears of it, so the callback can already look it
      // up. An event without a source pointer means removal.
      enterInputSource(event.sourceId, event.source);
      announceSource(event.sourceId);
    } else {
      removeSource(event.sourceId, frame);
    }
  }
  dueSources.clear();
}

// Saves the last shown states and clears the one-frame edge flags. Run after the events, it would
// wipe the presses they had just set.
void rollFrame() {
  for (PlayerInput& player : players) {
    for (DigitalPortState& state : player.digitalPorts) {
      state.previous = state.held;
      state.pressed = 0;
      state.released = 0;
    }
    for (AnalogPortState& state : player.analogPorts) {
      state.previous = state.value;
      state.changed = 0;
    }
  }
}

// The asking binding can be in this list itself, so callers clear its active flag first. Toggle
// bindings do not count, as their active flag follows the input and not the port.
bool otherBindingHolds(const DigitalPortState& state) {
  for (std::uint16_t key : state.bindingKeys) {
    const DigitalBindingRecord* record = findDigitalBinding(key);
    if (record && record->active && !record->isToggle) return true;
  }
  return false;
}

template <class PortState>
void markPort(PortState& state, const InputEvent& event) {
  state.lastSource = event.sourceId;
  state.lastInput = event.inputIndex;
  state.lastTime = event.time;
}

void applyDigitalRule(const InputEvent& event, std::uint16_t key, std::uint8_t player,
                      std::uint64_t frame) {
  DigitalBindingRecord* record = findDigitalBinding(key);
  if (!record) return;
  assert(digitalPortOf(player, record->port));
  if (!digitalPortOf(player, record->port)) return;
  // Without this run, a press and a release with the same time would merge, and the transform
  // would see only the final state.
  if (const std::uint16_t transform = digitalPortTransforms[record->port];
      transform != 0 && changedInBatch(key)) {
    // The transform sees the port as this batch's earlier event left it.
    runInputTransform(transform, player);
    // The Lua function may have changed the bindings, so the old record pointer cannot be used any
    // more.
    record = findDigitalBinding(key);
    if (!record) return;
  }
  DigitalPortState* state = digitalPortOf(player, record->port);
  if (!state) return;
  // With a cutoff of 0.5, a value of 0.7 gives 1, or 0 when inverted. Exactly 0.5 does not pass
  // the cutoff and gives 0, or 1 when inverted.
  const std::uint8_t on = (event.value > record->cutoff) != (record->isInverted != 0) ? 1 : 0;
  // A conceding binding acts only when its own state changes; the others apply every event.
  if (record->canConcede) {
    if (on == record->active) return;
  }
  record->active = on;
  bool changed = false;
  if (record->isToggle) {
    if (on) {
      record->nextRepeat = frame + record->repeatFrame;
      state->raw = !state->raw;
      changed = true;
    }
  } else if (on) {
    record->nextRepeat = frame + record->repeatFrame;
    changed = state->raw == 0;
    state->raw = 1;
  } else if (!(record->canConcede && otherBindingHolds(*state))) {
    // Reached when the binding goes off, unless it concedes and another active binding still holds
    // the port. Its own active flag is already 0 here, so it does not count itself.
    changed = state->raw == 1;
    state->raw = 0;
  }
  if (!changed) return;
  markPort(*state, event);
  commitDigitalPort(player, record->port);
  markChanged(key);
}

void applyAnalogRule(const InputEvent& event, std::uint16_t key, std::uint8_t player,
                     std::uint64_t frame) {
  AnalogBindingRecord* record = findAnalogBinding(key);
  if (!record) return;
  AnalogPortState* state = analogPortOf(player, record->port);
  assert(state);
  if (!state) return;
  double c = 0;
  // The dead zone is measured on the raw value, before origin and scale. A relative binding inside
  // it stops repeating and leaves the port where it is; an absolute one goes on with a
  // contribution of 0.
  if (std::fabs(event.value) < record->deadzone) {
    if (record->isRelative) {
      record->contribution = 0;
      record->nextRepeat = 0;
      return;
    }
  } else {
    // A value of 0.75 with origin 0.25 and scale 2 contributes 1.0.
    c = (event.value - record->origin) * record->scale;
  }
  if (record->isRelative) {
    record->contribution = c;
    if (c == 0) {
      record->nextRepeat = 0;
      return;
    }
    // With a repeatFrame of 10, an event applied at frame 100 blocks further additions until 110.
    // Events in between still replace the contribution, which runRepeats then adds. An event at
    // frame 110 moves nextRepeat to 120, so the repeat does not add a second time.
    if (record->repeatFrame != 0) {
      if (frame < record->nextRepeat) return;
      record->nextRepeat = frame + record->repeatFrame;
    }
    state->raw += c;
    markPort(*state, event);
    commitAnalogPort(player, record->port);
    return;
  }
  const double old = state->raw;
  // Among conceding absolute bindings the contribution furthest from zero wins: a new 0.2 against
  // another binding's -0.6 leaves the port at -0.6. A binding that does not concede simply
  // overwrites the port.
  if (record->canConcede) {
    if (c == record->contribution) return;
    record->contribution = c;
    state->raw = c;
    for (std::uint16_t other : state->bindingKeys) {
      const AnalogBindingRecord* r = findAnalogBinding(other);
      if (r && !r->isRelative && std::fabs(r->contribution) > std::fabs(state->raw))
        state->raw = r->contribution;
    }
  } else {
    record->contribution = c;
    state->raw = c;
  }
  if (state->raw == old) return;
  markPort(*state, event);
  commitAnalogPort(player, record->port);
}

void applyEvent(const InputEvent& event, std::uint64_t frame) {
  InputSource* source = findInputSource(event.sourceId);
  if (!source) return;
  if (event.inputIndex < 0 ||
      static_cast<std::size_t>(event.inputIndex) >= source->inputValues.size())
    return;
  const auto input = static_cast<std::size_t>(event.inputIndex);
  // The value is stored even when nothing is bound to the input.
  source->inputValues[input] = event.value;
  auto found = source->inputBindings.find(event.inputIndex);
  if (found == source->inputBindings.end()) return;
  const InputBindings& bindings = found->second;
  // The player is read again before each binding: a transform run from the
  // digital rule may have moved the input or shrunk the player table.
  for (std::size_t k = 0; k < bindings.digitalKeys.size(); ++k) {
    const std::uint8_t player = source->inputPlayers[input];
    assert(player < playerCount);
    if (player >= playerCount) return;
    applyDigitalRule(event, bindings.digitalKeys[k], player, frame);
  }
  for (std::size_t k = 0; k < bindings.analogKeys.size(); ++k) {
    const std::uint8_t player = source->inputPlayers[input];
    if (player >= playerCount) return;
    applyAnalogRule(event, bindings.analogKeys[k], player, frame);
  }
}

// Events that share a time form a batch, and transforms run between batches. Times 10, 10, 12 give
// one flush after the second event and one at the end, so a transform sees both changes of time 10
// together.
void applyDueEvents(std::uint64_t frame, std::uint64_t targetTime) {
  takeDue(inputEventMutex(), inputEvents(), targetTime, dueEvents);
  if (!dueEvents.empty()) {
    startBatch();
    std::uint64_t batchTime = dueEvents.front().time;
    for (std::size_t n = 0; n < dueEvents.size(); ++n) {
      applyEvent(dueEvents[n], frame);
      if (n + 1 < dueEvents.size() && dueEvents[n + 1].time > batchTime) {
        flushTransformRuns();
        startBatch();
        batchTime = dueEvents[n + 1].time;
      }
    }
    dueEvents.clear();
    startBatch();
  }
  // Outside the block above, so that runs queued before this stage are flushed even when no event
  // was due.
  flushTransformRuns();
}

// A held repeating binding releases and presses its port again.
void repeatDigitalBinding(std::uint8_t player, std::uint16_t port, std::uint16_t key,
                          std::uint64_t frame) {
  DigitalBindingRecord* record = findDigitalBinding(key);
  DigitalPortState* state = digitalPortOf(player, port);
  // The frame must match exactly. If the counter skipped it, the binding would stop repeating
  // until an event set nextRepeat again.
  if (!record || !state || !record->active || record->repeatFrame == 0 ||
      record->nextRepeat != frame)
    return;
  if (record->isToggle) {
    record->nextRepeat = frame + record->repeatFrame;
    state->raw = !state->raw;
    commitDigitalPort(player, port);
    return;
  }
  // Cleared for a moment so that otherBindingHolds does not find this binding. If another one
  // holds the port, raw stays 1 and no new press is made.
  record->active = 0;
  if (!(record->canConcede && otherBindingHolds(*state)) && state->raw == 1) {
    state->raw = 0;
    // The transform has to see the released state before the press below, so it runs now instead
    // of being queued. Without a transform the release edge is set directly.
    if (const std::uint16_t transform = digitalPortTransforms[port]) {
      runInputTransform(transform, player);
      record = findDigitalBinding(key);
      state = digitalPortOf(player, port);
      if (!record || !state) return;
    } else if (state->held) {
      state->released = 1;
      state->held = 0;
    }
  }
  record->active = 1;
  record->nextRepeat = frame + record->repeatFrame;
  // The transform may already have set raw back to 1, in which case there is nothing left to
  // press.
  if (state->raw == 0) {
    state->raw = 1;
    commitDigitalPort(player, port);
  }
}

void runRepeats(std::uint64_t frame) {
  // Indices, checked again at every step: a transform run may resize any of
  // these tables.
  for (std::uint32_t p = 0; p < playerCount; ++p) {
    const auto player = static_cast<std::uint8_t>(p);
    for (std::uint16_t port = 0; port < digitalPortCount; ++port) {
      for (std::size_t k = 0;; ++k) {
        const DigitalPortState* state = digitalPortOf(player, port);
        if (!state || k >= state->bindingKeys.size()) break;
        repeatDigitalBinding(player, port, state->bindingKeys[k], frame);
      }
    }
    for (std::uint16_t port = 0; port < analogPortCount; ++port) {
      AnalogPortState* state = analogPortOf(player, port);
      if (!state) break;
      for (std::uint16_t key : state->bindingKeys) {
        AnalogBindingRecord* record = findAnalogBinding(key);
        // A relative binding that returned to zero has nextRepeat 0, which keeps it from matching
        // here.
        if (!record || record->repeatFrame == 0 || record->nextRepeat != frame) continue;
        record->nextRepeat = frame + record->repeatFrame;
        state->raw += record->contribution;
        commitAnalogPort(player, port);
      }
    }
  }
  flushTransformRuns();
}

void applySends() {
  for (std::uint32_t p = 0; p < playerCount && p < players.size(); ++p) {
    const auto player = static_cast<std::uint8_t>(p);
    for (const DigitalSend& send : players[p].digitalSends) {
      DigitalPortState* state = digitalPortOf(player, send.port);
      if (!state) continue;
      // An absolute send stores pressed as it is. A relative one is an exclusive or: 1 flips the
      // port and 0 leaves it, so two relative sends of 1 cancel out.
      const std::uint8_t raw = send.pressed ^ (send.relative ? state->raw : 0);
      if (raw == state->raw) continue;
      state->raw = raw;
      commitDigitalPort(player, send.port);
    }
    players[p].digitalSends.clear();
    for (const AnalogSend& send : players[p].analogSends) {
      AnalogPortState* state = analogPortOf(player, send.port);
      if (!state) continue;
      const double raw = send.value + (send.relative ? state->raw : 0.0);
      if (raw == state->raw) continue;
      state->raw = raw;
      commitAnalogPort(player, send.port);
    }
    players[p].analogSends.clear();
  }
  flushTransformRuns();
}

}  // namespace

void runInputStep(std::uint64_t frame, std::uint64_t targetTime) {
  takeInSources(frame, targetTime);
  // Returning here leaves input events in their queue, so they are applied by the first full step
  // and not lost.
  if (frame < kHoldFrames && !bindingsChanged) return;
  applyBindingUpdates(frame);
  rollFrame();
  applyDueEvents(frame, targetTime);
  runRepeats(frame);
  applySends();
}

// The two numbers arrive in the opposite order from runInputStep. Both have the same type, so the
// compiler would not notice a mix-up.
void runFrameInputPass(std::uint64_t targetTime, std::uint64_t frameCounter) {
  runInputStep(frameCounter, targetTime);
}

}  // namespace qh
