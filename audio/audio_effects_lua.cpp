/*
 * Gives scripts their audio effects: constants, two maker functions, a class per effect type, and
 * tables of phonemes and reverb presets. One property table drives the classes: each row names a
 * class, a property, an EFX parameter and a kind, and templates turn its index into a Lua getter
 * and setter that registration finds by the same index. The values live in the OpenAL effect
 * object, so a getter asks OpenAL, and a setter sends the value there and marks the record
 * changed. Waveform numbers are translated on the way, because EFX numbers them differently from
 * effect to effect.
 */
#include "audio/audio_effects_lua.h"

#include <AL/alext.h>
#include <AL/efx.h>

#include <array>
#include <new>
#include <utility>

#include "audio/al_extensions.h"
#include "audio/audio_lua_values.h"
#include "audio/audio_records.h"
#include "audio/reverb_presets.h"
#include "core/log.h"
#include "script/class_shell.h"
#include "script/lua_environment.h"

namespace qh {
namespace {

struct NamedInteger {
  const char* name;
  lua_Integer value;
};

// The values are OpenAL's own effect types, so makeAudioEffect can use what a script passes
// without translating it.
constexpr std::array<NamedInteger, 14> kEffectConstants{{
    {"EFFECT_CHORUS", AL_EFFECT_CHORUS},
    {"EFFECT_COMPRESSOR", AL_EFFECT_COMPRESSOR},
    {"EFFECT_FRONT_SPEAKER", AL_EFFECT_DEDICATED_DIALOGUE},
    {"EFFECT_SUBWOOFER", AL_EFFECT_DEDICATED_LOW_FREQUENCY_EFFECT},
    {"EFFECT_DISTORTION", AL_EFFECT_DISTORTION},
    {"EFFECT_REVERB", AL_EFFECT_EAXREVERB},
    {"EFFECT_ECHO", AL_EFFECT_ECHO},
    {"EFFECT_EQUALIZER", AL_EFFECT_EQUALIZER},
    {"EFFECT_FLANGER", AL_EFFECT_FLANGER},
    {"EFFECT_RING_MODULATOR", AL_EFFECT_RING_MODULATOR},
    {"EFFECT_PITCH_SHIFTER", AL_EFFECT_PITCH_SHIFTER},
    {"EFFECT_FREQUENCY_SHIFTER", AL_EFFECT_FREQUENCY_SHIFTER},
    {"EFFECT_AUTOWAH", AL_EFFECT_AUTOWAH},
    {"EFFECT_VOCAL_MORPHER", AL_EFFECT_VOCAL_MORPHER},
}};

// One numbering for all effects. EFX has its own per effect: sawtooth is 2 here and for the vocal
// morpher, but 1 for the ring modulator, where 2 means square.
enum : lua_Integer {
  WAVEFORM_SINE = 0,
  WAVEFORM_TRIANGLE = 1,
  WAVEFORM_SAWTOOTH = 2,
  WAVEFORM_SQUARE = 3
};

constexpr std::array<NamedInteger, 4> kWaveformConstants{{
    {"WAVEFORM_SINE", WAVEFORM_SINE},
    {"WAVEFORM_TRIANGLE", WAVEFORM_TRIANGLE},
    {"WAVEFORM_SAWTOOTH", WAVEFORM_SAWTOOTH},
    {"WAVEFORM_SQUARE", WAVEFORM_SQUARE},
}};

// A phoneme's position is its EFX value, and scripts get it through PHONEME, so the order must not
// change: A is 0, UW is 14, B is 15 and Z is 29.
constexpr std::array<const char*, 30> kPhonemes{
    "A", "E", "I", "O", "U", "AA", "AE", "AH", "AO", "EH", "ER", "IH", "IY", "UH", "UW",
    "B", "D", "F", "G", "J", "K",  "L",  "M",  "N",  "P",  "R",  "S",  "T",  "V",  "Z"};

struct EffectClass {
  const char* name;
  ALint type;
};

// In registration order; the vocal morpher's class is AudioEffect, which is
// also the class of every type not listed.
constexpr std::array<EffectClass, 14> kEffectClasses{{
    {"ChorusEffect", AL_EFFECT_CHORUS},
    {"CompressorEffect", AL_EFFECT_COMPRESSOR},
    {"FrontSpeakerEffect", AL_EFFECT_DEDICATED_DIALOGUE},
    {"SubwooferEffect", AL_EFFECT_DEDICATED_LOW_FREQUENCY_EFFECT},
    {"DistortionEffect", AL_EFFECT_DISTORTION},
    {"ReverbEffect", AL_EFFECT_EAXREVERB},
    {"EchoEffect", AL_EFFECT_ECHO},
    {"EqualizerEffect", AL_EFFECT_EQUALIZER},
    {"FlangerEffect", AL_EFFECT_FLANGER},
    {"RingModEffect", AL_EFFECT_RING_MODULATOR},
    {"PitchShiftEffect", AL_EFFECT_PITCH_SHIFTER},
    {"FreqShiftEffect", AL_EFFECT_FREQUENCY_SHIFTER},
    {"AutoWahEffect", AL_EFFECT_AUTOWAH},
    {"AudioEffect", AL_EFFECT_VOCAL_MORPHER},
}};

// --- The property table ----------------------------------------------------

enum class EffectKind { Float, Integer, Boolean, Vector, Waveform };

// className ties the row to a class by its text; parameter and kind are all that the accessors
// read. The kind has to suit the parameter, because OpenAL refuses a float call for an integer
// parameter and the reverse.
struct EffectProperty {
  const char* className;
  const char* name;
  ALenum parameter;
  EffectKind kind;
};

using K = EffectKind;
// A row's index is also its index in kAccessors. The array size must change along with the rows:
// too small does not compile, and too large leaves rows with null names, which std::string_view
// cannot take.
constexpr std::array<EffectProperty, 76> kEffectProperties{{
    {"ChorusEffect", "waveform", AL_CHORUS_WAVEFORM, K::Waveform},
    {"ChorusEffect", "phase", AL_CHORUS_PHASE, K::Integer},
    {"ChorusEffect", "rate", AL_CHORUS_RATE, K::Float},
    {"ChorusEffect", "depth", AL_CHORUS_DEPTH, K::Float},
    {"ChorusEffect", "feedback", AL_CHORUS_FEEDBACK, K::Float},
    {"ChorusEffect", "delay", AL_CHORUS_DELAY, K::Float},
    {"CompressorEffect", "enabled", AL_COMPRESSOR_ONOFF, K::Boolean},
    {"FrontSpeakerEffect", "volume", AL_DEDICATED_GAIN, K::Float},
    {"SubwooferEffect", "volume", AL_DEDICATED_GAIN, K::Float},
    {"DistortionEffect", "edge", AL_DISTORTION_EDGE, K::Float},
    {"DistortionEffect", "volume", AL_DISTORTION_GAIN, K::Float},
    {"DistortionEffect", "lowCutoff", AL_DISTORTION_LOWPASS_CUTOFF, K::Float},
    {"DistortionEffect", "center", AL_DISTORTION_EQCENTER, K::Float},
    {"DistortionEffect", "bandwidth", AL_DISTORTION_EQBANDWIDTH, K::Float},
    {"ReverbEffect", "density", AL_EAXREVERB_DENSITY, K::Float},
    {"ReverbEffect", "diffusion", AL_EAXREVERB_DIFFUSION, K::Float},
    {"ReverbEffect", "volume", AL_EAXREVERB_GAIN, K::Float},
    {"ReverbEffect", "highVolume", AL_EAXREVERB_GAINHF, K::Float},
    {"ReverbEffect", "lowVolume", AL_EAXREVERB_GAINLF, K::Float},
    {"ReverbEffect", "decayTime", AL_EAXREVERB_DECAY_TIME, K::Float},
    {"ReverbEffect", "decayHighRatio", AL_EAXREVERB_DECAY_HFRATIO, K::Float},
    {"ReverbEffect", "decayLowRatio", AL_EAXREVERB_DECAY_LFRATIO, K::Float},
    {"ReverbEffect", "reflectedVolume", AL_EAXREVERB_REFLECTIONS_GAIN, K::Float},
    {"ReverbEffect", "reflectedDelay", AL_EAXREVERB_REFLECTIONS_DELAY, K::Float},
    {"ReverbEffect", "reflectedPan", AL_EAXREVERB_REFLECTIONS_PAN, K::Vector},
    {"ReverbEffect", "lateVolume", AL_EAXREVERB_LATE_REVERB_GAIN, K::Float},
    {"ReverbEffect", "lateDelay", AL_EAXREVERB_LATE_REVERB_DELAY, K::Float},
    {"ReverbEffect", "latePan", AL_EAXREVERB_LATE_REVERB_PAN, K::Vector},
    {"ReverbEffect", "echoDelay", AL_EAXREVERB_ECHO_TIME, K::Float},
    {"ReverbEffect", "echoDepth", AL_EAXREVERB_ECHO_DEPTH, K::Float},
    {"ReverbEffect", "modulationTime", AL_EAXREVERB_MODULATION_TIME, K::Float},
    {"ReverbEffect", "modulationDepth", AL_EAXREVERB_MODULATION_DEPTH, K::Float},
    {"ReverbEffect", "airAbsorbHighVolume", AL_EAXREVERB_AIR_ABSORPTION_GAINHF, K::Float},
    {"ReverbEffect", "highReference", AL_EAXREVERB_HFREFERENCE, K::Float},
    {"ReverbEffect", "lowReference", AL_EAXREVERB_LFREFERENCE, K::Float},
    {"ReverbEffect", "radiusScale", AL_EAXREVERB_ROOM_ROLLOFF_FACTOR, K::Float},
    {"ReverbEffect", "shouldDecayHighLimit", AL_EAXREVERB_DECAY_HFLIMIT, K::Boolean},
    {"EchoEffect", "delay", AL_ECHO_DELAY, K::Float},
    {"EchoEffect", "sideDelay", AL_ECHO_LRDELAY, K::Float},
    {"EchoEffect", "damping", AL_ECHO_DAMPING, K::Float},
    {"EchoEffect", "feedback", AL_ECHO_FEEDBACK, K::Float},
    {"EchoEffect", "spread", AL_ECHO_SPREAD, K::Float},
    {"EqualizerEffect", "lowVolume", AL_EQUALIZER_LOW_GAIN, K::Float},
    {"EqualizerEffect", "lowCutoff", AL_EQUALIZER_LOW_CUTOFF, K::Float},
    {"EqualizerEffect", "mid1Volume", AL_EQUALIZER_MID1_GAIN, K::Float},
    {"EqualizerEffect", "mid1Center", AL_EQUALIZER_MID1_CENTER, K::Float},
    {"EqualizerEffect", "mid1Width", AL_EQUALIZER_MID1_WIDTH, K::Float},
    {"EqualizerEffect", "mid2Volume", AL_EQUALIZER_MID2_GAIN, K::Float},
    {"EqualizerEffect", "mid2Center", AL_EQUALIZER_MID2_CENTER, K::Float},
    {"EqualizerEffect", "mid2Width", AL_EQUALIZER_MID2_WIDTH, K::Float},
    {"EqualizerEffect", "highVolume", AL_EQUALIZER_HIGH_GAIN, K::Float},
    {"EqualizerEffect", "highCutoff", AL_EQUALIZER_HIGH_CUTOFF, K::Float},
    {"FlangerEffect", "waveform", AL_FLANGER_WAVEFORM, K::Waveform},
    {"FlangerEffect", "phase", AL_FLANGER_PHASE, K::Integer},
    {"FlangerEffect", "rate", AL_FLANGER_RATE, K::Float},
    {"FlangerEffect", "depth", AL_FLANGER_DEPTH, K::Float},
    {"FlangerEffect", "feedback", AL_FLANGER_FEEDBACK, K::Float},
    {"FlangerEffect", "delay", AL_FLANGER_DELAY, K::Float},
    {"RingModEffect", "frequency", AL_RING_MODULATOR_FREQUENCY, K::Float},
    {"RingModEffect", "highCutoff", AL_RING_MODULATOR_HIGHPASS_CUTOFF, K::Float},
    {"RingModEffect", "waveform", AL_RING_MODULATOR_WAVEFORM, K::Waveform},
    {"PitchShiftEffect", "coarseTune", AL_PITCH_SHIFTER_COARSE_TUNE, K::Integer},
    {"PitchShiftEffect", "fineTune", AL_PITCH_SHIFTER_FINE_TUNE, K::Integer},
    {"FreqShiftEffect", "frequency", AL_FREQUENCY_SHIFTER_FREQUENCY, K::Float},
    {"FreqShiftEffect", "leftDir", AL_FREQUENCY_SHIFTER_LEFT_DIRECTION, K::Integer},
    {"FreqShiftEffect", "rightDir", AL_FREQUENCY_SHIFTER_RIGHT_DIRECTION, K::Integer},
    {"AutoWahEffect", "attackTime", AL_AUTOWAH_ATTACK_TIME, K::Float},
    {"AutoWahEffect", "releaseTime", AL_AUTOWAH_RELEASE_TIME, K::Float},
    {"AutoWahEffect", "resonance", AL_AUTOWAH_RESONANCE, K::Float},
    {"AutoWahEffect", "peakGain", AL_AUTOWAH_PEAK_GAIN, K::Float},
    {"AudioEffect", "phonemeA", AL_VOCAL_MORPHER_PHONEMEA, K::Integer},
    {"AudioEffect", "phonemeB", AL_VOCAL_MORPHER_PHONEMEB, K::Integer},
    {"AudioEffect", "phonemeAtuning", AL_VOCAL_MORPHER_PHONEMEA_COARSE_TUNING, K::Integer},
    {"AudioEffect", "phonemeBtuning", AL_VOCAL_MORPHER_PHONEMEB_COARSE_TUNING, K::Integer},
    {"AudioEffect", "waveform", AL_VOCAL_MORPHER_WAVEFORM, K::Waveform},
    {"AudioEffect", "rate", AL_VOCAL_MORPHER_RATE, K::Float},
}};

// Rows of one parameter and kind share their accessors (the two
// AL_DEDICATED_GAIN volumes).
constexpr std::size_t accessorRow(std::size_t row) {
  // EFX numbers parameters anew for each effect type, so rows of different classes can match.
  // AL_FLANGER_WAVEFORM equals AL_CHORUS_WAVEFORM, for instance, so the flanger's waveform, row
  // 52, gets row 0. This works because the accessors read nothing but parameter and kind, and the
  // effect object's type gives the number its meaning.
  for (std::size_t i = 0; i < row; ++i)
    if (kEffectProperties[i].parameter == kEffectProperties[row].parameter &&
        kEffectProperties[i].kind == kEffectProperties[row].kind)
      return i;
  return row;
}

// --- Waveforms -------------------------------------------------------------

// Engine value to EFX value and back, per waveform parameter.
ALint waveformToEfx(ALenum parameter, lua_Integer value) {
  // The labels can tell the effects apart because these parameters have different numbers; chorus
  // and flanger share one. A shape the effect lacks falls to the last choice: triangle on a ring
  // modulator becomes a sinusoid, and square on a chorus becomes a triangle.
  switch (parameter) {
    case AL_RING_MODULATOR_WAVEFORM:
      return value == WAVEFORM_SAWTOOTH ? AL_RING_MODULATOR_SAWTOOTH
             : value == WAVEFORM_SQUARE ? AL_RING_MODULATOR_SQUARE
                                        : AL_RING_MODULATOR_SINUSOID;
    case AL_VOCAL_MORPHER_WAVEFORM:
      return value == WAVEFORM_SAWTOOTH   ? AL_VOCAL_MORPHER_WAVEFORM_SAWTOOTH
             : value == WAVEFORM_TRIANGLE ? AL_VOCAL_MORPHER_WAVEFORM_TRIANGLE
                                          : AL_VOCAL_MORPHER_WAVEFORM_SINUSOID;
    default:  // chorus and flanger
      return value == WAVEFORM_SINE ? AL_CHORUS_WAVEFORM_SINUSOID : AL_CHORUS_WAVEFORM_TRIANGLE;
  }
}

// Not a full inverse, since shapes merged on the way in stay merged. A chorus set to
// WAVEFORM_SQUARE (3) holds the EFX triangle and reads back as WAVEFORM_TRIANGLE (1).
lua_Integer waveformFromEfx(ALenum parameter, ALint value) {
  switch (parameter) {
    case AL_RING_MODULATOR_WAVEFORM:
      return value == AL_RING_MODULATOR_SAWTOOTH ? WAVEFORM_SAWTOOTH
             : value == AL_RING_MODULATOR_SQUARE ? WAVEFORM_SQUARE
                                                 : WAVEFORM_SINE;
    case AL_VOCAL_MORPHER_WAVEFORM:
      return value == AL_VOCAL_MORPHER_WAVEFORM_SAWTOOTH   ? WAVEFORM_SAWTOOTH
             : value == AL_VOCAL_MORPHER_WAVEFORM_TRIANGLE ? WAVEFORM_TRIANGLE
                                                           : WAVEFORM_SINE;
    default: return value == AL_CHORUS_WAVEFORM_SINUSOID ? WAVEFORM_SINE : WAVEFORM_TRIANGLE;
  }
}

// A number truncated toward zero; NaN, infinities and values past the
// integer range give -1, which every table maps as "any other value".
lua_Integer truncatedWaveform(double value) {
  // Written as a negated range test so that NaN, for which both comparisons are false, is caught
  // too; casting it would be undefined. 2.9 gives 2, -0.5 gives 0, and 2147483648 gives -1.
  if (!(value > -2147483648.0 && value < 2147483648.0)) return -1;
  return static_cast<lua_Integer>(value);
}

// --- Accessors -------------------------------------------------------------

AudioEffectRecord* effectArgument(lua_State* L) {
  return static_cast<AudioEffectRecord*>(checkRecord(L, 1, audioEffectTag()));
}

void getEffectProperty(lua_State* L, const EffectProperty& property) {
  // Nothing is cached: the result is what OpenAL holds, so after a refused set the getter still
  // returns the earlier value.
  const ALuint effect = effectArgument(L)->alEffect;
  // A query OpenAL refuses leaves these zeros.
  switch (property.kind) {
    case K::Float: {
      ALfloat value = 0;
      alGetEffectf(effect, property.parameter, &value);
      // The float is widened to Lua's double, so a property set to 0.1 reads back as about
      // 0.1000000015.
      lua_pushnumber(L, value);
      return;
    }
    case K::Integer: {
      ALint value = 0;
      alGetEffecti(effect, property.parameter, &value);
      lua_pushnumber(L, value);
      return;
    }
    case K::Boolean: {
      ALint value = 0;
      alGetEffecti(effect, property.parameter, &value);
      lua_pushboolean(L, value != 0);
      return;
    }
    case K::Vector: {
      ALfloat value[3] = {0, 0, 0};
      alGetEffectfv(effect, property.parameter, value);
      pushVector(L, value[0], value[1], value[2]);
      return;
    }
    case K::Waveform: {
      ALint value = 0;
      alGetEffecti(effect, property.parameter, &value);
      lua_pushnumber(L, static_cast<double>(waveformFromEfx(property.parameter, value)));
      return;
    }
  }
}

void setEffectProperty(lua_State* L, const EffectProperty& property) {
  AudioEffectRecord* record = effectArgument(L);
  const ALuint effect = record->alEffect;
  // For the number kinds, a missing value or one that does not convert is not reported: it becomes
  // 0 and is sent like any other number.
  switch (property.kind) {
    case K::Float:
      alEffectf(effect, property.parameter, static_cast<float>(lua_tonumberx(L, 2, nullptr)));
      break;
    case K::Integer:
      alEffecti(effect, property.parameter, static_cast<ALint>(lua_tointegerx(L, 2, nullptr)));
      break;
    // Follows Lua's truth rules: only nil and false turn the property off, so the number 0 turns
    // it on.
    case K::Boolean: alEffecti(effect, property.parameter, lua_toboolean(L, 2) ? 1 : 0); break;
    case K::Vector: {
      float value[3];
      readVector3(L, 2, value);
      alEffectfv(effect, property.parameter, value);
      break;
    }
    case K::Waveform:
      alEffecti(effect, property.parameter,
                waveformToEfx(property.parameter, truncatedWaveform(lua_tonumberx(L, 2, nullptr))));
      break;
  }
  // An effect slot keeps the parameters it took when the effect was attached, so a change is heard
  // only once the effect is attached again. The mark is set even if OpenAL refused the value.
  markEffectDirty(record);
}

// A plain lua_CFunction has no place for a row number, so the row becomes a template argument and
// no upvalue is needed.
template <std::size_t I>
int effectGetter(lua_State* L) {
  getEffectProperty(L, kEffectProperties[I]);
  return 1;
}

template <std::size_t I>
int effectSetter(lua_State* L) {
  setEffectProperty(L, kEffectProperties[I]);
  return 0;
}

struct Accessors {
  lua_CFunction getter;
  lua_CFunction setter;
};

template <std::size_t... I>
constexpr std::array<Accessors, sizeof...(I)> makeAccessors(std::index_sequence<I...>) {
  return {{{effectGetter<accessorRow(I)>, effectSetter<accessorRow(I)>}...}};
}
constexpr auto kAccessors = makeAccessors(std::make_index_sequence<kEffectProperties.size()>{});

int getEffectType(lua_State* L) {
  ALint type = 0;
  // Read from OpenAL rather than from what the maker was given: an effect whose type was refused
  // answers 0, AL_EFFECT_NULL.
  alGetEffecti(effectArgument(L)->alEffect, AL_EFFECT_TYPE, &type);
  lua_pushnumber(L, type);
  return 1;
}

int effectFinaliser(lua_State* L) {
  // A value without an effect record has nothing to destroy, so the finaliser ends before it tries
  // to take one.
  if (recordOfValue(L, 1, audioEffectTag()) == nullptr) return 0;
  destroyEffectRecord(static_cast<AudioEffectRecord*>(takeRecord(L, 1, audioEffectTag())));
  return 0;
}

// --- Makers ----------------------------------------------------------------

// A new record with its OpenAL effect of `type`, or null (OOM logged).
AudioEffectRecord* newEffect(ALint type) {
  AudioEffectRecord* effect = newEffectRecord();
  if (effect == nullptr) {
    logError("OOM");
    return nullptr;
  }
  // Setting the type also gives the effect that type's default parameters, so it has to come
  // before any property or preset.
  alGenEffects(1, &effect->alEffect);
  // A type OpenAL refuses leaves a null effect; its error is not read.
  alEffecti(effect->alEffect, AL_EFFECT_TYPE, type);
  return effect;
}

int luaMakeAudioEffect(lua_State* L) {
  // Pads or cuts the arguments to exactly two, so a missing shell is nil at index 2 and whatever
  // is pushed later starts at index 3.
  lua_settop(L, 2);
  // Checked before newEffect, so that a bad shell is found while there is no record to clean up.
  checkShellOrNone(L, 2);
  // An argument that does not convert to a number gives 0, which kEffectClasses does not list, so
  // effectClassOf answers AudioEffect.
  const auto type = static_cast<ALint>(lua_tointegerx(L, 1, nullptr));
  AudioEffectRecord* effect = newEffect(type);
  if (effect == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  pushRecord(L, effect, audioEffectTag());
  pushClassInstance(L, effectClassOf(type), 2);
  return 1;
}

// Writes 23 parameters, the same set as the ReverbEffect rows of the property table, so no reverb
// value set earlier survives. The two pans are arrays of three floats and the decay limit is an
// integer, hence the different calls. It talks to OpenAL directly and so bypasses markEffectDirty.
void sendPreset(ALuint effect, const EFXEAXREVERBPROPERTIES& p) {
  alEffectf(effect, AL_EAXREVERB_DENSITY, p.flDensity);
  alEffectf(effect, AL_EAXREVERB_DIFFUSION, p.flDiffusion);
  alEffectf(effect, AL_EAXREVERB_GAIN, p.flGain);
  alEffectf(effect, AL_EAXREVERB_GAINHF, p.flGainHF);
  alEffectf(effect, AL_EAXREVERB_GAINLF, p.flGainLF);
  alEffectf(effect, AL_EAXREVERB_DECAY_TIME, p.flDecayTime);
  alEffectf(effect, AL_EAXREVERB_DECAY_HFRATIO, p.flDecayHFRatio);
  alEffectf(effect, AL_EAXREVERB_DECAY_LFRATIO, p.flDecayLFRatio);
  alEffectf(effect, AL_EAXREVERB_REFLECTIONS_GAIN, p.flReflectionsGain);
  alEffectf(effect, AL_EAXREVERB_REFLECTIONS_DELAY, p.flReflectionsDelay);
  alEffectfv(effect, AL_EAXREVERB_REFLECTIONS_PAN, p.flReflectionsPan);
  alEffectf(effect, AL_EAXREVERB_LATE_REVERB_GAIN, p.flLateReverbGain);
  alEffectf(effect, AL_EAXREVERB_LATE_REVERB_DELAY, p.flLateReverbDelay);
  alEffectfv(effect, AL_EAXREVERB_LATE_REVERB_PAN, p.flLateReverbPan);
  alEffectf(effect, AL_EAXREVERB_ECHO_TIME, p.flEchoTime);
  alEffectf(effect, AL_EAXREVERB_ECHO_DEPTH, p.flEchoDepth);
  alEffectf(effect, AL_EAXREVERB_MODULATION_TIME, p.flModulationTime);
  alEffectf(effect, AL_EAXREVERB_MODULATION_DEPTH, p.flModulationDepth);
  alEffectf(effect, AL_EAXREVERB_AIR_ABSORPTION_GAINHF, p.flAirAbsorptionGainHF);
  alEffectf(effect, AL_EAXREVERB_HFREFERENCE, p.flHFReference);
  alEffectf(effect, AL_EAXREVERB_LFREFERENCE, p.flLFReference);
  alEffectf(effect, AL_EAXREVERB_ROOM_ROLLOFF_FACTOR, p.flRoomRolloffFactor);
  alEffecti(effect, AL_EAXREVERB_DECAY_HFLIMIT, p.iDecayHFLimit);
}

// The shell's setters run before the preset is sent, so the preset wins over
// reverb properties in the shell; other shell fields stay. Not marked changed
// by itself: no zone can carry it yet.
int luaMakeAudioEffectPreset(lua_State* L) {
  lua_settop(L, 2);
  checkShellOrNone(L, 2);
  AudioEffectRecord* effect = newEffect(AL_EFFECT_EAXREVERB);
  if (effect == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  pushRecord(L, effect, audioEffectTag());
  pushClassInstance(L, "ReverbEffect", 2);
  // Scripts choose a preset by the number that REVERB holds for its name. An argument that does
  // not convert reaches reverbPresetIndex as 0. The result indexes reverbPresets with no further
  // check here, so that function has to keep it in range.
  const std::size_t preset = reverbPresetIndex(lua_tonumberx(L, 1, nullptr));
  sendPreset(effect->alEffect, reverbPresets[preset].properties);
  return 1;
}

void setIntegers(lua_State* L, const NamedInteger* first, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    setGlobalInteger(L, first[i].name, first[i].value);
  }
}

}  // namespace

std::string_view effectClassOf(std::int64_t type) {
  // AL_EFFECT_ECHO gives EchoEffect, and an unlisted type such as 0 falls through to AudioEffect.
  // The view refers to a string literal, so it stays valid for the whole run.
  for (const EffectClass& effectClass : kEffectClasses)
    if (effectClass.type == type) return effectClass.name;
  return "AudioEffect";
}

void registerAudioEffectConstants(lua_State* L) {
  setIntegers(L, kEffectConstants.data(), kEffectConstants.size());
  setIntegers(L, kWaveformConstants.data(), kWaveformConstants.size());
}

void registerAudioEffectFunctions(lua_State* L) {
  lua_pushcclosure(L, luaMakeAudioEffect, 0);
  lua_setglobal(L, "makeAudioEffect");
  lua_pushcclosure(L, luaMakeAudioEffectPreset, 0);
  lua_setglobal(L, "makeAudioEffectPreset");
}

void registerAudioEffectClasses(lua_State* L) {
  // This shell is not registered itself; it carries what the classes inherit. The AudioEffect
  // class that scripts see comes from the vocal morpher's row of kEffectClasses, under the same
  // name.
  ClassShell base("AudioEffect", effectFinaliser);
  base.addProperty("type", getEffectType, nullptr);
  for (const EffectClass& effectClass : kEffectClasses) {
    ClassShell shell(effectClass.name);
    shell.inherit(base);
    // Goes through all 76 rows for each of the 14 classes. A className that matches no class is
    // left out without a message, so a property of a new class also needs that class in
    // kEffectClasses.
    for (std::size_t row = 0; row < kEffectProperties.size(); ++row) {
      const EffectProperty& property = kEffectProperties[row];
      if (std::string_view(property.className) != effectClass.name) continue;
      shell.addProperty(property.name, kAccessors[row].getter, kAccessors[row].setter);
    }
    shell.registerClass(L);
  }
}

void registerAudioEffectTables(lua_State* L) {
  lua_createtable(L, 0, static_cast<int>(kPhonemes.size()));
  for (std::size_t i = 0; i < kPhonemes.size(); ++i) {
    lua_pushstring(L, kPhonemes[i]);
    lua_pushinteger(L, static_cast<lua_Integer>(i));
    // Pops the key and the value and leaves the table on top, so the stack is level for the next
    // name. PHONEME.B becomes 15.
    lua_rawset(L, -3);
  }
  lua_setglobal(L, "PHONEME");
  lua_createtable(L, 0, static_cast<int>(reverbPresets.size()));
  for (std::size_t i = 0; i < reverbPresets.size(); ++i) {
    lua_pushstring(L, reverbPresets[i].name);
    // Counts from 0, unlike a Lua sequence, because the number stands for a position in
    // reverbPresets.
    lua_pushinteger(L, static_cast<lua_Integer>(i));
    lua_rawset(L, -3);
  }
  lua_setglobal(L, "REVERB");
}

}  // namespace qh
