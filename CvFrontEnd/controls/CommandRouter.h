// Where the front end's commands go: a command id is offered to the active pane, then the
// frame, then the application, and the first target that handles it runs it. The same chain
// answers whether a command is enabled or checked (no handler: disabled). Controls post
// commands: they run after the input event that made them has returned.
#pragma once

#include <QObject>

#include <vector>

// The state a command target gives a command's buttons and menu items.
class CCmdUIState {
public:
    explicit CCmdUIState(int id) : m_id(id) {}
    virtual ~CCmdUIState() = default;
    int GetID() const { return m_id; }
    virtual void Enable(bool on = true) { m_enabled = on; }
    virtual void SetCheck(bool on = true) { m_checked = on; }
    bool IsEnabled() const { return m_enabled; }
    bool IsChecked() const { return m_checked; }

private:
    int m_id;
    bool m_enabled = true;
    bool m_checked = false;
};

class ICommandTarget {
public:
    virtual ~ICommandTarget() = default;
    // True when the target handled the command.
    virtual bool OnCommand(int id) = 0;
    // True when the target has an update handler for the command (and set the state).
    virtual bool OnUpdateCommandUI(CCmdUIState& state) = 0;
};

class CommandRouter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void SetActivePane(ICommandTarget* pane) { m_pane = pane; }
    void SetFrame(ICommandTarget* frame) { m_frame = frame; }
    void SetApplication(ICommandTarget* app) { m_app = app; }

    // Queues the command; it is routed when the event loop next runs.
    void Post(int id);
    // Routes the command now; false when no target handled it.
    bool Dispatch(int id);
    // Fills the state from the first target with an update handler; with none, the command
    // is disabled. Returns whether a handler answered.
    bool Update(CCmdUIState& state) const;

    // Asks every control with idle update on to refresh its commands' states (after each tick,
    // when a menu opens and when the focus changes).
    void RequestIdleUpdate() { emit idleUpdateRequested(); }
    // Requests an idle update whenever the application's focus widget changes.
    void WatchFocusChanges();

signals:
    void commandRouted(int id, bool handled);
    void idleUpdateRequested();

private:
    std::vector<ICommandTarget*> Chain() const;

    ICommandTarget* m_pane = nullptr;
    ICommandTarget* m_frame = nullptr;
    ICommandTarget* m_app = nullptr;
};
