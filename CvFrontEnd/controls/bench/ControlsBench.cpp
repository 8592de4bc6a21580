// Costs of painting: loading the skin at start-up, one paint of a skinned tool bar, a paint
// loop that sets the same pen for every row (the cache keeps it from making new pens), a level
// meter's paint on the display timer (slices of pictures rendered once per size), and a list of
// 10,000 rows painting its visible rows.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>

#include "DrawUtil.h"
#include "ListCtrl.h"
#include "VuMeters.h"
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

void BM_VuMetersPaint(benchmark::State& state)
{
    LoadSkin(ProgramFolder());
    CVuMeters meter;
    meter.resize(60, 300);
    QImage image(60, 300, QImage::Format_RGB32);
    float level = -30.0f;
    for (auto _ : state) {
        level = level > 3.0f ? -30.0f : level + 0.5f;
        meter.SetLevels(level, level - 3.0f, level + 1.0f, level);
        QPainter painter(&image);
        meter.Render(painter);
    }
}
BENCHMARK(BM_VuMetersPaint)->Unit(benchmark::kMicrosecond);

// An owner answering every cell with a short text.
class BenchOwner : public ICvListCtrlCallback {
public:
    BOOL GetCellText(int columnId, int row, int, QString* text, QString*, int*, DWORD*) override
    {
        if (columnId != 0)
            *text = QString::number(row);
        return TRUE;
    }
    void OnSelectionChanged() override {}
    void OnBeginDrag() override {}
    BOOL OnSortColumn(int, BOOL) override { return FALSE; }
    void OnItemActivate(int) override {}
    void OnItemPositionClick(int, float) override {}
    void OnItemPartClick(int, const RECT&, int) override {}
    CBitmapDraw* GetCellBitmap(const QString&) override { return nullptr; }
};

void BM_ListPaint10000Rows(benchmark::State& state)
{
    BenchOwner owner;
    CCvListCtrl list;
    list.resize(616, 18 + 680);
    list.SetCallback(&owner);
    for (int i = 0; i < 5; ++i)
        list.AddColumn(QStringLiteral("Column"), 100, LCF_TEXT, i + 1);
    list.UpdateColumnWidths();
    list.SetItemCount(10000);
    list.EnsureVisible(5000);
    QImage image(616, 18 + 680, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&image);
        list.Render(painter);
    }
}
BENCHMARK(BM_ListPaint10000Rows)->Unit(benchmark::kMicrosecond);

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
