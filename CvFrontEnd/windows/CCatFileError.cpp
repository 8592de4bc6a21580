/*
 * Builds a dialog that shows a path, two radio options and a check box. The option is stored as
 * soon as its button is clicked, while the check box is copied in accept, so after Cancel m_option
 * may have changed but m_again is still false.
 */
#include "CCatFileError.h"

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "DialogButtons.h"

CCatFileError::CCatFileError(const QString& path, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("413"));
    setWindowTitle(QStringLiteral("Unable to Find File"));
    auto* layout = new QVBoxLayout(this);
    auto* first = new QLabel(path, this);
    first->setObjectName(QString::number(kIdPath));
    first->setTextFormat(Qt::PlainText);  // a file name is never markup
    auto* second = new QLabel(this);
    second->setObjectName(QString::number(kIdSecondLine));
    layout->addWidget(first);
    layout->addWidget(second);
    auto option = [&](int id, const QString& text) {
        auto* button = new QRadioButton(text, this);
        button->setObjectName(QString::number(id));
        layout->addWidget(button);
        connect(button, &QRadioButton::clicked, this, [this, id] { m_option = id; });
        return button;
    };
    // setChecked does not emit clicked, so the lambda does not run here; m_option agrees with this
    // button through its initial value kIdSkip.
    option(kIdSkip, QStringLiteral("Skip this file"))->setChecked(true);
    option(kIdBrowse, QStringLiteral("Specify a new location for the file"));
    m_againBox = new QCheckBox(QStringLiteral("Do this again next time"), this);
    m_againBox->setObjectName(QString::number(kIdAgain));
    layout->addWidget(m_againBox);
    AddOkCancel(this, layout);
}

void CCatFileError::accept()
{
    m_again = m_againBox->isChecked();
    QDialog::accept();
}
