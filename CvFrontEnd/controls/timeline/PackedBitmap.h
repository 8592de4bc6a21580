#pragma once

#include <QImage>

#include <cstddef>

#include "WinTypes.h"

// Reads a packed device-independent bitmap (a 40-byte header, then the rows, bottom-up for a
// positive height) as handed over by the engine for a track's overview. Only uncompressed 24
// and 32-bit pictures with a positive width are taken, and only when every row (padded to 4
// bytes) lies within length; anything else gives a null image.
QImage DecodePackedBitmap(const BYTE* data, size_t length);
