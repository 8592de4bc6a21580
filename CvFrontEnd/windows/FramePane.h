// What the three panes of the frame window share until their contents are built: a control
// id, the engine manager they read from, the UI update messages they receive and the edit
// commands they answer. Every call the frame makes on a pane is recorded in its call list,
// which the frame's tests read.
#pragma once

#include <QStringList>
#include <QWidget>

#include "CommandRouter.h"
#include "WinTypes.h"

class CCvEngineMgr;

// Command ids of the edit commands the panes handle.
namespace cmd {
constexpr int kEditClear = 57632;
constexpr int kEditCopy = 57634;
constexpr int kEditCut = 57635;
constexpr int kEditPaste = 57637;
constexpr int kEditSelectAll = 57642;
}  // namespace cmd

class CFramePane : public QWidget, public ICommandTarget {
public:
    CFramePane(int controlId, QWidget* parent);

    int ControlId() const { return m_controlId; }
    void SetEngineMgr(CCvEngineMgr* mgr) { m_mgr = mgr; }
    CCvEngineMgr* EngineMgr() const { return m_mgr; }

    virtual void OnUiUpdate(LONG code, ULONG value);

    // The edit commands and any command a pane adds through HandlesCommand.
    bool OnCommand(int id) override;
    bool OnUpdateCommandUI(CCmdUIState& state) override;

    const QStringList& Calls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }

protected:
    void Record(const QString& call) { m_calls.append(call); }
    // Extra commands of a pane; the shell answers none.
    virtual bool HandlesCommand(int) const { return false; }
    void paintEvent(QPaintEvent* event) override;

private:
    int m_controlId;
    CCvEngineMgr* m_mgr = nullptr;
    QStringList m_calls;
};
