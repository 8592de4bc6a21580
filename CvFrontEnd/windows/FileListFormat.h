// Lists of files dropped or pasted from the desktop: the desktop offers them as text/uri-list
// (one URI a line). Only local files are taken; remote URLs and anything that is not an
// absolute local path are left out. Also the conversion of "|"-separated file-dialog filters
// to Qt's filter lists. UI thread only where the clipboard is used.
#pragma once

#include <QByteArray>
#include <QString>

#include "CFileList.h"
#include "WinTypes.h"

class QMimeData;

// The MIME type of desktop file lists.
inline constexpr char kUriListMimeType[] = "text/uri-list";

// Appends the local paths of a text/uri-list to files, in order; returns how many it appended.
// Comment lines, empty lines and entries that are not local absolute paths are skipped.
int ReadUriList(const QByteArray& uriList, CFileList& files);

// TRUE when the data offers a file list.
BOOL HasFileList(const QMimeData* data);
// Appends the data's local files to files. TRUE when the data held a file list (also an empty
// one); FALSE, files unchanged, when it offers none.
BOOL GetFileList(const QMimeData* data, CFileList& files);
BOOL ClipboardHasFileList();
BOOL GetClipboardFileList(CFileList& files);

// "Music Files|*.mp3;*.wav||" -> "Music Files (*.mp3 *.wav)", filters joined by ";;" as Qt's
// file dialogs take them. A name without patterns is dropped.
QString MakeFilterString(const QString& filter);
