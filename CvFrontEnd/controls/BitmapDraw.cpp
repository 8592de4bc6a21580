/*
 * Paints QImage pictures through a QPainter as plain, partial or stretched copies, with alpha, or
 * with white left out, and reads single pixels back. The plain copies go through CopyBlock, which
 * overwrites the target, while the others lay the picture over it; the painter settings changed on
 * the way are put back. The draws take the picture's own size, not the cached one that GetSize
 * fills for callers. Pixel reads give a colour only between Select and Release.
 */
#include "BitmapDraw.h"

#include <QPainter>

BOOL CBitmapDraw::GetSize(int* width, int* height)
{
    if (m_image.isNull())
        return FALSE;
    // A picture that is not null has no zero side, so 0 can mark the cache as not yet filled.
    if (m_width == 0 || m_height == 0) {
        m_width = m_image.width();
        m_height = m_image.height();
    }
    if (width)
        *width = m_width;
    if (height)
        *height = m_height;
    return TRUE;
}

int CBitmapDraw::GetWidth()
{
    int w = 0;
    // Once cached, the width is returned without looking at the picture again; before that GetSize
    // fills it, or the result is 0 without a picture.
    return m_width ? m_width : (GetSize(&w, nullptr) ? w : 0);
}

int CBitmapDraw::GetHeight()
{
    int h = 0;
    return m_height ? m_height : (GetSize(nullptr, &h) ? h : 0);
}

namespace {

// A block copy replaces the destination's pixels whatever their alpha.
void CopyBlock(QPainter* dc, const QRect& target, const QImage& image, const QRect& source)
{
    const QPainter::CompositionMode mode = dc->compositionMode();
    dc->setCompositionMode(QPainter::CompositionMode_Source);
    dc->drawImage(target, image, source);
    dc->setCompositionMode(mode);
}

}  // namespace

void CBitmapDraw::Draw(QPainter* dc, int x, int y) const
{
    if (!dc || m_image.isNull())
        return;
    CopyBlock(dc, QRect(x, y, m_image.width(), m_image.height()), m_image, m_image.rect());
}

void CBitmapDraw::DrawPart(QPainter* dc, int x, int y, int width, int height, int srcX, int srcY) const
{
    if (!dc || m_image.isNull() || width <= 0 || height <= 0)
        return;
    // Only the part inside the picture is copied; the rest of the target is left alone.
    const QRect source = QRect(srcX, srcY, width, height) & m_image.rect();
    if (source.isEmpty())
        return;
    // The target moves by as much as was cut off at the left and top. With srcX = -5 and width =
    // 20 on a picture 100 wide, source starts at 0 and is 15 wide, so it is drawn at x + 5.
    CopyBlock(dc, QRect(x + source.x() - srcX, y + source.y() - srcY, source.width(), source.height()), m_image, source);
}

void CBitmapDraw::DrawStretched(QPainter* dc, int x, int y, int width, int height) const
{
    if (!dc || m_image.isNull() || width <= 0 || height <= 0)
        return;
    const bool smooth = dc->testRenderHint(QPainter::SmoothPixmapTransform);
    dc->setRenderHint(QPainter::SmoothPixmapTransform, false);
    CopyBlock(dc, QRect(x, y, width, height), m_image, m_image.rect());
    dc->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

void CBitmapDraw::DrawAlphaBlended(QPainter* dc, int x, int y) const
{
    // The zero source size makes DrawBlended take the whole picture unscaled. A null picture has
    // width 0 and is turned away there, as is a null painter.
    DrawBlended(dc, x, y, m_image.width(), m_image.height(), 0, 0, 0, 0, 1.0f);
}

void CBitmapDraw::DrawBlended(QPainter* dc, int x, int y, int width, int height, int srcX, int srcY, int srcWidth,
                              int srcHeight, float opacity) const
{
    if (!dc || m_image.isNull() || width <= 0 || height <= 0)
        return;
    // One zero is enough to replace both sizes, which gives an unscaled copy starting at srcX,
    // srcY.
    if (srcWidth == 0 || srcHeight == 0) {
        srcWidth = width;
        srcHeight = height;
    }
    // An opacity of 0.5 gives 127, and anything below 1/255 gives 0 and draws nothing. Values
    // above 1 are capped at 255 below.
    const int constantAlpha = int(opacity * 255.0f);
    if (constantAlpha <= 0)
        return;
    dc->save();
    dc->setRenderHint(QPainter::SmoothPixmapTransform, false);
    dc->setCompositionMode(QPainter::CompositionMode_SourceOver);
    dc->setOpacity(std::min(constantAlpha, 255) / 255.0);
    dc->drawImage(QRect(x, y, width, height), m_image, QRect(srcX, srcY, srcWidth, srcHeight));
    dc->restore();
}

void CBitmapDraw::DrawTransparent(QPainter* dc, int x, int y) const
{
    if (!dc || m_image.isNull())
        return;
    // The picture with its white pixels made fully transparent, laid over the target.
    QImage keyed = m_image.convertToFormat(QImage::Format_ARGB32);
    // Only the colour bits are compared, so white is dropped whatever its alpha. Every other pixel
    // becomes opaque: 0x80102030 turns into 0xFF102030. scanLine detaches keyed, so m_image keeps
    // its pixels.
    for (int row = 0; row < keyed.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(keyed.scanLine(row));
        for (int col = 0; col < keyed.width(); ++col)
            line[col] = (line[col] & 0xFFFFFFu) == 0xFFFFFFu ? 0u : (line[col] | 0xFF000000u);
    }
    dc->save();
    dc->setCompositionMode(QPainter::CompositionMode_SourceOver);
    dc->setOpacity(1.0);
    dc->drawImage(x, y, keyed);
    dc->restore();
}

void CopyBitmap(const QImage& source, QImage& target)
{
    // source and target must be different objects, because emptying target first would leave
    // nothing to copy.
    target = QImage();
    if (source.isNull())
        return;
    target = source.copy();  // a deep copy, same size and format
}

void CopyBitmap(const CBitmapDraw& source, CBitmapDraw& target)
{
    // Only the picture is copied. A size already cached in target stays, which is why target
    // should be a fresh object.
    CopyBitmap(source.Image(), target.Image());
}

void CBitmapEyeDrop::Select()
{
    Release();
    m_selected = !m_image.isNull();
}

void CBitmapEyeDrop::Release()
{
    m_selected = false;
}

COLORREF CBitmapEyeDrop::GetPixel(int x, int y) const
{
    // 0 is also the value of a black pixel, so the result alone does not tell the two apart.
    if (!m_selected || !m_image.valid(x, y))
        return 0;
    return FromQRgb(m_image.pixel(x, y));
}
