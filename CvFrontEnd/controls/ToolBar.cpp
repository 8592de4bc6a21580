/*
 * Paints a row of picture buttons and spacers, tracks the pointer over them and sends their
 * commands on. SetItems copies a table into shared items and Layout fits them to the width;
 * painting and hit testing both bring the layout up to date first. m_hovered and m_pressed hold
 * items of that list and influence which picture is drawn. Commands go to the router and, queued,
 * to windows that implement the sink; the idle update brings enabled and checked states back.
 */
#include "ToolBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "DrawUtil.h"

namespace {

// Indexes m_pictures; the first four must keep the order of the sources array in SetBitmaps.
enum Picture { kNormal = 0, kPressed, kHover, kDisabled, kActive };

// Queues a call of the sink's handler: it runs after the mouse event has returned, and not at
// all when the window is gone by then.
void PostToSink(QWidget* window, int id, int tag)
{
    if (!window || !dynamic_cast<IToolBarCommandSink*>(window))
        return;
    QPointer<QWidget> guard(window);
    QMetaObject::invokeMethod(
        window,
        [guard, id, tag] {
            if (auto* sink = dynamic_cast<IToolBarCommandSink*>(guard.data()))
                sink->OnToolbarCommand(id, tag);
        },
        Qt::QueuedConnection);
}

}  // namespace

CCvToolBar::CCvToolBar(QWidget* parent, CommandRouter* router)
    : QWidget(parent)
    , m_router(router)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CCvToolBar::~CCvToolBar() = default;

void CCvToolBar::SetBitmaps(const QImage& normal, const QImage& pressed, const QImage& hover, const QImage& disabled)
{
    const QImage* sources[4] = {&normal, &pressed, &hover, &disabled};
    for (int i = 0; i < 4; ++i) {
        m_pictures[i] = CBitmapDraw();
        CopyBitmap(*sources[i], m_pictures[i].Image());
    }
    m_barHeight = m_pictures[kNormal].GetHeight();
    update();
}

void CCvToolBar::SetStateBitmaps(const CStateBitmaps& set)
{
    // SetBitmaps only queues a repaint, so the active picture set below is in place before it
    // runs.
    SetBitmaps(set.normal, set.pressed, set.hover, set.disabled);
    m_pictures[kActive] = CBitmapDraw();
    CopyBitmap(set.active, m_pictures[kActive].Image());
}

void CCvToolBar::SetItems(const CCvToolBarItem* table, int count, BOOL idleUpdate)
{
    m_items.clear();
    // Both may hold items of the old list; kept, they would match nothing on the bar, yet a
    // release could still post a command.
    m_hovered.reset();
    m_pressed.reset();
    for (int i = 0; i < count; ++i)
        m_items.push_back(std::make_shared<CCvToolBarItem>(table[i]));
    m_idleUpdate = idleUpdate;
    // Dropping the old connection first keeps repeated calls from running the update several times
    // per signal.
    QObject::disconnect(m_idleConnection);
    if (m_idleUpdate && m_router)
        m_idleConnection = connect(m_router, &CommandRouter::idleUpdateRequested, this, &CCvToolBar::OnIdleUpdateCmdUI);
    if (!m_tip.IsCreated())
        m_tip.Create(this);
    // Called directly, since EnsureLayout looks only at the width and would miss a new list at the
    // same width.
    Layout(width());
}

void CCvToolBar::SetButtonEnabled(int commandId, BOOL enabled)
{
    for (auto& item : m_items)
        if (item->commandId == commandId)
            item->enabled = enabled;
}

void CCvToolBar::SetButtonChecked(int commandId, BOOL checked)
{
    bool changed = false;
    for (auto& item : m_items) {
        if (item->commandId == commandId && item->checked != checked) {
            item->checked = checked;
            changed = true;
        }
    }
    if (changed)
        update();
}

int CCvToolBar::GetButtonsWidth() const
{
    EnsureLayout();
    int sum = 0;
    for (const auto& item : m_items)
        if (!item->IsSpacer())
            sum += item->WidthInUse();
    return sum;
}

// Layout gives each button the same flag, so the first one answers for the whole bar.
BOOL CCvToolBar::IsCompact() const
{
    EnsureLayout();
    for (const auto& item : m_items)
        if (!item->IsSpacer())
            return item->compact;
    return FALSE;
}

void CCvToolBar::SetDim(float amount)
{
    m_dim = amount;
    update();
}

void CCvToolBar::EnsureLayout() const
{
    if (m_layoutWidth != width())
        const_cast<CCvToolBar*>(this)->Layout(width());
}

int CCvToolBar::ItemX(size_t index) const
{
    EnsureLayout();
    return index < m_itemX.size() ? m_itemX[index] : 0;
}

// Decides from the normal widths whether buttons go compact, gives the first spacer the room left
// over, then adds up positions. With a spacer between two buttons of 40 (compact 25), width 100
// leaves it 20 and puts the items at 0, 40 and 60; width 70 goes compact and puts them at 0, 25
// and 45.
void CCvToolBar::Layout(int width)
{
    m_layoutWidth = width;
    int normalSum = 0;
    for (const auto& item : m_items)
        if (!item->IsSpacer())
            normalSum += item->width;
    const bool compact = width < normalSum;
    int sum = 0;
    for (auto& item : m_items) {
        if (item->IsSpacer())
            continue;
        item->compact = compact;
        sum += item->WidthInUse();
    }
    for (auto& item : m_items) {
        if (item->IsSpacer()) {
            // Held at 0 when even the compact buttons are wider than the bar; later spacers keep
            // their own width.
            item->width = std::max(0, width - sum);
            break;
        }
    }
    m_itemX.clear();
    int x = 0;
    for (const auto& item : m_items) {
        m_itemX.push_back(x);
        x += item->WidthInUse();
    }
}

QRect CCvToolBar::ItemRect(const CCvToolBarItem* item) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == item)
            return QRect(ItemX(i), 0, item->WidthInUse(), m_barHeight);
    return QRect();
}

std::shared_ptr<CCvToolBarItem> CCvToolBar::HitTest(const QPoint& point) const
{
    EnsureLayout();
    if (point.y() < 0 || point.y() > m_barHeight)
        return nullptr;
    for (size_t i = 0; i < m_items.size(); ++i) {
        const int x = ItemX(i);
        // The right edge belongs to the next item, so neighbours never both match and an item of
        // width 0 cannot be hit.
        if (point.x() >= x && point.x() < x + m_items[i]->WidthInUse())
            return m_items[i];
    }
    return nullptr;
}

void CCvToolBar::DrawItems(QPainter* dc)
{
    // Adds up the same widths as Layout, so what is drawn and what HitTest finds agree.
    int x = 0;
    for (const auto& item : m_items) {
        const int w = item->WidthInUse();
        if (!item->IsSpacer()) {
            const int sourceX = item->alternateFace ? item->altFaceX : item->faceX;
            const CBitmapDraw* picture = &m_pictures[kNormal];
            // Disabled wins over checked, checked over pressed, pressed over hovered. A checked
            // button shows the pressed picture while it is held down, or when there is no active
            // picture.
            if (!item->enabled)
                picture = &m_pictures[kDisabled];
            else if (item->checked)
                picture = m_pictures[kActive].HasBitmap() && item != m_pressed ? &m_pictures[kActive] : &m_pictures[kPressed];
            else if (item == m_pressed)
                picture = &m_pictures[kPressed];
            else if (item == m_hovered)
                picture = &m_pictures[kHover];
            picture->DrawPart(dc, x, 0, w, m_barHeight, sourceX, 0);
        } else if (item->tileWidth > 0) {
            // One tile more than fits covers the remainder: width 50 with tiles of 20 draws three,
            // and an item to the right paints over the 10 pixels of excess.
            const int n = item->width / item->tileWidth;
            for (int i = 0; i <= n; ++i)
                m_pictures[kNormal].DrawPart(dc, x + i * item->tileWidth, 0, item->tileWidth, m_barHeight, item->faceX, 0);
        } else if (w > 0) {
            // A spacer without a tile grows with the bar: the first column of its face is
            // stretched across it, so the room it takes is never left unpainted.
            const QImage& face = m_pictures[kNormal].Image();
            if (item->faceX >= 0 && item->faceX < face.width())
                dc->drawImage(QRect(x, 0, w, m_barHeight), face, QRect(item->faceX, 0, 1, std::min(m_barHeight, face.height())));
        }
        if (!item->caption.isEmpty()) {
            CDrawUtil util(dc);
            util.SetFont(m_captionFace, m_captionSize, m_captionColour);
            util.SetTransparent();
            const int cx = x + m_captionX;
            util.DrawTextClipped(cx, m_captionY, item->caption, RECT{cx, 0, cx + m_captionWidth, m_barHeight});
        }
        x += w;
    }
}

void CCvToolBar::Render(QPainter& painter, const QRect& update)
{
    EnsureLayout();
    // Child controls lying on the bar keep their pixels.
    painter.save();
    QRegion clip(rect());
    for (const RECT& r : m_exclude)
        clip = clip.subtracted(r.ToQRect());
    // Intersecting keeps a clip the painter already has; save and restore give it back unchanged.
    painter.setClipRegion(clip, Qt::IntersectClip);
    RenderItems(painter, update);
    painter.restore();
}

void CCvToolBar::RenderItems(QPainter& painter, const QRect& update)
{
    const RECT area = RECT::FromQRect(rect() & (update.isEmpty() ? rect() : update));
    if (area.IsEmpty())
        return;
    // The buffer covers the update rectangle; the items are drawn at client coordinates.
    CMemDC mem(&painter, &area);
    QPainter* dc = mem.GetDC();
    if (!dc)
        return;
    // For an update rectangle starting at x = 100, an item at x = 120 lands at 20 in the buffer.
    dc->translate(-area.left, -area.top);
    DrawItems(dc);
    // Shaded last, so the dimming lies over items and captions alike.
    if (m_dim > 0.0f)
        CDrawUtil(dc).ShadeRect(RECT::FromQRect(rect()), m_dim);
}

void CCvToolBar::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    Render(painter, event->rect());
}

void CCvToolBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Layout(width());
}

void CCvToolBar::PostCommand(int id)
{
    QWidget* top = window();
    if (m_router)
        m_router->Post(id);
    PostToSink(top, id, m_tag);
    // A parent that is also the top-level window was served above; the test keeps it from getting
    // the command twice.
    if (parentWidget() && parentWidget() != top)
        PostToSink(parentWidget(), id, m_tag);
}

void CCvToolBar::mousePressEvent(QMouseEvent* event)
{
    m_tip.RelayEvent(event);
    m_tip.Reset();
    if (event->button() != Qt::LeftButton)
        return;
    // Qt grabs the pointer for the widget until the button is released.
    const auto item = HitTest(event->position().toPoint());
    if (item && item->enabled) {
        // Set even for an item that fires on press, since its release command may still be due.
        m_pressed = item;
        if (!item->fireOnRelease)
            PostCommand(item->commandId);
        update();
    }
}

void CCvToolBar::mouseReleaseEvent(QMouseEvent* event)
{
    m_tip.RelayEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    if (m_pressed) {
        // The main command needs the release over the same item; the release command below is sent
        // wherever the pointer ends up.
        if (HitTest(event->position().toPoint()) == m_pressed && m_pressed->fireOnRelease)
            PostCommand(m_pressed->commandId);
        if (m_pressed->releaseCommandId != 0)
            PostCommand(m_pressed->releaseCommandId);
    }
    m_pressed.reset();
    update();
}

void CCvToolBar::mouseMoveEvent(QMouseEvent* event)
{
    m_tip.RelayEvent(event);
    const auto item = HitTest(event->position().toPoint());
    if (!item) {
        if (m_hovered) {
            m_hovered.reset();
            update();
        }
        return;
    }
    if (!item->enabled) {
        if (m_hovered) {
            m_hovered.reset();
            update();
        }
        return;
    }
    if (item != m_hovered) {
        m_hovered = item;
        update();
    }
    const QRect r = ItemRect(item.get());
    // The tip text is looked up only when the rectangle changes, that is on reaching another item
    // or after a new layout moved this one.
    if (r != m_tipRect) {
        m_tip.SetToolText(m_strings ? m_strings(item->commandId) : QString(), this, 0);
        m_tip.SetToolRect(this, r);
        m_tipRect = r;
    }
}

void CCvToolBar::leaveEvent(QEvent* event)
{
    m_tip.RelayEvent(event);
    // m_pressed stays set, so a button still held can be released over its item later.
    if (m_hovered) {
        m_hovered.reset();
        update();
    }
}

void CCvToolBar::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_tip.Reset();
    OnCaptureChanged();
}

void CCvToolBar::OnCaptureChanged()
{
    m_pressed.reset();
    m_hovered.reset();
    m_tipRect = QRect();
    update();
}

void CCvToolBar::OnIdleUpdateCmdUI()
{
    if (!m_idleUpdate)
        return;
    bool changed = false;
    for (auto& item : m_items) {
        CCvToolBarCmdUI state(item->commandId);
        // The bar's own handler goes first, then the router; with neither, the command is
        // disabled.
        if (!OnUpdateOwnCommand(state)) {
            if (m_router)
                m_router->Update(state);
            else
                state.Enable(false);
        }
        const BOOL enabled = state.IsEnabled() ? TRUE : FALSE;
        const BOOL checked = state.IsChecked() ? TRUE : FALSE;
        // A set alternate face counts as a change, so it lasts only until the next idle update.
        if (item->enabled != enabled || item->checked != checked || item->alternateFace) {
            item->enabled = enabled;
            item->checked = checked;
            item->alternateFace = FALSE;
            changed = true;
        }
    }
    if (changed)
        update();
}
