/*
 * Builds a playlist's shared, immutable values once and answers every query from them, giving an
 * empty name, size 0 or an empty Track when the handle holds nothing.
 */
#include "ITunesPlaylist.h"

namespace Corvantide::iTunes {

Playlist::Playlist(const CCVString& name, std::vector<Track> tracks)
    : m_impl(std::make_shared<const Impl>(Impl{name, std::move(tracks)}))
{
}

CCVString Playlist::Name() const
{
    return m_impl ? m_impl->name : CCVString();
}

int Playlist::Size() const
{
    return m_impl ? int(m_impl->tracks.size()) : 0;
}

Track Playlist::GetTrack(int index) const
{
    if (!m_impl || index < 0 || size_t(index) >= m_impl->tracks.size())
        return Track();
    return m_impl->tracks[size_t(index)];
}

} // namespace Corvantide::iTunes
