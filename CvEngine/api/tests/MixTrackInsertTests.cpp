// Tracks that enter the mix from music files and library items, as primary tracks or overlays;
// tracks turned from primary to overlay and back; the sound effect attached after a track; the
// playlist's per-row readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "CBeatTimeMap.h"
#include "CCatalog.h"
#include "CCvEngineMain.h"
#include "CItemIdList.h"
#include "CMixManager.h"
#include "CProfResults.h"
#include "CSegment.h"
#include "CTrackInfo.h"
#include "CTrackLayer.h"
#include "CTrackObjContainer.h"
#include "EngineTestSupport.h"
#include "MixTestTracks.h"
#include "TestTools.h"
#include "Utf.h"
#include "VectorItemIdList.h"

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

// A 2 s sine as a wave file made by ffmpeg.
bool MakeWave(const fs::path& path)
{
    return testtools::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2", "-c:a", "pcm_s16le",
                                  path.string()});
}

CCVString PathText(const fs::path& path)
{
    return CCVString(Utf8ToUtf16(path.string()).c_str());
}

class MixTrackInsertTest : public MixEngineTest {
protected:
    MixTrackInsertTest() : MixEngineTest("insert") {}
    void SetUp() override
    {
        MixEngineTest::SetUp();
        QueryCatalogInterface(m_engine, &m_catalog);
        ASSERT_TRUE(m_catalog);
        m_music = m_folders->Root() / "music";
        fs::create_directories(m_music / "folder");
    }
    void TearDown() override
    {
        m_catalog.Release();
        MixEngineTest::TearDown();
    }
    // Three stand-in primary tracks at 120, 124, 128 BPM; their ids in m_ids.
    void AddThreeTracks()
    {
        m_ids = InsertStandInTracks({120.0f, 124.0f, 128.0f}, 60, 8 * kSecond, 50 * kSecond);
    }
    // A wave file in the library (a sound effect when asked); its catalog id.
    LONG AddToLibrary(const std::string& name, BOOL soundEffect)
    {
        const fs::path path = m_music / name;
        EXPECT_TRUE(MakeWave(path));
        CCatItem* item = nullptr;
        EXPECT_TRUE(m_catalog->AddFile(PathText(path), &item, FALSE, FALSE, soundEffect));
        if (item == nullptr)
            return -1;
        const LONG id = item->GetCatalogId();
        item->Release();
        return id;
    }
    CTrackInfo* Track(unsigned index) { return m_mix->GetTracks().At(index); }
    LONGLONG MixStart(CTrackInfo* track)
    {
        LONGLONG t = 0;
        EXPECT_EQ(track->GetMixStart(&t), S_OK);
        return t;
    }
    LONGLONG AnchorMixTime(CTrackInfo* track, LONGLONG source)
    {
        CTrackLayer* layer = nullptr;
        EXPECT_TRUE(track->GetFirstLayer(&layer));
        LONGLONG mix = 0;
        EXPECT_EQ(layer->GetBeatMap().SourceToMixTime(source, &mix), S_OK);
        return mix;
    }
    // Music time 3 of every overlay segment of the track.
    std::vector<double> OverlayPositions(CTrackInfo* track)
    {
        std::vector<double> out;
        for (unsigned l = 0; l < track->GetLayers().GetCount(); ++l) {
            CTrackLayer* layer = nullptr;
            if (!track->GetLayerAt(int(l), &layer))
                continue;
            CTrackObjContainer& objects = layer->GetObjects();
            for (LONG k = 0; k < objects.GetCount(); ++k) {
                CSegment* s = nullptr;
                if (objects.GetAt(k)->GetSegment(&s) && s->GetExtension() != nullptr)
                    out.push_back(s->GetExtension()->musicTimes[2].GetMeasures());
            }
        }
        return out;
    }
    CSmartPtr<CCatalog> m_catalog;
    fs::path m_music;
    std::vector<LONG> m_ids;
};

// Files, the music files of a folder, and a missing file: a track for each file found; a file
// already in the library is not added again; nothing found gives S_FALSE and no change.
TEST_F(MixTrackInsertTest, InsertFilesMakesATrackOfEveryFileFound)
{
    ASSERT_TRUE(MakeWave(m_music / "a.wav"));
    ASSERT_TRUE(MakeWave(m_music / "folder" / "b.wav"));
    ASSERT_TRUE(MakeWave(m_music / "folder" / "c.wav"));
    CBstrList paths;
    (void)paths.Add(PathText(m_music / "a.wav"));
    (void)paths.Add(PathText(m_music / "folder"));
    (void)paths.Add(PathText(m_music / "missing.wav"));
    ASSERT_EQ(m_mix->InsertFiles(&paths, 0), S_OK);

    std::set<std::string> names;
    for (unsigned i = 0; i < m_mix->GetTracks().GetCount(); ++i) {
        EXPECT_NE(Track(i)->GetCatalogIdValue(), -1);
        EXPECT_TRUE(Track(i)->IsPrimary());
        names.insert(fs::path(Track(i)->GetFilePath().ToUtf8()).filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"a.wav", "b.wav", "c.wav"}));
    const LONG libraryCount = m_catalog->GetLibraryItemCount();

    CBstrList again;
    (void)again.Add(PathText(m_music / "a.wav"));
    ASSERT_EQ(m_mix->InsertFiles(&again, 0), S_OK);
    ASSERT_EQ(m_mix->GetTracks().GetCount(), 4u);
    EXPECT_EQ(m_catalog->GetLibraryItemCount(), libraryCount);
    EXPECT_EQ(fs::path(Track(0)->GetFilePath().ToUtf8()).filename(), "a.wav");

    CBstrList none;
    (void)none.Add(PathText(m_music / "missing.wav"));
    EXPECT_EQ(m_mix->InsertFiles(&none, 0), S_FALSE);
    EXPECT_EQ(m_mix->InsertFiles(nullptr, 0), S_FALSE);
    EXPECT_EQ(m_mix->GetTracks().GetCount(), 4u);
}

// A primary track made an overlay plays on where it started (on the primary it then plays
// over); the next primary track chains to the one before; made primary again it rejoins the
// chain with anchors of its own.
TEST_F(MixTrackInsertTest, APrimaryTrackBecomesAnOverlayAndBack)
{
    AddThreeTracks();
    // The stand-in tracks' library item goes: their analysis can give no results meanwhile.
    VectorItemIdList standInItem({Track(1)->GetCatalogIdValue()});
    ASSERT_EQ(m_catalog->RemoveItems(&standInItem, FALSE), S_OK);
    const LONGLONG startBefore = MixStart(Track(1));
    CMusicTime position;
    ASSERT_EQ(m_mix->GetMasterBeatMap()->MixTimeToMusicTime(startBefore, &position), S_OK);
    VectorItemIdList middle({m_ids[1]});
    ASSERT_EQ(m_mix->MakeOverlayTracks(&middle), S_OK);

    CTrackInfo* overlay = Track(1);
    EXPECT_FALSE(overlay->IsPrimary());
    EXPECT_TRUE(overlay->IsOverlayStyle());
    EXPECT_NE(overlay->GetStyleFlagsWord() & TRACKSTYLE_SPLIT_LAYERS, 0u);
    EXPECT_NEAR(double(MixStart(overlay)), double(startBefore), 1.0);
    EXPECT_NEAR(AnchorMixTime(Track(2), Track(2)->GetLastIntroAnchor()),
                AnchorMixTime(Track(0), Track(0)->GetLastOutroAnchor()), double(kOneSample));

    ASSERT_EQ(m_mix->MakePrimaryTracks(&middle), S_OK);
    CTrackInfo* primary = Track(1);
    EXPECT_TRUE(primary->IsPrimary());
    // Without analysis results: the default anchors.
    EXPECT_EQ(primary->GetLastIntroAnchor(), 1);
    EXPECT_EQ(primary->GetLastOutroAnchor(), primary->GetDuration() + 1);
    EXPECT_NEAR(AnchorMixTime(Track(1), Track(1)->GetLastIntroAnchor()),
                AnchorMixTime(Track(0), Track(0)->GetLastOutroAnchor()), double(kOneSample));
    EXPECT_NEAR(AnchorMixTime(Track(2), Track(2)->GetLastIntroAnchor()),
                AnchorMixTime(Track(1), Track(1)->GetLastOutroAnchor()), double(kOneSample));
    // Each operation leaves one snapshot.
    EXPECT_EQ(m_mix->CanUndo(), S_OK);
}

// Library items dropped as overlays at a music time: each known id becomes an overlay at that
// time, after the primary track playing there and the overlays already after it.
TEST_F(MixTrackInsertTest, OverlayItemsGoAfterThePrimaryTrackPlayingThere)
{
    AddThreeTracks();
    const LONG item = AddToLibrary("overlay.wav", FALSE);
    ASSERT_NE(item, -1);
    // 4 measures into the middle track's intro anchor: inside its play range.
    CMusicTime at;
    ASSERT_EQ(m_mix->GetMasterBeatMap()->MixTimeToMusicTime(AnchorMixTime(Track(1), Track(1)->GetLastIntroAnchor()),
                                                           &at),
              S_OK);
    at = at + CMusicTime(4.0);
    VectorItemIdList ids({item, 999999});
    ASSERT_EQ(m_mix->InsertOverlayItems(&ids, &at), S_OK);
    ASSERT_EQ(m_mix->GetTracks().GetCount(), 4u);
    CTrackInfo* overlay = Track(2);
    EXPECT_EQ(overlay->GetCatalogIdValue(), item);
    EXPECT_TRUE(overlay->IsOverlayStyle());
    EXPECT_NE(overlay->GetStyleFlagsWord() & TRACKSTYLE_SPLIT_LAYERS, 0u);
    for (double measures : OverlayPositions(overlay))
        EXPECT_NEAR(measures, at.GetMeasures(), 1e-9);
    LONGLONG expected = 0;
    ASSERT_EQ(m_mix->GetMasterBeatMap()->MusicTimeToMixTime(at, &expected), S_OK);
    EXPECT_NEAR(double(MixStart(overlay)), double(expected), 1.0);

    // A second one goes after the first.
    VectorItemIdList one({item});
    ASSERT_EQ(m_mix->InsertOverlayItems(&one, &at), S_OK);
    ASSERT_EQ(m_mix->GetTracks().GetCount(), 5u);
    EXPECT_TRUE(Track(3)->IsOverlayStyle());
    EXPECT_TRUE(Track(4)->IsPrimary());

    VectorItemIdList unknown({999999});
    EXPECT_EQ(m_mix->InsertOverlayItems(&unknown, &at), S_FALSE);
    EXPECT_EQ(m_mix->InsertOverlayItems(&one, nullptr), E_POINTER);
    EXPECT_EQ(m_mix->GetTracks().GetCount(), 5u);
}

// The sound effect after a primary track goes with it, is flagged in its playlist row, and
// never stays after the last primary track.
TEST_F(MixTrackInsertTest, SoundEffectsFollowTheirTrack)
{
    AddThreeTracks();
    const LONG effect = AddToLibrary("effect.wav", TRUE);
    ASSERT_NE(effect, -1);
    ASSERT_EQ(m_catalog->IsSoundEffect(ULONG(effect)), S_OK);
    const auto insertEffectAt = [&](LONG index) {
        CTrackInfoContainer tracks;
        CCatItemPtr item = m_catalog->GetItem(ULONG(effect));
        ASSERT_TRUE(item);
        ASSERT_EQ(tracks.AddFromCatalogItem(item.Get()), S_OK);
        tracks.At(0)->SetPrimary(FALSE);
        ASSERT_EQ(m_mix->InsertTracksAt(tracks, index), S_OK);
    };
    insertEffectAt(1);
    ASSERT_EQ(m_mix->GetTracks().GetCount(), 4u);

    LONG id = 0;
    DWORD flags = 0;
    LONG mode = 0;
    ASSERT_EQ(m_mix->GetPlaylistEntry(1, &id, &flags, &mode), S_OK);
    EXPECT_EQ(id, Track(1)->GetTrackId());
    EXPECT_NE(flags & CMixManager::kPlaylistEntrySoundEffect, 0u);
    ASSERT_EQ(m_mix->GetPlaylistEntry(0, &id, &flags, &mode), S_OK);
    EXPECT_EQ(id, m_ids[0]);
    EXPECT_EQ(flags, Track(0)->GetStyleFlagsWord());
    EXPECT_EQ(DWORD(mode), Track(0)->GetModeFlags());
    EXPECT_EQ(m_mix->GetPlaylistEntry(0, &id, nullptr, nullptr), S_OK);
    EXPECT_EQ(m_mix->GetPlaylistEntry(4, &id, &flags, &mode), E_FAIL);

    // After the last primary track it does not stay.
    insertEffectAt(4);
    EXPECT_EQ(m_mix->GetTracks().GetCount(), 4u);
    EXPECT_TRUE(Track(3)->IsPrimary());

    VectorItemIdList first({m_ids[0]});
    ASSERT_EQ(m_mix->DeleteTracks(&first), S_OK);
    ASSERT_EQ(m_mix->GetTracks().GetCount(), 2u);
    EXPECT_EQ(Track(0)->GetTrackId(), m_ids[1]);
    EXPECT_EQ(Track(1)->GetTrackId(), m_ids[2]);
}

// Inserted tracks' music files are looked for first: a file that moved is found through the
// library item of the same music, a file outside the library is added to it, and a track whose
// file is found nowhere stays out of the mix.
TEST_F(MixTrackInsertTest, MissingMusicFilesAreRelocatedOrTheirTracksLeftOut)
{
    const LONG movedId = AddToLibrary("moved.wav", FALSE);
    CCatItemPtr movedItem = m_catalog->GetItem(ULONG(movedId));
    ASSERT_TRUE(movedItem);
    CMusicFileId musicId;
    ASSERT_TRUE(movedItem->GetMusicFileIdValue(&musicId));
    ASSERT_TRUE(musicId.IsSet());

    CTrackInfoContainer incoming;
    auto* moved = new CTrackInfo();
    ASSERT_EQ(moved->InitFromCatalogItem(movedItem.Get()), S_OK);
    moved->SetFilePath(PathText(m_music / "gone" / "moved.wav"));
    ASSERT_TRUE(incoming.Append(moved));
    moved->Release();
    CTrackInfo* lost = MakeTrack(120, 60, 8 * kSecond, 50 * kSecond);
    lost->SetFilePath(PathText(m_music / "gone" / "lost.wav"));
    ASSERT_TRUE(incoming.Append(lost));
    lost->Release();
    ASSERT_TRUE(MakeWave(m_music / "outside.wav"));
    CTrackInfo* outside = MakeTrack(124, 2, 0, 2 * kSecond);
    outside->SetFilePath(PathText(m_music / "outside.wav"));
    ASSERT_TRUE(incoming.Append(outside));
    outside->Release();

    ASSERT_EQ(m_mix->InsertTracksAt(incoming, 0), S_OK);
    ASSERT_EQ(m_mix->GetTracks().GetCount(), 2u);
    EXPECT_EQ(Track(0)->GetFilePath(), PathText(m_music / "moved.wav"));
    EXPECT_EQ(Track(0)->GetCatalogIdValue(), movedId);
    EXPECT_EQ(Track(1)->GetFilePath(), PathText(m_music / "outside.wav"));
    CCatItem* found = nullptr;
    ASSERT_TRUE(m_catalog->FindItemByFileName(PathText(m_music / "outside.wav"), &found));
    CCatItemPtr outsideItem(found);
    EXPECT_EQ(Track(1)->GetCatalogIdValue(), outsideItem->GetCatalogId());
}

// Settings of a track whose library item exists; none for a track without one or an unknown
// id. No stream plays: no play position.
TEST_F(MixTrackInsertTest, SettingsAndPlayPosition)
{
    AddThreeTracks();
    const LONG item = AddToLibrary("settings.wav", FALSE);
    VectorItemIdList ids({item});
    ASSERT_EQ(m_mix->InsertCatalogItems(&ids, 3), S_OK);
    ASSERT_EQ(m_mix->GetTracks().GetCount(), 4u);
    TRACKINFO_SETTINGS settings{};
    settings.size = sizeof(settings);
    EXPECT_EQ(m_mix->GetTrackSettings(Track(3)->GetTrackId(), &settings), S_OK);
    EXPECT_EQ(settings.styleFlags, Track(3)->GetStyleFlagsWord());
    // The first track's library item is removed: its track stays in the mix without one.
    VectorItemIdList firstItem({Track(0)->GetCatalogIdValue()});
    ASSERT_EQ(m_catalog->RemoveItems(&firstItem, FALSE), S_OK);
    EXPECT_EQ(m_mix->GetTrackSettings(m_ids[0], &settings), E_FAIL);
    EXPECT_EQ(m_mix->GetTrackSettings(999999, &settings), E_FAIL);
    EXPECT_EQ(m_mix->GetTrackSettings(m_ids[0], nullptr), E_POINTER);

    LONGLONG position = -1;
    EXPECT_EQ(m_mix->GetPlayPosition(&position), S_FALSE);
    EXPECT_EQ(m_mix->GetPlayPosition(nullptr), E_POINTER);
}

// A library item's default track preset is applied to the track it makes, from the library
// and from its file; the track enters with a mix id of its own.
TEST_F(MixTrackInsertTest, NewTracksTakeTheItemsDefaultPreset)
{
    const LONG item = AddToLibrary("preset.wav", FALSE);
    ASSERT_NE(item, -1);
    CTrackInfoContainer source;
    CCatItemPtr catItem = m_catalog->GetItem(ULONG(item));
    ASSERT_TRUE(catItem);
    ASSERT_EQ(source.AddFromCatalogItem(catItem.Get()), S_OK);
    ASSERT_EQ(source.At(0)->SetVolumeTransitions(0, 0.0f, 4, 0.5f), S_OK);
    source.At(0)->SetTrackId(777);
    LONG presetId = -1;
    ASSERT_EQ(m_catalog->SaveTrackPreset(CCVString(u"Faded"), source.At(0), &presetId, FALSE), S_OK);
    ASSERT_EQ(m_catalog->SetDefaultTrackPresetId(ULONG(item), presetId), S_OK);

    VectorItemIdList ids({item});
    ASSERT_EQ(m_mix->InsertCatalogItems(&ids, 0), S_OK);
    CBstrList paths;
    (void)paths.Add(PathText(m_music / "preset.wav"));
    ASSERT_EQ(m_mix->InsertFiles(&paths, 1), S_OK);
    ASSERT_EQ(m_mix->GetTracks().GetCount(), 2u);
    for (unsigned i = 0; i < 2; ++i) {
        int id1 = 0;
        int id2 = 0;
        float value1 = 0.0f;
        float value2 = 0.0f;
        ASSERT_EQ(Track(i)->GetVolumeTransitions(&id1, &value1, &id2, &value2), S_OK);
        EXPECT_EQ(id2, 4) << i;
        EXPECT_FLOAT_EQ(value2, 0.5f) << i;
        EXPECT_NE(Track(i)->GetTrackId(), 777) << i;
    }
    EXPECT_NE(Track(0)->GetTrackId(), Track(1)->GetTrackId());
}

// A track with analysis results made primary takes its anchors from the analysis; the
// transition pass then gives its intro the mode of the outro before it, and leaves the intro of
// a track without results as it was.
TEST_F(MixTrackInsertTest, AnalysisPlacesAnchorsAndIntroModes)
{
    AddThreeTracks();
    const LONG item = AddToLibrary("analysed.wav", FALSE);
    ASSERT_NE(item, -1);
    // The library's own analyses of both files end first, so that the results set below stay;
    // the stand-in tracks' library item then goes, so that they have no results.
    const LONG standIn = Track(1)->GetCatalogIdValue();
    ASSERT_TRUE(WaitForAnalysis({item, standIn}));
    VectorItemIdList standInItem({standIn});
    ASSERT_EQ(m_catalog->RemoveItems(&standInItem, FALSE), S_OK);
    CProfResults results;
    results.SetSampleRateOnly(kRate);
    results.SetLength(2 * kRate);
    results.SetTempo(120.0f);
    // The anchors go to the first and the last beat.
    results.SetFirstBeat(kRate / 2);
    results.SetLastBeat(3 * kRate / 2);
    results.AddIntroPosition(kRate / 2);
    results.AddOutroPosition(3 * kRate / 2);
    results.AddLoudnessMark(0);
    ASSERT_TRUE(results.IsValid());
    (void)m_catalog->SetProfileResults(ULONG(item), results, nullptr);

    CTrackInfoContainer tracks;
    CCatItemPtr catItem = m_catalog->GetItem(ULONG(item));
    ASSERT_TRUE(catItem);
    ASSERT_EQ(tracks.AddFromCatalogItem(catItem.Get()), S_OK);
    tracks.At(0)->SetPrimary(FALSE);
    // Applied already: no analysis of its own is queued to race with these results.
    tracks.At(0)->SetAnalysisApplied(1);
    ASSERT_EQ(m_mix->InsertTracksAt(tracks, 3), S_OK);
    ASSERT_EQ(m_mix->GetTracks().GetCount(), 4u);
    VectorItemIdList last({Track(3)->GetTrackId()});
    ASSERT_EQ(m_mix->MakePrimaryTracks(&last), S_OK);
    CTrackInfo* analysed = Track(3);
    ASSERT_TRUE(analysed->IsPrimary());
    EXPECT_NEAR(double(analysed->GetLastIntroAnchor()), double(kSecond / 2), double(kOneSample));
    EXPECT_NEAR(double(analysed->GetLastOutroAnchor()), double(3 * kSecond / 2), double(kOneSample));

    Track(2)->SetOutroBeatmix();
    Track(0)->SetOutroBeatmix();
    ASSERT_FALSE(analysed->IsIntroBeatmix());
    ASSERT_FALSE(Track(1)->IsIntroBeatmix());
    m_mix->UpdateTransitions();
    EXPECT_TRUE(analysed->IsIntroBeatmix());
    EXPECT_FALSE(Track(1)->IsIntroBeatmix());
}

} // namespace
