// The track template and the time list: measure times through the template's beat map (with
// a tempo ramp), adopting a measure of double length, and the archive and TKTM forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "CTimeList.h"
#include "CTrackInfo.h"
#include "CTrackTemplate.h"
#include "TrackObjTestUtil.h"

namespace {

using namespace trackobjtest;

// Copies the list out by calling GetAt with rising indexes until it answers something other than
// S_OK. BuildTimeList hands over a reference, which is released here. The check is an EXPECT
// because a function that returns a value cannot use ASSERT, so the null test has to guard the
// loop.
std::vector<LONGLONG> TimeListOf(CTrackTemplate& t)
{
    ITimeList* list = nullptr;
    EXPECT_EQ(t.BuildTimeList(&list), S_OK);
    std::vector<LONGLONG> out;
    if (list == nullptr)
        return out;
    LONGLONG v = 0;
    for (unsigned i = 0; list->GetAt(i, &v) == S_OK; ++i)
        out.push_back(v);
    list->Release();
    return out;
}

std::vector<LONGLONG> BeatTimes(const CTrackTemplate& t)
{
    std::vector<LONGLONG> times;
    t.GetBeatTimes(times, nullptr);
    return times;
}

// Allows a small difference because times that pass through the beat map may be rounded. The size
// check is an ASSERT so that the loop cannot index past the shorter vector; it ends only this
// helper, and the calling test runs on.
void ExpectNear(const std::vector<LONGLONG>& got, const std::vector<LONGLONG>& expected, LONGLONG tolerance)
{
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_LE(std::llabs(got[i] - expected[i]), tolerance) << i << ": " << got[i] << " vs " << expected[i];
}

TEST(TrackTemplate, TimeListWithoutAGridUsesTwoSecondMeasures)
{
    CTrackTemplate t;
    ASSERT_EQ(t.Reset(12, 10000000), S_OK);
    EXPECT_EQ(TimeListOf(t), (std::vector<LONGLONG>{0, 2000000, 4000000, 6000000, 8000000, 10000000}));
    ITimeList* list = nullptr;
    ASSERT_EQ(t.BuildTimeList(&list), S_OK);
    // The 42 is a sentinel: a read past the end must answer S_FALSE and leave the output alone.
    // The 7 added next is read back at index 6, after 10000000, so Add appends without sorting.
    LONGLONG v = 42;
    EXPECT_EQ(list->GetAt(6, &v), S_FALSE);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(list->Add(7), S_OK);
    EXPECT_EQ(list->GetAt(6, &v), S_OK);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(list->GetAt(0, nullptr), E_INVALIDARG);
    void* p = nullptr;
    EXPECT_EQ(list->QueryInterface(IID_IUnknown, &p), E_NOINTERFACE);
    list->Release();
    EXPECT_EQ(t.BuildTimeList(nullptr), E_INVALIDARG);
}

// Measure starts of a track that speeds up: each measure 100 ms shorter than the one before.
std::vector<LONGLONG> RampMeasures(LONGLONG first, int count, LONGLONG length, LONGLONG step)
{
    std::vector<LONGLONG> times{first};
    for (int i = 1; i < count; ++i) {
        times.push_back(times.back() + length);
        length -= step;
    }
    return times;
}

TEST(TrackTemplate, TimeListFollowsAMeasureGridThatSpeedsUp)
{
    CTrackTemplate t;
    t.Reset(1, 12000000);
    // Gives 500000, 2500000, 4400000, 6200000, 7900000 and 9500000 (microseconds); the period of
    // 1800000 set below is the average of the five lengths.
    const std::vector<LONGLONG> measures = RampMeasures(500000, 6, 2000000, 100000);
    ASSERT_EQ(measures.back(), 9500000);
    ASSERT_EQ(t.SetBeatTimes(measures, 1800000), S_OK);
    // Every measure of the ramp, then the last measure length continued to the file's end;
    // before the first marker the first measure length continues back (not a whole measure).
    std::vector<LONGLONG> expected = measures;
    // The last length is 9500000 - 7900000 = 1600000, so one more measure starts at 11100000; the
    // next, at 12700000, would pass the end at 12000000. At the front, 500000 - 2000000 is below
    // zero and adds nothing.
    expected.push_back(9500000 + 1600000);
    ExpectNear(TimeListOf(t), expected, 1);

    // The same grid with markers listed out of order gives the same times.
    std::vector<LONGLONG> shuffled = {measures[3], measures[0], measures[5], measures[1], measures[4], measures[2]};
    t.SetBeatTimes(shuffled, 1800000);
    ExpectNear(TimeListOf(t), expected, 1);
}

TEST(TrackTemplate, FitGridPeriodThinsHalfMeasuresOfARamp)
{
    CTrackTemplate t;
    t.Reset(1, 20000000);
    // Half measures of a ramp: each pair 50 ms shorter than the one before.
    std::vector<LONGLONG> halves{0};
    LONGLONG half = 1000000;
    // The length shrinks only after a complete pair: 0, 1000000, 2000000, 2950000, 3900000 and so
    // on. Every second marker is thus a measure start, with lengths of 2000000, 1900000, 1800000
    // and on down.
    for (int i = 1; i < 12; ++i) {
        halves.push_back(halves.back() + half);
        if (i % 2 == 0)
            half -= 50000;
    }
    t.SetBeatTimes(halves, 950000);
    // The stored period is half the fitted one, so every second marker is dropped. Those kept hold
    // their own times; the ramp is not evened out to the new period.
    ASSERT_EQ(t.FitGridPeriod(1900000), S_OK);
    EXPECT_EQ(t.GetGridPeriod(), 1900000);
    std::vector<LONGLONG> everySecond;
    for (size_t i = 0; i < halves.size(); i += 2)
        everySecond.push_back(halves[i]);
    EXPECT_EQ(BeatTimes(t), everySecond);
    // The time list now counts the longer measures.
    const std::vector<LONGLONG> list = TimeListOf(t);
    ASSERT_GE(list.size(), everySecond.size());
    // The list runs on past the last marker towards the end at 20000000, so only its first entries
    // are compared.
    ExpectNear(std::vector<LONGLONG>(list.begin(), list.begin() + LONG(everySecond.size())), everySecond, 1);
}

struct FitCase {
    const char* name;
    LONGLONG stored;
    LONGLONG fitted;
    bool thinned;
};

class FitGridPeriod : public ::testing::TestWithParam<FitCase> {};

// The markers stay 500000 apart in each case while the stored period varies, so the outcome hangs
// on stored / fitted and not on the real spacing. The fitted period is taken over whether or not
// markers are dropped.
TEST_P(FitGridPeriod, ThinsOnlyForAboutTwiceTheMeasure)
{
    const FitCase& c = GetParam();
    CTrackTemplate t;
    t.Reset(1, 10000000);
    std::vector<LONGLONG> markers;
    for (LONGLONG m = 0; m < 8; ++m)
        markers.push_back(m * 500000);
    t.SetBeatTimes(markers, c.stored);
    ASSERT_EQ(t.FitGridPeriod(c.fitted), S_OK);
    EXPECT_EQ(t.GetGridPeriod(), c.fitted);
    EXPECT_EQ(t.HasGridPeriod(), c.fitted != 0 ? TRUE : FALSE);
    if (c.thinned)
        EXPECT_EQ(BeatTimes(t), (std::vector<LONGLONG>{0, 1000000, 2000000, 3000000}));
    else
        EXPECT_EQ(BeatTimes(t), markers);
}

// Thinning needs a ratio strictly between 0.4 and 0.6: 400001 / 1000000 thins, 400000 / 1000000
// and 600000 / 1000000 do not. The names become part of the test names, so they must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Ratios, FitGridPeriod,
                         ::testing::Values(FitCase{"Half", 500000, 1000000, true},
                                           FitCase{"ExactlyPoint4", 400000, 1000000, false},
                                           FitCase{"ExactlyPoint6", 600000, 1000000, false},
                                           FitCase{"JustInside", 400001, 1000000, true},
                                           FitCase{"Same", 500000, 500000, false},
                                           FitCase{"Unknown", 500000, 0, false},
                                           FitCase{"FromUnknown", 0, 1000000, false},
                                           FitCase{"Negative", 500000, -1000000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrackTemplate, MarkersThroughTheInterface)
{
    CTrackTemplate t;
    ASSERT_EQ(t.SetCatalogId(7, 3000000), S_OK);
    ASSERT_EQ(t.AddMarker(250000, MARKER_KIND_MEASURE), S_OK);
    ASSERT_EQ(t.AddMarker(-100000, MARKER_KIND_MEASURE), S_OK);
    LONG id = 0;
    t.GetCatalogId(&id);
    EXPECT_EQ(id, 7);
    t.GetTrackId(&id);
    EXPECT_EQ(id, -1);
    t.SetSourceTrackId(4);
    t.GetSourceTrackId(&id);
    EXPECT_EQ(id, 4);
    LONGLONG span = 0;
    // Runs from the earliest object to the latest end: 3000000 - (-100000) = 3100000.
    ASSERT_EQ(t.GetTimeSpan(&span), S_OK);
    EXPECT_EQ(span, 3100000);

    ITrackMarker* m = nullptr;
    // Markers are indexed from zero in the order they were added, not by time: -100000 came second
    // and sits at index 1.
    ASSERT_EQ(t.GetMarker(1, MARKER_KIND_MEASURE, &m), S_OK);
    LONGLONG time = 0;
    m->GetTime(&time);
    EXPECT_EQ(time, -100000);
    m->Release();
    EXPECT_EQ(t.GetMarker(2, MARKER_KIND_MEASURE, &m), S_FALSE);
    // RemoveMarker goes by object id, so the objects are numbered first, from 1. Id 2 is the
    // marker at 250000, as only -100000 is left after its removal.
    int next = 1;
    t.GetObjects().NumberObjects(&next);
    EXPECT_EQ(t.RemoveMarker(99), S_FALSE);
    EXPECT_EQ(t.RemoveMarker(2), S_OK);
    EXPECT_EQ(BeatTimes(t), std::vector<LONGLONG>{-100000});

    // A new catalog id replaces the segment and keeps the markers; Reset removes them too.
    ASSERT_EQ(t.SetCatalogId(8, 5000000), S_OK);
    EXPECT_EQ(t.GetObjects().CountSegments(), 1);
    EXPECT_EQ(t.GetObjects().GetLatestEnd(), 5000000);
    EXPECT_EQ(BeatTimes(t).size(), 1u);
    // Sets a period first, so that the zero after Reset shows it was cleared.
    ASSERT_EQ(t.FitGridPeriod(1000000), S_OK);
    ASSERT_EQ(t.Reset(9, 1000), S_OK);
    EXPECT_EQ(t.GetObjects().GetCount(), 1);
    EXPECT_EQ(t.GetGridPeriod(), 0);
}

// Gives each id a different value so that swapped fields would show, and makes five objects: one
// segment and four markers.
void FillTemplate(CTrackTemplate& t)
{
    t.Reset(31, 8000000);
    t.SetBeatTimes({0, 2000000, 4000000, 6000000}, 2000000);
    t.SetTrackId(17);
    t.SetSourceTrackId(3);
}

TEST(TrackTemplate, ArchiveForm)
{
    CTrackTemplate t;
    FillTemplate(t);
    // Three 4-byte ids (catalog, track, source) fill offsets 0 to 11, the 8-byte period starts at
    // 12 and the object count at 20.
    const Bytes b = StoreArchive([&](CArchive& ar) { t.Serialize(ar); });
    EXPECT_EQ(At<int32_t>(b, 0), 31);
    EXPECT_EQ(At<int32_t>(b, 4), 17);
    EXPECT_EQ(At<int32_t>(b, 8), 3);
    EXPECT_EQ(At<int64_t>(b, 12), 2000000);
    EXPECT_EQ(At<uint32_t>(b, 20), 5u);
    CTrackTemplate back;
    ASSERT_EQ(LoadArchive(b, [&](CArchive& ar) { back.Serialize(ar); }), -1);
    EXPECT_TRUE(back.IsEqual(t));
    // Cuts the archive at 0, 5, 10 and further bytes, so that reading stops inside fields as well
    // as between them.
    for (size_t n = 0; n < b.size(); n += 5) {
        CTrackTemplate cut;
        EXPECT_EQ(LoadArchive(Bytes(b.begin(), b.begin() + n), [&](CArchive& ar) { cut.Serialize(ar); }),
                  CArchiveException::endOfFile);
    }
}

TEST(TrackTemplate, RiffFormCarriesThePeriodAndTheObjects)
{
    CTrackTemplate t;
    FillTemplate(t);
    const Bytes riff = WriteRiff([&](IRiffStream* w) {
        IArchive* ar = nullptr;
        w->CreateChunk(CvFourCC("TRKH"), &ar); // other chunks of the track are passed over
        w->CloseChunk();
        EXPECT_EQ(t.SaveRiff(w), S_OK);
    });
    // LIST TKTM { TKTH (8 bytes), object chunks }.
    EXPECT_EQ(At<uint32_t>(riff, 20 + 8), CvFourCC("TKTM"));
    EXPECT_EQ(At<uint32_t>(riff, 20 + 12), CvFourCC("TKTH"));
    EXPECT_EQ(At<uint32_t>(riff, 20 + 16), 8u);
    EXPECT_EQ(At<int64_t>(riff, 20 + 20), 2000000);

    Bytes copy = riff;
    CRiffFile reader;
    ASSERT_TRUE(reader.OpenMemory(copy.data(), UINT(copy.size())));
    CTrackTemplate back;
    // Other markers and another period go in first, so that equality after the load proves they
    // were replaced and not added to.
    back.SetBeatTimes({1, 2, 3}, 5);
    ASSERT_EQ(back.LoadRiff(&reader), S_OK);
    EXPECT_EQ(back.GetGridPeriod(), 2000000);
    EXPECT_TRUE(back.GetObjects().IsEqual(t.GetObjects()));
    LONG id = 0;
    back.GetTrackId(&id);
    EXPECT_EQ(id, -1); // ids are not part of the form
}

TEST(TrackTemplate, ShortHeaderFailsTheLoad)
{
    Bytes riff = WriteRiff([&](IRiffStream* w) {
        w->CreateList(CvFourCC("TKTM"));
        IArchive* ar = nullptr;
        w->CreateChunk(CvFourCC("TKTH"), &ar);
        ar->Write("\x01\x02\x03\x04", 4);
        w->Ascend();
    });
    CRiffFile reader;
    ASSERT_TRUE(reader.OpenMemory(riff.data(), UINT(riff.size())));
    CTrackTemplate t;
    FillTemplate(t);
    // The header chunk holds 4 bytes where the period needs 8. The failed load must leave the
    // period that was there before.
    EXPECT_EQ(t.LoadRiff(&reader), TRACKOBJ_E_DAMAGED);
    EXPECT_EQ(t.GetGridPeriod(), 2000000);
    EXPECT_EQ(t.LoadRiff(nullptr), E_POINTER);
}

TEST(TrackTemplate, ApplyToTrack)
{
    CTrackTemplate t;
    FillTemplate(t);
    CTrackInfo* track = new CTrackInfo;
    // Objects put in beforehand must be gone afterwards, as the layer has to equal the template's
    // objects.
    Fill(*track->GetLayers().GetFirstLayerObjects(), {Seg(5, 6), Mark(1, MARKER_KIND_INTRO)});
    ASSERT_EQ(t.ApplyToTrack(track), S_OK);
    EXPECT_EQ(track->GetTrackId(), 17);
    EXPECT_TRUE(track->GetLayers().GetFirstLayerObjects()->IsEqual(t.GetObjects()));
    EXPECT_TRUE(track->GetTemplate().IsEqual(t));
    // The track id is passed on to the track's own copy of the template. That copy then differs
    // from t, which keeps 17, so IsEqual takes the track id into account.
    track->SetTrackId(20);
    LONG id = 0;
    track->GetTemplate().GetTrackId(&id);
    EXPECT_EQ(id, 20);
    EXPECT_FALSE(track->GetTemplate().IsEqual(t));
    CTrackTemplate copy;
    ASSERT_EQ(copy.CopyFrom(track->GetTemplate()), S_OK);
    EXPECT_TRUE(copy.IsEqual(track->GetTemplate()));
    track->Release();
    EXPECT_EQ(t.ApplyToTrack(nullptr), E_INVALIDARG);
}

} // namespace
