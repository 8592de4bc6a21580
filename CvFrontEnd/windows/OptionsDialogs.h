// Registers the options sheet and the output configuration dialog with the dialog seam.
//   kDialogOptions values: "page" (int, optional): the page to open, 0 "Music Files",
//   1 "Library", 2 "Audio Output".
//   kDialogOptionsOutput: no values.
// Both answer the dialog's button (1 OK, 2 Cancel); what they change goes to the engine and
// the settings directly.
#pragma once

#include <functional>

#include "DialogFactory.h"

class IUnknown;

inline const QString kDialogOptions = QStringLiteral("Options");
inline const QString kDialogOptionsOutput = QStringLiteral("OptionsOutput");

// engine answers the engine object at the time the dialog opens (null: the dialog answers
// Cancel without showing). The sheet's "Library" page asks factory for "FolderBrowser".
void RegisterOptionsDialogs(DialogFactory& factory, std::function<IUnknown*()> engine);
