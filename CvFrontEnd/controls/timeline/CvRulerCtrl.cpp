/*
 * Paints a ruler's ticks and marks, chooses how far apart its labels may stand, and turns mouse
 * input into value edits and zoom drags. The two step choosers return FALSE until a label width is
 * known, which the first Render measures if the owner has not set it. Render also stores each
 * painted mark's label width, and MarkIndexAt and EditMark use it for the hit box and the editor's
 * size. The mouse handlers share m_dragState and m_current, an index into m_marks that is dropped
 * when marks are added or removed. Edited values leave through OnMarkValueEdited, from OnLButtonUp
 * after a drag or from OnEditorLeft after typing.
 */
#include "CvRulerCtrl.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "DrawUtil.h"
#include "FloatEdit.h"

CCvRulerCtrl::CCvRulerCtrl(QWidget* parent, ICvRulerCtrlCallback* callback)
    : QWidget(parent)
    , m_callback(callback)
{
    // Qt does not erase the background of an opaque widget, so Render has to cover the client area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CCvRulerCtrl::~CCvRulerCtrl()
{
    // The editor goes with this widget; nothing may be committed from a half-destroyed ruler.
    if (m_editor)
        m_editor->disconnect(this);
}

// ---- labels

QString CCvRulerCtrl::FormatClockLabel(int64_t microseconds)
{
    // Fractions of a second are cut off, not rounded. 3725000000 microseconds is 3725 s, which
    // splits into h 1, m 62 % 60 = 2 and sec 5: "01:02:05".
    const long long s = (long long)(microseconds / 1000000);
    const long long h = s / 3600, m = s / 60 % 60, sec = s % 60;
    QString out;
    if (h > 0)
        FormatString(out, "%.2lld:%.2lld:%.2lld", h, m, sec);
    else
        FormatString(out, "%.2lld:%.2lld", m, sec);
    return out;
}

QString CCvRulerCtrl::FormatMeasureLabel(const CMusicTime& t, BOOL measureOnly)
{
    int measure = 0;
    short beat = 0;
    t.GetMeasureBeat(&measure, &beat);
    QString out;
    if (measureOnly)
        FormatString(out, "%d", measure);
    else
        FormatString(out, "%d:%.1d", measure, int(beat));
    return out;
}

void CCvRulerCtrl::AddClockTick(int x, int64_t microseconds)
{
    m_ticks.push_back(RULER_TICK{x, FormatClockLabel(microseconds)});
}

void CCvRulerCtrl::AddMeasureTick(int x, const CMusicTime& t, BOOL measureOnly)
{
    m_ticks.push_back(RULER_TICK{x, FormatMeasureLabel(t, measureOnly)});
}

// ---- label spacing

BOOL CCvRulerCtrl::ChooseClockStep(double microsecondsPerPixel, int64_t* step) const
{
    if (m_clockLabelWidth == 0)
        return FALSE;
    // d is the time one label covers. The first step strictly longer than d wins, so the table has
    // to stay in ascending order. A 50 pixel label at 100000 microseconds per pixel covers
    // 5000000, so 5 s is refused and 10 s is chosen.
    const double d = double(m_clockLabelWidth) * microsecondsPerPixel;
    for (int seconds : kClockStepsSeconds) {
        const int64_t candidate = int64_t(seconds) * 1000000;
        if (double(candidate) > d) {
            *step = candidate;
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CCvRulerCtrl::ChooseMeasureStep(const CMusicTime& scale, BOOL* measureOnly, CMusicTime* step) const
{
    if (m_measureLabelWidth == 0)
        return FALSE;
    // The span of one label in musical time, with scale being the time per pixel.
    const CMusicTime d(double(m_measureLabelWidth) * scale.GetMeasures());
    static constexpr int kCandidates[] = {kSnapUnitBeat, kSnapUnitHalf, kSnapUnit1Measure,
                                          kSnapUnit2Measures, kSnapUnit4Measures, kSnapUnit8Measures};
    for (size_t i = 0; i < std::size(kCandidates); ++i) {
        CMusicTime candidate;
        candidate.SetNoteValue(kCandidates[i]);
        // As with clock steps, the candidate must be strictly longer than the label. The first two
        // candidates are shorter than a measure and need the beat in the label; from index 2 on
        // the measure number alone is enough.
        if (candidate > d) {
            *step = candidate;
            *measureOnly = i >= 2;
            return TRUE;
        }
    }
    // Doubling from 8 measures; bounded so that a huge or non-finite span cannot loop forever.
    CMusicTime s(8.0);
    // A label spanning 20 measures goes 8, 16, 32 and stops at 32. Here a step equal to the span
    // is accepted.
    for (int i = 0; i < 1100 && d > s; ++i)
        s = s + s;
    *step = s;
    *measureOnly = TRUE;
    return TRUE;
}

// ---- marks

void CCvRulerCtrl::AddMark(const CMusicTime& time, float value, long objectId, int kind, int trackValue)
{
    // x starts at -1, so a new mark is neither drawn nor hit until PlaceMarks has given it a
    // position.
    RULER_MARK mark;
    mark.time = time;
    mark.value = value;
    mark.objectId = objectId;
    mark.kind = kind;
    mark.trackValue = trackValue;
    m_marks.push_back(mark);
    m_current = -1;
}

void CCvRulerCtrl::RemoveTrackMarks(int trackValue)
{
    std::erase_if(m_marks, [trackValue](const RULER_MARK& m) { return m.trackValue == trackValue; });
    // Erasing shifts the later marks, so an index into the vector cannot be kept. An editor still
    // open at this point gets id 0 in OnEditorLeft and closes without reporting a value.
    m_current = -1;
}

void CCvRulerCtrl::PlaceMarks(const CMusicTime& start, const CMusicTime& end, const CMusicTime& scale, int left)
{
    for (RULER_MARK& m : m_marks) {
        // The range is half open: a mark exactly at end gets -1.
        if (start <= m.time && m.time < end)
            m.x = (m.time - start).DivRound(scale) + left;
        else
            m.x = -1;
    }
}

int CCvRulerCtrl::MarkIndexAt(int x) const
{
    for (size_t i = 0; i < m_marks.size(); ++i) {
        const RULER_MARK& m = m_marks[i];
        // Both ends of the box count as hits, and where labels overlap the mark added first wins.
        // Before its first paint a placed mark has labelWidth 0 and is hit only at its exact x.
        if (m.x != -1 && m.x <= x && x <= m.x + m.labelWidth)
            return int(i);
    }
    return -1;
}

BOOL CCvRulerCtrl::MarkAt(int x, long* objectId) const
{
    const int i = MarkIndexAt(x);
    *objectId = i >= 0 ? m_marks[size_t(i)].objectId : 0;
    return i >= 0;
}

long CCvRulerCtrl::CurrentMarkId() const
{
    return m_current >= 0 && size_t(m_current) < m_marks.size() ? m_marks[size_t(m_current)].objectId : 0;
}

// ---- in-place edit

void CCvRulerCtrl::EditMark(long objectId)
{
    // Has to come before the search: closing may report a value to the owner, and a callback that
    // changes m_marks would invalidate the iterator.
    CloseEditor();
    const auto it = std::find_if(m_marks.begin(), m_marks.end(),
                                 [objectId](const RULER_MARK& m) { return m.objectId == objectId; });
    if (it == m_marks.end())
        return;
    auto* editor = new CFloatEdit(this);
    editor->setObjectName(QStringLiteral("RulerEditor%1").arg(kEditorId));
    // The width comes from the last paint, so the editor covers the label as it was drawn.
    editor->setGeometry(QRect(it->x, 0, it->labelWidth + 1, height()));
    editor->SetFontFace(m_face);
    editor->SetFontSize(m_fontSize);
    editor->UpdateFont();
    editor->SetRange(kMinValue, kMaxValue);
    editor->SetDragRange(kEditorDragRange);
    editor->SetValue(it->value);
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    editor->selectAll();
    editor->installEventFilter(this);
    // Connected only after the value and focus are set, so signals raised during set-up do not
    // reach OnEditorLeft.
    connect(editor, &CFloatEdit::editingLeft, this, &CCvRulerCtrl::OnEditorLeft);
    m_editor = editor;
    m_current = int(it - m_marks.begin());
}

void CCvRulerCtrl::OnEditorLeft()
{
    CFloatEdit* editor = m_editor.data();
    if (!editor)
        return;
    // Cleared and disconnected before the callback runs. If the owner calls CloseEditor from
    // there, or hiding the editor makes it lose focus, the second call finds no editor and the
    // value is reported once.
    m_editor = nullptr;
    editor->disconnect(this);
    const long id = CurrentMarkId();
    if (m_callback && id != 0)
        m_callback->OnMarkValueEdited(id, editor->Value(), nullptr);
    m_current = -1;
    // The editor may be inside its own focus-out handler: it goes once that has returned.
    editor->hide();
    editor->deleteLater();
}

void CCvRulerCtrl::CloseEditor()
{
    OnEditorLeft();
}

bool CCvRulerCtrl::eventFilter(QObject* watched, QEvent* event)
{
    // The editor takes every key, so the frame's shortcuts never fire while a value is typed.
    if (event->type() == QEvent::ShortcutOverride && watched == m_editor.data()) {
        // Accepting ShortcutOverride makes Qt deliver the key as an ordinary key press instead of
        // trying shortcuts; returning true keeps the editor from changing that answer.
        event->accept();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- colours

void CCvRulerCtrl::SetColor(int role, COLORREF colour)
{
    // Roles count from 1 and the array from 0. Other roles are ignored here and read back as 0.
    if (role >= 1 && role <= 5)
        m_colours[role - 1] = colour;
}

COLORREF CCvRulerCtrl::GetColor(int role) const
{
    return role >= 1 && role <= 5 ? m_colours[role - 1] : 0;
}

// ---- paint

void CCvRulerCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Render(painter);
}

void CCvRulerCtrl::Render(QPainter& painter)
{
    const RECT client{0, 0, width(), height()};
    CMemDC mem(&painter, &client);
    QPainter* dc = mem.GetDC();
    if (!dc)
        return;
    CDrawUtil d(dc);
    const int l = client.left, t = client.top, r = client.right, b = client.bottom;
    d.SetPen(m_colours[0]);
    d.MoveTo(l, t);
    d.LineTo(r, t);
    d.SetPen(m_colours[1]);
    d.MoveTo(l, t + 1);
    d.LineTo(r, t + 1);
    d.SetPen(m_colours[2]);
    d.MoveTo(l, b - 1);
    d.LineTo(r, b - 1);
    const RECT gradient{l, t + 2, r, b - 1};
    d.GradientFill(m_colours[3], gradient, m_colours[4]);
    d.SetPen(m_leftBorder);
    d.MoveTo(l, t);
    d.LineTo(l, b);
    d.SetPen(m_rightBorder);
    d.MoveTo(r - 1, t);
    d.LineTo(r - 1, b);

    // The trailing spaces in the sample keep a gap between neighbouring labels. Both widths get
    // the same value, and only the clock width decides whether to measure. If the result is 0, no
    // signal goes out and the next paint tries again.
    if (m_clockLabelWidth == 0) {
        int cx = 0, cy = 0;
        d.GetTextExtent(QStringLiteral("00:00   "), &cx, &cy);
        m_clockLabelWidth = cx;
        m_measureLabelWidth = cx;
        if (cx > 0)
            emit labelWidthsMeasured();
    }

    d.SetPen(m_tickColour);
    d.SetFont(m_face, m_fontSize, m_textColour);
    d.SetTransparent();
    for (const RULER_TICK& tick : m_ticks) {
        d.DrawText(tick.x + 2, 2, tick.label);
        d.MoveTo(tick.x, b);
        d.LineTo(tick.x, b - 4);
    }

    for (RULER_MARK& m : m_marks) {
        if (m.x == -1)
            continue;
        QString label;
        FormatString(label, "%.2f", double(m.value));
        int cw = 0, ch = 0;
        d.GetTextExtent(label, &cw, &ch);
        const int x = m.x;
        const int y = (b - ch - t) / 2;
        // Repaints the part of the ruler's own gradient behind the label, so that tick text
        // beneath it disappears without a visible box.
        d.GradientFillPart(RECT{x, y, x + cw + 7, y + ch}, gradient, m_colours[3], m_colours[4]);
        // The text starts 7 pixels right of the mark, so a 38 pixel text gives a 45 pixel box. Hit
        // tests and the editor use this width until the next paint.
        m.labelWidth = cw + 7;
        d.SetPen(m_tickColour);
        for (int dy : {3, 5, 7, 9}) {
            d.MoveTo(x, t + dy);
            d.LineTo(x, t + dy + 1);
        }
        d.MoveTo(x - 2, t + 11);
        d.LineTo(x + 3, t + 11);
        d.MoveTo(x - 1, t + 10);
        d.LineTo(x + 2, t + 10);
        d.DrawText(x + 7, y, label);
    }
}

// ---- mouse

BOOL CCvRulerCtrl::IsDragStarted(int x, int y) const
{
    // Either axis is enough, and the distance must exceed the threshold: 6 pixels is still a
    // click, 7 is a drag.
    return std::abs(x - m_downX) > kDragThreshold || std::abs(y - m_downY) > kDragThreshold;
}

void CCvRulerCtrl::OnLButtonDown(int x, int y)
{
    m_current = -1;
    m_dragState = 0;
    m_downX = m_lastX = x;
    m_downY = m_lastY = y;
    if (m_zoomDragMode) {
        m_dragState = 3;
        return;
    }
    const int i = MarkIndexAt(x);
    if (i >= 0) {
        m_current = i;
        // Kept so that a drag is computed from the value at the press, not from the previous move.
        m_dragStartValue = m_marks[size_t(i)].value;
        m_dragState = 1;
    }
}

void CCvRulerCtrl::OnMouseMove(int x, int y)
{
    if (!m_callback)
        return;
    if (m_dragState == 3) {
        m_callback->OnZoomDrag(x, y, x - m_lastX, y - m_lastY);
    } else if (m_dragState == 1 && m_current >= 0) {
        if (IsDragStarted(x, y)) {
            m_dragState = 2;
            // The distance from the press point to the mark, so a movable mark does not jump to
            // the mouse when the drag begins.
            m_dragOffset = m_marks[size_t(m_current)].x - m_downX;
        }
    }
    // Not an else branch: the move that passes the threshold already changes the value.
    if (m_dragState == 2 && m_current >= 0) {
        RULER_MARK& m = m_marks[size_t(m_current)];
        if (m.kind & kRulerMarkMovable)
            m.x = x + m_dragOffset;
        // Moving up raises the value. From 120.0, 25 pixels up gives 122.5, and returning to the
        // press height gives 120.0 again, even after the value has been held at a limit.
        m.value = std::clamp(m_dragStartValue + float(m_downY - y) * kValuePerPixel, kMinValue, kMaxValue);
        update();
    }
    m_lastX = x;
    m_lastY = y;
}

void CCvRulerCtrl::OnLButtonUp(int x, int)
{
    // Commits a value still being typed before this release starts another edit. Without an open
    // editor it leaves m_current alone, which the drag branch below needs.
    CloseEditor();
    if (m_dragState == 2) {
        if (m_callback && m_current >= 0) {
            RULER_MARK& m = m_marks[size_t(m_current)];
            m_callback->OnMarkValueEdited(m.objectId, m.value, &m.x);
        }
    } else {
        // A release in any state but 2 counts as a click, so it opens the editor on the mark under
        // the mouse.
        const int i = MarkIndexAt(x);
        if (i >= 0)
            EditMark(m_marks[size_t(i)].objectId);
    }
    m_dragState = 0;
}

void CCvRulerCtrl::OnLButtonDblClk(int flags, int x, int y)
{
    if (m_callback)
        m_callback->OnDoubleClick(flags, x, y);
}

void CCvRulerCtrl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint p = event->position().toPoint();
    OnLButtonDown(p.x(), p.y());
}

void CCvRulerCtrl::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (event->buttons() & Qt::LeftButton)
        OnMouseMove(p.x(), p.y());
}

void CCvRulerCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = event->position().toPoint();
    OnLButtonUp(p.x(), p.y());
}

void CCvRulerCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    // Shift and Control are combined as bits, so both together give 0xC.
    int flags = 0;
    if (event->modifiers() & Qt::ShiftModifier)
        flags |= 0x4;
    if (event->modifiers() & Qt::ControlModifier)
        flags |= 0x8;
    OnLButtonDblClk(flags, p.x(), p.y());
}
