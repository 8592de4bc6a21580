// The skin's static tables. A colour row of kind kColorFromPixel reads the pixel (x, y) of
// skin.bmp; kind kColorLiteral stores value. A piece row cuts width by height at (x, y) of the
// source picture numbered source (0 skin.bmp, 1 pressed, 2 hover, 3 disabled, 4 active,
// 5 the knob strip).
#pragma once

#include <cstdint>

namespace skin {

struct SKIN_COLORDEF {
    int32_t index;
    int32_t kind;
    int32_t x;
    int32_t y;
    int32_t value;
};

struct SKIN_BITMAPDEF {
    int32_t id;
    int32_t source;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

constexpr int32_t kColorFromPixel = 0;
constexpr int32_t kColorLiteral = 6;
constexpr int kColorCount = 187;  // indexes 0..186; 186 has no row and stays black
constexpr int kColorDefCount = 186;
constexpr int kBitmapDefCount = 173;
constexpr int kKnobStripPiece = 168;

enum SkinSource { kSourceNormal = 0, kSourcePressed, kSourceHover, kSourceDisabled, kSourceActive, kSourceKnobStrip };
constexpr int kSourceCount = 6;

// File names of the sources, in source-number order.
extern const char* const kSourceFiles[kSourceCount];

extern const SKIN_COLORDEF kColorDefs[kColorDefCount];
extern const SKIN_BITMAPDEF kBitmapDefs[kBitmapDefCount];

}  // namespace skin
