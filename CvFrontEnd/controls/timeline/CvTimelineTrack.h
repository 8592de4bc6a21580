// One mix track inside a strip: its segments (painted in list order, so dragged ones go to the
// end), its markers by object id, and five gain envelopes. Its span is the union of its
// segments' spans; markers and envelope points move within it.
#pragma once

#include <QImage>

#include <map>
#include <vector>

#include "CvTimelineCtrlItem.h"
#include "CvTimelineGainGroup.h"
#include "CvTimelineMarker.h"
#include "CvTimelineSegment.h"

enum TimelineEnvelope : int { kTlEnvVolume = 0, kTlEnvTreble, kTlEnvMid, kTlEnvBass, kTlEnvEffect, kTlEnvCount };

class CCvTimelineTrack : public CCvTimelineCtrlItem {
public:
    CCvTimelineTrack(int trackValue, const QString& name);
    ~CCvTimelineTrack() override;

    void Layout(TIMELINE_VIEW* view, const RECT* lane, TIMELINE_DRAG* drag) override;
    void Paint(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view) override;
    BOOL HitTest(int x, int y, CCvTimelineCtrlItem** hit) override;
    BOOL HitTestAll(int x, int y, TimelineItemList& list) override;
    BOOL IsVisible() override;

    void AddSegment(int layerIndex, int itemValue, const CMusicTime& start, const CMusicTime& end, int flags);
    void SetMarkers(int kind, const std::vector<TIMELINE_MARKER_RECORD>& records);
    void SetMarkerLimits();
    void ResetPlotCaches();
    // The handles of the segments overlapping start..end, only while the track is highlighted.
    void CollectSegmentsInSpan(TIMELINE_VIEW* view, const CMusicTime& start, const CMusicTime& end,
                               TimelineItemList& list);
    // Moves the track's dragged segments to the end of its list, keeping their order.
    void BringToFront(const TimelineItemList& dragList);
    void SetBitmap(const QImage& bitmap) { m_bitmap = bitmap; }

    const std::vector<CSmartPtr<CCvTimelineSegment>>& Segments() const { return m_segments; }
    const std::map<long, CSmartPtr<CCvTimelineMarker>>& Markers() const { return m_markers; }
    CCvTimelineGainGroup* Envelope(int which) const { return m_envelopes[which].Get(); }
    const QString& Name() const { return m_name; }
    const QImage& Bitmap() const { return m_bitmap; }
    const CMusicTime& SpanStart() const { return m_spanStart; }
    const CMusicTime& SpanEnd() const { return m_spanEnd; }

private:
    std::vector<CSmartPtr<CCvTimelineSegment>> m_segments;
    std::map<long, CSmartPtr<CCvTimelineMarker>> m_markers;
    CSmartPtr<CCvTimelineGainGroup> m_envelopes[kTlEnvCount];
    QString m_name;
    CMusicTime m_spanStart, m_spanEnd;
    bool m_hasSpan = false;
    QImage m_bitmap;
};
