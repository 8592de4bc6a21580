// A track's markers: intro and outro anchors, loop start and end, and text labels. A marker
// is dragged along the time axis (snapped, within its limits) and commits its new time; the
// first marker of a drag step publishes its time shift so the volume points that follow it
// move by the same amount.
#pragma once

#include "CvTimelineCtrlItem.h"

// Kind flags the owner hands to SetMarkers.
enum TimelineMarkerKind : int {
    kTlIntroAnchor = 0x1,
    kTlOutroAnchor = 0x2,
    kTlLabel = 0x1000,
    kTlLoopStart = 0x10000,
    kTlLoopEnd = 0x20000,
    kTlMarkerKinds = 0x31003,
    kTlGainVolume = 0x100,
    kTlGainTreble = 0x200,
    kTlGainMid = 0x400,
    kTlGainBass = 0x800,
    kTlGainEffect = 0x100000,
    kTlFollowsIntro = 0x10000000,
    kTlFollowsOutro = 0x20000000,
    kTlRulerKinds = 0xC0000,
};

class CCvTimelineMarker : public CCvTimelineCtrlItem {
public:
    CCvTimelineMarker(int objectId, const CMusicTime& time, int kind, const QString& label);

    int GetKind() override { return kTlKindMarker; }
    void Layout(TIMELINE_VIEW* view, const RECT* lane, TIMELINE_DRAG* drag) override;
    void Paint(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view) override;
    BOOL CanGrab() override { return TRUE; }
    BOOL IsEditable() override { return m_kind == kTlLabel; }
    BOOL GetEditResult(TIMELINE_EDIT_RESULT* result) override;
    BOOL GetToolTipText(const TIMELINECTRL_TEXTS* texts, QString& text) override;
    BOOL GetText(QString& text) override;

    // No limits when lower equals upper.
    void SetLimits(const CMusicTime& lower, const CMusicTime& upper)
    {
        m_lower = lower;
        m_upper = upper;
    }
    int MarkerKind() const { return m_kind; }
    const CMusicTime& Time() const { return m_time; }

private:
    CMusicTime m_time;
    int m_kind;
    int m_dragging = 0;
    CMusicTime m_preDragTime;
    CMusicTime m_lower, m_upper;
    QString m_label;
    RECT m_labelExtent;
};
