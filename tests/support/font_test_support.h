#pragma once

// Font tests: archives of Font entries made by the packer's writer, the
// packed font fixture, the resource services with the Font kind and real
// loader threads. Header-only so that every font test executable can use it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/entry_name.h"
#include "core/file_sources.h"
#include "core/log.h"
#include "graphics/text/font.h"
#include "graphics/text/font_entry_name.h"
#include "graphics/text/font_kind.h"
#include "resources/resource.h"
#include "resources/resource_name.h"
#include "resources/resource_services.h"
#include "tests/support/hand_archive.h"
#include "tests/support/resource_test_kind.h"
#include "tests/support/test_support.h"
#include "tools/archive/archive_writer.h"
#include "tools/archive/font_entry_writer.h"

namespace qh::test {

inline std::filesystem::path fontFixtureArchive() {
  return std::filesystem::path(QH_BINARY_DIR) / "fixtures" / "fonts.qha";
}
inline std::vector<std::uint8_t> dejaVuSansBytes() { return readFileBytes(QH_DEJAVU_SANS); }
inline std::vector<std::uint8_t> blocksBdfBytes() {
  return readFileBytes(std::filesystem::path(QH_SOURCE_DIR) / "tests/fixtures/fonts/blocks16.bdf");
}

// The logical entry name the Font kind looks up for a resource name
// (no kind folder).
inline std::string fontEntryOf(const std::string& resourceName) {
  Json::Value parameters;
  const std::string normalised = *parseResourceName(resourceName, parameters);
  return fontEntryNameFor(normalised.substr(0, normalised.find('{')), parameters);
}

// Writes entries {Font resource name, entry bytes} into `path`.
inline void writeFontArchive(
    const std::filesystem::path& path,
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& entries) {
  std::vector<tools::PackEntry> pack;
  for (const auto& [name, bytes] : entries)
    pack.push_back({*entryNumberOf(hashEntryName(fontEntryOf(name))), bytes});
  ASSERT_EQ(tools::writeArchive(path.string(), std::move(pack)), "");
}

inline Font* fontOf(Resource* resource) { return static_cast<Font*>(payloadOf(resource)); }

// FreeType, the Font kind and `loaders` loader threads; each test mounts
// what it loads.
class FontTest : public testing::Test {
 protected:
  virtual unsigned loaderCount() const { return 2; }
  void SetUp() override {
    rotateLogRepeats();
    rotateLogRepeats();
    clearSources();
    ASSERT_TRUE(startFonts());
    startResourceServices(loaderCount());
  }
  void TearDown() override {
    for (Resource* held : held_) dropResourceReference(held);
    held_.clear();
    shutdownResourceServices();
    stopFonts();
    clearSources();
  }

  void mount(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& entries) {
    const auto path = folder.path() / ("f" + std::to_string(archives_++) + ".qha");
    writeFontArchive(path, entries);
    ASSERT_TRUE(mountSource(path.string()));
  }
  // Font resources referenced by the test, loaded by the loader threads.
  std::vector<Resource*> loaded(const std::vector<std::string>& names) {
    std::vector<Resource*> resources;
    for (const std::string& name : names) {
      Resource* resource = getResource("Font", name);
      acquireResourceReference(resource);
      held_.push_back(resource);
      resources.push_back(resource);
    }
    EXPECT_TRUE(settleResources());
    return resources;
  }
  Resource* loaded(const std::string& name) { return loaded(std::vector{name})[0]; }

  TempFolder folder;

 private:
  std::vector<Resource*> held_;
  int archives_ = 0;
};

}  // namespace qh::test
