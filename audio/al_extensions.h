#pragma once

// The OpenAL extension entry points the audio subsystem calls, fetched once
// by name before the device is opened. OpenAL Soft's headers declare these
// only as pointer types unless prototypes are asked for, so the engine keeps
// its own process-wide pointers under the same names.

#include <AL/al.h>
#include <AL/alext.h>
#include <AL/efx.h>

namespace qh {

extern LPALGENEFFECTS alGenEffects;
extern LPALDELETEEFFECTS alDeleteEffects;
extern LPALEFFECTI alEffecti;
extern LPALEFFECTF alEffectf;
extern LPALEFFECTFV alEffectfv;
extern LPALGETEFFECTI alGetEffecti;
extern LPALGETEFFECTF alGetEffectf;
extern LPALGETEFFECTFV alGetEffectfv;
extern LPALGENFILTERS alGenFilters;
extern LPALDELETEFILTERS alDeleteFilters;
extern LPALFILTERI alFilteri;
extern LPALFILTERF alFilterf;
extern LPALGENAUXILIARYEFFECTSLOTS alGenAuxiliaryEffectSlots;
extern LPALDELETEAUXILIARYEFFECTSLOTS alDeleteAuxiliaryEffectSlots;
extern LPALAUXILIARYEFFECTSLOTI alAuxiliaryEffectSloti;
extern LPALGETAUXILIARYEFFECTSLOTI alGetAuxiliaryEffectSloti;
extern LPALAUXILIARYEFFECTSLOTF alAuxiliaryEffectSlotf;
extern LPALGETAUXILIARYEFFECTSLOTF alGetAuxiliaryEffectSlotf;
extern PFNALBUFFERDATASTATICPROC alBufferDataStatic;
extern LPALGETSOURCEDVSOFT alGetSourcedvSOFT;

using AlProcLookup = void* (*)(const char* name);

// Fetches the 22 entry points in their fixed order ("alIsEffect" and
// "alIsFilter" are checked, not kept). False when any is missing; the caller
// reports it. `lookup` is alGetProcAddress unless a test replaces it.
bool fetchAlExtensionFunctions(AlProcLookup lookup = nullptr);

}  // namespace qh
