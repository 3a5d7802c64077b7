/*
 * Turns names written in text into the numbers that shape filters hold: a category bit for a
 * collide type, a group number for a collide name. Both are given out in the order names are first
 * met and kept in two maps, so a name keeps its number until resetCollideNames clears maps and
 * counters together.
 */
#include "physics/collide_filters.h"

#include <map>
#include <string>

#include "core/log.h"

namespace qh {
namespace {

constexpr std::string_view kDelimiters = " \n\r\t\v\f|,;";

std::map<std::string, std::uint32_t, std::less<>> collideTypeMap;
std::uint32_t nextCollideBit = 1;
std::map<std::string, std::int64_t, std::less<>> collideNameMap;
std::int64_t nextCollideGroup = 1;

void warnWrapping() {
  std::string text =
      "Exceeded collideType limit (32)! Wrapping around, unexpected behavior. Here are the "
      "categories:\n";
  for (const auto& entry : collideTypeMap) text += "         '" + entry.first + "'";
  logWarning(text);
}

}  // namespace

std::uint32_t collideTypeBits(std::string_view text) {
  std::uint32_t bits = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find_first_of(kDelimiters, start), text.size());
    if (end > start) {
      std::string name(text.substr(start, end - start));
      for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      // The answer replaces the bits gathered so far, but names before it stay registered: "player
      // none" gives 0, yet PLAYER now owns a bit.
      if (name == "ALL") return kAllCollideBits;
      if (name == "NONE") return 0;
      const auto found = collideTypeMap.find(name);
      if (found != collideTypeMap.end()) {
        bits |= found->second;
      } else {
        const std::uint32_t bit = nextCollideBit;
        collideTypeMap.emplace(std::move(name), bit);
        bits |= bit;
        // The 32nd name takes 0x80000000; one more shift would give 0, a category no mask can
        // match, so counting restarts at 1.
        nextCollideBit = bit == 0x80000000u ? 1u : bit << 1;
        if (bit == 0x80000000u) warnWrapping();
      }
    }
    start = end + 1;
  }
  return bits;
}

std::int64_t collideNameGroup(std::string_view name) {
  if (name.empty()) return 0;
  const auto found = collideNameMap.find(name);
  if (found != collideNameMap.end()) return found->second;
  collideNameMap.emplace(std::string(name), nextCollideGroup);
  return nextCollideGroup++;
}

bool wouldCollide(const cpShapeFilter& a, const cpShapeFilter& b) {
  // A shared non-zero group overrides categories and masks; otherwise each side's mask must hold a
  // bit of the other's categories.
  if (a.group != 0 && a.group == b.group) return false;
  return (a.categories & b.mask) != 0 && (b.categories & a.mask) != 0;
}

void resetCollideNames() {
  collideTypeMap.clear();
  nextCollideBit = 1;
  collideNameMap.clear();
  nextCollideGroup = 1;
}

}  // namespace qh
