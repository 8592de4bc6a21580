// The iTunes import: library files of several shapes written here as text (tracks with every
// field, non-ASCII titles and percent-encoded UTF-8 locations, missing files, a track without a
// location, a Windows location, a stream, playlists shown and hidden), imported whole and one
// playlist at a time, with and without categories; the fields kept through a reload and the
// analysis results; the rating scale; damaged files; where the library file is found.
#include <climits>
#include <fstream>

#include "CItemIdList.h"
#include "CProfResults.h"
#include "CatFields.h"
#include "IImportReport.h"
#include "ITunesCatalogImporter.h"
#include "ITunesLocationMapper.h"
#include "ITunesParser.h"
#include "ITunesPlist.h"
#include "LibraryServicesTestSupport.h"

using namespace svctest;
using namespace Corvantide;

namespace {

// Creates the parent folders first, since opening a stream does not make them. Binary mode keeps
// the bytes exactly as given, and truncation means a second call for the same path replaces the
// file instead of appending to it.
void WriteBytes(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Percent-encodes a path for a "file:" URL the way iTunes does (bytes of UTF-8, unreserved kept).
std::string UrlPath(const std::string& path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The byte has to be unsigned: UTF-8 bytes from 0x80 up would be negative in a signed char,
    // which isalnum does not accept and which would break the table index below. The slash is
    // kept, so the folder structure stays readable in the URL.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            // High four bits first, then the low four. The byte 0xC3 gives index 12 and then 3, so
            // it is written as "%C3"; a space, 0x20, becomes "%20".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The value is put in as it stands, so it has to be a finished element: the result of Str or Int,
// or a literal such as "<true/>".
std::string Key(const std::string& key, const std::string& value)
{
    return "\t\t\t<key>" + key + "</key>" + value + "\n";
}
// Nothing is escaped here. A caller that wants an ampersand in the text writes the entity itself,
// as the title of track 101 in SampleLibrary does.
std::string Str(const std::string& text) { return "<string>" + text + "</string>"; }
// Takes a long long so that a test can write a number that does not fit an int, such as the year
// 99999999999 in TrackValuesAndLocations.
std::string Int(long long value) { return "<integer>" + std::to_string(value) + "</integer>"; }

// One entry of "Tracks": id plus the given key lines.
std::string TrackEntry(int id, const std::string& keys)
{
    // The id goes in twice, as the key of the entry and as its "Track ID" value, so the two agree
    // in these samples.
    return "\t\t<key>" + std::to_string(id) + "</key>\n\t\t<dict>\n" + Key("Track ID", Int(id)) + keys + "\t\t</dict>\n";
}

// The flags are finished Key lines placed between the name and the items, for instance "Visible"
// with "<false/>". The ids are not compared with the tracks, which lets a sample playlist name a
// track that does not exist.
std::string PlaylistEntry(const std::string& name, const std::vector<int>& ids, const std::string& flags = "")
{
    std::string s = "\t\t<dict>\n" + Key("Name", Str(name)) + flags + "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
    for (int id : ids)
        s += "\t\t\t\t<dict><key>Track ID</key>" + Int(id) + "</dict>\n";
    return s + "\t\t\t</array>\n\t\t</dict>\n";
}

// Wraps finished track and playlist entries in the plist frame.
// LibraryFromAnotherMachineIsMappedToTheLocalFolder searches the result for the exact text of the
// "Tracks" key line, tab included, to insert a further key before it, so a change to that line has
// to be made there too.
std::string LibraryXml(const std::string& tracks, const std::string& playlists)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>Major Version</key><integer>1</integer>\n"
           "\t<key>Application Version</key><string>12.9.5.5</string>\n"
           "\t<key>Tracks</key>\n\t<dict>\n" +
           tracks + "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n" + playlists + "\t</array>\n</dict>\n</plist>\n";
}

// An id without an item gives an empty text, the same as an empty field. Tests that expect an
// empty field therefore check separately that the item exists.
CCVString Field(CCatalog* catalog, ULONG id, DWORD field)
{
    CCatItemPtr item = catalog->GetItem(id);
    CCVString text;
    if (item)
        item->GetFieldText(field, &text);
    return text;
}

// Gives 0 for a path the catalog does not hold, which the tests use as the sign that a file was
// not imported.
ULONG IdOf(CCatalog* catalog, const std::string& path)
{
    CCatItem* item = nullptr;
    if (!catalog->FindItemByFileName(U(path), &item))
        return 0;
    // The id is read before Release, because the reference handed out by the lookup is given back
    // there and the item must not be touched afterwards.
    const ULONG id = ULONG(item->GetCatalogId());
    item->Release();
    return id;
}

// Copies the list into plain pairs of id and UTF-8 name in the order the manager gives them. A
// test that compares whole lists of names has to sort them first.
std::vector<std::pair<LONG, std::string>> CategoryNames(CCategoryManager* categories)
{
    CIdBstrList list;
    categories->GetCategoryList(&list, nullptr);
    std::vector<std::pair<LONG, std::string>> out;
    for (const auto& [id, name] : list.m_entries)
        out.emplace_back(id, name.ToUtf8());
    return out;
}

// The ids are sorted, so a test can compare them with a sorted list whatever order the category
// keeps. A category that cannot be fetched gives an empty list too, so an empty result alone does
// not show that the category exists.
std::vector<ULONG> Members(CCategoryManager* categories, ULONG categoryId)
{
    CCategoryPtr category;
    std::vector<ULONG> members;
    if (categories->GetCategory(categoryId, &category) == S_OK)
        category->GetMemberIds(&members);
    std::sort(members.begin(), members.end());
    return members;
}

// Compares the whole name byte for byte and returns the first match, or 0 when there is none.
ULONG CategoryId(CCategoryManager* categories, const std::string& name)
{
    for (const auto& [id, n] : CategoryNames(categories)) {
        if (n == name)
            return ULONG(id);
    }
    return 0;
}

// Where the library file is looked for: HOME and XDG_MUSIC_DIR point into the test's folder
// for the test's lifetime, and the settings store is the test's own (EngineFolders).
class ITunesImportTest : public ::testing::Test {
protected:
    // The tone is generated once for the whole suite; PutWave then only copies it to wherever a
    // test needs an audio file.
    static void SetUpTestSuite()
    {
        s_wave = new ScratchFolder("itunes_wave");
        ASSERT_TRUE(MakeWave(s_wave->File("tone.wav")));
    }
    static void TearDownTestSuite()
    {
        // The folder is deleted after the last test of the suite, and the pointer is cleared so
        // that it does not dangle.
        delete s_wave;
        s_wave = nullptr;
    }
    // The values are copied into strings because the pointers from getenv may stop being valid
    // once a test calls setenv or unsetenv.
    void SetUp() override
    {
        const char* home = std::getenv("HOME");
        m_home = home != nullptr ? home : "";
        const char* music = std::getenv("XDG_MUSIC_DIR");
        // Remembers whether the variable was set at all, since an unset variable and an empty one
        // look the same in m_music.
        m_hadMusic = music != nullptr;
        m_music = m_hadMusic ? music : "";
        // Without this, the music folder of the machine running the tests could be searched and a
        // real library file found there.
        unsetenv("XDG_MUSIC_DIR");
    }
    void TearDown() override
    {
        // The tests change the environment of the whole process, so the saved values go back
        // before the next test runs. XDG_MUSIC_DIR is written only if it was set before.
        setenv("HOME", m_home.c_str(), 1);
        if (m_hadMusic)
            setenv("XDG_MUSIC_DIR", m_music.c_str(), 1);
    }
    // Copies the suite's tone to the path, making the folders on the way. Since the sample files
    // all have the same content, tests can tell them apart only by path. Overwriting keeps a
    // repeated call from throwing.
    static void PutWave(const fs::path& path)
    {
        fs::create_directories(path.parent_path());
        fs::copy_file(s_wave->File("tone.wav"), path, fs::copy_options::overwrite_existing);
    }
    // Runs one import job to its end; the progress object's error and final status text.
    static void RunImport(ServicesEngine& engine, const std::string& playlist, BOOL asCategories,
                          HRESULT* error = nullptr, std::string* status = nullptr, HRESULT completion = S_OK)
    {
        engine.DrainAll();
        IProgressStatus* progress = nullptr;
        // A fatal assertion here leaves only this helper, not the calling test, and the outputs
        // then keep what the caller put in them. Callers therefore start their error variable at
        // E_FAIL, so that an import that never ran cannot pass for a good one.
        ASSERT_EQ(engine.Catalog()->ImportFromITunes(&progress, U(playlist), asCategories), S_OK);
        ASSERT_NE(progress, nullptr);
        // Waits for the job to end before anything is read from the progress object. The expected
        // completion is S_OK unless the caller says otherwise; an unreadable library file is the
        // case that expects E_FAIL.
        EXPECT_EQ(WaitForProgress(progress), completion);
        HRESULT hr = S_OK;
        progress->GetError(&hr);
        CCVString text;
        progress->GetStatusText(text);
        // Error and status text are fetched before this, because the helper's reference to the
        // progress object ends here. The outputs below are filled from local copies.
        progress->Release();
        if (error != nullptr)
            *error = hr;
        if (status != nullptr)
            *status = text.ToUtf8();
    }
    // Owned by the suite: set in SetUpTestSuite, null again after TearDownTestSuite.
    static ScratchFolder* s_wave;
    std::string m_home;
    std::string m_music;
    bool m_hadMusic = false;
};

ScratchFolder* ITunesImportTest::s_wave = nullptr;

// A library with every kind of entry. Its files live below root/"Music".
struct SampleLibrary {
    explicit SampleLibrary(const fs::path& root)
    {
        // Folder and file name hold spaces, two-byte and four-byte UTF-8 characters, so the import
        // finds this file only if the percent-encoding is undone byte by byte.
        cafe = (root / "Music" / "Caf\xC3\xA9 \xF0\x9F\x8E\xB5" / "n\xC3\xBA mero 1.wav").string();
        plain = (root / "Music" / "plain.wav").string();
        held = (root / "Music" / "held.wav").string();
        missing = (root / "Music" / "missing.wav").string();
        // Track 101 carries the full set of fields, with an entity, a numeric character reference
        // and raw UTF-8 in its title. Track 102 has a URL with an empty host where the others name
        // localhost. Only 101, 102 and 107 can lead to a local file, and only once a test has put
        // it there.
        const std::string tracks =
            TrackEntry(101, Key("Name", Str("Nuit \xF0\x9D\x84\x9E &amp; &#x1F3B6; Caf\xC3\xA9")) + Key("Artist", Str("\xE5\xB0\x8F\xE6\xB3\xA2")) +
                                Key("Album", Str("Premier")) + Key("Genre", Str("House")) +
                                Key("Comments", Str("warm-up")) + Key("Composer", Str("A. Writer")) +
                                Key("Year", Int(1999)) + Key("BPM", Int(124)) + Key("Bit Rate", Int(192)) +
                                Key("Rating", Int(60)) + Key("Track Number", Int(7)) +
                                Key("Track Type", Str("File")) +
                                Key("Location", Str("file://localhost" + UrlPath(cafe)))) +
            TrackEntry(102, Key("Name", Str("Plain")) + Key("Rating", Int(100)) +
                                Key("Location", Str("file://" + UrlPath(plain)))) +
            TrackEntry(103, Key("Name", Str("Gone")) + Key("Location", Str("file://localhost" + UrlPath(missing)))) +
            TrackEntry(104, Key("Name", Str("No location")) + Key("Track Type", Str("File"))) +
            TrackEntry(105, Key("Name", Str("Windows")) +
                                Key("Location", Str("file://localhost/C:/Users/dj/Music/iTunes/Windows%20Song.wav"))) +
            TrackEntry(106, Key("Name", Str("Radio")) + Key("Track Type", Str("URL")) +
                                Key("Location", Str("http://radio.invalid/stream"))) +
            TrackEntry(107, Key("Name", Str("From iTunes, not taken")) + Key("Rating", Int(20)) +
                                Key("Location", Str("file://localhost" + UrlPath(held))));
        // "Library" and "Hidden" are both marked as not visible. "Friday" lists its tracks out of
        // id order and includes 103, whose file is never made, and 999, which no track has; of its
        // four ids only 107 and 101 can end up in a category. "Sunday" can keep only 102, as 105
        // has a Windows location.
        const std::string playlists = PlaylistEntry("Library", {101, 102, 103, 104, 105, 106, 107},
                                                    Key("Master", "<true/>") + Key("Visible", "<false/>")) +
                                      PlaylistEntry("Friday \xF0\x9F\x8E\xA7", {107, 103, 101, 999}) +
                                      PlaylistEntry("Empty", {}) +
                                      PlaylistEntry("Hidden", {102}, Key("Visible", "<false/>")) +
                                      PlaylistEntry("Sunday", {102, 105});
        xml = LibraryXml(tracks, playlists);
    }
    // The paths are kept unencoded, in the form in which the catalog is asked for them.
    std::string cafe, plain, held, missing, xml;
};

} // namespace

TEST_F(ITunesImportTest, WholeLibraryWithPlaylistsAsCategories)
{
    EngineFolders folders("itunes_whole");
    SampleLibrary library(folders.Path());
    PutWave(library.cafe);
    PutWave(library.plain);
    PutWave(library.held);
    // The user pointed at the file's folder.
    WriteBytes(folders.Root("elsewhere/iTunes Library.xml"), library.xml);
    // The setting names a folder here, not the file, so the library file has to be found inside
    // it. It is written after EngineFolders is set up, so that it lands in the test's own settings
    // store.
    WriteSettingString(iTunes::Parser::kSettingLibraryFile, U(folders.Root("elsewhere")).GetText());
    // No library file lies below this home, so the import can get its data only through the
    // setting.
    setenv("HOME", folders.Root("home").c_str(), 1);

    ServicesEngine engine(folders.Root("program"), folders.Root("data"));
    CCatalog* catalog = engine.Catalog();
    // Already in the library with its own title; a category named like a playlist exists.
    ASSERT_TRUE(catalog->AddFile(U(library.held), nullptr, FALSE, FALSE, FALSE));
    const ULONG heldId = IdOf(catalog, library.held);
    // Taken before the import as the reference for the later check that track 107 did not replace
    // the title.
    const CCVString heldTitle = Field(catalog, heldId, CATFIELD_SONG_TITLE);
    ULONG fridayId = 0;
    // The category has the exact name of a playlist. Its id is kept to show later that the import
    // filed into this category and did not make a second one.
    ASSERT_EQ(engine.Categories()->CreateCategory(U("Friday \xF0\x9F\x8E\xA7"), &fridayId), S_OK);

    CBstrList names;
    ASSERT_EQ(catalog->GetITunesPlaylists(&names), S_OK);
    std::vector<std::string> listed;
    for (const CCVString& n : names.m_texts)
        listed.push_back(n.ToUtf8());
    // The names come in the file's order, without the two playlists marked as not visible. A
    // playlist without tracks is still listed.
    EXPECT_EQ(listed, (std::vector<std::string>{"Friday \xF0\x9F\x8E\xA7", "Empty", "Sunday"}));

    HRESULT error = E_FAIL;
    std::string status;
    RunImport(engine, "", TRUE, &error, &status);
    EXPECT_EQ(error, S_OK);
    // The last track handled is the last of the last playlist.
    // The end says how many tracks came in and how many files were found nowhere (the missing
    // one and the Windows location; the stream and the track without a location are neither).
    EXPECT_EQ(status, "3 tracks imported from iTunes, 2 not found");

    // Looked up by the decoded local path, which shows that the percent-encoded location in the
    // XML was turned back into the real file name.
    const ULONG cafeId = IdOf(catalog, library.cafe);
    const ULONG plainId = IdOf(catalog, library.plain);
    ASSERT_NE(cafeId, 0u);
    ASSERT_NE(plainId, 0u);
    EXPECT_EQ(catalog->GetLibraryItemCount(), 3); // missing, location-less, Windows and stream skipped

    struct Expected {
        DWORD field;
        std::string text;
    };
    // The values are the display texts, not the numbers of the XML: BPM 124 reads "124.0", bit
    // rate 192 reads "192kbps" and the rating 60 becomes 3. The title has its entity and character
    // reference decoded. The User1 text is not in the XML; the import adds it.
    const Expected cafeFields[] = {
        {CATFIELD_SONG_TITLE, "Nuit \xF0\x9D\x84\x9E & \xF0\x9F\x8E\xB6 Caf\xC3\xA9"},
        {CATFIELD_ARTIST_NAME, "\xE5\xB0\x8F\xE6\xB3\xA2"},
        {CATFIELD_ALBUM_NAME, "Premier"},
        {CATFIELD_GENRE, "House"},
        {CATFIELD_COMMENTS, "warm-up"},
        {CATFIELD_COMPOSER, "A. Writer"},
        {CATFIELD_YEAR, "1999"},
        {CATFIELD_BPM, "124.0"},
        {CATFIELD_BITRATE, "192kbps"},
        {CATFIELD_RATING, "3"},
        {CATFIELD_TRACK_NUMBER, "7"},
        {CATFIELD_USER1, "From iTunes"},
    };
    for (const Expected& e : cafeFields)
        EXPECT_EQ(Field(catalog, cafeId, e.field).ToUtf8(), e.text) << "field " << e.field;
    // The top of the iTunes scale: 100 becomes 5.
    EXPECT_EQ(Field(catalog, plainId, CATFIELD_RATING).ToUtf8(), "5");
    EXPECT_EQ(Field(catalog, plainId, CATFIELD_SONG_TITLE).ToUtf8(), "Plain");
    // The item the library held keeps its fields.
    EXPECT_EQ(Field(catalog, heldId, CATFIELD_SONG_TITLE), heldTitle);
    EXPECT_EQ(Field(catalog, heldId, CATFIELD_USER1).ToUtf8(), "");
    // The XML gives this track a rating of 20, which LibraryRating would turn into 1. Reading 3,
    // the library's default, shows that the imported rating was not applied.
    EXPECT_EQ(Field(catalog, heldId, CATFIELD_RATING).ToUtf8(), "3");

    // One category per shown playlist, the existing one reused; its tracks that exist.
    std::vector<std::string> categoryNames;
    for (const auto& [id, name] : CategoryNames(engine.Categories()))
        categoryNames.push_back(name);
    std::sort(categoryNames.begin(), categoryNames.end());
    EXPECT_EQ(categoryNames, (std::vector<std::string>{"Empty", "Friday \xF0\x9F\x8E\xA7", "Sunday"}));
    EXPECT_EQ(CategoryId(engine.Categories(), "Friday \xF0\x9F\x8E\xA7"), fridayId);
    // Track 103 has no file and 999 no entry, so two of the four ids are left. The list is sorted
    // because Members returns its ids sorted and new ids need not follow the playlist's order.
    std::vector<ULONG> friday = {heldId, cafeId};
    std::sort(friday.begin(), friday.end());
    EXPECT_EQ(Members(engine.Categories(), fridayId), friday);
    EXPECT_EQ(Members(engine.Categories(), CategoryId(engine.Categories(), "Sunday")), std::vector<ULONG>{plainId});
    // An empty list would also come back for a category that was never made; the comparison of
    // names above has already shown that "Empty" exists.
    EXPECT_TRUE(Members(engine.Categories(), CategoryId(engine.Categories(), "Empty")).empty());

    // The default view was refreshed and the front end told.
    EXPECT_EQ(engine.View()->GetVisibleIds().size(), 3u);
    // The codes are searched, not compared as a list, so further messages or another order do not
    // make the test fail.
    const std::vector<LONG> codes = Codes(engine.EngineMessages());
    EXPECT_NE(std::find(codes.begin(), codes.end(), LONG(UIUPDATE_CATDISPLAY_CHANGED)), codes.end());
    EXPECT_NE(std::find(codes.begin(), codes.end(), LONG(UIUPDATE_CATEGORIES_CHANGED)), codes.end());

    // Importing again adds nothing and duplicates no category.
    RunImport(engine, "", TRUE);
    EXPECT_EQ(catalog->GetLibraryItemCount(), 3);
    EXPECT_EQ(CategoryNames(engine.Categories()).size(), 3u);
}

TEST_F(ITunesImportTest, OnePlaylistAndPlaylistsWithoutCategories)
{
    EngineFolders folders("itunes_playlist");
    SampleLibrary library(folders.Path());
    PutWave(library.cafe);
    PutWave(library.plain);
    PutWave(library.held);
    // Found in the usual folder below HOME, under its older name.
    setenv("HOME", folders.Root("home").c_str(), 1);
    // No setting is written in this test, so the file is found through HOME alone.
    WriteBytes(folders.Root("home/Music/iTunes/iTunes Music Library.xml"), library.xml);
    ServicesEngine engine(folders.Root("program"), folders.Root("data"));
    CCatalog* catalog = engine.Catalog();

    // A name no playlist has: nothing, and the job still completes.
    RunImport(engine, "Saturday", TRUE);
    EXPECT_EQ(catalog->GetLibraryItemCount(), 0);
    EXPECT_TRUE(CategoryNames(engine.Categories()).empty());

    // One playlist: its tracks only, filed into its category in the same pass.
    RunImport(engine, "Sunday", TRUE);
    const ULONG plainId = IdOf(catalog, library.plain);
    // "Sunday" names tracks 102 and 105. The second has a Windows location with no file here, so
    // one item comes in.
    EXPECT_EQ(catalog->GetLibraryItemCount(), 1);
    EXPECT_EQ(Members(engine.Categories(), CategoryId(engine.Categories(), "Sunday")), std::vector<ULONG>{plainId});

    // A hidden playlist can still be asked for by name; without categories none is made.
    const size_t categories = CategoryNames(engine.Categories()).size();
    RunImport(engine, "Friday \xF0\x9F\x8E\xA7", FALSE);
    // One item was there from "Sunday"; "Friday" adds the files of 107 and 101, which makes three.
    EXPECT_EQ(catalog->GetLibraryItemCount(), 3);
    EXPECT_NE(IdOf(catalog, library.cafe), 0u);
    EXPECT_EQ(CategoryNames(engine.Categories()).size(), categories);
    // A playlist whose tracks are all in the library fills its category, adding nothing.
    RunImport(engine, "Friday \xF0\x9F\x8E\xA7", TRUE);
    EXPECT_EQ(catalog->GetLibraryItemCount(), 3);
    // The two members are items that were in the library before this run, which shows that filing
    // does not depend on an item being new.
    EXPECT_EQ(Members(engine.Categories(), CategoryId(engine.Categories(), "Friday \xF0\x9F\x8E\xA7")).size(), 2u);
}

TEST_F(ITunesImportTest, WithoutALibraryFileNothingIsImported)
{
    EngineFolders folders("itunes_none");
    setenv("HOME", folders.Root("home").c_str(), 1);
    // The usual folder exists but is empty, so it is the missing file, not a missing folder, that
    // is met here.
    fs::create_directories(folders.Path() / "home" / "Music" / "iTunes");
    // A setting naming a file that is gone is passed over.
    WriteSettingString(iTunes::Parser::kSettingLibraryFile, U(folders.Root("gone.xml")).GetText());
    ServicesEngine engine(folders.Root("program"), folders.Root("data"));

    CBstrList names;
    // A missing library file gives an empty list and S_OK, so a caller cannot tell it from a
    // library without visible playlists by the result code.
    EXPECT_EQ(engine.Catalog()->GetITunesPlaylists(&names), S_OK);
    EXPECT_TRUE(names.m_texts.empty());
    // As when iTunes is not installed: complete, nothing added, no error.
    HRESULT error = E_FAIL;
    RunImport(engine, "", TRUE, &error);
    EXPECT_EQ(error, S_OK);
    EXPECT_EQ(engine.Catalog()->GetLibraryItemCount(), 0);
    EXPECT_TRUE(CategoryNames(engine.Categories()).empty());
    // Both messages are expected even though nothing changed, so the front end hears of the end of
    // an empty import in the same way as of a full one.
    const std::vector<LONG> codes = Codes(engine.EngineMessages());
    EXPECT_NE(std::find(codes.begin(), codes.end(), LONG(UIUPDATE_CATDISPLAY_CHANGED)), codes.end());
    EXPECT_NE(std::find(codes.begin(), codes.end(), LONG(UIUPDATE_CATEGORIES_CHANGED)), codes.end());

    // The default constructor looks for the library file itself, by the setting and the usual
    // folders, and so meets the same situation as the import above.
    const iTunes::Parser parser;
    EXPECT_FALSE(parser.IsValid());
    EXPECT_EQ(parser.GetStatus(), iTunes::Parser::kHrNoLibraryFile);
    EXPECT_EQ(parser.GetCounts().tracks, 0);
    EXPECT_EQ(parser.GetCounts().playlists, 0);
    // The plain base class serves as a callback because only the return values matter: without a
    // valid library the three passes return false.
    iTunes::Parser::Callback everything;
    EXPECT_FALSE(parser.Tracks(everything));
    EXPECT_FALSE(parser.Playlists(everything));
    EXPECT_FALSE(parser.PlaylistTracks(everything));

    // A library file that cannot be read is a failure the front end is told of.
    WriteBytes(folders.Root("home/Music/iTunes/iTunes Library.xml"), "<plist><dict><key>Tracks</key><dict>");
    // A missing file completes with S_OK, but a file that is there and cannot be parsed completes
    // with E_FAIL, and the progress object's error gives the parser's own status.
    RunImport(engine, "", TRUE, &error, nullptr, E_FAIL);
    EXPECT_EQ(error, iTunes::Parser::kHrNotXml);
    EXPECT_EQ(engine.Catalog()->GetLibraryItemCount(), 0);
}

// The fields are in the database at once: a reload before any analysis has them, and the
// analysis results arriving afterwards keep them.
TEST_F(ITunesImportTest, FieldsSurviveReloadAndAnalysisResults)
{
    EngineFolders folders("itunes_kept");
    SampleLibrary library(folders.Path());
    PutWave(library.cafe);
    setenv("HOME", folders.Root("home").c_str(), 1);
    WriteBytes(folders.Root("home/Music/iTunes/iTunes Library.xml"), library.xml);
    // Runs the same checks at four points in the life of the data; the text in "when" tells which
    // one failed. The fatal assertion leaves only the lambda, so the test goes on to its next
    // stage.
    const auto check = [&](CCatalog* catalog, const char* when) {
        const ULONG id = IdOf(catalog, library.cafe);
        ASSERT_NE(id, 0u) << when;
        EXPECT_EQ(Field(catalog, id, CATFIELD_SONG_TITLE).ToUtf8(), "Nuit \xF0\x9D\x84\x9E & \xF0\x9F\x8E\xB6 Caf\xC3\xA9") << when;
        EXPECT_EQ(Field(catalog, id, CATFIELD_ALBUM_NAME).ToUtf8(), "Premier") << when;
        EXPECT_EQ(Field(catalog, id, CATFIELD_COMMENTS).ToUtf8(), "warm-up") << when;
        EXPECT_EQ(Field(catalog, id, CATFIELD_RATING).ToUtf8(), "3") << when;
        EXPECT_EQ(Field(catalog, id, CATFIELD_BPM).ToUtf8(), "124.0") << when;
        EXPECT_EQ(Field(catalog, id, CATFIELD_USER1).ToUtf8(), "From iTunes") << when;
    };
    {
        // The block ends the first engine before the second one starts on the same two folders, so
        // what the next check sees has been loaded from disk and is not left over in memory.
        ServicesEngine engine(folders.Root("program"), folders.Root("data"));
        // Of the playlist's tracks only 101 has a file in this test, so exactly one item comes in
        // and one analysis job is expected.
        RunImport(engine, "Friday \xF0\x9F\x8E\xA7", FALSE);
        check(engine.Catalog(), "after the import");
    }
    {
        ServicesEngine engine(folders.Root("program"), folders.Root("data"));
        check(engine.Catalog(), "after a reload");
        // The analysis job the import queued, answered.
        CCVString action;
        ULONG catalogId = 0;
        LONG presetId = 0;
        ULONG workId = 0;
        // The job is asked for in the second engine, so this also shows that the queued work
        // outlives a restart. The id has to be that of the imported file.
        ASSERT_EQ(engine.Catalog()->CheckOutProfileWorkItem(&action, &catalogId, &presetId, &workId), S_OK);
        EXPECT_EQ(catalogId, IdOf(engine.Catalog(), library.cafe));
        CProfResults results;
        // Chosen to differ from the 124 of the XML: if the analysis replaced the imported tempo,
        // the check below would read 131.0 and not 124.0.
        results.SetTempo(131.0f);
        results.SetSampleRateOnly(44100);
        // Length and beats have to fit together: the last beat at 88200 lies within the length of
        // 132300.
        results.SetLength(3 * 44100);
        results.SetFirstBeat(0);
        results.SetLastBeat(2 * 44100);
        BOOL again = FALSE;
        EXPECT_EQ(engine.Catalog()->SetProfileResults(catalogId, results, &again), S_OK);
        check(engine.Catalog(), "after the analysis");
    }
    // A third engine on the same folders shows that storing the analysis results did not overwrite
    // the imported fields in the database either.
    ServicesEngine engine(folders.Root("program"), folders.Root("data"));
    check(engine.Catalog(), "after the analysis and a reload");
}

TEST_F(ITunesImportTest, CancelDuringTheTrackPassSkipsThePlaylistPasses)
{
    EngineFolders folders("itunes_cancel");
    SampleLibrary library(folders.Path());
    PutWave(library.cafe);
    PutWave(library.plain);
    ServicesEngine engine(folders.Root("program"), folders.Root("data"));
    WriteBytes(folders.Root("lib.xml"), library.xml);
    // Given an explicit path, the parser reads that file, so neither the setting nor HOME plays a
    // part in this test.
    const iTunes::Parser parser(U(folders.Root("lib.xml")));
    ASSERT_TRUE(parser.IsValid());
    // The counts cover what the passes would hand over, not what can be imported: the seven tracks
    // include the stream and the one without a location, while the playlists are only the three
    // visible ones.
    EXPECT_EQ(parser.GetCounts().tracks, 7);
    EXPECT_EQ(parser.GetCounts().playlists, 3);
    EXPECT_EQ(parser.GetCounts().playlistTracks, 5); // Friday's three known tracks, Sunday's two

    // The run's sequence, with the cancel asked before the first track is handed over.
    CSmartPtr<CProgressStatus> progress(new CProgressStatus);
    // Asked before the pass begins, so the point at which it stops is fixed and does not depend on
    // timing.
    progress->RequestCancel();
    {
        iTunes::CatalogImporter importer(engine.Catalog(), parser.GetCounts(), progress.Get(), engine.Categories());
        const bool tracks = parser.Tracks(importer);
        // The pass returns false when the callback stops it, and that result is what keeps the two
        // playlist passes below from running.
        EXPECT_FALSE(tracks);
        if (tracks && parser.Playlists(importer))
            parser.PlaylistTracks(importer);
    }
    // Track 101 comes first in the file and is the one finished. The file of track 102 exists as
    // well, so its absence from the catalog is due to the cancel.
    EXPECT_EQ(engine.Catalog()->GetLibraryItemCount(), 1); // the track in hand is finished
    EXPECT_NE(IdOf(engine.Catalog(), library.cafe), 0u);
    EXPECT_TRUE(CategoryNames(engine.Categories()).empty());
    float fraction = 0;
    progress->GetProgress(&fraction);
    // One of the tracks and playlist tracks the whole run would hand over.
    EXPECT_FLOAT_EQ(fraction, 1.0f / 12.0f);
}

// An iTunes library written on another machine: its locations name the files where they were
// there. They are found below the local music folder through the file's "Music Folder" (a
// Windows and a Mac library, the folder beside the file or one the user chose), else by their
// name; the report counts what came in and what was found nowhere, and the progress ends at 1.
TEST_F(ITunesImportTest, LibraryFromAnotherMachineIsMappedToTheLocalFolder)
{
    const struct {
        const char* name;
        std::string musicFolderUrl; // the file's "Music Folder"
        std::string localFolder;    // where the music is here, below the test's folder
        bool chosen;                // the user named it (else it lies beside the file)
    } cases[] = {
        {"windows", "file://localhost/C:/Users/dj/Music/iTunes/iTunes%20Media/", "iTunes Media", false},
        {"mac", "file:///Users/dj/Music/iTunes/iTunes%20Music/", "iTunes Music", false},
        {"chosen", "file://localhost/D:/Musik/iTunes/iTunes%20Media/", "stick/music", true},
    };
    for (const auto& c : cases) {
        // Adds the case's name to the failures reported inside the loop, which would otherwise
        // look alike for the three libraries.
        SCOPED_TRACE(c.name);
        EngineFolders folders(std::string("itunes_foreign_") + c.name);
        setenv("HOME", folders.Root("home").c_str(), 1);
        const fs::path local = folders.Path() / c.localFolder;
        std::string base = c.musicFolderUrl;
        // Where the file says the tracks are; the letters of the folder's own part in another
        // case in one of them (the other machine's disk ignores case).
        const std::string inPlace = base + "Music/Some%20Artist/Album/01%20Song.wav";
        std::string upperBase = base;
        std::transform(upperBase.begin() + 8, upperBase.end(), upperBase.begin() + 8, ::toupper);
        const std::string shouted = upperBase + "Music/Other/02%20Tune.wav";
        const std::string moved = base + "Music/Was%20Here/03%20Moved.wav";
        const std::string lost = base + "Music/Nowhere/04%20Lost.wav";
        PutWave(local / "Music" / "Some Artist" / "Album" / "01 Song.wav");
        PutWave(local / "Music" / "Other" / "02 Tune.wav");
        // The XML places this file under "Music/Was Here", but here it lies under "Elsewhere/Was
        // Here". Replacing the music folder alone does not find it, so it has to be found by its
        // name.
        PutWave(local / "Elsewhere" / "Was Here" / "03 Moved.wav");
        // Both candidates have the right name, but "Was Here" matches the last folder of the
        // location and "Decoy" does not. The better match has to win, not whichever is met first.
        PutWave(local / "Decoy" / "03 Moved.wav"); // the same name, fewer folders alike
        const std::string tracks = TrackEntry(1, Key("Name", Str("Song")) + Key("Location", Str(inPlace))) +
                                   TrackEntry(2, Key("Name", Str("Tune")) + Key("Location", Str(shouted))) +
                                   TrackEntry(3, Key("Name", Str("Moved")) + Key("Location", Str(moved))) +
                                   TrackEntry(4, Key("Name", Str("Lost")) + Key("Location", Str(lost)));
        // Track 4 is in the playlist although its file is nowhere, so the category is expected to
        // hold two of the three.
        std::string xml = LibraryXml(tracks, PlaylistEntry("Set", {1, 3, 4}));
        // "Music Folder" is a key of the library's top dictionary, so it goes in directly before
        // "Tracks". It applies to the file as a whole and not to a single track.
        xml.insert(xml.find("\t<key>Tracks</key>"), "\t<key>Music Folder</key><string>" + c.musicFolderUrl + "</string>\n");
        // In the chosen case the XML lies in a folder of its own with no music beside it, so only
        // the setting can lead to the files. In the others the music folder is the file's
        // neighbour.
        const fs::path file = c.chosen ? folders.Path() / "export" / "iTunes Library.xml"
                                       : folders.Path() / "iTunes Library.xml";
        WriteBytes(file.string(), xml);
        WriteSettingString(iTunes::Parser::kSettingLibraryFile, U(file.string()).GetText());
        if (c.chosen)
            WriteSettingString(iTunes::LocationMapper::kSettingMusicFolder, U(local.string()).GetText());

        ServicesEngine engine(folders.Root("program"), folders.Root("data"));
        engine.DrainAll();
        IProgressStatus* progress = nullptr;
        ASSERT_EQ(engine.Catalog()->ImportFromITunes(&progress, CCVString(), TRUE), S_OK);
        float highest = 0.0f;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polls here instead of using RunImport, because the highest fraction seen on the way
        // matters as well as the last. The time limit turns a job that never ends into a failure
        // at the assertion below.
        while (progress->GetCompletion() == S_FALSE && std::chrono::steady_clock::now() < end) {
            float fraction = 0.0f;
            progress->GetProgress(&fraction);
            highest = std::max(highest, fraction);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(progress->GetCompletion(), S_OK);
        float last = 0.0f;
        progress->GetProgress(&last);
        EXPECT_LE(highest, 1.0f);
        // The fraction reaches 1 although track 4 was not found: a track that is passed over
        // counts as handled.
        EXPECT_FLOAT_EQ(last, 1.0f);
        void* object = nullptr;
        // The report is a second interface of the progress object. Asking for it takes a reference
        // of its own, which is released separately from the one on the progress pointer.
        ASSERT_EQ(progress->QueryInterface(IID_IImportReport, &object), S_OK);
        // Neither count can be -1 in a real report, so a call that left them untouched would fail
        // the checks below.
        LONG imported = -1, notFound = -1;
        static_cast<IImportReport*>(object)->GetTrackCounts(&imported, &notFound);
        static_cast<IImportReport*>(object)->Release();
        CCVString status;
        progress->GetStatusText(status);
        progress->Release();
        EXPECT_EQ(imported, 3);
        EXPECT_EQ(notFound, 1);
        EXPECT_EQ(status.ToUtf8(), "3 tracks imported from iTunes, 1 not found");

        CCatalog* catalog = engine.Catalog();
        // The items are looked up by their local paths, so the catalog has to hold the place where
        // the file was found and not the location written in the XML.
        const ULONG song = IdOf(catalog, (local / "Music" / "Some Artist" / "Album" / "01 Song.wav").string());
        const ULONG tune = IdOf(catalog, (local / "Music" / "Other" / "02 Tune.wav").string());
        const ULONG movedId = IdOf(catalog, (local / "Elsewhere" / "Was Here" / "03 Moved.wav").string());
        EXPECT_NE(song, 0u);
        EXPECT_NE(tune, 0u);
        EXPECT_NE(movedId, 0u);
        // Exactly one of the two files with the same name may come in; together with the total of
        // three this rules out that both were added.
        EXPECT_EQ(IdOf(catalog, (local / "Decoy" / "03 Moved.wav").string()), 0u);
        EXPECT_EQ(catalog->GetLibraryItemCount(), 3);
        EXPECT_EQ(Field(catalog, song, CATFIELD_SONG_TITLE).ToUtf8(), "Song");
        std::vector<ULONG> set = {song, movedId};
        std::sort(set.begin(), set.end());
        // Playlist items follow the mapping too: track 3 is filed under the item found in its new
        // place, and track 4 is left out.
        EXPECT_EQ(Members(engine.Categories(), CategoryId(engine.Categories(), "Set")), set);
        if (c.chosen)
            WriteSettingString(iTunes::LocationMapper::kSettingMusicFolder, u"");
    }
}

TEST(ITunesRating, EachBoundaryDecides)
{
    struct Case {
        int iTunes;
        bool rated;
        LONG library;
    };
    // The values sit on both sides of each step: 1 to 29 gives 1, 30 to 49 gives 2, 50 to 69 gives
    // 3, 70 to 89 gives 4, and 90 or more gives 5. Zero and below count as unrated, and values
    // above 100 stay at 5.
    const Case cases[] = {
        {INT_MIN, false, 0}, {-20, false, 0}, {0, false, 0}, // unrated: the library's default stays
        {1, true, 1},        {29, true, 1},   {30, true, 2},  {49, true, 2}, {50, true, 3}, {69, true, 3},
        {70, true, 4},       {89, true, 4},   {90, true, 5},  {100, true, 5}, {101, true, 5}, {INT_MAX, true, 5},
    };
    for (const Case& c : cases) {
        LONG rating = -1;
        EXPECT_EQ(iTunes::CatalogImporter::LibraryRating(c.iTunes, &rating), c.rated) << c.iTunes;
        // For an unrated track only the return value is checked; what is left in the output is not
        // part of the contract tested here.
        if (c.rated)
            EXPECT_EQ(rating, c.library) << c.iTunes;
    }
    EXPECT_EQ(CCatItem::kDefaultRating, 3);
}

TEST(ITunesParser, TrackValuesAndLocations)
{
    // Tracks 1 to 4 and 11 are ways to write a local file, with and without a host, with a drive
    // letter and in capitals. Tracks 5 to 7 and 9 have locations that must not become a path:
    // another host, another scheme, an encoded NUL and a remote track. Track 8 mixes valid and
    // broken escapes, and 10 and 11 hold values of the wrong type or size.
    const std::string tracks =
        TrackEntry(1, Key("Location", Str("file://localhost/home/dj/a%20b%C3%A9.mp3")) + Key("Year", Int(2001)) +
                          Key("BPM", Int(128))) +
        TrackEntry(2, Key("Location", Str("file:///home/dj/plain.mp3"))) +
        TrackEntry(3, Key("Location", Str("file:/home/dj/one%2fslash.mp3"))) +
        TrackEntry(4, Key("Location", Str("file://localhost/C:/Users/dj/Music/x%20y.mp3"))) +
        TrackEntry(5, Key("Location", Str("file://server/share/x.mp3"))) +
        TrackEntry(6, Key("Location", Str("http://host/x.mp3"))) +
        TrackEntry(7, Key("Location", Str("file:///home/dj/nul%00.mp3"))) +
        TrackEntry(8, Key("Location", Str("file:///home/dj/100%25%zz%4.mp3"))) +
        TrackEntry(9, Key("Track Type", Str("Remote")) + Key("Location", Str("file:///home/dj/remote.mp3"))) +
        TrackEntry(10, Key("Name", Int(5)) + Key("Year", Str("1999")) + Key("Location", Int(3)) +
                           Key("Rating", Int(80)) + Key("Rating Computed", "<true/>")) +
        TrackEntry(11, Key("Year", Int(99999999999LL)) + Key("Track Number", Int(-3)) +
                           Key("Comments", Str("  two  spaces ")) + Key("Location", Str("FILE://LOCALHOST/x")));
    // Parses from memory, so no file, setting or environment variable is involved.
    const iTunes::Parser parser = iTunes::Parser::FromXml(LibraryXml(tracks, ""));
    ASSERT_TRUE(parser.IsValid());
    struct Collect final : iTunes::Parser::Callback {
        bool Track(const iTunes::Track& t) override
        {
            // Keeps a copy, so the tracks can be examined after the pass has ended. Returning true
            // asks for the next one; false would stop the pass.
            all.push_back(t);
            return true;
        }
        std::vector<iTunes::Track> all;
    } collect;
    EXPECT_TRUE(parser.Tracks(collect));
    // Fatal, because the checks below index up to the eleventh entry.
    ASSERT_EQ(collect.all.size(), 11u);
    // An escaped slash becomes a real separator, so "one%2fslash" gives two path parts. In track 8
    // "%25" becomes a percent sign, while "%zz" and "%4." are no valid escapes and stay as
    // written. An empty string means that the track has no usable local file.
    const char* expected[] = {
        "/home/dj/a b\xC3\xA9.mp3", "/home/dj/plain.mp3", "/home/dj/one/slash.mp3", "C:/Users/dj/Music/x y.mp3", "", "", "",
        "/home/dj/100%%zz%4.mp3",   "",                   "",                       "/x",
    };
    for (size_t i = 0; i < collect.all.size(); ++i) {
        // The ids were given in ascending order from 1, so this shows that the tracks are handed
        // over in the file's order with none left out.
        EXPECT_EQ(collect.all[i].Id(), int(i + 1));
        EXPECT_EQ(collect.all[i].Filename().ToUtf8(), expected[i]) << "track " << i + 1;
    }
    // "BPM" is the tempo, not the year.
    EXPECT_EQ(collect.all[0].BPM(), 128);
    EXPECT_EQ(collect.all[0].Year(), 2001);
    // Values of the wrong type read as missing; a computed rating as none; numbers clamp.
    EXPECT_TRUE(collect.all[9].Name().IsEmpty());
    EXPECT_EQ(collect.all[9].Year(), 0);
    // The XML has a rating of 80, which would count as 4, but it is marked as computed and so not
    // given by the user.
    EXPECT_EQ(collect.all[9].Rating(), 0);
    // The value 99999999999 does not fit an int and is held at the largest one instead of wrapping
    // round. The negative track number below fits and passes through unchanged.
    EXPECT_EQ(collect.all[10].Year(), INT_MAX);
    EXPECT_EQ(collect.all[10].TrackNumber(), -3);
    EXPECT_EQ(iTunes::Track().Filename().ToUtf8(), "");
}

TEST(ITunesParser, DamagedFiles)
{
    const std::string good = LibraryXml(TrackEntry(1, Key("Name", Str("x"))), PlaylistEntry("P", {1}));
    // Depth of the sample: plist, dict, array, dict, array, dict, integer.
    auto nested = [](size_t extra) {
        // The plist and dict elements make two levels, so the deepest array lies at level extra +
        // 2. With kMaxDepth - 2 arrays the depth is exactly the limit, and one more goes past it.
        // An empty "Tracks" dictionary comes first, so that depth is the only reason to refuse the
        // text.
        std::string open, close;
        for (size_t i = 0; i < extra; ++i) {
            open += "<array>";
            close = "</array>" + close;
        }
        return "<plist><dict><key>Tracks</key><dict/><key>Deep</key>" + open + close + "</dict></plist>";
    };
    // TinyXML checks each attribute against the earlier ones: so many would take hours.
    auto attributes = [](size_t count) {
        // The names are numbered so that no two are alike; a repeated attribute would be an XML
        // error of its own and hide the limit that is tested.
        std::string s = "<plist";
        for (size_t i = 0; i < count; ++i)
            s += " a" + std::to_string(i) + "='1'";
        return s + "><dict><key>Tracks</key><dict/></dict></plist>";
    };
    struct Case {
        const char* name;
        std::string xml;
        HRESULT status;
    };
    // The statuses tell three stages apart: text that cannot be parsed, text that goes past a
    // limit, and well-formed XML that lacks a plist root with a "Tracks" dictionary. A missing
    // "Playlists" key is accepted. The two limits are tried at the last allowed value and one
    // beyond it.
    const Case cases[] = {
        {"good", good, S_OK},
        {"truncated", good.substr(0, good.size() / 2), iTunes::Parser::kHrNotXml},
        {"empty", "", iTunes::Parser::kHrNotXml},
        {"not xml", "\x00\xFF garbage", iTunes::Parser::kHrNotXml},
        {"no tracks", "<plist><dict><key>Playlists</key><array/></dict></plist>", iTunes::Parser::kHrNotLibrary},
        {"tracks as an array", "<plist><dict><key>Tracks</key><array/></dict></plist>", iTunes::Parser::kHrNotLibrary},
        {"other root", "<dict><key>Tracks</key><dict/></dict>", iTunes::Parser::kHrNotLibrary},
        {"no playlists", "<plist><dict><key>Tracks</key><dict/></dict></plist>", S_OK},
        {"depth at the limit", nested(iTunes::Parser::kMaxDepth - 2), S_OK},
        {"depth past the limit", nested(iTunes::Parser::kMaxDepth - 1), iTunes::Parser::kHrTooDeep},
        {"attributes at the limit", attributes(iTunes::Parser::kMaxAttributes), S_OK},
        {"attributes past the limit", attributes(iTunes::Parser::kMaxAttributes + 1),
         iTunes::Parser::kHrTooManyAttributes},
        {"many attributes", attributes(200000), iTunes::Parser::kHrTooManyAttributes},
        {"unknown nodes only", std::string(200000, '<') + "a>", iTunes::Parser::kHrNotLibrary},
        {"very deep elements", std::string(100000 * 3, 'x').replace(0, std::string::npos, [] {
             // Only opening tags, 100000 of them, so the nesting grows with each one. The expected
             // status is the depth error and not a parse error, though no element is ever closed.
             std::string s;
             for (int i = 0; i < 100000; ++i)
                 s += "<a>";
             return s;
         }()),
         iTunes::Parser::kHrTooDeep},
        {"self-closing look-alike", "<plist>" + [] {
             // The "/>" stands inside a quoted attribute value, so these tags open an element and
             // do not close it. Taking the quoted text for the end of the tag would leave the
             // nesting flat, and the depth would go unnoticed.
             std::string s;
             for (int i = 0; i < 1000; ++i)
                 s += "<a x=\"/>\">";
             return s;
         }(),
         iTunes::Parser::kHrTooDeep},
    };
    for (const Case& c : cases) {
        const iTunes::Parser parser = iTunes::Parser::FromXml(c.xml);
        EXPECT_EQ(parser.GetStatus(), c.status) << c.name;
        EXPECT_EQ(parser.IsValid(), c.status == S_OK) << c.name;
        // After a failure the parser has to look empty, whatever the reason: no tracks counted,
        // and a pass that returns false without handing anything over.
        if (c.status != S_OK) {
            EXPECT_EQ(parser.GetCounts().tracks, 0) << c.name;
            iTunes::Parser::Callback none;
            EXPECT_FALSE(parser.Tracks(none)) << c.name;
        }
    }
    const iTunes::Parser parser = iTunes::Parser::FromXml(good);
    EXPECT_EQ(parser.GetCounts().tracks, 1);
    EXPECT_EQ(parser.GetCounts().playlists, 1);
    EXPECT_EQ(parser.GetPlaylist(U("P")).Size(), 1);
    // A name that is not found gives an empty playlist and no error.
    EXPECT_TRUE(parser.GetPlaylist(U("p")).IsEmpty()); // names are case-sensitive
}

TEST_F(ITunesImportTest, WhereTheLibraryFileIsFound)
{
    EngineFolders folders("itunes_find");
    const std::string home = folders.Root("home");
    const std::string music = folders.Root("xdgmusic");
    const std::string chosen = folders.Root("chosen/my library.xml");
    // The candidates all exist at the same time, so each result shows which place comes first.
    // Their content is no library at all: the search goes by the presence of the file and does not
    // parse it.
    WriteBytes(home + "/Music/iTunes Library.xml", "x");
    WriteBytes(home + "/Music/iTunes/iTunes Library.xml", "x");
    WriteBytes(home + "/Music/iTunes/iTunes Music Library.xml", "x");
    WriteBytes(music + "/iTunes/iTunes Library.xml", "x");
    WriteBytes(chosen, "x");
    setenv("HOME", home.c_str(), 1);
    struct Case {
        std::string setting;
        const char* xdgMusic;
        std::string found;
    };
    // A setting that names an existing file comes first. When it names a folder without a library
    // file, or a file that is gone, the search goes on to XDG_MUSIC_DIR, which comes before the
    // files below HOME. The file in the "chosen" folder is not taken in the second case, as its
    // name is not one of those looked for.
    const Case cases[] = {
        {chosen, nullptr, chosen},
        {folders.Root("chosen"), music.c_str(), music + "/iTunes/iTunes Library.xml"}, // a folder without one
        {folders.Root("gone.xml"), music.c_str(), music + "/iTunes/iTunes Library.xml"},
        {"", nullptr, home + "/Music/iTunes/iTunes Music Library.xml"},
    };
    for (const Case& c : cases) {
        WriteSettingString(iTunes::Parser::kSettingLibraryFile, U(c.setting).GetText());
        // A null entry means that the variable is not set at all, so a value from the case before
        // has to be removed.
        if (c.xdgMusic != nullptr)
            setenv("XDG_MUSIC_DIR", c.xdgMusic, 1);
        else
            unsetenv("XDG_MUSIC_DIR");
        EXPECT_EQ(iTunes::Parser::FindLibraryFile().ToUtf8(), c.found) << c.setting;
    }
    // From here on, the file found last is removed to bring up the next candidate. Below HOME the
    // order is the older name in the iTunes folder, the newer name there, then the file directly
    // in the music folder, and at the end an empty path. The last case of the loop left
    // XDG_MUSIC_DIR unset, which these checks need.
    fs::remove(home + "/Music/iTunes/iTunes Music Library.xml");
    EXPECT_EQ(iTunes::Parser::FindLibraryFile().ToUtf8(), home + "/Music/iTunes/iTunes Library.xml");
    fs::remove_all(home + "/Music/iTunes");
    EXPECT_EQ(iTunes::Parser::FindLibraryFile().ToUtf8(), home + "/Music/iTunes Library.xml");
    fs::remove(home + "/Music/iTunes Library.xml");
    EXPECT_EQ(iTunes::Parser::FindLibraryFile().ToUtf8(), "");
}
