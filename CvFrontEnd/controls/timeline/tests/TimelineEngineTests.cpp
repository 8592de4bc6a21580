// The timeline's plot against the real analysis: a generated click track is analysed by the
// library's analysis services, and the plot store's overview of it answers the timeline's
// GetSegmentPlot. Every click must show as a peak column at its own x (within a pixel).
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "AnalysisServiceKit.h"
#include "CCatalogAnalysisServices.h"
#include "CatalogTestSupport.h"
#include "CvTimelineCtrl.h"
#include "QuietTimelineOwner.h"
#include "RecordingDrawUtil.h"
#include "TestSignals.h"

namespace {

using cattest::CatalogFolders;
using cattest::TestEngine;
using libtest::U;

constexpr double kBpm = 120.0;
constexpr INT64 kMeasureUs = 2000000;  // four beats at 120 bpm
constexpr double kFirstClickSeconds = 0.5;
constexpr int kClicks = 16;

// The pane's part in this test: music time is mapped to the track's microseconds at a fixed
// tempo and each column is the overview's level over its step.
class PlotOwner final : public QuietTimelineOwner {
public:
    explicit PlotOwner(ITrackPlot* plot) : m_plot(plot) {}
    BOOL GetSegmentPlot(int, int, const CMusicTime* start, const CMusicTime* end, const CMusicTime* step,
                        std::vector<float>& values) override
    {
        values.clear();
        for (CMusicTime t = *start; t < *end; t += *step) {
            const INT64 a = INT64(std::llround(t.GetMeasures() * kMeasureUs));
            const INT64 b = INT64(std::llround((t + *step).GetMeasures() * kMeasureUs));
            BYTE level = 0;
            BOOL crosses = FALSE;
            if (m_plot->GetLevel(a, b, FALSE, &level, &crosses) != S_OK)
                return FALSE;
            values.push_back(float(level) / 255.0f);
        }
        return TRUE;
    }

private:
    ITrackPlot* m_plot;
};

}  // namespace

TEST(TimelineEngine, ClickTrackPlotPeaksAtEachClick)
{
    CatalogFolders folders("timeline-plot", false);
    std::vector<float> samples;
    cvtest::Rng rng;
    for (int i = 0; i < kClicks; ++i)
        cvtest::AddKick(samples, kFirstClickSeconds + i * 60.0 / kBpm, 0.8f, rng);
    cvtest::Ensure(samples, size_t((kFirstClickSeconds + kClicks * 60.0 / kBpm + 1.0) * cvtest::kRate));
    const std::string path = folders.Music("clicks.wav");
    ASSERT_TRUE(cvtest::WriteWave16(path, samples, cvtest::kRate));

    TestEngine engine;
    CCatalog* catalog = engine.Catalog();
    folders.Prepare(catalog);
    catalog->SetServiceFactory(MakeCatalogAnalysisServices(catalog));
    ASSERT_EQ(catalog->Initialize(), S_OK);
    ASSERT_TRUE(catalog->WaitForStartupChecks(30000));
    CCatItem* item = nullptr;
    ASSERT_TRUE(catalog->AddFile(U(path), &item, FALSE, FALSE, FALSE));
    ASSERT_NE(item, nullptr);
    const ULONG id = ULONG(item->GetCatalogId());
    item->Release();
    ASSERT_TRUE(cvtest::WaitFor([&] {
        for (const UIUPDATE_MSG& m : engine.TakeMessages())
            if (m.code == UIUPDATE_PROFILE_READY && m.value == id)
                return true;
        return false;
    }, 600));
    ITrackPlot* plot = nullptr;
    ASSERT_EQ(catalog->GetTrackPlot(id, &plot), S_OK);
    // Handed back however the test ends.
    struct PlotRelease {
        CCatalog* catalog;
        ITrackPlot* plot;
        ~PlotRelease()
        {
            catalog->ReleaseTrackPlot(plot);
            plot->Release();
        }
    } release{catalog, plot};
    BYTE level = 0;
    BOOL crosses = FALSE;
    ASSERT_TRUE(cvtest::WaitFor([&] { return plot->GetLevel(0, 1000000, FALSE, &level, &crosses) == S_OK; }, 60));

    PlotOwner owner(plot);
    CCvTimelineCtrl ctrl;
    ctrl.SetCallbacks(&owner, nullptr);
    ctrl.CreateStrips(nullptr);
    ctrl.Layout(291, 1400);  // track area from x 230, 1170 pixels wide
    ctrl.SetZoomLevel(6.0f);  // 64 pixels a measure: a beat (one click) every 16 pixels
    CMusicTime length(20.0);
    ctrl.SetLength(&length);
    const double seconds = double(samples.size()) / cvtest::kRate;
    const CMusicTime end(seconds * 1000000.0 / double(kMeasureUs));
    ASSERT_TRUE(ctrl.AddTrack(1, 0, QStringLiteral("clicks"), CMusicTime(0.0), end));
    ctrl.AddSegment(1, 0, 10, CMusicTime(0.0), end, 0);
    ctrl.UpdateVisibleRange();

    CRecordingDrawUtil d;
    ctrl.Paint(&d, ctrl.View().client, TRUE, nullptr);
    const RECT r = ctrl.Strip(0)->Track(1)->Segments()[0]->GetRect();
    // Column heights from the fill lines: MoveTo(x, bottom) then LineTo(x, top of the column).
    std::map<int, int> heights;
    for (size_t i = 0; i + 1 < d.ops.size(); ++i) {
        const DrawOp& a = d.ops[i];
        const DrawOp& b = d.ops[i + 1];
        if (a.name == "MoveTo" && b.name == "LineTo" && a.args[1] == r.bottom && b.args[0] == a.args[0])
            heights[int(a.args[0])] = int(r.bottom - b.args[1]);
    }
    // One column per pixel of the 9.5 seconds (4.75 measures) of the track.
    ASSERT_GE(heights.size(), 300u);
    for (int i = 0; i < kClicks; ++i) {
        const double measures = (kFirstClickSeconds + i * 60.0 / kBpm) * 1000000.0 / double(kMeasureUs);
        int clickX = 0;
        ASSERT_TRUE(ctrl.TimeToX(CMusicTime(measures), &clickX));
        // The tallest column within half a beat around the click, and the quiet before it.
        int peakX = clickX - 8, peak = -1;
        for (int x = clickX - 7; x <= clickX + 7; ++x) {
            if (heights.count(x) && heights[x] > peak) {
                peak = heights[x];
                peakX = x;
            }
        }
        SCOPED_TRACE(i);
        EXPECT_NEAR(peakX, clickX, 1);
        EXPECT_GT(peak, 0);
        EXPECT_LT(heights[clickX - 4], peak);
    }
}
