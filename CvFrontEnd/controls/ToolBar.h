// The skinned button strip along the panes: picture buttons cut from five state pictures,
// spacers, optional captions, hover and press feedback, tool tips from the string table, and
// an idle update that enables and checks the buttons through the command router. A button
// posts its command to the router (for the frame) and a toolbarCommand(id, tag) to the
// top-level window and to the bar's direct parent when they take it.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "BitmapDraw.h"
#include "CommandRouter.h"
#include "GdiTypes.h"
#include "Skin.h"
#include "ToolTipCtrl.h"

struct CCvToolBarItem {
    int commandId = 0;  // 0: a spacer
    int releaseCommandId = 0;
    int faceX = 0;
    int altFaceX = 0;
    int width = 0;
    int compactWidth = 0;
    int tileWidth = 0;
    BOOL enabled = TRUE;
    BOOL checked = FALSE;
    BOOL alternateFace = FALSE;
    BOOL compact = FALSE;
    BOOL fireOnRelease = TRUE;
    QString caption;

    int WidthInUse() const { return compact ? compactWidth : width; }
    bool IsSpacer() const { return commandId == 0; }
};

// A window that takes the commands of the tool bars it holds.
class IToolBarCommandSink {
public:
    virtual ~IToolBarCommandSink() = default;
    virtual void OnToolbarCommand(int id, int tag) = 0;
};

class CCvToolBarCmdUI : public CCmdUIState {
public:
    using CCmdUIState::CCmdUIState;
};

class CCvToolBar : public QWidget {
    Q_OBJECT
public:
    explicit CCvToolBar(QWidget* parent, CommandRouter* router);
    ~CCvToolBar() override;

    void SetBitmaps(const QImage& normal, const QImage& pressed, const QImage& hover, const QImage& disabled);
    void SetStateBitmaps(const CStateBitmaps& set);
    void SetItems(const CCvToolBarItem* table, int count, BOOL idleUpdate);
    void SetButtonEnabled(int commandId, BOOL enabled);
    void SetButtonChecked(int commandId, BOOL checked);
    int GetButtonsWidth() const;
    BOOL IsCompact() const;
    float GetDim() const { return m_dim; }
    void SetDim(float amount);
    void ClearExcludeRects() { m_exclude.clear(); }
    void AddExcludeRect(const RECT& rect) { m_exclude.push_back(rect); }
    void SetTag(int tag) { m_tag = tag; }
    int GetTag() const { return m_tag; }
    // The text of a string-table id, for the tips.
    void SetStringLookup(std::function<QString(int)> lookup) { m_strings = std::move(lookup); }

    int BarHeight() const { return m_barHeight; }
    const std::vector<std::shared_ptr<CCvToolBarItem>>& Items() const { return m_items; }
    // The x of each item after the last layout.
    int ItemX(size_t index) const;
    CCvToolTipCtrl& ToolTip() { return m_tip; }

    // Lays the items out for a client width.
    void Layout(int width);
    // Lays the items out again when the width changed since the last layout (a hidden window
    // gets its resize event only when shown).
    void EnsureLayout() const;
    // Paints the bar's client area into painter (through an off-screen buffer).
    void Render(QPainter& painter, const QRect& update);
    // Refreshes enabled and checked of every item through the bar's own handler, else the
    // router; resets the alternate face. Repaints on a change.
    void OnIdleUpdateCmdUI();
    // The capture went to another window: no item pressed or hovered, no tip rectangle.
    void OnCaptureChanged();

protected:
    // Paints the items; the timeline strips' bar draws its own.
    virtual void DrawItems(QPainter* dc);
    // The bar's own update handler for a command; false when it has none.
    virtual bool OnUpdateOwnCommand(CCvToolBarCmdUI& state) { return false; }

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // A hidden bar gets no release: it drops its pressed and hovered items.
    void hideEvent(QHideEvent* event) override;

    CBitmapDraw m_pictures[5];  // normal, pressed, hover, disabled, active

private:
    std::shared_ptr<CCvToolBarItem> HitTest(const QPoint& point) const;
    QRect ItemRect(const CCvToolBarItem* item) const;
    void RenderItems(QPainter& painter, const QRect& update);
    void PostCommand(int id);

    CommandRouter* m_router;
    int m_barHeight = 20;
    QString m_captionFace = QStringLiteral("Arial");
    int m_captionSize = 80;
    COLORREF m_captionColour = 0xFFFFFF;
    int m_captionX = 17;
    int m_captionY = 8;
    int m_captionWidth = 46;
    std::vector<std::shared_ptr<CCvToolBarItem>> m_items;
    std::vector<int> m_itemX;
    int m_layoutWidth = -1;
    std::shared_ptr<CCvToolBarItem> m_hovered;
    std::shared_ptr<CCvToolBarItem> m_pressed;
    int m_tag = 0;
    BOOL m_idleUpdate = TRUE;
    float m_dim = 0.0f;
    CCvToolTipCtrl m_tip;
    QRect m_tipRect;
    std::vector<RECT> m_exclude;
    std::function<QString(int)> m_strings;
    QMetaObject::Connection m_idleConnection;
};
