/*
 * Fills the engine's own OpenAL extension pointers by name, through OpenAL's lookup or one the
 * caller passes. A table pairs each name with the pointer it fills, and one loop walks it and
 * reports whether anything was missing. The fetch must succeed before other code calls through the
 * pointers.
 */
#include "audio/al_extensions.h"

#include <array>

namespace qh {

// These stay null until fetchAlExtensionFunctions has run, and calling through a null one crashes.
LPALGENEFFECTS alGenEffects = nullptr;
LPALDELETEEFFECTS alDeleteEffects = nullptr;
LPALEFFECTI alEffecti = nullptr;
LPALEFFECTF alEffectf = nullptr;
LPALEFFECTFV alEffectfv = nullptr;
LPALGETEFFECTI alGetEffecti = nullptr;
LPALGETEFFECTF alGetEffectf = nullptr;
LPALGETEFFECTFV alGetEffectfv = nullptr;
LPALGENFILTERS alGenFilters = nullptr;
LPALDELETEFILTERS alDeleteFilters = nullptr;
LPALFILTERI alFilteri = nullptr;
LPALFILTERF alFilterf = nullptr;
LPALGENAUXILIARYEFFECTSLOTS alGenAuxiliaryEffectSlots = nullptr;
LPALDELETEAUXILIARYEFFECTSLOTS alDeleteAuxiliaryEffectSlots = nullptr;
LPALAUXILIARYEFFECTSLOTI alAuxiliaryEffectSloti = nullptr;
LPALGETAUXILIARYEFFECTSLOTI alGetAuxiliaryEffectSloti = nullptr;
LPALAUXILIARYEFFECTSLOTF alAuxiliaryEffectSlotf = nullptr;
LPALGETAUXILIARYEFFECTSLOTF alGetAuxiliaryEffectSlotf = nullptr;
PFNALBUFFERDATASTATICPROC alBufferDataStatic = nullptr;
LPALGETSOURCEDVSOFT alGetSourcedvSOFT = nullptr;

namespace {

// Wraps alGetProcAddress in a function of exactly the AlProcLookup type, whatever calling
// convention and character type OpenAL declares for it.
void* lookUpWithOpenAl(const char* name) { return alGetProcAddress(name); }

struct ExtensionSlot {
  const char* name;
  void** pointer;  // null: checked only
};

// Lets pointers of different function types share one table. It relies on function and data
// pointers having the same size and form, as they do on the desktop platforms.
template <typename T>
void** slotOf(T& pointer) {
  return reinterpret_cast<void**>(&pointer);
}

}  // namespace

bool fetchAlExtensionFunctions(AlProcLookup lookup) {
  if (!lookup) lookup = lookUpWithOpenAl;
  // The size must match the rows: 20 pointers kept and 2 names only checked. A spare element would
  // be looked up with a null name.
  const std::array<ExtensionSlot, 22> slots{{
      {"alGenEffects", slotOf(alGenEffects)},
      {"alDeleteEffects", slotOf(alDeleteEffects)},
      {"alIsEffect", nullptr},
      {"alEffecti", slotOf(alEffecti)},
      {"alEffectf", slotOf(alEffectf)},
      {"alEffectfv", slotOf(alEffectfv)},
      {"alGetEffecti", slotOf(alGetEffecti)},
      {"alGetEffectf", slotOf(alGetEffectf)},
      {"alGetEffectfv", slotOf(alGetEffectfv)},
      {"alGenFilters", slotOf(alGenFilters)},
      {"alDeleteFilters", slotOf(alDeleteFilters)},
      {"alIsFilter", nullptr},
      {"alFilteri", slotOf(alFilteri)},
      {"alFilterf", slotOf(alFilterf)},
      {"alGenAuxiliaryEffectSlots", slotOf(alGenAuxiliaryEffectSlots)},
      {"alDeleteAuxiliaryEffectSlots", slotOf(alDeleteAuxiliaryEffectSlots)},
      {"alAuxiliaryEffectSloti", slotOf(alAuxiliaryEffectSloti)},
      {"alGetAuxiliaryEffectSloti", slotOf(alGetAuxiliaryEffectSloti)},
      {"alAuxiliaryEffectSlotf", slotOf(alAuxiliaryEffectSlotf)},
      {"alGetAuxiliaryEffectSlotf", slotOf(alGetAuxiliaryEffectSlotf)},
      {"alBufferDataStatic", slotOf(alBufferDataStatic)},
      {"alGetSourcedvSOFT", slotOf(alGetSourcedvSOFT)},
  }};
  bool complete = true;
  for (const ExtensionSlot& slot : slots) {
    void* function = lookup(slot.name);
    // A missing name does not stop the loop, so the remaining pointers are still filled; the
    // missing one is set to null, even if an earlier fetch had filled it.
    if (!function) complete = false;
    if (slot.pointer) *slot.pointer = function;
  }
  return complete;
}

}  // namespace qh
