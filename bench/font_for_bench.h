#pragma once

// DejaVu Sans as an outline font for benchmarks, opened straight from the
// file (no archive), with FreeType started for the benchmark's length.

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "graphics/text/font.h"
#include "graphics/text/font_kind.h"

namespace qh::bench {

struct DejaVuForBench {
  std::unique_ptr<OutlineFont> font;
  DejaVuForBench() {
    if (!startFonts()) return;
    std::ifstream in(QH_DEJAVU_SANS, std::ios::binary);
    const std::vector<char> file(std::istreambuf_iterator<char>(in), {});
    auto bytes = std::make_unique<std::uint8_t[]>(file.size());
    std::copy(file.begin(), file.end(), bytes.get());
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(fontLibrary(), bytes.get(), static_cast<FT_Long>(file.size()), 0,
                           &face) != 0)
      return;
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    font = std::make_unique<OutlineFont>(face, std::move(bytes));
  }
  ~DejaVuForBench() {
    font.reset();
    stopFonts();
  }
};

}  // namespace qh::bench
