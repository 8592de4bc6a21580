// The stereo level meter of the timeline pane: two bars with a held peak each, a decibel
// scale between them, both peaks as numbers at the top and a title band. The owner pushes
// four levels on its display timer; the meter only paints. The bars' striped gradients are
// sampled from two skin pieces when the meter is made, and rendered into two pictures once
// per size change; each paint copies slices of them.
#pragma once

#include <QWidget>

#include <array>

#include "BitmapDraw.h"
#include "GdiTypes.h"

class CVuMeters : public QWidget {
    Q_OBJECT
public:
    static constexpr float kFloorDb = -36.0f;
    static constexpr float kSpanDb = 39.0f;  // the floor up to +3 dB
    static constexpr int kStops = 10;

    // Samples the bar colours from the loaded skin.
    explicit CVuMeters(QWidget* parent = nullptr);

    // Each level is raised to the floor when below it (or not a number).
    void SetLevels(float leftLevel, float rightLevel, float leftPeak, float rightPeak);
    void SetPeakFills(bool on) { m_peakFills = on; }
    // The bar colours from the lit and unlit pieces (column 4, the stops' rows).
    void SampleBarColours(const QImage& litPiece, const QImage& unlitPiece);

    float Level(int i) const { return m_levels[size_t(i)]; }
    // Pixels above the bar's bottom for a level, on a bar of length barLength.
    static int LevelPixels(float decibels, int barLength);
    // The bar's top and bottom rows (both inclusive) for the current size.
    int BarTop() const;
    int BarBottom() const;
    int TextHeight() const;
    // The scale step in use (-3, -6, -10 or -20), 0 when no labels fit.
    int ScaleStep() const;
    const CBitmapDraw& LitPicture() const { return m_lit; }
    const CBitmapDraw& UnlitPicture() const { return m_unlit; }

    void Render(QPainter& painter);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Stops {
        std::array<COLORREF, kStops> first{};
        std::array<COLORREF, kStops> second{};
    };
    void RenderPicture(const Stops& stops, CBitmapDraw& picture) const;
    void DrawBar(QPainter* dc, int x, float level, float peak) const;

    std::array<float, 4> m_levels{kFloorDb, kFloorDb, kFloorDb, kFloorDb};
    CBitmapDraw m_lit;
    CBitmapDraw m_unlit;
    Stops m_litStops;
    Stops m_unlitStops;
    bool m_rebuild = true;
    bool m_peakFills = false;
};
