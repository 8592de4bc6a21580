// The registered names of the formats that carry id lists between panes, on the desktop
// clipboard and in drag and drop. Each name is also the MIME type of its data in QMimeData,
// verbatim, so that another instance of the program finds it under the same name; the data of
// every id-list format is the record CItemIdList2 writes.
#pragma once

#include <QString>

#include "WinTypes.h"

// Library (catalog) item ids.
inline constexpr WCHAR kCatalogItemIdsFormat[] = u"Corvantide Catalog Item Ids";
// Sound-effect library item ids.
inline constexpr WCHAR kSoundEffectIdsFormat[] = u"Corvantide Sound Effect Ids";
// Mix track ids.
inline constexpr WCHAR kTrackIdsFormat[] = u"Corvantide Track Ids";
// Track preset ids.
inline constexpr WCHAR kTrackPresetIdsFormat[] = u"Corvantide Track Preset Ids";
// Edit-copy ids of tracks being edited.
inline constexpr WCHAR kEditTrackIdsFormat[] = u"Corvantide Edit Track Ids";
// Track object (segment, marker) ids.
inline constexpr WCHAR kTrackObjectIdsFormat[] = u"Corvantide Track Object Ids";
// Effect plug-in ids (accepted in drops; the program never writes it itself).
inline constexpr WCHAR kPluginCatIdsFormat[] = u"Corvantide Plugin Cat Ids";

// The MIME type under which data of a registered format travels in QMimeData.
inline QString MimeTypeForFormatName(const WCHAR* name)
{
    return name ? QString::fromUtf16(name) : QString();
}
