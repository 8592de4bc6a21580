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

class IUiPrompts;

void RegisterExportDialogs(DialogFactory& factory, std::function<IUnknown*()> engine,
                           std::function<IUiPrompts&()> prompts);
