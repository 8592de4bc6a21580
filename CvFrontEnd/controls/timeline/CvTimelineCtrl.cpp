/*
 * Holds the view state in m_view and drives the strips, cursors and range edges that are laid out
 * and painted from it. Scrolling, resizing, zooming and a new origin or length all end in
 * UpdateVisibleRange, which recomputes the scroll limit and visible times, lays out the items and
 * then notifies the window. Anchored zooms take a time and its pixel first, change the scale, then
 * scroll so that the time stays at that pixel. User actions that move the view or the edit cursor
 * can set a hold, counted down by OnTimer, during which auto-scroll leaves the view alone.
 */
#include "CvTimelineCtrl.h"

#include <QRegion>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kEditCursorMargin = 100;  // pixels between the view's left edge and a revealed edit cursor
constexpr float kDefaultZoomLevel = 10.0f;

// Pixel sums kept well inside int: a huge mix length or origin at a fine zoom would overflow.
int ClampPixels(long long v)
{
    // Callers add in long long and clamp before narrowing, since the sum itself could already
    // overflow an int.
    constexpr long long kLimit = 1LL << 30;
    return int(std::clamp(v, -kLimit, kLimit));
}

}  // namespace

// The play and performance cursors are of the same kind and differ only in the second argument.
// All five items live as long as the control, so the layout and paint code uses them without null
// checks.
CCvTimelineCtrl::CCvTimelineCtrl()
    : m_editCursor(new CCvTimelineCursor(CCvTimelineCursor::kEdit, 0)),
      m_playCursor(new CCvTimelineCursor(CCvTimelineCursor::kPlay, 0)),
      m_performanceCursor(new CCvTimelineCursor(CCvTimelineCursor::kPlay, 1)),
      m_rangeStart(new CCvTimelineRangeEdge()),
      m_rangeEnd(new CCvTimelineRangeEdge())
{
    for (int i = 0; i < 16; ++i)
        m_texts.text[i] = QString();
}

CCvTimelineCtrl::~CCvTimelineCtrl()
{
    // References to single items and the drag and selection lists are let go before the strips
    // themselves.
    m_contextItem.Release();
    m_hover.Release();
    m_dragList.clear();
    m_selection.clear();
    m_strips.clear();
}

void CCvTimelineCtrl::SetCallbacks(ICvTimelineCtrlCallback* owner, ICvTimelineCtrlWndCallback* window)
{
    m_view.owner = owner;
    m_window = window;
}

void CCvTimelineCtrl::CreateStrips(QWidget* parent)
{
    // The drag list and selection are emptied along with the old strips, so neither carries over
    // to the new set.
    m_strips.clear();
    m_dragList.clear();
    m_selection.clear();
    for (int i = 0; i < kStripCount; ++i) {
        CSmartPtr<CCvTimelineStrip> strip(new CCvTimelineStrip());
        strip->SetItemValue(i);
        strip->Create(parent);
        strip->EnableLoopButtons(m_loopButtonsEnabled);
        m_strips.push_back(std::move(strip));
    }
    // Sets up the tabs but gives the strips no rectangles; they get those from the next
    // LayoutStrips.
    for (auto& s : m_strips)
        s->UpdateTabs(&m_view);
}

void CCvTimelineCtrl::Invalidate()
{
    if (m_window)
        m_window->Invalidate();
}

void CCvTimelineCtrl::InvalidateRect(const RECT& r)
{
    if (m_window && !r.IsEmpty())
        m_window->InvalidateRect(r);
}

// ---- content -------------------------------------------------------------------------------

void CCvTimelineCtrl::AddSpan(const CMusicTime& start, const CMusicTime& end, int trackValue)
{
    m_view.spans.push_back(TIMELINE_SPAN{start, end, trackValue});
    // Keeps the spans ordered by start. The stable sort leaves spans with equal starts in the
    // order they were added.
    std::stable_sort(m_view.spans.begin(), m_view.spans.end(),
                     [](const TIMELINE_SPAN& a, const TIMELINE_SPAN& b) { return a.start < b.start; });
}

void CCvTimelineCtrl::RemoveSpans(int trackValue)
{
    std::erase_if(m_view.spans, [trackValue](const TIMELINE_SPAN& s) { return s.trackValue == trackValue; });
}

BOOL CCvTimelineCtrl::AddTrack(int trackValue, int stripIndex, const QString& name, const CMusicTime& start,
                               const CMusicTime& end)
{
    // The span is recorded whether or not a strip takes the track, so FALSE means only that the
    // index matched no strip.
    AddSpan(start, end, trackValue);
    if (stripIndex < 0 || stripIndex >= int(m_strips.size()))
        return FALSE;
    m_strips[size_t(stripIndex)]->AddTrack(trackValue, name);
    return TRUE;
}

void CCvTimelineCtrl::RemoveTrack(int trackValue)
{
    for (auto& s : m_strips)
        s->RemoveTrack(trackValue);
    RemoveSpans(trackValue);
    // The whole selection goes, not just the items of this track.
    ClearSelection();
}

void CCvTimelineCtrl::AddSegment(int trackValue, int layerIndex, int itemValue, const CMusicTime& start,
                                 const CMusicTime& end, int flags)
{
    for (auto& s : m_strips)
        s->AddSegment(trackValue, layerIndex, itemValue, start, end, flags);
}

void CCvTimelineCtrl::SetTrackBitmap(int trackValue, const QImage& bitmap)
{
    for (auto& s : m_strips)
        s->SetTrackBitmap(trackValue, bitmap);
}

void CCvTimelineCtrl::SetMarkers(int trackValue, int kind, const std::vector<TIMELINE_MARKER_RECORD>& records)
{
    if (kind & kTlRulerKinds)
        return;  // ruler marks belong to the window's bottom ruler
    for (auto& s : m_strips)
        s->SetMarkers(trackValue, kind, records);
}

BOOL CCvTimelineCtrl::RefreshTrack(int trackValue)
{
    // The first strip that reports a reset answers for the track. FALSE therefore means either
    // that no strip did or that the track is not visible.
    for (auto& s : m_strips)
        if (s->ResetPlotCaches(trackValue))
            return s->IsTrackVisible(trackValue);
    return FALSE;
}

// ---- snapping --------------------------------------------------------------------------------

void CCvTimelineCtrl::SetSnapEnabled(BOOL enabled)
{
    m_view.snapEnabled = enabled;
    Invalidate();
}

void CCvTimelineCtrl::SetSnapGrid(int code)
{
    CMusicTime grid;
    // A code that cannot be converted leaves the current grid in place.
    if (FAILED(grid.SetNoteValue(code)))
        return;
    m_view.snapGrid = grid;
    Invalidate();
}

std::vector<int> CCvTimelineCtrl::BuildGridLines() const
{
    std::vector<int> xs;
    TimelineBuildGridLines(&m_view, xs);
    return xs;
}

// ---- view ------------------------------------------------------------------------------------

void CCvTimelineCtrl::ComputeScrollLimit()
{
    const int width = m_view.trackArea.Width();
    // Subtracting a negative share lets the view scroll past the end of the mix. With 5000 pixels
    // of content and a width of 900 the limit is 5000 + 599 = 5599. SetScrollPos then allows at
    // most 5599 - 900 = 4699, which leaves the end 301 pixels from the left edge.
    m_scrollLimit = ClampPixels((long long)(m_length - m_view.origin).DivRound(m_view.scale) - int(double(width) * -0.666));
}

void CCvTimelineCtrl::SetScrollPos(int pixels)
{
    ComputeScrollLimit();
    pixels = std::min(pixels, ClampPixels((long long)m_scrollLimit - m_view.trackArea.Width()));
    // Applied after the upper bound so that 0 wins when the content is too short to scroll and
    // that bound is negative.
    pixels = std::max(pixels, 0);
    m_view.scroll = pixels;
    m_view.scrollRemainder = 0;
    UpdateVisibleRange();
}

void CCvTimelineCtrl::UpdateVisibleRange()
{
    // The order matters: the visible times are derived from the current scroll, scale and origin,
    // the items are laid out from those times, and the window hears of the change only once all of
    // it agrees.
    ComputeScrollLimit();
    m_view.visibleStart = XToTime(m_view.trackArea.left);
    m_view.visibleEnd = XToTime(m_view.trackArea.right - 1);
    LayoutStrips();
    if (m_window) {
        m_window->UpdateScrollBar();
        m_window->OnViewChanged();
    }
    Invalidate();
}

void CCvTimelineCtrl::SetOrigin(const CMusicTime* t)
{
    // The scroll moves by the origin difference so every time keeps its pixel.
    m_view.scroll = ClampPixels((long long)m_view.scroll + (m_view.origin - *t).DivRound(m_view.scale));
    m_view.origin = *t;
    UpdateVisibleRange();
}

void CCvTimelineCtrl::SetLength(const CMusicTime* t)
{
    m_length = *t;
    UpdateVisibleRange();
}

void CCvTimelineCtrl::Layout(int height, int width)
{
    // Each tab takes a wide or a narrow column left of the tracks: 128 + 102 = 230 pixels with
    // both shown, 37 + 38 = 75 with both hidden. Height is the first parameter, width the second.
    const int left = (m_view.volumeTabShown ? 128 : 37) + (m_view.loopTabShown ? 102 : 38);
    m_view.trackArea = RECT{left, 18, width, height - 33};
    m_view.client = RECT{0, 0, width, height};
    UpdateVisibleRange();
}

void CCvTimelineCtrl::LayoutStrips()
{
    if (m_strips.empty())
        return;
    const RECT& area = m_view.trackArea;
    // Heights stay fractional so that rounding does not add up from strip to strip. Four strips
    // over 350 pixels from top 18 are 87.5 each and start at 18, 105, 193 and 280.
    const float h = float(area.bottom - area.top) / float(m_strips.size());
    m_view.stripHeight = int(h);
    float y = float(area.top);
    for (size_t i = 0; i < m_strips.size(); ++i) {
        RECT r{area.left, int(y), area.right, int(y + h) - 1};
        // The last strip ends at the area's bottom and takes up whatever rounding left over.
        if (i + 1 == m_strips.size())
            r.bottom = area.bottom;
        m_strips[i]->Layout(&m_view, &r, nullptr);
        y += h;
    }
    // Cursors and range edges depend on the same scroll and scale, so they are laid out again
    // whenever the strips are.
    m_editCursor->Layout(&m_view, nullptr, nullptr);
    m_playCursor->Layout(&m_view, nullptr, nullptr);
    m_performanceCursor->Layout(&m_view, nullptr, nullptr);
    LayoutRangeEdges();
}

void CCvTimelineCtrl::LayoutRangeEdges()
{
    m_rangeStart->Layout(&m_view, nullptr, nullptr);
    m_rangeEnd->Layout(&m_view, nullptr, nullptr);
}

void CCvTimelineCtrl::ShowVolumeTab(BOOL show)
{
    m_view.volumeTabShown = show;
    for (auto& s : m_strips)
        s->UpdateTabs(&m_view);
    // The tab widths decide where the track area begins. The client rectangle starts at 0,0, so
    // its bottom and right are the height and width.
    Layout(m_view.client.bottom, m_view.client.right);
}

void CCvTimelineCtrl::ShowLoopTab(BOOL show)
{
    m_view.loopTabShown = show;
    for (auto& s : m_strips)
        s->UpdateTabs(&m_view);
    Layout(m_view.client.bottom, m_view.client.right);
}

void CCvTimelineCtrl::EnableLoopButtons(BOOL enable)
{
    if (enable == m_loopButtonsEnabled)
        return;
    // Remembered as well as passed on, because CreateStrips applies it to the strips it makes
    // later.
    m_loopButtonsEnabled = enable;
    for (auto& s : m_strips)
        s->EnableLoopButtons(enable);
}

void CCvTimelineCtrl::SetStripKnobValues(int stripIndex, float volume, float treble, float mid, float bass)
{
    if (stripIndex < 0 || stripIndex >= int(m_strips.size()))
        return;
    m_strips[size_t(stripIndex)]->SetKnobValues(volume, treble, mid, bass);
}

void CCvTimelineCtrl::SetKnobToolTips(const QString texts[16])
{
    for (auto& s : m_strips)
        s->SetKnobToolTips(texts);
    for (int i = 0; i < 16; ++i)
        m_texts.text[i] = texts[i];
}

// ---- zoom ------------------------------------------------------------------------------------

void CCvTimelineCtrl::ApplyZoom(float level)
{
    // Tested before the clamp, since std::clamp would let NaN through to the integer conversion
    // below.
    if (std::isnan(level))
        level = kDefaultZoomLevel;
    level = std::clamp(level, 0.0f, kMaxZoomLevel);
    m_zoom = level;
    // A whole level doubles the time per pixel. The power is cut to an integer, so level 3 gives 8
    // and level 3.5 gives 11. The lower clamp at 0 keeps the multiplier at 1 or more, so the scale
    // never becomes zero through it.
    const int m = int(std::pow(2.0, double(level)));
    CMusicTime scale(0.25);
    scale.Div1024().MultiplyInt(m);
    m_view.scale = scale;
}

void CCvTimelineCtrl::SetZoomLevel(float level)
{
    ApplyZoom(level);
    UpdateVisibleRange();
}

CMusicTime CCvTimelineCtrl::GetZoomAnchor(int* x)
{
    // The edit cursor is preferred to the play cursor, and the middle of the track area serves
    // when neither is in view. Call it before ApplyZoom: it reads the visible range and scale of
    // the old zoom.
    for (CCvTimelineCursor* c : {m_editCursor.Get(), m_playCursor.Get()}) {
        if (m_view.visibleStart <= c->m_time && c->m_time <= m_view.visibleEnd && TimeToX(c->m_time, x))
            return c->m_time;
    }
    *x = (m_view.trackArea.left + m_view.trackArea.right) / 2;
    return XToTime(*x);
}

void CCvTimelineCtrl::KeepTimeAtX(const CMusicTime& t, int x)
{
    // A time 1000 pixels from the origin, wanted at x 430 with the track area starting at 230,
    // needs scroll 1000 + 230 - 430 = 800. SetScrollPos may limit the result, and near either end
    // of the mix the time then shifts from x.
    SetScrollPos(ClampPixels((long long)(t - m_view.origin).DivRound(m_view.scale) + m_view.trackArea.left - x));
}

void CCvTimelineCtrl::ZoomAround(float level, const CMusicTime& t, int x)
{
    ApplyZoom(level);
    KeepTimeAtX(t, x);
}

void CCvTimelineCtrl::ZoomIn()
{
    int x = 0;
    const CMusicTime t = GetZoomAnchor(&x);
    ZoomAround(m_zoom - 1.0f, t, x);
}

void CCvTimelineCtrl::ZoomOut()
{
    int x = 0;
    const CMusicTime t = GetZoomAnchor(&x);
    ZoomAround(m_zoom + 1.0f, t, x);
}

void CCvTimelineCtrl::ZoomInAtMouse()
{
    // XToTime is evaluated as an argument, before ZoomAround changes the scale, so it gives the
    // time now under the mouse.
    ZoomAround(m_zoom - 1.0f, XToTime(m_lastX), m_lastX);
}

void CCvTimelineCtrl::ZoomOutAtMouse()
{
    ZoomAround(m_zoom + 1.0f, XToTime(m_lastX), m_lastX);
}

void CCvTimelineCtrl::SetZoom(float p)
{
    int x = 0;
    const CMusicTime t = GetZoomAnchor(&x);
    // p runs against the level: 1 gives level 0, the finest zoom, and 0 gives kMaxZoomLevel.
    ZoomAround((1.0f - p) * kMaxZoomLevel, t, x);
}

void CCvTimelineCtrl::ZoomByWheel(int x, int, int dx, int dy)
{
    HoldAutoScroll(kAutoScrollHold);
    const CMusicTime t = XToTime(x);
    // Ten pixels of dy make one level, a factor of two; positive dy zooms out. The horizontal part
    // is applied afterwards, to the scroll the zoom has just set, and a positive dx moves the
    // content right.
    ZoomAround(m_zoom + float(dy) * 0.1f, t, x);
    SetScrollPos(ClampPixels((long long)m_view.scroll - dx));
    if (m_window)
        m_window->UpdateNow();
    if (m_view.owner)
        m_view.owner->OnZoomChanged();
}

// ---- auto-scroll and cursors -------------------------------------------------------------------

void CCvTimelineCtrl::HoldAutoScroll(int ticks)
{
    m_autoScrollHold = ticks;
    // With a nonzero count this returns at once; a count of 0 ends the hold and follows the cursor
    // immediately.
    AutoScroll();
}

void CCvTimelineCtrl::AutoScroll()
{
    if (m_autoScrollHold != 0)
        return;
    // An active play cursor takes precedence; the performance cursor is followed only while the
    // play cursor's state is 0.
    if (m_playCursor->m_state != 0)
        EnsureVisible(m_playCursor->m_time, TRUE);
    else if (m_performanceCursor->m_state != 0)
        EnsureVisible(m_performanceCursor->m_time, TRUE);
}

void CCvTimelineCtrl::EnsureVisible(const CMusicTime& t, BOOL follow)
{
    // The view moves only when t lies outside it. A followed cursor then lands on the left edge,
    // with the full width ahead of it, while the edit cursor lands 100 pixels in so that what
    // precedes it can be seen.
    if (t < m_view.visibleStart || t > m_view.visibleEnd)
        SetScrollPos(ClampPixels((long long)(t - m_view.origin).DivRound(m_view.scale) - (follow ? 0 : kEditCursorMargin)));
}

void CCvTimelineCtrl::OnTimer()
{
    m_view.blinkPhase = !m_view.blinkPhase;
    InvalidateRect(m_editCursor->GetRect());
    // Counted down before the call below, so the tick that reaches 0 already scrolls.
    if (m_autoScrollHold > 0)
        --m_autoScrollHold;
    AutoScroll();
}

void CCvTimelineCtrl::SetEditCursor(const CMusicTime& time)
{
    HoldAutoScroll(kAutoScrollHold);
    // The old position has to be invalidated before the cursor moves, or its line would stay on
    // screen.
    InvalidateRect(m_editCursor->GetRect());
    CMusicTime t = time;
    SnapTime(&t);
    // Scrolling comes before the final layout because the cursor's pixel depends on the scroll.
    EnsureVisible(t, FALSE);
    m_editCursor->m_time = t;
    m_editCursor->m_state = 1;
    m_editCursor->Layout(&m_view, nullptr, nullptr);
    // In this drag mode the range's end follows the edit cursor. The whole view is repainted, as
    // the area between the edges changes too.
    if (m_dragMode == 6) {
        m_rangeEnd->m_time = t;
        LayoutRangeEdges();
        Invalidate();
    } else {
        InvalidateRect(m_editCursor->GetRect());
    }
}

void CCvTimelineCtrl::SetCursor(CCvTimelineCursor* cursor, const CMusicTime& t, int state)
{
    const RECT old = cursor->GetRect();
    const int oldState = cursor->m_state;
    cursor->m_time = t;
    cursor->m_state = state;
    cursor->Layout(&m_view, nullptr, nullptr);
    // A move too small to change the rectangle costs no repaint, though the new time is stored.
    if (old == cursor->GetRect() && oldState == state)
        return;
    InvalidateRect(old);
    InvalidateRect(cursor->GetRect());
}

void CCvTimelineCtrl::SetPlayCursor(const CMusicTime& t, int state)
{
    SetCursor(m_playCursor.Get(), t, state);
}

void CCvTimelineCtrl::SetPerformanceCursor(const CMusicTime& t, int state)
{
    SetCursor(m_performanceCursor.Get(), t, state);
}

void CCvTimelineCtrl::MoveEditCursorByGrid(int steps)
{
    CMusicTime t = m_editCursor->m_time;
    // Without an owner the cursor does not move at all.
    if (StepByGrid(&t, steps) && m_view.owner) {
        SetEditCursor(t);
        m_view.owner->OnEditCursorMoved(t);
    }
}

// ---- range -------------------------------------------------------------------------------------

BOOL CCvTimelineCtrl::GetRange(CMusicTime* start, CMusicTime* end)
{
    // The edges may have been dragged past each other, so callers get them sorted. The outputs are
    // left untouched when no range is shown.
    if (!m_rangeStart->m_shown)
        return FALSE;
    *start = std::min(m_rangeStart->m_time, m_rangeEnd->m_time);
    *end = std::max(m_rangeStart->m_time, m_rangeEnd->m_time);
    return TRUE;
}

void CCvTimelineCtrl::SetRangeActive(BOOL active)
{
    m_rangeStart->m_shown = active;
    m_rangeEnd->m_shown = active;
    LayoutRangeEdges();
    Invalidate();
}

// ---- paint -------------------------------------------------------------------------------------

void CCvTimelineCtrl::Paint(CDrawUtilPlatformIndependent* d, const RECT& clip, BOOL focused, QPainter* dc)
{
    // Refreshed before any painting, because the strips, cursors and edges read the range, clip
    // and focus from m_view.
    m_view.rangeShown = GetRange(&m_view.rangeStart, &m_view.rangeEnd);
    m_view.update = clip;
    m_view.focused = focused;
    const RECT& area = m_view.trackArea;

    // All backgrounds go first, so the grid lines lie over them and under the strips' content.
    for (auto& s : m_strips)
        s->PaintBackground(d, &m_view);

    const std::vector<int> gridLines = BuildGridLines();  // empty while snapping is off
    if (!gridLines.empty()) {
        d->SetPen(m_view.palette[kTlGrid]);
        for (int x : gridLines) {
            if (x < clip.left || x >= clip.right)
                continue;
            d->MoveTo(x, area.top);
            d->LineTo(x, area.bottom);
        }
    }

    for (auto& s : m_strips) {
        s->Paint(d, &m_view);
        std::vector<RECT> rects;
        // Areas a strip has reserved are cut from the clip once it is painted, so later drawing
        // through dc cannot cover them. The cuts add up from strip to strip and are still in force
        // when Paint returns. A null dc skips this.
        if (dc && s->GetExcludeRects(rects)) {
            QRegion region = dc->hasClipping() ? dc->clipRegion() : QRegion(m_view.client.ToQRect());
            for (const RECT& r : rects)
                region -= QRegion(r.ToQRect());
            dc->setClipRegion(region);
        }
    }

    if (m_dropHighlight) {
        const CColor c = m_view.palette[kTlDropHighlight];
        const LONG l = area.left, t = area.top, b = area.bottom, r = area.right;
        // A bar and two arms form a bracket at the left edge, and the shade then covers the track
        // area inside a 2 pixel margin.
        d->FillSolidRect(RECT{l + 5, t + 2, l + 10, b - 2}, c);
        d->FillSolidRect(RECT{l + 5, t + 2, l + 19, t + 7}, c);
        d->FillSolidRect(RECT{l + 5, b - 7, l + 19, b - 2}, c);
        d->ShadeRect(RECT{l + 2, t + 2, r - 2, b - 2}, c, 0.5f);
    }

    m_editCursor->Paint(d, &m_view);
    m_playCursor->Paint(d, &m_view);
    m_performanceCursor->Paint(d, &m_view);
    d->SetPen(m_view.palette[kTlTrackAreaRightLine]);
    d->MoveTo(area.right - 1, area.top);
    d->LineTo(area.right - 1, area.bottom);
    m_rangeStart->Paint(d, &m_view);
    m_rangeEnd->Paint(d, &m_view);

    // -1 means that there is no drop position. The line is drawn last, over everything else, with
    // an inverting pen.
    if (m_dropX != -1) {
        d->SetInvertPen();
        d->MoveTo(m_dropX, area.top);
        d->LineTo(m_dropX, area.bottom);
    }
}
