/*
 * Asks for a name and carries it from one dialog object to the next. The constructor takes the
 * remembered name, each text change updates m_name, and the destructor writes it back.
 */
#include "CTrackPresetSaveAsDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {
// The name last used in this process, offered the next time.
QString& LastName()
{
    static QString name;
    return name;
}
}  // namespace

CTrackPresetSaveAsDlg::CTrackPresetSaveAsDlg(QWidget* parent) : QDialog(parent), m_name(LastName())
{
    setObjectName(QStringLiteral("409"));
    setWindowTitle(QStringLiteral("Save Tweak As..."));
    // The field gets its text before textChanged is connected; m_name already holds the same
    // value.
    m_edit = new QLineEdit(m_name, this);
    m_edit->setObjectName(QString::number(kIdName));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Tweak Name:"), m_edit);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString& text) { m_name = text; });
}

CTrackPresetSaveAsDlg::~CTrackPresetSaveAsDlg()
{
    LastName() = m_name;
}

int CTrackPresetSaveAsDlg::DoModal()
{
    // With the old name selected, typing replaces it, while Enter accepts it as it is.
    m_edit->selectAll();
    return exec();
}
