#include "graphics/drawing/colour_space.h"

#include <array>
#include <cmath>

namespace qh {

double linearToSrgb(double x) {
  return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 0.4166666666666667) - 0.055;
}

double srgbToLinear(double x) {
  return x <= 0.04045 ? x * 0.07739938080495357 : std::pow((x + 0.055) * 0.9478672985781991, 2.4);
}

namespace {

using PremultiplyTable = std::array<std::uint8_t, 256 * 256>;

// Every (alpha, colour) pair once: the packer converts pictures of millions
// of pixels, and two powers per channel would dominate it.
PremultiplyTable makePremultiplyTable() {
  PremultiplyTable table{};
  for (int colour = 0; colour < 256; ++colour) {
    const double linear = srgbToLinear(colour / 255.0);
    for (int alpha = 0; alpha < 256; ++alpha) {
      const double encoded = 255.0 * linearToSrgb(linear * (alpha / 255.0));
      table[alpha * 256 + colour] = static_cast<std::uint8_t>(std::lround(encoded));
    }
  }
  return table;
}

}  // namespace

std::uint8_t premultiplySrgbByte(std::uint8_t colour, std::uint8_t alpha) {
  static const PremultiplyTable table = makePremultiplyTable();
  return table[alpha * 256 + colour];
}

}  // namespace qh
