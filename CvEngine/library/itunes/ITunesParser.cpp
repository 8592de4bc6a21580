/*
 * Reads an iTunes library file into memory once and then serves walks over the result.
 * Construction finds or takes the file, checks its size and shape, lets TinyXML parse it, and
 * builds the tracks before the playlists, which refer to tracks by id. Errors do not leave as
 * exceptions when memory runs out or the file is unusable: they become a status in the Impl, and
 * the walks then return false. A walk hands entries to a Callback in file order and stops at the
 * first false.
 */
#include "ITunesParser.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <unordered_map>

#include <tinyxml.h>

#include "ITunesPlist.h"
#include "SettingsStore.h"
#include "Utf.h"

namespace Corvantide::iTunes {

// listed runs parallel to playlists, so an entry has to be added to both together. The two totals
// cover only listed playlists, to match what the walk over playlists hands out.
struct Parser::Impl {
    HRESULT status = kHrNoLibraryFile;
    std::vector<iTunes::Track> tracks;       // the library, in the file's order
    std::vector<iTunes::Playlist> playlists; // every playlist of the file
    std::vector<bool> listed;                // per playlist: walked by Playlists
    int32_t listedCount = 0;
    int32_t listedTracks = 0;                // the tracks of the listed playlists
    CCVString libraryFile;
    CCVString musicFolder;
};

// Parser::Playlists (vector): collects every playlist walked.
class PlaylistsCallback final : public Parser::Callback {
public:
    explicit PlaylistsCallback(std::vector<iTunes::Playlist>* out) : m_out(out) {}
    bool Playlist(const iTunes::Playlist& playlist) override
    {
        m_out->push_back(playlist);
        return true;
    }

private:
    std::vector<iTunes::Playlist>* m_out;
};

// Parser::PlaylistTracks (all playlists): each playlist walked is handed to the wrapped
// callback and then walked track by track, until a step fails.
class PlaylistTracksCallback final : public Parser::Callback {
public:
    PlaylistTracksCallback(const Parser& parser, Parser::Callback& wrapped) : m_parser(parser), m_wrapped(wrapped) {}
    bool Playlist(const iTunes::Playlist& playlist) override
    {
        // Once a step has failed, m_ok stays false, and returning it ends the outer walk as well.
        if (m_ok)
            m_ok = m_wrapped.Playlist(playlist) && m_parser.PlaylistTracks(m_wrapped, playlist);
        return m_ok;
    }
    bool Succeeded() const { return m_ok; }

private:
    const Parser& m_parser;
    Parser::Callback& m_wrapped;
    bool m_ok = true;
};

// The defaults return false, so a walk over a kind of entry the callback does not override stops
// at the first one and reports failure.
bool Parser::Callback::Track(const iTunes::Track&)
{
    return false;
}

bool Parser::Callback::Playlist(const iTunes::Playlist&)
{
    return false;
}

bool Parser::Callback::PlaylistTrack(const iTunes::Playlist&, const iTunes::Track&)
{
    return false;
}

namespace {

// Gives every failure an Impl with empty lists, so the getters need no separate error path.
std::shared_ptr<Parser::Impl> Failed(HRESULT status)
{
    auto impl = std::make_shared<Parser::Impl>();
    impl->status = status;
    return impl;
}

int ParseId(std::string_view text)
{
    int id = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // The whole text has to be a number that fits an int: "12a", an empty text and an overflowing
    // value all give -1.
    return ec == std::errc() && end == text.data() + text.size() ? id : -1;
}

// Playlists take their tracks from impl->tracks through byId, so both have to be complete before
// this runs.
void ReadPlaylists(const TiXmlElement* array, const std::unordered_map<int, size_t>& byId, Parser::Impl* impl)
{
    // Anything but an array leaves the library valid, with no playlists.
    if (!Plist::Is(array, "array"))
        return;
    for (const TiXmlElement* dict = array->FirstChildElement(); dict != nullptr; dict = dict->NextSiblingElement()) {
        if (!Plist::Is(dict, "dict"))
            continue;
        CCVString name;
        bool master = false;
        // A playlist is visible unless the file says false outright, so a missing key does not
        // hide it.
        bool visible = true;
        std::vector<Track> tracks;
        Plist::ForEachEntry(dict, [&](std::string_view key, const TiXmlElement* value) {
            if (key == "Name") {
                name = Plist::Text(value);
            } else if (key == "Master") {
                master = Plist::IsTrue(value);
            } else if (key == "Visible") {
                visible = !Plist::Is(value, "false");
            } else if (key == "Playlist Items" && Plist::Is(value, "array")) {
                for (const TiXmlElement* item = value->FirstChildElement(); item != nullptr;
                     item = item->NextSiblingElement()) {
                    Plist::ForEachEntry(item, [&](std::string_view itemKey, const TiXmlElement* id) {
                        if (itemKey != "Track ID")
                            return;
                        // An unreadable id becomes -1, which finds nothing because only ids from 0
                        // up are indexed.
                        const auto found = byId.find(Plist::Integer(id, -1));
                        // Ids without a track are dropped, so the playlist's size counts only the
                        // tracks that were found. A track listed twice is kept twice.
                        if (found != byId.end())
                            tracks.push_back(impl->tracks[found->second]);
                    });
                }
            }
        });
        // Decided after all entries are read, so the order of the keys in the file does not
        // matter. Unlisted playlists are still stored and can be found by name.
        const bool listed = !master && visible;
        impl->playlists.emplace_back(name, std::move(tracks));
        impl->listed.push_back(listed);
        if (listed) {
            ++impl->listedCount;
            // The size is taken from the stored playlist because the local vector has been moved
            // from.
            impl->listedTracks += int32_t(impl->playlists.back().Size());
        }
    }
}

// TinyXML steps over a whole UTF-8 sequence as its lead byte announces it, also over the
// terminating 0 of a text that ends inside one; the zeros appended keep every such step inside
// the buffer and on a 0.
constexpr size_t kZeroPadding = 16;

// text: the whole file (TinyXML reads it up to its first 0 byte); zeros are appended to it.
std::shared_ptr<Parser::Impl> Parse(std::string text)
{
    if (text.size() > Parser::kMaxFileBytes)
        return Failed(Parser::kHrTooLarge);
    // The shape is measured on the raw text before TinyXML sees it. TinyXML parses nested elements
    // recursively, so the depth has to be limited before Parse is called and not after.
    const Plist::Shape shape = Plist::ScanShape(text, std::max(Parser::kMaxDepth, Parser::kMaxAttributes));
    if (shape.depth > Parser::kMaxDepth)
        return Failed(Parser::kHrTooDeep);
    if (shape.attributes > Parser::kMaxAttributes)
        return Failed(Parser::kHrTooManyAttributes);
    text.append(kZeroPadding, '\0');
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error())
        return Failed(Parser::kHrNotXml);
    const TiXmlElement* root = doc.RootElement();
    const TiXmlElement* top = Plist::Is(root, "plist") ? root->FirstChildElement() : nullptr;
    const TiXmlElement* tracksDict = nullptr;
    const TiXmlElement* playlistsArray = nullptr;
    CCVString musicFolder;
    Plist::ForEachEntry(top, [&](std::string_view key, const TiXmlElement* value) {
        // The first Tracks and the first Playlists entry win over later ones. For the music
        // folder, a later usable string replaces an earlier one.
        if (key == "Tracks" && tracksDict == nullptr)
            tracksDict = value;
        else if (key == "Playlists" && playlistsArray == nullptr)
            playlistsArray = value;
        else if (key == "Music Folder" && Plist::Is(value, "string") && value->GetText() != nullptr)
            musicFolder = Plist::FileUrlToLocation(value->GetText());
    });
    // Only the Tracks dictionary is required for the file to count as a library.
    if (!Plist::Is(tracksDict, "dict"))
        return Failed(Parser::kHrNotLibrary);

    auto impl = std::make_shared<Parser::Impl>();
    std::unordered_map<int, size_t> byId;
    Plist::ForEachEntry(tracksDict, [&](std::string_view key, const TiXmlElement* value) {
        if (!Plist::Is(value, "dict"))
            return;
        Track track = Track::FromDict(value);
        // The track's own id comes first. When it is negative, the dictionary key the entry stands
        // under is used, so a key of "77" gives id 77.
        const int id = track.Id() >= 0 ? track.Id() : ParseId(key);
        // Stores the position the track is about to get, 0 for the first. A position stays valid
        // while the vector grows, where a pointer would not.
        if (id >= 0)
            byId.emplace(id, impl->tracks.size()); // the first entry of an id wins
        // Every entry is kept, also one with a repeated id or none. Such a track appears in the
        // walk over tracks but no playlist can refer to it.
        impl->tracks.push_back(std::move(track));
    });
    ReadPlaylists(playlistsArray, byId, impl.get());
    impl->musicFolder = musicFolder;
    impl->status = S_OK;
    return impl;
}

std::shared_ptr<Parser::Impl> ParseFile(const CCVString& file)
{
    if (file.IsEmpty())
        return Failed(Parser::kHrNoLibraryFile);
    const std::filesystem::path path(file.ToUtf8());
    // The error_code overloads report a missing or inaccessible file through their result instead
    // of throwing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return Failed(Parser::kHrNoLibraryFile);
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec)
        return Failed(Parser::kHrUnreadable);
    // Checked before any memory is reserved, so an oversized file is never loaded. Parse repeats
    // the test for text that did not come from a file.
    if (size > Parser::kMaxFileBytes)
        return Failed(Parser::kHrTooLarge);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Failed(Parser::kHrUnreadable);
    std::string bytes;
    // Reserving the padding as well lets Parse append its zeros without copying the whole file
    // again.
    bytes.reserve(size_t(size) + kZeroPadding);
    bytes.resize(size_t(size));
    in.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount())); // a file that shrank meanwhile is read as it is now
    std::shared_ptr<Parser::Impl> impl = Parse(std::move(bytes));
    // Set whether or not the parse succeeded, so the caller can name the file that was rejected.
    // The early returns above leave it empty.
    impl->libraryFile = file;
    return impl;
}

// Turns running out of memory into a status, as a constructor could otherwise report it only by
// throwing. Other exceptions pass through. The result becomes const here and is not changed
// afterwards.
template <typename Read>
std::shared_ptr<const Parser::Impl> Guarded(Read read)
{
    try {
        return read();
    } catch (const std::bad_alloc&) {
        return Failed(E_OUTOFMEMORY);
    }
}

bool IsFile(const std::string& path)
{
    std::error_code ec;
    // An empty path or a failed query counts as no file.
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// The order of kLibraryFileNames decides when a folder holds more than one of them.
std::string LibraryFileIn(const std::string& folder)
{
    for (const WCHAR* name : Parser::kLibraryFileNames) {
        const std::string path = folder + "/" + Utf16ToUtf8(name);
        if (IsFile(path))
            return path;
    }
    return std::string();
}

} // namespace

Parser::Parser() : Parser(FindLibraryFile()) {}

// All reading happens here. Later calls use the stored result and do not see changes to the file.
Parser::Parser(const CCVString& file) : m_impl(Guarded([&] { return ParseFile(file); })) {}

Parser Parser::FromXml(std::string_view xml)
{
    // The text is copied because Parse appends zeros to it, and a string_view need not end in one.
    return Parser(Guarded([&] {
        std::string text;
        text.reserve(xml.size() + kZeroPadding);
        text.assign(xml);
        return Parse(std::move(text));
    }));
}

Parser::~Parser() = default;

CCVString Parser::FindLibraryFile()
{
    std::vector<std::string> folders;
    const CCVString setting = ReadSettingString(kSettingLibraryFile, u"");
    if (!setting.IsEmpty()) {
        const std::string chosen = setting.ToUtf8();
        if (IsFile(chosen))
            return setting;
        // A setting that is not a file is tried as a folder. If that holds no library either, the
        // default places below are still searched.
        folders.push_back(chosen);
    }
    const char* music = std::getenv("XDG_MUSIC_DIR");
    // Only absolute paths are taken, since a relative one would depend on the current directory.
    if (music != nullptr && music[0] == '/')
        folders.push_back(std::string(music) + "/iTunes");
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        // With HOME set to "/home/dj", "/home/dj/Music/iTunes" is searched before
        // "/home/dj/Music".
        folders.push_back(std::string(home) + "/Music/iTunes");
        folders.push_back(std::string(home) + "/Music");
    }
    for (const std::string& folder : folders) {
        const std::string found = LibraryFileIn(folder);
        if (!found.empty())
            return CCVString(std::u16string_view(Utf8ToUtf16(found)));
    }
    return CCVString();
}

CCVString Parser::GetLibraryFile() const
{
    return m_impl ? m_impl->libraryFile : CCVString();
}

CCVString Parser::GetMusicFolder() const
{
    return m_impl ? m_impl->musicFolder : CCVString();
}

bool Parser::IsValid() const
{
    return m_impl && m_impl->status == S_OK;
}

HRESULT Parser::GetStatus() const
{
    // A parser without a result answers like one that found no library file.
    return m_impl ? m_impl->status : kHrNoLibraryFile;
}

// All counts keep their defaults when the parse failed. A track in two listed playlists counts
// once in tracks and twice in playlistTracks.
Parser::Counts Parser::GetCounts() const
{
    Counts counts;
    if (IsValid()) {
        counts.tracks = int32_t(m_impl->tracks.size());
        counts.playlists = m_impl->listedCount;
        counts.playlistTracks = m_impl->listedTracks;
    }
    return counts;
}

// A valid library without tracks gives true. False means either that the library is not valid or
// that the callback stopped the walk.
bool Parser::Tracks(Callback& cb) const
{
    if (!IsValid())
        return false;
    bool result = true;
    for (size_t i = 0; i < m_impl->tracks.size() && result; ++i)
        result = cb.Track(m_impl->tracks[i]);
    return result;
}

bool Parser::Playlists(Callback& cb) const
{
    if (!IsValid())
        return false;
    bool result = true;
    for (size_t i = 0; i < m_impl->playlists.size() && result; ++i) {
        // Unlisted playlists are passed over without ending the walk.
        if (m_impl->listed[i])
            result = cb.Playlist(m_impl->playlists[i]);
    }
    return result;
}

// Appends to the vector without clearing it, and adds nothing when the library is not valid.
void Parser::Playlists(std::vector<iTunes::Playlist>* out) const
{
    if (out == nullptr)
        return;
    PlaylistsCallback collect(out);
    Playlists(collect);
}

bool Parser::PlaylistTracks(Callback& cb, const iTunes::Playlist& playlist) const
{
    // The callback hears of the playlist before its first track, so it can prepare, as
    // CatalogImporter does by choosing the category. An empty playlist returns false without any
    // call.
    if (!IsValid() || playlist.IsEmpty() || !cb.Playlist(playlist))
        return false;
    bool result = true;
    for (int i = 0; i < playlist.Size() && result; ++i)
        result = cb.PlaylistTrack(playlist, playlist.GetTrack(i));
    return result;
}

bool Parser::PlaylistTracks(Callback& cb) const
{
    PlaylistTracksCallback walk(*this, cb);
    return Playlists(walk) && walk.Succeeded();
}

iTunes::Playlist Parser::GetPlaylist(const CCVString& name) const
{
    if (!IsValid())
        return iTunes::Playlist();
    // Searches unlisted playlists as well. The comparison is exact, and of several with the same
    // name the first in the file is returned.
    for (const iTunes::Playlist& playlist : m_impl->playlists) {
        if (playlist.Name().View() == name.View())
            return playlist;
    }
    return iTunes::Playlist();
}

} // namespace Corvantide::iTunes
