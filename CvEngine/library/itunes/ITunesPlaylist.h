// One playlist of the iTunes library: a shared, read-only handle on its name and its tracks
// (each entry of its "Playlist Items" that names a track of the library, in order). An empty
// handle stands for a missing playlist. Copies share the values.
#pragma once

#include <memory>
#include <vector>

#include "CCVString.h"
#include "ITunesTrack.h"

namespace Corvantide::iTunes {

class Playlist {
public:
    Playlist() = default;
    Playlist(const CCVString& name, std::vector<Track> tracks);

    bool IsEmpty() const { return m_impl == nullptr; }
    CCVString Name() const;
    // The number of tracks.
    int Size() const;
    // The track at index (0-based); an empty handle past the end.
    Track GetTrack(int index) const;

private:
    struct Impl {
        CCVString name;
        std::vector<Track> tracks;
    };
    std::shared_ptr<const Impl> m_impl;
};

} // namespace Corvantide::iTunes
