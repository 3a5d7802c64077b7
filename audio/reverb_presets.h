#pragma once

// The 113 standard EFX reverb presets, built from the presets header of the
// OpenAL Soft the engine links.

#include <AL/efx-presets.h>

#include <array>
#include <cstddef>

namespace qh {

inline constexpr std::size_t kReverbPresetCount = 113;

struct ReverbPreset {
  const char* name;
  EFXEAXREVERBPROPERTIES properties;
};

extern const std::array<ReverbPreset, kReverbPresetCount> reverbPresets;

// The preset a script's index selects: its truncation when 1 to 112, else 0
// (GENERIC).
std::size_t reverbPresetIndex(double index);

}  // namespace qh
