/*
 * XORs a buffer in place with the archive's byte table, in three stages: single bytes until the
 * file offset reaches a multiple of 256, whole 256-byte turns, then the tail. The turns run
 * through AVX2 or SSE2 loops on x86-64 builds with GNU extensions and through a plain byte loop
 * elsewhere.
 */
#include "core/archive_format.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QH_X86_VECTORS 1
#endif

namespace qh::archive {
namespace {

// XORs `turns` whole copies of the table over bytes that start at a multiple
// of 256. This pass is most of what reading an archive entry costs beyond a
// plain file read, hence the vector forms.
#if QH_X86_VECTORS
__attribute__((target("avx2"))) void xorTableTurnsAvx2(std::uint8_t* bytes, std::size_t turns) {
  const auto* table = reinterpret_cast<const __m256i*>(kArchiveByteTable.data());
  __m256i key[8];
  for (int j = 0; j < 8; ++j) key[j] = _mm256_loadu_si256(table + j);
  for (std::size_t turn = 0; turn < turns; ++turn, bytes += 256)
    for (int j = 0; j < 8; ++j) {
      // Only the file offset is a multiple of 256, not the memory address, hence the unaligned
      // load and store.
      auto* chunk = reinterpret_cast<__m256i*>(bytes) + j;
      _mm256_storeu_si256(chunk, _mm256_xor_si256(_mm256_loadu_si256(chunk), key[j]));
    }
}

void xorTableTurnsSse2(std::uint8_t* bytes, std::size_t turns) {
  const auto* table = reinterpret_cast<const __m128i*>(kArchiveByteTable.data());
  for (std::size_t turn = 0; turn < turns; ++turn, bytes += 256)
    for (int j = 0; j < 16; ++j) {
      auto* chunk = reinterpret_cast<__m128i*>(bytes) + j;
      _mm_storeu_si128(chunk, _mm_xor_si128(_mm_loadu_si128(chunk), _mm_loadu_si128(table + j)));
    }
}

void xorTableTurns(std::uint8_t* bytes, std::size_t turns) {
  // Asked once and kept. SSE2 is part of every x86-64 processor, so the other branch needs no
  // test.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2)
    xorTableTurnsAvx2(bytes, turns);
  else
    xorTableTurnsSse2(bytes, turns);
}
#else
void xorTableTurns(std::uint8_t* bytes, std::size_t turns) {
  for (std::size_t i = 0; i < turns * 256; ++i) bytes[i] ^= kArchiveByteTable[i & 255];
}
#endif

}  // namespace

void scrambleBytes(std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
  // Offset 705 and count 1000 start at index 193: 63 single bytes, 3 turns (768 bytes), then a
  // tail of 169.
  std::size_t index = static_cast<std::size_t>(offset) & 255;
  std::size_t i = 0;
  for (; i < count && index != 0; ++i, index = (index + 1) & 255)
    bytes[i] ^= kArchiveByteTable[index];
  const std::size_t turns = (count - i) / 256;
  xorTableTurns(bytes + i, turns);
  i += turns * 256;
  for (std::size_t j = 0; i < count; ++i, ++j) bytes[i] ^= kArchiveByteTable[j];
}

}  // namespace qh::archive
