/*
 * Encodes numbered byte blocks into one archive file: a header holding the entry count, then one
 * record per entry, then all the data. ArchiveEncoder keeps no position of its own; filler and
 * scrambling depend on the stream's offset, so the parts must be written strictly in that
 * sequence. writeArchive checks and sorts the entries before it opens a file, so a refused list
 * writes nothing.
 */
#include "tools/archive/archive_writer.h"

#include <algorithm>
#include <cstdio>

#include "core/archive_format.h"
#include "core/bit_stream.h"
#include "core/file_streams.h"
#include "platform/file_names.h"
#include "platform/file_replace.h"
#include "platform/process_spawn.h"

namespace qh::tools {
namespace {

using namespace qh::archive;

// Counts the bytes up to the highest non-zero one: 0 gives 0, 255 gives 1 and 256 gives 2. The
// most is 8, which fits the four bits writeRecord has for it.
int sizeFieldBytes(std::uint64_t value) {
  int bytes = 0;
  for (; value != 0; value >>= 8) ++bytes;
  return bytes;
}

class ArchiveEncoder {
 public:
  explicit ArchiveEncoder(BitWriter& writer) : writer_(writer) {}

  void writeHeader(std::uint32_t count) {
    while (offset() < kCountOffset) writeFiller();
    const std::uint32_t word = byteSwap32(count);
    // Each byte carries one bit of the swapped count at its own position; its other seven bits are
    // filler for that offset.
    for (int i = 0; i < kCountBytes; ++i) {
      const std::uint8_t position = kCountBytePosition[i];
      const std::uint8_t bit = (word >> kCountWordBit[i]) & 1u;
      const auto spare = static_cast<std::uint8_t>(fillerByteAt(offset()) & ~(1u << position));
      writer_.writeI8(static_cast<std::uint8_t>(spare | (bit << position)));
    }
    for (int i = 0; i < kGapAfterCount; ++i) writeFiller();
  }

  // The number's parity picks the layout: the length of the size field sits in the low half of its
  // byte for odd numbers, in the high half for even ones. It is measured after masking, so it is
  // the masked value's length.
  void writeRecord(std::uint64_t number, std::uint64_t size) {
    writer_.writeU64(number ^ kEntryNumberMask);
    fillerIf(kFillerAfterNumber, number);
    fillerIf(kFillerSecond, number);
    if (number & 1) {
      fillerIf(kFillerOddBranch, number);
      const std::uint64_t value = size ^ kOddSizeMask;
      const int k = sizeFieldBytes(value);
      // With k = 3 and filler 0xA7 this writes 0xA3; the even branch would write 0x37.
      writer_.writeI8(static_cast<std::uint8_t>((fillerByteAt(offset()) & 0xF0) | k));
      writeLittleEndian(value, k);
    } else {
      const std::uint64_t value = size ^ kEvenSizeMask;
      const int k = sizeFieldBytes(value);
      writer_.writeI8(static_cast<std::uint8_t>((k << 4) | (fillerByteAt(offset()) & 0x0F)));
      writeLittleEndian(value, k);
      fillerIf(kFillerEvenBranch, number);
    }
    fillerIf(kFillerRecordEnd, number);
  }

  void writeData(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> chunk;
    for (std::size_t done = 0; done < bytes.size();) {
      const std::size_t n = std::min<std::size_t>(bytes.size() - done, 1 << 20);
      // Scrambled in a copy, as the caller's bytes are const, and before the write, while offset()
      // is still the chunk's own start.
      chunk.assign(bytes.begin() + done, bytes.begin() + done + n);
      scrambleBytes(chunk.data(), n, offset());
      writer_.stream().write(chunk.data(), n);
      done += n;
    }
    if (static_cast<std::int64_t>(bytes.size()) > kGapThreshold) writeFiller();
  }

 private:
  std::int64_t offset() { return writer_.stream().tell(); }
  void writeFiller() { writer_.writeI8(fillerByteAt(offset())); }
  void fillerIf(const FillerTest& test, std::uint64_t number) {
    if (test.holds(number)) writeFiller();
  }
  void writeLittleEndian(std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) writer_.writeI8(static_cast<std::uint8_t>(value >> (8 * i)));
  }

  BitWriter& writer_;
};

std::string checkEntries(std::vector<PackEntry>& entries) {
  if (entries.size() > kMaxEntries)
    return "too many entries: " + std::to_string(entries.size()) + " (at most 65535)";
  // Sorting puts equal numbers side by side, so comparing neighbours finds duplicates.
  std::sort(entries.begin(), entries.end(),
            [](const PackEntry& a, const PackEntry& b) { return a.number < b.number; });
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].number == 0) return "entry number 0 cannot be looked up";
    if (i > 0 && entries[i].number == entries[i - 1].number)
      return "entry number " + std::to_string(entries[i].number) + " given twice";
  }
  return {};
}

}  // namespace

std::string writeArchive(const std::string& path, std::vector<PackEntry> entries) {
  if (std::string problem = checkEntries(entries); !problem.empty()) return problem;

  const std::string temporary = path + ".partial-" + std::to_string(currentProcessId());
  BitWriter writer;
  writer.setStream(openFileWriter(temporary, temporary));
  if (isNullStream(writer.stream())) return "cannot write '" + path + "'";

  ArchiveEncoder encoder(writer);
  encoder.writeHeader(static_cast<std::uint32_t>(entries.size()));
  for (const PackEntry& entry : entries) encoder.writeRecord(entry.number, entry.bytes.size());
  // No record stores an offset, so the data must follow in exactly the order of the records.
  for (const PackEntry& entry : entries) encoder.writeData(entry.bytes);

  // Renamed over the old archive in one step (a plain rename refuses an
  // existing target on Windows).
  if (!writer.close() || replaceFile(temporary, path)) {
    removeFile(temporary);
    return "cannot write '" + path + "'";
  }
  return {};
}

}  // namespace qh::tools
