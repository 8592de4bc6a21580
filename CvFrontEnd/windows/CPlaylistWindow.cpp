#include "CPlaylistWindow.h"

CPlaylistWindow::CPlaylistWindow(QWidget* parent) : CFramePane(kControlId, parent)
{
    setObjectName(QStringLiteral("PlaylistWindow"));
}
