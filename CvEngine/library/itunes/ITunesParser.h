// The reading side of the iTunes import: the iTunes library file ("iTunes Music Library.xml" or
// "iTunes Library.xml", an Apple property list) read with TinyXML into tracks and playlists,
// which the walks hand to a Parser::Callback.
//
// The file is read whole when the parser is made; the parser then holds only the values (the
// XML document is gone), so walks never touch the file again. Copies of a parser share what
// was read. A parser is used on the thread that made it.
//
// What the file holds: "Tracks" (track id -> track entry) and "Playlists" (an array of
// playlists, each with "Playlist Items" naming track ids). The library's own playlist is the
// "Master" one: every track, walked by Tracks in the order of the "Tracks" entries. Playlists
// walks the others that iTunes shows ("Visible" not false). A playlist item naming no track of
// the file is passed over.
//
// A parser that could not read a library file is not valid: its counts are 0, every walk
// answers false at once, and GetStatus says why (kHrNoLibraryFile when there is none at all,
// which is what a machine without iTunes looks like).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "CCVString.h"
#include "ITunesPlaylist.h"
#include "ITunesTrack.h"
#include "WinTypes.h"

namespace Corvantide::iTunes {

class Parser {
public:
    // The setting (a string in the settings store) naming the library file, or the folder that
    // holds it, where the user keeps it elsewhere.
    static constexpr const WCHAR* kSettingLibraryFile = u"iTunes Library File";
    static constexpr const WCHAR* kLibraryFileNames[2] = {u"iTunes Music Library.xml", u"iTunes Library.xml"};
    // Larger files are refused (TinyXML keeps the whole document in memory several times over).
    static constexpr size_t kMaxFileBytes = size_t(512) << 20;
    // No library file is nested that deeply (7 levels) or has that many attributes on one
    // element (one); TinyXML parses recursively and checks attributes pairwise.
    static constexpr size_t kMaxDepth = 64;
    static constexpr size_t kMaxAttributes = 64;

    // Why a parser is not valid.
    static constexpr HRESULT kHrNoLibraryFile = static_cast<HRESULT>(0x80040470u);
    static constexpr HRESULT kHrUnreadable = static_cast<HRESULT>(0x80040471u);
    static constexpr HRESULT kHrTooLarge = static_cast<HRESULT>(0x80040472u);
    static constexpr HRESULT kHrTooDeep = static_cast<HRESULT>(0x80040473u);
    static constexpr HRESULT kHrNotXml = static_cast<HRESULT>(0x80040474u);
    static constexpr HRESULT kHrNotLibrary = static_cast<HRESULT>(0x80040475u);
    static constexpr HRESULT kHrTooManyAttributes = static_cast<HRESULT>(0x80040476u);

    struct Counts {
        int32_t tracks = 0;         // tracks of the library
        int32_t playlists = 0;      // playlists Playlists walks
        int32_t playlistTracks = 0; // the tracks of those playlists, all together
    };

    // What a walk hands over. Each call returns true to go on; the base bodies return false, so
    // a callback overrides what it wants walked.
    class Callback {
    public:
        virtual ~Callback() = default;
        virtual bool Track(const iTunes::Track& track);
        virtual bool Playlist(const iTunes::Playlist& playlist);
        virtual bool PlaylistTrack(const iTunes::Playlist& playlist, const iTunes::Track& track);
    };

    // Reads the library file FindLibraryFile names.
    Parser();
    // Reads that file.
    explicit Parser(const CCVString& file);
    // Reads a library file's text (the fuzz target's way in).
    static Parser FromXml(std::string_view xml);
    ~Parser();
    Parser(const Parser&) = default;
    Parser& operator=(const Parser&) = default;

    // The library file: the setting's file (or, when it names a folder, the library file in that
    // folder) when it exists, else the first of the usual places that has one: $XDG_MUSIC_DIR/
    // iTunes, $HOME/Music/iTunes, $HOME/Music. Empty when there is none.
    static CCVString FindLibraryFile();

    // The library file read (empty for FromXml and when none was found).
    CCVString GetLibraryFile() const;
    // The file's "Music Folder": the folder of the music on the machine that wrote it, as its
    // tracks' locations name it (Track::Location); empty when the file has none.
    CCVString GetMusicFolder() const;

    bool IsValid() const;
    // S_OK for a valid parser, else one of the codes above (E_OUTOFMEMORY when memory ran out).
    HRESULT GetStatus() const;
    Counts GetCounts() const;

    // Track for every track of the library, stopping when it returns false. false when the parser
    // is not valid; otherwise the last callback's answer (true when there was no track).
    bool Tracks(Callback& cb) const;
    // The same over the playlists with Playlist.
    bool Playlists(Callback& cb) const;
    // Appends every playlist Playlists walks.
    void Playlists(std::vector<iTunes::Playlist>* out) const;
    // Playlist(playlist), then PlaylistTrack for each of its tracks, stopping at the first false.
    // false for an empty handle, a parser that is not valid, or when Playlist returned false;
    // otherwise the last answer.
    bool PlaylistTracks(Callback& cb, const iTunes::Playlist& playlist) const;
    // For each playlist: Playlist, and when it answered true, PlaylistTracks of that playlist (so
    // Playlist is called twice), until a step answers false. true when every step succeeded.
    bool PlaylistTracks(Callback& cb) const;
    // The first playlist of that name (case-sensitive), among all of the file's playlists, the
    // library's own and hidden ones included; an empty handle when none has it.
    iTunes::Playlist GetPlaylist(const CCVString& name) const;

    // What was read (the source's own).
    struct Impl;

private:
    explicit Parser(std::shared_ptr<const Impl> impl) : m_impl(std::move(impl)) {}
    std::shared_ptr<const Impl> m_impl;
};

} // namespace Corvantide::iTunes
