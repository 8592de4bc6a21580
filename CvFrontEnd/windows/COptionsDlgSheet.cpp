/*
 * Hosts the options pages as tabs and decides when each one loads and saves. m_pages and m_shown
 * run in parallel by tab index: the first showing of a tab sets its flag and calls OnInitPage, and
 * accept calls OnApply for flagged pages, so controls that were never filled cannot overwrite
 * settings. ShowPage and the tab widget's signal both end in OnCurrentChanged, where the flag
 * turns a second call into a no-op.
 */
#include "COptionsDlgSheet.h"

#include <QDialogButtonBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "COptionsDlgAudioOutput.h"
#include "COptionsDlgCatUpdate.h"
#include "COptionsDlgCatalog.h"

COptionsDlgSheet::COptionsDlgSheet(IUnknown* engine, IDialogFactory& dialogs, int startPage, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("Options"));
    setWindowTitle(QStringLiteral("Options"));
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabs"));
    m_musicFiles = new COptionsDlgCatalog(engine, m_tabs);
    m_library = new COptionsDlgCatUpdate(engine, dialogs, m_tabs);
    m_audioOutput = new COptionsDlgAudioOutput(engine, m_tabs);
    // Must keep the order of the addTab calls below, since a tab index is used directly as an
    // index here.
    m_pages = {m_musicFiles, m_library, m_audioOutput};
    m_shown.assign(m_pages.size(), false);
    m_tabs->addTab(m_musicFiles, QStringLiteral("Music Files"));
    m_tabs->addTab(m_library, QStringLiteral("Library"));
    m_tabs->addTab(m_audioOutput, QStringLiteral("Audio Output"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);

    // ShowPage calls OnCurrentChanged itself, because setCurrentIndex emits nothing when the tab
    // is already current, as tab 0 is here.
    ShowPage(startPage >= 0 && startPage < kPageCount ? startPage : kPageMusicFiles);
    connect(m_tabs, &QTabWidget::currentChanged, this, &COptionsDlgSheet::OnCurrentChanged);
}

void COptionsDlgSheet::ShowPage(int index)
{
    if (index < 0 || size_t(index) >= m_pages.size())
        return;
    m_tabs->setCurrentIndex(index);
    OnCurrentChanged(index);
}

bool COptionsDlgSheet::WasShown(int index) const
{
    return index >= 0 && size_t(index) < m_shown.size() && m_shown[size_t(index)];
}

void COptionsDlgSheet::OnCurrentChanged(int index)
{
    if (index < 0 || size_t(index) >= m_pages.size() || m_shown[size_t(index)])
        return;
    m_shown[size_t(index)] = true;
    m_pages[size_t(index)]->OnInitPage();
}

void COptionsDlgSheet::accept()
{
    for (size_t i = 0; i < m_pages.size(); ++i)
        if (m_shown[i])
            m_pages[i]->OnApply();
    QDialog::accept();
}
