// The iTunes library file as any file could be: read by the parser, then every track and
// playlist walked with every value read, as the import reads them. Also the location decoder
// on the raw bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ITunesCatalogImporter.h"
#include "ITunesParser.h"
#include "ITunesPlist.h"

using namespace Corvantide::iTunes;

namespace {

// Each handler returns true because false would end the walk and leave later entries unread. All
// three add what they read to one sum.
class ReadEverything final : public Parser::Callback {
public:
    bool Track(const Corvantide::iTunes::Track& track) override
    {
        Read(track);
        return true;
    }
    bool Playlist(const Corvantide::iTunes::Playlist& playlist) override
    {
        m_sum += size_t(playlist.Name().GetLength()) + size_t(playlist.Size());
        return true;
    }
    bool PlaylistTrack(const Corvantide::iTunes::Playlist&, const Corvantide::iTunes::Track& track) override
    {
        Read(track);
        return true;
    }
    // Wraps around when it overflows, which is harmless as only its dependence on the values
    // matters.
    size_t m_sum = 0;

private:
    void Read(const Corvantide::iTunes::Track& track)
    {
        m_sum += size_t(track.Filename().GetLength() + track.Name().GetLength() + track.Album().GetLength() +
                        track.Artist().GetLength() + track.Genre().GetLength() + track.Description().GetLength() +
                        track.Composer().GetLength());
        LONG rating = 0;
        CatalogImporter::LibraryRating(track.Rating(), &rating);
        // The casts come before the additions because the file may hold numbers near INT_MAX,
        // whose signed sum would overflow. Unsigned addition wraps instead.
        m_sum += size_t(unsigned(track.Year()) + unsigned(track.TrackNumber()) + unsigned(track.BitRate()) +
                        unsigned(rating) + unsigned(track.BPM()));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view xml(reinterpret_cast<const char*>(data), size);
    Plist::FileUrlToPath(xml);
    const Parser parser = Parser::FromXml(xml);
    const Parser::Counts counts = parser.GetCounts();
    // The two ways of asking for success must agree and no count may be negative, whatever the
    // input. A trap makes the fuzzer keep the input as a crash.
    if (parser.IsValid() != (parser.GetStatus() == S_OK) || counts.tracks < 0 || counts.playlists < 0)
        __builtin_trap();
    ReadEverything walk;
    parser.Tracks(walk);
    parser.Playlists(walk);
    parser.PlaylistTracks(walk);
    std::vector<Corvantide::iTunes::Playlist> playlists;
    parser.Playlists(&playlists);
    // The lookup returns the first playlist of that name, hidden ones included, so it may not be
    // the front one.
    if (!playlists.empty())
        parser.PlaylistTracks(walk, parser.GetPlaylist(playlists.front().Name()));
    // Returning something that depends on the sum keeps the compiler from dropping the reads.
    return walk.m_sum == size_t(-1) ? 1 : 0;
}
