// The frame's two byte-block settings: the window rectangle ("Window Layout": left, top, right,
// bottom as little-endian int32) and the next update check ("Next Update Check Date": a
// calendar time of eight little-endian 16-bit fields: year, month, day of week, day, hour,
// minute, second, milliseconds). A stored value may be old or damaged: the decoders refuse
// anything that is not a usable value.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QRect>

#include <optional>

namespace frame_settings {

constexpr int kBlockSize = 16;

// A rectangle of positive size whose edges fit in int; nothing for any other block.
std::optional<QRect> DecodeWindowLayout(const QByteArray& block);
QByteArray EncodeWindowLayout(const QRect& rect);

// A valid UTC date and time (whole seconds); an invalid QDateTime for any other block.
QDateTime DecodeSystemTime(const QByteArray& block);
QByteArray EncodeSystemTime(const QDateTime& utc);

}  // namespace frame_settings
