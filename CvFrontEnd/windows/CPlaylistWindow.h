// The playlist pane (control id 817): a shell with the operations the frame calls on it.
#pragma once

#include "FramePane.h"

class CPlaylistWindow final : public CFramePane {
public:
    static constexpr int kControlId = 817;
    static constexpr int kPlayNextCommand = 42025;
    explicit CPlaylistWindow(QWidget* parent = nullptr);

    void PrintAll() { Record(QStringLiteral("PrintAll")); }

protected:
    bool HandlesCommand(int id) const override { return id == kPlayNextCommand; }
};
