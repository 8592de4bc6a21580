/*
 * Loads the watched folders and the update settings from the library, lets the user edit them in
 * the widgets, and writes them back on apply. The widgets are the only working copy: adding and
 * removing change just the list, and the library sees nothing until OnApply. OnInitPage must run
 * first, because it records which of the two reads succeeded, and that decides both what is
 * enabled and what is written. The enabled states all pass through OnAutoUpdateToggled and
 * UpdateRemove.
 */
#include "COptionsDlgCatUpdate.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "CFileList.h"
#include "DialogFactory.h"
#include "EngineQuery.h"
#include "FrameStrings.h"
#include "ICatalog.h"
#include "SettingsStore.h"
#include "StringTable.h"

COptionsDlgCatUpdate::COptionsDlgCatUpdate(IUnknown* engine, IDialogFactory& dialogs, QWidget* parent)
    : COptionsPage(parent), m_catalog(frontend::Query<ICatalog>(engine, IID_ICatalog)), m_dialogs(dialogs)
{
    setObjectName(QString::number(kIdTemplate));
    m_autoUpdate =
        new QCheckBox(QStringLiteral("Automatically update the library based on the following directories:"), this);
    m_autoUpdate->setObjectName(QString::number(kIdAutoUpdate));
    m_folders = new QListWidget(this);
    m_folders->setObjectName(QString::number(kIdFolders));
    m_folders->setSelectionMode(QAbstractItemView::SingleSelection);
    m_add = new QPushButton(QStringLiteral("Add Directory..."), this);
    m_add->setObjectName(QString::number(kIdAdd));
    // Without this, a push button inside a dialog can become the default one, and Enter would open
    // the folder browser.
    m_add->setAutoDefault(false);
    m_remove = new QPushButton(QStringLiteral("Remove"), this);
    m_remove->setObjectName(QString::number(kIdRemove));
    m_remove->setAutoDefault(false);
    m_buildCategories =
        new QCheckBox(QStringLiteral("Automatically Build Categories Based on Directory Structure"), this);
    m_buildCategories->setObjectName(QString::number(kIdBuildCategories));
    m_buildCategories->hide();  // kept (and written back) but not offered

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_autoUpdate);
    layout->addWidget(m_folders, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_add);
    buttons->addWidget(m_remove);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addWidget(m_buildCategories);

    connect(m_autoUpdate, &QCheckBox::toggled, this, &COptionsDlgCatUpdate::OnAutoUpdateToggled);
    connect(m_add, &QPushButton::clicked, this, &COptionsDlgCatUpdate::OnAddDirectory);
    connect(m_remove, &QPushButton::clicked, this, &COptionsDlgCatUpdate::OnRemove);
    connect(m_folders, &QListWidget::itemSelectionChanged, this, &COptionsDlgCatUpdate::UpdateRemove);
}

COptionsDlgCatUpdate::~COptionsDlgCatUpdate() = default;

void COptionsDlgCatUpdate::OnInitPage()
{
    BOOL enabled = FALSE;
    LONG flags = 0;
    // The two reads are tracked separately: if this one fails, the folders can still be shown and
    // saved, and the other way round.
    m_settingsKnown = m_catalog && SUCCEEDED(m_catalog->GetAutoUpdateSettings(&enabled, &flags));
    m_autoUpdate->setChecked(m_settingsKnown && enabled);
    m_autoUpdate->setEnabled(m_settingsKnown);
    // Only bit 0 is tested, so flags of 3 tick the box and flags of 2 do not.
    m_buildCategories->setChecked(m_settingsKnown && (flags & kFlagBuildCategories) != 0);

    m_folders->clear();
    CFileList folders;
    m_foldersKnown = m_catalog && SUCCEEDED(m_catalog->GetWatchedFolders(&folders));
    if (m_foldersKnown)
        m_folders->addItems(folders.Paths());
    // Adding depends only on the folder list having been read, not on the update tick.
    m_add->setEnabled(m_foldersKnown);
    // Called directly because setChecked emits toggled only when the state changes, and any such
    // signal came before m_foldersKnown was set.
    OnAutoUpdateToggled();
}

void COptionsDlgCatUpdate::OnApply()
{
    if (!m_catalog)
        return;
    if (m_foldersKnown) {
        // The list is rebuilt from the rows in display order and replaces the library's list as a
        // whole, so an empty box clears the watched folders.
        CFileList folders;
        for (int i = 0; i < m_folders->count(); ++i)
            (void)folders.Add(frontend::ToCv(m_folders->item(i)->text()));
        (void)m_catalog->SetWatchedFolders(&folders);
    }
    if (m_settingsKnown)
        (void)m_catalog->SetAutoUpdateSettings(m_autoUpdate->isChecked() ? TRUE : FALSE,
                                               m_buildCategories->isChecked() ? kFlagBuildCategories : 0);
}

void COptionsDlgCatUpdate::OnAutoUpdateToggled()
{
    // With updating off the list is only disabled: it is still written back unchanged.
    const bool on = m_autoUpdate->isChecked();
    m_folders->setEnabled(on && m_foldersKnown);
    m_buildCategories->setEnabled(on);
    // Enabling or disabling the list emits no selection signal, so the Remove button has to be
    // refreshed by hand.
    UpdateRemove();
}

void COptionsDlgCatUpdate::OnAddDirectory()
{
    QVariantMap values;
    values.insert(QStringLiteral("title"), FrontEndString(IDS_ADD_FOLDER_TITLE));
    // The setting only supplies the folder the browser is given at the start; the folder picked
    // here is not stored in it.
    values.insert(QStringLiteral("folder"),
                  frontend::ToQString(ReadSettingString(u"Catalog Import Directory", u"")));
    const DialogResult result = m_dialogs.Run(QStringLiteral("FolderBrowser"), this, values);
    const QString folder = result.values.value(QStringLiteral("folder")).toString();
    // Button 1 is the confirming one. Any other button, or an empty folder, leaves the list as it
    // was.
    if (result.button != 1 || folder.isEmpty())
        return;
    // The same folder twice is listed twice: the library receives the list as it stands.
    m_folders->addItem(folder);
}

void COptionsDlgCatUpdate::OnRemove()
{
    const int row = m_folders->currentRow();
    // Qt tracks the current row apart from the selection, so a row can be current with nothing
    // selected; both are required before anything is removed.
    if (row < 0 || m_folders->selectedItems().isEmpty())
        return;
    // takeItem hands the item over to the caller, so without the delete it would leak.
    delete m_folders->takeItem(row);
    // Nothing stays selected, so a second press of Remove cannot take the next folder too.
    m_folders->clearSelection();
    m_folders->setCurrentRow(-1);
    UpdateRemove();
}

void COptionsDlgCatUpdate::UpdateRemove()
{
    // A disabled list keeps its selection, which is why the selection alone is not enough to
    // enable the button.
    m_remove->setEnabled(m_folders->isEnabled() && !m_folders->selectedItems().isEmpty());
}
