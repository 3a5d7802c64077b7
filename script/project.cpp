/*
 * Turns a packed entry into a filled Project record and gives up at the first part that cannot be
 * right. loadProject copies the entry into memory, lets readProjectDescription parse it through
 * one BitReader and reduces every failure to one of three error texts. The order of the reads is
 * the format itself: each part begins where the one before it ended, so a field added or skipped
 * in one reader shifts all that follows.
 */
#include "script/project.h"

#include <new>

#include "core/bit_stream.h"
#include "core/entry_name.h"
#include "core/file_sources.h"
#include "resources/resource.h"
#include "resources/resource_kind.h"
#include "resources/resource_name.h"
#include "script/project_entry_name.h"

namespace qh {

Project* currentProject = nullptr;

namespace {

constexpr std::string_view kFormatVersion = "5.2";
constexpr std::uint16_t kMaxSectionNames = 5000;
constexpr const char* kOutOfMemory = "Out of memory.";
constexpr const char* kCannotOpen = "Could not open game file(s).";
constexpr const char* kCorrupt = "Data corruption.";

// Bits read straight off an archive stream cost a seek and a read each, and
// the count checks need the size: the whole entry goes into memory first.
StreamPtr openEntryInMemory(const std::string& entryName, bool& outOfMemory) {
  StreamPtr entry = openFile(entryName);
  if (isNullStream(entry)) return entry;
  const std::int64_t size = entry->size();
  std::uint8_t* bytes = new (std::nothrow) std::uint8_t[size > 0 ? size : 1];
  if (!bytes) {
    outOfMemory = true;
    return nullStreamPtr();
  }
  // A short read makes the buffer end at the bytes that arrived, so the parser runs out of data
  // instead of reading uninitialised memory.
  const std::uint64_t got = size > 0 ? entry->read(bytes, static_cast<std::uint64_t>(size)) : 0;
  StreamPtr buffer = openBuffer(bytes, static_cast<std::int64_t>(got), true);
  // The bytes belong to the stream only once it has opened; until then they must be freed here.
  if (isNullStream(buffer)) {
    delete[] bytes;
    outOfMemory = true;
  }
  return buffer;
}

// "img" becomes "img/", while an empty folder stays empty: startedKindFolders tests for emptiness,
// which a lone "/" would defeat.
std::string withFolderSlash(std::string folder) {
  if (!folder.empty()) folder += '/';
  return folder;
}

bool readProjectHeader(BitReader& reader, Project& project) {
  project.title = reader.readCompactString();
  project.author = reader.readCompactString();
  project.year = reader.readCompactString();
  project.version = reader.readCompactString();
  // The sizes are stored unsigned and reinterpreted as signed, so 0xFFFFFFFF arrives as -1; no
  // range is checked here.
  for (std::int32_t* value :
       {&project.gameWidth, &project.gameHeight, &project.windowWidth, &project.windowHeight,
        &project.minWindowWidth, &project.minWindowHeight, &project.maxWindowWidth,
        &project.maxWindowHeight})
    *value = static_cast<std::int32_t>(reader.readU32());
  project.startScript = reader.readCompactString();
  project.lockGameSize = reader.readBit() ? 1 : 0;
  project.resizable = reader.readBit() ? 1 : 0;
  return !reader.stream().failed();
}

// One section per kind, in table order, even when its count is 0. Counts are tested before they
// drive a loop: 300 entries with 500 bytes left are refused, because they need at least 600.
bool readSections(BitReader& reader, Project& project) {
  for (std::size_t kind = 0; kind < resourceKindTable.size(); ++kind) {
    const std::uint16_t count = reader.readU16();
    if (reader.stream().failed() || count > kMaxSectionNames) return false;
    project.folders[kind] = withFolderSlash(reader.readCompactString());
    // Two compact strings per entry, a byte at least each.
    if (reader.stream().failed() || std::int64_t{count} * 2 > bytesLeft(reader)) return false;
    for (std::uint16_t i = 0; i < count; ++i) {
      std::string registeredName = reader.readCompactString();
      const std::string resourceName = reader.readCompactString();
      if (reader.stream().failed()) return false;
      Resource* resource;
      try {
        resource = getResource(resourceKindTable[kind], resourceName);
      } catch (const UnreadableResourceName&) {
        return false;
      }
      // The pointer is a plain one and the resource is not loaded by this; a name listed twice
      // gives two entries.
      project.resources.emplace_back(resource, std::move(registeredName));
    }
  }
  return true;
}

bool readLanguages(BitReader& reader, Project& project) {
  const std::uint8_t count = reader.readU8();
  if (reader.stream().failed() || count > bytesLeft(reader)) return false;
  for (std::uint8_t i = 0; i < count; ++i) project.languages.push_back(reader.readCompactString());
  if (reader.stream().failed()) return false;
  // The list never ends up empty and its first language always has a name: no entries give
  // {"Base"}, and {"", "fr"} becomes {"Base", "fr"}.
  if (project.languages.empty())
    project.languages.emplace_back("Base");
  else if (project.languages.front().empty())
    project.languages.front() = "Base";
  return true;
}

}  // namespace

bool readProjectDescription(BitReader& reader, Project& project) {
  // The version must match as a whole string, so "5.2.1" is refused like any other.
  if (reader.readCompactString() != kFormatVersion || reader.stream().failed()) return false;
  if (!readProjectHeader(reader, project)) return false;
  // The start Script is looked up by this name once the project starts.
  Json::Value parameters;
  // Only the verdict counts; the parsed parameters are dropped.
  if (!parseResourceName(project.startScript, parameters)) return false;
  readDataSchemas(project.schemas, reader);
  if (reader.stream().failed()) return false;
  return readSections(reader, project) && readLanguages(reader, project);
}

std::unique_ptr<Project> loadProject(std::string_view projectName, std::string& error) {
  std::unique_ptr<Project> project(new (std::nothrow) Project);
  if (!project) {
    error = kOutOfMemory;
    return nullptr;
  }
  // Strings and vectors grow throughout the parsing, so a std::bad_alloc from any depth is turned
  // into the error text here. Leaving early destroys the partly filled project, which runs
  // ~Project as well.
  try {
    project->name = projectName;
    bool outOfMemory = false;
    BitReader reader;
    reader.setStream(openEntryInMemory(hashEntryName(projectEntryName(projectName)), outOfMemory));
    if (isNullStream(reader.stream())) {
      error = outOfMemory ? kOutOfMemory : kCannotOpen;
      return nullptr;
    }
    if (!readProjectDescription(reader, *project)) {
      error = kCorrupt;
      return nullptr;
    }
  } catch (const std::bad_alloc&) {
    error = kOutOfMemory;
    return nullptr;
  }
  return project;
}

// The drain has to come before schemas.clear(), as jobs may still be using them. Clearing
// resources drops the pointers only, not the Resource objects.
Project::~Project() {
  languages.clear();
  for (std::string& folder : folders) folder.clear();
  resources.clear();
  drainDataJobs();
  schemas.clear();
}

}  // namespace qh
