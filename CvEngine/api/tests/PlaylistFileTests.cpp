// Playlists through the engine object: mix files saved, cleared and opened again; older mix
// files laid out by hand; M3U lists written on another machine; the library's csv export; the
// text export; music files copied next to a saved playlist; saves into a read-only folder; the
// format chosen by the extension.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CCatItem.h"
#include "CCatalog.h"
#include "CEfxInfo.h"
#include "CMixManager.h"
#include "CPlaylistFiles.h"
#include "CSegment.h"
#include "CTrackInfo.h"
#include "CTrackLayer.h"
#include "CTrackObjContainer.h"
#include "CatFields.h"
#include "EngineTestSupport.h"
#include "MixFile.h"
#include "MixGlobals.h"
#include "MixTestTracks.h"
#include "PlaylistEntryPaths.h"
#include "TestTools.h"
#include "Utf.h"
#include "VectorItemIdList.h"
#include "../../model/tests/MixFileBytes.h"

namespace {

using namespace enginetest;
namespace fs = std::filesystem;
using trackobjtest::Bytes;
using trackobjtest::Chunk;
using trackobjtest::CvvrChunk;
using trackobjtest::GlblList;
using trackobjtest::List;
using trackobjtest::PutInt64;
using trackobjtest::PutWord;
using trackobjtest::TrkhBody;
using trackobjtest::TrkmBody;
using trackobjtest::TrksBody;
using trackobjtest::Utf16z;

CCVString PathText(const fs::path& path)
{
    return CCVString(Utf8ToUtf16(path.string()).c_str());
}

std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// ---- the mix file's layout, for files written as older versions left them ----

// An overlay segment as older writers stored it: the main record, the 64-byte record that
// holds its place in the mix as a mix time, then the extension with its music time.
Bytes OldOverlaySegment(int64_t start, int64_t end, int64_t mixTime, uint32_t measures, float fraction)
{
    Bytes legacy;
    PutWord(legacy, 64);
    legacy.insert(legacy.end(), 6 + 8 + 8, 0);
    PutInt64(legacy, end - start); // source length: rate 1
    PutInt64(legacy, mixTime);
    legacy.resize(64, 0);
    return TrksBody(SEGMENT_KIND_OVERLAY, start, end, 0, LONG(measures), fraction, 1.0, legacy);
}

// A mix file of the version: a 120 BPM primary track of the 60 s file and an overlay of the
// 10 s file, whose stored mix time is 20 s and whose stored music time is 1.25 measures.
Bytes OlderMixFile(uint32_t version, const std::string& primaryPath, const std::string& overlayPath)
{
    Bytes tkth;
    PutInt64(tkth, 0);
    const Bytes tktm = List("LIST", "TKTM", {Chunk("TKTH", tkth)});
    const Bytes tkel = List("LIST", "TKEL", {});
    const Bytes primary =
        List("LIST", "TRKI",
             {Chunk("TRKH", TrkhBody(120000, 0x10002)), Chunk("TRKF", Utf16z(Utf8ToUtf16(primaryPath))), tktm, tkel,
              List("LIST", "TKLY",
                   {Chunk("TRKS", TrksBody(SEGMENT_KIND_PLAIN, 0, 60 * kSecond, 0)),
                    Chunk("TRKM", TrkmBody(MARKER_KIND_INTRO, 8 * kSecond, 0, 0.0f)),
                    Chunk("TRKM", TrkmBody(MARKER_KIND_OUTRO, 50 * kSecond, 0, 0.0f))})});
    const Bytes overlay =
        List("LIST", "TRKI",
             {Chunk("TRKH", TrkhBody(120000, 0x20002)), Chunk("TRKF", Utf16z(Utf8ToUtf16(overlayPath))), tktm, tkel,
              List("LIST", "TKLY", {Chunk("TRKS", OldOverlaySegment(0, 4 * kSecond, 20 * kSecond, 1, 0.25f))})});
    return List("RIFF", "CVXP", {List("LIST", "TRKL", {primary, overlay}), GlblList(0.0f), CvvrChunk(version)});
}

// A folder where nothing can be written, even by root: a small tmpfs mounted read-only after
// `prepare` filled it; without root, a folder without write permission. ok is false when
// neither can be had.
class ReadOnlyFolder {
public:
    template <class Prepare>
    ReadOnlyFolder(const fs::path& path, Prepare prepare) : m_path(path)
    {
        fs::create_directories(path);
        if (::geteuid() != 0) {
            prepare(path);
            m_chmod = ::chmod(path.c_str(), 0555) == 0;
            ok = m_chmod;
            return;
        }
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m") != 0) {
            reason = std::strerror(errno);
            return;
        }
        m_mounted = true;
        prepare(path);
        ok = ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        if (!ok)
            reason = std::strerror(errno);
    }
    ~ReadOnlyFolder()
    {
        if (m_chmod)
            ::chmod(m_path.c_str(), 0755);
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    bool ok = false;
    std::string reason;

private:
    fs::path m_path;
    bool m_chmod = false;
    bool m_mounted = false;
};

class PlaylistFileTest : public MixLibraryTest {
protected:
    PlaylistFileTest() : MixLibraryTest("playlists") {}
    void SetUp() override
    {
        MixLibraryTest::SetUp();
        m_music = m_folders->Root() / "music";
        m_lists = m_folders->Root() / "lists";
        fs::create_directories(m_music);
        fs::create_directories(m_lists);
    }
    // The library items as tracks at the end of the playlist.
    void InsertItems(const std::vector<CCatItemPtr>& items)
    {
        VectorItemIdList ids;
        for (const CCatItemPtr& item : items)
            (void)ids.Add(item->GetCatalogId());
        LONG count = 0;
        ASSERT_EQ(m_mix->GetTrackCount(&count), S_OK);
        ASSERT_EQ(m_mix->InsertCatalogItems(&ids, count), S_OK);
    }
    // A click track (ffmpeg) at the tempo in the library: its analysis finds beats.
    CCatItemPtr AddClicksToLibrary(const fs::path& path, double bpm)
    {
        EXPECT_TRUE(WriteClickTrack(path.string(), bpm, 12.0)) << path;
        CCatItem* item = nullptr;
        EXPECT_TRUE(m_catalog->AddFile(Wide(path.string()), &item, FALSE, FALSE, FALSE)) << path;
        return CCatItemPtr(item);
    }
    // InsertItems, then the library's analysis of the items waited for and applied: otherwise it
    // can arrive between a copy of the mix and a later open, whose recalculation applies it, and
    // the reopened tracks would differ from the copy.
    void InsertAnalysedItems(const std::vector<CCatItemPtr>& items)
    {
        InsertItems(items);
        std::vector<LONG> ids;
        for (const CCatItemPtr& item : items)
            ids.push_back(LONG(item->GetCatalogId()));
        ASSERT_TRUE(WaitForAnalysis(ids));
        for (LONG id : ids) {
            ASSERT_EQ(m_mix->RefreshCatalogItemAnalysis(id), S_OK);
            for (unsigned i = 0; i < m_mix->GetTracks().GetCount(); ++i)
                if (m_mix->GetTracks().At(i)->GetCatalogIdValue() == id)
                    ASSERT_TRUE(m_mix->GetTracks().At(i)->IsAnalysisApplied()) << i;
        }
    }
    std::vector<std::string> TrackPaths()
    {
        std::vector<std::string> out;
        for (unsigned i = 0; i < m_mix->GetTracks().GetCount(); ++i)
            out.push_back(m_mix->GetTracks().At(i)->GetFilePath().ToUtf8());
        return out;
    }
    // Copies of the mix's tracks.
    void CopyMix(CTrackInfoContainer& out) { ASSERT_EQ(out.AppendCopiesOf(m_mix->GetTracks()), S_OK); }
    // TRUE when the mix holds tracks equal to these, apart from the ids the mix manager gives
    // (track ids, object ids, the load serial) and the marks of applied transitions, which a
    // mix file does not store (a read marks both sides applied).
    bool MixEquals(const CTrackInfoContainer& expected)
    {
        const CTrackInfoContainer& tracks = m_mix->GetTracks();
        if (tracks.GetCount() != expected.GetCount())
            return false;
        for (unsigned i = 0; i < tracks.GetCount(); ++i) {
            auto* a = new CTrackInfo;
            auto* b = new CTrackInfo;
            EXPECT_EQ(a->CopyFrom(tracks.At(i)), S_OK);
            EXPECT_EQ(b->CopyFrom(expected.At(i)), S_OK);
            ClearMixIds(a);
            ClearMixIds(b);
            const bool equal = CTrackInfo::IsEqual(a, b) != FALSE;
            a->Release();
            b->Release();
            if (!equal) {
                ADD_FAILURE() << "track " << i << " differs";
                return false;
            }
        }
        return true;
    }
    std::vector<ULONG> ModifiedValues()
    {
        std::vector<ULONG> out;
        for (const UIUPDATE_MSG& m : m_front->Take({UIUPDATE_MODIFIED}))
            out.push_back(m.value);
        return out;
    }
    fs::path m_music;
    fs::path m_lists;
};

// ---------------------------------------------------------------------------------------------
// The format by extension

TEST(PlaylistFormat, ChosenByTheExtensionInAnyLetterCase)
{
    using F = CPlaylistFiles::Format;
    struct Case {
        const char16_t* path;
        F opening;
        F saving;
    };
    const Case cases[] = {
        {u"/m/mix.cvp", F::Mix, F::Mix},
        {u"/m/MIX.CVP", F::Mix, F::Mix},
        {u"/m/a.CvP", F::Mix, F::Mix},
        {u"/m/mix.xcvp", F::PathList, F::PathList}, // ends in "cvp", but that is not its extension
        {u"/m/mixcvp", F::PathList, F::PathList},
        {u"/m/list.csv", F::Csv, F::PathList},
        {u"/m/LIST.CSV", F::Csv, F::PathList},
        {u"/m/list.txt", F::PathList, F::Text},
        {u"/m/list.TXT", F::PathList, F::Text},
        {u"/m/list.m3u", F::PathList, F::PathList},
        {u"/m/folder.cvp/list", F::PathList, F::PathList},
        {u"C:\\m\\folder.cvp\\list", F::PathList, F::PathList},
        {u"", F::PathList, F::PathList},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CCVString(c.path).ToUtf8());
        EXPECT_EQ(CPlaylistFiles::FormatForOpening(CCVString(c.path)), c.opening);
        EXPECT_EQ(CPlaylistFiles::FormatForSaving(CCVString(c.path)), c.saving);
    }
}

TEST(PlaylistEntryPaths, EntriesOfOtherMachines)
{
    const fs::path root = fs::temp_directory_path() / ("EntryPaths-" + std::to_string(getpid()));
    fs::remove_all(root);
    WriteSeededWave(root / "lists" / "a.wav", 1);
    WriteSeededWave(root / "lists" / "sub" / "b.wav", 2);
    WriteSeededWave(root / "music" / "c.wav", 3);
    const CCVString lists = PathText(root / "lists");
    struct Case {
        std::string entry;
        std::string expected;
    };
    const Case cases[] = {
        {"sub\\b.wav", (root / "lists" / "sub" / "b.wav").string()},
        {"sub/b.wav", (root / "lists" / "sub" / "b.wav").string()},
        {"..\\music\\c.wav", (root / "music" / "c.wav").string()},
        {"C:\\Users\\dj\\Music\\a.wav", (root / "lists" / "a.wav").string()},
        {"c:/other/a.wav", (root / "lists" / "a.wav").string()},
        {(root / "music" / "c.wav").string(), (root / "music" / "c.wav").string()},
        {"/gone/a.wav", (root / "lists" / "a.wav").string()},
        {"C:\\Users\\dj\\gone.wav", "C:/Users/dj/gone.wav"},
        {"gone.wav", "gone.wav"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const CCVString entry(Utf8ToUtf16(c.entry).c_str());
        EXPECT_EQ(PlaylistEntryPaths::ResolveEntry(entry, lists).ToUtf8(), c.expected);
    }
    EXPECT_EQ(PlaylistEntryPaths::ListFolder(CCVString(u"C:\\lists\\a.m3u")).ToUtf8(), "C:\\lists");
    EXPECT_EQ(PlaylistEntryPaths::ListFolder(CCVString(u"/a.m3u")).ToUtf8(), "/");
    EXPECT_EQ(PlaylistEntryPaths::ListFolder(CCVString(u"a.m3u")).ToUtf8(), "");
    EXPECT_TRUE(PlaylistEntryPaths::IsDrivePath(CCVString(u"D:")));
    EXPECT_FALSE(PlaylistEntryPaths::IsDrivePath(CCVString(u"D:x")));
    EXPECT_FALSE(PlaylistEntryPaths::IsDrivePath(CCVString(u"1:/x")));
    fs::remove_all(root);
}

// ---------------------------------------------------------------------------------------------
// Mix files

// Save, clear, open: the same tracks (apart from their ids) and globals; the modified flag is
// cleared by the save and by the open.
TEST_F(PlaylistFileTest, MixFileRoundTripsThroughTheEngine)
{
    // Globals with a gain of their own come in through a load.
    {
        CTrackInfoContainer none;
        MIX_GLOBALS globals;
        globals.masterGainDb = -4.5f;
        ASSERT_EQ(m_mix->ReplaceMix(&none, &globals, nullptr, nullptr, FALSE), S_OK);
    }
    InsertAnalysedItems({AddClicksToLibrary(m_music / "one.wav", 120), AddClicksToLibrary(m_music / "two.wav", 124),
                         AddClicksToLibrary(m_music / "three.wav", 128)});
    ASSERT_EQ(m_mix->GetTracks().GetCount(), 3u);
    ASSERT_TRUE(m_mix->IsModified());
    CTrackInfoContainer saved;
    CopyMix(saved);
    m_front->Clear();

    const fs::path file = m_lists / "Set One.CVP";
    ASSERT_EQ(m_engine->SavePlayList(PathText(file), FALSE), S_OK);
    EXPECT_EQ(ReadBytes(file).substr(0, 4), "RIFF");
    EXPECT_EQ(ModifiedValues(), std::vector<ULONG>{0});
    EXPECT_FALSE(m_mix->IsModified());

    ASSERT_EQ(m_engine->ClearPlayList(), S_OK);
    EXPECT_EQ(m_mix->GetTracks().GetCount(), 0u);
    EXPECT_EQ(m_mix->GetGlobals().masterGainDb, 0.0f);
    m_front->Clear();

    ULONG version = 7;
    ULONG warnings = 7;
    ASSERT_EQ(m_engine->OpenPlayList(PathText(file), 0, &version, &warnings), S_OK);
    EXPECT_EQ(version, MIXFILE_VERSION_CURRENT);
    EXPECT_EQ(warnings, 0u);
    EXPECT_TRUE(MixEquals(saved));
    EXPECT_EQ(m_mix->GetGlobals().masterGainDb, -4.5f);
    const std::vector<ULONG> modified = ModifiedValues();
    ASSERT_FALSE(modified.empty());
    EXPECT_EQ(modified.back(), 0u);
    EXPECT_FALSE(m_mix->IsModified());
    // Every track entered as a new one.
    for (unsigned i = 0; i < saved.GetCount(); ++i)
        EXPECT_FALSE(saved.ContainsId(m_mix->GetTracks().At(i)->GetTrackId()));
}

TEST_F(PlaylistFileTest, EmptyPathIsTheDefaultPlaylistInTheDataFolder)
{
    InsertAnalysedItems({AddClicksToLibrary(m_music / "one.wav", 120)});
    CTrackInfoContainer saved;
    CopyMix(saved);
    ASSERT_EQ(m_engine->SavePlayList(CCVString(), FALSE), S_OK);
    EXPECT_TRUE(fs::exists(m_folders->EngineData() / "defaultplaylist.cvp"));
    ASSERT_EQ(m_engine->ClearPlayList(), S_OK);
    ASSERT_EQ(m_engine->OpenPlayList(CCVString(), 0, nullptr, nullptr), S_OK);
    EXPECT_TRUE(MixEquals(saved));
}

// Appending: the file's primary tracks go to the end, its overlays are dropped and the mix's
// own globals stay.
TEST_F(PlaylistFileTest, AppendDropsOverlaysKeepsGlobalsAndGoesToTheEnd)
{
    const std::string longWave = SilentWave(60);
    const std::string shortWave = SilentWave(10);
    const fs::path file = m_lists / "append.cvp";
    const Bytes older = OlderMixFile(0x60009, longWave, shortWave);
    WriteBytes(file, std::string(older.begin(), older.end()));

    InsertItems({AddToLibrary(m_music / "first.wav", 1)});
    ASSERT_EQ(m_engine->OpenPlayList(PathText(file), 1, nullptr, nullptr), S_OK);
    const std::vector<std::string> paths = TrackPaths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], (m_music / "first.wav").string());
    EXPECT_EQ(paths[1], longWave);
    for (unsigned i = 0; i < m_mix->GetTracks().GetCount(); ++i)
        EXPECT_TRUE(m_mix->GetTracks().At(i)->IsPrimary());
    EXPECT_EQ(m_mix->GetGlobals().masterGainDb, 0.0f);

    // A file of only overlays appends nothing.
    const Bytes onlyOverlay = List(
        "RIFF", "CVXP",
        {List("LIST", "TRKL",
              {List("LIST", "TRKI",
                    {Chunk("TRKH", TrkhBody(120000, 0x20002)), Chunk("TRKF", Utf16z(Utf8ToUtf16(shortWave))),
                     List("LIST", "TKLY", {Chunk("TRKS", OldOverlaySegment(0, kSecond, kSecond, 0, 0.0f))})})}),
         GlblList(-6.0f), CvvrChunk(0x70000)});
    WriteBytes(file, std::string(onlyOverlay.begin(), onlyOverlay.end()));
    EXPECT_EQ(m_engine->OpenPlayList(PathText(file), 1, nullptr, nullptr), S_FALSE);
    EXPECT_EQ(m_mix->GetTracks().GetCount(), 2u);
}

// Files laid out as older versions wrote them: below 0x60009 the overlays are placed from the
// mix time they stored; from 0x60009 on, from their stored music time.
TEST_F(PlaylistFileTest, OlderMixFilesAreConverted)
{
    const std::string longWave = SilentWave(60);
    const std::string shortWave = SilentWave(10);
    struct Case {
        uint32_t version;
        bool converted;
    };
    for (const Case c : {Case{0x60008, true}, Case{0x60009, false}, Case{0x50000, true}}) {
        SCOPED_TRACE(c.version);
        const fs::path file = m_lists / "older.cvp";
        const Bytes bytes = OlderMixFile(c.version, longWave, shortWave);
        WriteBytes(file, std::string(bytes.begin(), bytes.end()));
        ULONG version = 0;
        ASSERT_EQ(m_engine->OpenPlayList(PathText(file), 0, &version, nullptr), S_OK);
        EXPECT_EQ(version, c.version);
        ASSERT_EQ(m_mix->GetTracks().GetCount(), 2u);
        CTrackInfo* overlay = m_mix->GetTracks().At(1);
        ASSERT_FALSE(overlay->IsPrimary());
        CTrackLayer* layer = nullptr;
        ASSERT_TRUE(overlay->GetFirstLayer(&layer));
        CSegment* segment = nullptr;
        ASSERT_TRUE(layer->GetObjects().GetAt(0)->GetSegment(&segment));
        ASSERT_NE(segment->GetExtension(), nullptr);
        const double measures = segment->GetExtension()->musicTimes[2].GetMeasures();
        CMusicTime atStoredMixTime;
        ASSERT_EQ(m_mix->GetMasterBeatMap()->MixTimeToMusicTime(20 * kSecond, &atStoredMixTime), S_OK);
        if (c.converted) {
            EXPECT_NEAR(measures, atStoredMixTime.GetMeasures(), 1e-6);
            EXPECT_NE(measures, 1.25);
        } else {
            EXPECT_EQ(measures, 1.25);
        }
        LONGLONG start = 0;
        ASSERT_EQ(overlay->GetMixStart(&start), S_OK);
        if (c.converted)
            EXPECT_NEAR(double(start), double(20 * kSecond), double(kOneSample));
        else
            EXPECT_GT(std::abs(double(start) - double(20 * kSecond)), double(kSecond));
        EXPECT_FALSE(m_mix->IsModified());
    }
}

// A global effect whose plug-in the effect host does not offer: loaded anyway, warning bit 0.
TEST_F(PlaylistFileTest, UnavailableEffectSetsTheWarning)
{
    const fs::path file = m_lists / "effects.cvp";
    {
        CTrackInfoContainer tracks;
        CTrackInfo* track = MakeTrack(120.0f, 60, 8 * kSecond, 50 * kSecond);
        ASSERT_TRUE(tracks.Append(track));
        track->Release();
        MIX_GLOBALS globals;
        auto* efx = new CEfxInfo;
        const GUID plugin = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
        efx->Init(CCVString(u"Nowhere"), &plugin, -2);
        globals.effects.Add(efx);
        MIXFILE_VERSIONINFO info{};
        InitMixFileVersionInfo(&info);
        ASSERT_TRUE(WriteMixFile(&info, PathText(file), &tracks, &globals, nullptr));
    }
    ULONG warnings = 0;
    EXPECT_EQ(m_engine->OpenPlayList(PathText(file), 0, nullptr, &warnings), S_OK);
    EXPECT_EQ(warnings, 1u);
}

TEST_F(PlaylistFileTest, UnreadableMixFileLeavesTheMix)
{
    InsertItems({AddToLibrary(m_music / "one.wav", 1)});
    CTrackInfoContainer before;
    CopyMix(before);
    const LONG snapshots = m_mix->GetUndoManager().GetUndoCount();
    WriteBytes(m_lists / "broken.cvp", "RIFF\x10\0\0\0CVXPjunkjunk");
    ULONG version = 9;
    EXPECT_EQ(m_engine->OpenPlayList(PathText(m_lists / "broken.cvp"), 0, &version, nullptr), S_FALSE);
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(m_engine->OpenPlayList(PathText(m_lists / "missing.cvp"), 0, nullptr, nullptr), S_FALSE);
    EXPECT_TRUE(MixEquals(before));
    EXPECT_EQ(m_mix->GetUndoManager().GetUndoCount(), snapshots);
}

// ---------------------------------------------------------------------------------------------
// Path lists

// An M3U made on another machine: '\' separators, a drive path whose file lies beside the list,
// relative entries (one of them up and over), a Windows-1252 line, a UTF-8 line with a
// character outside the basic plane, comments and a missing file (skipped).
TEST_F(PlaylistFileTest, M3uFromAnotherMachine)
{
    WriteSeededWave(m_lists / "beside.wav", 1);
    WriteSeededWave(m_lists / "sub" / "relative.wav", 2);
    WriteSeededWave(m_lists / "caf\xc3\xa9.wav", 3);
    WriteSeededWave(m_music / "\xf0\x9f\x8e\xb5 note.wav", 4);
    WriteSeededWave(m_music / "up.wav", 5);
    std::string m3u = "#EXTM3U\r\n";
    m3u += "#EXTINF:123,Artist - Title\r\n";
    m3u += "C:\\Users\\dj\\Music\\beside.wav\r\n";
    m3u += "sub\\relative.wav\r\n";
    m3u += "..\\music\\up.wav\r\n";
    m3u += "caf\xe9.wav\r\n"; // Windows-1252
    m3u += (m_music / "\xf0\x9f\x8e\xb5 note.wav").string() + "\n";
    m3u += "D:\\nowhere\\missing.wav\r\n";
    WriteBytes(m_lists / "set.m3u", m3u);

    ASSERT_EQ(m_engine->OpenPlayList(PathText(m_lists / "set.m3u"), 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(TrackPaths(), (std::vector<std::string>{(m_lists / "beside.wav").string(),
                                                      (m_lists / "sub" / "relative.wav").string(),
                                                      (m_music / "up.wav").string(),
                                                      (m_lists / "caf\xc3\xa9.wav").string(),
                                                      (m_music / "\xf0\x9f\x8e\xb5 note.wav").string()}));
}

// A list the engine can load nothing from: S_FALSE, the mix as it was, no snapshot.
TEST_F(PlaylistFileTest, ListWithNothingToLoadLeavesTheMix)
{
    InsertItems({AddToLibrary(m_music / "one.wav", 1)});
    CTrackInfoContainer before;
    CopyMix(before);
    const LONG snapshots = m_mix->GetUndoManager().GetUndoCount();
    WriteBytes(m_lists / "none.m3u", "#EXTM3U\r\nD:\\gone.wav\r\nalso-gone.mp3\r\n");
    m_front->Clear();
    EXPECT_EQ(m_engine->OpenPlayList(PathText(m_lists / "none.m3u"), 0, nullptr, nullptr), S_FALSE);
    EXPECT_EQ(m_engine->OpenPlayList(PathText(m_lists / "absent.m3u"), 0, nullptr, nullptr), S_FALSE);
    EXPECT_TRUE(MixEquals(before));
    EXPECT_EQ(m_mix->GetUndoManager().GetUndoCount(), snapshots);
    EXPECT_TRUE(m_front->TakeCodes({UIUPDATE_MIX_CHANGED}).empty());
}

// "list.xcvp" ends in "cvp" but is a path list: it is read as one.
TEST_F(PlaylistFileTest, NameEndingInCvpWithoutTheExtensionIsAPathList)
{
    WriteSeededWave(m_music / "a.wav", 1);
    WriteBytes(m_lists / "list.xcvp", (m_music / "a.wav").string() + "\r\n");
    ASSERT_EQ(m_engine->OpenPlayList(PathText(m_lists / "list.xcvp"), 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(TrackPaths(), std::vector<std::string>{(m_music / "a.wav").string()});
    // And saving to such a name writes a path list, not a mix file.
    ASSERT_EQ(m_engine->SavePlayList(PathText(m_lists / "out.xcvp"), FALSE), S_OK);
    EXPECT_EQ(ReadBytes(m_lists / "out.xcvp"), (m_music / "a.wav").string() + "\r\n");
}

// Saved lists are UTF-8 with CR LF and whole paths, however long; saving a list leaves the
// modified flag alone.
TEST_F(PlaylistFileTest, M3uIsWrittenAsWholeUtf8Paths)
{
    fs::path deep = m_music;
    for (int i = 0; i < 12; ++i)
        deep /= "a folder with a rather long name " + std::to_string(i);
    const fs::path longPath = deep / "\xf0\x9f\x8e\xb5 \xc3\xa9t\xc3\xa9.wav";
    ASSERT_GT(longPath.string().size(), 300u);
    InsertItems({AddToLibrary(longPath, 1), AddToLibrary(m_music / "b.wav", 2)});
    ASSERT_TRUE(m_mix->IsModified());
    ASSERT_EQ(m_engine->SavePlayList(PathText(m_lists / "out.M3U"), FALSE), S_OK);
    EXPECT_EQ(ReadBytes(m_lists / "out.M3U"), longPath.string() + "\r\n" + (m_music / "b.wav").string() + "\r\n");
    EXPECT_TRUE(m_mix->IsModified());

    // What was written reads back as the same tracks.
    ASSERT_EQ(m_engine->ClearPlayList(), S_OK);
    ASSERT_EQ(m_engine->OpenPlayList(PathText(m_lists / "out.M3U"), 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(TrackPaths(), (std::vector<std::string>{longPath.string(), (m_music / "b.wav").string()}));
}

// The text export: one row per track with its library item: full path, artist, BPM.
TEST_F(PlaylistFileTest, TextExportColumns)
{
    CCatItemPtr a = AddToLibrary(m_music / "a.wav", 1);
    CCatItemPtr b = AddToLibrary(m_music / "b.wav", 2);
    ASSERT_EQ(a->SetFieldText(CATFIELD_ARTIST_NAME, CCVString(u"Caf\u00e9 Trio")), S_OK);
    a->SetBpm(124.0f);
    ASSERT_EQ(b->SetFieldText(CATFIELD_ARTIST_NAME, CCVString(u"Tab\tBand")), S_OK);
    b->SetBpm(98.5f);
    InsertItems({a, b});
    ASSERT_EQ(m_engine->SavePlayList(PathText(m_lists / "export.Txt"), FALSE), S_OK);
    EXPECT_EQ(ReadBytes(m_lists / "export.Txt"), (m_music / "a.wav").string() + "\tCaf\xc3\xa9 Trio\t124.0\t\r\n" +
                                                     (m_music / "b.wav").string() + "\t\"Tab\tBand\"\t98.5\t\r\n");
}

// The library's comma-separated export: rows found by global id, else by music file id; rows
// naming neither are skipped.
TEST_F(PlaylistFileTest, CsvRowsFoundByGlobalIdThenMusicFileId)
{
    CCatItemPtr a = AddToLibrary(m_music / "a.wav", 1);
    CCatItemPtr b = AddToLibrary(m_music / "b.wav", 2);
    // Items imported from another library carry the global id it gave them.
    const GUID global = {0x5EED1234, 0xABCD, 0x4EF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    a->SetGlobalId(global);
    CCVString aGlobal;
    aGlobal.FormatGuid(a->GetGlobalId());
    CCVString bFileId;
    ASSERT_NE(b->GetFieldText(CATFIELD_MUSIC_FILE_ID, &bFileId), 0);
    ASSERT_NE(bFileId.ToUtf8(), "00000000-0000-0000-0000-000000000000");
    const std::string unknown = "0BADF00D-1234-5678-9ABC-DEF012345678";
    std::string csv;
    csv += "Nobody,Nothing,Rock,," + unknown + "," + unknown + ",\r\n";
    csv += "\"Artist, B\",Title B,Pop,," + bFileId.ToUtf8() + ",{" + unknown + "},\r\n";
    csv += "Artist A,Title A,Pop,,," + aGlobal.ToUtf8() + ",\r\n";
    WriteBytes(m_lists / "library.CSV", csv);
    ASSERT_EQ(m_engine->OpenPlayList(PathText(m_lists / "library.CSV"), 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(TrackPaths(), (std::vector<std::string>{(m_music / "b.wav").string(), (m_music / "a.wav").string()}));
}

// ---------------------------------------------------------------------------------------------
// Copying the music files next to the playlist

// Two "a.wav" from different folders, a track whose file is already in the playlist's folder,
// a read-only file of a track's name already there, and a file that is gone: the first a.wav is
// copied, nothing is overwritten, the rest is reported and the playlist is saved.
TEST_F(PlaylistFileTest, CopyMusicFilesNeverOverwrites)
{
    const fs::path target = m_lists / "gig";
    CCatItemPtr first = AddToLibrary(m_music / "x" / "a.wav", 1);
    CCatItemPtr second = AddToLibrary(m_music / "y" / "a.wav", 2);
    CCatItemPtr there = AddToLibrary(target / "there.wav", 3);
    CCatItemPtr guarded = AddToLibrary(m_music / "guarded.wav", 4);
    CCatItemPtr gone = AddToLibrary(m_music / "gone.wav", 5);
    WriteBytes(target / "guarded.wav", "someone else's file");
    ::chmod((target / "guarded.wav").c_str(), 0444);
    InsertItems({first, second, there, guarded, gone});
    ASSERT_EQ(m_mix->GetTracks().GetCount(), 5u);
    fs::remove(m_music / "gone.wav");
    const std::string thereBytes = ReadBytes(target / "there.wav");

    const fs::path playlist = target / "gig.cvp";
    EXPECT_EQ(m_engine->SavePlayList(PathText(playlist), TRUE), CPlaylistFiles::kHrMusicFilesNotCopied);
    EXPECT_TRUE(fs::exists(playlist));
    EXPECT_FALSE(m_mix->IsModified());
    EXPECT_EQ(ReadBytes(target / "a.wav"), ReadBytes(m_music / "x" / "a.wav"));
    EXPECT_EQ(ReadBytes(target / "there.wav"), thereBytes);
    EXPECT_EQ(ReadBytes(target / "guarded.wav"), "someone else's file");
    std::vector<std::string> reported;
    for (LONG i = 0; i < m_engine->GetNotCopiedMusicFiles().GetCount(); ++i)
        reported.push_back(m_engine->GetNotCopiedMusicFiles()[i].ToUtf8());
    EXPECT_EQ(reported, (std::vector<std::string>{(m_music / "y" / "a.wav").string(),
                                                  (m_music / "guarded.wav").string(),
                                                  (m_music / "gone.wav").string()}));
    for (const auto& entry : fs::directory_iterator(target))
        EXPECT_EQ(entry.path().string().find(".cvcopy"), std::string::npos) << entry.path();

    // Saving again with only the files that were copied: they are there already.
    VectorItemIdList ids;
    (void)ids.Add(m_mix->GetTracks().At(1)->GetTrackId());
    (void)ids.Add(m_mix->GetTracks().At(3)->GetTrackId());
    (void)ids.Add(m_mix->GetTracks().At(4)->GetTrackId());
    ASSERT_EQ(m_mix->DeleteTracks(&ids), S_OK);
    ASSERT_EQ(m_mix->GetTracks().GetCount(), 2u);
    EXPECT_EQ(m_engine->SavePlayList(PathText(playlist), TRUE), S_OK);
    EXPECT_EQ(m_engine->GetNotCopiedMusicFiles().GetCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Saves that fail

// A folder nothing can be written to: E_FAIL, the old file byte for byte, the flag still set.
TEST_F(PlaylistFileTest, SaveIntoReadOnlyFolderKeepsTheOldFile)
{
    InsertItems({AddToLibrary(m_music / "one.wav", 1)});
    ASSERT_TRUE(m_mix->IsModified());
    const fs::path folder = m_lists / "readonly";
    const std::string oldMix = "RIFF old mix file bytes";
    const std::string oldList = "/old/list/entry.wav\r\n";
    ReadOnlyFolder readOnly(folder, [&](const fs::path& f) {
        WriteBytes(f / "mix.cvp", oldMix);
        WriteBytes(f / "list.m3u", oldList);
        WriteBytes(f / "list.txt", oldList);
    });
    if (!readOnly.ok)
        GTEST_SKIP() << "no read-only folder: " << readOnly.reason;
    m_front->Clear();
    EXPECT_EQ(m_engine->SavePlayList(PathText(folder / "mix.cvp"), FALSE), E_FAIL);
    EXPECT_EQ(m_engine->SavePlayList(PathText(folder / "mix.cvp"), TRUE), E_FAIL);
    EXPECT_EQ(m_engine->SavePlayList(PathText(folder / "list.m3u"), FALSE), E_FAIL);
    EXPECT_EQ(m_engine->SavePlayList(PathText(folder / "list.txt"), FALSE), E_FAIL);
    EXPECT_EQ(ReadBytes(folder / "mix.cvp"), oldMix);
    EXPECT_EQ(ReadBytes(folder / "list.m3u"), oldList);
    EXPECT_EQ(ReadBytes(folder / "list.txt"), oldList);
    EXPECT_TRUE(m_mix->IsModified());
    EXPECT_TRUE(ModifiedValues().empty());
}

// A track whose path cannot be one line of a list: the save fails and the old list stays.
TEST_F(PlaylistFileTest, PathListThatCannotBeWrittenKeepsTheOldFile)
{
    InsertItems({AddToLibrary(m_music / "line\nbreak.wav", 1)});
    ASSERT_EQ(m_mix->GetTracks().GetCount(), 1u);
    WriteBytes(m_lists / "keep.m3u", "old\r\n");
    EXPECT_EQ(m_engine->SavePlayList(PathText(m_lists / "keep.m3u"), FALSE), E_FAIL);
    EXPECT_EQ(ReadBytes(m_lists / "keep.m3u"), "old\r\n");
}

TEST(PlaylistFilesWithoutMixManager, OpenAndSaveFail)
{
    EngineFolders folders("nomix");
    auto* engine = new CCvEngineMain();
    ULONG version = 5;
    ULONG warnings = 5;
    EXPECT_EQ(engine->OpenPlayList(CCVString(u"/x/a.cvp"), 0, &version, &warnings), E_FAIL);
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(warnings, 0u);
    EXPECT_EQ(engine->SavePlayList(CCVString(u"/x/a.cvp"), 0), E_FAIL);
    EXPECT_EQ(engine->ClearPlayList(), S_OK);
    engine->Release();
}

} // namespace
