/*
 * Turns a Lua source into a compressed Script entry. buildScriptEntry sorts the names of the
 * leading "--@uses " lines into one list per resource kind, scriptEntryData puts these lists in
 * front of the source, and encodeLz4Block compresses the whole. A kind's index in
 * resourceKindTable is its list's place both in the data and in the returned uses, so the table's
 * order is part of the format. A refusal comes back in error, with no bytes and no lists.
 */
#include "tools/archive/script_entry_writer.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/bit_stream.h"
#include "core/stream.h"
#include "resources/resource_kind.h"
#include "tools/archive/lz4_block_writer.h"
#include "tools/archive/name_check.h"

namespace qh::tools {

namespace {

constexpr std::string_view kUsesTag = "--@uses ";
// A list's length is stored in one byte, which holds no more than 255.
constexpr std::size_t kMaxNamesPerKind = 255;

}  // namespace

// Each list may hold at most 255 names, as its size is cast to one byte; buildScriptEntry sees to
// that for the lists it makes. The buffer is reserved at its upper bound and cut to what was
// written: with ten kinds and the single name "hero" that bound is 10 + 4 + 4 = 18 bytes.
std::vector<std::uint8_t> scriptEntryData(const std::vector<std::vector<std::string>>& lists,
                                          std::span<const std::uint8_t> chunk) {
  // A compact string takes at most four bytes of length before its text.
  std::size_t capacity = resourceKindTable.size();
  for (const auto& names : lists)
    for (const std::string& name : names) capacity += name.size() + 4;
  std::vector<std::uint8_t> data(capacity);

  BitWriter writer;
  writer.setStream(StreamPtr(new MemoryWriter(data.data(), static_cast<std::int64_t>(capacity))));
  for (std::size_t kind = 0; kind < resourceKindTable.size(); ++kind) {
    // A kind past the end of lists is written as an empty list, so the count bytes always match
    // the table.
    const std::vector<std::string>* names = kind < lists.size() ? &lists[kind] : nullptr;
    writer.writeI8(static_cast<std::uint8_t>(names ? names->size() : 0));
    if (names)
      for (const std::string& name : *names) writer.writeCompactString(name);
  }
  data.resize(static_cast<std::size_t>(writer.stream().tell()));
  // The stream writes into data's buffer, which the insert below may reallocate, so it is let go
  // first, after its position has been read.
  writer.setStream(nullptr);
  data.insert(data.end(), chunk.begin(), chunk.end());
  return data;
}

ScriptEntry buildScriptEntry(std::span<const std::uint8_t> source, const std::string& fileName) {
  const std::string_view text(reinterpret_cast<const char*>(source.data()), source.size());
  std::vector<std::vector<std::string>> lists(resourceKindTable.size());
  std::size_t lineStart = 0;
  for (int line = 1; lineStart < text.size(); ++line) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    std::string_view content = text.substr(lineStart, lineEnd - lineStart);
    if (content.ends_with('\r')) content.remove_suffix(1);
    // The first line without the tag ends the header; a tag further down is an ordinary comment.
    if (!content.starts_with(kUsesTag)) break;
    content.remove_prefix(kUsesTag.size());
    // Only the first space splits: "Image ui/panel big" gives the kind "Image" and the name
    // "ui/panel big". Without a space the whole rest is the kind and the name is empty.
    const std::size_t space = content.find(' ');
    const std::string_view kind = content.substr(0, space);
    const std::string_view name =
        space == std::string_view::npos ? std::string_view() : content.substr(space + 1);
    const auto known = std::find(resourceKindTable.begin(), resourceKindTable.end(), kind);
    const std::string where = fileName + ":" + std::to_string(line) + ": ";
    if (known == resourceKindTable.end())
      return {{}, where + "unknown resource kind '" + std::string(kind) + "'", {}};
    std::vector<std::string>& names = lists[known - resourceKindTable.begin()];
    if (names.size() == kMaxNamesPerKind)
      return {{}, where + "more than 255 names of kind " + std::string(kind), {}};
    if (std::string problem = unreadableNameProblem(name, where); !problem.empty())
      return {{}, std::move(problem), {}};
    names.emplace_back(name);
    // After a last line without a newline this is one past the text's size, which ends the loop.
    lineStart = lineEnd + 1;
  }
  std::vector<std::uint8_t> bytes =
      encodeLz4Block(scriptEntryData(lists, source), kScriptBlockFormat);
  if (bytes.empty()) return {{}, fileName + ": too large for a Script entry", {}};
  return {std::move(bytes), {}, std::move(lists)};
}

}  // namespace qh::tools
