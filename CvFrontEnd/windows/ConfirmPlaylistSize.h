// The question asked before more than kPlaylistSizeWarnCount items or files go into the mix at
// once: large insertions take long and are rarely meant. The answer can be made permanent.
#pragma once

#include "WinTypes.h"

class IDialogFactory;
class QWidget;

// Callers ask only when more than this many items or files are to be added.
inline constexpr int kPlaylistSizeWarnCount = 100;
// The warning dialog's name in the dialog factory; it edits the bool value "skip".
inline constexpr char kDialogPlaylistSizeWarn[] = "431";

// TRUE at once when "Skip Playlist Size Warning" is set; else asks, and on OK stores the
// dialog's "skip" box and answers TRUE; FALSE on Cancel (or without a dialog factory).
BOOL ConfirmPlaylistSize(IDialogFactory* dialogs, QWidget* parent);
// TRUE when count items need no question or the user agreed.
inline BOOL ConfirmPlaylistSizeFor(long count, IDialogFactory* dialogs, QWidget* parent)
{
    return count <= kPlaylistSizeWarnCount || ConfirmPlaylistSize(dialogs, parent);
}
