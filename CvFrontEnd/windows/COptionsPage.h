// A page of the options sheet. A page reads its values the first time it is shown and writes
// them back only when the sheet is accepted after that, so a page the user never looked at
// changes nothing.
#pragma once

#include <QWidget>

class COptionsPage : public QWidget {
public:
    using QWidget::QWidget;

    // Fills the controls from the engine and the settings; the sheet calls it once.
    virtual void OnInitPage() = 0;
    // Writes the controls' values back; the sheet calls it on OK for a page it initialised.
    virtual void OnApply() = 0;
};
