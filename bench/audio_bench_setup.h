#pragma once

// What the audio benchmarks share: the fixture sounds in an archive, the
// null driver, the resource services with the Audio kind, and the device.
// Needs the fixtures (ninja qh_test_fixtures).

#include <SDL3/SDL_timer.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/al_extensions.h"
#include "audio/audio_data.h"
#include "audio/audio_device.h"
#include "core/entry_name.h"
#include "core/file_sources.h"
#include "resources/kind_entry_prefixes.h"
#include "resources/resource.h"
#include "resources/resource_loading.h"
#include "resources/resource_services.h"
#include "tools/archive/archive_writer.h"

namespace qh::bench {

inline std::filesystem::path fixtureFolder() {
  return std::filesystem::path(QH_BINARY_DIR) / "fixtures" / "audio";
}

// Mounts the fixtures as Audio entries, starts the services and the device
// without its thread. False when something is missing.
inline bool startBenchAudio(bool withThread) {
  setenv("ALSOFT_CONF", QH_BINARY_DIR "/alsoft-null.conf", 1);
  std::vector<std::vector<std::uint8_t>> files;
  std::vector<tools::PackEntry> entries;
  for (const auto& file : std::filesystem::directory_iterator(fixtureFolder())) {
    if (file.path().extension() != ".opus") continue;
    std::ifstream in(file.path(), std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::size_t i = 0;
  for (const auto& file : std::filesystem::directory_iterator(fixtureFolder())) {
    if (file.path().extension() != ".opus") continue;
    const std::string logical = audioEntryPrefix() + file.path().stem().string();
    entries.push_back({*entryNumberOf(hashEntryName(logical)), files[i++]});
  }
  const auto archive = std::filesystem::temp_directory_path() / "qh-audio-bench.qha";
  if (entries.empty() || !tools::writeArchive(archive.string(), entries).empty()) return false;
  if (!mountSource(archive.string())) return false;
  registerAudioKind();
  startResourceServices(2);
  if (!fetchAlExtensionFunctions()) return false;
  AudioStartSeams seams;
  seams.startThread = withThread;
  return initAudio(seams);
}

// A referenced and loaded Audio resource.
inline Resource* loadedAudio(const std::string& name) {
  Resource* resource = getResource("Audio", name);
  acquireResourceReference(resource);
  while (!areResourcesReady()) {
    finishLoadedResources();
    SDL_DelayPrecise(200'000);
  }
  return resource;
}

inline void stopBenchAudio(const std::vector<Resource*>& held) {
  stopAllVoices();
  for (Resource* resource : held) dropResourceReference(resource);
  shutdownResourceServices();
  shutdownAudio();
  clearSources();
}

}  // namespace qh::bench
