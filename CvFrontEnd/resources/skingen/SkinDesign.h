// The designed colours of our own skin: the colour the generator puts at each sampled pixel of
// skin.bmp, which the skin then reads back into its colour table. Indexes that read the same
// pixel share the colour of the lowest of them.
#pragma once

#include <QColor>

#include "GdiTypes.h"
#include "SkinTables.h"

namespace skindesign {

constexpr int kSkinWidth = 1014;
constexpr int kSkinHeight = 1008;
constexpr int kKnobFrame = 24;
constexpr int kKnobFrames = 97;
constexpr int kKnobRows = 6;

// The designed colour of sampled index; 0 for a literal or missing index.
inline COLORREF DesignColor(int index)
{
    const skin::SKIN_COLORDEF* self = nullptr;
    for (const auto& row : skin::kColorDefs)
        if (row.index == index && row.kind == skin::kColorFromPixel)
            self = &row;
    if (!self)
        return 0;
    int owner = index;
    for (const auto& row : skin::kColorDefs)
        if (row.kind == skin::kColorFromPixel && row.x == self->x && row.y == self->y && row.index < owner)
            owner = row.index;
    // A dark theme: slate greys for panels and text areas, with a teal and an amber accent
    // spread over the table.
    const int hue = owner % 3 == 0 ? 200 : (owner % 3 == 1 ? 170 : 35);
    const int saturation = 30 + (owner * 53) % 150;
    const int value = 50 + (owner * 97) % 200;
    const QColor c = QColor::fromHsv(hue, saturation, value);
    return RGB(c.red(), c.green(), c.blue());
}

}  // namespace skindesign
