// The mix handed to the file and CD outputs (track boundaries with their library texts) and the
// library previewer's preview list.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CItemIdList.h"
#include "CLocalCoCreate.h"
#include "CPlayManager.h"
#include "CPlayerOutputExportInfo.h"
#include "CatFields.h"
#include "IBurnCdr.h"
#include "IPlayer.h"
#include "ICatPreviewer.h"
#include "IProgressStatus.h"
#include "MixTestTracks.h"
#include "PlayerTypes.h"
#include "TestTools.h"
#include "../../playback/devices/tests/TestCdrBurnerModule.h"
#include "../../playback/tests/NullDeviceOutput.h"

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

struct Boundary {
    LONGLONG position;
    std::string title;
    std::string artist;
    std::string album;
};

std::vector<Boundary> Boundaries(CPlayerOutputExportInfo* info)
{
    std::vector<Boundary> out;
    LONGLONG position = 0;
    CCVString title, artist, album;
    for (int i = 0; info->GetItem(&position, i, &title, &artist, &album); ++i)
        out.push_back({position, title.ToUtf8(), artist.ToUtf8(), album.ToUtf8()});
    return out;
}

// The size of a RIFF WAVE file's "data" chunk; 0 when there is none.
ULONGLONG DataChunkBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    char riff[12] = {};
    if (!in.read(riff, 12) || std::string(riff, 4) != "RIFF" || std::string(riff + 8, 4) != "WAVE")
        return 0;
    char header[8] = {};
    while (in.read(header, 8)) {
        const uint32_t size = uint32_t(uint8_t(header[4])) | uint32_t(uint8_t(header[5])) << 8 |
                              uint32_t(uint8_t(header[6])) << 16 | uint32_t(uint8_t(header[7])) << 24;
        if (std::string(header, 4) == "data")
            return size;
        in.seekg(std::streamoff(size + (size & 1)), std::ios::cur);
    }
    return 0;
}

template <class F>
bool WaitUntil(F&& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class MixExportTest : public MixLibraryTest {
protected:
    MixExportTest() : MixLibraryTest("export") {}
    // A library item for the music file with the texts; its catalog id.
    LONG LibraryItem(const std::string& path, const char* title, const char* artist, const char* album)
    {
        CCatItem* item = nullptr;
        EXPECT_TRUE(m_catalog->AddFile(Wide(path), &item, FALSE, FALSE, FALSE));
        if (item == nullptr)
            return -1;
        EXPECT_EQ(item->SetFieldText(CATFIELD_SONG_TITLE, Wide(title)), S_OK);
        EXPECT_EQ(item->SetFieldText(CATFIELD_ARTIST_NAME, Wide(artist)), S_OK);
        EXPECT_EQ(item->SetFieldText(CATFIELD_ALBUM_NAME, Wide(album)), S_OK);
        const LONG id = item->GetCatalogId();
        item->Release();
        return id;
    }
    // Three primary tracks of 30, 31 and 32 s at 120, 124, 128 BPM (intro anchor at 4 s, outro
    // at 24 s): the first two of library items with texts, the third of no library item. A
    // label marker at 10 s and one at 15 s of the second track when asked.
    void AddThreeTracks(bool labels)
    {
        const LONG first = LibraryItem(SilentWave(30), "One", "Artist A", "Album A");
        const LONG second = LibraryItem(SilentWave(31), "Two", "Artist B", "Album B");
        CTrackInfoContainer tracks;
        const float tempos[] = {120.0f, 124.0f, 128.0f};
        const LONG ids[] = {first, second, -1};
        for (int i = 0; i < 3; ++i) {
            CTrackInfo* track = MakeTrack(tempos[i], 30 + i, 4 * kSecond, 24 * kSecond);
            track->SetCatalogId(ids[i]);
            if (labels && i == 1) {
                for (LONGLONG at : {15 * kSecond, 10 * kSecond}) {
                    CMarker* marker = nullptr;
                    ASSERT_EQ(track->GetCurrentObjects()->AddMarker(MARKER_KIND_LABEL, &marker), S_OK);
                    ASSERT_EQ(marker->SetTime(at), S_OK);
                }
            }
            ASSERT_TRUE(tracks.Append(track));
            track->Release();
        }
        ASSERT_EQ(m_mix->InsertTracksAt(tracks, 0), S_OK);
        ASSERT_EQ(m_mix->GetTracks().GetCount(), 3u);
    }
    // The engine's stream plays on a device without hardware: the PulseAudio null sink when
    // test.sh started a server (CV_TEST_PULSE), else ALSA's null device.
    void UseNullDevice()
    {
        IPlayer* player = Query<IPlayer>(m_engine, IID_IPlayer);
        ASSERT_NE(player, nullptr);
        const PLAYER_OUTPUTCONFIG config = playertest::NullDeviceConfig();
        ASSERT_GE(config.mainDevice, 0) << "ALSA lists no null device";
        EXPECT_EQ(player->SetOutputConfig(&config), S_OK);
        player->Release();
    }
    CTrackInfo* Track(unsigned index) { return m_mix->GetTracks().At(index); }
    LONGLONG MixTime(unsigned index, LONGLONG source)
    {
        LONGLONG mix = 0;
        EXPECT_EQ(Track(index)->SourceToMixTime(source, &mix), S_OK);
        return mix;
    }
    LONGLONG MixLength()
    {
        LONGLONG length = 0;
        EXPECT_EQ(m_mix->GetMixLength(&length), S_OK);
        return length;
    }
    std::vector<Boundary> Build(int type)
    {
        auto* info = new CPlayerOutputExportInfo();
        EXPECT_TRUE(m_mix->BuildExportInfo(type, info));
        std::vector<Boundary> out = Boundaries(info);
        info->Release();
        return out;
    }
    // Exports the mix to a 16-bit wave file, ticking the engine until the export completes.
    void ExportTo(const fs::path& file)
    {
        PLAYER_EXPORTSETTINGS settings;
        settings.typeId = 1;
        settings.formatId = 1;
        IProgressStatus* progress = nullptr;
        ASSERT_EQ(m_mix->ExportMix(Wide(file.string()), &settings, &progress), S_OK);
        ASSERT_NE(progress, nullptr);
        EXPECT_TRUE(WaitUntil(
            [&] {
                (void)m_engine->UpdateEngine();
                return progress->GetCompletion() != S_FALSE;
            },
            120000));
        EXPECT_EQ(progress->GetCompletion(), S_OK);
        progress->Release();
        EXPECT_EQ(m_mix->EndExport(), S_OK);
    }
    // A stereo 440 Hz sine of that many seconds (ffmpeg) inserted as the mix's first track, with
    // the library's analysis of it applied (the analysis would otherwise change the track, with
    // its default transition, whenever it arrives).
    void InsertTone(int seconds)
    {
        const fs::path tone = m_folders->Root() / "tone.wav";
        ASSERT_TRUE(testtools::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds),
                                           "-ac", "2", "-c:a", "pcm_s16le", tone.string()}));
        CBstrList paths;
        (void)paths.Add(Wide(tone.string()));
        ASSERT_EQ(m_mix->InsertFiles(&paths, 0), S_OK);
        ASSERT_TRUE(WaitForAnalysis({m_mix->GetTracks().At(0)->GetCatalogIdValue()}));
        ASSERT_EQ(m_mix->Refresh(), S_OK);
    }
};

// Type 1: a boundary where each track hands over (its last outro anchor, which is where the
// next track's last intro anchor lies) and at the mix end; type 2: the label markers and the
// mix end. Each carries its track's texts; the track of no library item has empty ones.
TEST_F(MixExportTest, BoundariesFollowTheTracksAndTheirLabels)
{
    AddThreeTracks(true);
    // The insert put the third track's file into the library: its item is taken away again.
    Track(2)->SetCatalogId(LONG(0x7FFFFFF0));
    const LONGLONG length = MixLength();
    ASSERT_GT(length, 50 * kSecond);
    // The hand-overs, seen from the incoming track.
    const LONGLONG firstEnd = MixTime(1, 4 * kSecond);
    const LONGLONG secondEnd = MixTime(2, 4 * kSecond);
    ASSERT_LT(firstEnd, secondEnd);

    const std::vector<Boundary> tracks = Build(1);
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_NEAR(double(tracks[0].position), double(firstEnd), double(kOneSample));
    EXPECT_NEAR(double(tracks[1].position), double(secondEnd), double(kOneSample));
    EXPECT_EQ(tracks[2].position, length);
    EXPECT_EQ(tracks[0].title + "/" + tracks[0].artist + "/" + tracks[0].album, "One/Artist A/Album A");
    EXPECT_EQ(tracks[1].title + "/" + tracks[1].artist + "/" + tracks[1].album, "Two/Artist B/Album B");
    EXPECT_EQ(tracks[2].title + tracks[2].artist + tracks[2].album, "");

    // Labels in the order of their times (added the other way round), then the end.
    const std::vector<Boundary> labels = Build(2);
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_NEAR(double(labels[0].position), double(MixTime(1, 10 * kSecond)), double(kOneSample));
    EXPECT_NEAR(double(labels[1].position), double(MixTime(1, 15 * kSecond)), double(kOneSample));
    EXPECT_EQ(labels[0].title, "Two");
    EXPECT_EQ(labels[1].title, "Two");
    EXPECT_EQ(labels[2].position, length);
    EXPECT_EQ(labels[2].title, "");
}

TEST_F(MixExportTest, WithoutLabelsTheMarkerListHoldsTheMixEndWithTheLastTracksTexts)
{
    AddThreeTracks(false);
    // The last track now has a library item of its own.
    Track(2)->SetCatalogId(LibraryItem(SilentWave(32), "Three", "Artist C", "Album C"));
    const std::vector<Boundary> labels = Build(2);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].position, MixLength());
    EXPECT_EQ(labels[0].title + "/" + labels[0].artist + "/" + labels[0].album, "Three/Artist C/Album C");
}

// The export renders the whole mix into the file (nothing without a settings record), and the
// stream plays the device again after EndExport.
TEST_F(MixExportTest, ExportRendersTheMixAndRefusesAMissingSettingsRecord)
{
    AddThreeTracks(false);
    const fs::path file = m_folders->Root() / "mix.wav";
    IProgressStatus* progress = nullptr;
    EXPECT_EQ(m_mix->ExportMix(Wide(file.string()), nullptr, &progress), E_POINTER);
    EXPECT_EQ(progress, nullptr);
    EXPECT_FALSE(fs::exists(file));

    ExportTo(file);
    // 16-bit stereo at 44.1 kHz: the mix length within one frame.
    const double frames = double(DataChunkBytes(file)) / 4.0;
    EXPECT_NEAR(frames, double(MixLength()) * kRate / kSecond, 1.0);
}

// The RMS level of a 16-bit stereo wave file's data chunk, in dB of full scale.
double WaveRmsDb(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint32_t size = uint32_t(uint8_t(bytes[at + 4])) | uint32_t(uint8_t(bytes[at + 5])) << 8 |
                              uint32_t(uint8_t(bytes[at + 6])) << 16 | uint32_t(uint8_t(bytes[at + 7])) << 24;
        if (std::string(bytes.data() + at, 4) == "data") {
            const size_t n = std::min<size_t>(size, bytes.size() - at - 8) / 2;
            double sum = 0;
            for (size_t i = 0; i < n; ++i) {
                const double v = double(reinterpret_cast<const int16_t*>(bytes.data() + at + 8)[i]) / 32768.0;
                sum += v * v;
            }
            return n ? 10.0 * std::log10(sum / double(n) + 1e-30) : -300.0;
        }
        at += 8 + size + (size & 1);
    }
    return -300.0;
}

// A master-volume move waits for its deferred recalculation; an export started one tick later
// still carries it.
TEST_F(MixExportTest, AMasterVolumeMoveJustBeforeTheExportIsInTheFile)
{
    InsertTone(12);
    const fs::path plain = m_folders->Root() / "plain.wav";
    ExportTo(plain);
    ASSERT_EQ(m_mix->SetMasterVolume(-6.0f), S_OK);
    (void)m_engine->UpdateEngine();
    const fs::path quieter = m_folders->Root() / "quieter.wav";
    ExportTo(quieter);
    EXPECT_NEAR(WaveRmsDb(quieter) - WaveRmsDb(plain), -6.0, 0.1);
}

// A library preview mutes the mix on the stream while it plays: an export after it still
// renders the mix, not the silence the preview left.
TEST_F(MixExportTest, AnExportAfterALibraryPreviewHoldsTheMix)
{
    InsertTone(6);
    const LONG item = LibraryItem(SilentWave(30), "Preview", "Artist", "Album");
    LONGLONG start = 0, end = 0;
    ASSERT_EQ(m_mix->PreviewCatalogItem(ULONG(item), 0.0f, &start, &end), S_OK);
    (void)m_engine->UpdateEngine();
    ASSERT_EQ(m_mix->ClearPreviewList(), S_OK);

    const fs::path file = m_folders->Root() / "after-preview.wav";
    ExportTo(file);
    // ffmpeg's sine (amplitude 1/8) is at -21 dB RMS; a muted mix renders silence (below -90).
    EXPECT_GT(WaveRmsDb(file), -40.0);
}

// The burn hands both lists to the CD output: split at the hand-overs, or at the labels. While
// performing, the play manager's refusal comes back.
class MixBurnTest : public MixExportTest {
protected:
    void SetUp() override
    {
        MixExportTest::SetUp();
        m_modules = m_folders->Root() / "modules";
        fs::create_directories(m_modules);
        ASSERT_NO_FATAL_FAILURE(cdrtest::InstallTestCdrBurner(m_modules, &m_log));
    }
    void TearDown() override
    {
        g_localCoCreate.SetModuleFolder(nullptr);
        MixExportTest::TearDown();
    }
    // Burns the mix with the split chosen; the CD track lengths in bytes and their titles.
    std::vector<std::pair<unsigned, std::u16string>> Burn(bool markers)
    {
        std::memset(m_log, 0, sizeof(*m_log));
        IBurnCdr* burner = nullptr;
        EXPECT_EQ(m_mix->BurnCd(&burner), S_OK);
        if (burner == nullptr)
            return {};
        const CCVString folder = Wide(m_folders->Root().string());
        burner->SetTempFolder(&folder);
        EXPECT_TRUE(WaitUntil([&] { return burner->IsDriveReady() == S_OK; }, 20000));
        EXPECT_EQ(markers ? burner->UseMarkerSplit() : burner->UseTrackSplit(), S_OK);
        EXPECT_EQ(burner->StartBurn(), S_OK);
        EXPECT_TRUE(WaitUntil(
            [&] {
                (void)m_engine->UpdateEngine();
                return burner->GetBurnState() != S_FALSE;
            },
            120000));
        EXPECT_EQ(burner->GetBurnState(), S_OK);
        burner->Release();
        EXPECT_EQ(m_mix->EndExport(), S_OK);
        std::vector<std::pair<unsigned, std::u16string>> out;
        for (int i = 0; i < m_log->trackCount; ++i)
            out.emplace_back(m_log->tracks[i].bytes, std::u16string(m_log->tracks[i].title));
        return out;
    }
    // A mix time in CD bytes: rounded up to whole sectors.
    static unsigned Bytes(LONGLONG micros)
    {
        const ULONGLONG frames = ULONGLONG((micros * LONGLONG(kRate) + kSecond - 1) / kSecond);
        return unsigned((frames * 4 + 2351) / 2352 * 2352);
    }
    fs::path m_modules;
    TEST_CDR_LOG* m_log = nullptr;
};

TEST_F(MixBurnTest, BothListsReachTheCdOutput)
{
    AddThreeTracks(true);
    const LONGLONG firstEnd = MixTime(1, 4 * kSecond);
    const LONGLONG secondEnd = MixTime(2, 4 * kSecond);
    const std::vector<std::pair<unsigned, std::u16string>> byTrack = Burn(false);
    ASSERT_EQ(byTrack.size(), 3u);
    EXPECT_NEAR(double(byTrack[0].first), double(Bytes(firstEnd)), 2352.0);
    EXPECT_NEAR(double(byTrack[0].first + byTrack[1].first), double(Bytes(secondEnd)), 2 * 2352.0);
    EXPECT_EQ(byTrack[0].second, u"One");
    EXPECT_EQ(byTrack[1].second, u"Two");

    const std::vector<std::pair<unsigned, std::u16string>> byLabel = Burn(true);
    ASSERT_EQ(byLabel.size(), 3u);
    EXPECT_NEAR(double(byLabel[0].first), double(Bytes(MixTime(1, 10 * kSecond))), 2352.0);
    EXPECT_EQ(byLabel[0].second, u"Two");
    EXPECT_EQ(byLabel[1].second, u"Two");
}

TEST_F(MixBurnTest, APerformingStreamRefusesTheBurnAndTheExport)
{
    AddThreeTracks(false);
    CSmartPtr<CPlayManager> main;
    ASSERT_TRUE(m_mix->GetMainPlayManager(&main));
    main->StartPerformance();
    IBurnCdr* burner = nullptr;
    EXPECT_EQ(m_mix->BurnCd(&burner), E_FAIL);
    EXPECT_EQ(burner, nullptr);
    PLAYER_EXPORTSETTINGS settings;
    settings.typeId = 1;
    IProgressStatus* progress = nullptr;
    EXPECT_EQ(m_mix->ExportMix(Wide((m_folders->Root() / "x.wav").string()), &settings, &progress), E_FAIL);
    EXPECT_FALSE(fs::exists(m_folders->Root() / "x.wav"));
    main->PausePerformance();
}

// A library item goes into the preview list and the stopped stream starts previewing it at the
// fraction asked; an unknown item changes nothing; neither the preview nor clearing it changes
// the mix's modified flag.
TEST_F(MixExportTest, PreviewListTakesOneLibraryItem)
{
    const LONG item = LibraryItem(SilentWave(60), "Preview", "Artist", "Album");
    AddThreeTracks(false);
    ASSERT_TRUE(m_mix->IsModified());
    m_front->Clear();
    LONGLONG start = -1, end = -1;
    EXPECT_EQ(m_mix->PreviewCatalogItem(ULONG(item + 1000), 0.0f, &start, &end), S_OK);
    EXPECT_EQ(start, -1);
    EXPECT_TRUE(m_front->TakeCodes({UIUPDATE_MIX_CHANGED}).empty());
    EXPECT_EQ(m_mix->ClearPreviewList(), S_FALSE);
    EXPECT_TRUE(m_front->TakeCodes({UIUPDATE_MIX_CHANGED}).empty());

    ASSERT_EQ(m_mix->PreviewCatalogItem(ULONG(item), 0.5f, &start, &end), S_OK);
    // The stream starts at 0 with the item's middle: half its 60 s lie before.
    EXPECT_NEAR(double(end - start), double(60 * kSecond), double(kOneSample));
    EXPECT_NEAR(double(start), double(-30 * kSecond), double(kOneSample));
    CSmartPtr<CPlayManager> stream;
    ASSERT_TRUE(m_mix->GetPreviewPlayManager(&stream));
    EXPECT_EQ(stream->GetState(), CPlayManager::kPreview);
    EXPECT_EQ(m_front->TakeCodes({UIUPDATE_MIX_CHANGED, UIUPDATE_MODIFIED}),
              (std::vector<LONG>{UIUPDATE_MIX_CHANGED, UIUPDATE_MODIFIED}));
    EXPECT_TRUE(m_mix->IsModified());

    EXPECT_EQ(m_mix->ClearPreviewList(), S_OK);
    EXPECT_EQ(m_mix->ClearPreviewList(), S_FALSE);
    EXPECT_TRUE(m_mix->IsModified());
}

// The library previewer playing an item reports it on every engine tick, and once more when it
// stops.
TEST_F(MixExportTest, APlayingPreviewIsReportedOnEveryTick)
{
    const LONG item = LibraryItem(SilentWave(60), "Preview", "Artist", "Album");
    UseNullDevice();
    ICatPreviewer* previewer = Query<ICatPreviewer>(m_engine, IID_ICatPreviewer);
    ASSERT_NE(previewer, nullptr);
    ASSERT_EQ(previewer->SetItem(ULONG(item)), S_OK);
    ASSERT_EQ(previewer->Play(), S_OK);
    m_front->Clear();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_engine->UpdateEngine(), S_OK);
    const std::vector<UIUPDATE_MSG> ticks = m_front->Take({UIUPDATE_PREVIEW_STATE});
    // The queue keeps one unread report of an item (coalesced): one per drained tick.
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.back().value, ULONG(item));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m_engine->UpdateEngine(), S_OK);
        EXPECT_EQ(m_front->TakeCodes({UIUPDATE_PREVIEW_STATE}), std::vector<LONG>{UIUPDATE_PREVIEW_STATE}) << i;
    }
    EXPECT_EQ(previewer->Stop(), S_OK);
    EXPECT_EQ(m_front->TakeCodes({UIUPDATE_PREVIEW_STATE}), std::vector<LONG>{UIUPDATE_PREVIEW_STATE});
    EXPECT_EQ(m_engine->UpdateEngine(), S_OK);
    EXPECT_TRUE(m_front->TakeCodes({UIUPDATE_PREVIEW_STATE}).empty());
    previewer->Release();
}

} // namespace
