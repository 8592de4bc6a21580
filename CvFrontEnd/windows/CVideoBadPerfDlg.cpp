/*
 * Builds a message with a check box and OK and Cancel buttons, and copies the box's state to
 * m_dontShowAgain when the dialog closes. The opener gets the choice of button from the dialog
 * result and the box from that member.
 */
#include "CVideoBadPerfDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CVideoBadPerfDlg::CVideoBadPerfDlg(QWidget* parent)
    : QDialog(parent), m_box(new QCheckBox(QStringLiteral("Don't show this message again"), this))
{
    setObjectName(QStringLiteral("3036"));
    setWindowTitle(QStringLiteral("Poor video performance quality"));
    m_box->setObjectName(QString::number(kIdDontShowAgain));
    auto* layout = new QVBoxLayout(this);
    for (const char* text :
         {"You may need to change your hardware configuration to improve your video performance.",
          "Would you like to learn more about what you can do to improve your video quality by visiting the "
          "Corvantide + Video support site?"}) {
        auto* label = new QLabel(QString::fromLatin1(text), this);
        // Without wrapping, each sentence would force the dialog to the width of one long line.
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    layout->addWidget(m_box);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // The button box creates these buttons itself, so they have to be fetched from it to be named.
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// accept, reject, Escape and the window's close button all lead here, so one override covers them.
// The member is set before the base call, which ends the dialog and emits its finished signals.
void CVideoBadPerfDlg::done(int result)
{
    // Taken on Cancel too (and on closing the window): "don't show again" is meant either way.
    m_dontShowAgain = m_box->isChecked() ? TRUE : FALSE;
    QDialog::done(result);
}
