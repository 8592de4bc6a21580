// Which file a track of the mix plays from. The mix engine's sources open MP3, wave and Windows
// Media files directly; a track in any other format plays from a proxy wave file that the
// proxy-file manager decodes ahead. Whoever builds play items (the mix manager, the render tool)
// asks through IPlayFileResolver for the proxy's name and passes the answer to
// CPlayItem::SetTrack. Without a resolver, or before the proxy is ready, the track's own music
// file is used (its source then stays closed and the track renders silence).
#pragma once

#include "CCVString.h"
#include "WinTypes.h"

class CTrackInfo;

class IPlayFileResolver {
public:
    // TRUE with *out = the file to play for the library item catalogId; FALSE when there is
    // none (yet): *out is then either untouched or emptied.
    virtual BOOL GetFileName(LONG catalogId, CCVString* out) = 0;

protected:
    ~IPlayFileResolver() = default;
};

// TRUE when path's extension (lower-cased) is none of "mp3", "wav" and "wma": the mix engine
// cannot open the file itself.
BOOL NeedsProxyFile(const CCVString& path);

// The file the track plays from: the resolver's answer for the track's catalog id when the
// track's music file needs a proxy and the resolver has one ready; otherwise the track's own
// music file path. resolver may be NULL.
CCVString ResolvePlayFilePath(CTrackInfo* track, IPlayFileResolver* resolver);
