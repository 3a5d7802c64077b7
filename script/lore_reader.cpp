/*
 * Steps through a Lore's line code for a caller that keeps a LoreReaderRecord between calls.
 * seekLoreLabel finds the starting position; readLoreInstruction then deals with plain speaker
 * changes and jumps itself and returns at the first instruction the caller has to act on. out.stop
 * tells which kind it is and out.next where to go on. Operands pass through OperandReader, and one
 * that does not fit ends the reading.
 */
#include "script/lore_reader.h"

#include <cstring>

#include "script/lore_kind.h"

namespace qh {
namespace {

// Bounds-checked reading of one instruction's operands. Any operand that does
// not fit, or points outside what it names, makes `ok` false.
class OperandReader {
 public:
  OperandReader(const LoreData& lore, std::int32_t position) : lore_(lore), at_(position) {}

  bool ok() const { return ok_; }
  std::int32_t position() const { return at_; }

  std::uint32_t unsignedValue(int bytes) {
    // A failure sticks, so later reads fail too. A negative position is refused first, which makes
    // the subtraction safe from overflow: with length 10 and position 8, two bytes fit and four do
    // not.
    if (!ok_ || at_ < 0 || lore_.textLength - at_ < bytes) {
      ok_ = false;
      return 0;
    }
    const std::uint8_t* text = lore_.pool.get() + lore_.textStart + at_;
    std::uint32_t value = 0;
    // Lowest byte first: 34 12 gives 0x1234.
    for (int i = 0; i < bytes; ++i) value |= std::uint32_t{text[i]} << (8 * i);
    at_ += bytes;
    return value;
  }

  // A failed read returns 0, which is also the code of kLoreVoiceover8, so ok() must be tested
  // before the code is used.
  std::uint8_t opcode() { return static_cast<std::uint8_t>(unsignedValue(1)); }

  // A pool string operand of `bytes` bytes, copied into `out`.
  void string(int bytes, std::string& out) {
    // The offset counts from the start of the pool, not from the text region the operand was read
    // from.
    const std::uint32_t offset = unsignedValue(bytes);
    if (!ok_) return;
    const void* zero = offset < lore_.poolSize
                           ? std::memchr(lore_.pool.get() + offset, 0, lore_.poolSize - offset)
                           : nullptr;
    if (!zero) {
      ok_ = false;
      return;
    }
    out.assign(reinterpret_cast<const char*>(lore_.pool.get() + offset),
               static_cast<const std::uint8_t*>(zero) - (lore_.pool.get() + offset));
  }

  // A chunk operand: a 16-bit length at the offset, then the chunk.
  void chunk(int bytes, std::string& out) {
    // Held in 64 bits so that adding the length field and the chunk length cannot wrap around.
    const std::uint64_t offset = unsignedValue(bytes);
    if (!ok_) return;
    if (offset + 2 > lore_.poolSize) {
      ok_ = false;
      return;
    }
    const std::uint8_t* at = lore_.pool.get() + offset;
    const std::uint64_t length = std::uint64_t{at[0]} | std::uint64_t{at[1]} << 8;
    if (offset + 2 + length > lore_.poolSize) {
      ok_ = false;
      return;
    }
    // The length comes from the two bytes before the chunk, so the chunk may contain zero bytes.
    out.assign(reinterpret_cast<const char*>(at + 2), length);
  }

  std::int32_t textPosition() {
    const std::uint32_t value = unsignedValue(4);
    // Compared as unsigned, so a value with the top bit set fails here instead of turning into a
    // negative position.
    if (ok_ && value >= static_cast<std::uint32_t>(lore_.textLength)) ok_ = false;
    return static_cast<std::int32_t>(value);
  }

 private:
  const LoreData& lore_;
  std::int32_t at_;
  bool ok_ = true;
};

LorePart& nextPart(LoreInstruction& out) {
  // Old parts stay in the vector and their strings are reused, so only the first partCount entries
  // belong to the current line. The returned reference may dangle after the next call.
  if (out.partCount == out.parts.size()) out.parts.push_back({});
  return out.parts[out.partCount++];
}

// Reads a composed line's parts; false when an operand is out of range.
bool readParts(OperandReader& reader, LoreInstruction& out) {
  out.partCount = 0;
  while (true) {
    const std::uint8_t code = reader.opcode();
    if (!reader.ok()) return false;
    if (code == kLoreText16 || code == kLoreText32) {
      LorePart& part = nextPart(out);
      part.chunk = false;
      reader.string(code == kLoreText16 ? 2 : 4, part.bytes);
    } else if (code == kLoreCode16 || code == kLoreCode32) {
      LorePart& part = nextPart(out);
      part.chunk = true;
      reader.chunk(code == kLoreCode16 ? 2 : 4, part.bytes);
    } else {
      // Any other code closes the line and is consumed: 06 xx xx 09 xx xx FF gives a text part and
      // a chunk part, and reading goes on after FF.
      return true;
    }
    if (!reader.ok()) return false;
  }
}

}  // namespace

// Reads from `position`, not from reader.position, and leaves the latter unchanged. out.next is
// set only when an instruction was read in full; after End or Loops it keeps its earlier value.
void readLoreInstruction(const LoreData& lore, LoreReaderRecord& reader, std::int32_t position,
                         LoreInstruction& out) {
  out.voiceover = nullptr;
  while (true) {
    // Jumps can form a circle, and this limit ends it. The count lives in the record, so circles
    // that pass through several calls are caught as well.
    if (reader.instructionsWithoutLine >= kLoreInstructionLimit) {
      out.stop = LoreStop::Loops;
      return;
    }
    ++reader.instructionsWithoutLine;
    OperandReader operands(lore, position);
    const std::uint8_t code = operands.opcode();
    // End is the preset, so the plain returns below report it.
    out.stop = LoreStop::End;
    if (!operands.ok()) return;
    switch (code) {
      case kLoreVoiceover8:
      case kLoreVoiceover16: {
        const std::uint32_t index = operands.unsignedValue(code == kLoreVoiceover8 ? 1 : 2);
        if (!operands.ok() || index >= lore.voiceovers.size()) return;
        out.stop = LoreStop::Voiceover;
        out.voiceover = lore.voiceovers[index];
        break;
      }
      case kLoreSpeaker16:
      case kLoreSpeaker32:
        // A plain speaker is stored in the record and reading goes on, so it still holds when a
        // later call returns the line.
        operands.string(code == kLoreSpeaker16 ? 2 : 4, reader.speaker);
        if (!operands.ok()) return;
        position = operands.position();
        continue;
      case kLoreSpeakerChunk16:
      case kLoreSpeakerChunk32:
        operands.chunk(code == kLoreSpeakerChunk16 ? 2 : 4, out.bytes);
        out.stop = LoreStop::SpeakerChunk;
        break;
      case kLoreText16:
      case kLoreText32:
        operands.string(code == kLoreText16 ? 2 : 4, out.bytes);
        out.stop = LoreStop::Text;
        break;
      case kLoreComposed:
        if (!readParts(operands, out)) return;
        out.stop = LoreStop::Composed;
        break;
      case kLoreCode16:
      case kLoreCode32:
        operands.chunk(code == kLoreCode16 ? 2 : 4, out.bytes);
        out.stop = LoreStop::Code;
        break;
      case kLoreJump: {
        const std::int32_t target = operands.textPosition();
        if (!operands.ok()) return;
        // A speaker does not carry over a jump. It is cleared only once the target has proved
        // valid.
        reader.speaker.clear();
        position = target;
        continue;
      }
      case kLoreCondition16:
      case kLoreCondition32:
        operands.chunk(code == kLoreCondition16 ? 2 : 4, out.bytes);
        // The target is read after the chunk operand. At position 10 the 16-bit form takes 1 + 2 +
        // 4 bytes, so out.next is 17 while out.target holds the other way on.
        out.target = operands.textPosition();
        out.stop = LoreStop::Condition;
        break;
      default: return;
    }
    // Several cases set their stop before the operands are known to be good; this puts End back
    // when one failed.
    if (!operands.ok()) {
      out.stop = LoreStop::End;
      return;
    }
    // Only a line that can be shown restarts the count; voiceovers, chunks and conditions keep
    // adding to it.
    if (out.stop == LoreStop::Text || out.stop == LoreStop::Composed)
      reader.instructionsWithoutLine = 0;
    out.next = operands.position();
    return;
  }
}

void seekLoreLabel(const LoreData& lore, LoreReaderRecord& reader, std::string_view label) {
  reader.speaker.clear();
  // Stays -1 when the label is unknown, and reading from -1 gives End.
  reader.position = -1;
  std::int32_t number = 1;
  if (!label.empty()) {
    const auto found = lore.labels.find(label);
    if (found == lore.labels.end()) return;
    number = found->second;
  }
  if (number < 1) return;
  // A language outside the table also gives -1 here.
  reader.position = lore.labelPosition(reader.language, static_cast<std::uint32_t>(number));
}

}  // namespace qh
