#pragma once

// Bit-packed and raw little-endian reading and writing over a `Stream`, used
// by every engine file format. Single bits share a byte, filled from bit 0
// up, only while nothing else moves the stream: any raw byte between two bits
// makes the second start a new bit byte.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/stream.h"

namespace qh {

// The shared state of the bit reader and writer. Owns its stream.
class BitStream {
 public:
  BitStream() : stream_(nullStreamPtr()) {}
  virtual ~BitStream() = default;
  BitStream(const BitStream&) = delete;
  BitStream& operator=(const BitStream&) = delete;

  // Closes the current stream and opens `name`; true when that worked. The
  // bit state is kept.
  virtual bool open(std::string_view name) = 0;

  // Replaces (and closes) the current stream; the bit state is kept.
  void setStream(StreamPtr stream) { stream_ = stream ? std::move(stream) : nullStreamPtr(); }
  Stream& stream() { return *stream_; }

 protected:
  StreamPtr stream_;
  std::int64_t bitBytePosition_ = -2;  // -2: no current bit byte
  std::uint8_t bitByte_ = 0;
  std::uint8_t bitMask_ = 1;  // the bit of the bit byte used last
};

// The largest LZ4 block the formats allow, and LZ4's own bound: one input
// byte never expands to more than 255 output bytes (plus a little slack for
// the block's last literals).
inline constexpr std::uint64_t kMaxBlockSize = 2147483647;
inline constexpr std::uint64_t kLz4MaxRatio = 255;
inline constexpr std::uint64_t kLz4RatioSlack = 16;

// A block decoded by `BitReader::readLz4Block`; empty on failure.
struct Lz4Block {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::int64_t size = 0;
  explicit operator bool() const { return bytes != nullptr; }
};

// How one file format frames its LZ4 blocks.
struct Lz4BlockFormat {
  std::uint8_t mask;
  int shift;
  bool sized;
};
inline constexpr Lz4BlockFormat kScriptBlockFormat{0xE0, 5, false};
inline constexpr Lz4BlockFormat kLoreBlockFormat{0xE0, 5, true};
inline constexpr Lz4BlockFormat kFontBlockFormat{0x1C, 2, false};
inline constexpr Lz4BlockFormat kMapBlockFormat{0x70, 4, false};
inline constexpr Lz4BlockFormat kGpuProgramBlockFormat{0x38, 3, false};

class BitReader final : public BitStream {
 public:
  // Opens `name` with openFile.
  bool open(std::string_view name) override;

  bool readBit();
  std::uint8_t readU8();
  std::uint16_t readU16();
  std::uint32_t readU32();
  std::uint64_t readU64();
  float readFloat();
  double readDouble();
  // n bytes (0 to 8), one at a time, little-endian; unread bytes count as 0.
  std::uint64_t readUIntLE(int n);
  // A 16-bit length, then the text. Cut at the first zero byte.
  std::string readString();
  // A bit-packed length, then the text. Cut at the first zero byte; a length
  // beyond the stream's end reads what is there and sets failed.
  std::string readCompactString();
  // Header byte(s), sizes, then one LZ4 block. Sizes that the remaining bytes
  // cannot justify fail before anything is allocated.
  Lz4Block readLz4Block(std::uint8_t mask, int shift, bool sized);
  Lz4Block readLz4Block(const Lz4BlockFormat& format) {
    return readLz4Block(format.mask, format.shift, format.sized);
  }

 private:
  void readRaw(void* destination, std::uint64_t count);
  std::string readText(std::uint64_t length);
};

class BitWriter final : public BitStream {
 public:
  // Opens `name` inside the user folder with openFileForWriting.
  bool open(std::string_view name) override;

  void writeBit(bool bit);
  void writeI8(std::uint8_t value);
  void writeI16(std::uint16_t value);
  void writeI32(std::uint32_t value);
  void writeU64(std::uint64_t value);
  void writeFloat(float value);
  void writeDouble(double value);
  // At most 65535 bytes; a longer text is clipped with the warning "Str clipped".
  void writeString(std::string_view text);
  // Texts of 2^30 bytes or more do not fit the format: they are written as
  // the empty string and make the writer failed.
  void writeCompactString(std::string_view text);

  // Closes the stream; true when everything written reached it.
  bool close();

 private:
  void writeRaw(const void* source, std::uint64_t count) { stream_->write(source, count); }
  void writeLittleEndian(std::uint64_t value, int byteCount);

  bool failed_ = false;
};

}  // namespace qh
