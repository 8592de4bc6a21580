/*
 * Converts the frame's window rectangle and update time to and from 16-byte blocks, with the same
 * byte order on every host. The decoders check the block's size before the unchecked field readers
 * touch it, then test the values and answer "nothing" or an invalid date for a bad block. The
 * encoders do no such checks.
 */
#include "FrameSettingBlocks.h"

#include <QtEndian>

#include <cstdint>
#include <limits>

namespace frame_settings {

namespace {

int32_t Int32At(const QByteArray& block, int index)
{
    return qFromLittleEndian<int32_t>(block.constData() + index * 4);
}

uint16_t WordAt(const QByteArray& block, int index)
{
    return qFromLittleEndian<uint16_t>(block.constData() + index * 2);
}

}  // namespace

std::optional<QRect> DecodeWindowLayout(const QByteArray& block)
{
    if (block.size() != kBlockSize)
        return std::nullopt;
    // 64-bit values keep the subtraction below from overflowing when the edges lie near opposite
    // ends of the int32 range.
    const int64_t left = Int32At(block, 0), top = Int32At(block, 1);
    const int64_t right = Int32At(block, 2), bottom = Int32At(block, 3);
    const int64_t width = right - left, height = bottom - top;
    // QRect keeps its far edge as left + width - 1, which must fit in int as well.
    constexpr int64_t kMax = std::numeric_limits<int>::max();
    if (width <= 0 || height <= 0 || width > kMax || height > kMax)
        return std::nullopt;
    return QRect(int(left), int(top), int(width), int(height));
}

QByteArray EncodeWindowLayout(const QRect& rect)
{
    QByteArray block(kBlockSize, 0);
    // The block holds exclusive edges, while QRect::right() is one less. Left 100 and width 800
    // store 900, though right() would give 899; decoding 900 - 100 gives 800 again.
    const int32_t values[4] = {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
    for (int i = 0; i < 4; ++i)
        qToLittleEndian<int32_t>(values[i], block.data() + i * 4);
    return block;
}

QDateTime DecodeSystemTime(const QByteArray& block)
{
    if (block.size() != kBlockSize)
        return {};
    // Field 2, the day of the week, is skipped because the date already determines it.
    const QDate date(WordAt(block, 0), WordAt(block, 1), WordAt(block, 3));
    const QTime time(WordAt(block, 4), WordAt(block, 5), WordAt(block, 6));
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

QByteArray EncodeSystemTime(const QDateTime& utc)
{
    const QDateTime t = utc.toUTC();
    const QDate d = t.date();
    const QTime tm = t.time();
    // Qt counts Monday as 1 and Sunday as 7; the remainder turns Sunday into 0 and leaves the
    // other days alone.
    const uint16_t values[8] = {uint16_t(d.year()),   uint16_t(d.month()),  uint16_t(d.dayOfWeek() % 7),
                                uint16_t(d.day()),    uint16_t(tm.hour()),  uint16_t(tm.minute()),
                                uint16_t(tm.second()), uint16_t(tm.msec())};
    QByteArray block(kBlockSize, 0);
    for (int i = 0; i < 8; ++i)
        qToLittleEndian<uint16_t>(values[i], block.data() + i * 2);
    return block;
}

}  // namespace frame_settings
