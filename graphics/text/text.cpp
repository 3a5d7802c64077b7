/*
 * Handles what a text needs whatever its font's type: finding the payload under the font
 * resource's mutex, wrapping words, and managing the font reference and render cache. wrapText
 * measures one word at a time through updateTextLayout, using the text's own string as scratch
 * space. destroyText has to run before a Text is deleted, since the destructor does not drop the
 * font reference.
 */
#include "graphics/text/text.h"

#include <atomic>
#include <mutex>

#include "core/saturating.h"
#include "resources/resource.h"

namespace qh {
namespace {

std::atomic<std::int64_t> liveTexts{0};

bool isWordEnd(char c) { return c == ' ' || c == '\n' || c == '-'; }

}  // namespace

Text::Text() { liveTexts.fetch_add(1); }
Text::~Text() { liveTexts.fetch_sub(1); }

std::int64_t liveTextCount() { return liveTexts.load(); }

Font* fontPayloadOf(Resource* font) {
  return font && font->kindName == "Font" ? static_cast<Font*>(font->payload) : nullptr;
}

void updateTextLayout(Text& text) {
  if (!text.font) return;
  std::lock_guard lock(text.font->mutex);
  if (Font* font = fontPayloadOf(text.font)) font->measure(text);
}

bool textFontLoaded(Text& text) {
  if (!text.font) return false;
  std::lock_guard lock(text.font->mutex);
  return fontPayloadOf(text.font) != nullptr;
}

void wrapText(Text& text, std::int64_t width) {
  if (!textFontLoaded(text)) return;
  std::string work = text.string;
  std::size_t p = 0;
  std::int64_t remaining = width;
  while (true) {
    std::size_t n = p;
    for (; n < work.size() && (work[n] == ' ' || work[n] == '\n'); ++n)
      if (work[n] == '\n') remaining = width;
    if (n >= work.size()) break;
    std::size_t a = n;
    while (a < work.size() && !isWordEnd(work[a])) ++a;
    if (a < work.size() && work[a] == '-')
      while (a < work.size() && work[a] == '-') ++a;
    text.string.assign(work, p, a - p);
    text.stringChanged = true;
    updateTextLayout(text);
    const std::int64_t e = text.penRight;
    // A word that starts right at p and is wider than a whole line is kept as it is; otherwise the
    // loop would break before it forever.
    if (e <= remaining || (n == p && width < e)) {
      remaining = addClamped(remaining, -e, INT64_MIN, INT64_MAX);
      p = a;
      continue;
    }
    // A hyphen has to stay visible, so the line feed is inserted after it, while a space is
    // overwritten.
    if (work[n - 1] == '-') {
      work.insert(n, 1, '\n');
      p = n + 1;
    } else {
      // With width 100, "aa bb" measuring 60 for "aa" and 55 for " bb" leaves 40 after the first
      // word, so the space becomes a line feed.
      work[n - 1] = '\n';
      p = n;
    }
    remaining = width;
  }
  text.string = std::move(work);
  text.stringChanged = true;
}

void setTextFont(Text& text, Resource* font) {
  // Dropping and then acquiring the same font could release its last reference in between.
  if (font == text.font) return;
  text.sizeSet = false;
  if (text.font) dropResourceReference(text.font);
  text.font = font;
  if (font) acquireResourceReference(font);
  text.cache.reset();
  text.fontChanged = true;
}

void destroyText(Text& text) {
  text.cache.reset();
  if (text.font) dropResourceReference(text.font);
  text.font = nullptr;
}

}  // namespace qh
