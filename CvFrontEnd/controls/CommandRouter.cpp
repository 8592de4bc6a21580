/*
 * Routes command ids and state queries along the targets that are set, stopping at the first one
 * that answers.
 */
#include "CommandRouter.h"

#include <QApplication>
#include <QWidget>

std::vector<ICommandTarget*> CommandRouter::Chain() const
{
    std::vector<ICommandTarget*> chain;
    for (ICommandTarget* t : {m_pane, m_frame, m_app})
        if (t)
            chain.push_back(t);
    return chain;
}

void CommandRouter::Post(int id)
{
    QMetaObject::invokeMethod(this, [this, id] { Dispatch(id); }, Qt::QueuedConnection);
}

bool CommandRouter::Dispatch(int id)
{
    bool handled = false;
    // Chain returns a copy, so a handler may change the active pane without disturbing this loop.
    for (ICommandTarget* t : Chain()) {
        if (t->OnCommand(id)) {
            handled = true;
            break;
        }
    }
    emit commandRouted(id, handled);
    return handled;
}

bool CommandRouter::Update(CCmdUIState& state) const
{
    for (ICommandTarget* t : Chain())
        if (t->OnUpdateCommandUI(state))
            return true;
    state.Enable(false);
    return false;
}

void CommandRouter::WatchFocusChanges()
{
    // The unique connection keeps repeated calls from multiplying the updates.
    if (qApp)
        connect(qApp, &QApplication::focusChanged, this, &CommandRouter::RequestIdleUpdate, Qt::UniqueConnection);
}
