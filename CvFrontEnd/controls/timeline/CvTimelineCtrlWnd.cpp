/*
 * Hosts the timeline control in a Qt widget and relays between it, the child widgets and an owner.
 * Mouse, scroll and timer input goes down into m_ctrl, which calls back for repaints, tool tips,
 * scroll-bar updates and view changes; OnViewChanged then relabels the rulers. Value edits, knob
 * turns and strip commands go to m_owner, which may be null and is tested before use. The view
 * inside m_ctrl holds the scale, scroll and track area that the rulers and the scroll bar are set
 * from.
 */
#include "CvTimelineCtrlWnd.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cstdlib>

#include "FloatEdit.h"
#include "IMixManager.h"

// ---- creation

CCvTimelineCtrlWnd::CCvTimelineCtrlWnd(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("TimelineWindow%1").arg(kControlId));
    setFocusPolicy(Qt::ClickFocus);
    // Moves must arrive with no button held, because OnMouseMove also picks the hover cursor.
    setMouseTracking(true);
    // Qt does not clear the background first, so Render and the child widgets must cover the whole
    // client area between them.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // From here on the control can call this window, so UpdateScrollBar and OnViewChanged test for
    // children that do not exist yet. The owner stays null until SetCallback.
    m_ctrl.SetCallbacks(nullptr, this);

    m_scrollBar = new CCvScrollBar(Qt::Horizontal, this);
    m_scrollBar->setObjectName(QStringLiteral("ScrollBar%1").arg(kScrollBarId));
    // A placeholder size, as for the rulers below: LayoutChildren sets the real geometry on the
    // first resize.
    m_scrollBar->setGeometry(0, 0, 100, 100);
    m_scrollBar->show();
    connect(m_scrollBar.data(), &CCvScrollBar::scrolled, this, &CCvTimelineCtrlWnd::Scroll, Qt::DirectConnection);

    m_timer.setInterval(kTimerMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_ctrl.OnTimer(); });
    m_timer.start();

    // The strips must exist before ConnectKnobs, which walks their headers to find the knobs.
    m_ctrl.CreateStrips(this);
    ConnectKnobs();
    m_tip.Create(this);

    m_topRuler = new CCvRulerCtrl(this, this);
    m_topRuler->setObjectName(QStringLiteral("TopRuler%1").arg(kRulerId));
    m_topRuler->setGeometry(0, 0, 100, 100);
    m_topRuler->show();
    m_bottomRuler = new CCvRulerCtrl(this, this);
    m_bottomRuler->setObjectName(QStringLiteral("BottomRuler%1").arg(kRulerId));
    m_bottomRuler->setGeometry(0, 0, 100, 100);
    m_bottomRuler->SetZoomDragMode(0);
    m_bottomRuler->show();
    // The filter lets eventFilter take the bottom ruler's context menu before the ruler handles
    // it.
    for (CCvRulerCtrl* ruler : {m_topRuler.data(), m_bottomRuler.data()})
        ruler->installEventFilter(this);
    // Labels made before the top ruler's first paint could not be spaced: relabel once it has
    // measured them, after that paint.
    connect(m_topRuler.data(), &CCvRulerCtrl::labelWidthsMeasured, this, &CCvTimelineCtrlWnd::OnViewChanged,
            Qt::QueuedConnection);
}

// Cuts the callback links in order while the members are still alive. The child widgets are
// deleted later, by the QWidget destructor, when m_ctrl and m_owner are already gone.
CCvTimelineCtrlWnd::~CCvTimelineCtrlWnd()
{
    m_timer.stop();
    m_owner = nullptr;
    // An open editor outlives this body and can still lose the focus while it is torn down.
    // Without the disconnect that would run OnEditorLeft on a half-destroyed window.
    if (m_editor)
        m_editor->disconnect(this);
    // The rulers call back into this window: detach them before the members go.
    for (CCvRulerCtrl* ruler : {m_topRuler.data(), m_bottomRuler.data()})
        if (ruler)
            ruler->SetCallback(nullptr);
    m_ctrl.SetCallbacks(nullptr, nullptr);
}

// Routes each knob of each strip to the one slot OnKnobChanged, which tells them apart by the id
// in the signal. Strips without a header and empty knob places are skipped.
void CCvTimelineCtrlWnd::ConnectKnobs()
{
    for (int s = 0; s < CCvTimelineCtrl::kStripCount; ++s) {
        CCvTimelineStrip* strip = m_ctrl.Strip(s);
        if (!strip || !strip->Header())
            continue;
        for (auto& knob : strip->Header()->m_knobs)
            if (knob)
                connect(knob.data(), &CCvKnobCtrl::knobChanged, this, &CCvTimelineCtrlWnd::OnKnobChanged,
                        Qt::DirectConnection);
    }
}

// ---- set-up

void CCvTimelineCtrlWnd::SetEngine(IUnknown* engine)
{
    // Only the pointer is kept, with no reference taken. Passing null just clears it.
    m_engine = engine;
    if (!engine)
        return;
    void* p = nullptr;
    if (SUCCEEDED(engine->QueryInterface(IID_IMixManager, &p)) && p) {
        auto* mix = static_cast<IMixManager*>(p);
        mix->SetStripCount(CCvTimelineCtrl::kStripCount);
        // Balances the reference that QueryInterface added; the mix manager is not kept.
        mix->Release();
    }
}

void CCvTimelineCtrlWnd::SetCallback(ICvTimelineCtrlCallback* owner)
{
    m_owner = owner;
    m_ctrl.SetCallbacks(owner, this);
}

void CCvTimelineCtrlWnd::SetCursors(const QCursor cursors[kCursorCount])
{
    for (int i = 0; i < kCursorCount; ++i)
        m_cursors[i] = cursors[i];
    // Until this is set, UpdateCursor leaves the cursor as it is for hover kinds 6 to 10.
    m_cursorsSet = true;
}

void CCvTimelineCtrlWnd::ApplyRulerColors()
{
    const CColor* palette = Palette();
    // Roles 1 to 5 read entries 51 to 55 for the top ruler and 58 to 62 for the bottom one; role
    // 3, for example, takes 53 and 60. The entries between and after them hold the text and tick
    // colours.
    for (int role = 1; role <= 5; ++role) {
        m_topRuler->SetColor(role, palette[50 + role]);
        m_bottomRuler->SetColor(role, palette[57 + role]);
    }
    m_topRuler->SetTextColor(palette[56]);
    m_topRuler->SetTickColor(palette[57]);
    m_bottomRuler->SetTextColor(palette[63]);
    m_bottomRuler->SetTickColor(palette[64]);
    for (CCvRulerCtrl* ruler : {m_topRuler.data(), m_bottomRuler.data()}) {
        ruler->SetBorderColors(palette[kTlHeaderLeftLine], palette[kTlTrackAreaRightLine]);
        ruler->update();
    }
}

// ---- content

BOOL CCvTimelineCtrlWnd::AddTrack(int trackValue, int stripIndex, const QString& name, const CMusicTime& start,
                                  const CMusicTime& end)
{
    return m_ctrl.AddTrack(trackValue, stripIndex, name, start, end);
}

void CCvTimelineCtrlWnd::RemoveTrack(int trackValue)
{
    m_ctrl.RemoveTrack(trackValue);
    // Marks sent through SetMarkers with a ruler kind live in the bottom ruler, not in the
    // control, so they have to be dropped separately.
    m_bottomRuler->RemoveTrackMarks(trackValue);
    m_bottomRuler->update();
}

void CCvTimelineCtrlWnd::AddSegment(int trackValue, int layerIndex, int itemValue, const CMusicTime& start,
                                    const CMusicTime& end, int flags)
{
    m_ctrl.AddSegment(trackValue, layerIndex, itemValue, start, end, flags);
}

void CCvTimelineCtrlWnd::SetMarkers(int trackValue, int kind, const std::vector<TIMELINE_MARKER_RECORD>& records)
{
    // One shared bit with kTlRulerKinds is enough to send the whole list to the bottom ruler; the
    // control then sees none of it.
    if (kind & kTlRulerKinds) {
        for (const TIMELINE_MARKER_RECORD& r : records)
            m_bottomRuler->AddMark(r.time, r.value, r.objectId, kind, trackValue);
        // New marks need positions for the current view: OnViewChanged places them and repaints
        // the ruler.
        OnViewChanged();
        return;
    }
    m_ctrl.SetMarkers(trackValue, kind, records);
}

void CCvTimelineCtrlWnd::SetTrackBitmap(int trackValue, const BYTE* packed, size_t length)
{
    const QImage image = DecodePackedBitmap(packed, length);
    // Data that does not decode leaves the track's present picture alone.
    if (!image.isNull())
        m_ctrl.SetTrackBitmap(trackValue, image);
}

void CCvTimelineCtrlWnd::RefreshTrack(int trackValue)
{
    if (m_ctrl.RefreshTrack(trackValue))
        Invalidate();
}

void CCvTimelineCtrlWnd::SetOrigin(const CMusicTime& t) { m_ctrl.SetOrigin(&t); }
void CCvTimelineCtrlWnd::SetLength(const CMusicTime& t) { m_ctrl.SetLength(&t); }

void CCvTimelineCtrlWnd::SetSnapEnabled(BOOL enabled)
{
    m_ctrl.SetSnapEnabled(enabled);
    Invalidate();
}

void CCvTimelineCtrlWnd::SetSnapGrid(int code)
{
    m_ctrl.SetSnapGrid(code);
    Invalidate();
}

void CCvTimelineCtrlWnd::SetPlayCursor(const CMusicTime& t, int state) { m_ctrl.SetPlayCursor(t, state); }
void CCvTimelineCtrlWnd::SetPerformanceCursor(const CMusicTime& t, int state)
{
    m_ctrl.SetPerformanceCursor(t, state);
}
void CCvTimelineCtrlWnd::ClearSelection() { m_ctrl.ClearSelection(); }
void CCvTimelineCtrlWnd::SetDropPosition(BOOL atTime, BOOL hide, int x, int y)
{
    m_ctrl.SetDropPosition(atTime, hide, x, y);
}
void CCvTimelineCtrlWnd::ClearDropPosition() { m_ctrl.ClearDropPosition(); }
void CCvTimelineCtrlWnd::ShowVolumeTab(BOOL show) { m_ctrl.ShowVolumeTab(show); }
void CCvTimelineCtrlWnd::ShowLoopTab(BOOL show) { m_ctrl.ShowLoopTab(show); }
void CCvTimelineCtrlWnd::EnableLoopButtons(BOOL enable) { m_ctrl.EnableLoopButtons(enable); }

void CCvTimelineCtrlWnd::SetStripKnobValues(int stripIndex, float volume, float treble, float mid, float bass)
{
    m_ctrl.SetStripKnobValues(stripIndex, volume, treble, mid, bass);
}

void CCvTimelineCtrlWnd::SetKnobToolTips(const QString texts[16]) { m_ctrl.SetKnobToolTips(texts); }

void CCvTimelineCtrlWnd::SetKnobBitmaps(const CBitmapDraw* knobStrip, const CBitmapDraw* knobBackground,
                                        COLORREF textColour, const QImage& stripHeader)
{
    for (int s = 0; s < CCvTimelineCtrl::kStripCount; ++s)
        if (CCvTimelineStrip* strip = m_ctrl.Strip(s))
            strip->SetKnobBitmaps(textColour, knobStrip, knobBackground, QStringLiteral("Verdana"), stripHeader);
}

void CCvTimelineCtrlWnd::SetStripToolBarBitmaps(const CStateBitmaps& loopMarkers, const CStateBitmaps& loopLengths,
                                                const CStateBitmaps& solo)
{
    for (int s = 0; s < CCvTimelineCtrl::kStripCount; ++s)
        if (CCvTimelineStrip* strip = m_ctrl.Strip(s))
            strip->SetToolBarBitmaps(loopMarkers, loopLengths, solo);
}

void CCvTimelineCtrlWnd::SetStripBitmaps(const QImage& openTab, const QImage& closedTab, const QImage& volumeHidden,
                                         const QImage& loopHidden)
{
    for (int s = 0; s < CCvTimelineCtrl::kStripCount; ++s)
        if (CCvTimelineStrip* strip = m_ctrl.Strip(s)) {
            // The pictures go in before UpdateTabs, so that the tabs are updated with the new set.
            strip->SetBitmaps(openTab, closedTab, volumeHidden, loopHidden);
            strip->UpdateTabs(&m_ctrl.View());
        }
}

void CCvTimelineCtrlWnd::SetSoloState(int stripIndex, BOOL audible, BOOL solo)
{
    if (stripIndex < 0 || stripIndex >= CCvTimelineCtrl::kStripCount)
        return;
    if (CCvTimelineStrip* strip = m_ctrl.Strip(stripIndex))
        strip->SetSoloState(audible, solo);
}

// ---- view

void CCvTimelineCtrlWnd::ZoomIn() { m_ctrl.ZoomIn(); }
void CCvTimelineCtrlWnd::ZoomOut() { m_ctrl.ZoomOut(); }
void CCvTimelineCtrlWnd::ZoomInAtMouse() { m_ctrl.ZoomInAtMouse(); }
void CCvTimelineCtrlWnd::ZoomOutAtMouse() { m_ctrl.ZoomOutAtMouse(); }

float CCvTimelineCtrlWnd::GetZoom() const
{
    // The level runs against the zoom fraction: level 0 gives 1, and kMaxZoomLevel gives 0.
    return 1.0f - m_ctrl.GetZoomLevel() / CCvTimelineCtrl::kMaxZoomLevel;
}

void CCvTimelineCtrlWnd::SetZoom(float zoom) { m_ctrl.SetZoom(zoom); }

int CCvTimelineCtrlWnd::TrackAreaWidth() const
{
    // View() has no const form that can be called here; the cast is used only to read a width.
    return const_cast<CCvTimelineCtrl&>(m_ctrl).View().trackArea.Width();
}

// Turns a scroll code into an absolute position. With a track area 800 pixels wide, a line step
// moves 80 and a page step 800, while a thumb drag gives the position itself.
void CCvTimelineCtrlWnd::Scroll(int code, int position)
{
    // Holds off the automatic following of the cursors, which could otherwise move the view away
    // from where the user has just scrolled.
    m_ctrl.HoldAutoScroll(CCvTimelineCtrl::kAutoScrollHold);
    const int w = TrackAreaWidth();
    const int line = w / 10;
    int scroll = m_ctrl.View().scroll;
    switch (code) {
    case CCvScrollBar::kLineUp: scroll -= line; break;
    case CCvScrollBar::kLineDown: scroll += line; break;
    case CCvScrollBar::kPageUp: scroll -= w; break;
    case CCvScrollBar::kPageDown: scroll += w; break;
    case CCvScrollBar::kThumbTrack: scroll = position; break;
    default: break;
    }
    m_ctrl.SetScrollPos(scroll);
}

void CCvTimelineCtrlWnd::CancelDrag()
{
    m_ctrl.CancelDrag();
    m_tip.Reset();
    // Qt releases the pointer grab with the button; nothing else holds it.
}

// A hold of 0 ends the one that Scroll or OnContextMenu started.
void CCvTimelineCtrlWnd::ResumeAutoScroll() { m_ctrl.HoldAutoScroll(0); }

void CCvTimelineCtrlWnd::SetDisplayType(int type)
{
    m_topRuler->SetDisplayType(type);
    // The ticks depend on the display type, so they are rebuilt at once.
    OnViewChanged();
}

// ---- in-place element edit

void CCvTimelineCtrlWnd::EditItemValue(int itemValue)
{
    // Commits and removes an editor that is still open, so there is at most one and its value is
    // not lost.
    CloseEditor();
    int value = 0;
    RECT rect;
    // The control knows the rectangle of its context item only, so a request for another item
    // opens nothing.
    if (!m_ctrl.GetContextItemValue(&value, &rect) || value != itemValue)
        return;
    QString text;
    const BOOL hasText = m_ctrl.GetContextItemText(text);
    float number = 0.0f;
    m_ctrl.GetContextItemFloat(&number);
    // The gain limits apply unless GetContextItemRange replaces them.
    float minimum = kGainMin, maximum = kGainMax;
    m_ctrl.GetContextItemRange(&minimum, &maximum);
    auto* editor = new CFloatEdit(this);
    editor->setObjectName(QStringLiteral("ValueEditor%1").arg(kEditorId));
    editor->setGeometry(rect.left, rect.top, hasText ? kEditorTextWidth : kEditorWidth, kEditorHeight);
    const TIMELINE_VIEW& view = m_ctrl.View();
    editor->SetFontFace(view.labelFontFace);
    editor->SetFontSize(view.labelFontSize);
    editor->UpdateFont();
    editor->SetRange(minimum, maximum);
    editor->SetDragRange(kEditorDragRange);
    editor->SetValue(number);
    if (hasText)
        editor->SetText(text);
    // Needed for the ShortcutOverride case in eventFilter, which keeps typed keys away from the
    // shortcuts.
    editor->installEventFilter(this);
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    editor->selectAll();
    editor->home(true);
    // Connected after the focus and selection set-up, so that nothing emitted during it can commit
    // the edit.
    connect(editor, &CFloatEdit::editingLeft, this, &CCvTimelineCtrlWnd::OnEditorLeft);
    m_editor = editor;
}

// Commits the edit and disposes of the editor. It runs when the editor signals that it was left
// and also from CloseEditor.
void CCvTimelineCtrlWnd::OnEditorLeft()
{
    CFloatEdit* editor = m_editor.data();
    if (!editor)
        return;
    // Cleared before the owner is called and the editor hidden: both can lead back here, and a
    // second pass must find no editor, or the value would be reported twice.
    m_editor = nullptr;
    editor->disconnect(this);
    int value = 0;
    // The item is asked of the control again, not remembered from EditItemValue. With no owner or
    // no context item the edit is dropped, but the editor still goes.
    if (m_owner && m_ctrl.GetContextItemValue(&value, nullptr)) {
        QString text = editor->text();
        m_owner->OnItemValueChanged(value, nullptr, editor->Value(), &text);
        m_owner->OnEditsDone();
    }
    // The editor may be inside its own focus-out handler: it goes once that has returned.
    editor->hide();
    editor->deleteLater();
}

void CCvTimelineCtrlWnd::CloseEditor()
{
    // Closing commits just as losing the focus does. Without an open editor nothing happens.
    OnEditorLeft();
}

void CCvTimelineCtrlWnd::EditTempoMark(long objectId)
{
    m_bottomRuler->EditMark(objectId);
}

// ---- paint and layout

void CCvTimelineCtrlWnd::LayoutChildren(int cx, int cy)
{
    // For a client size of 600 x 300 the scroll bar starts at y 284 and the bottom ruler at 268,
    // which leaves 18 to 268 for the tracks.
    m_scrollBar->setGeometry(0, cy - kScrollBarHeight, cx, kScrollBarHeight);
    // The height is passed first here, unlike in the setGeometry calls around it.
    m_ctrl.Layout(cy, cx);
    m_topRuler->setGeometry(0, 0, cx, kTopRulerHeight);
    m_bottomRuler->setGeometry(0, cy - kScrollBarHeight - kBottomRulerHeight, cx, kBottomRulerHeight);
}

void CCvTimelineCtrlWnd::resizeEvent(QResizeEvent*)
{
    LayoutChildren(width(), height());
}

void CCvTimelineCtrlWnd::Render(QPainter& painter, const QRect& clip)
{
    // These are edges, not sizes: right is the window width and bottom is the top edge of the
    // bottom ruler. A window too low for both rulers and the bar gives an empty area, and nothing
    // is painted.
    const RECT area{0, kTopRulerHeight, width(), height() - kScrollBarHeight - kBottomRulerHeight};
    if (area.IsEmpty())
        return;
    painter.setClipRect(clip.intersected(area.ToQRect()));
    // Read back from the painter after clipping, so the control is given just the part of its area
    // that needs painting.
    const RECT box = RECT::FromQRect(painter.clipBoundingRect().toAlignedRect());
    CMemDC mem(&painter, &area);
    QPainter* dc = mem.GetDC();
    if (!dc)
        return;
    // The control paints in client coordinates.
    dc->translate(-area.left, -area.top);
    CDrawUtil2 d(dc);
    m_ctrl.Paint(&d, box, hasFocus(), &painter);
}

void CCvTimelineCtrlWnd::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    Render(painter, event->rect());
}

// ---- window callbacks

void CCvTimelineCtrlWnd::ShowToolTip(const QString& text, const RECT& tool, BOOL refresh)
{
    // Emptying the text first makes the next SetToolText a real change even when the wording is
    // the same as before.
    if (refresh)
        m_tip.SetToolText(QString(), this, CCvToolTipCtrl::kDefaultToolId);
    m_tip.SetToolRect(this, tool.ToQRect());
    m_tip.SetToolText(text, this, CCvToolTipCtrl::kDefaultToolId);
}

void CCvTimelineCtrlWnd::ResetToolTip() { m_tip.Reset(); }

// Unlike Invalidate, which queues a paint that Qt may merge with others, this paints before it
// returns.
void CCvTimelineCtrlWnd::UpdateNow() { repaint(); }

void CCvTimelineCtrlWnd::UpdateScrollBar()
{
    if (!m_scrollBar)
        return;
    CScrollInfo info;
    info.mask = SIF_ALL;
    info.minimum = 0;
    // The maximum is the last position, hence the minus one: a limit of 2000 gives 0 to 1999. An
    // empty timeline gives 0 to 0 instead of a negative maximum.
    info.maximum = std::max(m_ctrl.GetScrollLimit() - 1, 0);
    info.page = TrackAreaWidth();
    info.position = m_ctrl.View().scroll;
    m_scrollBar->SetScrollInfo(info);
}

void CCvTimelineCtrlWnd::Invalidate() { update(); }

void CCvTimelineCtrlWnd::InvalidateRect(const RECT& rect) { update(rect.ToQRect()); }

// Rebuilds the top ruler's ticks for its display type, then places the bottom ruler's marks for
// the same view. When no step can be chosen or the times do not convert, the old ticks stay, since
// ClearTicks comes only after those checks.
void CCvTimelineCtrlWnd::OnViewChanged()
{
    if (!m_topRuler || !m_bottomRuler)
        return;
    const TIMELINE_VIEW& view = m_ctrl.View();
    const int type = m_topRuler->GetDisplayType();
    if (type & CCvRulerCtrl::kMeasures) {
        BOOL measureOnly = FALSE;
        CMusicTime step;
        if (m_topRuler->ChooseMeasureStep(view.scale, &measureOnly, &step)) {
            m_topRuler->ClearTicks();
            for (const TimelineRulerTick& tick : m_ctrl.BuildMeasureTicks(step))
                m_topRuler->AddMeasureTick(tick.x, tick.time, measureOnly);
        }
    } else if ((type & CCvRulerCtrl::kClockTime) && m_owner) {
        int64_t u0 = 0, u1 = 0;
        const int w = view.trackArea.Width();
        // The clock times at both view edges give the span to label. The width test guards the
        // division below.
        if (m_owner->MusicTimeToTime(&view.visibleStart, &u0) && m_owner->MusicTimeToTime(&view.visibleEnd, &u1) &&
            w > 0) {
            int64_t step = 0;
            if (m_topRuler->ChooseClockStep(double(u1 - u0) / double(w), &step)) {
                // Rounds the first tick up to a multiple of the step. With step 500, 1050 becomes
                // 1549 / 500 * 500 = 1500. Integer division cuts towards zero, which already
                // rounds a negative start up: -1050 becomes -1000.
                int64_t u = u0 >= 0 ? (u0 + step - 1) / step * step : u0 / step * step;
                m_topRuler->ClearTicks();
                // Bounded by the pixels a step can cover, so odd owner times cannot run away.
                for (int n = 0; u < u1 && n <= w; ++n, u += step) {
                    CMusicTime t;
                    m_owner->TimeToMusicTime(u, &t);
                    int x = 0;
                    // The position comes from the control's own mapping, so clock ticks line up
                    // with what the tracks show at that time.
                    m_ctrl.TimeToX(t, &x);
                    m_topRuler->AddClockTick(x, u);
                }
            }
        }
    }
    m_topRuler->repaint();
    // Done for every display type, because the marks move with scroll and zoom whatever the top
    // ruler shows.
    m_bottomRuler->PlaceMarks(view.visibleStart, view.visibleEnd, view.scale, view.trackArea.left);
    m_bottomRuler->repaint();
}

// ---- ruler callbacks

void CCvTimelineCtrlWnd::OnMarkValueEdited(long objectId, float value, int* x)
{
    if (!m_owner)
        return;
    CMusicTime t;
    if (x)
        t = m_ctrl.XToTime(*x);
    QString text;
    // A null time tells the owner that only the value was edited; with an x the mark's time goes
    // along. The object id takes the place of the item value.
    m_owner->OnItemValueChanged(int(objectId), x ? &t : nullptr, value, &text);
    m_owner->OnEditsDone();
}

void CCvTimelineCtrlWnd::OnZoomDrag(int x, int y, int dx, int dy) { m_ctrl.ZoomByWheel(x, y, dx, dy); }

void CCvTimelineCtrlWnd::OnDoubleClick(int flags, int x, int y) { OnLButtonDblClk(flags, x, y); }

// ---- strip buttons and knobs

void CCvTimelineCtrlWnd::OnToolbarCommand(int id, int tag)
{
    if (!m_owner)
        return;
    const int strip = tag;
    // The loop length is made from a snap unit code, so the loop buttons and CMusicTime share one
    // set of note values.
    auto loop = [&](int code) {
        CMusicTime length;
        length.SetNoteValue(code);
        m_owner->SetTrackLoop(strip, &length);
    };
    switch (id) {
    case kTlCmdLoopOneMeasure: loop(kSnapUnit1Measure); break;
    case kTlCmdLoopTwoMeasures: loop(kSnapUnit2Measures); break;
    case kTlCmdLoopFourMeasures: loop(kSnapUnit4Measures); break;
    case kTlCmdLoopEightMeasures: loop(kSnapUnit8Measures); break;
    // A null length stands for no loop.
    case kTlCmdLoopOff: m_owner->SetTrackLoop(strip, nullptr); break;
    case kTlCmdSolo: m_owner->OnSoloTrack(strip); break;
    // The owner is passed the wanted state, the opposite of the one shown now. The view is not
    // changed here; that is done through ShowVolumeTab, and likewise ShowLoopTab.
    case kTlCmdVolumeTab: m_owner->OnShowVolumeTab(!m_ctrl.View().volumeTabShown); break;
    case kTlCmdLoopTab: m_owner->OnShowLoopTab(!m_ctrl.View().loopTabShown); break;
    case kTlCmdMarkLoopStart: m_owner->MarkLoopPoint(strip, TRUE); break;
    case kTlCmdMarkLoopEnd: m_owner->MarkLoopPoint(strip, FALSE); break;
    default: break;
    }
}

void CCvTimelineCtrlWnd::OnKnobChanged(int id, int value)
{
    // The id packs strip and knob code: 131077 is 2 * 65536 + 5, so strip 2, code 5. The value is
    // fixed point: 524288 arrives as 0.5. The unsigned cast keeps the shift from copying a sign
    // bit.
    if (m_owner)
        m_owner->OnKnobChanged(int(uint32_t(id) >> 16), id & 0xFFFF, float(value) / float(CCvKnobCtrl::kValueScale));
}

// ---- mouse and focus

void CCvTimelineCtrlWnd::OnLButtonDown(int flags, int x, int y)
{
    // Takes the focus from an open editor, which commits its value before the control acts on the
    // press.
    setFocus(Qt::MouseFocusReason);
    m_ctrl.OnLButtonDown(flags, x, y);
}

void CCvTimelineCtrlWnd::OnLButtonUp(int flags, int x, int y)
{
    // An edit is committed before the control handles the release, which could change the
    // selection or the items.
    CloseEditor();
    m_ctrl.OnLButtonUp(flags, x, y);
    m_tip.Reset();
}

void CCvTimelineCtrlWnd::OnLButtonDblClk(int flags, int x, int y) { m_ctrl.OnLButtonDblClk(flags, x, y); }

void CCvTimelineCtrlWnd::OnMouseMove(int x, int y)
{
    m_ctrl.OnMouseMove(x, y);
    // Must follow the control's OnMouseMove, so that HoverKind reflects the new position.
    UpdateCursor();
}

void CCvTimelineCtrlWnd::OnRButtonDown(int flags, int x, int y) { m_ctrl.OnRButtonDown(flags, x, y); }

void CCvTimelineCtrlWnd::OnContextMenu(const QPoint& p)
{
    m_ctrl.HoldAutoScroll(CCvTimelineCtrl::kAutoScrollHold);
    const QPoint client = mapFromGlobal(p);
    if (!m_owner)
        return;
    // Built in screen coordinates to match p, because the event may come from this window or from
    // the bottom ruler.
    const QRect bottom(m_bottomRuler->mapToGlobal(QPoint(0, 0)), m_bottomRuler->size());
    if (bottom.contains(p)) {
        CMusicTime t = m_ctrl.XToTime(client.x());
        long id = 0;
        // The bottom ruler starts at client x 0, so the client x serves as its own. The id stays 0
        // unless MarkAt finds a mark.
        m_bottomRuler->MarkAt(client.x(), &id);
        m_owner->OnRulerContextMenu(p.x(), p.y(), &t, id);
        return;
    }
    m_ctrl.OnContextMenu(p.x(), p.y(), client.x(), client.y());
}

void CCvTimelineCtrlWnd::UpdateCursor()
{
    switch (const int kind = m_ctrl.HoverKind()) {
    case 0: setCursor(Qt::ArrowCursor); break;
    case 1:
    case 4: setCursor(Qt::SizeHorCursor); break;
    case 2: setCursor(Qt::SizeVerCursor); break;
    case 3: setCursor(Qt::SizeAllCursor); break;
    case 5: setCursor(Qt::IBeamCursor); break;
    default:
        // Kinds 6 to 10 map to array places 0 to 4, so kind 8 takes m_cursors[2]. Any other kind
        // keeps the current cursor.
        if (kind >= 6 && kind <= 10 && m_cursorsSet)
            setCursor(m_cursors[kind - 6]);
        break;
    }
}

// Only Shift and Control are reported; the button is known from the handler that is called.
static int MouseFlags(const QMouseEvent* event)
{
    int flags = 0;
    if (event->modifiers() & Qt::ShiftModifier)
        flags |= kTlShift;
    if (event->modifiers() & Qt::ControlModifier)
        flags |= kTlControl;
    return flags;
}

void CCvTimelineCtrlWnd::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(MouseFlags(event), p.x(), p.y());
    else if (event->button() == Qt::RightButton)
        OnRButtonDown(MouseFlags(event), p.x(), p.y());
}

void CCvTimelineCtrlWnd::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        OnLButtonUp(MouseFlags(event), p.x(), p.y());
}

// Qt sends this event in place of the second press, so OnLButtonDown runs once per double click,
// while the release still arrives after each click.
void CCvTimelineCtrlWnd::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        OnLButtonDblClk(MouseFlags(event), p.x(), p.y());
}

void CCvTimelineCtrlWnd::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    OnMouseMove(p.x(), p.y());
}

void CCvTimelineCtrlWnd::contextMenuEvent(QContextMenuEvent* event)
{
    OnContextMenu(event->globalPos());
}

void CCvTimelineCtrlWnd::focusInEvent(QFocusEvent* event)
{
    // The base handler schedules a repaint, which is what brings the focused highlights back.
    QWidget::focusInEvent(event);
    emit focusReceived();
}

void CCvTimelineCtrlWnd::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // Highlights depend on the focus.
    Invalidate();
}

bool CCvTimelineCtrlWnd::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::Leave:
        // The tool tip only watches: the event still goes on to QWidget::event and from there to
        // the handlers above.
        m_tip.RelayEvent(event);
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool CCvTimelineCtrlWnd::eventFilter(QObject* watched, QEvent* event)
{
    // An in-place editor takes every key, so the frame's single-key and chord shortcuts never
    // fire while a value is typed.
    if (event->type() == QEvent::ShortcutOverride && qobject_cast<CFloatEdit*>(watched)) {
        // Accepting the override makes Qt deliver the key as an ordinary key press to the editor
        // instead of trying it as a shortcut.
        event->accept();
        return true;
    }
    // A right click on the bottom ruler comes here as this window's context menu.
    if (event->type() == QEvent::ContextMenu && watched == m_bottomRuler.data()) {
        OnContextMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
        // Stops the event here, so the ruler does not handle it and the menu is not asked for
        // twice.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
