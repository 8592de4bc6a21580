// The mouse cursor for the kind of timeline element under the mouse: system shapes for
// markers, envelope points and lines, range edges and segment bodies; the program's own
// pictures for segment handles and the crop and length edges.
#pragma once

#include <QCursor>
#include <QString>

class CCvTimelineHoverCursors {
public:
    // Reads the five pictures from the program folder; a missing one stays the arrow.
    void Load(const QString& programFolder);
    QCursor ForKind(int kind) const;

private:
    QCursor m_custom[5];  // handle, start crop, end crop, start length, end length
};
