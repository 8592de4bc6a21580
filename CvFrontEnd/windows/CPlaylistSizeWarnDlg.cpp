/*
 * Asks the user to confirm a large addition to the playlist and offers to silence the question.
 * The checkbox is read in the OK handler alone, so after Cancel m_dontShowAgain stays FALSE even
 * if the box was ticked.
 */
#include "CPlaylistSizeWarnDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "SmallDialogStrings.h"
#include "StringTable.h"

CPlaylistSizeWarnDlg::CPlaylistSizeWarnDlg(QWidget* parent)
    : QDialog(parent), m_box(new QCheckBox(QStringLiteral("Don't show this warning again."), this))
{
    setObjectName(QStringLiteral("431"));
    setWindowTitle(QStringLiteral("Add to the Playlist"));
    m_box->setObjectName(QString::number(kIdDontShowAgain));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(FrontEndString(IDS_PLAYLIST_SIZE_WARNING), this);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addWidget(m_box);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // Stored before done, which ends the dialog, so the caller finds the flag set as soon as
        // it has the result.
        m_dontShowAgain = m_box->isChecked() ? TRUE : FALSE;
        done(QDialog::Accepted);
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}
