// Registers the export and CD dialogs with the dialog factory under the names their callers
// use:
// - "ExportOptions": out "device" (bool), "file" (bool);
// - "ExportToFile" (the save dialog): in "type", "format" (ids, -1 none); out "path", "type",
//   "format", "bitRate", "perTrack", "atMarkers";
// - "ExportToDevice": out "device" (the device id), "format", "bitRate", "artist", "title";
// - "CdrWrite": in "burner" (the writer's IBurnCdr*, as void*).
// The engine is asked for when a dialog runs (null: the dialog answers Cancel).
#pragma once

#include <functional>

#include "DialogFactory.h"
#include "Unknown.h"

class IDialogFactory;
class IMixManager;
class IUiPrompts;
class QWidget;

void RegisterExportDialogs(DialogFactory& factory, std::function<IUnknown*()> engine,
                           std::function<IUiPrompts&()> prompts);

// The burn command: the mix manager's CD writer in the "CdrWrite" dialog, then the end of the
// burn. The writer's thread ends only through IBurnCdr::Abort, so a writer that was not
// aborted in the dialog is aborted before the mix manager takes its output down. Without a
// writer the user is told that the CD-R engine is missing.
void RunCdBurn(IMixManager& mix, IDialogFactory& dialogs, IUiPrompts& prompts, QWidget* parent);
