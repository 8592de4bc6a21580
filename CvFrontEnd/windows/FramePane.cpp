/*
 * Stands in for a pane by writing down what the frame does to it. UI updates and accepted commands
 * become text lines in the call list. Both command methods use the same two tests, so a command is
 * enabled exactly when it would be carried out.
 */
#include "FramePane.h"

#include <QPainter>

CFramePane::CFramePane(int controlId, QWidget* parent) : QWidget(parent), m_controlId(controlId)
{
    setFocusPolicy(Qt::StrongFocus);
}

void CFramePane::OnUiUpdate(LONG code, ULONG value)
{
    Record(QStringLiteral("OnUiUpdate %1 %2").arg(code).arg(value));
}

namespace {
// A null name means the id is not an edit command. kEditSelectAll has no name here, so it is
// answered only if HandlesCommand accepts it.
const char* EditCommandName(int id)
{
    switch (id) {
    case cmd::kEditCut: return "Cut";
    case cmd::kEditCopy: return "Copy";
    case cmd::kEditPaste: return "Paste";
    case cmd::kEditClear: return "Delete";
    default: return nullptr;
    }
}
}  // namespace

bool CFramePane::OnCommand(int id)
{
    if (const char* name = EditCommandName(id)) {
        Record(QString::fromLatin1(name));
        return true;
    }
    if (HandlesCommand(id)) {
        Record(QStringLiteral("Command %1").arg(id));
        return true;
    }
    return false;
}

bool CFramePane::OnUpdateCommandUI(CCmdUIState& state)
{
    if (EditCommandName(state.GetID()) || HandlesCommand(state.GetID())) {
        state.Enable(true);
        return true;
    }
    return false;
}

void CFramePane::paintEvent(QPaintEvent*)
{
    // Until the pane's contents exist it shows a plain face inside a thin border, so each
    // pane's rectangle stands out against the frame's margins.
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    p.setPen(palette().color(QPalette::Dark));
    // The one-pixel outline reaches one pixel past the given size: for a 100-wide pane, width 99
    // paints columns 0 to 99.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
