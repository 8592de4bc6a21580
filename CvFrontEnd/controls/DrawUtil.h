// Drawing classes bound to one painter for one paint: a cached pen and font (so that a paint
// loop may set them for every row without making new ones), lines that leave out their end
// pixel, gradients with a truncating colour mix, shading, frames and text. Coordinates are
// pixels; a RECT's right and bottom edges are exclusive.
#pragma once

#include <QFont>
#include <QPainter>
#include <QString>

#include <optional>

#include "BitmapDraw.h"
#include "GdiTypes.h"

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// The font a face name stands for here, for the faces the controls name.
QString SubstituteFontFace(const QString& face);
// Pixel height of a font of sizeTenthsOfPoint at 96 pixels per inch (rounded).
int PointSizeToPixels(int sizeTenthsOfPoint);
// mix(a, b, t): each of red, green and blue as t x b + (1 - t) x a, truncated.
COLORREF MixColor(COLORREF a, COLORREF b, double t);

class CDrawUtil {
public:
    explicit CDrawUtil(QPainter* dc);
    ~CDrawUtil();
    CDrawUtil(const CDrawUtil&) = delete;
    CDrawUtil& operator=(const CDrawUtil&) = delete;

    QPainter* GetDC() const { return m_dc; }

    void SetPen(COLORREF colour);
    // A pen that inverts the pixels it draws over; the next SetPen always makes a new pen.
    void SetInvertPen();
    void SetFont(const QString& face, int sizeTenthsOfPoint, COLORREF textColour);
    void SetTransparent() { SetBkMode(TRANSPARENT); }
    void SetBkMode(int mode);

    void MoveTo(int x, int y);
    // A line from the current position to (x, y), without the end pixel.
    void LineTo(int x, int y);

    void DrawText(int x, int y, const QString& text);
    void DrawTextClipped(int x, int y, const QString& text, const RECT& clip);
    BOOL GetTextExtent(const QString& text, int* cx, int* cy);

    void GradientFill(COLORREF top, const RECT& rect, COLORREF bottom) { GradientFillV(rect, top, bottom, true); }
    void GradientFillV(const RECT& rect, COLORREF from, COLORREF to, bool vertical);
    void GradientFillPart(const RECT& part, const RECT& whole, COLORREF from, COLORREF to, bool vertical = true);
    void GradientFillFrame(const RECT& outer, const RECT& inner, COLORREF from, COLORREF to);
    void DrawDoubleFrame(const RECT& rect, COLORREF outer, COLORREF inner);
    void FillSolidRect(const RECT& rect, COLORREF colour);
    void ShadeRect(const RECT& rect, float opacity) { ShadeRect(rect, 0, opacity); }
    void ShadeRect(const RECT& rect, COLORREF colour, float opacity);
    void DrawEllipse(const RECT& rect, COLORREF outline, COLORREF fill);
    // A soft L-shaped edge in one corner of rect; nothing for a rectangle under 3 by 3 pixels.
    void DrawCornerShade(BOOL left, BOOL top, const RECT& rect, COLORREF colour);
    void DrawBitmap(const QImage* bitmap, int x, int y);
    void DrawBitmapStretched(const QImage* bitmap, int x, int y, int width, int height);

    // How many pens and fonts this object made (the caches' measure).
    int PensCreated() const { return m_pensCreated; }
    int FontsCreated() const { return m_fontsCreated; }

private:
    void PlotPixel(int x, int y);

    QPainter* m_dc;
    QPen m_savedPen;
    QFont m_savedFont;
    QPainter::CompositionMode m_savedMode;
    std::optional<Qt::BGMode> m_savedBkMode;

    bool m_hasPen = false;
    bool m_invertPen = false;
    std::optional<COLORREF> m_penColour;
    bool m_hasFont = false;
    QString m_fontFace;
    int m_fontSize = 0;
    COLORREF m_textColour = 0;
    COLORREF m_dcTextColour = 0;
    QPoint m_position;
    int m_pensCreated = 0;
    int m_fontsCreated = 0;
};

// A COLORREF value object.
class CColor {
public:
    CColor() = default;
    CColor(COLORREF value) : m_value(value) {}
    virtual ~CColor() = default;
    CColor(const CColor&) = default;
    CColor& operator=(const CColor&) = default;
    operator COLORREF() const { return m_value; }

private:
    COLORREF m_value = 0;
};

// The drawing interface through which the timeline items paint.
class CDrawUtilPlatformIndependent {
public:
    virtual void SetPen(const CColor& colour) = 0;
    virtual void SetInvertPen() = 0;
    virtual void SetFont(const QString& face, int sizeTenthsOfPoint, const CColor& textColour) = 0;
    virtual void SetBkMode(int mode) = 0;
    virtual void GradientFillPart(const RECT& part, const RECT& whole, const CColor& from, const CColor& to, BOOL vertical) = 0;
    virtual void GradientFill(const RECT& rect, const CColor& from, const CColor& to, BOOL vertical) = 0;
    virtual void DrawDoubleFrame(const RECT& rect, const CColor& outer, const CColor& inner) = 0;
    virtual void GradientFillFrame(const RECT& outer, const RECT& inner, const CColor& from, const CColor& to) = 0;
    virtual void MoveTo(int x, int y) = 0;
    virtual void LineTo(int x, int y) = 0;
    virtual void FillSolidRect(const RECT& rect, const CColor& colour) = 0;
    virtual void ShadeRect(const RECT& rect, const CColor& colour, float opacity) = 0;
    virtual void DrawEllipse(const RECT& rect, const CColor& outline, const CColor& fill) = 0;
    virtual void DrawText(int x, int y, const QString& text) = 0;
    virtual void DrawTextClipped(int x, int y, const QString& text, const RECT& clip) = 0;
    virtual BOOL GetTextExtent(const QString& text, int* cx, int* cy) = 0;
    virtual void DrawCornerShade(BOOL left, BOOL top, const RECT& rect, const CColor& colour) = 0;
    virtual void DrawBitmap(const QImage* bitmap, int x, int y) = 0;
    virtual void DrawBitmapStretched(const QImage* bitmap, int x, int y, int width, int height) = 0;
    virtual ~CDrawUtilPlatformIndependent() = default;
};

class CDrawUtil2 final : public CDrawUtilPlatformIndependent {
public:
    explicit CDrawUtil2(QPainter* dc) : m_util(dc) {}

    void SetPen(const CColor& c) override { m_util.SetPen(c); }
    void SetInvertPen() override { m_util.SetInvertPen(); }
    void SetFont(const QString& face, int size, const CColor& c) override { m_util.SetFont(face, size, c); }
    void SetBkMode(int mode) override { m_util.SetBkMode(mode); }
    void GradientFillPart(const RECT& part, const RECT& whole, const CColor& from, const CColor& to, BOOL vertical) override
    {
        m_util.GradientFillPart(part, whole, from, to, vertical != FALSE);
    }
    void GradientFill(const RECT& rect, const CColor& from, const CColor& to, BOOL vertical) override
    {
        m_util.GradientFillV(rect, from, to, vertical != FALSE);
    }
    void DrawDoubleFrame(const RECT& r, const CColor& outer, const CColor& inner) override { m_util.DrawDoubleFrame(r, outer, inner); }
    void GradientFillFrame(const RECT& outer, const RECT& inner, const CColor& from, const CColor& to) override
    {
        m_util.GradientFillFrame(outer, inner, from, to);
    }
    void MoveTo(int x, int y) override { m_util.MoveTo(x, y); }
    void LineTo(int x, int y) override { m_util.LineTo(x, y); }
    void FillSolidRect(const RECT& r, const CColor& c) override { m_util.FillSolidRect(r, c); }
    void ShadeRect(const RECT& r, const CColor& c, float opacity) override { m_util.ShadeRect(r, c, opacity); }
    void DrawEllipse(const RECT& r, const CColor& outline, const CColor& fill) override { m_util.DrawEllipse(r, outline, fill); }
    void DrawText(int x, int y, const QString& text) override { m_util.DrawText(x, y, text); }
    void DrawTextClipped(int x, int y, const QString& text, const RECT& clip) override { m_util.DrawTextClipped(x, y, text, clip); }
    BOOL GetTextExtent(const QString& text, int* cx, int* cy) override { return m_util.GetTextExtent(text, cx, cy); }
    void DrawCornerShade(BOOL left, BOOL top, const RECT& r, const CColor& c) override { m_util.DrawCornerShade(left, top, r, c); }
    void DrawBitmap(const QImage* b, int x, int y) override { m_util.DrawBitmap(b, x, y); }
    void DrawBitmapStretched(const QImage* b, int x, int y, int w, int h) override { m_util.DrawBitmapStretched(b, x, y, w, h); }

    CDrawUtil& Util() { return m_util; }

private:
    CDrawUtil m_util;
};

// An off-screen buffer for one paint: filled black, drawn into at (0, 0) for the area's
// top-left corner, copied to the target once when destroyed. An empty area buffers the target
// painter's clip box (its whole device when it does not clip).
class CMemDC {
public:
    CMemDC(QPainter* target, const RECT* area);
    ~CMemDC();
    CMemDC(const CMemDC&) = delete;
    CMemDC& operator=(const CMemDC&) = delete;

    QPainter* GetDC() { return m_buffering ? &m_painter : nullptr; }
    const RECT& Area() const { return m_area; }

private:
    QPainter* m_target;
    RECT m_area;
    QImage m_buffer;
    QPainter m_painter;
    bool m_buffering = false;
};

// printf-style formatting of at most 1023 characters; longer output is cut. User texts are
// passed as arguments ("%ls"), never as the format.
void FormatString(QString& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
