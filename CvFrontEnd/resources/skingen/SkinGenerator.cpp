// Draws the front end's own skin art and writes it as bitmaps into the program folder:
// skin.bmp and its pressed, hover, disabled and active variants (24-bit) and the knob strip
// (32-bit, colours premultiplied by alpha). Run at build time: skingen <output folder>.
#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "ResourcePictures.h"
#include "SkinDesign.h"
#include "SkinTables.h"

namespace {

void PutU16(QByteArray& b, int v)
{
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}
void PutU32(QByteArray& b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

// A bottom-up uncompressed bitmap: 24-bit from RGB32, 32-bit (alpha kept) otherwise.
QByteArray EncodeBmp(const QImage& image, bool withAlpha)
{
    const int bpp = withAlpha ? 32 : 24;
    const int stride = (image.width() * (bpp / 8) + 3) & ~3;
    const quint32 pixelBytes = quint32(stride) * quint32(image.height());
    QByteArray b;
    b.append("BM");
    PutU32(b, 14 + 40 + pixelBytes);
    PutU32(b, 0);
    PutU32(b, 14 + 40);
    PutU32(b, 40);
    PutU32(b, quint32(image.width()));
    PutU32(b, quint32(image.height()));
    PutU16(b, 1);
    PutU16(b, bpp);
    PutU32(b, 0);  // BI_RGB
    PutU32(b, pixelBytes);
    PutU32(b, 3780);  // 96 DPI
    PutU32(b, 3780);
    PutU32(b, 0);
    PutU32(b, 0);
    for (int y = image.height() - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QByteArray row;
        for (int x = 0; x < image.width(); ++x) {
            row.append(char(qBlue(line[x])));
            row.append(char(qGreen(line[x])));
            row.append(char(qRed(line[x])));
            if (withAlpha)
                row.append(char(qAlpha(line[x])));
        }
        row.append(QByteArray(stride - row.size(), '\0'));
        b.append(row);
    }
    return b;
}

bool WriteBmp(const QString& path, const QImage& image, bool withAlpha)
{
    QSaveFile file(path);  // temporary file, then rename
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(EncodeBmp(image, withAlpha));
    return file.commit();
}

// The look of one state: face colours top and bottom, and the frame colour.
struct StateLook {
    QColor top;
    QColor bottom;
    QColor frame;
};

const StateLook kLooks[5] = {
    {QColor(0x4A, 0x50, 0x58), QColor(0x2C, 0x30, 0x36), QColor(0x18, 0x1A, 0x1E)},  // normal
    {QColor(0x1E, 0x22, 0x27), QColor(0x34, 0x3A, 0x42), QColor(0x0C, 0x0D, 0x0F)},  // pressed
    {QColor(0x5E, 0x68, 0x73), QColor(0x3A, 0x41, 0x4A), QColor(0x2A, 0x9D, 0x8F)},  // hover
    {QColor(0x3A, 0x3C, 0x3F), QColor(0x30, 0x31, 0x33), QColor(0x26, 0x27, 0x29)},  // disabled
    {QColor(0x2A, 0x9D, 0x8F), QColor(0x1B, 0x6B, 0x62), QColor(0x10, 0x40, 0x3A)},  // active
};

// The library pane's tool bar row (pieces 24 to 28): a caption plate, the add-files button, a
// spacer tile, the search field's frame, its clear button and an end cap, at the face x of the
// bar's items.
void DrawLibraryBar(QPainter& p, int state)
{
    const StateLook& look = kLooks[state];
    const QRect bar(100, 800, 588, 36);
    QLinearGradient plate(0, bar.top(), 0, bar.bottom());
    plate.setColorAt(0, kLooks[0].top);
    plate.setColorAt(1, kLooks[0].bottom);
    p.fillRect(bar, plate);
    auto button = [&](int x, int w) {
        const QRect r(bar.left() + x, bar.top(), w, bar.height());
        QLinearGradient face(0, r.top(), 0, r.bottom());
        face.setColorAt(0, look.top);
        face.setColorAt(1, look.bottom);
        p.fillRect(r, face);
        p.setPen(look.frame);
        p.drawRect(r.adjusted(0, 0, -1, -1));
        return r;
    };
    p.setRenderHint(QPainter::Antialiasing, false);
    const QRect add = button(66, 36);
    p.setPen(QPen(QColor(0xF0, 0xF0, 0xF0), 3));
    p.drawLine(add.center().x() - 6, add.center().y(), add.center().x() + 6, add.center().y());
    p.drawLine(add.center().x(), add.center().y() - 6, add.center().x(), add.center().y() + 6);
    p.fillRect(QRect(bar.left() + 100, bar.top(), 2, bar.height()), kLooks[0].bottom);  // spacer tile
    p.fillRect(QRect(bar.left() + 294, bar.top() + 7, 167, 22), QColor(0x12, 0x14, 0x17));  // search field
    p.setPen(kLooks[0].frame);
    p.drawRect(QRect(bar.left() + 294, bar.top() + 7, 166, 21));
    const QRect clear = button(461, 18);
    p.setPen(QPen(QColor(0xF0, 0xF0, 0xF0), 2));
    p.drawLine(clear.center() + QPoint(-4, -4), clear.center() + QPoint(4, 4));
    p.drawLine(clear.center() + QPoint(-4, 4), clear.center() + QPoint(4, -4));
    p.fillRect(QRect(bar.left() + 479, bar.top(), 9, bar.height()), kLooks[0].frame);  // end cap
}

// The level meter's bar pieces (160 from the active picture, lit; 161 from the normal one,
// unlit): one colour per row from green through amber to red as the rows go from the -36 dB
// floor up to +3 dB, even rows a lit segment and odd rows the darker gap between segments. The
// meter samples column 4 of these rows for its striped gradients.
void DrawMeterPiece(QImage& image, int state)
{
    const skin::SKIN_BITMAPDEF* piece = nullptr;
    for (const auto& row : skin::kBitmapDefs)
        if (row.id == 160)
            piece = &row;
    if (!piece)
        return;
    const bool lit = state == 4;
    const QColor green(0x2E, 0xC8, 0x4A);
    const QColor amber(0xE6, 0xC0, 0x2E);
    const QColor red(0xE8, 0x3A, 0x2A);
    const auto mix = [](const QColor& a, const QColor& b, double t) {
        t = std::clamp(t, 0.0, 1.0);
        return QColor(int(a.red() + (b.red() - a.red()) * t), int(a.green() + (b.green() - a.green()) * t),
                      int(a.blue() + (b.blue() - a.blue()) * t));
    };
    const int last = piece->height - 1;
    for (int y = 0; y < piece->height; ++y) {
        const double db = 3.0 - 39.0 * y / last;  // the top row is +3 dB, the bottom -36 dB
        QColor c = db <= -12 ? green : (db <= -3 ? mix(green, amber, (db + 12) / 9) : mix(amber, red, (db + 3) / 3));
        // Lit segments at full strength, their gaps darker; the unlit bar a dim copy.
        const int percent = lit ? (y % 2 == 0 ? 100 : 60) : (y % 2 == 0 ? 28 : 18);
        c = QColor(c.red() * percent / 100, c.green() * percent / 100, c.blue() * percent / 100);
        for (int x = 0; x < piece->width; ++x)
            image.setPixel(piece->x + x, piece->y + y, c.rgb());
    }
}

QImage DrawStatePicture(int state)
{
    const StateLook& look = kLooks[state];
    QImage image(skindesign::kSkinWidth, skindesign::kSkinHeight, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient back(0, 0, 0, skindesign::kSkinHeight);
    back.setColorAt(0, QColor(0x26, 0x29, 0x2E));
    back.setColorAt(1, QColor(0x17, 0x19, 0x1C));
    p.fillRect(image.rect(), back);

    // Larger pieces first so that the small ones lying on them stay visible.
    std::vector<skin::SKIN_BITMAPDEF> pieces;
    for (const auto& row : skin::kBitmapDefs)
        if (row.source >= 0 && row.source <= 4)
            pieces.push_back(row);
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const auto& a, const auto& b) { return a.width * a.height > b.width * b.height; });
    for (const auto& piece : pieces) {
        const QRect r(piece.x, piece.y, piece.width, piece.height);
        QLinearGradient face(0, r.top(), 0, r.bottom());
        face.setColorAt(0, look.top);
        face.setColorAt(1, look.bottom);
        p.fillRect(r, face);
        p.setPen(look.frame);
        p.drawRect(r.adjusted(0, 0, -1, -1));
        if (r.width() > 4 && r.height() > 4) {
            p.setPen(look.top.lighter(130));
            p.drawLine(r.left() + 1, r.top() + 1, r.right() - 1, r.top() + 1);
        }
    }
    DrawLibraryBar(p, state);
    p.end();
    DrawMeterPiece(image, state);

    // The sampled pixels carry the designed colours (in every state picture, so that a control
    // cut from any of them shows the same colours where it samples).
    for (const auto& row : skin::kColorDefs) {
        if (row.kind != skin::kColorFromPixel)
            continue;
        const COLORREF c = skindesign::DesignColor(row.index);
        image.setPixel(row.x, row.y, qRgb(GetRValue(c), GetGValue(c), GetBValue(c)));
    }
    return image;
}

// Six rows of 97 frames: a round knob whose pointer turns from -135 to +135 degrees.
QImage DrawKnobStrip()
{
    const int f = skindesign::kKnobFrame;
    QImage image(f * skindesign::kKnobFrames, f * skindesign::kKnobRows, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QColor rings[skindesign::kKnobRows] = {QColor(0x2A, 0x9D, 0x8F), QColor(0xE9, 0xA0, 0x3B), QColor(0x8E, 0x9A, 0xA6),
                                                 QColor(0xD6, 0x4F, 0x4F), QColor(0x5B, 0x8D, 0xD9), QColor(0x9B, 0xC5, 0x3D)};
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int row = 0; row < skindesign::kKnobRows; ++row) {
        for (int frame = 0; frame < skindesign::kKnobFrames; ++frame) {
            const QPointF centre(frame * f + f / 2.0, row * f + f / 2.0);
            QRadialGradient body(centre - QPointF(3, 3), f / 2.0);
            body.setColorAt(0, QColor(0x6A, 0x72, 0x7C));
            body.setColorAt(1, QColor(0x22, 0x25, 0x2A));
            p.setPen(QPen(rings[row], 1.5));
            p.setBrush(body);
            p.drawEllipse(centre, f / 2.0 - 2, f / 2.0 - 2);
            const double angle = qDegreesToRadians(-135.0 + 270.0 * frame / (skindesign::kKnobFrames - 1));
            const QPointF tip = centre + QPointF(std::sin(angle), -std::cos(angle)) * (f / 2.0 - 4);
            p.setPen(QPen(QColor(0xF0, 0xF0, 0xF0), 2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(centre, tip);
        }
    }
    return image;
}

QImage DrawPicture(const respic::PictureDef& def)
{
    QImage image(def.size, def.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    image.fill(def.alpha ? QColor(Qt::transparent) : QColor(0x1E, 0x21, 0x25));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(image.rect());
    switch (def.id) {
    case 121: {  // slider thumb
        QLinearGradient face(0, 0, r.width(), 0);
        face.setColorAt(0, QColor(0x8E, 0x9A, 0xA6));
        face.setColorAt(1, QColor(0x4A, 0x50, 0x58));
        p.fillRect(r, face);
        p.setPen(QColor(0x2A, 0x9D, 0x8F));
        p.drawLine(QPointF(r.center().x(), 3), QPointF(r.center().x(), r.height() - 3));
        break;
    }
    case 149: {  // splash: a dark panel with a waveform in the accent colours
        QLinearGradient back(0, 0, 0, r.height());
        back.setColorAt(0, QColor(0x2C, 0x30, 0x36));
        back.setColorAt(1, QColor(0x12, 0x14, 0x17));
        p.fillRect(r, back);
        for (int x = 10; x < int(r.width()) - 10; x += 3) {
            const double h = 8 + 40 * std::fabs(std::sin(x * 0.045) * std::cos(x * 0.013));
            p.fillRect(QRectF(x, 70 - h, 2, 2 * h), x % 2 ? QColor(0x2A, 0x9D, 0x8F) : QColor(0xE9, 0xA0, 0x3B));
        }
        break;
    }
    case 150: {  // caption badge with three level bars
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2A, 0x9D, 0x8F, 200));
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        p.setBrush(QColor(0xF0, 0xF0, 0xF0));
        for (int i = 0; i < 3; ++i)
            p.drawRect(QRectF(8 + i * 6, 12 - 3 * (i + 1), 4, 3 * (i + 1)));
        break;
    }
    default: {  // drop-down background
        QLinearGradient back(0, 0, 0, r.height());
        back.setColorAt(0, QColor(0x3A, 0x41, 0x4A));
        back.setColorAt(1, QColor(0x22, 0x25, 0x2A));
        p.fillRect(r, back);
        break;
    }
    }
    return image;
}

// Timeline cursors: an outlined glyph around the hot spot.
QImage DrawCursor(int id)
{
    QImage image(respic::kCursorSize, respic::kCursorSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    QPainterPath path;
    if (id == 1078) {  // segment handle: a grip
        path.addRoundedRect(QRectF(11, 8, 9, 16), 2, 2);
    } else {
        // crop edges: a bracket; length edges: a bar; each with an arrow to the side it moves
        const bool start = id == 1074 || id == 1075;
        const bool crop = id == 1074 || id == 1076;
        path.addRect(QRectF(14, 6, 3, 20));
        if (crop)
            path.addRect(QRectF(start ? 17 : 10, 6, 5, 3));
        const double dir = start ? -1 : 1;
        QPolygonF arrow;
        arrow << QPointF(15.5 + dir * 4, 12) << QPointF(15.5 + dir * 12, 16) << QPointF(15.5 + dir * 4, 20);
        path.addPolygon(arrow);
        path.closeSubpath();
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(Qt::black);
    p.drawPath(path);
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: skingen <output folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (int state = 0; state < 5; ++state) {
        const QString path = out.filePath(QString::fromLatin1(skin::kSourceFiles[state]));
        if (!WriteBmp(path, DrawStatePicture(state), false)) {
            std::fprintf(stderr, "skingen: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    const QString strip = out.filePath(QString::fromLatin1(skin::kSourceFiles[skin::kSourceKnobStrip]));
    if (!WriteBmp(strip, DrawKnobStrip(), true)) {
        std::fprintf(stderr, "skingen: cannot write %s\n", qPrintable(strip));
        return 1;
    }
    for (const respic::PictureDef& def : respic::kPictures) {
        const QString path = out.filePath(respic::PictureFileName(def.id));
        if (!WriteBmp(path, DrawPicture(def), def.alpha)) {
            std::fprintf(stderr, "skingen: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    for (const respic::CursorDef& def : respic::kCursors) {
        const QString path = out.filePath(respic::CursorFileName(def.id));
        if (!WriteBmp(path, DrawCursor(def.id), true)) {
            std::fprintf(stderr, "skingen: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
