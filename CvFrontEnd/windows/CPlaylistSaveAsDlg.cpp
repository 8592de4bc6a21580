/*
 * Embeds Qt's file dialog in a larger dialog so that a checkbox can sit below it. Choosing a file
 * stores the path and accepts the outer dialog, and cancelling the inner one rejects it. The
 * checkbox copies its state to m_copyMusicFiles at every toggle, so both results are ready when
 * the dialog ends.
 */
#include "CPlaylistSaveAsDlg.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QVBoxLayout>

CPlaylistSaveAsDlg::CPlaylistSaveAsDlg(const QString& title, const QString& filter, const QString& extension,
                                       QWidget* parent)
    : QDialog(parent),
      m_files(new QFileDialog(this, title, QString(), filter)),
      m_copy(new QCheckBox(QStringLiteral("Copy music files to the same directory"), this))
{
    setObjectName(QStringLiteral("3028"));
    setWindowTitle(title);
    // The file dialog is a widget inside this one, so it must be Qt's own, not the desktop's.
    m_files->setObjectName(QStringLiteral("files"));
    m_files->setOption(QFileDialog::DontUseNativeDialog, true);
    // Without this flag the file dialog would be a window of its own, even with a parent, and the
    // layout could not place it.
    m_files->setWindowFlags(Qt::Widget);
    m_files->setAcceptMode(QFileDialog::AcceptSave);
    m_files->setFileMode(QFileDialog::AnyFile);
    m_files->setDefaultSuffix(extension);
    m_copy->setObjectName(QString::number(kIdCopyMusicFiles));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_files);
    layout->addWidget(m_copy);

    connect(m_copy, &QCheckBox::toggled, this, [this](bool on) { m_copyMusicFiles = on ? TRUE : FALSE; });
    connect(m_files, &QFileDialog::fileSelected, this, &CPlaylistSaveAsDlg::OnFileChosen);
    connect(m_files, &QFileDialog::rejected, this, &QDialog::reject);
}

void CPlaylistSaveAsDlg::OnFileChosen(const QString& path)
{
    m_path = path;
    done(QDialog::Accepted);
}
