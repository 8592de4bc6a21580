// Pictures and cursors of the program folder beyond the skin: each is a bitmap file named
// after its resource number ("picture149.bmp", "cursor1074.bmp"), drawn by the skin generator.
// Cursors are 32-bit pictures with their hot spot given here.
#pragma once

#include <QCursor>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

namespace respic {

struct PictureDef {
    int id;
    QSize size;
    bool alpha;  // 32-bit, premultiplied
};

// 121 zoom slider thumb, 149 splash picture, 150 caption picture, 170 drop-down background.
// The thumb is as high as the zoom slider's track pieces: the pane makes the slider as high as
// its thumb, and the track is drawn at its own height.
constexpr PictureDef kPictures[] = {
    {121, {11, 9}, false},
    {149, {420, 160}, false},
    {150, {64, 16}, true},
    {170, {12, 64}, false},
};

struct CursorDef {
    int id;
    QPoint hotSpot;
};

// The timeline's cursors: 1078 segment handle, 1074 and 1076 start and end crop edges, 1075
// and 1077 start and end length edges.
constexpr int kCursorSize = 32;
constexpr CursorDef kCursors[] = {
    {1074, {15, 15}}, {1075, {15, 15}}, {1076, {15, 15}}, {1077, {15, 15}}, {1078, {15, 15}},
};

inline QString PictureFileName(int id) { return QStringLiteral("picture%1.bmp").arg(id); }
inline QString CursorFileName(int id) { return QStringLiteral("cursor%1.bmp").arg(id); }

// The picture of a resource number from the program folder; null when missing or unreadable.
QImage LoadPicture(const QString& programFolder, int id);
// The cursor of a resource number; the arrow when its picture is missing.
QCursor LoadCursor(const QString& programFolder, int id);

}  // namespace respic
