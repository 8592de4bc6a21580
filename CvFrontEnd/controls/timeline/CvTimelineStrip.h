// One of the timeline's four lanes: its tracks by track value, a header with the solo button
// and four knobs, the loop tool bars and two fold-out tabs. The child controls are widgets of
// the parent the control is created in; the strip places them on every layout and keeps their
// rectangles so the paint leaves them out.
#pragma once

#include <QImage>
#include <QPointer>

#include <map>
#include <vector>

#include "CvTimelineCtrlItem.h"
#include "CvTimelineToolBar.h"
#include "CvTimelineTrack.h"
#include "KnobCtrl.h"
#include "Skin.h"
#include "ToolBar.h"

// Child ids and commands of a strip's controls.
enum TimelineStripIds : int {
    kTlSoloBarId = 827,
    kTlVolumeKnobId = 836,
    kTlLoopMarkerBarId = 858,
    kTlLoopLengthBarId = 859,
    kTlVolumeTabId = 860,
    kTlLoopTabId = 861,
    kTlCmdLoopOneMeasure = 41114,
    kTlCmdLoopTwoMeasures = 41115,
    kTlCmdLoopFourMeasures = 41116,
    kTlCmdLoopEightMeasures = 41117,
    kTlCmdLoopOff = 41135,
    kTlCmdSolo = 41169,
    kTlCmdVolumeTab = 41179,
    kTlCmdLoopTab = 41180,
    kTlCmdMarkLoopStart = 41185,
    kTlCmdMarkLoopEnd = 41186,
};

// Knob codes; a knob's id is strip index x 65536 + code.
enum TimelineKnobCode : int { kTlKnobVolume = 256, kTlKnobTreble = 512, kTlKnobMid = 1024, kTlKnobBass = 2048 };

// The strip header element: the solo bar and the knobs (volume, treble, midrange, bass).
class CCvTimelineStripCtrl : public CCvTimelineCtrlItem {
public:
    QPointer<CCvToolBar> m_solo;
    QPointer<CCvKnobCtrl> m_knobs[4];
};

class CCvTimelineStrip : public CCvTimelineCtrlItem {
public:
    CCvTimelineStrip();

    void Layout(TIMELINE_VIEW* view, const RECT* strip, TIMELINE_DRAG* drag) override;
    void Paint(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view) override;
    BOOL HitTest(int x, int y, CCvTimelineCtrlItem** hit) override;
    BOOL HitTestAll(int x, int y, TimelineItemList& list) override;

    // Creates the child controls in parent (nothing is created for a null parent).
    void Create(QWidget* parent);
    // A track value already in the strip keeps its first track.
    void AddTrack(int trackValue, const QString& name);
    void RemoveTrack(int trackValue);
    BOOL AddSegment(int trackValue, int layerIndex, int itemValue, const CMusicTime& start, const CMusicTime& end,
                    int flags);
    void SetTrackBitmap(int trackValue, const QImage& bitmap);
    BOOL SetMarkers(int trackValue, int kind, const std::vector<TIMELINE_MARKER_RECORD>& records);
    BOOL ResetPlotCaches(int trackValue);
    BOOL IsTrackVisible(int trackValue);
    BOOL TrackAt(int* trackValue, int x, int y);
    BOOL HasTrack(int trackValue) const { return m_tracks.count(trackValue) != 0; }
    void CollectSpan(TIMELINE_VIEW* view, const CMusicTime& start, const CMusicTime& end, TimelineItemList& list);
    void BringDragTargetsToFront(const TimelineItemList& dragList);
    void PaintBackground(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view);
    BOOL GetExcludeRects(std::vector<RECT>& rects) const;
    void SetKnobValues(float volume, float treble, float mid, float bass);
    void SetKnobToolTips(const QString texts[4]);
    void SetKnobBitmaps(COLORREF textColour, const CBitmapDraw* strip, const CBitmapDraw* background,
                        const QString& face, const QImage& header);
    void SetToolBarBitmaps(const CStateBitmaps& loopMarkers, const CStateBitmaps& loopLengths,
                           const CStateBitmaps& solo);
    void SetBitmaps(const QImage& openTab, const QImage& closedTab, const QImage& volumeHidden,
                    const QImage& loopHidden);
    void UpdateTabs(TIMELINE_VIEW* view);
    void EnableLoopButtons(BOOL enable);
    void SetSoloState(BOOL audible, BOOL solo);

    CCvTimelineTrack* Track(int trackValue) const;
    const std::map<int, CSmartPtr<CCvTimelineTrack>>& Tracks() const { return m_tracks; }
    CCvTimelineStripCtrl* Header() const { return m_header.Get(); }
    CCvToolBar* LoopMarkerBar() const { return m_loopMarkers.data(); }
    CCvToolBar* LoopLengthBar() const { return m_loopLengths.data(); }
    CCvTimelineToolBar* VolumeTab() const { return m_volumeTab.data(); }
    CCvTimelineToolBar* LoopTab() const { return m_loopTab.data(); }
    const std::vector<int>& Separators() const { return m_separators; }
    BOOL IsAudible() const { return m_audible; }

private:
    std::map<int, CSmartPtr<CCvTimelineTrack>> m_tracks;
    CSmartPtr<CCvTimelineStripCtrl> m_header;
    std::vector<RECT> m_exclude;
    std::vector<int> m_separators;
    QImage m_headerBottom;
    QPointer<CCvToolBar> m_loopMarkers;
    QPointer<CCvToolBar> m_loopLengths;
    QPointer<CCvTimelineToolBar> m_volumeTab;
    QPointer<CCvTimelineToolBar> m_loopTab;
    QImage m_openTab, m_closedTab, m_volumeHiddenMark, m_loopHiddenMark;
    int m_volumeHiddenX = 0;
    int m_loopHiddenX = 0;
    int m_audible = 1;
};
