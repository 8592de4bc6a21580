// Registers the library's dialogs with the dialog seam, so that the frame and the panes open
// them by name. Every dialog runs through IUiPrompts::RunModal. Names and values:
//   kDialogCatAddFiles   -> "choice": "files", "folder" or "monitored" (in that precedence
//                           when more than one option is set).
//   kDialogCategoryNew   -> "name" (the new category's name; the caller creates it).
//   kDialogCategoryAddTo <- "items" (list of catalog ids); -> "categoryId" (0 when none chosen).
//                           "New..." creates a category and adds the items to it at once.
//   kDialogCategoryDelete   deletes the chosen category itself; answers only its button.
//   kDialogDeleteOptions <- "deleteFile" (stored choice); -> "deleteFile", "keepFile", "dontAsk".
//   kDialogFindMusicFile <- "path"; -> "option" (kFindOptionSkip / kFindOptionBrowse), "again".
//   kDialogMusicFileNoAccess <- "files" (list of paths); button kMusicFileRetry or 1 (OK);
//                           -> "giveUp" (do not try these files again).
//   kDialogEditTag       <- "item" (ICatDisplayItem*, borrowed), optionally "previewer"
//                           (ICatPreviewer*, else the engine's); writes the item's fields on OK.
//   kDialogFolderBrowser <- "title", "folder"; -> "folder" (the chosen folder).
// Buttons answer 1 (OK) or 2 (Cancel) unless said otherwise.
#pragma once

#include <functional>

#include "DialogFactory.h"

class IClock;
class IUiPrompts;
class IUnknown;

inline const QString kDialogCatAddFiles = QStringLiteral("CatAddFiles");
inline const QString kDialogCategoryNew = QStringLiteral("CategAdd");
inline const QString kDialogCategoryAddTo = QStringLiteral("CategAddTo");
inline const QString kDialogCategoryDelete = QStringLiteral("CategDelete");
inline const QString kDialogDeleteOptions = QStringLiteral("DeleteOptions");
inline const QString kDialogCleanUpLibrary = QStringLiteral("CleanUpLibrary");
inline const QString kDialogFindMusicFile = QStringLiteral("FindMusicFile");
inline const QString kDialogMusicFileNoAccess = QStringLiteral("MusicFileNoAccess");
inline const QString kDialogEditTag = QStringLiteral("TagEditor");
inline const QString kDialogFolderBrowser = QStringLiteral("FolderBrowser");

// The missing-file prompt's option buttons, as LocateFile remembers them.
inline constexpr int kFindOptionSkip = 1094;
inline constexpr int kFindOptionBrowse = 1097;
// The end code of the unwritable-files dialog's "Retry" button.
inline constexpr int kMusicFileRetry = 40072;

// engine answers the engine object when a dialog opens (null: dialogs that need the engine
// answer Cancel without showing). prompts runs every dialog; clock times the tag editor's taps.
// prompts and clock must outlive the factory's use.
void RegisterLibraryDialogs(DialogFactory& factory, std::function<IUnknown*()> engine, IUiPrompts& prompts,
                            const IClock& clock);
