// Archive files mounted as a source: the header and the scrambled index,
// then every entry it lists opened and read to its end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/file_sources.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = qh::fuzz::writeInput("archive.qha", data, size);
  qh::clearSources();
  if (qh::mountSource(path)) {
    std::uint8_t buffer[4096];
    for (const qh::ArchiveEntryInfo& entry : qh::listMountedArchiveEntries()) {
      qh::StreamPtr stream = qh::openFile(std::to_string(entry.number));
      while (!qh::isNullStream(stream) && stream->read(buffer, sizeof buffer) > 0) {
      }
    }
  }
  qh::clearSources();
  return 0;
}
