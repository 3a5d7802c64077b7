#pragma once

// The sRGB transfer functions, and pixels premultiplied by their alpha for
// images the GPU samples through an sRGB format: the sampler decodes each
// colour byte before the shader sees it, so the colour must be multiplied by
// alpha in linear light and encoded again, or soft edges come out too dark.

#include <cstdint>

namespace qh {

double linearToSrgb(double x);
double srgbToLinear(double x);

// The sRGB byte of (decoded `colour`) x alpha / 255, correctly rounded. An
// opaque pixel keeps its byte; a clear one gives 0.
std::uint8_t premultiplySrgbByte(std::uint8_t colour, std::uint8_t alpha);

}  // namespace qh
