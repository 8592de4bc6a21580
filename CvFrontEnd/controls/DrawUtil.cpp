/*
 * Draws GDI-style lines, text, gradients and bitmaps through a QPainter. CDrawUtil remembers the
 * painter's pen, font and modes when built, changes them through cached setters, and puts back
 * what it changed when destroyed, so the painter must outlive it. Lines start at a stored position
 * that MoveTo and LineTo advance, and the frames are built from them. CMemDC gives a paint its own
 * buffer and copies it to the target at the end of its life, which also requires a target that is
 * still active.
 */
#include "DrawUtil.h"

#include <QFontMetrics>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// Matching ignores case, and a face not listed passes through unchanged.
QString SubstituteFontFace(const QString& face)
{
    if (face.compare(QLatin1String("Verdana"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("DejaVu Sans");
    if (face.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Sans");
    if (face.compare(QLatin1String("Courier New"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Mono");
    return face;
}

int PointSizeToPixels(int sizeTenthsOfPoint)
{
    // The added 360 is half the divisor and rounds to nearest: 80 gives (7680 + 360) / 720 = 11
    // pixels. The sign of the size is dropped.
    return (std::abs(sizeTenthsOfPoint) * 96 + 360) / 720;
}

COLORREF MixColor(COLORREF a, COLORREF b, double t)
{
    // The cast truncates, so 0 and 255 at t = 0.5 give 127. t is not clamped; callers keep it
    // within 0 to 1.
    auto channel = [t](int ca, int cb) { return int(t * cb + (1.0 - t) * ca); };
    return RGB(channel(GetRValue(a), GetRValue(b)), channel(GetGValue(a), GetGValue(b)), channel(GetBValue(a), GetBValue(b)));
}

CDrawUtil::CDrawUtil(QPainter* dc)
    : m_dc(dc)
{
    if (m_dc) {
        m_savedPen = m_dc->pen();
        m_savedFont = m_dc->font();
        m_savedMode = m_dc->compositionMode();
    }
}

CDrawUtil::~CDrawUtil()
{
    if (!m_dc)
        return;
    if (m_savedBkMode)
        m_dc->setBackgroundMode(*m_savedBkMode);
    // The pen setters are what change the composition mode, so both are restored together.
    if (m_hasPen) {
        m_dc->setPen(m_savedPen);
        m_dc->setCompositionMode(m_savedMode);
    }
    if (m_hasFont)
        m_dc->setFont(m_savedFont);
}

void CDrawUtil::SetPen(COLORREF colour)
{
    // A repeat of the cached colour leaves the painter untouched. A pen set directly on the
    // painter in the meantime would therefore stay in force.
    if (!m_dc || (m_hasPen && m_penColour && *m_penColour == colour))
        return;
    m_dc->setPen(QPen(ToQColor(colour), 0));
    m_dc->setCompositionMode(QPainter::CompositionMode_SourceOver);
    m_hasPen = true;
    m_invertPen = false;
    m_penColour = colour;
    ++m_pensCreated;
}

void CDrawUtil::SetInvertPen()
{
    if (!m_dc)
        return;
    m_dc->setPen(QPen(Qt::black, 0));
    m_hasPen = true;
    // Inversion comes from this flag, which the line code checks; the black of the pen is not what
    // appears. Clearing the cached colour makes the next SetPen install a real pen even for the
    // colour used before.
    m_invertPen = true;
    m_penColour.reset();
    ++m_pensCreated;
}

void CDrawUtil::SetFont(const QString& face, int sizeTenthsOfPoint, COLORREF textColour)
{
    if (!m_dc)
        return;
    // The key is the requested face, not its substitute, and includes the text colour, so a colour
    // change alone also makes a new font.
    if (m_hasFont && face == m_fontFace && sizeTenthsOfPoint == m_fontSize && textColour == m_textColour) {
        m_dcTextColour = textColour;
        return;
    }
    QFont font(SubstituteFontFace(face));
    // QFont does not accept a pixel size of 0, which a very small point size would round to.
    font.setPixelSize(std::max(1, PointSizeToPixels(sizeTenthsOfPoint)));
    font.setHintingPreference(QFont::PreferFullHinting);
    m_dc->setFont(font);
    m_hasFont = true;
    m_fontFace = face;
    m_fontSize = sizeTenthsOfPoint;
    m_textColour = textColour;
    m_dcTextColour = textColour;
    ++m_fontsCreated;
}

void CDrawUtil::SetBkMode(int mode)
{
    if (!m_dc)
        return;
    // Saved on the first call alone; a later call would otherwise overwrite the original mode with
    // one set here.
    if (!m_savedBkMode)
        m_savedBkMode = m_dc->backgroundMode();
    m_dc->setBackgroundMode(mode == OPAQUE ? Qt::OpaqueMode : Qt::TransparentMode);
}

void CDrawUtil::MoveTo(int x, int y)
{
    m_position = QPoint(x, y);
}

void CDrawUtil::PlotPixel(int x, int y)
{
    if (m_invertPen) {
        // This raster operation flips the destination whatever the source colour is. The mode goes
        // back to SourceOver at once so that other drawing is not inverted. LineTo has already
        // checked the painter for null.
        m_dc->setCompositionMode(QPainter::RasterOp_NotDestination);
        m_dc->fillRect(x, y, 1, 1, Qt::black);
        m_dc->setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        m_dc->fillRect(x, y, 1, 1, m_dc->pen().color());
    }
}

void CDrawUtil::LineTo(int x, int y)
{
    if (!m_dc) {
        // The position moves even without a painter, matching the normal path.
        m_position = QPoint(x, y);
        return;
    }
    const QPoint from = m_position;
    m_position = QPoint(x, y);
    const int dx = x - from.x();
    const int dy = y - from.y();
    if (dx == 0 && dy == 0)
        return;
    // Horizontal and vertical runs in one fill; other lines pixel by pixel (Bresenham), the end
    // pixel always left out.
    if (dy == 0 || dx == 0) {
        // The shift by one keeps the start pixel and drops the end for both directions: from x =
        // 10 to x = 4 the run begins at min(10, 5) = 5 and is 6 wide, covering 5 to 10.
        QRect run = dy == 0 ? QRect(std::min(from.x(), x - (dx > 0 ? 1 : -1)), from.y(), std::abs(dx), 1)
                            : QRect(from.x(), std::min(from.y(), y - (dy > 0 ? 1 : -1)), 1, std::abs(dy));
        if (m_invertPen) {
            m_dc->setCompositionMode(QPainter::RasterOp_NotDestination);
            m_dc->fillRect(run, Qt::black);
            m_dc->setCompositionMode(QPainter::CompositionMode_SourceOver);
        } else {
            m_dc->fillRect(run, m_dc->pen().color());
        }
        return;
    }
    const int sx = dx > 0 ? 1 : -1;
    const int sy = dy > 0 ? 1 : -1;
    const int ax = std::abs(dx);
    const int ay = std::abs(dy);
    int px = from.x();
    int py = from.y();
    if (ax >= ay) {
        // err decides when the minor axis steps. From (0,0) to (4,2) it starts at 0 and the loop
        // plots (0,0), (1,0), (2,1), (3,1), leaving out (4,2). The other branch does the same with
        // the axes swapped.
        int err = 2 * ay - ax;
        for (int i = 0; i < ax; ++i) {
            PlotPixel(px, py);
            if (err > 0) {
                py += sy;
                err -= 2 * ax;
            }
            err += 2 * ay;
            px += sx;
        }
    } else {
        int err = 2 * ax - ay;
        for (int i = 0; i < ay; ++i) {
            PlotPixel(px, py);
            if (err > 0) {
                px += sx;
                err -= 2 * ay;
            }
            err += 2 * ax;
            py += sy;
        }
    }
}

void CDrawUtil::DrawText(int x, int y, const QString& text)
{
    if (!m_dc || text.isEmpty())
        return;
    const QFontMetrics metrics(m_dc->font());
    if (m_dc->backgroundMode() == Qt::OpaqueMode)
        m_dc->fillRect(QRect(x, y, metrics.horizontalAdvance(text), metrics.height()), m_dc->background());
    // The text colour is applied through the pen just for this call, so the line pen and its cache
    // stay in agreement.
    const QPen pen = m_dc->pen();
    m_dc->setPen(ToQColor(m_dcTextColour));
    // Qt places text by its baseline, while y here is the top of the text, hence the added ascent.
    m_dc->drawText(QPoint(x, y + metrics.ascent()), text);
    m_dc->setPen(pen);
}

void CDrawUtil::DrawTextClipped(int x, int y, const QString& text, const RECT& clip)
{
    if (!m_dc)
        return;
    // Limits the clip change to this call. DrawText leaves pen and font as it found them, so the
    // restore does not upset the caches.
    m_dc->save();
    m_dc->setClipRect(clip.ToQRect(), Qt::IntersectClip);
    DrawText(x, y, text);
    m_dc->restore();
}

BOOL CDrawUtil::GetTextExtent(const QString& text, int* cx, int* cy)
{
    // Zeroed first, so a caller gets defined sizes even when there is no painter. Either pointer
    // may be null.
    if (cx)
        *cx = 0;
    if (cy)
        *cy = 0;
    if (!m_dc)
        return FALSE;
    const QFontMetrics metrics(m_dc->font());
    if (cx)
        *cx = metrics.horizontalAdvance(text);
    if (cy)
        *cy = metrics.height();
    return TRUE;
}

void CDrawUtil::GradientFillV(const RECT& rect, COLORREF from, COLORREF to, bool vertical)
{
    if (!m_dc || rect.IsEmpty())
        return;
    // One row (or column) at a time, each of one colour mixed from the two ends.
    const int span = vertical ? rect.Height() : rect.Width();
    for (int i = 0; i < span; ++i) {
        // The fraction stays below 1, so the last step falls short of the end colour: 0 to 100
        // over 4 rows gives 0, 25, 50, 75.
        const QColor c = ToQColor(MixColor(from, to, double(i) / span));
        if (vertical)
            m_dc->fillRect(QRect(rect.left, rect.top + i, rect.Width(), 1), c);
        else
            m_dc->fillRect(QRect(rect.left + i, rect.top, 1, rect.Height()), c);
    }
}

void CDrawUtil::GradientFillPart(const RECT& part, const RECT& whole, COLORREF from, COLORREF to, bool vertical)
{
    const int span = vertical ? whole.bottom - whole.top : whole.right - whole.left;
    COLORREF first = from;
    COLORREF second = to;
    if (span > 0) {
        // Finds the colours the whole gradient has at the part's two edges. With a whole of 0 to
        // 100, a part of 25 to 75 and a channel running from 0 to 200, the part runs from 50 to
        // 150.
        const int start = vertical ? part.top - whole.top : part.left - whole.left;
        const int end = vertical ? part.bottom - whole.top : part.right - whole.left;
        first = MixColor(from, to, double(start) / span);
        second = MixColor(from, to, double(end) / span);
    }
    GradientFillV(part, first, second, vertical);
}

void CDrawUtil::GradientFillFrame(const RECT& outer, const RECT& inner, COLORREF from, COLORREF to)
{
    // The side bands take the full height and the top and bottom bands the full width, so the
    // corners are painted twice. Measuring each band against the outer rectangle makes the colours
    // meet there, apart from truncation.
    RECT left = outer;
    left.right = inner.left;
    RECT right = outer;
    right.left = inner.right;
    RECT top = outer;
    top.bottom = inner.top;
    RECT bottom = outer;
    bottom.top = inner.bottom;
    for (const RECT& band : {left, right, top, bottom})
        GradientFillPart(band, outer, from, to, true);
}

void CDrawUtil::DrawDoubleFrame(const RECT& rect, COLORREF outer, COLORREF inner)
{
    auto frame = [this](const RECT& r) {
        // Each side omits its end pixel, which the next side then draws as its start, so the
        // outline closes without gaps.
        MoveTo(r.left, r.top);
        LineTo(r.right, r.top);
        LineTo(r.right, r.bottom);
        LineTo(r.left, r.bottom);
        LineTo(r.left, r.top);
    };
    SetPen(outer);
    frame(rect);
    SetPen(inner);
    frame(RECT{rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1});
}

void CDrawUtil::FillSolidRect(const RECT& rect, COLORREF colour)
{
    if (m_dc && !rect.IsEmpty())
        m_dc->fillRect(rect.ToQRect(), ToQColor(colour));
}

void CDrawUtil::ShadeRect(const RECT& rect, COLORREF colour, float opacity)
{
    if (!m_dc || rect.IsEmpty())
        return;
    // Truncated and clamped: 0.5 gives alpha 127, and an opacity below 1/255 draws nothing.
    const int alpha = std::clamp(int(opacity * 255.0f), 0, 255);
    if (alpha == 0)
        return;
    QColor c = ToQColor(colour);
    c.setAlpha(alpha);
    const QPainter::CompositionMode mode = m_dc->compositionMode();
    m_dc->setCompositionMode(QPainter::CompositionMode_SourceOver);
    m_dc->fillRect(rect.ToQRect(), c);
    m_dc->setCompositionMode(mode);
}

void CDrawUtil::DrawEllipse(const RECT& rect, COLORREF outline, COLORREF fill)
{
    if (!m_dc || rect.IsEmpty())
        return;
    SetPen(outline);
    // The brush is restored here because the destructor does not cover it; the pen stays with the
    // cache.
    const QBrush brush = m_dc->brush();
    m_dc->setBrush(ToQColor(fill));
    // The outline lies inside the rectangle, as its right and bottom edges are exclusive.
    m_dc->drawEllipse(QRect(rect.left, rect.top, rect.Width() - 1, rect.Height() - 1));
    m_dc->setBrush(brush);
}

void CDrawUtil::DrawCornerShade(BOOL left, BOOL top, const RECT& rect, COLORREF colour)
{
    const int width = rect.Width();
    const int height = rect.Height();
    // The diagonal pixel needs a rectangle of at least 3 by 3 to stay inside and off the edges.
    if (!m_dc || width < 3 || height < 3)
        return;
    QImage buffer(width, height, QImage::Format_ARGB32_Premultiplied);
    buffer.fill(0);
    auto put = [&buffer, colour](int x, int y, double t) {
        // The pixel format is premultiplied, so the colour channels are scaled by the same factor
        // as the alpha.
        const double k = 1.0 - t;
        const int a = int(k * 255.0);
        buffer.setPixel(x, y, qRgba(int(GetRValue(colour) * k), int(GetGValue(colour) * k), int(GetBValue(colour) * k), a));
    };
    const int row = top ? 0 : height - 1;
    // Both arms start at the chosen corner with full strength and fade outwards. For a width of 3,
    // t is 0, 0.25 and 0.5, giving alpha 255, 191 and 127. The second arm rewrites the corner
    // pixel with the same value.
    for (int i = 0; i < width; ++i)
        put(left ? i : width - 1 - i, row, double(i) / (width + 1));
    const int column = left ? 0 : width - 1;
    for (int i = 0; i < height; ++i)
        put(column, top ? i : height - 1 - i, double(i) / (height + 1));
    // Softens the inside of the bend with one half-strength pixel diagonally next to the corner.
    buffer.setPixel(left ? 1 : width - 2, top ? 1 : height - 2,
                    qRgba(GetRValue(colour) / 2, GetGValue(colour) / 2, GetBValue(colour) / 2, 0x7F));
    CBitmapDraw(std::move(buffer)).DrawBlended(m_dc, rect.left, rect.top, width, height, 0, 0, 0, 0, 1.0f);
}

void CDrawUtil::DrawBitmap(const QImage* bitmap, int x, int y)
{
    if (m_dc && bitmap)
        CBitmapDraw(*bitmap).Draw(m_dc, x, y);
}

void CDrawUtil::DrawBitmapStretched(const QImage* bitmap, int x, int y, int width, int height)
{
    if (m_dc && bitmap)
        CBitmapDraw(*bitmap).DrawStretched(m_dc, x, y, width, height);
}

CMemDC::CMemDC(QPainter* target, const RECT* area)
    : m_target(target)
{
    // Without an active target nothing is buffered: GetDC then returns null and the destructor
    // copies nothing.
    if (!m_target || !m_target->isActive())
        return;
    if (area && !area->IsEmpty()) {
        m_area = *area;
    } else {
        // The clip box is rounded outwards to whole pixels so that partly covered edge pixels are
        // buffered too.
        const QRect box = m_target->hasClipping() ? m_target->clipBoundingRect().toAlignedRect()
                                                  : QRect(QPoint(0, 0), QSize(m_target->device()->width(), m_target->device()->height()));
        m_area = RECT::FromQRect(box);
    }
    if (m_area.IsEmpty())
        return;
    m_buffer = QImage(m_area.Width(), m_area.Height(), QImage::Format_RGB32);
    if (m_buffer.isNull())
        return;
    m_buffer.fill(0xFF000000u);
    // No offset is set on this painter, so callers subtract the area's top-left corner from target
    // coordinates.
    m_buffering = m_painter.begin(&m_buffer);
}

CMemDC::~CMemDC()
{
    if (!m_buffering)
        return;
    // Painting on the buffer has to finish before it is used as a source image.
    m_painter.end();
    const QPainter::CompositionMode mode = m_target->compositionMode();
    // Source mode replaces the target's pixels whatever mode the caller had set, and that mode is
    // put back afterwards.
    m_target->setCompositionMode(QPainter::CompositionMode_Source);
    m_target->drawImage(QPoint(m_area.left, m_area.top), m_buffer);
    m_target->setCompositionMode(mode);
}

void FormatString(QString& out, const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // A negative result is a formatting error, and the output is emptied, not left with its old
    // text.
    if (n < 0) {
        out.clear();
        return;
    }
    // vsnprintf cut the text at 1023 bytes; do not keep half a UTF-8 sequence at the end.
    size_t length = std::min<size_t>(size_t(n), sizeof buffer - 1);
    // n is the length the full text would have had, so exceeding the kept length means a cut. The
    // loop steps back over continuation bytes to the last lead byte. If a 3-byte character starts
    // at 1021, it would need to reach 1024, past the 1023 kept, so the text ends at 1021.
    if (size_t(n) > length && length > 0) {
        size_t lead = length - 1;
        while (lead > 0 && (static_cast<unsigned char>(buffer[lead]) & 0xC0) == 0x80)
            --lead;
        const unsigned char c = static_cast<unsigned char>(buffer[lead]);
        const size_t needed = c < 0x80 ? 1 : (c >= 0xF0 ? 4 : (c >= 0xE0 ? 3 : 2));
        if (lead + needed > length)
            length = lead;
    }
    out = QString::fromUtf8(buffer, qsizetype(length));
}
