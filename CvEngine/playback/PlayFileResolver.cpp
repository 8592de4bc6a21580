/*
 * Chooses the path a track plays from: by extension first, then by asking the resolver, with the
 * track's own path as the fallback.
 */
#include "PlayFileResolver.h"

#include "CCVFile.h"
#include "CTrackInfo.h"

BOOL NeedsProxyFile(const CCVString& path)
{
    CCVString extension;
    CCVFile::GetExtension(path, extension);
    return (extension == CCVString(u"mp3") || extension == CCVString(u"wav") || extension == CCVString(u"wma")) ? FALSE
                                                                                                                  : TRUE;
}

CCVString ResolvePlayFilePath(CTrackInfo* track, IPlayFileResolver* resolver)
{
    if (track == nullptr)
        return CCVString();
    const CCVString path = track->GetFilePath();
    if (resolver == nullptr || !NeedsProxyFile(path))
        return path;
    CCVString proxy;
    // An empty name counts as no answer, even when GetFileName returns TRUE.
    if (resolver->GetFileName(track->GetCatalogIdValue(), &proxy) && !proxy.IsEmpty())
        return proxy;
    return path;
}
