/*
 * Compiles the text of one dialogue, in one or more languages, into the bytes of a Lore entry.
 * Parsing fills a list of ops per language and the groups of references. Building then numbers the
 * labels, interns strings and chunks into one pool, lays the code out twice (to find positions,
 * then to emit it) and puts an uncompressed header behind the compressed pool. The steps must keep
 * that order, since the code holds pool offsets and label positions. A refusal is thrown where the
 * problem is found and comes out as the error of buildLoreEntry.
 */
#include "tools/archive/lore_entry_writer.h"

#include <lauxlib.h>
#include <lua.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

#include "core/bit_stream.h"
#include "core/growable_memory_writer.h"
#include "resources/resource_kind.h"
#include "script/lore_kind.h"
#include "tools/archive/lz4_block_writer.h"
#include "tools/archive/name_check.h"

namespace qh::tools {
namespace {

constexpr std::size_t kMaxChunkLength = 65535;
constexpr std::size_t kMaxCount16 = 65535;
constexpr std::size_t kMaxCount8 = 255;
// A jump target with a meaning of its own: it leads to the end of the language's code, so no label
// may take the name.
constexpr std::string_view kEndLabel = "END";

// A refusal; the text already names the file and line.
struct LoreRefusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// These values stay in memory; layOut picks the stored opcodes. A plain '-> END' becomes End,
// while '-> END if ...' stays a Condition whose target is END. Label has no opcode of its own and
// marks a position.
enum class OpKind {
  Voiceover,
  Speaker,
  SpeakerChunk,
  Text,
  Composed,
  Code,
  Jump,
  Condition,
  End,
  Label
};

struct Part {
  bool chunk;
  std::string text;
};

struct Op {
  OpKind kind;
  std::string text;   // string, chunk, voiceover or label name
  std::string chunk;  // a condition's chunk
  std::vector<Part> parts;
  int line;
};

// `present` is set by the '==' heading, or by the first op when the source starts without one.
// `line` is where that happened, and 0 until then.
struct Section {
  std::string language;
  int line = 0;
  bool present = false;
  std::vector<Op> ops;
};

struct Reference {
  std::string key, resource;
  bool file;
};

struct Group {
  std::string name;
  std::uint8_t kind;
  std::vector<Reference> references;
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Splits off the first word (up to a blank) and trims the rest.
std::string_view firstWord(std::string_view& text) {
  // The text must start without blanks, or the word comes out empty. "shop if gold > 5" gives
  // "shop" and leaves "if gold > 5".
  const std::size_t blank = text.find_first_of(" \t");
  const std::string_view word = text.substr(0, blank);
  text = blank == std::string_view::npos ? std::string_view() : trim(text.substr(blank));
  return word;
}

// Serves one source: parse once, then build once, as both add to the same members. The file name
// is kept by reference and must outlive the compiler.
class LoreCompiler {
 public:
  LoreCompiler(const std::string& fileName, const std::vector<std::string>& languages)
      : fileName_(fileName), lua_(luaL_newstate(), lua_close) {
    // An empty name reads Base in the first place only. The sections keep the project's order, and
    // none is added after the constructor, which keeps `current_` valid.
    for (std::size_t i = 0; i < languages.size(); ++i)
      sections_.push_back({i == 0 && languages[i].empty() ? "Base" : languages[i], 0, false, {}});
    if (sections_.empty()) sections_.push_back({"Base", 0, false, {}});
  }

  void parse(std::string_view source) {
    std::size_t start = 0;
    int line = 0;
    while (start < source.size()) {
      std::size_t end = source.find('\n', start);
      if (end == std::string_view::npos) end = source.size();
      parseLine(trim(source.substr(start, end - start)), ++line);
      start = end + 1;
    }
    lastLine_ = std::max(line, 1);
  }

  std::vector<std::uint8_t> build(const LoreOverrides& overrides);

 private:
  [[noreturn]] void refuse(int line, const std::string& problem) const {
    throw LoreRefusal(fileName_ + ":" + std::to_string(line) + ": " + problem);
  }

  void checkName(const std::string& name, int line) const {
    if (std::string problem = unreadableNameProblem(name, ""); !problem.empty())
      refuse(line, problem);
  }

  // Loads the chunk without running it. Mode "t" takes source text and refuses precompiled chunks.
  // Both ways out leave the Lua stack as it was, ready for the next chunk.
  void checkChunk(const std::string& chunk, int line) {
    if (chunk.size() > kMaxChunkLength) refuse(line, "chunk longer than 65535 bytes");
    lua_State* L = lua_.get();
    if (luaL_loadbufferx(L, chunk.data(), chunk.size(), "=", "t") != LUA_OK) {
      const std::string message = lua_tostring(L, -1);
      lua_pop(L, 1);
      refuse(line, "chunk does not compile: " + message);
    }
    lua_pop(L, 1);
  }

  // Text with {{expression}} parts; an expression becomes "return <expr>".
  std::vector<Part> parseParts(std::string_view text, int line) {
    // "Hi {{name}}!" gives three parts: the text "Hi ", the chunk "return name" and the text "!".
    std::vector<Part> parts;
    while (!text.empty()) {
      const std::size_t open = text.find("{{");
      // `open` is npos when no expression is left, and substr then takes the whole rest. At 0
      // nothing stands in front, so no empty part is made.
      if (open != 0) parts.push_back({false, std::string(text.substr(0, open))});
      if (open == std::string_view::npos) break;
      const std::size_t close = text.find("}}", open + 2);
      if (close == std::string_view::npos) refuse(line, "'{{' without '}}'");
      std::string chunk = "return " + std::string(text.substr(open + 2, close - open - 2));
      checkChunk(chunk, line);
      parts.push_back({true, std::move(chunk)});
      text.remove_prefix(close + 2);
    }
    return parts;
  }

  void addSpeaker(std::string_view speaker, int line) {
    if (speaker.empty()) refuse(line, "empty speaker");
    std::vector<Part> parts = parseParts(speaker, line);
    if (parts.size() == 1 && parts[0].chunk) {
      add({OpKind::SpeakerChunk, std::move(parts[0].text), {}, {}, line});
    } else if (parts.size() == 1) {
      add({OpKind::Speaker, std::string(speaker), {}, {}, line});
    } else {
      refuse(line, "a speaker is plain text or one {{expression}}");
    }
  }

  // One expression alone is still Composed, since Text holds a plain string. Empty text has no
  // parts and becomes a Composed with nothing in it.
  void addText(std::string_view text, int line) {
    std::vector<Part> parts = parseParts(text, line);
    if (parts.size() == 1 && !parts[0].chunk)
      add({OpKind::Text, std::move(parts[0].text), {}, {}, line});
    else
      add({OpKind::Composed, {}, {}, std::move(parts), line});
  }

  void addJump(std::string_view rest, int line) {
    const std::string target(firstWord(rest));
    if (target.empty()) refuse(line, "jump without a label");
    if (rest.empty()) {
      add({target == kEndLabel ? OpKind::End : OpKind::Jump, target, {}, {}, line});
      return;
    }
    const std::string_view word = firstWord(rest);
    if ((word != "if" && word != "unless") || rest.empty())
      refuse(line, "expected '-> label', '-> label if condition' or '-> label unless condition'");
    // The instruction jumps when its chunk gives false.
    std::string chunk =
        word == "if" ? "return not (" + std::string(rest) + ")" : "return " + std::string(rest);
    // '-> shop if gold > 5' gives "return not (gold > 5)", which is false at 6 gold and so jumps;
    // with unless it is "return gold > 5". The brackets make `not` cover the whole condition.
    checkChunk(chunk, line);
    add({OpKind::Condition, target, std::move(chunk), {}, line});
  }

  // Ops in front of any heading go to the first language. That marks its section present, so a
  // later '==' heading for it is refused as a second one.
  void add(Op op) {
    if (!current_) {
      current_ = &sections_[0];
      current_->present = true;
      current_->line = op.line;
    }
    current_->ops.push_back(std::move(op));
  }

  // Three words are split off and the resource is the rest, blanks inside it included. Groups keep
  // the order in which they first appear, and a group's first reference fixes its kind.
  void parseReference(std::string_view rest, bool file, int line) {
    if (inDialogue_) refuse(line, "references belong before the dialogue");
    const std::string group(firstWord(rest));
    const std::string kind(firstWord(rest));
    const std::string key(firstWord(rest));
    const std::string resource(rest);
    if (resource.empty()) refuse(line, "expected '@ref group Kind key resource'");
    const auto known = std::find(resourceKindTable.begin(), resourceKindTable.end(), kind);
    if (known == resourceKindTable.end()) refuse(line, "unknown resource kind '" + kind + "'");
    checkName(resource, line);
    const auto kindIndex = static_cast<std::uint8_t>(known - resourceKindTable.begin());
    auto found = std::find_if(groups_.begin(), groups_.end(),
                              [&](const Group& g) { return g.name == group; });
    if (found == groups_.end()) {
      if (groups_.size() == kMaxCount8) refuse(line, "more than 255 groups");
      groups_.push_back({group, kindIndex, {}});
      // push_back may have moved the groups, so the iterator is taken anew.
      found = groups_.end() - 1;
    } else if (found->kind != kindIndex) {
      refuse(line, "group '" + group + "' holds " + std::string(resourceKindTable[found->kind]) +
                       " resources, not " + kind);
    }
    if (found->references.size() == kMaxCount8)
      refuse(line, "more than 255 references in group '" + group + "'");
    if (++referenceCount_ > kMaxCount16) refuse(line, "more than 65535 references");
    found->references.push_back({key, resource, file});
  }

  void parseLine(std::string_view text, int line) {
    if (text.empty() || text.starts_with("--")) return;
    if (text.starts_with("@ref ") || text.starts_with("@file ")) {
      const bool file = text.starts_with("@file");
      parseReference(trim(text.substr(file ? 5 : 4)), file, line);
      return;
    }
    if (text.front() == '@') refuse(line, "expected '@ref' or '@file'");
    inDialogue_ = true;
    // This has to be tested before the '=' marker, or a heading would become a speaker line.
    if (text.starts_with("==")) {
      const std::string language(trim(text.substr(2)));
      auto found = std::find_if(sections_.begin(), sections_.end(),
                                [&](const Section& s) { return s.language == language; });
      if (found == sections_.end()) refuse(line, "unknown language '" + language + "'");
      if (found->present) refuse(line, "a second section for '" + language + "'");
      found->present = true;
      found->line = line;
      current_ = &*found;
      return;
    }
    const std::string_view rest = trim(text.substr(text.starts_with("->") ? 2 : 1));
    if (text.starts_with("->")) return addJump(rest, line);
    switch (text.front()) {
      case '*':
        if (rest.empty()) refuse(line, "label without a name");
        if (rest == kEndLabel) refuse(line, "END is no label name");
        return add({OpKind::Label, std::string(rest), {}, {}, line});
      case '~':
        if (rest.empty()) refuse(line, "voiceover without a name");
        checkName(std::string(rest) + "{\"stream\":true}", line);  // as the engine names it
        return add({OpKind::Voiceover, std::string(rest), {}, {}, line});
      case '$': {
        std::string chunk(rest);
        checkChunk(chunk, line);
        return add({OpKind::Code, std::move(chunk), {}, {}, line});
      }
      case '=': return addSpeaker(rest, line);
      case '>': return addText(rest, line);
      default: break;
    }
    // "Guard: Wait: no" splits at the first ': ' into the speaker "Guard" and the text "Wait: no",
    // the same two ops as a '=' line followed by a '>' line. "Guard:" has no blank left after
    // trimming and is refused.
    const std::size_t colon = text.find(": ");
    if (colon == std::string_view::npos || colon == 0)
      refuse(line, "expected a marker line or 'Speaker: text'");
    addSpeaker(trim(text.substr(0, colon)), line);
    addText(trim(text.substr(colon + 2)), line);
  }

  // Returns the text's offset in the pool, adding it with a closing NUL the first time. In an
  // empty pool "Guard" gets 0 and the next new text 6.
  std::uint32_t intern(const std::string& text) {
    auto [it, added] = strings_.try_emplace(text, static_cast<std::uint32_t>(pool_.size()));
    if (added) {
      pool_.insert(pool_.end(), text.begin(), text.end());
      pool_.push_back(0);
    }
    return it->second;
  }

  // A chunk is stored as a two-byte length, low byte first, and its bytes without a NUL: "return
  // x" becomes 8, 0 and eight bytes. It has its own map because a string with the same text is
  // stored differently.
  std::uint32_t internChunk(const std::string& chunk) {
    auto [it, added] = chunks_.try_emplace(chunk, static_cast<std::uint32_t>(pool_.size()));
    if (added) {
      const auto replaced = replacements_->find(chunk);
      const std::string& stored = replaced == replacements_->end() ? chunk : replaced->second;
      pool_.push_back(static_cast<std::uint8_t>(stored.size()));
      pool_.push_back(static_cast<std::uint8_t>(stored.size() >> 8));
      pool_.insert(pool_.end(), stored.begin(), stored.end());
    }
    return it->second;
  }

  void numberLabels();
  void internOperands();
  std::uint32_t layOut(std::size_t language, std::vector<std::uint8_t>* code);

  const std::string& fileName_;
  // Set by build before the first internChunk, which reads it without a test.
  const std::map<std::string, std::string>* replacements_ = nullptr;
  std::unique_ptr<lua_State, void (*)(lua_State*)> lua_;
  std::vector<Section> sections_;
  Section* current_ = nullptr;
  bool inDialogue_ = false;
  int lastLine_ = 1;
  std::vector<Group> groups_;
  std::size_t referenceCount_ = 0;
  std::vector<std::string> labels_;  // in number order
  // Numbers start at 1, as 0 is taken by the preamble.
  std::map<std::string, std::uint32_t> labelNumbers_;
  std::vector<std::string> voiceovers_;
  std::map<std::string, std::uint32_t> voiceoverIndexes_;
  // Strings and chunks first, then the code, then the label positions; this is what gets
  // compressed.
  std::vector<std::uint8_t> pool_;
  std::map<std::string, std::uint32_t> strings_, chunks_;
  // Per language: label number -> position (0: the preamble), and the final end.
  std::vector<std::vector<std::uint32_t>> labelPositions_;
  std::vector<std::uint32_t> endPositions_;
};

// All languages share one numbering, so a label has the same number in each position table. Once
// this has passed, every language has every label and every jump target is known, which the
// lookups in layOut rely on.
void LoreCompiler::numberLabels() {
  for (const Section& section : sections_) {
    // A missing section is accepted when there is a single language, so a source without dialogue
    // still compiles.
    if (!section.present && !(sections_.size() == 1))
      refuse(lastLine_, "no section for language '" + section.language + "'");
    for (const Op& op : section.ops) {
      if (op.kind != OpKind::Label || labelNumbers_.count(op.text)) continue;
      if (labels_.size() == kMaxCount16) refuse(op.line, "more than 65535 labels");
      labels_.push_back(op.text);
      labelNumbers_[op.text] = static_cast<std::uint32_t>(labels_.size());
    }
  }
  for (const Section& section : sections_) {
    std::map<std::string, int> seen;
    for (const Op& op : section.ops) {
      if (op.kind == OpKind::Label && !seen.try_emplace(op.text, op.line).second)
        refuse(op.line, "label '" + op.text + "' repeated");
      if ((op.kind == OpKind::Jump || op.kind == OpKind::Condition) && op.text != kEndLabel &&
          !labelNumbers_.count(op.text))
        refuse(op.line, "jump to unknown label '" + op.text + "'");
    }
    for (const std::string& label : labels_)
      if (!seen.count(label))
        refuse(section.line ? section.line : lastLine_,
               "language '" + section.language + "' lacks label '" + label + "'");
  }
}

// Header strings first, then every operand in code order, so that the
// operands of small dialogues take the 16-bit forms.
void LoreCompiler::internOperands() {
  for (const Group& group : groups_) {
    intern(group.name);
    for (const Reference& reference : group.references) {
      intern(reference.key);
      intern(reference.resource);
    }
  }
  for (const Section& section : sections_)
    for (const Op& op : section.ops)
      if (op.kind == OpKind::Voiceover && !voiceoverIndexes_.count(op.text)) {
        if (voiceovers_.size() == kMaxCount16) refuse(op.line, "more than 65535 voiceovers");
        voiceoverIndexes_[op.text] = static_cast<std::uint32_t>(voiceovers_.size());
        voiceovers_.push_back(op.text);
        intern(op.text);
      }
  // What is interned here must match what layOut looks up, as its .at calls throw on a missing
  // text.
  for (const Section& section : sections_) {
    for (const Op& op : section.ops) {
      switch (op.kind) {
        case OpKind::Speaker:
        case OpKind::Text: intern(op.text); break;
        case OpKind::SpeakerChunk:
        case OpKind::Code: internChunk(op.text); break;
        case OpKind::Condition: internChunk(op.chunk); break;
        case OpKind::Composed:
          for (const Part& part : op.parts) part.chunk ? internChunk(part.text) : intern(part.text);
          break;
        default: break;
      }
    }
  }
}

// Emits (or only measures, when `code` is null) one language's code, which
// starts at its label table entry 0; returns the position after it. Measuring fills the label
// and end positions that emitting reads.
std::uint32_t LoreCompiler::layOut(std::size_t language, std::vector<std::uint8_t>* code) {
  const Section& section = sections_[language];
  std::vector<std::uint32_t>& labels = labelPositions_[language];
  std::uint32_t position = labels[0];
  // Counts in both passes, so measured and emitted positions agree. They can because no size
  // depends on a position: jump targets take four bytes whatever their value.
  auto byte = [&](std::uint32_t value) {
    if (code) code->push_back(static_cast<std::uint8_t>(value));
    ++position;
  };
  auto word = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) byte(value >> (8 * i));
  };
  // The 16-bit form when the operand fits; `shortCode` + 1 is the 32-bit one.
  auto operand = [&](std::uint8_t shortCode, std::uint32_t value) {
    const bool small = value <= 0xFFFF;
    byte(small ? shortCode : shortCode + 1);
    word(value, small ? 2 : 4);
  };
  // While measuring, labels further down and the end are still 0; the emitting pass sees the final
  // values.
  auto target = [&](const std::string& label) {
    return label == kEndLabel ? endPositions_[language] : labels[labelNumbers_.at(label)];
  };
  bool inPreamble = true;
  for (const Op& op : section.ops) {
    switch (op.kind) {
      case OpKind::Label:
        // Written even when the preamble is empty: with no op in front, the first label of the
        // first language lands at 1. Later labels add no byte, so the code before them runs
        // straight on.
        if (inPreamble) byte(kLoreEnd);  // the preamble is read on its own
        inPreamble = false;
        if (!code) labels[labelNumbers_.at(op.text)] = position;
        break;
      case OpKind::Voiceover: {
        const std::uint32_t index = voiceoverIndexes_.at(op.text);
        byte(index < 256 ? kLoreVoiceover8 : kLoreVoiceover16);
        word(index, index < 256 ? 1 : 2);
        break;
      }
      case OpKind::Speaker: operand(kLoreSpeaker16, strings_.at(op.text)); break;
      case OpKind::SpeakerChunk: operand(kLoreSpeakerChunk16, chunks_.at(op.text)); break;
      case OpKind::Text: operand(kLoreText16, strings_.at(op.text)); break;
      case OpKind::Composed:
        // The parts reuse the text and code opcodes, so a closing kLoreEnd is needed to bound
        // them.
        byte(kLoreComposed);
        for (const Part& part : op.parts)
          part.chunk ? operand(kLoreCode16, chunks_.at(part.text))
                     : operand(kLoreText16, strings_.at(part.text));
        byte(kLoreEnd);
        break;
      case OpKind::Code: operand(kLoreCode16, chunks_.at(op.text)); break;
      case OpKind::Jump:
        byte(kLoreJump);
        word(target(op.text), 4);
        break;
      case OpKind::Condition:
        operand(kLoreCondition16, chunks_.at(op.chunk));
        word(target(op.text), 4);
        break;
      case OpKind::End: byte(kLoreEnd); break;
    }
  }
  // END leads to the closing kLoreEnd written next, so the position is noted before that byte.
  if (!code) endPositions_[language] = position;
  byte(kLoreEnd);
  return position;
}

std::vector<std::uint8_t> LoreCompiler::build(const LoreOverrides& overrides) {
  replacements_ = &overrides.chunkBytes;
  numberLabels();
  internOperands();

  const std::size_t languages = sections_.size();
  labelPositions_.assign(languages, std::vector<std::uint32_t>(labels_.size() + 1, 0));
  endPositions_.assign(languages, 0);
  std::uint32_t position = 0;
  for (std::size_t language = 0; language < languages; ++language) {
    // Positions run on through all languages: each one starts where the one before it ended.
    labelPositions_[language][0] = position;
    position = layOut(language, nullptr);
  }
  const auto textStart = static_cast<std::uint32_t>(pool_.size());
  std::vector<std::uint8_t> code;
  for (std::size_t language = 0; language < languages; ++language) layOut(language, &code);
  if (code.size() > 0x7FFFFFFF || pool_.size() + code.size() > 0x7FFFFFFF)
    refuse(lastLine_, "too large for a Lore entry");
  pool_.insert(pool_.end(), code.begin(), code.end());
  const auto textEnd = static_cast<std::uint32_t>(pool_.size());
  // One table per language in project order, four bytes a position: two languages with three
  // labels give 2 * 4 * 4 = 32 bytes. They lie behind textEnd, outside the code.
  for (const auto& positions : labelPositions_)
    for (std::uint32_t entry : positions)
      for (int i = 0; i < 4; ++i) pool_.push_back(static_cast<std::uint8_t>(entry >> (8 * i)));

  std::uint32_t firstGroupName = groups_.empty() ? 0 : strings_.at(groups_[0].name);
  if (overrides.unterminatedFirstGroupName) {
    firstGroupName = static_cast<std::uint32_t>(pool_.size());
    for (char c : std::string_view("unterminated")) pool_.push_back(static_cast<std::uint8_t>(c));
  }
  pool_.resize(pool_.size() - std::min<std::size_t>(overrides.poolTrim, pool_.size()));

  std::vector<std::uint8_t> header;
  BitWriter writer;
  writer.setStream(StreamPtr(new GrowableMemoryWriter(header)));
  // This count also drives the offset loop below, which writes 0 past the real voiceovers, so
  // count and list agree in length even when overridden.
  const std::uint16_t voiceoverCount =
      overrides.voiceoverCount.value_or(static_cast<std::uint16_t>(voiceovers_.size()));
  writer.writeI16(voiceoverCount);
  writer.writeI8(static_cast<std::uint8_t>(groups_.size()));
  writer.writeI16(static_cast<std::uint16_t>(labels_.size() + overrides.extraLabels.size()));
  writer.writeI16(overrides.referenceCount.value_or(static_cast<std::uint16_t>(referenceCount_)));
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    const Group& group = groups_[g];
    writer.writeI32(g == 0 ? overrides.firstGroupNameOffset.value_or(firstGroupName)
                           : strings_.at(group.name));
    writer.writeI8(static_cast<std::uint8_t>(group.references.size()));
    writer.writeI8(g == 0 ? overrides.firstGroupKind.value_or(group.kind) : group.kind);
    for (const Reference& reference : group.references) {
      writer.writeI32(strings_.at(reference.key));
      writer.writeI32(strings_.at(reference.resource));
    }
  }
  // The file bits follow in one run after the groups, in the order their references were written.
  for (const Group& group : groups_)
    for (const Reference& reference : group.references) writer.writeBit(reference.file);
  writer.writeBit(overrides.labelFlag.value_or(false));
  for (const std::string& label : labels_) writer.writeCompactString(label);
  for (const std::string& label : overrides.extraLabels) writer.writeCompactString(label);
  writer.writeI32(overrides.textStart.value_or(textStart));
  for (std::size_t i = 0; i < voiceoverCount; ++i)
    writer.writeI32(i < voiceovers_.size() ? strings_.at(voiceovers_[i]) : 0);
  writer.writeI32(overrides.textEnd.value_or(textEnd));
  writer.setStream(nullptr);

  // The block carries the pool, and the header stays uncompressed behind it. No bytes back means
  // the pool could not be framed.
  std::vector<std::uint8_t> entry = encodeLz4Block(pool_, kLoreBlockFormat);
  if (entry.empty()) refuse(lastLine_, "too large for a Lore entry");
  entry.insert(entry.end(), header.begin(), header.end());
  return entry;
}

}  // namespace

LoreEntry buildLoreEntry(std::string_view source, const std::string& fileName,
                         const std::vector<std::string>& languages,
                         const LoreOverrides& overrides) {
  // A refused source gives no bytes. Other exceptions, such as running out of memory, pass through
  // to the caller.
  try {
    LoreCompiler compiler(fileName, languages);
    compiler.parse(source);
    return {compiler.build(overrides), {}};
  } catch (const LoreRefusal& refusal) {
    return {{}, refusal.what()};
  }
}

}  // namespace qh::tools
