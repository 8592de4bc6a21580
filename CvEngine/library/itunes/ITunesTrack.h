// One track of the iTunes library: a shared, read-only handle on the values read from the
// track's entry in the library file. An empty handle answers empty texts and zeros. Copies
// share the values; any thread may read them.
#pragma once

#include <memory>

#include "CCVString.h"

class TiXmlElement;

namespace Corvantide::iTunes {

class Track {
public:
    Track() = default;
    // The values of one track entry (a <dict> of the "Tracks" dictionary). Keys of the wrong
    // type read as missing.
    static Track FromDict(const TiXmlElement* dict);

    bool IsEmpty() const { return m_impl == nullptr; }
    // "Track ID"; -1 when missing.
    int Id() const;
    // The local path of the "Location" URL; empty without one, for a track that is not a file
    // ("Track Type" other than "File") and for a location on another machine.
    CCVString Filename() const;
    // The "Location" as the machine that wrote the file named it ("C:/Users/...", "/Users/...",
    // "//host/..."), for a file track; empty otherwise. Filename is its local reading.
    CCVString Location() const;
    CCVString Name() const;
    CCVString Album() const;
    CCVString Artist() const;
    CCVString Genre() const;
    // The track's "Comments": iTunes keeps what it shows as the track's description there.
    CCVString Description() const;
    CCVString Composer() const;
    int Year() const;
    int TrackNumber() const;
    // Kilobits per second.
    int BitRate() const;
    // 0-100 (20 per star); 0 when unrated or when iTunes computed it from the album's rating.
    int Rating() const;
    // "BPM" (whole beats per minute); 0 when missing.
    int BPM() const;

private:
    struct Impl;
    std::shared_ptr<const Impl> m_impl;
};

} // namespace Corvantide::iTunes
