/*
 * Collects the values of one track entry in a single pass over its keys and freezes them behind a
 * shared pointer to const, which the accessors then read without locking. FromDict fills a private
 * Impl first and settles what depends on several keys after the pass. Handles without an Impl
 * answer the same defaults as an entry without the key.
 */
#include "ITunesTrack.h"

#include <string>

#include <tinyxml.h>

#include "ITunesPlist.h"

namespace Corvantide::iTunes {

struct Track::Impl {
    // -1 marks a missing id, since 0 could be read from the file.
    int id = -1;
    CCVString filename, location, name, album, artist, genre, comments, composer;
    int year = 0, trackNumber = 0, bitRate = 0, rating = 0, bpm = 0;
};

Track Track::FromDict(const TiXmlElement* dict)
{
    auto impl = std::make_shared<Impl>();
    // These three are held back during the walk because the keys may come in any order: "Rating
    // Computed" can follow "Rating", and "Track Type" can follow "Location".
    bool ratingComputed = false;
    bool isFile = true;
    std::string location;
    Plist::ForEachEntry(dict, [&](std::string_view key, const TiXmlElement* value) {
        if (key == "Track ID")
            impl->id = Plist::Integer(value, -1);
        else if (key == "Name")
            impl->name = Plist::Text(value);
        else if (key == "Artist")
            impl->artist = Plist::Text(value);
        else if (key == "Album")
            impl->album = Plist::Text(value);
        else if (key == "Genre")
            impl->genre = Plist::Text(value);
        else if (key == "Comments")
            impl->comments = Plist::Text(value);
        else if (key == "Composer")
            impl->composer = Plist::Text(value);
        else if (key == "Year")
            impl->year = Plist::Integer(value);
        else if (key == "Track Number")
            impl->trackNumber = Plist::Integer(value);
        else if (key == "Bit Rate")
            impl->bitRate = Plist::Integer(value);
        else if (key == "Rating")
            impl->rating = Plist::Integer(value);
        else if (key == "Rating Computed")
            ratingComputed = Plist::IsTrue(value);
        else if (key == "BPM")
            impl->bpm = Plist::Integer(value);
        else if (key == "Track Type")
            isFile = Plist::Text(value).Equals(u"File") != FALSE;
        else if (key == "Location" && Plist::Is(value, "string") && value->GetText() != nullptr)
            location = value->GetText();
    });
    // A computed rating is dropped here and not in the walk, where a later "Rating" key would have
    // put it back.
    if (ratingComputed)
        impl->rating = 0;
    if (isFile) {
        impl->filename = Plist::FileUrlToPath(location);
        impl->location = Plist::FileUrlToLocation(location);
    }
    Track track;
    // From here on the values can no longer change, because the handle's pointer is to a const
    // Impl.
    track.m_impl = std::move(impl);
    return track;
}

int Track::Id() const { return m_impl ? m_impl->id : -1; }
CCVString Track::Filename() const { return m_impl ? m_impl->filename : CCVString(); }
CCVString Track::Location() const { return m_impl ? m_impl->location : CCVString(); }
CCVString Track::Name() const { return m_impl ? m_impl->name : CCVString(); }
CCVString Track::Album() const { return m_impl ? m_impl->album : CCVString(); }
CCVString Track::Artist() const { return m_impl ? m_impl->artist : CCVString(); }
CCVString Track::Genre() const { return m_impl ? m_impl->genre : CCVString(); }
CCVString Track::Description() const { return m_impl ? m_impl->comments : CCVString(); }
CCVString Track::Composer() const { return m_impl ? m_impl->composer : CCVString(); }
int Track::Year() const { return m_impl ? m_impl->year : 0; }
int Track::TrackNumber() const { return m_impl ? m_impl->trackNumber : 0; }
int Track::BitRate() const { return m_impl ? m_impl->bitRate : 0; }
int Track::Rating() const { return m_impl ? m_impl->rating : 0; }
int Track::BPM() const { return m_impl ? m_impl->bpm : 0; }

} // namespace Corvantide::iTunes
