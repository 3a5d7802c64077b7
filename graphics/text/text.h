#pragma once

// The Text record behind the Lua class "Text": a valid UTF-8 string with a
// font and layout parameters. Changes only set flags; the font does the work
// at the next measure, bake or draw.

#include <cstdint>
#include <memory>
#include <string>

#include "graphics/text/font.h"

namespace qh {

struct Resource;

struct Text {
  Text();
  ~Text();
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  std::string string;
  Resource* font = nullptr;  // one reference while servicesUp is set
  double size = 12.0;
  double angle = 0;
  double offsetX = 0, offsetY = 0;
  double spacing = 1.5;
  // Change flags; the fonts move them into their caches.
  bool layoutChanged = true;
  bool fontChanged = true;
  bool stringChanged = true;
  bool imageChanged = true;
  bool sizeSet = false;
  bool mipmap = false;
  std::unique_ptr<TextRenderCache> cache;
  std::int32_t penLeft = 0, penTop = 0, penRight = 1, penBottom = 1;
  std::int32_t minX = 0, minY = 0, maxX = 1, maxY = 1;  // the ink box
};

// The font's payload under its Resource's mutex, or null; with the lock held.
Font* fontPayloadOf(Resource* font);

// Under the font Resource's mutex: its measure when it has a payload.
void updateTextLayout(Text& text);
// Whether the text's font has a payload now.
bool textFontLoaded(Text& text);

// Breaks the string into lines no wider than `width` at spaces, existing line
// feeds and after runs of hyphen-minus. Without a loaded font the string is
// left as it is.
void wrapText(Text& text, std::int64_t width);

// Replaces the font (null for none): size-set cleared, references moved, the
// render cache dropped, font-changed set. The same font does nothing.
void setTextFont(Text& text, Resource* font);
// Drops the cache and the font reference.
void destroyText(Text& text);

// Live Text records, for leak checks.
std::int64_t liveTextCount();

}  // namespace qh
