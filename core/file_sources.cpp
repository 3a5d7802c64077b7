#include "core/file_sources.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "core/archive_format.h"
#include "core/bit_stream.h"
#include "core/entry_name.h"
#include "core/file_streams.h"
#include "core/log.h"
#include "platform/executable_path.h"
#include "platform/file_names.h"

namespace qh {
namespace {

struct ArchiveEntry {
  std::int64_t start;  // absolute offset in the archive file
  std::int64_t size;
};

struct ArchiveSource {
  std::string path;
  std::map<std::uint64_t, ArchiveEntry> entries;
  // Stays open while mounted; the index was read through it.
  BitReader indexReader;
  std::mutex mutex;
};

struct ResourceSource {
  std::string folder;                      // folder sources, in folder form
  std::unique_ptr<ArchiveSource> archive;  // archive sources
};

std::mutex sourceListMutex;
std::vector<ResourceSource> sources;  // guarded by sourceListMutex
std::string userFolder;               // guarded by sourceListMutex

StreamPtr openInFolder(const ResourceSource& source, std::string_view name) {
  return openFileReader(source.folder + std::string(name), std::string(name));
}

// Reads one filler byte when the test holds, so that a cut shows as a short read.
void skipFiller(BitReader& reader, const archive::FillerTest& test, std::uint64_t number) {
  if (test.holds(number)) reader.readU8();
}

// Reads the count and the records into `entries`. False when the archive is
// corrupt: a short read anywhere in the index, too many entries, a size field
// wider than 64 bits, or entry bytes outside the file.
bool readArchiveIndex(BitReader& reader, std::map<std::uint64_t, ArchiveEntry>& entries) {
  using namespace archive;
  Stream& stream = reader.stream();
  const std::int64_t fileSize = stream.size();
  stream.seek(kCountOffset);
  if (stream.failed()) return false;

  std::uint32_t word = 0;
  for (int i = 0; i < kCountBytes; ++i) {
    const std::uint32_t bit = (reader.readU8() >> kCountBytePosition[i]) & 1u;
    word |= bit << kCountWordBit[i];
  }
  const std::uint32_t count = byteSwap32(word);
  std::uint8_t gap[kGapAfterCount];
  stream.read(gap, sizeof gap);
  if (stream.failed() || count > kMaxEntries) return false;

  std::uint64_t offset = 0;  // from the index end; stays <= fileSize + 1
  for (std::uint32_t record = 0; record < count; ++record) {
    const std::uint64_t number = reader.readU64() ^ kEntryNumberMask;
    skipFiller(reader, kFillerAfterNumber, number);
    skipFiller(reader, kFillerSecond, number);
    int sizeBytes;
    std::uint64_t size;
    if (number & 1) {
      skipFiller(reader, kFillerOddBranch, number);
      sizeBytes = reader.readU8() & 0x0F;
      if (sizeBytes > kMaxSizeBytes) return false;
      size = reader.readUIntLE(sizeBytes) ^ kOddSizeMask;
    } else {
      sizeBytes = reader.readU8() >> 4;
      if (sizeBytes > kMaxSizeBytes) return false;
      size = reader.readUIntLE(sizeBytes) ^ kEvenSizeMask;
      skipFiller(reader, kFillerEvenBranch, number);
    }
    skipFiller(reader, kFillerRecordEnd, number);
    if (stream.failed()) return false;
    const auto limit = static_cast<std::uint64_t>(fileSize);
    if (offset > limit || size > limit - offset) return false;
    entries[number] = {static_cast<std::int64_t>(offset), static_cast<std::int64_t>(size)};
    offset += size + (size > static_cast<std::uint64_t>(kGapThreshold) ? 1 : 0);
  }

  // Offsets only grow, so the last entry ends furthest; the gap byte after it
  // need not exist.
  const std::int64_t indexEnd = stream.tell();
  const std::int64_t dataBytes = fileSize - indexEnd;
  for (auto& [number, entry] : entries) {
    if (entry.start + entry.size > dataBytes) return false;
    entry.start += indexEnd;
  }
  return true;
}

bool mountArchive(std::string path) {
  std::unique_ptr<ArchiveSource> archive(new (std::nothrow) ArchiveSource);
  if (!archive) {
    logError("OOM");
    return false;
  }
  bool outOfMemory = false;
  StreamPtr file = openFileReader(path, path, &outOfMemory);
  if (isNullStream(file)) {
    if (outOfMemory) logError("OOM");
    return false;
  }
  archive->indexReader.setStream(std::move(file));
  if (!readArchiveIndex(archive->indexReader, archive->entries)) {
    logError(path + " corrupt");
    return false;
  }
  archive->path = std::move(path);
  std::lock_guard lock(sourceListMutex);
  sources.push_back({{}, std::move(archive)});
  return true;
}

}  // namespace

bool mountSource(std::string_view path) {
  try {
    if (pathKind(withoutTrailingSeparator(path)) == PathKind::Folder) {
      ResourceSource folder{folderPath(path), nullptr};
      std::lock_guard lock(sourceListMutex);
      sources.push_back(std::move(folder));
      return true;
    }
    return mountArchive(std::string(path));
  } catch (const std::bad_alloc&) {
    logError("OOM");
    return false;
  }
}

StreamPtr openFile(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return nullStreamPtr();
  const std::optional<std::uint64_t> number = entryNumberOf(name);
  std::string archivePath;
  ArchiveEntry entry{};
  {
    std::lock_guard lock(sourceListMutex);
    bool found = false;
    for (ResourceSource& source : sources) {
      if (!source.archive) {
        if (StreamPtr stream = openInFolder(source, name); !isNullStream(stream)) return stream;
        continue;
      }
      if (!number) continue;
      std::lock_guard archiveLock(source.archive->mutex);
      if (auto it = source.archive->entries.find(*number); it != source.archive->entries.end()) {
        archivePath = source.archive->path;
        entry = it->second;
        found = true;
        break;
      }
    }
    if (!found) return nullStreamPtr();
  }
  // Each reader opens its own handle, outside the list lock.
  return openArchiveEntryReader(archivePath, std::string(name), entry.start, entry.size);
}

StreamPtr openFromFolderSources(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return nullStreamPtr();
  std::lock_guard lock(sourceListMutex);
  for (const ResourceSource& source : sources) {
    if (source.archive) continue;
    if (StreamPtr stream = openInFolder(source, name); !isNullStream(stream)) return stream;
  }
  return nullStreamPtr();
}

void clearSources() {
  std::lock_guard lock(sourceListMutex);
  sources.clear();
  userFolder.clear();
}

std::vector<ArchiveEntryInfo> listMountedArchiveEntries() {
  std::vector<ArchiveEntryInfo> list;
  std::lock_guard lock(sourceListMutex);
  for (const ResourceSource& source : sources) {
    if (!source.archive) continue;
    std::lock_guard archiveLock(source.archive->mutex);
    for (const auto& [number, entry] : source.archive->entries)
      list.push_back({number, entry.size});
  }
  return list;
}

std::string userFolderPath() {
  std::lock_guard lock(sourceListMutex);
  return userFolder;
}

void setUserFolderPath(std::string folder) {
  std::lock_guard lock(sourceListMutex);
  userFolder = std::move(folder);
}

std::string getExePath() {
  // Start-up asks on the main thread only, so the cache needs no lock.
  static std::string cached;
  if (cached.empty()) {
    cached = executablePath();
    if (cached.empty()) logError("Exe path fail");
  }
  return cached;
}

}  // namespace qh
