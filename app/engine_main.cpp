#include "app/engine_main.h"

#include <SDL3/SDL.h>

#include <string>

#include "core/log.h"
#include "platform/system_info.h"

namespace qh {
namespace {

constexpr const char* kEngineVersion = "5.2.26.05.12";

void printBanner() {
  printBannerLine("~------------------------------~");
  printBannerLine("| Quillhaven Engine by Tolvane |");
  printLine(std::string("|     Version ") + kEngineVersion + "     |");
  printBannerLine("~------------------------------~");
}

void setApplicationMetadata() {
  SDL_SetAppMetadata("Quillhaven Engine", kEngineVersion, "com.tolvane.quillhaven");
  SDL_SetAppMetadataProperty(SDL_PROP_APP_METADATA_TYPE_STRING, "game");
  SDL_SetAppMetadataProperty(SDL_PROP_APP_METADATA_CREATOR_STRING, "Tolvane");
}

}  // namespace

int engineMain(int, char**) {
  printBanner();
  setApplicationMetadata();
  printLine("System page size: " + std::to_string(systemPageSize()));
  return 0;
}

}  // namespace qh
