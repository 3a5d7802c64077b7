/*
 * Gives fuzz targets one temporary folder per process, mounted as a source, where an input becomes
 * a file that the engine's loaders can open by name. The setup steps sit in function-local
 * statics, so a target can call them for every input and they run once.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/file_sources.h"
#include "resources/resource_services.h"

namespace qh::fuzz {
namespace {

const std::filesystem::path& inputFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qh-fuzz-XXXXXX").string();
    // mkdtemp writes the real name over the X's, so it needs the string's own writable buffer.
    if (!mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

}  // namespace

void startServices() {
  static const bool started = [] {
    clearSources();
    // Using inputFolder here builds its static path before the exit handler is registered. Exit
    // runs in reverse order, so the path still exists when the handler removes the folder.
    if (!mountSource(inputFolder().string())) std::abort();
    startResourceServices(1);
    // The services and the folder go with the process.
    std::atexit([] {
      shutdownResourceServices();
      // With an error code the removal reports failure without throwing out of the exit handler,
      // which would end in std::terminate.
      std::error_code error;
      std::filesystem::remove_all(inputFolder(), error);
    });
    return true;
  }();
  (void)started;
}

std::string writeInput(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path path = inputFolder() / name;
  // The temporary stream closes at the end of the statement, so the file is flushed before its
  // path is returned. Truncating keeps bytes of a longer earlier input out of a shorter one.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path.string();
}

void copyFixturePictures(const std::string& fixtureFolder) {
  // Only the first call copies; later calls do nothing, whatever folder they name.
  static const bool copied = [&] {
    const std::filesystem::path from =
        std::filesystem::path(QH_SOURCE_DIR) / "tests/fixtures" / fixtureFolder;
    for (const auto& file : std::filesystem::directory_iterator(from))
      if (file.path().extension() == ".png" || file.path().extension() == ".tsj")
        std::filesystem::copy_file(file.path(), inputFolder() / file.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    return true;
  }();
  (void)copied;
}

}  // namespace qh::fuzz
