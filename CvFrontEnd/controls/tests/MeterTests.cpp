#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <set>

#include "ControlFixtures.h"
#include "Skin.h"
#include "VuMeters.h"

namespace {

// Skin pieces whose column 4 is red on the first colours' rows and blue on the second's:
// bright in the lit piece, dim in the unlit one.
QImage Piece(bool unlit)
{
    const int c = unlit ? 100 : 200;
    QImage image(8, 213, QImage::Format_RGB32);
    image.fill(qRgb(c, 0, 0));
    for (const int row : {211, 117, 81, 63, 47, 33, 17, 1})
        image.setPixel(4, row, qRgb(0, 0, c));
    if (unlit)
        image.setPixel(4, 32, qRgb(0, c, 0));
    return image;
}

// Mixing a colour with itself truncates, so rows are told by their strongest channel.
bool Reddish(QRgb p) { return qRed(p) > qBlue(p) + 50 && qRed(p) > qGreen(p) + 50; }
bool Bluish(QRgb p) { return qBlue(p) > qRed(p) + 50 && qBlue(p) > qGreen(p) + 50; }
bool Bright(QRgb p) { return std::max({qRed(p), qGreen(p), qBlue(p)}) > 150; }

struct MeterFixture {
    explicit MeterFixture(int height = 200)
    {
        LoadSkin(QCoreApplication::applicationDirPath());
        meter.SampleBarColours(Piece(false), Piece(true));
        meter.resize(60, height);
    }
    QImage Render() { return RenderControl(meter); }
    CVuMeters meter;
};

enum class Row { Unlit, Lit };

// What each bar row shows: the lit or the unlit picture, at the same source row. The 0-dB
// row carries a line across the bar and is left out (given as what the row above shows).
std::vector<Row> BarRows(MeterFixture& f, const QImage& image, int x)
{
    const int top = f.meter.BarTop();
    const int zero = f.meter.BarBottom() - CVuMeters::LevelPixels(0, f.meter.BarBottom() - top);
    std::vector<Row> rows;
    for (int y = top; y <= f.meter.BarBottom(); ++y) {
        const QRgb p = image.pixel(x, y);
        if (y == zero) {
            rows.push_back(rows.empty() ? Row::Unlit : rows.back());
            continue;
        }
        const QRgb lit = f.meter.LitPicture().Image().pixel(3, y - top);
        const QRgb unlit = f.meter.UnlitPicture().Image().pixel(3, y - top);
        EXPECT_TRUE(p == lit || p == unlit) << "row " << y;
        rows.push_back(p == lit ? Row::Lit : Row::Unlit);
    }
    return rows;
}

}  // namespace

TEST(VuMeters, BarPicturesAreStripedGradients)
{
    MeterFixture f;
    f.Render();
    const QImage& lit = f.meter.LitPicture().Image();
    ASSERT_EQ(lit.height(), 200 - 5);
    for (int y = 0; y < lit.height(); ++y) {
        EXPECT_TRUE(y % 2 ? Bluish(lit.pixel(0, y)) : Reddish(lit.pixel(0, y))) << y;
        EXPECT_TRUE(Bright(lit.pixel(0, y))) << y;
        EXPECT_FALSE(Bright(f.meter.UnlitPicture().Image().pixel(0, y))) << y;
    }
    // The unlit picture's second colour at -3 dB comes from its own row: its odd rows turn
    // green towards the -3 dB row and away from it again.
    const QImage& unlit = f.meter.UnlitPicture().Image();
    const int h = unlit.height();
    const int n = int(float(h) * 33.0f / 39.0f + 0.5f);
    const int y = (h - n) % 2 ? h - n : h - n + 1;
    EXPECT_GT(qGreen(unlit.pixel(0, y)), 90) << y;
    EXPECT_TRUE(Reddish(unlit.pixel(0, y + 1)));
}

TEST(VuMeters, LevelsAndPeaksChooseLitAndUnlitRows)
{
    struct Case {
        const char* name;
        float level;
        float peak;
        bool fills;
        int litFrom;  // bar rows from the top that are lit: [litFrom, litTo)
        int litTo;
        int markFrom;  // a second lit band (the peak), or -1
        int markTo;
    };
    MeterFixture probe;
    probe.Render();
    const int v = probe.meter.BarBottom() - probe.meter.BarTop();
    const int rows = v + 1;
    const auto at = [v](float db) { return v - CVuMeters::LevelPixels(db, v); };
    const Case cases[] = {
        {"silence", -36, -36, false, rows, rows, -1, -1},
        {"below the floor", -80, -50, false, rows, rows, -1, -1},
        {"not a number", std::nanf(""), std::nanf(""), false, rows, rows, -1, -1},
        {"+6 fills the bar", 6, -36, false, 0, rows, -1, -1},
        {"-12 with a peak at -3", -12, -3, false, at(-12), rows, at(-3), at(-3) + 2},
        {"a peak at +1 filled", -36, 1, true, 0, at(1) + 2, -1, -1},
        {"a peak at -1 is not filled", -36, -1, true, at(-1), at(-1) + 2, -1, -1},
    };
    for (const Case& c : cases) {
        MeterFixture f;
        f.meter.SetPeakFills(c.fills);
        f.meter.SetLevels(c.level, c.level, c.peak, c.peak);
        const QImage image = f.Render();
        for (const int x : {5 + 3, 60 - 13 + 3}) {
            const std::vector<Row> shown = BarRows(f, image, x);
            for (int i = 0; i < int(shown.size()); ++i) {
                const bool lit = (i >= c.litFrom && i < c.litTo) || (i >= c.markFrom && i < c.markTo);
                EXPECT_EQ(shown[size_t(i)] == Row::Lit, lit) << c.name << " row " << i << " x " << x;
            }
        }
    }
    MeterFixture f;
    f.meter.SetLevels(std::nanf(""), -100, 2, -36);
    EXPECT_EQ(f.meter.Level(0), -36.0f);
    EXPECT_EQ(f.meter.Level(1), -36.0f);
    EXPECT_EQ(f.meter.Level(2), 2.0f);
}

TEST(VuMeters, ScaleLabelsNeedRoomZeroMarksAlwaysShow)
{
    LoadSkin(QCoreApplication::applicationDirPath());
    const QRgb mark = ToQColor(GetSkinColor(20)).rgb();
    ASSERT_NE(mark, ToQColor(GetSkinColor(22)).rgb()) << "the mark stands out from the background";
    struct Case {
        int height;
        bool labels;
    };
    for (const Case c : {Case{70, false}, Case{90, false}, Case{400, true}}) {
        MeterFixture f(c.height);
        const QImage image = f.Render();
        EXPECT_EQ(f.meter.ScaleStep() != 0, c.labels) << c.height;
        const int v = f.meter.BarBottom() - f.meter.BarTop();
        const int zero = f.meter.BarBottom() - CVuMeters::LevelPixels(0, v);
        EXPECT_EQ(image.pixel(5 + 8 + 1, zero), mark) << c.height;
        EXPECT_EQ(image.pixel(60 - 13 - 3, zero), mark) << c.height;
    }
    // The title band's lines.
    MeterFixture f;
    const QImage image = f.Render();
    const auto colour = [](int index) { return ToQColor(GetSkinColor(index)).rgb(); };
    EXPECT_EQ(image.pixel(30, 0), colour(141));
    EXPECT_EQ(image.pixel(30, 1), colour(142));
    EXPECT_EQ(image.pixel(30, 17), colour(143));
    EXPECT_EQ(image.pixel(30, 18), colour(18));
    EXPECT_EQ(image.pixel(59, 100), colour(18)) << "right edge";
    EXPECT_EQ(image.pixel(30, 199), colour(18)) << "bottom line";
    // A tall meter takes the finest step that fits.
    MeterFixture tall(600);

    EXPECT_EQ(tall.meter.ScaleStep(), -3);
}

// The generated skin's meter pieces: green low, amber towards 0 dB, red above; each odd row a
// darker stripe of its even neighbour's colour, and the unlit bar a dim version of the lit one.
TEST(VuMeters, GeneratedSkinGivesGreenToRedStripedBars)
{
    LoadSkin(QCoreApplication::applicationDirPath());
    CVuMeters meter;  // samples the loaded skin
    meter.resize(45, 317);  // the timeline pane's meter beside a 400-pixel pane
    RenderControl(meter);
    const QImage& lit = meter.LitPicture().Image();
    const QImage& unlit = meter.UnlitPicture().Image();
    ASSERT_EQ(lit.height(), 317 - 5);
    const int h = lit.height();
    const auto rowOf = [h](float db) { return h - int(float(h) * (db - CVuMeters::kFloorDb) / CVuMeters::kSpanDb); };
    const auto green = [](QRgb p) { return qGreen(p) > qRed(p) + 60 && qGreen(p) > qBlue(p) + 60; };
    const auto red = [](QRgb p) { return qRed(p) > qGreen(p) + 60 && qRed(p) > qBlue(p) + 60; };
    const auto value = [](QRgb p) { return QColor(p).value(); };
    for (const float db : {-34.0f, -30.0f, -20.0f}) {
        const int y = rowOf(db) & ~1;
        EXPECT_TRUE(green(lit.pixel(4, y))) << db << " dB: " << std::hex << lit.pixel(4, y);
    }
    for (const float db : {0.5f, 2.0f}) {
        const int y = rowOf(db) & ~1;
        EXPECT_TRUE(red(lit.pixel(4, y))) << db << " dB: " << std::hex << lit.pixel(4, y);
    }
    for (int y = 0; y + 1 < h; y += 2) {
        const QColor bright(lit.pixel(4, y));
        const QColor dark(lit.pixel(4, y + 1));
        EXPECT_LT(dark.value(), bright.value()) << "row " << y;
        EXPECT_LE(std::abs(bright.hsvHue() - dark.hsvHue()), 20) << "row " << y;
        EXPECT_LT(value(unlit.pixel(4, y)), bright.value() / 2) << "row " << y;
    }
}
