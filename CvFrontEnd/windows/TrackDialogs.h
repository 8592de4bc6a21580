// Registers the track settings and tweaks dialogs with the dialog seam, so that the playlist
// and timeline panes open them by name.
//   kDialogTrackSettings values: "trackId" (long), "title" (string).
//   kDialogTweaks values: "catalogId" (long), "trackId" (long, -1 for an item without a track).
// Both answer the dialog's button (1 OK, 2 Cancel).
#pragma once

#include <functional>

#include "DialogFactory.h"

class IUnknown;

inline const QString kDialogTrackSettings = QStringLiteral("TrackSettings");
inline const QString kDialogTweaks = QStringLiteral("Tweaks");

// engine answers the engine object at the time the dialog opens (null: the dialog answers
// Cancel without showing).
void RegisterTrackDialogs(DialogFactory& factory, std::function<IUnknown*()> engine);
