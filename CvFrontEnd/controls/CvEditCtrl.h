// The skinned text field of the library pane (the search field): its own colours and font, a
// cue text shown in the empty field while it has no focus, select-all on the first click,
// and a tool tip. Colours, texts and faces are set before the field is shown; Apply builds
// the brush, the cue picture, the tip and the font from them.
#pragma once

#include <QImage>
#include <QLineEdit>

#include "GdiTypes.h"

class CCvEditCtrl : public QLineEdit {
    Q_OBJECT
public:
    explicit CCvEditCtrl(QWidget* parent = nullptr);

    void SetColours(COLORREF text, COLORREF background) { m_textColour = text, m_backgroundColour = background; }
    void SetCueColours(COLORREF text, COLORREF background) { m_cueTextColour = text, m_cueBackgroundColour = background; }
    void SetCueText(const QString& text) { m_cueText = text; }
    void SetCueFont(const QString& face, int tenthsOfPoint) { m_cueFace = face, m_cueSize = tenthsOfPoint; }
    void SetFontFace(const QString& face, int tenthsOfPoint) { m_face = face, m_size = tenthsOfPoint; }
    void SetTipText(const QString& text) { m_tipText = text; }

    // Builds everything from the settings above (done once when first shown).
    void Apply();
    void UpdateBrush();
    void RenderBackground();
    void UpdateFont();
    void UpdateToolTip();

    // True while the cue text is what the field shows.
    bool ShowsCue() const { return m_empty && !m_focused; }
    const QImage& CuePicture() const { return m_cue; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void OnTextChanged();

    bool m_initialised = false;
    bool m_empty = true;
    bool m_focused = false;
    bool m_firstClick = false;  // the press that gave the focus; its move and release are ours
    QString m_tipText;
    QImage m_cue;
    COLORREF m_cueTextColour;
    COLORREF m_cueBackgroundColour;
    QString m_cueText;
    QString m_cueFace = QStringLiteral("Verdana");
    int m_cueSize = 80;
    COLORREF m_textColour;
    COLORREF m_backgroundColour;
    QString m_face = QStringLiteral("Verdana");
    int m_size = 80;
};
