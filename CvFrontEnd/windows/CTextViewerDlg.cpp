/*
 * Shows one text file in a read-only, fixed-pitch editor inside a dialog that its Close button
 * rejects. Load empties the editor before it opens the file, so a failing return leaves no earlier
 * text behind.
 */
#include "CTextViewerDlg.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

CTextViewerDlg::CTextViewerDlg(QWidget* parent) : QDialog(parent), m_text(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("TextViewer"));
    m_text->setObjectName(QStringLiteral("text"));
    m_text->setReadOnly(true);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("2"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(640, 480);
}

bool CTextViewerDlg::Load(const QString& path)
{
    m_text->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxBytes)
        return false;
    // Asking for one byte past the limit catches a file that grew after the size test: 1048577
    // bytes read means refusal, while exactly 1048576 are still shown.
    const QByteArray bytes = file.read(kMaxBytes + 1);
    if (bytes.size() > kMaxBytes)
        return false;
    setWindowTitle(QFileInfo(path).fileName());
    m_text->setPlainText(QString::fromUtf8(bytes));
    return true;
}

QString CTextViewerDlg::Text() const
{
    return m_text->toPlainText();
}
