/*
 * Reads a file's size and modification time into a stamp, and checks a finished proxy against its
 * recorded size and its music file against the recorded stamp.
 */
#include "CProxyFileItem.h"

#include <sys/stat.h>

PROXY_FILE_STAMP ReadProxyFileStamp(const CCVString& path)
{
    PROXY_FILE_STAMP stamp;
    struct stat st {};
    // A folder or a device counts as missing too and gives the default stamp.
    if (path.IsEmpty() || ::stat(path.ToUtf8().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return stamp;
    stamp.exists = TRUE;
    stamp.bytes = LONGLONG(st.st_size);
    stamp.modifiedNs = LONGLONG(st.st_mtim.tv_sec) * 1000000000LL + LONGLONG(st.st_mtim.tv_nsec);
    return stamp;
}

BOOL CProxyFileItem::IsProxyCurrent() const
{
    if (!m_hasProxy || !m_ready)
        return FALSE;
    const PROXY_FILE_STAMP proxy = ReadProxyFileStamp(m_proxyFilePath);
    if (!proxy.exists || proxy.bytes != m_proxyBytes)
        return FALSE;
    return ReadProxyFileStamp(m_musicFilePath) == m_musicStamp ? TRUE : FALSE;
}
