// Effects, reverb presets and the registration of the whole audio
// interface, on the null driver, with the attach calls recorded.
#include <AL/al.h>
#include <AL/alext.h>
#include <AL/efx-presets.h>
#include <AL/efx.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "audio/audio_effects_lua.h"
#include "audio/reverb_presets.h"
#include "script/class_shell.h"
#include "tests/support/audio_script_world.h"

namespace qh {
namespace {

using test::attachLog;
using test::AudioScriptWorld;
using test::CapturedOutput;

// Seventeen significant digits bring any double back exactly, and a float widens to double without
// loss, so 2.91f is written as 2.9100000858306885. Tests that compare this text directly with the
// output of run rely on run printing the same digits. Whole numbers need care: 1.0 becomes 1 here
// but 1.0 in Lua's output, so such values have to be compared as numbers. The longest result, with
// sign, point and exponent, stays well below 40 characters.
std::string text(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof(buffer), "%.17g", value);
  return buffer;
}

// Selects how a value that was read back is compared. Float and Integer share the numeric
// comparison, Boolean compares the words true and false, and Vector compares three printed
// components.
enum class Kind { Float, Integer, Boolean, Vector };

// One property of one effect type with two values to write. The values are Lua source text, pasted
// behind an equals sign, so a vector is written as a table such as {0.5, 0, 0}. The two must
// differ, or the second write would prove nothing that the first had not.
struct EffectRow {
  const char* type;  // the EFFECT_ constant
  const char* property;
  Kind kind;
  std::string first;   // the EFX default
  std::string second;  // another value in range
};

// Adds to the audio fixture the two links between script and C++ that the tests need: the record
// behind a script global, and the log line expected for an attachment. Globals set in one call of
// run are still there in the next, which is how the tests build up state over several calls.
class AudioEffectTest : public AudioScriptWorld {
 protected:
  // The effect record behind the global `name`.
  AudioEffectRecord* effectOf(const char* name) {
    // The global is pushed, read at index -1 and popped again, so the Lua stack ends as it began.
    // Callers use the result at once and without a null check, so `name` has to be a global that
    // holds an effect.
    lua_getglobal(L, name);
    auto* effect = static_cast<AudioEffectRecord*>(recordOfInstance(L, -1, audioEffectTag()));
    lua_pop(L, 1);
    return effect;
  }
  // Builds the log line for one attachment, in the form the attach log uses: the word effect, the
  // slot of the zone, the name of the effect. Slot and effect are looked up through the script at
  // the moment of the call, so both globals must still hold the objects that the attachment was
  // about.
  std::string attachOf(const char* zone, const char* effect) {
    return "effect " + run(std::string("return slotOf(") + zone + ")") + " " +
           run(std::string("return effectName(") + effect + ")");
  }
};

// For each row, makes a fresh effect in a fresh zone and writes two values in turn. Each write has
// to pass four checks: it raises no error, the value reads back, the effect is marked as changed,
// and the next frame hook attaches it to its zone once. The last step matters because an OpenAL
// effect slot does not follow later changes to an effect object; the effect has to be attached
// again before they are heard.
TEST_F(AudioEffectTest, EveryPropertyRoundTripsThroughOpenAlAndMarksTheEffect) {
  // The second value is the maximum, or the minimum where the default already is the maximum. The
  // chorus phase has the default 90 and the maximum 180, so 180 is written second; the reverb
  // density has 1 for both, so its minimum 0 is written. Waveforms, pans and the two speaker
  // volumes are spelled out by hand, the waveforms in the numbers that scripts use.
  const EffectRow rows[] = {
      {"EFFECT_CHORUS", "waveform", Kind::Integer, "1", "0"},
      {"EFFECT_CHORUS", "phase", Kind::Integer, text(AL_CHORUS_DEFAULT_PHASE),
       text((AL_CHORUS_DEFAULT_PHASE) != (AL_CHORUS_MAX_PHASE) ? (AL_CHORUS_MAX_PHASE)
                                                               : (AL_CHORUS_MIN_PHASE))},
      {"EFFECT_CHORUS", "rate", Kind::Float, text(AL_CHORUS_DEFAULT_RATE),
       text((AL_CHORUS_DEFAULT_RATE) != (AL_CHORUS_MAX_RATE) ? (AL_CHORUS_MAX_RATE)
                                                             : (AL_CHORUS_MIN_RATE))},
      {"EFFECT_CHORUS", "depth", Kind::Float, text(AL_CHORUS_DEFAULT_DEPTH),
       text((AL_CHORUS_DEFAULT_DEPTH) != (AL_CHORUS_MAX_DEPTH) ? (AL_CHORUS_MAX_DEPTH)
                                                               : (AL_CHORUS_MIN_DEPTH))},
      {"EFFECT_CHORUS", "feedback", Kind::Float, text(AL_CHORUS_DEFAULT_FEEDBACK),
       text((AL_CHORUS_DEFAULT_FEEDBACK) != (AL_CHORUS_MAX_FEEDBACK) ? (AL_CHORUS_MAX_FEEDBACK)
                                                                     : (AL_CHORUS_MIN_FEEDBACK))},
      {"EFFECT_CHORUS", "delay", Kind::Float, text(AL_CHORUS_DEFAULT_DELAY),
       text((AL_CHORUS_DEFAULT_DELAY) != (AL_CHORUS_MAX_DELAY) ? (AL_CHORUS_MAX_DELAY)
                                                               : (AL_CHORUS_MIN_DELAY))},
      {"EFFECT_COMPRESSOR", "enabled", Kind::Boolean,
       AL_COMPRESSOR_DEFAULT_ONOFF ? "true" : "false",
       AL_COMPRESSOR_DEFAULT_ONOFF ? "false" : "true"},
      {"EFFECT_FRONT_SPEAKER", "volume", Kind::Float, "1.0", "0.5"},
      {"EFFECT_SUBWOOFER", "volume", Kind::Float, "1.0", "0.5"},
      {"EFFECT_DISTORTION", "edge", Kind::Float, text(AL_DISTORTION_DEFAULT_EDGE),
       text((AL_DISTORTION_DEFAULT_EDGE) != (AL_DISTORTION_MAX_EDGE) ? (AL_DISTORTION_MAX_EDGE)
                                                                     : (AL_DISTORTION_MIN_EDGE))},
      {"EFFECT_DISTORTION", "volume", Kind::Float, text(AL_DISTORTION_DEFAULT_GAIN),
       text((AL_DISTORTION_DEFAULT_GAIN) != (AL_DISTORTION_MAX_GAIN) ? (AL_DISTORTION_MAX_GAIN)
                                                                     : (AL_DISTORTION_MIN_GAIN))},
      {"EFFECT_DISTORTION", "lowCutoff", Kind::Float, text(AL_DISTORTION_DEFAULT_LOWPASS_CUTOFF),
       text((AL_DISTORTION_DEFAULT_LOWPASS_CUTOFF) != (AL_DISTORTION_MAX_LOWPASS_CUTOFF)
                ? (AL_DISTORTION_MAX_LOWPASS_CUTOFF)
                : (AL_DISTORTION_MIN_LOWPASS_CUTOFF))},
      {"EFFECT_DISTORTION", "center", Kind::Float, text(AL_DISTORTION_DEFAULT_EQCENTER),
       text((AL_DISTORTION_DEFAULT_EQCENTER) != (AL_DISTORTION_MAX_EQCENTER)
                ? (AL_DISTORTION_MAX_EQCENTER)
                : (AL_DISTORTION_MIN_EQCENTER))},
      {"EFFECT_DISTORTION", "bandwidth", Kind::Float, text(AL_DISTORTION_DEFAULT_EQBANDWIDTH),
       text((AL_DISTORTION_DEFAULT_EQBANDWIDTH) != (AL_DISTORTION_MAX_EQBANDWIDTH)
                ? (AL_DISTORTION_MAX_EQBANDWIDTH)
                : (AL_DISTORTION_MIN_EQBANDWIDTH))},
      {"EFFECT_REVERB", "density", Kind::Float, text(AL_EAXREVERB_DEFAULT_DENSITY),
       text((AL_EAXREVERB_DEFAULT_DENSITY) != (AL_EAXREVERB_MAX_DENSITY)
                ? (AL_EAXREVERB_MAX_DENSITY)
                : (AL_EAXREVERB_MIN_DENSITY))},
      {"EFFECT_REVERB", "diffusion", Kind::Float, text(AL_EAXREVERB_DEFAULT_DIFFUSION),
       text((AL_EAXREVERB_DEFAULT_DIFFUSION) != (AL_EAXREVERB_MAX_DIFFUSION)
                ? (AL_EAXREVERB_MAX_DIFFUSION)
                : (AL_EAXREVERB_MIN_DIFFUSION))},
      {"EFFECT_REVERB", "volume", Kind::Float, text(AL_EAXREVERB_DEFAULT_GAIN),
       text((AL_EAXREVERB_DEFAULT_GAIN) != (AL_EAXREVERB_MAX_GAIN) ? (AL_EAXREVERB_MAX_GAIN)
                                                                   : (AL_EAXREVERB_MIN_GAIN))},
      {"EFFECT_REVERB", "highVolume", Kind::Float, text(AL_EAXREVERB_DEFAULT_GAINHF),
       text((AL_EAXREVERB_DEFAULT_GAINHF) != (AL_EAXREVERB_MAX_GAINHF)
                ? (AL_EAXREVERB_MAX_GAINHF)
                : (AL_EAXREVERB_MIN_GAINHF))},
      {"EFFECT_REVERB", "lowVolume", Kind::Float, text(AL_EAXREVERB_DEFAULT_GAINLF),
       text((AL_EAXREVERB_DEFAULT_GAINLF) != (AL_EAXREVERB_MAX_GAINLF)
                ? (AL_EAXREVERB_MAX_GAINLF)
                : (AL_EAXREVERB_MIN_GAINLF))},
      {"EFFECT_REVERB", "decayTime", Kind::Float, text(AL_EAXREVERB_DEFAULT_DECAY_TIME),
       text((AL_EAXREVERB_DEFAULT_DECAY_TIME) != (AL_EAXREVERB_MAX_DECAY_TIME)
                ? (AL_EAXREVERB_MAX_DECAY_TIME)
                : (AL_EAXREVERB_MIN_DECAY_TIME))},
      {"EFFECT_REVERB", "decayHighRatio", Kind::Float, text(AL_EAXREVERB_DEFAULT_DECAY_HFRATIO),
       text((AL_EAXREVERB_DEFAULT_DECAY_HFRATIO) != (AL_EAXREVERB_MAX_DECAY_HFRATIO)
                ? (AL_EAXREVERB_MAX_DECAY_HFRATIO)
                : (AL_EAXREVERB_MIN_DECAY_HFRATIO))},
      {"EFFECT_REVERB", "decayLowRatio", Kind::Float, text(AL_EAXREVERB_DEFAULT_DECAY_LFRATIO),
       text((AL_EAXREVERB_DEFAULT_DECAY_LFRATIO) != (AL_EAXREVERB_MAX_DECAY_LFRATIO)
                ? (AL_EAXREVERB_MAX_DECAY_LFRATIO)
                : (AL_EAXREVERB_MIN_DECAY_LFRATIO))},
      {"EFFECT_REVERB", "reflectedVolume", Kind::Float, text(AL_EAXREVERB_DEFAULT_REFLECTIONS_GAIN),
       text((AL_EAXREVERB_DEFAULT_REFLECTIONS_GAIN) != (AL_EAXREVERB_MAX_REFLECTIONS_GAIN)
                ? (AL_EAXREVERB_MAX_REFLECTIONS_GAIN)
                : (AL_EAXREVERB_MIN_REFLECTIONS_GAIN))},
      {"EFFECT_REVERB", "reflectedDelay", Kind::Float, text(AL_EAXREVERB_DEFAULT_REFLECTIONS_DELAY),
       text((AL_EAXREVERB_DEFAULT_REFLECTIONS_DELAY) != (AL_EAXREVERB_MAX_REFLECTIONS_DELAY)
                ? (AL_EAXREVERB_MAX_REFLECTIONS_DELAY)
                : (AL_EAXREVERB_MIN_REFLECTIONS_DELAY))},
      {"EFFECT_REVERB", "reflectedPan", Kind::Vector, "{0, 0, 0}", "{0.5, 0, 0}"},
      {"EFFECT_REVERB", "lateVolume", Kind::Float, text(AL_EAXREVERB_DEFAULT_LATE_REVERB_GAIN),
       text((AL_EAXREVERB_DEFAULT_LATE_REVERB_GAIN) != (AL_EAXREVERB_MAX_LATE_REVERB_GAIN)
                ? (AL_EAXREVERB_MAX_LATE_REVERB_GAIN)
                : (AL_EAXREVERB_MIN_LATE_REVERB_GAIN))},
      {"EFFECT_REVERB", "lateDelay", Kind::Float, text(AL_EAXREVERB_DEFAULT_LATE_REVERB_DELAY),
       text((AL_EAXREVERB_DEFAULT_LATE_REVERB_DELAY) != (AL_EAXREVERB_MAX_LATE_REVERB_DELAY)
                ? (AL_EAXREVERB_MAX_LATE_REVERB_DELAY)
                : (AL_EAXREVERB_MIN_LATE_REVERB_DELAY))},
      {"EFFECT_REVERB", "latePan", Kind::Vector, "{0, 0, 0}", "{0.5, 0, 0}"},
      {"EFFECT_REVERB", "echoDelay", Kind::Float, text(AL_EAXREVERB_DEFAULT_ECHO_TIME),
       text((AL_EAXREVERB_DEFAULT_ECHO_TIME) != (AL_EAXREVERB_MAX_ECHO_TIME)
                ? (AL_EAXREVERB_MAX_ECHO_TIME)
                : (AL_EAXREVERB_MIN_ECHO_TIME))},
      {"EFFECT_REVERB", "echoDepth", Kind::Float, text(AL_EAXREVERB_DEFAULT_ECHO_DEPTH),
       text((AL_EAXREVERB_DEFAULT_ECHO_DEPTH) != (AL_EAXREVERB_MAX_ECHO_DEPTH)
                ? (AL_EAXREVERB_MAX_ECHO_DEPTH)
                : (AL_EAXREVERB_MIN_ECHO_DEPTH))},
      {"EFFECT_REVERB", "modulationTime", Kind::Float, text(AL_EAXREVERB_DEFAULT_MODULATION_TIME),
       text((AL_EAXREVERB_DEFAULT_MODULATION_TIME) != (AL_EAXREVERB_MAX_MODULATION_TIME)
                ? (AL_EAXREVERB_MAX_MODULATION_TIME)
                : (AL_EAXREVERB_MIN_MODULATION_TIME))},
      {"EFFECT_REVERB", "modulationDepth", Kind::Float, text(AL_EAXREVERB_DEFAULT_MODULATION_DEPTH),
       text((AL_EAXREVERB_DEFAULT_MODULATION_DEPTH) != (AL_EAXREVERB_MAX_MODULATION_DEPTH)
                ? (AL_EAXREVERB_MAX_MODULATION_DEPTH)
                : (AL_EAXREVERB_MIN_MODULATION_DEPTH))},
      {"EFFECT_REVERB", "airAbsorbHighVolume", Kind::Float,
       text(AL_EAXREVERB_DEFAULT_AIR_ABSORPTION_GAINHF),
       text((AL_EAXREVERB_DEFAULT_AIR_ABSORPTION_GAINHF) != (AL_EAXREVERB_MAX_AIR_ABSORPTION_GAINHF)
                ? (AL_EAXREVERB_MAX_AIR_ABSORPTION_GAINHF)
                : (AL_EAXREVERB_MIN_AIR_ABSORPTION_GAINHF))},
      {"EFFECT_REVERB", "highReference", Kind::Float, text(AL_EAXREVERB_DEFAULT_HFREFERENCE),
       text((AL_EAXREVERB_DEFAULT_HFREFERENCE) != (AL_EAXREVERB_MAX_HFREFERENCE)
                ? (AL_EAXREVERB_MAX_HFREFERENCE)
                : (AL_EAXREVERB_MIN_HFREFERENCE))},
      {"EFFECT_REVERB", "lowReference", Kind::Float, text(AL_EAXREVERB_DEFAULT_LFREFERENCE),
       text((AL_EAXREVERB_DEFAULT_LFREFERENCE) != (AL_EAXREVERB_MAX_LFREFERENCE)
                ? (AL_EAXREVERB_MAX_LFREFERENCE)
                : (AL_EAXREVERB_MIN_LFREFERENCE))},
      {"EFFECT_REVERB", "radiusScale", Kind::Float, text(AL_EAXREVERB_DEFAULT_ROOM_ROLLOFF_FACTOR),
       text((AL_EAXREVERB_DEFAULT_ROOM_ROLLOFF_FACTOR) != (AL_EAXREVERB_MAX_ROOM_ROLLOFF_FACTOR)
                ? (AL_EAXREVERB_MAX_ROOM_ROLLOFF_FACTOR)
                : (AL_EAXREVERB_MIN_ROOM_ROLLOFF_FACTOR))},
      {"EFFECT_REVERB", "shouldDecayHighLimit", Kind::Boolean,
       AL_EAXREVERB_DEFAULT_DECAY_HFLIMIT ? "true" : "false",
       AL_EAXREVERB_DEFAULT_DECAY_HFLIMIT ? "false" : "true"},
      {"EFFECT_ECHO", "delay", Kind::Float, text(AL_ECHO_DEFAULT_DELAY),
       text((AL_ECHO_DEFAULT_DELAY) != (AL_ECHO_MAX_DELAY) ? (AL_ECHO_MAX_DELAY)
                                                           : (AL_ECHO_MIN_DELAY))},
      {"EFFECT_ECHO", "sideDelay", Kind::Float, text(AL_ECHO_DEFAULT_LRDELAY),
       text((AL_ECHO_DEFAULT_LRDELAY) != (AL_ECHO_MAX_LRDELAY) ? (AL_ECHO_MAX_LRDELAY)
                                                               : (AL_ECHO_MIN_LRDELAY))},
      {"EFFECT_ECHO", "damping", Kind::Float, text(AL_ECHO_DEFAULT_DAMPING),
       text((AL_ECHO_DEFAULT_DAMPING) != (AL_ECHO_MAX_DAMPING) ? (AL_ECHO_MAX_DAMPING)
                                                               : (AL_ECHO_MIN_DAMPING))},
      {"EFFECT_ECHO", "feedback", Kind::Float, text(AL_ECHO_DEFAULT_FEEDBACK),
       text((AL_ECHO_DEFAULT_FEEDBACK) != (AL_ECHO_MAX_FEEDBACK) ? (AL_ECHO_MAX_FEEDBACK)
                                                                 : (AL_ECHO_MIN_FEEDBACK))},
      {"EFFECT_ECHO", "spread", Kind::Float, text(AL_ECHO_DEFAULT_SPREAD),
       text((AL_ECHO_DEFAULT_SPREAD) != (AL_ECHO_MAX_SPREAD) ? (AL_ECHO_MAX_SPREAD)
                                                             : (AL_ECHO_MIN_SPREAD))},
      {"EFFECT_EQUALIZER", "lowVolume", Kind::Float, text(AL_EQUALIZER_DEFAULT_LOW_GAIN),
       text((AL_EQUALIZER_DEFAULT_LOW_GAIN) != (AL_EQUALIZER_MAX_LOW_GAIN)
                ? (AL_EQUALIZER_MAX_LOW_GAIN)
                : (AL_EQUALIZER_MIN_LOW_GAIN))},
      {"EFFECT_EQUALIZER", "lowCutoff", Kind::Float, text(AL_EQUALIZER_DEFAULT_LOW_CUTOFF),
       text((AL_EQUALIZER_DEFAULT_LOW_CUTOFF) != (AL_EQUALIZER_MAX_LOW_CUTOFF)
                ? (AL_EQUALIZER_MAX_LOW_CUTOFF)
                : (AL_EQUALIZER_MIN_LOW_CUTOFF))},
      {"EFFECT_EQUALIZER", "mid1Volume", Kind::Float, text(AL_EQUALIZER_DEFAULT_MID1_GAIN),
       text((AL_EQUALIZER_DEFAULT_MID1_GAIN) != (AL_EQUALIZER_MAX_MID1_GAIN)
                ? (AL_EQUALIZER_MAX_MID1_GAIN)
                : (AL_EQUALIZER_MIN_MID1_GAIN))},
      {"EFFECT_EQUALIZER", "mid1Center", Kind::Float, text(AL_EQUALIZER_DEFAULT_MID1_CENTER),
       text((AL_EQUALIZER_DEFAULT_MID1_CENTER) != (AL_EQUALIZER_MAX_MID1_CENTER)
                ? (AL_EQUALIZER_MAX_MID1_CENTER)
                : (AL_EQUALIZER_MIN_MID1_CENTER))},
      {"EFFECT_EQUALIZER", "mid1Width", Kind::Float, text(AL_EQUALIZER_DEFAULT_MID1_WIDTH),
       text((AL_EQUALIZER_DEFAULT_MID1_WIDTH) != (AL_EQUALIZER_MAX_MID1_WIDTH)
                ? (AL_EQUALIZER_MAX_MID1_WIDTH)
                : (AL_EQUALIZER_MIN_MID1_WIDTH))},
      {"EFFECT_EQUALIZER", "mid2Volume", Kind::Float, text(AL_EQUALIZER_DEFAULT_MID2_GAIN),
       text((AL_EQUALIZER_DEFAULT_MID2_GAIN) != (AL_EQUALIZER_MAX_MID2_GAIN)
                ? (AL_EQUALIZER_MAX_MID2_GAIN)
                : (AL_EQUALIZER_MIN_MID2_GAIN))},
      {"EFFECT_EQUALIZER", "mid2Center", Kind::Float, text(AL_EQUALIZER_DEFAULT_MID2_CENTER),
       text((AL_EQUALIZER_DEFAULT_MID2_CENTER) != (AL_EQUALIZER_MAX_MID2_CENTER)
                ? (AL_EQUALIZER_MAX_MID2_CENTER)
                : (AL_EQUALIZER_MIN_MID2_CENTER))},
      {"EFFECT_EQUALIZER", "mid2Width", Kind::Float, text(AL_EQUALIZER_DEFAULT_MID2_WIDTH),
       text((AL_EQUALIZER_DEFAULT_MID2_WIDTH) != (AL_EQUALIZER_MAX_MID2_WIDTH)
                ? (AL_EQUALIZER_MAX_MID2_WIDTH)
                : (AL_EQUALIZER_MIN_MID2_WIDTH))},
      {"EFFECT_EQUALIZER", "highVolume", Kind::Float, text(AL_EQUALIZER_DEFAULT_HIGH_GAIN),
       text((AL_EQUALIZER_DEFAULT_HIGH_GAIN) != (AL_EQUALIZER_MAX_HIGH_GAIN)
                ? (AL_EQUALIZER_MAX_HIGH_GAIN)
                : (AL_EQUALIZER_MIN_HIGH_GAIN))},
      {"EFFECT_EQUALIZER", "highCutoff", Kind::Float, text(AL_EQUALIZER_DEFAULT_HIGH_CUTOFF),
       text((AL_EQUALIZER_DEFAULT_HIGH_CUTOFF) != (AL_EQUALIZER_MAX_HIGH_CUTOFF)
                ? (AL_EQUALIZER_MAX_HIGH_CUTOFF)
                : (AL_EQUALIZER_MIN_HIGH_CUTOFF))},
      {"EFFECT_FLANGER", "waveform", Kind::Integer, "1", "0"},
      {"EFFECT_FLANGER", "phase", Kind::Integer, text(AL_FLANGER_DEFAULT_PHASE),
       text((AL_FLANGER_DEFAULT_PHASE) != (AL_FLANGER_MAX_PHASE) ? (AL_FLANGER_MAX_PHASE)
                                                                 : (AL_FLANGER_MIN_PHASE))},
      {"EFFECT_FLANGER", "rate", Kind::Float, text(AL_FLANGER_DEFAULT_RATE),
       text((AL_FLANGER_DEFAULT_RATE) != (AL_FLANGER_MAX_RATE) ? (AL_FLANGER_MAX_RATE)
                                                               : (AL_FLANGER_MIN_RATE))},
      {"EFFECT_FLANGER", "depth", Kind::Float, text(AL_FLANGER_DEFAULT_DEPTH),
       text((AL_FLANGER_DEFAULT_DEPTH) != (AL_FLANGER_MAX_DEPTH) ? (AL_FLANGER_MAX_DEPTH)
                                                                 : (AL_FLANGER_MIN_DEPTH))},
      {"EFFECT_FLANGER", "feedback", Kind::Float, text(AL_FLANGER_DEFAULT_FEEDBACK),
       text((AL_FLANGER_DEFAULT_FEEDBACK) != (AL_FLANGER_MAX_FEEDBACK)
                ? (AL_FLANGER_MAX_FEEDBACK)
                : (AL_FLANGER_MIN_FEEDBACK))},
      {"EFFECT_FLANGER", "delay", Kind::Float, text(AL_FLANGER_DEFAULT_DELAY),
       text((AL_FLANGER_DEFAULT_DELAY) != (AL_FLANGER_MAX_DELAY) ? (AL_FLANGER_MAX_DELAY)
                                                                 : (AL_FLANGER_MIN_DELAY))},
      {"EFFECT_RING_MODULATOR", "frequency", Kind::Float, text(AL_RING_MODULATOR_DEFAULT_FREQUENCY),
       text((AL_RING_MODULATOR_DEFAULT_FREQUENCY) != (AL_RING_MODULATOR_MAX_FREQUENCY)
                ? (AL_RING_MODULATOR_MAX_FREQUENCY)
                : (AL_RING_MODULATOR_MIN_FREQUENCY))},
      {"EFFECT_RING_MODULATOR", "highCutoff", Kind::Float,
       text(AL_RING_MODULATOR_DEFAULT_HIGHPASS_CUTOFF),
       text((AL_RING_MODULATOR_DEFAULT_HIGHPASS_CUTOFF) != (AL_RING_MODULATOR_MAX_HIGHPASS_CUTOFF)
                ? (AL_RING_MODULATOR_MAX_HIGHPASS_CUTOFF)
                : (AL_RING_MODULATOR_MIN_HIGHPASS_CUTOFF))},
      {"EFFECT_RING_MODULATOR", "waveform", Kind::Integer, "0", "2"},
      {"EFFECT_PITCH_SHIFTER", "coarseTune", Kind::Integer,
       text(AL_PITCH_SHIFTER_DEFAULT_COARSE_TUNE),
       text((AL_PITCH_SHIFTER_DEFAULT_COARSE_TUNE) != (AL_PITCH_SHIFTER_MAX_COARSE_TUNE)
                ? (AL_PITCH_SHIFTER_MAX_COARSE_TUNE)
                : (AL_PITCH_SHIFTER_MIN_COARSE_TUNE))},
      {"EFFECT_PITCH_SHIFTER", "fineTune", Kind::Integer, text(AL_PITCH_SHIFTER_DEFAULT_FINE_TUNE),
       text((AL_PITCH_SHIFTER_DEFAULT_FINE_TUNE) != (AL_PITCH_SHIFTER_MAX_FINE_TUNE)
                ? (AL_PITCH_SHIFTER_MAX_FINE_TUNE)
                : (AL_PITCH_SHIFTER_MIN_FINE_TUNE))},
      {"EFFECT_FREQUENCY_SHIFTER", "frequency", Kind::Float,
       text(AL_FREQUENCY_SHIFTER_DEFAULT_FREQUENCY),
       text((AL_FREQUENCY_SHIFTER_DEFAULT_FREQUENCY) != (AL_FREQUENCY_SHIFTER_MAX_FREQUENCY)
                ? (AL_FREQUENCY_SHIFTER_MAX_FREQUENCY)
                : (AL_FREQUENCY_SHIFTER_MIN_FREQUENCY))},
      {"EFFECT_FREQUENCY_SHIFTER", "leftDir", Kind::Integer,
       text(AL_FREQUENCY_SHIFTER_DEFAULT_LEFT_DIRECTION),
       text((AL_FREQUENCY_SHIFTER_DEFAULT_LEFT_DIRECTION) !=
                    (AL_FREQUENCY_SHIFTER_MAX_LEFT_DIRECTION)
                ? (AL_FREQUENCY_SHIFTER_MAX_LEFT_DIRECTION)
                : (AL_FREQUENCY_SHIFTER_MIN_LEFT_DIRECTION))},
      {"EFFECT_FREQUENCY_SHIFTER", "rightDir", Kind::Integer,
       text(AL_FREQUENCY_SHIFTER_DEFAULT_RIGHT_DIRECTION),
       text((AL_FREQUENCY_SHIFTER_DEFAULT_RIGHT_DIRECTION) !=
                    (AL_FREQUENCY_SHIFTER_MAX_RIGHT_DIRECTION)
                ? (AL_FREQUENCY_SHIFTER_MAX_RIGHT_DIRECTION)
                : (AL_FREQUENCY_SHIFTER_MIN_RIGHT_DIRECTION))},
      {"EFFECT_AUTOWAH", "attackTime", Kind::Float, text(AL_AUTOWAH_DEFAULT_ATTACK_TIME),
       text((AL_AUTOWAH_DEFAULT_ATTACK_TIME) != (AL_AUTOWAH_MAX_ATTACK_TIME)
                ? (AL_AUTOWAH_MAX_ATTACK_TIME)
                : (AL_AUTOWAH_MIN_ATTACK_TIME))},
      {"EFFECT_AUTOWAH", "releaseTime", Kind::Float, text(AL_AUTOWAH_DEFAULT_RELEASE_TIME),
       text((AL_AUTOWAH_DEFAULT_RELEASE_TIME) != (AL_AUTOWAH_MAX_RELEASE_TIME)
                ? (AL_AUTOWAH_MAX_RELEASE_TIME)
                : (AL_AUTOWAH_MIN_RELEASE_TIME))},
      {"EFFECT_AUTOWAH", "resonance", Kind::Float, text(AL_AUTOWAH_DEFAULT_RESONANCE),
       text((AL_AUTOWAH_DEFAULT_RESONANCE) != (AL_AUTOWAH_MAX_RESONANCE)
                ? (AL_AUTOWAH_MAX_RESONANCE)
                : (AL_AUTOWAH_MIN_RESONANCE))},
      {"EFFECT_AUTOWAH", "peakGain", Kind::Float, text(AL_AUTOWAH_DEFAULT_PEAK_GAIN),
       text((AL_AUTOWAH_DEFAULT_PEAK_GAIN) != (AL_AUTOWAH_MAX_PEAK_GAIN)
                ? (AL_AUTOWAH_MAX_PEAK_GAIN)
                : (AL_AUTOWAH_MIN_PEAK_GAIN))},
      {"EFFECT_VOCAL_MORPHER", "phonemeA", Kind::Integer, text(AL_VOCAL_MORPHER_DEFAULT_PHONEMEA),
       text((AL_VOCAL_MORPHER_DEFAULT_PHONEMEA) != (AL_VOCAL_MORPHER_MAX_PHONEMEA)
                ? (AL_VOCAL_MORPHER_MAX_PHONEMEA)
                : (AL_VOCAL_MORPHER_MIN_PHONEMEA))},
      {"EFFECT_VOCAL_MORPHER", "phonemeB", Kind::Integer, text(AL_VOCAL_MORPHER_DEFAULT_PHONEMEB),
       text((AL_VOCAL_MORPHER_DEFAULT_PHONEMEB) != (AL_VOCAL_MORPHER_MAX_PHONEMEB)
                ? (AL_VOCAL_MORPHER_MAX_PHONEMEB)
                : (AL_VOCAL_MORPHER_MIN_PHONEMEB))},
      {"EFFECT_VOCAL_MORPHER", "phonemeAtuning", Kind::Integer,
       text(AL_VOCAL_MORPHER_DEFAULT_PHONEMEA_COARSE_TUNING),
       text((AL_VOCAL_MORPHER_DEFAULT_PHONEMEA_COARSE_TUNING) !=
                    (AL_VOCAL_MORPHER_MAX_PHONEMEA_COARSE_TUNING)
                ? (AL_VOCAL_MORPHER_MAX_PHONEMEA_COARSE_TUNING)
                : (AL_VOCAL_MORPHER_MIN_PHONEMEA_COARSE_TUNING))},
      {"EFFECT_VOCAL_MORPHER", "phonemeBtuning", Kind::Integer,
       text(AL_VOCAL_MORPHER_DEFAULT_PHONEMEB_COARSE_TUNING),
       text((AL_VOCAL_MORPHER_DEFAULT_PHONEMEB_COARSE_TUNING) !=
                    (AL_VOCAL_MORPHER_MAX_PHONEMEB_COARSE_TUNING)
                ? (AL_VOCAL_MORPHER_MAX_PHONEMEB_COARSE_TUNING)
                : (AL_VOCAL_MORPHER_MIN_PHONEMEB_COARSE_TUNING))},
      {"EFFECT_VOCAL_MORPHER", "waveform", Kind::Integer, "0", "1"},
      {"EFFECT_VOCAL_MORPHER", "rate", Kind::Float, text(AL_VOCAL_MORPHER_DEFAULT_RATE),
       text((AL_VOCAL_MORPHER_DEFAULT_RATE) != (AL_VOCAL_MORPHER_MAX_RATE)
                ? (AL_VOCAL_MORPHER_MAX_RATE)
                : (AL_VOCAL_MORPHER_MIN_RATE))},
  };
  // Catches a row that is dropped or added by accident: 23 of the 76 rows belong to the reverb
  // alone. A new property needs a row and a new count.
  ASSERT_EQ(std::size(rows), 76u);
  for (const EffectRow& row : rows) {
    // The script below assigns e and z without local, so they stay reachable for the later calls
    // of run and for attachOf. It collects twice because Lua calls an object's finaliser in one
    // cycle and releases the object itself in a later one.
    const std::string property = row.property;
    // The last row's zone and effect go first: every live zone is an active
    // slot the null driver's mixer walks on each update.
    ASSERT_EQ(run(std::string("e = nil z = nil collectgarbage() collectgarbage() "
                              "e = makeAudioEffect(") +
                  row.type + ") z = makeAudioZone(e)"),
              "");
    // The first value equals what the new effect already holds, so a setter that does nothing
    // would still read back correctly; the second value exposes it. The first write has a use of
    // its own: it shows that writing an unchanged value marks the effect too.
    for (const std::string& value : {row.first, row.second}) {
      // Making the zone has already logged an attachment, and so has the hook after the previous
      // value. Without the clear, the exact comparison at the end of the loop would count those as
      // well.
      attachLog().clear();
      ASSERT_EQ(run("e." + property + " = " + value), "") << row.type << " " << property;
      // A pan is read into a local first, so that its three components come from a single read.
      const std::string read = row.kind == Kind::Vector
                                   ? run("local v = e." + property + " return v[1], v[2], v[3]")
                                   : run("return e." + property);
      switch (row.kind) {
        case Kind::Float:
        case Kind::Integer:
          // Both sides are narrowed to float, the precision in which OpenAL keeps these values, so
          // digits beyond it cannot cause a mismatch. Comparing numbers also removes the
          // difference in spelling: the table holds 180 where the script returns 180.0.
          EXPECT_EQ(static_cast<float>(std::stod(read)), static_cast<float>(std::stod(value)))
              << row.type << " " << property;
          break;
        // Compared as text, so the getter has to return a real Lua boolean; a 1 or 0 from OpenAL
        // would fail.
        case Kind::Boolean: EXPECT_EQ(read, value) << property; break;
        case Kind::Vector:
          // The table constructor that was written is not the form that is read back, so the
          // result is spelled out for the two vectors in use. A row with a third vector needs a
          // further case here.
          EXPECT_EQ(read, value == "{0, 0, 0}" ? "0.0, 0.0, 0.0" : "0.5, 0.0, 0.0") << property;
          break;
      }
      // Has to be asked before the frame hook runs, because the mark is what the assignment leaves
      // behind for the hook to act on.
      EXPECT_EQ(run("return isDirty(e)"), "true") << property;
      audioFrameHook();
      // The log must hold this one entry and no other. A setter that attached the effect by
      // itself, in addition to the hook, would leave two entries and fail.
      EXPECT_EQ(attachLog(), std::vector<std::string>{attachOf("z", "e")}) << property;
    }
  }
}

// Covers values that do not fit their property as they stand. Many rows write a good value first
// and the doubtful one second, so that a conversion to 0 can be told from a write that was
// refused. In the pitch shifter row, 5 is followed by 2.5 and the result is 0, so the write went
// through; in the echo row, 0.1 is followed by 50 and 0.1 remains, so it did not.
TEST_F(AudioEffectTest, ConversionsOfWaveformsIntegersVectorsAndFlags) {
  struct Row {
    std::string code;
    // The values returned by the script, joined with a comma and a space. Numbers that come back
    // as floats keep their point, hence 1.0 and not 1.
    std::string expected;
  };
  // Waveform numbers depend on the effect. Square reads back as 1 on the chorus, as 3 on the ring
  // modulator and as 0 on the vocal morpher, where only triangle gives 1. A fractional waveform
  // loses its fraction, 2.7 becoming 2, whereas the fractional coarseTune becomes 0. NaN and 1e300
  // end as 0 on the ring modulator, while minus infinity counts as not sine on the chorus and
  // gives 1. The pan row also shows that each read returns a new table, so changing that table
  // does not change the effect.
  const Row rows[] = {
      {"local e = makeAudioEffect(EFFECT_CHORUS) e.waveform = WAVEFORM_SQUARE return e.waveform",
       "1.0"},
      {"local e = makeAudioEffect(EFFECT_FLANGER) e.waveform = WAVEFORM_SINE return e.waveform",
       "0.0"},
      {"local e = makeAudioEffect(EFFECT_RING_MODULATOR) e.waveform = WAVEFORM_TRIANGLE "
       "local t = e.waveform e.waveform = WAVEFORM_SAWTOOTH local s = e.waveform "
       "e.waveform = WAVEFORM_SQUARE return t, s, e.waveform",
       "0.0, 2.0, 3.0"},
      {"local e = makeAudioEffect(EFFECT_VOCAL_MORPHER) e.waveform = WAVEFORM_SQUARE "
       "local q = e.waveform e.waveform = WAVEFORM_TRIANGLE return q, e.waveform",
       "0.0, 1.0"},
      {"local e = makeAudioEffect(EFFECT_RING_MODULATOR) e.waveform = 2.7 return e.waveform",
       "2.0"},
      {"local e = makeAudioEffect(EFFECT_RING_MODULATOR) e.waveform = 3 e.waveform = 0/0 "
       "local a = e.waveform e.waveform = 3 e.waveform = 1e300 return a, e.waveform",
       "0.0, 0.0"},
      {"local e = makeAudioEffect(EFFECT_CHORUS) e.waveform = 0 e.waveform = -1/0 return "
       "e.waveform",
       "1.0"},
      {"local e = makeAudioEffect(EFFECT_PITCH_SHIFTER) e.coarseTune = 5 e.coarseTune = 2.5 "
       "return e.coarseTune",
       "0.0"},
      {"local e = makeAudioEffect(EFFECT_REVERB) e.reflectedPan = {0.5, 0, 0} e.reflectedPan = 5 "
       "local p = e.reflectedPan return p[1], p.y, p ~= e.reflectedPan",
       "0.0, 0.0, true"},
      {"local e = makeAudioEffect(EFFECT_COMPRESSOR) e.enabled = false local a = e.enabled "
       "e.enabled = 1 return a, e.enabled",
       "false, true"},
      // Out of range: OpenAL keeps the old value, nothing is reported.
      {"local e = makeAudioEffect(EFFECT_ECHO) e.delay = 0.1 e.delay = 50 return e.delay",
       text(static_cast<float>(0.1))},
  };
  for (const Row& row : rows) EXPECT_EQ(run(row.code), row.expected) << row.code;
}

// Links three things for each effect type: the argument, the class of the instance and the type it
// reports. Thirteen types have a class of their own. The vocal morpher shares the AudioEffect
// class with types that have none, which is why the last part tests the morpher's properties on
// that class.
TEST_F(AudioEffectTest, EachTypeGivesItsClassAndOtherTypesTheFallback) {
  struct Row {
    // A Lua expression that is pasted in as the argument, so a constant, a plain number and a
    // quoted string can share one table.
    std::string type;
    std::string className;
    // The type as the instance reports it, which comes back as a float. It can differ from the
    // argument: 999 is refused and reads as 0.
    std::string typeRead;
  };
  const Row rows[] = {
      {"EFFECT_CHORUS", "ChorusEffect", "2.0"},
      {"EFFECT_COMPRESSOR", "CompressorEffect", "11.0"},
      {"EFFECT_FRONT_SPEAKER", "FrontSpeakerEffect", "36865.0"},
      {"EFFECT_SUBWOOFER", "SubwooferEffect", "36864.0"},
      {"EFFECT_DISTORTION", "DistortionEffect", "3.0"},
      {"EFFECT_REVERB", "ReverbEffect", "32768.0"},
      {"EFFECT_ECHO", "EchoEffect", "4.0"},
      {"EFFECT_EQUALIZER", "EqualizerEffect", "12.0"},
      {"EFFECT_FLANGER", "FlangerEffect", "5.0"},
      {"EFFECT_RING_MODULATOR", "RingModEffect", "9.0"},
      {"EFFECT_PITCH_SHIFTER", "PitchShiftEffect", "8.0"},
      {"EFFECT_FREQUENCY_SHIFTER", "FreqShiftEffect", "6.0"},
      {"EFFECT_AUTOWAH", "AutoWahEffect", "10.0"},
      {"EFFECT_VOCAL_MORPHER", "AudioEffect", "7.0"},
      {"1", "AudioEffect", "1.0"},    // the standard reverb
      {"999", "AudioEffect", "0.0"},  // refused: a null effect
      {"'x'", "AudioEffect", "0.0"},  // reads as 0
  };
  for (const Row& row : rows) {
    // The empty table is passed as the shell, so the class has to be set on an instance that
    // starts from a table of the caller.
    EXPECT_EQ(run("local e = makeAudioEffect(" + row.type + ", {}) return e._CLASSQH, e.type"),
              row.className + ", " + row.typeRead)
        << row.type;
  }
  // The morpher's six properties; a null effect's setters change nothing.
  EXPECT_EQ(run("local e = makeAudioEffect(EFFECT_VOCAL_MORPHER, {phonemeA = PHONEME.O, "
                "phonemeB = PHONEME.Z, phonemeAtuning = 3, phonemeBtuning = -4, rate = 2}) "
                "return e.phonemeA, e.phonemeB, e.phonemeAtuning, e.phonemeBtuning, e.waveform, "
                "e.rate"),
            "3.0, 29.0, 3.0, -4.0, 0.0, 2.0");
  // The instance still has the property names of the fallback class, so the writes raise no error
  // and the reads return 0 instead of nil.
  EXPECT_EQ(run("local e = makeAudioEffect(999) e.rate = 2 e.phonemeA = 4 return e.rate, "
                "e.phonemeA, e.type"),
            "0.0, 0.0, 0.0");
  // A key in the shell that is no property of the effect stays on the instance as an ordinary
  // field, so scripts can keep data of their own there.
  EXPECT_EQ(
      run("return makeAudioEffect(EFFECT_ECHO, {delay = 0.2, feedback = 0.5, tag = 'x'}).tag"),
      "x");
  // A table that already has a metatable is refused even when both are empty: what counts is that
  // a metatable exists, not what is in it.
  EXPECT_EQ(run("makeAudioEffect(EFFECT_ECHO, setmetatable({}, {}))"),
            "error: invalid class shell");
  // Any other value is no shell, a string (whose metatable is no shell's)
  // among them.
  EXPECT_EQ(run("local e = makeAudioEffect(EFFECT_ECHO, 'x') local p = "
                "makeAudioEffectPreset(REVERB.CAVE, 5) return e._CLASSQH, p._CLASSQH, "
                "rawget(e, 1), rawget(p, 1)"),
            "EchoEffect, ReverbEffect, nil, nil");
}

// Checks three rules for presets: how the argument is turned into an index, that the values of the
// preset win over those in the shell, and that the shell is otherwise treated as in
// makeAudioEffect. The result is a ReverbEffect for each argument tried, even for one that names
// no preset.
TEST_F(AudioEffectTest, PresetsSetTheReverbAndOverwriteTheShell) {
  struct Row {
    std::string preset;
    // The position in reverbPresets whose values the new effect must show.
    std::size_t index;
  };
  // The fraction is cut off, so 8.9 selects 8. The valid indexes are 0 to 112, and what lies
  // outside falls back to preset 0 and is not an error: 113 is one past the end, -1 is one before
  // the start. NaN, infinity, nil and a string that is no number take the same way to 0.
  const Row rows[] = {{"REVERB.CAVE", 8}, {"8.9", 8},  {"nil", 0},   {"'x'", 0},
                      {"0", 0},           {"-1", 0},   {"113", 0},   {"0/0", 0},
                      {"1e300", 0},       {"-1/0", 0}, {"112", 112}, {"1", 1}};
  for (const Row& row : rows) {
    const EFXEAXREVERBPROPERTIES& p = reverbPresets[row.index].properties;
    // Two values are enough to tell the presets used here apart. The comparison is made on text,
    // so a row added here needs a preset whose decay time and late gain are not whole numbers,
    // which text and Lua spell differently.
    EXPECT_EQ(run("local e = makeAudioEffectPreset(" + row.preset +
                  ") return e.decayTime, e.lateVolume, e._CLASSQH, e.type"),
              text(p.flDecayTime) + ", " + text(p.flLateReverbGain) + ", ReverbEffect, 32768.0")
        << row.preset;
  }
  // The loop above takes its expectations from the same table that the code under test reads, so
  // it would not notice a wrong number in that table. These literals check the CAVE entry
  // independently.
  EXPECT_EQ(run("local e = makeAudioEffectPreset(REVERB.CAVE) return e.decayTime, "
                "e.decayHighRatio, e.reflectedVolume, e.lateVolume, e.shouldDecayHighLimit"),
            text(2.91f) + ", " + text(1.3f) + ", " + text(0.5f) + ", " + text(0.7063f) + ", false");
  // The order of the steps shows here: the decayTime of 5 in the shell is replaced by the 2.91 of
  // the preset, while tag, which is no reverb value, survives.
  EXPECT_EQ(run("local e = makeAudioEffectPreset(REVERB.CAVE, {decayTime = 5, tag = 'x'}) "
                "return e.decayTime, e.tag"),
            text(2.91f) + ", x");
  // As the last argument of select, the call passes on everything it returns. A shell or other
  // value left on the Lua stack and returned by mistake would raise the count from 1 to 2.
  EXPECT_EQ(run("return select('#', makeAudioEffectPreset(8)), "
                "select('#', makeAudioEffectPreset(8, {}))"),
            "1, 1");
  // Filling in the preset must not count as a change, unlike an assignment to a property. No zone
  // can hold the effect yet, so there is nothing to attach again.
  EXPECT_EQ(run("return isDirty(makeAudioEffectPreset(8))"), "false");
  EXPECT_EQ(run("makeAudioEffectPreset(8, setmetatable({}, {}))"), "error: invalid class shell");
}

// Reads the values straight from OpenAL instead of through the script properties. A getter and a
// setter that both used the same wrong parameter would agree with each other and pass a round
// trip; here each parameter is matched with its own field of the preset, for every entry of the
// table.
TEST_F(AudioEffectTest, PresetsReadBackFromOpenAlInParameterOrder) {
  for (std::size_t i = 0; i < kReverbPresetCount; ++i) {
    // The global e keeps the effect alive while OpenAL is asked about it below. The next pass
    // replaces it, which leaves the previous effect to the collector.
    ASSERT_EQ(run("e = makeAudioEffectPreset(" + std::to_string(i) + ")"), "");
    const ALuint effect = effectOf("e")->alEffect;
    const EFXEAXREVERBPROPERTIES& p = reverbPresets[i].properties;
    // Only the parameters that take a single float are listed. The two pans and the decay limit
    // need other OpenAL calls and follow separately, so a parameter has to go into the group that
    // fits its type.
    const std::pair<ALenum, float> floats[] = {
        {AL_EAXREVERB_DENSITY, p.flDensity},
        {AL_EAXREVERB_DIFFUSION, p.flDiffusion},
        {AL_EAXREVERB_GAIN, p.flGain},
        {AL_EAXREVERB_GAINHF, p.flGainHF},
        {AL_EAXREVERB_GAINLF, p.flGainLF},
        {AL_EAXREVERB_DECAY_TIME, p.flDecayTime},
        {AL_EAXREVERB_DECAY_HFRATIO, p.flDecayHFRatio},
        {AL_EAXREVERB_DECAY_LFRATIO, p.flDecayLFRatio},
        {AL_EAXREVERB_REFLECTIONS_GAIN, p.flReflectionsGain},
        {AL_EAXREVERB_REFLECTIONS_DELAY, p.flReflectionsDelay},
        {AL_EAXREVERB_LATE_REVERB_GAIN, p.flLateReverbGain},
        {AL_EAXREVERB_LATE_REVERB_DELAY, p.flLateReverbDelay},
        {AL_EAXREVERB_ECHO_TIME, p.flEchoTime},
        {AL_EAXREVERB_ECHO_DEPTH, p.flEchoDepth},
        {AL_EAXREVERB_MODULATION_TIME, p.flModulationTime},
        {AL_EAXREVERB_MODULATION_DEPTH, p.flModulationDepth},
        {AL_EAXREVERB_AIR_ABSORPTION_GAINHF, p.flAirAbsorptionGainHF},
        {AL_EAXREVERB_HFREFERENCE, p.flHFReference},
        {AL_EAXREVERB_LFREFERENCE, p.flLFReference},
        {AL_EAXREVERB_ROOM_ROLLOFF_FACTOR, p.flRoomRolloffFactor},
    };
    for (const auto& [parameter, expected] : floats) {
      // None of these parameters can be negative, so a -1 that is still there afterwards shows
      // that OpenAL refused the read and left the variable alone.
      ALfloat value = -1;
      alGetEffectf(effect, parameter, &value);
      // Exact equality is intended: the preset holds floats and OpenAL gives floats back, with no
      // arithmetic in between that could round them.
      EXPECT_EQ(value, expected) << reverbPresets[i].name << " parameter " << parameter;
    }
    // In each pair the array turns into a pointer to its first element. It points into the preset
    // table, which outlives the loop, and its length of 3 is no longer known to the compiler, so
    // the inner loop has to state it.
    for (const auto& [parameter, expected] :
         {std::pair{AL_EAXREVERB_REFLECTIONS_PAN, p.flReflectionsPan},
          std::pair{AL_EAXREVERB_LATE_REVERB_PAN, p.flLateReverbPan}}) {
      ALfloat pan[3] = {-1, -1, -1};
      alGetEffectfv(effect, parameter, pan);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(pan[k], expected[k]) << reverbPresets[i].name;
    }
    // The limit is a flag that OpenAL treats as an integer, so it is read with the integer call.
    // The starting value of -1 matches neither state of the flag.
    ALint limit = -1;
    alGetEffecti(effect, AL_EAXREVERB_DECAY_HFLIMIT, &limit);
    EXPECT_EQ(limit, p.iDecayHFLimit) << reverbPresets[i].name;
  }
  // Scripts choose a preset by number, so the order of the table is part of the script interface.
  // Fixing the first, the last and one entry in between reveals an insertion or a removal that
  // shifts them; the same three numbers are checked for the REVERB constants in the registration
  // test.
  EXPECT_STREQ(reverbPresets[0].name, "GENERIC");
  EXPECT_STREQ(reverbPresets[8].name, "CAVE");
  EXPECT_STREQ(reverbPresets[112].name, "SMALLWATERROOM");
}

// Follows a zone from one effect to another. The attach log shows when OpenAL is really called: at
// once when the zone is made, and later from the frame hook for a changed effect, but only for the
// effect the zone carries at that time.
TEST_F(AudioEffectTest, ZonesReattachOnlyTheEffectTheyStillCarry) {
  attachLog().clear();
  ASSERT_EQ(run("e = makeAudioEffectPreset(REVERB.CAVE) z = makeAudioZone(e)"), "");
  // No frame hook has run yet, so this entry comes from making the zone itself.
  EXPECT_EQ(attachLog(), std::vector<std::string>{attachOf("z", "e")});
  // The comparison with == asks for the very same Lua object, not for another instance with the
  // same effect behind it. A zone made without an effect returns nil.
  EXPECT_EQ(run("return z.effect == e, makeAudioZone().effect"), "true, nil");
  // z takes d: a change of e no longer reaches z, and e drops it.
  ASSERT_EQ(run("d = makeAudioEffect(EFFECT_ECHO) z.effect = d e.decayTime = 5"), "");
  // Drops what the assignment of d to z has logged, so that the log shows only the work of the
  // hook that follows.
  attachLog().clear();
  audioFrameHook();
  // The effect e was changed after z had moved on to d. Attaching e now would push d out of the
  // slot although the script still sees d in z.effect.
  EXPECT_TRUE(attachLog().empty());
  EXPECT_TRUE(effectOf("e")->zoneHandles.empty());
  // The counterpart of the check above: a change to the effect that z does carry must still lead
  // to one attachment.
  ASSERT_EQ(run("d.delay = 0.1"), "");
  audioFrameHook();
  EXPECT_EQ(attachLog(), std::vector<std::string>{attachOf("z", "d")});
}

// Overwrites internal fields of instances from the script and checks two things: a wrong value
// leads to a Lua error or is passed over quietly, and the effects behind the records are released
// at the right time. The effect names are stored in bName and aName at the start, because later
// the instances can no longer be asked for them.
TEST_F(AudioEffectTest, TamperedValuesGiveCheckErrorsAndOneFreePerRecord) {
  ASSERT_EQ(run(R"(
    e = makeAudioEffect(EFFECT_ECHO) f = makeAudioFilter() a = makeAudioEffect(EFFECT_ECHO)
    b = makeAudioEffect(EFFECT_ECHO) z = makeAudioZone(b) b.delay = 0.1
    bName = effectName(b) aName = effectName(a))"),
            "");
  struct Row {
    std::string code;
    std::string expected;
  };
  // The rows work on the same globals and depend on their order: the fourth gets its error from
  // the 5 that the third has put into e. The second row checks that the refused write through e
  // has left the filter f as it was. The message for a function call or a property names argument
  // 1, while the value assigned to z.effect is named by its position on the stack, -1.
  const Row rows[] = {
      {"e.V_ = f.V_ e.delay = 0.1",
       "error: received 'AudioFilter' but expected 'AudioEffect' for argument 1"},
      {"return f.volume", "1.0"},
      {"e.V_ = 5 return e.type",
       "error: received 'number' but expected 'AudioEffect' for argument 1"},
      {"z.effect = e", "error: received 'number' but expected 'AudioEffect' for argument -1"},
      {"a.V_ = b.V_ return a.delay > 0.09", "true"},
      {"b.V_ = 5 return 1", "1"},
  };
  for (const Row& row : rows) EXPECT_EQ(run(row.code), row.expected) << row.code;
  {
    // The change to b.delay in the setup is still waiting for a frame hook when the last row
    // overwrites the field in b. The hook has to cope with that without printing anything. The
    // braces end the capture before the next step.
    CapturedOutput output;
    audioFrameHook();
    EXPECT_EQ(output.text(), "");
  }
  // b's record lives in a alone now; a's own record was orphaned and waits
  // for the teardown.
  ASSERT_EQ(run("z = nil b = nil collectgarbage() collectgarbage()"), "");
  // The instance b is gone, but a still shares its record. If the collection of b had released the
  // effect, a would now refer to a deleted one and the first answer would be false.
  EXPECT_EQ(run("return isEffect(bName), isEffect(aName)"), "true, true");
  ASSERT_EQ(run("a = nil collectgarbage() collectgarbage()"), "");
  // With a gone as well, nothing refers to the record that both shared, and its effect is
  // released. The effect that a was created with is not released by this, since a no longer led to
  // it when it was collected.
  EXPECT_EQ(run("return isEffect(bName), isEffect(aName)"), "false, true");
}

// Checks the audio interface as a script meets it: the classes from C++, then functions, constants
// and basic behaviour from within Lua. The script stops at the first failed check with the name of
// the item, so a failure shows up as an error text in place of the empty result.
TEST_F(AudioEffectTest, RegistrationPutsTheWholeInterfaceInPlace) {
  // Three classes for sources, filters and zones, and fourteen for effects, of which AudioEffect
  // is the fallback for types without a class of their own.
  const char* classes[] = {"AudioSrc",        "AudioFilter",      "AudioZone",
                           "ChorusEffect",    "CompressorEffect", "FrontSpeakerEffect",
                           "SubwooferEffect", "DistortionEffect", "ReverbEffect",
                           "EchoEffect",      "EqualizerEffect",  "FlangerEffect",
                           "RingModEffect",   "PitchShiftEffect", "FreqShiftEffect",
                           "AutoWahEffect",   "AudioEffect"};
  for (const char* name : classes) EXPECT_EQ(classRegistry.count(name), 1u) << name;
  // Has to exist before the script runs, since the script reports its success by printing.
  CapturedOutput output;
  // The helper raises its error at level 2, so the position in the message is that of the failed
  // check and not of the helper. Constants must be of the integer subtype, which math.type tells
  // apart from a float; a plain == would not, as 2 == 2.0 holds in Lua. That same rule lets
  // e.type, which is a float, equal the constant t. Reading phonemeA must give nil on each of
  // these types except the vocal morpher, whose class defines it.
  ASSERT_EQ(run(R"(
    local function check(ok, what) if not ok then error(what, 2) end end
    for _, name in ipairs({'setGameVolume', 'setListenerPosition', 'setListenerOrientation',
        'setListenerVelocity', 'setSpeedOfSound', 'setDopplerFactor', 'setAirAbsorbScale',
        'getAudioLength', 'playAudio', 'appendAudio', 'stopAudio', 'makeAudioFilter',
        'makeAudioZone', 'makeAudioEffect', 'makeAudioEffectPreset'}) do
      check(type(_G[name]) == 'function', name)
    end
    local constants = {LOOP_ALL = 2, LOOP_FINAL = 1, LOOP_NONE = 0, FILTER_BANDPASS = 3,
      FILTER_HIGHPASS = 2, FILTER_LOWPASS = 1, FILTER_NONE = 0, EFFECT_CHORUS = 2,
      EFFECT_COMPRESSOR = 11, EFFECT_FRONT_SPEAKER = 36865, EFFECT_SUBWOOFER = 36864,
      EFFECT_DISTORTION = 3, EFFECT_REVERB = 32768, EFFECT_ECHO = 4, EFFECT_EQUALIZER = 12,
      EFFECT_FLANGER = 5, EFFECT_RING_MODULATOR = 9, EFFECT_PITCH_SHIFTER = 8,
      EFFECT_FREQUENCY_SHIFTER = 6, EFFECT_AUTOWAH = 10, EFFECT_VOCAL_MORPHER = 7,
      WAVEFORM_SINE = 0, WAVEFORM_TRIANGLE = 1, WAVEFORM_SAWTOOTH = 2, WAVEFORM_SQUARE = 3}
    for name, value in pairs(constants) do
      check(math.type(_G[name]) == 'integer' and _G[name] == value, name)
    end
    local function count(t) local n = 0 for _ in pairs(t) do n = n + 1 end return n end
    check(PHONEME.A == 0 and PHONEME.Z == 29 and count(PHONEME) == 30, 'PHONEME')
    check(REVERB.GENERIC == 0 and REVERB.CAVE == 8 and REVERB.SMALLWATERROOM == 112 and
          count(REVERB) == 113, 'REVERB')
    for _, t in ipairs({EFFECT_CHORUS, EFFECT_COMPRESSOR, EFFECT_FRONT_SPEAKER, EFFECT_SUBWOOFER,
        EFFECT_DISTORTION, EFFECT_REVERB, EFFECT_ECHO, EFFECT_EQUALIZER, EFFECT_FLANGER,
        EFFECT_RING_MODULATOR, EFFECT_PITCH_SHIFTER, EFFECT_FREQUENCY_SHIFTER, EFFECT_AUTOWAH,
        EFFECT_VOCAL_MORPHER}) do
      local e = makeAudioEffect(t)
      check(e.type == t, 'type ' .. t)
      check((e.phonemeA ~= nil) == (t == EFFECT_VOCAL_MORPHER), 'phonemeA ' .. t)
    end
    local s = playAudio({})
    check(not s.isExpired, 'playing')
    s:Stop()
    check(s.isExpired, 'Stop')
    print('audio api ok'))"),
            "");
  // The empty result shows that no check failed, and this line shows that the script ran to its
  // last statement. The text is searched for and not compared, because print adds a line break.
  EXPECT_NE(output.text().find("audio api ok"), std::string::npos) << output.text();
}

// Makes one effect of each type and one from a preset without keeping the instances; names holds
// only what effectName returned, so the collector is free to take all fifteen. The script then
// returns the index of the first effect that OpenAL still knows, or 0 when none is left. A result
// of 6, for example, would point to the reverb, and 15 to the preset.
TEST_F(AudioEffectTest, AnEffectOfEveryClassIsFreedOnceByTheSharedFinaliser) {
  ASSERT_EQ(run(R"(
    names = {}
    for i, t in ipairs({EFFECT_CHORUS, EFFECT_COMPRESSOR, EFFECT_FRONT_SPEAKER, EFFECT_SUBWOOFER,
        EFFECT_DISTORTION, EFFECT_REVERB, EFFECT_ECHO, EFFECT_EQUALIZER, EFFECT_FLANGER,
        EFFECT_RING_MODULATOR, EFFECT_PITCH_SHIFTER, EFFECT_FREQUENCY_SHIFTER, EFFECT_AUTOWAH,
        EFFECT_VOCAL_MORPHER}) do
      names[i] = effectName(makeAudioEffect(t))
    end
    names[15] = effectName(makeAudioEffectPreset(0))
    collectgarbage() collectgarbage()
    for i = 1, 15 do if isEffect(names[i]) then return i end end
    return 0)"),
            "0");
}

}  // namespace
}  // namespace qh
