/*
 * Paints two level bars by cutting slices from a lit and an unlit picture of the gradient.
 * SetLevels stores floored values and asks for a paint; Render first rebuilds the pictures if a
 * resize or new colours set m_rebuild, then draws text, bars, scale and frame. BarTop, BarBottom
 * and LevelPixels give the geometry to the bars, the scale labels and the zero marks alike, so a
 * change to them moves all three together.
 */
#include "VuMeters.h"

#include <QPainter>

#include <cmath>

#include "DrawUtil.h"
#include "Skin.h"

namespace {

// The outer stops lie beyond the -36 to +3 dB range and repeat their neighbours' sample rows,
// which keeps the colour flat below -33 dB. This table and the two row tables share one index.
constexpr float kStopDb[CVuMeters::kStops] = {-200, -33, -18, -12, -9, -6, -3, 0, 3, 200};
constexpr int kFirstRow[CVuMeters::kStops] = {212, 212, 118, 82, 64, 48, 34, 18, 0, 0};
constexpr int kSecondRow[CVuMeters::kStops] = {211, 211, 117, 81, 63, 47, 33, 17, 1, 1};
// The unlit picture takes the second colour of the -3 dB stop from this row instead.
constexpr int kUnlitSecondRowAtMinus3 = 32;
constexpr int kSampleX = 4;
constexpr int kBarWidth = 8;
constexpr int kTitleBottom = 19;
constexpr int kLitPiece = 160;
constexpr int kUnlitPiece = 161;
const QString kFace = QStringLiteral("Verdana");
constexpr int kFontSize = 80;
// Finest first, because ScaleStep takes the first step that fits.
constexpr int kScaleSteps[] = {-3, -6, -10, -20};

COLORREF Sample(const QImage& piece, int y)
{
    // A skin piece that is missing or too small gives black instead of an out-of-range read.
    if (kSampleX >= piece.width() || y < 0 || y >= piece.height())
        return 0;
    return FromQRgb(piece.pixel(kSampleX, y));
}

}  // namespace

CVuMeters::CVuMeters(QWidget* parent)
    : QWidget(parent)
{
    // Qt no longer clears the background, so Render has to cover the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QImage lit;
    QImage unlit;
    GetSkinBitmap(kLitPiece, lit);
    GetSkinBitmap(kUnlitPiece, unlit);
    SampleBarColours(lit, unlit);
}

void CVuMeters::SampleBarColours(const QImage& litPiece, const QImage& unlitPiece)
{
    for (int i = 0; i < kStops; ++i) {
        m_litStops.first[size_t(i)] = Sample(litPiece, kFirstRow[i]);
        m_litStops.second[size_t(i)] = Sample(litPiece, kSecondRow[i]);
        m_unlitStops.first[size_t(i)] = Sample(unlitPiece, kFirstRow[i]);
        m_unlitStops.second[size_t(i)] = Sample(unlitPiece, kStopDb[i] == -3.0f ? kUnlitSecondRowAtMinus3 : kSecondRow[i]);
    }
    m_rebuild = true;
    update();
}

void CVuMeters::SetLevels(float leftLevel, float rightLevel, float leftPeak, float rightPeak)
{
    const float levels[4] = {leftLevel, rightLevel, leftPeak, rightPeak};
    // Only the lower end is limited here: a peak of +5 still reads +5.0 in the numbers, while its
    // bar stops at full length.
    for (size_t i = 0; i < 4; ++i)
        m_levels[i] = levels[i] >= kFloorDb ? levels[i] : kFloorDb;  // NaN fails the test too
    update();
}

int CVuMeters::LevelPixels(float decibels, int barLength)
{
    // On a bar of 200 pixels, 0 dB gives 36/39 of the length, cut to 184; +3 dB and above give
    // 200.
    const float share = std::min(1.0f, (decibels - kFloorDb) / kSpanDb);
    return int(float(barLength) * std::max(share, 0.0f));
}

int CVuMeters::TextHeight() const
{
    QFont font(SubstituteFontFace(kFace));
    font.setPixelSize(PointSizeToPixels(kFontSize));
    return QFontMetrics(font).height();
}

int CVuMeters::BarTop() const
{
    return kTitleBottom + 2 * TextHeight() + 4;
}

int CVuMeters::BarBottom() const
{
    return height() - 4;
}

int CVuMeters::ScaleStep() const
{
    const int v = BarBottom() - BarTop();
    const int t = TextHeight();
    // With 200 pixels and a text height of 12, labels need more than 22 pixels between them: -3
    // gives 184 - 169 = 15, -6 gives 184 - 153 = 31, so -6 is chosen.
    for (const int step : kScaleSteps)
        if (LevelPixels(0, v) - LevelPixels(float(step), v) > t + 10)
            return step;
    return 0;
}

void CVuMeters::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_rebuild = true;
}

void CVuMeters::RenderPicture(const Stops& stops, CBitmapDraw& picture) const
{
    const int h = std::max(0, height() - 5);
    picture = CBitmapDraw(QImage(kBarWidth, std::max(1, h), QImage::Format_RGB32));
    QImage& image = picture.Image();
    image.fill(Qt::black);
    // The first colours on every row, then the second colours on the odd rows: stripes.
    for (int pass = 0; pass < 2; ++pass) {
        const auto& colours = pass == 0 ? stops.first : stops.second;
        for (int s = 0; s + 1 < kStops; ++s) {
            const int r1 = int(float(h) * (kStopDb[s] - kFloorDb) / kSpanDb + 0.5f);
            const int r2 = int(float(h) * (kStopDb[s + 1] - kFloorDb) / kSpanDb + 0.5f);
            // In a small picture two stops can round to the same row; skipping them avoids a
            // division by zero in the blend.
            if (r2 <= r1)
                continue;
            for (int n = std::max(r1, 0); n <= std::min(r2, h); ++n) {
                const int y = h - n;
                if (y < 0 || y >= image.height() || (pass == 1 && y % 2 == 0))
                    continue;
                const COLORREF c = MixColor(colours[size_t(s)], colours[size_t(s + 1)], double(n - r1) / double(r2 - r1));
                const QRgb rgb = qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
                for (int x = 0; x < kBarWidth; ++x)
                    image.setPixel(x, y, rgb);
            }
        }
    }
}

void CVuMeters::DrawBar(QPainter* dc, int x, float level, float peak) const
{
    const int f = BarTop();
    const int b = BarBottom();
    const int v = b - f;
    // With top 47, bottom 296 and a level of -18 dB, w is 296 - 114 = 182: unlit rows 47 to 182
    // are drawn, then lit rows 182 to 296 over the shared row.
    const int w = b - LevelPixels(level, v);
    m_unlit.DrawPart(dc, x, f, kBarWidth, w - f + 1, 0, 0);
    if (level > kFloorDb)
        m_lit.DrawPart(dc, x, w, kBarWidth, b - w + 1, 0, w - f);
    if (peak > kFloorDb) {
        const int d = b - LevelPixels(peak, v);
        // The peak is a mark two rows high; with peak fill on and a peak of 0 dB or more it grows
        // up to the bar's top.
        const int e = m_peakFills && peak >= 0.0f ? f : d;
        m_lit.DrawPart(dc, x, e, kBarWidth, d - e + 2, 0, e - f);
    }
}

void CVuMeters::Render(QPainter& painter)
{
    const RECT r{0, 0, width(), height()};
    CMemDC mem(&painter, &r);
    QPainter* dc = mem.GetDC();
    // Leaving here keeps m_rebuild set for the next paint.
    if (!dc)
        return;
    if (m_rebuild) {
        RenderPicture(m_litStops, m_lit);
        RenderPicture(m_unlitStops, m_unlit);
        m_rebuild = false;
    }
    CDrawUtil util(dc);
    util.GradientFill(GetSkinColor(22), RECT{r.left, r.top + kTitleBottom, r.right, r.bottom}, GetSkinColor(23));
    util.SetFont(kFace, kFontSize, GetSkinColor(19));
    util.SetTransparent();
    const int t = TextHeight();

    const float peaks[2] = {m_levels[2], m_levels[3]};
    const char* names[2] = {"L", "R"};
    for (int i = 0; i < 2; ++i) {
        const int y = r.top + kTitleBottom + i * t;
        util.DrawText(r.left + 6, y, QString::fromLatin1(names[i]));
        QString value;
        FormatString(value, "%+.1f", double(peaks[i]));
        int cx = 0;
        util.GetTextExtent(value, &cx, nullptr);
        util.DrawText(r.right - 3 - cx, y, value);
    }

    const int f = BarTop();
    const int b = BarBottom();
    const int v = b - f;
    const int leftX = r.left + 5;
    const int rightX = r.right - 13;
    DrawBar(dc, leftX, m_levels[0], m_levels[2]);
    DrawBar(dc, rightX, m_levels[1], m_levels[3]);

    // A step of 0 must not enter the loop, which would then never end. A step of -10 labels 0, 10,
    // 20 and 30; the floor itself gets no label.
    if (const int step = ScaleStep()) {
        for (int db = 0; db > int(kFloorDb); db += step) {
            const QString label = QString::number(std::abs(db));
            int cx = 0;
            util.GetTextExtent(label, &cx, nullptr);
            util.DrawText((r.left + r.right) / 2 + 1 - cx / 2, b - t / 2 - LevelPixels(float(db), v), label);
        }
    }

    util.SetPen(GetSkinColor(18));
    for (const int x : {leftX, rightX}) {
        util.MoveTo(x - 1, f - 1);
        util.LineTo(x + kBarWidth, f - 1);
        util.LineTo(x + kBarWidth, b + 1);
        util.LineTo(x - 1, b + 1);
        util.LineTo(x - 1, f - 1);
    }
    // Drawn after the bars so that the zero line stays visible across their lit part.
    const int zero = b - LevelPixels(0, v);
    util.SetPen(GetSkinColor(20));
    util.MoveTo(leftX + kBarWidth + 1, zero);
    util.LineTo(leftX + kBarWidth + 5, zero);
    util.MoveTo(rightX - 6, zero);
    util.LineTo(rightX - 2, zero);
    util.SetPen(GetSkinColor(21));
    for (const int x : {leftX, rightX}) {
        util.MoveTo(x, zero);
        util.LineTo(x + kBarWidth, zero);
    }

    util.GradientFill(GetSkinColor(144), RECT{r.left, r.top + 2, r.right, r.top + 17}, GetSkinColor(145));
    // Pairs of a row offset and a skin colour number.
    const std::pair<int, int> lines[] = {{0, 141}, {1, 142}, {17, 143}, {18, 18}};
    for (const auto& [dy, colour] : lines) {
        util.SetPen(GetSkinColor(colour));
        util.MoveTo(r.left, r.top + dy);
        util.LineTo(r.right, r.top + dy);
    }
    util.SetPen(GetSkinColor(18));
    util.MoveTo(r.right - 1, r.top);
    util.LineTo(r.right - 1, r.bottom);
    util.MoveTo(r.left, r.bottom - 1);
    util.LineTo(r.right, r.bottom - 1);
}

void CVuMeters::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Render(painter);
}
