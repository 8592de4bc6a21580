// Costs of painting: loading the skin at start-up, one paint of a skinned tool bar, and a paint
// loop that sets the same pen for every row (the cache keeps it from making new pens).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>

#include "DrawUtil.h"
#include "Skin.h"
#include "ToolBar.h"
#include "ToolBarTables.h"

namespace {

QString ProgramFolder()
{
    return QCoreApplication::applicationDirPath();
}

void BM_LoadSkin(benchmark::State& state)
{
    for (auto _ : state) {
        CSkin skin;
        skin.LoadSkin(ProgramFolder());
        benchmark::DoNotOptimize(skin.GetSkinColor(0));
    }
}
BENCHMARK(BM_LoadSkin)->Unit(benchmark::kMillisecond);

void BM_ToolBarRender(benchmark::State& state)
{
    CSkin skin;
    skin.LoadSkin(ProgramFolder());
    CCvToolBar bar(nullptr, nullptr);
    bar.SetStateBitmaps(skin.GetStateBitmaps(24));
    bar.SetItems(kLibraryToolBarFirst, 6, FALSE);
    bar.resize(600, 36);
    QImage image(600, 36, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&image);
        bar.Render(painter, image.rect());
    }
}
BENCHMARK(BM_ToolBarRender)->Unit(benchmark::kMicrosecond);

void BM_RowsWithCachedPen(benchmark::State& state)
{
    QImage image(400, 1000, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&image);
        CDrawUtil util(&painter);
        for (int row = 0; row < 1000; ++row) {
            util.SetPen(RGB(40, 40, 40));
            util.MoveTo(0, row);
            util.LineTo(400, row);
        }
        benchmark::DoNotOptimize(util.PensCreated());
    }
}
BENCHMARK(BM_RowsWithCachedPen)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
