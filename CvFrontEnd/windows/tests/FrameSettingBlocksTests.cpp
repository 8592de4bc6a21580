// The frame's stored byte blocks: the window rectangle and the update-check date, as stored
// and when damaged.
#include <gtest/gtest.h>

#include <QtEndian>

#include <cstdint>

#include "FrameSettingBlocks.h"

namespace {

// Builds 16-byte little-endian blocks by hand and holds the decoders and encoders against them, so
// an error made alike in both directions still shows. Layout packs four 32-bit edges and Date
// packs 16-bit fields. A damaged block must come back as no rectangle or as an invalid date, not
// as a guess.
QByteArray Layout(int32_t l, int32_t t, int32_t r, int32_t b)
{
    QByteArray block(16, 0);
    const int32_t v[4] = {l, t, r, b};
    for (int i = 0; i < 4; ++i)
        qToLittleEndian<int32_t>(v[i], block.data() + i * 4);
    return block;
}

// Fields follow the SYSTEMTIME order: year, month, day of week, day, hour, minute, second,
// milliseconds. At most eight fit into the block; those left out stay zero.
QByteArray Date(std::initializer_list<uint16_t> fields)
{
    QByteArray block(16, 0);
    int i = 0;
    for (uint16_t f : fields)
        qToLittleEndian<uint16_t>(f, block.data() + 2 * i++);
    return block;
}

struct LayoutCase {
    const char* name;
    QByteArray block;
    // Holds nullopt where the block must be refused.
    std::optional<QRect> rect;
};

class WindowLayoutBlock : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WindowLayoutBlock, DecodesOrRefuses)
{
    EXPECT_EQ(frame_settings::DecodeWindowLayout(GetParam().block), GetParam().rect);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowLayoutBlock,
    ::testing::Values(LayoutCase{"Stored", Layout(10, 20, 1290, 820), QRect(10, 20, 1280, 800)},
                      LayoutCase{"NegativeScreen", Layout(-1920, 0, -640, 1000), QRect(-1920, 0, 1280, 1000)},
                      LayoutCase{"Empty", Layout(10, 10, 10, 50), std::nullopt},
                      LayoutCase{"Inverted", Layout(100, 10, 50, 50), std::nullopt},
                      // A width past int (INT_MIN to INT_MAX) would overflow the rectangle's edges.
                      LayoutCase{"Extremes", Layout(INT32_MIN, 0, INT32_MAX, 10), std::nullopt},
                      LayoutCase{"Short", QByteArray(15, 0), std::nullopt},
                      LayoutCase{"Long", QByteArray(17, 1), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowLayoutBlock, RoundTripsTheWindowRectangle)
{
    // The exclusive edges come from adding the size: -5 + 640 = 635 and 7 + 480 = 487.
    const QRect rect(-5, 7, 640, 480);
    EXPECT_EQ(frame_settings::DecodeWindowLayout(frame_settings::EncodeWindowLayout(rect)), rect);
    // Stored as left, top, right, bottom with exclusive right and bottom edges.
    EXPECT_EQ(frame_settings::EncodeWindowLayout(rect), Layout(-5, 7, 635, 487));
}

TEST(SystemTimeBlock, DecodesValidDatesAndRefusesDamagedOnes)
{
    // Weekday 4 is a Thursday, and the 250 milliseconds are dropped from the decoded time.
    EXPECT_EQ(frame_settings::DecodeSystemTime(Date({2026, 1, 4, 15, 10, 30, 5, 250})),
              QDateTime(QDate(2026, 1, 15), QTime(10, 30, 5), Qt::UTC));
    // One field is out of range in each of these: month 13, then 30 February, then hour 24.
    EXPECT_FALSE(frame_settings::DecodeSystemTime(Date({2026, 13, 0, 1, 0, 0, 0, 0})).isValid());
    EXPECT_FALSE(frame_settings::DecodeSystemTime(Date({2026, 2, 0, 30, 0, 0, 0, 0})).isValid());
    EXPECT_FALSE(frame_settings::DecodeSystemTime(Date({2026, 1, 0, 1, 24, 0, 0, 0})).isValid());
    EXPECT_FALSE(frame_settings::DecodeSystemTime(QByteArray(8, 0)).isValid());
    const QDateTime t(QDate(2026, 12, 18), QTime(3, 4, 5), Qt::UTC);
    const QByteArray block = frame_settings::EncodeSystemTime(t);
    // Offset 4 is the third 16-bit field, the day of week.
    EXPECT_EQ(qFromLittleEndian<uint16_t>(block.constData() + 4), 5);  // a Friday
    EXPECT_EQ(frame_settings::DecodeSystemTime(block), t);
}

}  // namespace
