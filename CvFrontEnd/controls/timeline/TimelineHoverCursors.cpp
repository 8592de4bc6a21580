/*
 * Load fills m_custom by position and ForKind picks from it by kind, so both depend on the same
 * order. Before Load, the entries are default cursors, which are arrows.
 */
#include "TimelineHoverCursors.h"

#include "CvTimelineCtrlItem.h"
#include "ResourcePictures.h"

void CCvTimelineHoverCursors::Load(const QString& programFolder)
{
    // Kinds 6 to 10 in order: segment handle, start and end crop edges, start and end length edges.
    const int ids[5] = {1078, 1074, 1076, 1075, 1077};
    for (int i = 0; i < 5; ++i)
        m_custom[i] = respic::LoadCursor(programFolder, ids[i]);
}

QCursor CCvTimelineHoverCursors::ForKind(int kind) const
{
    switch (kind) {
    case kTlKindMarker:
    case kTlKindRangeEdge: return QCursor(Qt::SizeHorCursor);
    case kTlKindGainMarker: return QCursor(Qt::SizeVerCursor);
    case kTlKindGainLink: return QCursor(Qt::SizeAllCursor);
    case kTlKindSegmentBody: return QCursor(Qt::IBeamCursor);
    case kTlKindSegmentHandle:
    case kTlKindStartCropEdge:
    case kTlKindEndCropEdge:
    case kTlKindStartLengthEdge:
    // The handle kind is the base of the index: kind 8 gives 8 - 6 = 2, the end crop picture.
    case kTlKindEndLengthEdge: return m_custom[kind - kTlKindSegmentHandle];
    default: return QCursor(Qt::ArrowCursor);
    }
}
