// Pictures the controls paint with. A picture is a QImage: RGB32 for opaque pictures,
// ARGB32_Premultiplied for pictures with alpha. Copies are whole copies (CopyBitmap).
#pragma once

#include <QImage>

#include "GdiTypes.h"

class QPainter;

// A picture that caches its size (filled on first request, never invalidated: attach a new
// picture to a fresh object) and blits itself.
class CBitmapDraw {
public:
    CBitmapDraw() = default;
    explicit CBitmapDraw(QImage image) : m_image(std::move(image)) {}

    QImage& Image() { return m_image; }
    const QImage& Image() const { return m_image; }
    bool HasBitmap() const { return !m_image.isNull(); }
    void DeleteObject() { m_image = QImage(); }

    // FALSE without a picture; either pointer may be null.
    BOOL GetSize(int* width, int* height);
    int GetWidth();
    int GetHeight();

    void Draw(QPainter* dc, int x, int y) const;
    void DrawPart(QPainter* dc, int x, int y, int width, int height, int srcX, int srcY) const;
    // Nearest-neighbour stretch of the whole picture into the rectangle.
    void DrawStretched(QPainter* dc, int x, int y, int width, int height) const;
    // Per-pixel alpha, source over.
    void DrawAlphaBlended(QPainter* dc, int x, int y) const;
    // The source rectangle into the destination rectangle with per-pixel alpha and a constant
    // alpha of opacity x 255 truncated; a srcWidth or srcHeight of 0 takes the destination size.
    void DrawBlended(QPainter* dc, int x, int y, int width, int height, int srcX, int srcY, int srcWidth,
                     int srcHeight, float opacity) const;
    // The whole picture, leaving out its pure white pixels.
    void DrawTransparent(QPainter* dc, int x, int y) const;

private:
    QImage m_image;
    int m_width = 0;
    int m_height = 0;
};

// target becomes an exact copy of source (same size and format), or empty when source is.
void CopyBitmap(const QImage& source, QImage& target);
void CopyBitmap(const CBitmapDraw& source, CBitmapDraw& target);

// A picture whose pixels can be read while it is selected.
class CBitmapEyeDrop {
public:
    QImage& Image() { return m_image; }
    const QImage& Image() const { return m_image; }
    void Select();
    void Release();
    bool IsSelected() const { return m_selected; }
    // The pixel's colour; 0 while not selected and for a point outside the picture.
    COLORREF GetPixel(int x, int y) const;

private:
    QImage m_image;
    bool m_selected = false;
};
