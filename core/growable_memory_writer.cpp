#include "core/growable_memory_writer.h"

#include <algorithm>
#include <cstring>

namespace qh {

std::uint64_t GrowableMemoryWriter::write(const void* source, std::uint64_t count) {
  if (count == 0) return 0;
  if (bytes_.size() < position_ + count) bytes_.resize(position_ + count);
  std::memcpy(bytes_.data() + position_, source, count);
  position_ += count;
  return count;
}

// Seeks stay inside what was written (the bit writer steps back over its
// current bit byte only).
void GrowableMemoryWriter::seek(std::int64_t position) {
  position_ = static_cast<std::size_t>(
      std::clamp<std::int64_t>(position, 0, static_cast<std::int64_t>(bytes_.size())));
}

}  // namespace qh
