#pragma once

// The native half of a Lore reader: the record a reader table stands for and
// the interpreter of the line code. The interpreter runs under the Lore
// Resource's mutex and never touches Lua: it executes what needs nothing else
// (speakers, jumps) and stops at the first instruction that needs Lua (a
// chunk, a voiceover handle) or ends the line, copying what that instruction
// needs. The Lua half (lore_reader_lua.h) acts on it with no lock held.

#include <cstdint>
#include <string>
#include <vector>

namespace qh {

struct LoreData;
struct Resource;

// Instructions read without reaching a text line, across the steps of one
// Next, before the reader gives up with "<name> loops".
inline constexpr std::uint32_t kLoreInstructionLimit = 100000;

struct LoreReaderRecord {
  Resource* lore = nullptr;
  bool referenced = false;  // holds one reference on `lore`
  bool inert = false;       // made while the Lore had no payload: reads nothing, ever
  std::string speaker;
  std::int32_t position = -1;  // in the text region; -1: exhausted
  std::uint8_t language = 0;
  std::uint32_t instructionsWithoutLine = 0;
};

enum class LoreStop {
  End,           // the line ends here: nothing more to read
  Loops,         // the instruction limit was reached
  Voiceover,     // `voiceover` is the line's voiceover; go on at `next`
  SpeakerChunk,  // `bytes` is a chunk whose result becomes the speaker
  Text,          // `bytes` is the line's text
  Composed,      // `parts` make the line's text
  Code,          // `bytes` is a chunk to run
  Condition,     // `bytes` is a chunk; a false result continues at `target`
};

struct LorePart {
  bool chunk;
  std::string bytes;
};

// Reused between the instructions of one line, so copies keep their capacity.
struct LoreInstruction {
  LoreStop stop = LoreStop::End;
  Resource* voiceover = nullptr;
  std::string bytes;
  std::vector<LorePart> parts;
  std::size_t partCount = 0;  // parts in use
  std::int32_t next = -1;     // position after the instruction
  std::int32_t target = -1;   // a condition's jump position
};

// With the Lore's mutex held: reads from `position` until an instruction that
// stops (see LoreStop). Operands outside the text region or the pool, and
// voiceover indexes past the voiceover count, read as the end.
void readLoreInstruction(const LoreData& lore, LoreReaderRecord& reader, std::int32_t position,
                         LoreInstruction& out);

// With the Lore's mutex held: the empty label means label number 1, another
// label its number; the reader moves there in its language, or is exhausted
// when the label or the table entry does not exist. The speaker is cleared.
void seekLoreLabel(const LoreData& lore, LoreReaderRecord& reader, std::string_view label);

}  // namespace qh
