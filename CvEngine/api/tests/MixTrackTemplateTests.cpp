// The track template editor: a working copy of a track's beat grid, committed back with the
// anchors snapped to its measures, and the preview that plays the track with metronome clicks
// on its beats (rendered offline here).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CBeatTimeMap.h"
#include "CCatalog.h"
#include "CMarker.h"
#include "CMixManager.h"
#include "CPlayManager.h"
#include "CTrackInfo.h"
#include "CTrackLayer.h"
#include "CTrackObjContainer.h"
#include "CTrackTemplate.h"
#include "MixFileRender.h"
#include "MixTestTracks.h"
#include "TestTools.h"
#include "TimeConversion.h"
#include "VectorItemIdList.h"

namespace {

using namespace enginetest;

// A mono click track: a decaying 1 kHz tick on every beat from 0.25 s on.
// The 16-bit samples of a wave file's first channel.
std::vector<int16_t> ReadWaveChannel0(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out;
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0)
        return out;
    uint16_t channels = 1;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        uint32_t size = 0;
        std::memcpy(&size, &bytes[at + 4], 4);
        const size_t body = at + 8;
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && body + 4 <= bytes.size())
            std::memcpy(&channels, &bytes[body + 2], 2);
        if (std::memcmp(&bytes[at], "data", 4) == 0) {
            const size_t end = std::min(bytes.size(), body + size);
            for (size_t p = body; p + 2 * channels <= end; p += 2 * channels) {
                int16_t v = 0;
                std::memcpy(&v, &bytes[p], 2);
                out.push_back(v);
            }
            return out;
        }
        at = body + size + (size & 1);
    }
    return out;
}

// Sample indexes where the signal first exceeds the threshold after at least quiet samples
// below it.
std::vector<LONGLONG> Onsets(const std::vector<int16_t>& s, int threshold, size_t quiet)
{
    std::vector<LONGLONG> out;
    size_t below = quiet;
    for (size_t i = 0; i < s.size(); ++i) {
        if (std::abs(int(s[i])) > threshold) {
            if (below >= quiet)
                out.push_back(LONGLONG(i));
            below = 0;
        } else {
            ++below;
        }
    }
    return out;
}

class MixTrackTemplateTest : public MixEngineTest {
protected:
    MixTrackTemplateTest() : MixEngineTest("templates") {}
    void InsertClickTracks(std::vector<double> tempi, double seconds = 30.0)
    {
        CSmartPtr<CCatalog> catalog;
        QueryCatalogInterface(m_engine, &catalog);
        ASSERT_TRUE(catalog);
        const fs::path music = m_folders->Root() / "music";
        fs::create_directories(music);
        std::vector<LONG> ids;
        for (double bpm : tempi) {
            const std::string path = (music / ("click" + std::to_string(int(bpm)) + ".wav")).string();
            ASSERT_TRUE(WriteClickTrack(path, bpm, seconds));
            CCatItem* item = nullptr;
            ASSERT_TRUE(catalog->AddFile(Wide(path), &item, FALSE, FALSE, FALSE));
            ids.push_back(LONG(item->GetCatalogId()));
            item->Release();
        }
        ASSERT_TRUE(WaitForAnalysis(ids));
        VectorItemIdList list(ids);
        ASSERT_EQ(m_mix->InsertCatalogItems(&list, 0), S_OK);
    }
    CTrackInfo* Track(unsigned i) { return m_mix->GetTracks().At(i); }
};

std::vector<LONGLONG> MeasureTimes(ITrackTemplate* t)
{
    std::vector<LONGLONG> out;
    ITrackMarker* m = nullptr;
    for (int i = 0; t->GetMarker(i, MARKER_KIND_MEASURE, &m) == S_OK; ++i) {
        LONGLONG time = 0;
        (void)m->GetTime(&time);
        out.push_back(time);
        m->Release();
    }
    return out;
}

// Every whole measure of a template's grid, in source time.
std::vector<LONGLONG> GridTimes(CTrackTemplate& t)
{
    std::vector<LONGLONG> out;
    ITimeList* list = nullptr;
    if (t.BuildTimeList(&list) != S_OK)
        return out;
    LONGLONG value = 0;
    for (unsigned i = 0; list->GetAt(i, &value) == S_OK; ++i)
        out.push_back(value);
    list->Release();
    return out;
}

TEST_F(MixTrackTemplateTest, CommitSnapsAnchorsToTheMovedMeasures)
{
    InsertClickTracks({120.0, 124.0});
    const LONG id = Track(0)->GetTrackId();
    CTrackTemplate* raw = nullptr;
    ASSERT_EQ(m_mix->BeginTrackTemplate(id, &raw), S_OK);
    ASSERT_NE(raw, nullptr);
    CSmartPtr<CTrackTemplate> holder(raw);
    CTrackTemplate* working = raw;
    const std::vector<LONGLONG> before = MeasureTimes(working);
    ASSERT_GE(before.size(), 1u);
    // The user drags the grid 300 ms later.
    constexpr LONGLONG kShift = 300000;
    for (int i = 0;; ++i) {
        ITrackMarker* m = nullptr;
        if (working->GetMarker(i, MARKER_KIND_MEASURE, &m) != S_OK)
            break;
        LONGLONG t = 0;
        ASSERT_EQ(m->GetTime(&t), S_OK);
        ASSERT_EQ(m->SetTime(t + kShift), S_OK);
        m->Release();
    }
    m_front->Clear();
    ASSERT_EQ(m_mix->CommitTrackTemplate(working), S_OK);
    const std::vector<LONGLONG> after = MeasureTimes(&Track(0)->GetTemplate());
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i], before[i] + kShift);
    // The track's measure markers and anchors follow: every anchor on a whole measure.
    CTrackInfo& track = *Track(0);
    for (LONGLONG anchor : {track.GetLastIntroAnchor(), track.GetFirstOutroAnchor()}) {
        CMusicTime m;
        ASSERT_EQ(track.SourceTimeToMusicTime(anchor, &m), S_OK);
        EXPECT_NEAR(m.GetMeasures(), std::round(m.GetMeasures()), 1e-6) << anchor;
        bool onGrid = false;
        for (LONGLONG t : GridTimes(track.GetTemplate()))
            onGrid = onGrid || std::llabs(t - anchor) <= kOneSample;
        EXPECT_TRUE(onGrid) << anchor;
    }
    const auto codes = m_front->Take({UIUPDATE_TRACK_CHANGED});
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(LONG(codes.back().value), id);
}

TEST_F(MixTrackTemplateTest, AnotherTracksTemplateIsRefused)
{
    InsertClickTracks({120.0, 124.0});
    const LONG a = Track(0)->GetTrackId();
    const LONG b = Track(1)->GetTrackId();
    CTrackTemplate* ta = nullptr;
    CTrackTemplate* tb = nullptr;
    EXPECT_EQ(m_mix->CommitTrackTemplate(nullptr), E_FAIL);
    EXPECT_EQ(m_mix->BeginTrackTemplate(999, &ta), E_FAIL);
    ASSERT_EQ(m_mix->BeginTrackTemplate(a, &ta), S_OK);
    CSmartPtr<CTrackTemplate> holdA(ta);
    ASSERT_EQ(m_mix->BeginTrackTemplate(b, &tb), S_OK);
    CSmartPtr<CTrackTemplate> holdB(tb);
    // The working template is b's now: a's is refused and nothing changes.
    ITrackMarker* m = nullptr;
    ASSERT_EQ(ta->GetMarker(0, MARKER_KIND_MEASURE, &m), S_OK);
    LONGLONG t = 0;
    ASSERT_EQ(m->GetTime(&t), S_OK);
    ASSERT_EQ(m->SetTime(t + 500000), S_OK);
    m->Release();
    const std::vector<LONGLONG> beforeA = MeasureTimes(&Track(0)->GetTemplate());
    m_mix->SetModified(FALSE);
    EXPECT_EQ(m_mix->CommitTrackTemplate(ta), E_FAIL);
    EXPECT_EQ(MeasureTimes(&Track(0)->GetTemplate()), beforeA);
    EXPECT_FALSE(m_mix->IsModified());
    EXPECT_EQ(m_mix->CommitTrackTemplate(tb), S_OK);
}

TEST_F(MixTrackTemplateTest, PreviewClicksFallOnTheTracksBeats)
{
    InsertClickTracks({120.0}, 12.0);
    CTrackInfo& track = *Track(0);
    ASSERT_EQ(m_mix->PreviewTrackTemplate(999, 0), S_OK); // no such track: nothing
    EXPECT_EQ(m_mix->GetPreviewTracks().GetCount(), 0u);
    // A preview neither saves nor discards the user's edits: the modified flag stays.
    m_mix->SetModified(TRUE);
    ASSERT_EQ(m_mix->PreviewTrackTemplate(track.GetTrackId(), 0), S_OK);
    EXPECT_TRUE(m_mix->IsModified());
    CTrackInfoContainer& preview = m_mix->GetPreviewTracks();
    ASSERT_EQ(preview.GetCount(), 3u); // the track and the two metronome sounds
    CTrackInfo& copy = *preview.At(0);
    LONG source = -1;
    ASSERT_EQ(track.GetTemplate().GetSourceTrackId(&source), S_OK);
    EXPECT_EQ(source, copy.GetTrackId());
    CSmartPtr<CPlayManager> cue;
    ASSERT_TRUE(m_mix->GetPreviewPlayManager(&cue));
    EXPECT_EQ(cue->IsPreviewPlaying(), S_OK);
    ASSERT_EQ(m_mix->StopPreview(), S_OK);
    EXPECT_NE(cue->IsPreviewPlaying(), S_OK);

    // The clicks alone, rendered as the stream plays them.
    CTrackInfoContainer clicks;
    ASSERT_EQ(clicks.AddCopy(preview.At(1)), S_OK);
    ASSERT_EQ(clicks.AddCopy(preview.At(2)), S_OK);
    const std::string wave = (m_folders->Root() / "clicks.wav").string();
    MIXRENDER_RESULT result;
    ASSERT_EQ(RenderTracks(clicks, Wide(wave), &result), S_OK);
    const std::vector<int16_t> rendered = ReadWaveChannel0(wave);
    ASSERT_FALSE(rendered.empty());

    // Each metronome sound is a sine from phase 0: its onset is the first sample that leaves
    // silence (the render's short fade-in keeps that sample, scaled).
    constexpr int kThreshold = 0;
    const size_t quiet = kRate / 20;
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path();
    const std::vector<LONGLONG> highOnset = Onsets(ReadWaveChannel0((program / "methigh.wav").string()), kThreshold, 0);
    const std::vector<LONGLONG> lowOnset = Onsets(ReadWaveChannel0((program / "metlow.wav").string()), kThreshold, 0);
    ASSERT_FALSE(highOnset.empty());
    ASSERT_FALSE(lowOnset.empty());
    ASSERT_EQ(highOnset[0], lowOnset[0]) << "the test takes one lead-in for both sounds";
    ASSERT_LE(highOnset[0], 1);
    const LONGLONG leadIn = highOnset[0];

    // The beats of the track as the preview placed it: every quarter of a measure of its grid.
    CTrackLayer* layer = nullptr;
    ASSERT_TRUE(copy.GetFirstLayer(&layer));
    const CBeatTimeMap& map = layer->GetBeatMap();
    // Every whole measure of the track's grid.
    const std::vector<LONGLONG> measures = GridTimes(copy.GetTemplate());
    ASSERT_GT(measures.size(), 3u);
    std::vector<LONGLONG> beats;
    for (LONGLONG m : measures) {
        CMusicTime at;
        ASSERT_EQ(map.SourceTimeToMusicTime(m, &at), S_OK);
        for (int q = 0; q < 4; ++q) {
            LONGLONG mix = 0;
            if (SUCCEEDED(map.MusicTimeToMixTime(at + CMusicTime(0.25 * q), &mix)))
                beats.push_back(MicrosecondsToSamples(mix, kRate));
        }
    }
    const std::vector<LONGLONG> onsets = Onsets(rendered, kThreshold, quiet);
    ASSERT_GT(onsets.size(), 8u);
    // A click on every beat the render covers (the last may sit too near its end).
    size_t covered = 0;
    for (LONGLONG b : beats)
        covered += b >= 0 && b + LONGLONG(quiet) < LONGLONG(rendered.size()) ? 1 : 0;
    EXPECT_GE(onsets.size(), covered);
    // The stream starts from silence with a short ramp: the click on the first beat (sample 0)
    // is heard within the first block, the others are measured to the sample.
    constexpr LONGLONG kEngineBlock = 256;
    ASSERT_LE(onsets.front(), kEngineBlock);
    for (LONGLONG onset : onsets) {
        if (onset <= kEngineBlock)
            continue;
        LONGLONG nearest = -1;
        for (LONGLONG b : beats)
            if (nearest < 0 || std::llabs(b + leadIn - onset) < std::llabs(nearest + leadIn - onset))
                nearest = b;
        EXPECT_LE(std::llabs(nearest + leadIn - onset), 1) << "click at sample " << onset;
    }
}

} // namespace
