#pragma once

// The "Font" resource kind and the engine's single FreeType library.
//
// Start-up calls startFonts before startProject (which sets folders only on
// registered kinds); shutdown calls stopFonts after the resources are gone.

#include <string>
#include <string_view>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace qh {

struct Resource;

std::string fontEntryName(std::string_view baseName, const Resource* resource);
// A Font, or null.
void* loadFont(const std::string& entryName, Resource* resource);
void releaseFont(void* payload);

// FT_Init_FreeType, then "Font" enters resourceKinds. False when FreeType
// could not be started (logged once; the kind is registered all the same, and
// outline fonts then load with no payload).
bool startFonts();
// FT_Done_FreeType.
void stopFonts();

// The library handle; null while fonts are stopped.
FT_Library fontLibrary();

}  // namespace qh
