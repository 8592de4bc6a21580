/*
 * Builds a file name from a resource number, reads that bitmap from the program folder and returns
 * it as an image or as a cursor with its hot spot.
 */
#include "ResourcePictures.h"

#include <QDir>
#include <QPixmap>

#include "BmpReader.h"

namespace respic {

QImage LoadPicture(const QString& programFolder, int id)
{
    return bmp::ReadBmpFile(QDir(programFolder).filePath(PictureFileName(id))).image;
}

QCursor LoadCursor(const QString& programFolder, int id)
{
    const QImage image = bmp::ReadBmpFile(QDir(programFolder).filePath(CursorFileName(id))).image;
    if (image.isNull())
        return QCursor(Qt::ArrowCursor);
    // An id absent from kCursors keeps the top-left corner as its hot spot.
    QPoint hotSpot(0, 0);
    for (const CursorDef& c : kCursors)
        if (c.id == id)
            hotSpot = c.hotSpot;
    return QCursor(QPixmap::fromImage(image), hotSpot.x(), hotSpot.y());
}

}  // namespace respic
