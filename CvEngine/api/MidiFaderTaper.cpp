/*
 * Converts between 7-bit MIDI fader values and levels in dB by linear interpolation over one
 * shared table of points, read in either direction. Levels beyond the table's ends are held at the
 * end points.
 */
#include "MidiFaderTaper.h"

#include <cmath>
#include <iterator>

namespace {

struct TaperPoint {
    float dB;
    float position; // 0..1
};

// Both columns must rise strictly so that each direction has one answer. The 0.0001 dB steps keep
// values 60 to 68 practically at 0 dB while staying invertible. Value 30 lies halfway between 20
// and 40, giving -8 dB.
constexpr TaperPoint kTaper[] = {
    {-50.0f, 0.0f},
    {-12.0f, 20.0f / 127.0f},
    {-4.0f, 40.0f / 127.0f},
    {-0.0001f, 60.0f / 127.0f},
    {0.0f, 64.0f / 127.0f},
    {0.0001f, 68.0f / 127.0f},
    {4.0f, 88.0f / 127.0f},
    {10.0f, 1.0f},
};
constexpr size_t kSegments = std::size(kTaper) - 1;

float PositionToLevel(float p)
{
    if (p < kTaper[0].position)
        return kTaper[0].dB;
    for (size_t i = 0; i < kSegments; ++i) {
        const TaperPoint& a = kTaper[i];
        const TaperPoint& b = kTaper[i + 1];
        if (p >= a.position && p <= b.position && b.position != a.position)
            return a.dB + (b.dB - a.dB) * (p - a.position) / (b.position - a.position);
    }
    return kTaper[kSegments].dB;
}

float LevelToPosition(float dB)
{
    if (dB < kTaper[0].dB)
        return kTaper[0].position;
    for (size_t i = 0; i < kSegments; ++i) {
        const TaperPoint& a = kTaper[i];
        const TaperPoint& b = kTaper[i + 1];
        if (dB >= a.dB && dB <= b.dB && b.dB != a.dB)
            return a.position + (b.position - a.position) * (dB - a.dB) / (b.dB - a.dB);
    }
    return kTaper[kSegments].position;
}

} // namespace

float MapMidiToFader(BYTE value)
{
    const BYTE v = value > 127 ? 127 : value;
    return PositionToLevel(float(v) / 127.0f);
}

int MapFaderToMidi(float dB)
{
    // A NaN would compare false with every point and an infinity has no place on the fader;
    // both would reach the int conversion undefined.
    if (!std::isfinite(dB))
        return 0;
    // Adding 0.5 rounds to the nearest value, as the position is never negative.
    return int(LevelToPosition(dB) * 127.0f + 0.5f);
}
