// What the engine manager tells its owner (the frame window). Every call comes on the UI
// thread, from the manager's pump or from one of its playlist operations.
#pragma once

#include <QString>

#include "WinTypes.h"

class ICvEngineMgrCallback {
public:
    virtual ~ICvEngineMgrCallback() = default;
    // One UI update message (UiUpdateMsg.h codes), in queue order; the frame hands it to its panes.
    virtual void OnUiUpdate(LONG code, ULONG value) = 0;
    // The open playlist's file changed; a null QString means no file (a new, unnamed mix).
    virtual void SetPlayListName(const QString& path) = 0;
    // The modified state of the mix changed.
    virtual void SetModified(BOOL modified) = 0;
};
