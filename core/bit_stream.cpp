/*
 * Reads and writes a stream that mixes single bits, little-endian numbers, length-prefixed strings
 * and LZ4 blocks. Both classes pack bits from the lowest up and remember where the current bit
 * byte stands; a bit joins that byte only while the stream is right behind it, so any whole-byte
 * access in between makes the next bit start a new byte. Reader and writer must therefore make the
 * same sequence of calls. Reads return plain values, and failure shows in the stream's failed flag
 * or an empty result.
 */
#include "core/bit_stream.h"

#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/file_sources.h"
#include "core/log.h"
#include "core/user_folder.h"

namespace qh {
namespace {

constexpr std::uint64_t kMaxStringLength = 65535;
// The compact form holds at most 6 + 8 + 16 = 30 length bits, so this is the first length that
// does not fit.
constexpr std::uint64_t kCompactStringLimit = std::uint64_t{1} << 30;

std::uint64_t littleEndian(const std::uint8_t* bytes, int count) {
  std::uint64_t value = 0;
  // Widened before the shift: a plain byte would be promoted to int, too narrow for shifts of up
  // to 56.
  for (int i = 0; i < count; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
  return value;
}

}  // namespace

bool BitReader::open(std::string_view name) {
  stream_ = openFile(name);
  return !isNullStream(stream_);
}

void BitReader::readRaw(void* destination, std::uint64_t count) {
  stream_->read(destination, count);
}

// The stream always rests behind the bit byte, so each further bit steps back and reads the same
// byte again. For the third bit of a byte at position 10, the stream is at 11, goes back to 10,
// the mask moves from 2 to 4, and the read returns it to 11.
bool BitReader::readBit() {
  const std::int64_t position = stream_->tell();
  // Stepping back clears the stream's failed flag; after a failure the bit
  // takes a fresh byte instead, so the failure stays visible.
  if (position == bitBytePosition_ + 1 && !stream_->failed()) {
    stream_->seekRelative(-1);
    bitMask_ = static_cast<std::uint8_t>(bitMask_ << 1);
  } else {
    bitMask_ = 1;
    bitBytePosition_ = position;
  }
  bitByte_ = 0;  // a failed read gives 0 bits, not the previous byte's
  readRaw(&bitByte_, 1);
  // The byte is used up. With -2 the next call would need position -1 to continue it, so it starts
  // a new byte.
  if (bitMask_ == 128) bitBytePosition_ = -2;
  return (bitByte_ & bitMask_) != 0;
}

std::uint8_t BitReader::readU8() {
  std::uint8_t value = 0;
  readRaw(&value, 1);
  return value;
}

std::uint16_t BitReader::readU16() {
  // Zeroed so that bytes a short read does not fill count as 0 instead of being indeterminate.
  std::uint8_t bytes[2] = {};
  readRaw(bytes, 2);
  return static_cast<std::uint16_t>(littleEndian(bytes, 2));
}

std::uint32_t BitReader::readU32() {
  std::uint8_t bytes[4] = {};
  readRaw(bytes, 4);
  return static_cast<std::uint32_t>(littleEndian(bytes, 4));
}

std::uint64_t BitReader::readU64() {
  std::uint8_t bytes[8] = {};
  readRaw(bytes, 8);
  return littleEndian(bytes, 8);
}

float BitReader::readFloat() {
  const std::uint32_t raw = readU32();
  float value;
  std::memcpy(&value, &raw, sizeof value);
  return value;
}

double BitReader::readDouble() {
  const std::uint64_t raw = readU64();
  double value;
  std::memcpy(&value, &raw, sizeof value);
  return value;
}

// A count of 0 or less gives 0 without touching the stream, and one above 8 reads just 8 bytes.
// With n = 3, the bytes 10 27 00 (hex) give 10000.
std::uint64_t BitReader::readUIntLE(int n) {
  std::uint64_t value = 0;
  for (int i = 0; i < std::clamp(n, 0, 8); ++i) value |= std::uint64_t{readU8()} << (8 * i);
  return value;
}

// Reads `length` bytes, allocating only for bytes the stream can still hold,
// so a garbage length cannot claim memory; a short read leaves the stream
// failed. The text ends at its first zero byte.
std::string BitReader::readText(std::uint64_t length) {
  std::string text;
  const std::int64_t left = std::max<std::int64_t>(stream_->size() - stream_->tell(), 0);
  // A stream that reports nothing left is still tried, starting with 4096 bytes. If the length
  // exceeds what was reported, later rounds ask for at least 64 KiB or the rest of the length,
  // until a read comes up short.
  std::uint64_t chunk = std::min<std::uint64_t>(length, left > 0 ? left : 4096);
  try {
    while (text.size() < length) {
      const std::uint64_t wanted = std::min<std::uint64_t>(chunk, length - text.size());
      const std::size_t before = text.size();
      text.resize(before + wanted);
      const std::uint64_t got = stream_->read(text.data() + before, wanted);
      text.resize(before + got);
      if (got < wanted) break;
      chunk = std::max<std::uint64_t>(chunk, 64 * 1024);
    }
  } catch (const std::bad_alloc&) {
    return {};
  }
  // All bytes read stay consumed, so the next field is still found: six bytes "abc", zero, "de"
  // give "abc".
  if (const std::size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  return text;
}

std::string BitReader::readString() {
  const std::uint16_t length = readU16();
  // A half-read length would be a wrong number, so no text is read for it.
  if (stream_->failed()) return {};
  return readText(length);
}

// The first eight bits are length bits 0 and 1, flagB, length bits 2 to 4, flagA and length bit 5;
// the flags then add 8 and 16 higher bits. From a fresh byte, length 100 is stored as 8C 01 (hex):
// the low six bits give 36, flagB is set, and the extra byte adds 1 << 6 = 64.
std::string BitReader::readCompactString() {
  std::uint64_t length = readBit() ? 1 : 0;
  length |= readBit() ? 2 : 0;
  const bool flagB = readBit();
  for (int bit = 2; bit <= 4; ++bit) length |= std::uint64_t{readBit()} << bit;
  const bool flagA = readBit();
  length |= std::uint64_t{readBit()} << 5;
  const int extraBits = (flagA ? 16 : 0) + (flagB ? 8 : 0);
  for (int i = 0; i < extraBits; ++i) length |= std::uint64_t{readBit()} << (6 + i);
  return readText(length);
}

Lz4Block BitReader::readLz4Block(std::uint8_t mask, int shift, bool sized) {
  const int decodedSizeBytes = (readU8() & mask) >> shift;
  if (decodedSizeBytes > 8) return {};
  const std::uint64_t decodedSize = readUIntLE(decodedSizeBytes);
  if (decodedSize > kMaxBlockSize) return {};

  std::int64_t compressedSize;
  if (sized) {
    const int compressedSizeBytes = (readU8() & mask) >> shift;
    if (compressedSizeBytes > 8) return {};
    const std::uint64_t value = readUIntLE(compressedSizeBytes);
    compressedSize = value > kMaxBlockSize ? -1 : static_cast<std::int64_t>(value);
  } else {
    // Without a stored size the block runs to the end of the stream, so nothing can follow it.
    compressedSize = stream_->size() - stream_->tell();
  }
  if (stream_->failed()) return {};
  // Both sizes are known: refuse what the remaining bytes cannot hold or
  // decode to, before allocating anything.
  const std::int64_t left = stream_->size() - stream_->tell();
  if (compressedSize < 0 || compressedSize > static_cast<std::int64_t>(kMaxBlockSize) ||
      compressedSize > left)
    return {};
  const auto compressed = static_cast<std::uint64_t>(compressedSize);
  if (decodedSize > kLz4MaxRatio * compressed + kLz4RatioSlack) return {};

  Lz4Block block;
  block.bytes.reset(new (std::nothrow) std::uint8_t[decodedSize]);
  std::unique_ptr<std::uint8_t[]> source(new (std::nothrow) std::uint8_t[compressed]);
  if (!block.bytes || !source) return {};
  if (stream_->read(source.get(), compressed) < compressed) return {};
  const int decoded = LZ4_decompress_safe(
      reinterpret_cast<const char*>(source.get()), reinterpret_cast<char*>(block.bytes.get()),
      static_cast<int>(compressed), static_cast<int>(decodedSize));
  // LZ4 returns a negative number for malformed input and a smaller count when the data ends
  // early; both are refused, so a returned block is filled completely.
  if (decoded < 0 || static_cast<std::uint64_t>(decoded) != decodedSize) return {};
  block.size = static_cast<std::int64_t>(decodedSize);
  return block;
}

bool BitWriter::open(std::string_view name) {
  stream_ = openFileForWriting(name);
  return !isNullStream(stream_);
}

// Each bit writes the whole byte again with the bits so far, so no final flush is needed: the bits
// 1, 0, 1 write 1, 1 and then 5 at the same position.
void BitWriter::writeBit(bool bit) {
  const std::int64_t position = stream_->tell();
  if (position == bitBytePosition_ + 1) {
    stream_->seekRelative(-1);
    bitMask_ = static_cast<std::uint8_t>(bitMask_ << 1);
    if (bit) bitByte_ |= bitMask_;
    if (bitMask_ == 128) bitBytePosition_ = -2;
  } else {
    bitByte_ = bit ? 1 : 0;
    bitMask_ = 1;
    bitBytePosition_ = position;
  }
  writeRaw(&bitByte_, 1);
}

void BitWriter::writeLittleEndian(std::uint64_t value, int byteCount) {
  std::uint8_t bytes[8];
  for (int i = 0; i < byteCount; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  writeRaw(bytes, byteCount);
}

void BitWriter::writeI8(std::uint8_t value) { writeLittleEndian(value, 1); }
void BitWriter::writeI16(std::uint16_t value) { writeLittleEndian(value, 2); }
void BitWriter::writeI32(std::uint32_t value) { writeLittleEndian(value, 4); }
void BitWriter::writeU64(std::uint64_t value) { writeLittleEndian(value, 8); }

void BitWriter::writeFloat(float value) {
  std::uint32_t raw;
  std::memcpy(&raw, &value, sizeof raw);
  writeI32(raw);
}

void BitWriter::writeDouble(double value) {
  std::uint64_t raw;
  std::memcpy(&raw, &value, sizeof raw);
  writeU64(raw);
}

void BitWriter::writeString(std::string_view text) {
  // The length field has 16 bits. Clipping counts bytes, so it can cut a multi-byte character, and
  // it does not make close() report failure.
  if (text.size() > kMaxStringLength) {
    logWarning("Str clipped");
    text = text.substr(0, kMaxStringLength);
  }
  writeI16(static_cast<std::uint16_t>(text.size()));
  writeRaw(text.data(), text.size());
}

void BitWriter::writeCompactString(std::string_view text) {
  if (text.size() >= kCompactStringLimit) {
    // Written as the empty string through the bit path, so that a reader
    // stays in step; the lost text shows in close().
    failed_ = true;
    text = {};
  }
  const std::uint64_t length = text.size();
  // The flags choose the smallest field that fits: 6 bits below 64, 14 below 16384, 22 below
  // 4194304, otherwise 30. So flagB alone adds 8 bits, flagA alone 16, and both 24.
  const bool flagB = (length >= 64 && length < 16384) || length >= 4194304;
  const bool flagA = length >= 16384;
  writeBit(length & 1);
  writeBit(length & 2);
  writeBit(flagB);
  for (int bit = 2; bit <= 4; ++bit) writeBit((length >> bit) & 1);
  writeBit(flagA);
  writeBit((length >> 5) & 1);
  const int extraBits = (flagA ? 16 : 0) + (flagB ? 8 : 0);
  for (int i = 0; i < extraBits; ++i) writeBit((length >> (6 + i)) & 1);
  writeRaw(text.data(), length);
}

bool BitWriter::close() {
  // Must be asked before stream_ is replaced below. A second close() finds the null stream and
  // returns false.
  const bool opened = !isNullStream(stream_);
  const bool written = stream_->close();
  stream_ = nullStreamPtr();
  return opened && written && !failed_;
}

}  // namespace qh
