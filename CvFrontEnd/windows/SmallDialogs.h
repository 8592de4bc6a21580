// Registers the small dialogs with the dialog seam under the names their openers use:
//   "ImportFromITunes"  out: "playlist" (string, empty = the whole iTunes library),
//                       "createCategories" (bool).
//   "SmartPlaylist"     generates the playlist itself after OK; out: the options record's
//                       fields ("limitCount", "count", "useCategory", "categoryId",
//                       "useTempoRange", "tempoLow", "tempoHigh", "useText", "textField", "text").
//   "PlaylistSaveAs"    in: "title", "filter" (Qt's form), "extension"; out: "path" and
//                       "copyFiles" (bool, also on Cancel, so the opener asks nothing more).
//   "431"               the playlist size warning; in/out "skip" (bool).
//   "About"             the about box with the licence.
//   "Tutorial"          in: "page" (file name in the program folder); out: "showWindow".
//   "VideoBadPerformance" out: "dontShowAgain" (bool, whichever button closed it).
//   "Record"            the record dialog on the engine's recorder.
// Every dialog answers its button (1 OK, 2 Cancel); one that needs the engine answers Cancel
// without showing when there is none.
#pragma once

#include <functional>

#include <QString>

#include "DialogFactory.h"

class ICvEngine;
class IUiPrompts;
class IUrlOpener;
struct GeneratePlaylistOptions;

inline const QString kDialogRecord = QStringLiteral("Record");

struct SmallDialogServices {
    // The engine at the time a dialog opens (may be null).
    std::function<ICvEngine*()> engine;
    std::function<IUiPrompts&()> prompts;
    std::function<IUrlOpener&()> urls;
    QString programFolder;
    // Makes the playlist from the smart playlist choice (GeneratePlaylist unless replaced).
    std::function<void(ICvEngine&, const GeneratePlaylistOptions&)> generate;
};

void RegisterSmallDialogs(DialogFactory& factory, SmallDialogServices services);
