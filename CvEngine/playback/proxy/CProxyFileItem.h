// One library item registered with the proxy-file manager: how many tracks of the mix use it,
// whether it needs a proxy and whether that proxy is complete. Besides the paths it keeps what
// the finished proxy was made from (the music file's size and modification time) and the
// proxy's own size, so a proxy whose music file changed, or that was truncated or deleted, is
// found stale and made again instead of being played.
//
// Threads: read and changed only under the manager's lock.
#pragma once

#include "CCVString.h"
#include "CSmartPtrTarget.h"
#include "WinTypes.h"

// What a file looked like on disk: size and modification time (ns since the epoch); exists
// FALSE when it could not be read.
struct PROXY_FILE_STAMP {
    BOOL exists = FALSE;
    LONGLONG bytes = 0;
    LONGLONG modifiedNs = 0;

    bool operator==(const PROXY_FILE_STAMP& other) const
    {
        return exists == other.exists && bytes == other.bytes && modifiedNs == other.modifiedNs;
    }
};

// The stamp of path now.
PROXY_FILE_STAMP ReadProxyFileStamp(const CCVString& path);

class CProxyFileItem : public CSmartPtrTarget {
public:
    CProxyFileItem() = default;

    // TRUE when the item is ready and both files are as they were when the proxy was made:
    // the proxy exists with its full size and the music file's size and time are unchanged.
    BOOL IsProxyCurrent() const;

    LONG m_catalogId = -1;
    LONG m_useCount = 1;
    BOOL m_hasProxy = FALSE;
    BOOL m_ready = FALSE;
    CCVString m_musicFilePath;
    CCVString m_proxyFilePath;
    // Set when the proxy was made.
    PROXY_FILE_STAMP m_musicStamp;
    LONGLONG m_proxyBytes = 0;
};
