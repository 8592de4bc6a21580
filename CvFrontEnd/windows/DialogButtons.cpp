/*
 * Builds a dialog's closing button row and connects it to the dialog's accept and reject.
 */
#include "DialogButtons.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

QDialogButtonBox* AddOkCancel(QDialog* dialog, QBoxLayout* layout, bool withCancel)
{
    auto* box = new QDialogButtonBox(withCancel ? QDialogButtonBox::Ok | QDialogButtonBox::Cancel : QDialogButtonBox::Ok,
                                     dialog);
    // button() returns null for a button the box was not created with, hence the condition around
    // the Cancel name below.
    box->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    if (withCancel)
        box->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(box);
    return box;
}
