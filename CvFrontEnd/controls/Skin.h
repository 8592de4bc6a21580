// The skin: six pictures read from the program folder, a table of 187 colours sampled from the
// main picture, pieces cut from the five state pictures by number, and the knob strip. Loaded
// once at start-up; controls ask for colour indexes and piece numbers only.
#pragma once

#include <QImage>
#include <QString>

#include <array>

#include "BitmapDraw.h"
#include "GdiTypes.h"
#include "SkinTables.h"

// Five pictures of one rectangle, cut from the normal, pressed, hover, disabled and active
// sources; a tool bar copies the whole set.
struct CStateBitmaps {
    QImage normal;
    QImage pressed;
    QImage hover;
    QImage disabled;
    QImage active;
};

class CSkin {
public:
    // Reads the six pictures from the folder and builds the colour table. A picture that does
    // not load stays empty; nothing is reported.
    void LoadSkin(const QString& programFolder);

    // The colour of index 0..186; 0 (asserting in debug builds) outside that range.
    COLORREF GetSkinColor(int index) const;
    // out becomes a new picture of piece id: a copy of the knob strip for piece 168; a picture
    // of the listed size (black where its source has no pixels) for the others; empty for an
    // unknown id.
    void GetSkinBitmap(int id, QImage& out) const;
    // Five consecutive pieces starting at firstId (sources 0 to 4).
    CStateBitmaps GetStateBitmaps(int firstId) const;
    // The icon of a key such as "1A" or "12B"; null for any other text.
    CBitmapDraw* GetSkinKeyBitmap(const QString& keyText);

    const QString& ProgramFolder() const { return m_folder; }
    const QImage& Source(int number) const;

private:
    QString m_folder;
    CBitmapEyeDrop m_skin;
    std::array<QImage, 4> m_states;  // pressed, hover, disabled, active
    QImage m_knobStrip;
    std::array<COLORREF, skin::kColorCount> m_colors{};
    std::array<CBitmapDraw, 12> m_keyIconsA;
    std::array<CBitmapDraw, 12> m_keyIconsB;
};

// The process-wide skin, made on first use.
CSkin& InitSkin();
void LoadSkin(const QString& programFolder);
COLORREF GetSkinColor(int index);
void GetSkinBitmap(int id, QImage& out);
CBitmapDraw* GetSkinKeyBitmap(const QString& keyText);
