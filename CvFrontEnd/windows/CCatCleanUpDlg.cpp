/*
 * Builds a confirmation dialog from one wrapped text and the buttons that AddOkCancel adds; it
 * keeps no state and removes nothing itself, so the dialog's result is the answer the caller acts
 * on.
 */
#include "CCatCleanUpDlg.h"

#include <QLabel>
#include <QVBoxLayout>

#include "DialogButtons.h"

CCatCleanUpDlg::CCatCleanUpDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QString::number(kDialogId));
    setWindowTitle(QStringLiteral("Clean Up Library"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("The library will be checked for music files that can no longer be found, "
                                           "and their entries removed from the library.\n"
                                           "The music files themselves are not changed."),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);
    AddOkCancel(this, layout);
}
