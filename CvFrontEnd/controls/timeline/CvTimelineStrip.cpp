/*
 * Builds and runs one strip of the timeline: a header with solo button, knobs, loop bars and two
 * tabs, and the tracks beside it. Create makes the widgets and needs the item value set
 * beforehand, because tags and knob ids come from it. Layout places the widgets and notes the
 * separators, covered rectangles and mark positions that PaintBackground and GetExcludeRects use
 * later. Calls that name a track look it up by its value and pass the work on. Widgets may be
 * absent, so the setters test each pointer.
 */
#include "CvTimelineStrip.h"

#include <algorithm>

namespace {

CCvToolBarItem Button(int commandId, int faceX, int width)
{
    CCvToolBarItem item;
    item.commandId = commandId;
    item.faceX = faceX;
    item.width = width;
    return item;
}

// Each faceX is the sum of the widths before it: 0, 25 and 25 + 27 = 52. Changing a width means
// moving the faceX of the buttons after it.
const CCvToolBarItem kLoopMarkerItems[] = {
    Button(kTlCmdMarkLoopStart, 0, 25),
    Button(kTlCmdMarkLoopEnd, 25, 27),
    Button(kTlCmdLoopOff, 52, 23),
};
const CCvToolBarItem kLoopLengthItems[] = {
    Button(kTlCmdLoopOneMeasure, 0, 20),
    Button(kTlCmdLoopTwoMeasures, 20, 18),
    Button(kTlCmdLoopFourMeasures, 38, 18),
    Button(kTlCmdLoopEightMeasures, 56, 19),
};
const CCvToolBarItem kSoloItems[] = {Button(kTlCmdSolo, 0, 23)};
// Layout counts on the tabs being 7 pixels wide: the volume tab at 121 ends at 128, where the next
// separator is drawn.
const CCvToolBarItem kVolumeTabItems[] = {Button(kTlCmdVolumeTab, 0, 7)};
const CCvToolBarItem kLoopTabItems[] = {Button(kTlCmdLoopTab, 0, 7)};
// The loop-off button is left out, so EnableLoopButtons never changes it.
const int kLoopButtons[] = {kTlCmdMarkLoopStart, kTlCmdMarkLoopEnd, kTlCmdLoopOneMeasure, kTlCmdLoopTwoMeasures,
                            kTlCmdLoopFourMeasures, kTlCmdLoopEightMeasures};
// The index order of m_knobs, which SetKnobValues and SetKnobToolTips share. On screen the knobs
// stand in another order, set in Layout.
const int kKnobCodes[4] = {kTlKnobVolume, kTlKnobTreble, kTlKnobMid, kTlKnobBass};

constexpr int kKnobsFromStripHeight = 60;
// The upper loop bar starts 50 pixels above the strip's bottom, so a lower strip has no room for
// it and both bars are hidden.
constexpr int kLoopBarsFromStripHeight = 52;
constexpr int kHeaderPictureFromStripHeight = 49;
constexpr float kMutedDim = 0.5f;

// Shows the widget and records its rectangle, so the list holds just what is on screen. A missing
// widget leaves no entry.
void Place(QWidget* w, const RECT& r, std::vector<RECT>& placed)
{
    if (!w)
        return;
    w->setGeometry(r.ToQRect());
    w->show();
    placed.push_back(r);
}

void Hide(QWidget* w)
{
    if (w)
        w->hide();
}

// The full width of a bar's buttons (a bar not yet placed would report its compact width).
int BarWidth(CCvToolBar* bar)
{
    // Adds up the button widths from the items, leaving spacers out. A missing bar counts as 0.
    int sum = 0;
    if (bar)
        for (const auto& item : bar->Items())
            if (!item->IsSpacer())
                sum += item->width;
    return sum;
}
int BarHeight(CCvToolBar* bar)
{
    return bar ? bar->BarHeight() : 0;
}

}  // namespace

CCvTimelineStrip::CCvTimelineStrip() : m_header(new CCvTimelineStripCtrl()) {}

// Without a parent no widgets are made and the strip works with its tracks alone.
void CCvTimelineStrip::Create(QWidget* parent)
{
    if (!parent)
        return;
    const int index = m_itemValue;
    auto makeBar = [&](CCvToolBar* bar, const CCvToolBarItem* items, int count) {
        bar->SetItems(items, count, FALSE);
        bar->SetTag(index);
        // The bars and knobs have an empty rectangle until the first Layout with a strip gives
        // them a place.
        bar->setGeometry(QRect());
        bar->show();
    };
    m_loopMarkers = new CCvToolBar(parent, nullptr);
    makeBar(m_loopMarkers, kLoopMarkerItems, 3);
    m_loopLengths = new CCvToolBar(parent, nullptr);
    makeBar(m_loopLengths, kLoopLengthItems, 4);
    m_volumeTab = new CCvTimelineToolBar(parent);
    makeBar(m_volumeTab, kVolumeTabItems, 1);
    m_loopTab = new CCvTimelineToolBar(parent);
    makeBar(m_loopTab, kLoopTabItems, 1);
    m_header->m_solo = new CCvToolBar(parent, nullptr);
    makeBar(m_header->m_solo, kSoloItems, 1);
    for (int k = 0; k < 4; ++k) {
        auto* knob = new CCvKnobCtrl(parent);
        // The strip's index goes above the low 16 bits: strip 2 gives 131072 plus the knob's code,
        // which tells the same knob of two strips apart.
        knob->SetId(index * 65536 + kKnobCodes[k]);
        knob->setGeometry(QRect());
        knob->show();
        m_header->m_knobs[k] = knob;
    }
    // The loop buttons start disabled, until EnableLoopButtons is called with TRUE.
    EnableLoopButtons(FALSE);
}

// With a null strip the widgets, separators and m_rect stay as they were, and only the tracks and
// header are laid out again, with the drag if there is one.
void CCvTimelineStrip::Layout(TIMELINE_VIEW* view, const RECT* strip, TIMELINE_DRAG* drag)
{
    if (strip) {
        const RECT r = *strip;
        // Both lists are built anew each time. Without clearing them, rectangles and lines of an
        // earlier layout would remain.
        m_exclude.clear();
        m_separators.clear();
        m_volumeHiddenX = 0;
        m_loopHiddenX = 0;
        m_lane = r;
        CCvToolBar* solo = m_header->m_solo.data();
        int c;
        int volumeTabX;
        if (view->volumeTabShown) {
            const RECT soloRect{8, r.top + 12, 8 + BarWidth(solo) + 8, r.top + 12 + BarHeight(solo)};
            Place(solo, soloRect, m_exclude);
            if (view->stripHeight >= kKnobsFromStripHeight) {
                // The knobs sit 5 pixels above the bottom and are 40 high, but give way to the
                // solo button. In a strip from 0 to 60 with a 15-pixel solo bar, the button ends
                // at 27, so the knobs run from 27 to 55 and not from 15. Steps of 27 put them at x
                // 4, 31, 58 and 85, ending at 112, left of the separator at 119.
                RECT k{4, std::max<LONG>(r.bottom - 45, soloRect.bottom), 31, r.bottom - 5};
                // Volume, then bass, midrange and treble to its right.
                const int order[4] = {0, 3, 2, 1};
                for (int i = 0; i < 4; ++i) {
                    Place(m_header->m_knobs[order[i]].data(), k, m_exclude);
                    k.left += 27;
                    k.right += 27;
                }
            } else {
                for (auto& knob : m_header->m_knobs)
                    Hide(knob.data());
            }
            // A separator is painted as two lines, at x and x + 1, so the tab after it starts 2
            // pixels further on: 119 and 121 here, 28 and 30 when the volume panel is closed.
            m_separators.push_back(119);
            volumeTabX = 121;
            c = 128;
        } else {
            Place(solo, RECT{4, r.top + 5, 4 + BarWidth(solo) + 4, r.top + 5 + BarHeight(solo)}, m_exclude);
            for (auto& knob : m_header->m_knobs)
                Hide(knob.data());
            m_separators.push_back(28);
            volumeTabX = 30;
            c = 37;
            m_volumeHiddenX = 10;
        }
        Place(m_volumeTab.data(), RECT{volumeTabX, r.top, volumeTabX + BarWidth(m_volumeTab), r.bottom}, m_exclude);
        // c is the right end of the volume tab and the origin of the loop panel, whose positions
        // are all relative to it.
        m_separators.push_back(c);
        int loopTabX;
        if (view->loopTabShown) {
            if (view->stripHeight >= kLoopBarsFromStripHeight) {
                Place(m_loopMarkers.data(),
                      RECT{c + 9, r.bottom - 50, c + 9 + BarWidth(m_loopMarkers), r.bottom - 50 + BarHeight(m_loopMarkers)},
                      m_exclude);
                Place(m_loopLengths.data(),
                      RECT{c + 9, r.bottom - 25, c + 9 + BarWidth(m_loopLengths), r.bottom - 25 + BarHeight(m_loopLengths)},
                      m_exclude);
            } else {
                Hide(m_loopMarkers.data());
                Hide(m_loopLengths.data());
            }
            // With the volume panel open (c = 128) the loop tab covers 222..229. With both panels
            // closed (c = 37) it covers 67..74.
            m_separators.push_back(c + 92);
            loopTabX = c + 94;
        } else {
            Hide(m_loopMarkers.data());
            Hide(m_loopLengths.data());
            m_separators.push_back(c + 28);
            loopTabX = c + 30;
            m_loopHiddenX = c + 10;
        }
        Place(m_loopTab.data(), RECT{loopTabX, r.top, loopTabX + BarWidth(m_loopTab), r.bottom}, m_exclude);
    }
    // This runs for a null strip too, which is how a drag reaches the tracks without placing the
    // widgets again.
    for (auto& [value, track] : m_tracks)
        track->Layout(view, strip, drag);
    m_header->Layout(view, strip, drag);
    if (strip)
        m_rect = *strip;
}

// Fills the whole strip and the header, so it has to run before Paint, whose tracks and shading it
// would otherwise cover.
void CCvTimelineStrip::PaintBackground(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view)
{
    const RECT& r = m_rect;
    // One pixel more to the right and below, so the fill takes in the last column and row of
    // m_rect.
    const RECT filled{r.left, r.top, r.right + 1, r.bottom + 1};
    if (TimelineRectsMeet(filled, view->update))
        d->FillSolidRect(filled, view->palette[(m_itemValue % 2) ? kTlStripOdd : kTlStripEven]);
    const int left = view->trackArea.left;
    const RECT header{0, r.top, left, r.bottom};
    if (!TimelineRectsMeet(header, view->update))
        return;
    // In a low strip, or without a picture, b is 0 and the gradient fills the full height. With a
    // 20-pixel picture and a bottom of 100 the gradient ends at 81, where the picture begins.
    const int b = (view->stripHeight < kHeaderPictureFromStripHeight || m_headerBottom.isNull()) ? 0 : m_headerBottom.height();
    d->GradientFill(RECT{0, r.top, left, r.bottom - b + 1}, view->palette[kTlHeaderGradientTop],
                    view->palette[kTlHeaderGradientBottom], TRUE);
    d->SetPen(view->palette[kTlHeaderTopLine]);
    d->MoveTo(0, r.top);
    d->LineTo(left, r.top);
    if (b > 0)
        d->DrawBitmapStretched(&m_headerBottom, 0, r.bottom - b + 1, left, b);
    d->SetPen(view->palette[kTlHeaderLeftLine]);
    d->MoveTo(0, r.top);
    d->LineTo(0, r.bottom);
    d->SetPen(view->palette[kTlHeaderDarkLine]);
    d->MoveTo(left - 1, r.top);
    d->LineTo(left - 1, r.bottom);
    // A dark line with a light one to its right makes each separator look engraved.
    for (int x : m_separators) {
        d->SetPen(view->palette[kTlHeaderDarkLine]);
        d->MoveTo(x, r.top);
        d->LineTo(x, r.bottom);
        d->SetPen(view->palette[kTlHeaderLightLine]);
        d->MoveTo(x + 1, r.top);
        d->LineTo(x + 1, r.bottom);
    }
    // A mark is drawn only while its panel is closed, at the x that Layout stored for that state.
    if (!view->volumeTabShown && !m_volumeHiddenMark.isNull())
        d->DrawBitmap(&m_volumeHiddenMark, m_volumeHiddenX, r.bottom - 17);
    if (!view->loopTabShown && !m_loopHiddenMark.isNull())
        d->DrawBitmap(&m_loopHiddenMark, m_loopHiddenX, r.bottom - 17);
}

void CCvTimelineStrip::Paint(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view)
{
    m_header->Paint(d, view);
    for (auto& [value, track] : m_tracks)
        track->Paint(d, view);
    // Comes last, so it darkens the header and tracks already painted. The widgets paint
    // themselves and get their own dimming from SetSoloState.
    if (!m_audible)
        d->ShadeRect(RECT{0, m_rect.top, m_rect.right + 1, m_rect.bottom + 1}, CColor(0), 0.5f);
}

// Tracks come before the header, and the strip itself is the answer only when neither takes the
// point.
BOOL CCvTimelineStrip::HitTest(int x, int y, CCvTimelineCtrlItem** hit)
{
    for (auto& [value, track] : m_tracks)
        if (track->HitTest(x, y, hit))
            return TRUE;
    if (m_header->HitTest(x, y, hit))
        return TRUE;
    return CCvTimelineCtrlItem::HitTest(x, y, hit);
}

BOOL CCvTimelineStrip::HitTestAll(int x, int y, TimelineItemList& list)
{
    for (auto& [value, track] : m_tracks)
        if (track->HitTestAll(x, y, list))
            return TRUE;
    if (m_header->HitTestAll(x, y, list))
        return TRUE;
    return CCvTimelineCtrlItem::HitTestAll(x, y, list);
}

// A track already there is kept with its segments and its old name, so adding the same value twice
// loses nothing.
void CCvTimelineStrip::AddTrack(int trackValue, const QString& name)
{
    if (m_tracks.count(trackValue))
        return;
    m_tracks[trackValue] = CSmartPtr<CCvTimelineTrack>(new CCvTimelineTrack(trackValue, name));
}

void CCvTimelineStrip::RemoveTrack(int trackValue)
{
    m_tracks.erase(trackValue);
}

// Gives a plain pointer, or null for an unknown value. The map holds the reference, so don't keep
// the pointer across RemoveTrack.
CCvTimelineTrack* CCvTimelineStrip::Track(int trackValue) const
{
    auto it = m_tracks.find(trackValue);
    return it == m_tracks.end() ? nullptr : it->second.Get();
}

// FALSE means that the strip has no such track. No track is created on the way, so AddTrack has to
// come first.
BOOL CCvTimelineStrip::AddSegment(int trackValue, int layerIndex, int itemValue, const CMusicTime& start,
                                  const CMusicTime& end, int flags)
{
    CCvTimelineTrack* t = Track(trackValue);
    if (!t)
        return FALSE;
    t->AddSegment(layerIndex, itemValue, start, end, flags);
    return TRUE;
}

void CCvTimelineStrip::SetTrackBitmap(int trackValue, const QImage& bitmap)
{
    if (CCvTimelineTrack* t = Track(trackValue))
        t->SetBitmap(bitmap);
}

BOOL CCvTimelineStrip::SetMarkers(int trackValue, int kind, const std::vector<TIMELINE_MARKER_RECORD>& records)
{
    CCvTimelineTrack* t = Track(trackValue);
    if (!t)
        return FALSE;
    t->SetMarkers(kind, records);
    return TRUE;
}

BOOL CCvTimelineStrip::ResetPlotCaches(int trackValue)
{
    CCvTimelineTrack* t = Track(trackValue);
    if (!t)
        return FALSE;
    t->ResetPlotCaches();
    return TRUE;
}

BOOL CCvTimelineStrip::IsTrackVisible(int trackValue)
{
    CCvTimelineTrack* t = Track(trackValue);
    return t && t->IsVisible();
}

// The value is written only when a track is hit, and on FALSE the caller's variable is unchanged.
BOOL CCvTimelineStrip::TrackAt(int* trackValue, int x, int y)
{
    for (auto& [value, track] : m_tracks) {
        CCvTimelineCtrlItem* hit = nullptr;
        if (track->HitTest(x, y, &hit)) {
            *trackValue = value;
            return TRUE;
        }
    }
    return FALSE;
}

void CCvTimelineStrip::CollectSpan(TIMELINE_VIEW* view, const CMusicTime& start, const CMusicTime& end,
                                   TimelineItemList& list)
{
    for (auto& [value, track] : m_tracks)
        track->CollectSegmentsInSpan(view, start, end, list);
}

void CCvTimelineStrip::BringDragTargetsToFront(const TimelineItemList& dragList)
{
    for (auto& [value, track] : m_tracks)
        track->BringToFront(dragList);
}

// Replaces the caller's list with the rectangles of the widgets placed by the last Layout that had
// a strip. Hidden knobs and loop bars are not among them.
BOOL CCvTimelineStrip::GetExcludeRects(std::vector<RECT>& rects) const
{
    rects = m_exclude;
    return !rects.empty();
}

void CCvTimelineStrip::SetKnobValues(float volume, float treble, float mid, float bass)
{
    // The values must stand in the order of kKnobCodes, because Create fills m_knobs in that
    // order.
    const float values[4] = {volume, treble, mid, bass};
    for (int k = 0; k < 4; ++k)
        if (m_header->m_knobs[k])
            m_header->m_knobs[k]->SetValue(values[k]);
}

// Expects four texts in the same order as the knob values: volume, treble, midrange, bass.
void CCvTimelineStrip::SetKnobToolTips(const QString texts[4])
{
    for (int k = 0; k < 4; ++k)
        if (m_header->m_knobs[k])
            m_header->m_knobs[k]->SetToolTip(texts[k]);
}

// Call this after Create: the knobs and tabs that don't exist yet are skipped, and nothing gives
// them their pictures later. The header picture also goes to the tabs, as their bottom part.
void CCvTimelineStrip::SetKnobBitmaps(COLORREF textColour, const CBitmapDraw* strip, const CBitmapDraw* background,
                                      const QString& face, const QImage& header)
{
    for (auto& knob : m_header->m_knobs) {
        if (!knob)
            continue;
        knob->SetBitmaps(strip, background);
        knob->SetTextStyle(textColour, face);
    }
    // copy() makes an image with its own pixels, so the strip doesn't depend on the caller's
    // buffer.
    m_headerBottom = header.copy();
    if (m_volumeTab)
        m_volumeTab->m_bottom = CBitmapDraw(header.copy());
    if (m_loopTab)
        m_loopTab->m_bottom = CBitmapDraw(header.copy());
}

// The pictures go straight to the bars and are not kept here, so bars made later would have none.
void CCvTimelineStrip::SetToolBarBitmaps(const CStateBitmaps& loopMarkers, const CStateBitmaps& loopLengths,
                                         const CStateBitmaps& solo)
{
    if (m_loopMarkers)
        m_loopMarkers->SetStateBitmaps(loopMarkers);
    if (m_loopLengths)
        m_loopLengths->SetStateBitmaps(loopLengths);
    if (m_header->m_solo)
        m_header->m_solo->SetStateBitmaps(solo);
}

void CCvTimelineStrip::SetBitmaps(const QImage& openTab, const QImage& closedTab, const QImage& volumeHidden,
                                  const QImage& loopHidden)
{
    m_openTab = openTab.copy();
    m_closedTab = closedTab.copy();
    m_volumeHiddenMark = volumeHidden.copy();
    m_loopHiddenMark = loopHidden.copy();
    // A tab looks the same in all four button states, as open and closed are told apart by
    // swapping the picture. Both start with the open one until UpdateTabs chooses by the view.
    for (CCvTimelineToolBar* tab : {m_volumeTab.data(), m_loopTab.data()})
        if (tab)
            tab->SetBitmaps(m_openTab, m_openTab, m_openTab, m_openTab);
}

// Needs to run whenever a panel is opened or closed, or the view's palette changes, because the
// tabs hold copies of the state and colours.
void CCvTimelineStrip::UpdateTabs(TIMELINE_VIEW* view)
{
    const std::pair<CCvTimelineToolBar*, int> tabs[2] = {{m_volumeTab.data(), view->volumeTabShown},
                                                         {m_loopTab.data(), view->loopTabShown}};
    for (auto [tab, open] : tabs) {
        if (!tab)
            continue;
        const QImage& picture = open ? m_openTab : m_closedTab;
        // When the picture for this state is missing, the tab keeps the one it had, while its open
        // flag and colours still change.
        if (!picture.isNull())
            tab->SetBitmaps(picture, picture, picture, picture);
        tab->m_open = open;
        tab->m_arrow = view->palette[kTlTabArrow];
        tab->m_gradientTop = view->palette[kTlHeaderGradientTop];
        tab->m_gradientBottom = view->palette[kTlHeaderGradientBottom];
        tab->update();
    }
}

void CCvTimelineStrip::EnableLoopButtons(BOOL enable)
{
    // Each id is sent to both bars, though it belongs to only one of them, so the list needs no
    // split by bar.
    for (int id : kLoopButtons) {
        if (m_loopMarkers)
            m_loopMarkers->SetButtonEnabled(id, enable);
        if (m_loopLengths)
            m_loopLengths->SetButtonEnabled(id, enable);
    }
    if (m_loopMarkers)
        m_loopMarkers->update();
    if (m_loopLengths)
        m_loopLengths->update();
}

// The dimming follows audible and the button's check follows solo, so a strip can be dimmed
// whether or not its solo button is checked.
void CCvTimelineStrip::SetSoloState(BOOL audible, BOOL solo)
{
    const float dim = audible ? 0.0f : kMutedDim;
    if (m_header->m_solo) {
        m_header->m_solo->SetButtonChecked(kTlCmdSolo, solo);
        m_header->m_solo->SetDim(dim);
    }
    for (auto& knob : m_header->m_knobs)
        if (knob)
            knob->SetDim(dim);
    for (CCvToolBar* bar : {m_loopMarkers.data(), m_loopLengths.data(), static_cast<CCvToolBar*>(m_volumeTab.data()),
                            static_cast<CCvToolBar*>(m_loopTab.data())})
        if (bar)
            bar->SetDim(dim);
    // Only stored here. The shading over the strip changes with the next Paint.
    m_audible = audible;
}
