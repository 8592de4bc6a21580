// What the four podcast publishing pages share: their common button ids, the row of buttons at
// the bottom of each page and the address of each page's help. Private to the pages.
#pragma once

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QString>

#include "FrameStrings.h"
#include "StringTable.h"

namespace publishpage {

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdHelp = 1167;
// The result of a page left with "< Back".
constexpr int kIdBack = 41103;

// A push button named by its control id, appended to row.
inline QPushButton* AddButton(QDialog* page, QHBoxLayout* row, int id, const QString& text)
{
    auto* button = new QPushButton(text, page);
    button->setObjectName(QString::number(id));
    button->setAutoDefault(false);
    row->addWidget(button);
    return button;
}

// The page's section of the publishing help on the web site.
inline QString HelpAddress(const QString& section)
{
    return FrontEndString(IDS_PUBLISH_HELP_URL) + QLatin1Char('#') + section;
}

} // namespace publishpage
