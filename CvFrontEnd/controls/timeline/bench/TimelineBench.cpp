// Costs of the timeline's paint: a full timeline (four strips of tracks with segments, markers
// and envelopes) painted into an image while scrolling one pixel per paint, the plots answered
// from the segments' caches, and the same with every plot fetched again (a new zoom step).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <vector>

#include "CvTimelineCtrl.h"
#include "QuietTimelineOwner.h"

namespace {

// An owner that answers plots with a fixed shape and counts the requests.
class BenchOwner final : public QuietTimelineOwner {
public:
    BOOL GetSegmentPlot(int, int, const CMusicTime* start, const CMusicTime* end, const CMusicTime* step,
                        std::vector<float>& values) override
    {
        ++requests;
        values.clear();
        int i = 0;
        for (CMusicTime t = *start; t < *end; t += *step)
            values.push_back(float((i++ * 37) % 100) / 100.0f);
        return TRUE;
    }

    long requests = 0;
};

// 32 tracks of 4 segments (8 measures each), an anchor pair and a volume envelope of 8 points.
void Fill(CCvTimelineCtrl& ctrl)
{
    int item = 1;
    for (int track = 0; track < 32; ++track) {
        const double start = track * 6.0;
        ctrl.AddTrack(track, track % 4, QStringLiteral("Track %1").arg(track), CMusicTime(start),
                      CMusicTime(start + 32.0));
        for (int s = 0; s < 4; ++s)
            ctrl.AddSegment(track, s, item++, CMusicTime(start + s * 8.0), CMusicTime(start + s * 8.0 + 8.0), 0);
        ctrl.SetMarkers(track, kTlIntroAnchor, {TIMELINE_MARKER_RECORD{item++, CMusicTime(start + 8.0), 0, 0, 0, {}}});
        ctrl.SetMarkers(track, kTlOutroAnchor, {TIMELINE_MARKER_RECORD{item++, CMusicTime(start + 24.0), 0, 0, 0, {}}});
        std::vector<TIMELINE_MARKER_RECORD> points;
        for (int p = 0; p < 8; ++p)
            points.push_back(TIMELINE_MARKER_RECORD{item++, CMusicTime(start + p * 4.0), float(-p), 0, 0, {}});
        ctrl.SetMarkers(track, kTlGainVolume, points);
    }
}

void BM_TimelinePaintScrolling(benchmark::State& state)
{
    const bool refetch = state.range(0) != 0;
    BenchOwner owner;
    CCvTimelineCtrl ctrl;
    ctrl.SetCallbacks(&owner, nullptr);
    ctrl.CreateStrips(nullptr);
    ctrl.Layout(600, 1600);
    ctrl.SetZoomLevel(6.0f);
    CMusicTime length(240.0);
    ctrl.SetLength(&length);
    Fill(ctrl);
    ctrl.SetSnapGrid(kSnapUnitBeat);
    ctrl.SetSnapEnabled(TRUE);
    ctrl.UpdateVisibleRange();
    QImage image(1600, 600, QImage::Format_RGB32);
    int scroll = 0;
    for (auto _ : state) {
        ctrl.SetScrollPos(scroll);
        scroll = (scroll + 1) % 4000;
        if (refetch)
            for (int track = 0; track < 32; ++track)
                ctrl.RefreshTrack(track);
        QPainter painter(&image);
        CDrawUtil2 d(&painter);
        ctrl.Paint(&d, ctrl.View().client, TRUE, &painter);
    }
    state.counters["plot requests per paint"] =
        benchmark::Counter(double(owner.requests), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TimelinePaintScrolling)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Text needs a GUI application for its fonts.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
