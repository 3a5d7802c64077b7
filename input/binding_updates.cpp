/*
 * Puts queued binding changes into effect and turns the resulting port states into what scripts
 * see. For each input of an update, existing bindings whose port is wanted are overwritten in
 * place, the others are removed, and the entries left over become new bindings under fresh keys. A
 * key stands in two lists, its input's and the port's bindingKeys, with its record in a shared
 * table; adding, removing and moving must keep them in step. Each change of a port's raw state
 * ends in a commit, which queues a transform run or publishes the value directly.
 */
#include "input/binding_updates.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "core/log.h"
#include "input/input_records.h"
#include "input/input_sources.h"
#include "input/input_transforms.h"

namespace qh {
namespace {

// Reused between applications, so that steady updates allocate little.
std::vector<BindingUpdate> applying;
// A copy of one input's key list, refilled before each walk. The digital and analog passes can
// share it because they run one after the other.
std::vector<std::uint16_t> visitedKeys;

double clampUnit(double value) { return value >= 1 ? 1 : (value <= -1 ? -1 : value); }

// On means strictly above the cutoff, and inversion flips the result: with a cutoff of 0.5, a
// value of 0.5 is off, or on when inverted.
bool digitalState(double value, const DigitalBinding& binding) {
  return (value > binding.cutoff) != (binding.isInverted != 0);
}

// The dead zone is tested on the input's own value, before origin and scale. With origin 0.5 and
// scale 2, a value of 0.6 outside the dead zone gives 0.2.
double analogContribution(double value, const AnalogBinding& binding) {
  if (std::fabs(value) < binding.deadzone) return 0;
  return (value - binding.origin) * binding.scale;
}

void eraseFirst(std::vector<std::uint16_t>& keys, std::uint16_t key) {
  auto it = std::find(keys.begin(), keys.end(), key);
  if (it != keys.end()) keys.erase(it);
}

// Serves both port state types and accepts null. Source and input must both match, so a port last
// driven by something else keeps that record.
template <class PortState>
void forgetLastInput(PortState* state, std::int32_t sourceId, std::uint32_t input) {
  if (state && state->lastSource == sourceId &&
      state->lastInput == static_cast<std::int32_t>(input)) {
    state->lastSource = 0;
    state->lastInput = -1;
  }
}

double inputValueOf(const InputSource& source, std::uint32_t input) {
  return input < source.inputValues.size() ? source.inputValues[input] : 0.0;
}

// Matches by port and erases each entry of `update` it uses, so what remains is exactly what
// addDigitalBindings has to create. If two existing bindings share a port and the update names it
// once, the first takes the entry and the second is removed.
void updateDigitalBindings(InputBindingUpdate& update, InputBindings& bindings,
                           std::int32_t sourceId, std::uint8_t player, double value,
                           std::uint64_t frame) {
  const std::uint32_t input = update.inputIndex;
  // Each existing binding once, whatever the removals do to the list.
  visitedKeys.assign(bindings.digitalKeys.begin(), bindings.digitalKeys.end());
  for (std::uint16_t key : visitedKeys) {
    DigitalBindingRecord* record = findDigitalBinding(key);
    // A key whose record is gone is only dropped from the input's list.
    if (!record) {
      eraseFirst(bindings.digitalKeys, key);
      continue;
    }
    // Copied because the record is erased below, before the port is re-evaluated.
    const std::uint16_t port = record->port;
    auto wanted = std::find_if(update.digital.begin(), update.digital.end(),
                               [port](const DigitalBinding& b) { return b.port == port; });
    if (wanted != update.digital.end()) {
      // Only the binding part of the record is overwritten. The key stays the same, so neither key
      // list needs a change.
      static_cast<DigitalBinding&>(*record) = *wanted;
      // The next repeat can come earlier but is not put off. At frame 100 with nextRepeat 130, a
      // repeatFrame of 10 gives 110, while 50 leaves 130.
      record->nextRepeat = std::min<std::uint64_t>(record->nextRepeat, frame + wanted->repeatFrame);
      record->active = digitalState(value, *record) ? 1 : 0;
      update.digital.erase(wanted);
      reevaluateDigitalPort(player, port);
      continue;
    }
    // The key leaves the port's list and the table before the re-evaluation, so that the port is
    // recomputed from the remaining bindings alone.
    DigitalPortState* state = digitalPortOf(player, port);
    forgetLastInput(state, sourceId, input);
    if (state) eraseFirst(state->bindingKeys, key);
    eraseFirst(bindings.digitalKeys, key);
    digitalBindings.erase(key);
    reevaluateDigitalPort(player, port);
  }
}

// The analog twin of updateDigitalBindings: it also consumes the entries it matches and must run
// before addAnalogBindings.
void updateAnalogBindings(InputBindingUpdate& update, InputBindings& bindings,
                          std::int32_t sourceId, std::uint8_t player, double value,
                          std::uint64_t frame) {
  const std::uint32_t input = update.inputIndex;
  visitedKeys.assign(bindings.analogKeys.begin(), bindings.analogKeys.end());
  for (std::uint16_t key : visitedKeys) {
    AnalogBindingRecord* record = findAnalogBinding(key);
    if (!record) {
      eraseFirst(bindings.analogKeys, key);
      continue;
    }
    const std::uint16_t port = record->port;
    auto wanted = std::find_if(update.analog.begin(), update.analog.end(),
                               [port](const AnalogBinding& b) { return b.port == port; });
    if (wanted != update.analog.end()) {
      static_cast<AnalogBinding&>(*record) = *wanted;
      record->nextRepeat = std::min<std::uint64_t>(record->nextRepeat, frame + wanted->repeatFrame);
      // Recomputed from the input's present value, since the new dead zone, origin or scale can
      // change it without the input moving.
      record->contribution = analogContribution(value, *record);
      update.analog.erase(wanted);
      reevaluateAnalogPort(player, port);
      continue;
    }
    AnalogPortState* state = analogPortOf(player, port);
    forgetLastInput(state, sourceId, input);
    if (state) eraseFirst(state->bindingKeys, key);
    eraseFirst(bindings.analogKeys, key);
    analogBindings.erase(key);
    reevaluateAnalogPort(player, port);
  }
}

// Applies the input's present value at once, so binding an input that is already held acts on the
// port without waiting for an event.
void addDigitalBindings(const InputBindingUpdate& update, InputBindings& bindings,
                        std::int32_t sourceId, std::uint8_t player, double value) {
  for (const DigitalBinding& binding : update.digital) {
    DigitalPortState* state = digitalPortOf(player, binding.port);
    if (!state) continue;  // a port that was never declared
    std::uint16_t key;
    // The key is taken only after the port is known to exist. When no key is free, this entry is
    // dropped and the next one is still tried.
    if (!takeFreeKey(digitalBindings, nextDigitalBindingKey, false, key)) {
      logWarning("Every digital binding key is in use; binding not made");
      continue;
    }
    DigitalBindingRecord& record = emplaceDigitalBinding(key);
    static_cast<DigitalBinding&>(record) = binding;
    bindings.digitalKeys.push_back(key);
    state->bindingKeys.push_back(key);
    state->lastSource = sourceId;
    state->lastInput = static_cast<std::int32_t>(update.inputIndex);
    // The record remembers the state it applied, so that a held input's
    // release reaches the port.
    const bool on = digitalState(value, binding);
    record.active = on ? 1 : 0;
    // An input that is on sets the port, or flips it for a toggle. One that is off clears the port
    // only if the binding is neither conceding nor a toggle: with raw at 1, a new conceding
    // binding that is off leaves it at 1.
    const std::uint8_t old = state->raw;
    if (on)
      state->raw = binding.isToggle ? !state->raw : 1;
    else if (!binding.canConcede && !binding.isToggle)
      state->raw = 0;
    if (state->raw != old) commitDigitalPort(player, binding.port);
  }
}

// Relative bindings add to the port, conceding ones compete by magnitude, and the rest simply
// overwrite it.
void addAnalogBindings(const InputBindingUpdate& update, InputBindings& bindings,
                       std::int32_t sourceId, std::uint8_t player, double value) {
  for (const AnalogBinding& binding : update.analog) {
    AnalogPortState* state = analogPortOf(player, binding.port);
    if (!state) continue;
    std::uint16_t key;
    if (!takeFreeKey(analogBindings, nextAnalogBindingKey, false, key)) {
      logWarning("Every analog binding key is in use; binding not made");
      continue;
    }
    AnalogBindingRecord& record = emplaceAnalogBinding(key);
    static_cast<AnalogBinding&>(record) = binding;
    bindings.analogKeys.push_back(key);
    state->bindingKeys.push_back(key);
    state->lastSource = sourceId;
    state->lastInput = static_cast<std::int32_t>(update.inputIndex);
    const double old = state->raw;
    bool changed = false;
    // Inside the dead zone only a plain binding resets the port. A relative one must keep the
    // accumulated sum, and a conceding one must not silence the others.
    if (std::fabs(value) < binding.deadzone) {
      if (!binding.isRelative && !binding.canConcede) state->raw = 0;
    } else {
      const double c = (value - binding.origin) * binding.scale;
      record.contribution = c;
      if (binding.isRelative) {
        if (c != 0) {
          state->raw += c;
          changed = true;
        }
      } else if (binding.canConcede) {
        // The largest magnitude wins with its sign kept: a new 0.4 beside -0.9 and 0.7 gives -0.9.
        // On a tie the new contribution stays, because the comparison is strict.
        if (c != 0) {
          double strongest = c;
          for (std::uint16_t other : state->bindingKeys) {
            const AnalogBindingRecord* r = findAnalogBinding(other);
            if (r && !r->isRelative && std::fabs(r->contribution) > std::fabs(strongest))
              strongest = r->contribution;
          }
          state->raw = strongest;
        }
      } else {
        state->raw = c;
      }
    }
    // `changed` also commits a relative step so small that adding it to a large raw value rounds
    // away.
    if (changed || state->raw != old) commitAnalogPort(player, binding.port);
  }
}

}  // namespace

// Bindings and ports stay as they are until applyBindingUpdates takes the list.
void queueBindingUpdate(std::int32_t sourceId, const std::vector<InputBindingUpdate>& inputs) {
  bindingUpdates.push_back({sourceId, inputs});
  bindingsChanged = true;
}

void applyBindingUpdates(std::uint64_t frame) {
  // Updates queued while this runs (from the transforms of the flush) wait
  // for the next application.
  applying.swap(bindingUpdates);
  for (BindingUpdate& update : applying) {
    InputSource* source = findInputSource(update.sourceId);
    if (!source) continue;
    for (InputBindingUpdate& entry : update.inputs) {
      const std::uint32_t input = entry.inputIndex;
      if (input >= source->inputPlayers.size()) continue;
      const std::uint8_t player = source->inputPlayers[input];
      // The assert stops debug builds; the check after it skips the input where asserts are
      // compiled out.
      assert(player < playerCount);
      if (player >= playerCount) continue;
      const double value = inputValueOf(*source, input);
      // Indexing creates an empty entry for an input that had no bindings yet.
      InputBindings& bindings = source->inputBindings[static_cast<std::int32_t>(input)];
      // Both update passes come before the adds: they use up the matched entries, and they take
      // removed bindings off the ports before a new analog binding is compared with those still
      // there.
      updateDigitalBindings(entry, bindings, update.sourceId, player, value, frame);
      updateAnalogBindings(entry, bindings, update.sourceId, player, value, frame);
      addDigitalBindings(entry, bindings, update.sourceId, player, value);
      addAnalogBindings(entry, bindings, update.sourceId, player, value);
    }
  }
  // The next swap hands this list to bindingUpdates, so entries left in it would come up for
  // application again.
  applying.clear();
  flushTransformRuns();
}

void commitDigitalPort(std::uint8_t player, std::uint16_t port) {
  DigitalPortState* state = digitalPortOf(player, port);
  if (!state) return;
  // Zero stands for no transform. The state lookup above comes first, so an undeclared port
  // returns before its number indexes the table.
  if (const std::uint16_t transform = digitalPortTransforms[port]) {
    queueTransformRun(transform, player);
  } else if (state->raw != state->held) {
    // Edges accumulate and are not cleared here. If raw goes 0, 1, 0 before they are read, pressed
    // and released are both 1 and held is 0.
    state->pressed |= state->raw;
    state->held = state->raw;
    state->released |= !state->raw;
  }
}

void commitAnalogPort(std::uint8_t player, std::uint16_t port) {
  AnalogPortState* state = analogPortOf(player, port);
  if (!state) return;
  if (const std::uint16_t transform = analogPortTransforms[port]) {
    queueTransformRun(transform, player);
    return;
  }
  // Only the published value is clamped; raw keeps its full size. A relative port at 1.5 that
  // receives -0.3 has raw 1.2 and still shows 1, so nothing is marked as changed.
  const double shown = clampUnit(state->raw);
  if (shown != state->value) {
    state->value = shown;
    state->changed = 1;
  }
}

void reevaluateDigitalPort(std::uint8_t player, std::uint16_t port) {
  DigitalPortState* state = digitalPortOf(player, port);
  if (!state) return;
  std::uint8_t raw = 0;
  for (std::uint16_t key : state->bindingKeys) {
    const DigitalBindingRecord* record = findDigitalBinding(key);
    if (!record) continue;
    // One such binding ends the whole evaluation, because its effect on raw depends on past input
    // and can't be rebuilt from the present states.
    if (record->isToggle || !record->canConcede) return;
    raw |= record->active;
  }
  // Without bindings raw comes out as 0, so removing the last one releases the port.
  if (raw == state->raw) return;
  state->raw = raw;
  commitDigitalPort(player, port);
}

void reevaluateAnalogPort(std::uint8_t player, std::uint16_t port) {
  AnalogPortState* state = analogPortOf(player, port);
  if (!state) return;
  double raw = 0;
  for (std::uint16_t key : state->bindingKeys) {
    const AnalogBindingRecord* record = findAnalogBinding(key);
    if (!record) continue;
    if (record->isRelative || !record->canConcede) return;
    // The strongest contribution wins with its sign, as when a binding is added: 0.4 and -0.9 give
    // -0.9. An empty list gives 0.
    if (std::fabs(record->contribution) > std::fabs(raw)) raw = record->contribution;
  }
  if (raw == state->raw) return;
  state->raw = raw;
  commitAnalogPort(player, port);
}

void moveInputKeys(InputSource& source, std::int32_t sourceId, std::uint32_t input,
                   std::uint8_t player) {
  if (input >= source.inputPlayers.size()) return;
  const std::uint8_t old = source.inputPlayers[input];
  if (old == player) return;
  // The owner changes even when the input has no bindings; those made later then go to the new
  // player.
  source.inputPlayers[input] = player;
  auto found = source.inputBindings.find(static_cast<std::int32_t>(input));
  if (found == source.inputBindings.end()) return;
  const InputBindings& bindings = found->second;
  for (std::uint16_t key : bindings.digitalKeys) {
    const DigitalBindingRecord* record = findDigitalBinding(key);
    if (!record) continue;
    DigitalPortState* from = digitalPortOf(old, record->port);
    if (from) {
      eraseFirst(from->bindingKeys, key);
      forgetLastInput(from, sourceId, input);
    }
    // The new state gains only the key; its lastSource and lastInput stay as they were.
    if (DigitalPortState* to = digitalPortOf(player, record->port)) to->bindingKeys.push_back(key);
  }
  for (std::uint16_t key : bindings.analogKeys) {
    const AnalogBindingRecord* record = findAnalogBinding(key);
    if (!record) continue;
    AnalogPortState* from = analogPortOf(old, record->port);
    if (from) {
      eraseFirst(from->bindingKeys, key);
      forgetLastInput(from, sourceId, input);
    }
    if (AnalogPortState* to = analogPortOf(player, record->port)) to->bindingKeys.push_back(key);
  }
  // Both sides once every key has moved.
  for (std::uint16_t key : bindings.digitalKeys) {
    // Two bindings of this input may share a port, and evaluating it between their moves could
    // commit a half-moved state. A repeated evaluation does no harm, since it finds raw unchanged
    // and stops.
    if (const DigitalBindingRecord* record = findDigitalBinding(key)) {
      const std::uint16_t port = record->port;
      reevaluateDigitalPort(old, port);
      reevaluateDigitalPort(player, port);
    }
  }
  for (std::uint16_t key : bindings.analogKeys) {
    if (const AnalogBindingRecord* record = findAnalogBinding(key)) {
      const std::uint16_t port = record->port;
      reevaluateAnalogPort(old, port);
      reevaluateAnalogPort(player, port);
    }
  }
}

void moveInputToPlayer(InputSource& source, std::int32_t sourceId, std::uint32_t input,
                       std::uint8_t player) {
  moveInputKeys(source, sourceId, input, player);
  if (!insideTransformRun()) flushTransformRuns();
}

void moveSourceToPlayer(InputSource& source, std::int32_t sourceId, std::uint8_t player) {
  for (std::uint32_t i = 0; i < source.inputPlayers.size(); ++i)
    moveInputKeys(source, sourceId, i, player);
  // One flush serves all inputs, after every port has its final raw state. Inside a transform run
  // the queued runs are left waiting.
  if (!insideTransformRun()) flushTransformRuns();
}

}  // namespace qh
