// The bit reader under every read it offers, in an order the input picks:
// the first byte chooses the reads, the rest is the stream.
#include <cstddef>
#include <cstdint>

#include "core/bit_stream.h"
#include "core/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t plan = data[0];
  qh::BitReader reader;
  reader.setStream(qh::openBuffer(data + 1, static_cast<std::int64_t>(size - 1), false));
  for (int step = 0; step < 64 && !reader.stream().failed(); ++step) {
    switch ((plan * 31 + step * 7) % 10) {
      case 0: reader.readBit(); break;
      case 1: reader.readU8(); break;
      case 2: reader.readU16(); break;
      case 3: reader.readU32(); break;
      case 4: reader.readU64(); break;
      case 5: reader.readFloat(); break;
      case 6: reader.readUIntLE(1 + step % 8); break;
      case 7: reader.readCompactString(); break;
      case 8: reader.readLz4Block(qh::kMapBlockFormat); break;
      default: reader.readLz4Block(qh::kLoreBlockFormat); break;
    }
  }
  return 0;
}
