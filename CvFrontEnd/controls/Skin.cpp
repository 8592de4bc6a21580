/*
 * Reads the skin's pictures into one shared object, samples a colour table from the main picture
 * and cuts numbered pieces out of the pictures on request. Loading comes first: until then colours
 * are 0 and the pieces listed in the table are plain black. The free functions at the end forward
 * to a single instance, so their callers share the same pictures and colours.
 */
#include "Skin.h"

#include <QPainter>

#include <cassert>

#include "BmpReader.h"
#include "CCVFile.h"
#include "CCVString.h"

namespace {

// Both strings stay alive through the JoinPath call, because utf16() only lends a pointer into
// them. The casts need a 16-bit WCHAR.
QString JoinToFolder(const QString& folder, const char* name)
{
    CCVString joined;
    const QString file = QString::fromLatin1(name);
    JoinPath(reinterpret_cast<const WCHAR*>(folder.utf16()), reinterpret_cast<const WCHAR*>(file.utf16()), joined);
    const std::u16string_view view = joined.View();
    return QString::fromUtf16(view.data(), qsizetype(view.size()));
}

}  // namespace

void CSkin::LoadSkin(const QString& programFolder)
{
    m_folder = programFolder;
    for (int source = 0; source < skin::kSourceCount; ++source) {
        QImage image = bmp::ReadBmpFile(JoinToFolder(programFolder, skin::kSourceFiles[source])).image;
        if (source == skin::kSourceNormal) {
            m_skin.Image() = std::move(image);
            // Select comes before the GetPixel calls below and Release after them; keep the
            // sampling between the two.
            m_skin.Select();
        } else if (source == skin::kSourceKnobStrip) {
            m_knobStrip = std::move(image);
        } else {
            m_states[size_t(source - 1)] = std::move(image);
        }
    }

    // Cleared first so that a second load keeps no colour of the previous skin and an index
    // without a row reads 0.
    m_colors.fill(0);
    for (const skin::SKIN_COLORDEF& row : skin::kColorDefs) {
        if (row.index < 0 || row.index >= skin::kColorCount)
            continue;
        if (row.kind == skin::kColorFromPixel)
            m_colors[size_t(row.index)] = m_skin.GetPixel(row.x, row.y);  // 0 outside a smaller picture
        else if (row.kind == skin::kColorLiteral)
            m_colors[size_t(row.index)] = COLORREF(row.value);
    }
    m_skin.Release();
}

COLORREF CSkin::GetSkinColor(int index) const
{
    assert(index >= 0 && index < skin::kColorCount);
    if (index < 0 || index >= skin::kColorCount)
        return 0;
    return m_colors[size_t(index)];
}

const QImage& CSkin::Source(int number) const
{
    static const QImage kNone;
    switch (number) {
    case skin::kSourceNormal:
        return m_skin.Image();
    case skin::kSourcePressed:
    case skin::kSourceHover:
    case skin::kSourceDisabled:
    case skin::kSourceActive:
        return m_states[size_t(number - 1)];
    case skin::kSourceKnobStrip:
        return m_knobStrip;
    default:
        return kNone;
    }
}

void CSkin::GetSkinBitmap(int id, QImage& out) const
{
    // Emptied first, so an unknown id or an unusable row leaves the caller an empty picture, not
    // an old one.
    out = QImage();
    if (id == skin::kKnobStripPiece) {
        CopyBitmap(m_knobStrip, out);
        return;
    }
    for (const skin::SKIN_BITMAPDEF& row : skin::kBitmapDefs) {
        if (row.id != id)
            continue;
        if (row.source < skin::kSourceNormal || row.source > skin::kSourceActive || row.width <= 0 || row.height <= 0)
            return;
        const QImage& source = Source(row.source);
        QImage piece(row.width, row.height, source.isNull() ? QImage::Format_RGB32 : source.format());
        piece.fill(0xFF000000u);
        if (!source.isNull()) {
            // Only the part of the rectangle inside the source is copied; the rest stays black.
            const QRect from = QRect(row.x, row.y, row.width, row.height) & source.rect();
            if (!from.isEmpty()) {
                QPainter painter(&piece);
                // Source mode copies alpha as it is; the default mode would blend translucent
                // pixels with the black fill.
                painter.setCompositionMode(QPainter::CompositionMode_Source);
                // A row starting at x = -4 is clipped to 0 and drawn at 0 - (-4) = 4, so pixels
                // keep their place within the piece.
                painter.drawImage(QPoint(from.x() - row.x, from.y() - row.y), source, from);
            }
        }
        out = std::move(piece);
        return;
    }
}

CStateBitmaps CSkin::GetStateBitmaps(int firstId) const
{
    CStateBitmaps set;
    GetSkinBitmap(firstId, set.normal);
    GetSkinBitmap(firstId + 1, set.pressed);
    GetSkinBitmap(firstId + 2, set.hover);
    GetSkinBitmap(firstId + 3, set.disabled);
    GetSkinBitmap(firstId + 4, set.active);
    return set;
}

// Reads a number of 1 to 12 after optional blanks and lets the last character choose the row:
// "12B" gives slot 11 of m_keyIconsB. The pointer leads into the skin itself, so the caller must
// not delete it.
CBitmapDraw* CSkin::GetSkinKeyBitmap(const QString& keyText)
{
    if (keyText.isEmpty())
        return nullptr;
    qsizetype i = 0;
    while (i < keyText.size() && (keyText[i] == u' ' || keyText[i] == u'\t'))
        ++i;
    int number = 0;
    for (; i < keyText.size() && keyText[i] >= u'0' && keyText[i] <= u'9'; ++i) {
        number = number * 10 + (keyText[i].unicode() - u'0');
        // Stopping past 12 also keeps a long run of digits from overflowing number.
        if (number > 12)
            return nullptr;
    }
    if (number < 1)
        return nullptr;
    auto& row = keyText.back() == u'A' ? m_keyIconsA : m_keyIconsB;
    return &row[size_t(number - 1)];
}

CSkin& InitSkin()
{
    static CSkin theSkin;
    return theSkin;
}

void LoadSkin(const QString& programFolder) { InitSkin().LoadSkin(programFolder); }
COLORREF GetSkinColor(int index) { return InitSkin().GetSkinColor(index); }
void GetSkinBitmap(int id, QImage& out) { InitSkin().GetSkinBitmap(id, out); }
CBitmapDraw* GetSkinKeyBitmap(const QString& keyText) { return InitSkin().GetSkinKeyBitmap(keyText); }
