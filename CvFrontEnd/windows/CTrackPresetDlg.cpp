/*
 * Runs the dialog that lists an item's track presets and acts on the selected one. OnInitDialog
 * fills the list from the catalog, and from then on UpdateButtons derives from the selection which
 * actions are allowed. Buttons, list keys and double-click all end in the same On... handlers,
 * which check their button's enabled state again. Load, save and save-as call the mix manager at
 * once, so Cancel does not undo them. Default, rename and delete only collect ids in m_defaultId,
 * m_toRename and m_toDelete, which accept writes to the catalog.
 */
#include "CTrackPresetDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "EngineQuery.h"
#include "CItemIdList2.h"
#include "CTrackPresetListCtrl.h"
#include "CTrackPresetSaveAsDlg.h"
#include "ClipboardFormatNames.h"
#include "ICatDisplayItem.h"
#include "ICatDisplayItemMgr.h"
#include "ICatalog.h"
#include "IMixManager.h"
#include "StringTable.h"

namespace {

using frontend::ToQString;
using frontend::ToCv;
using frontend::Query;

constexpr int kIdsTitleByArtist = 2010;
constexpr int kIdsUnknown = 2105;
constexpr unsigned long kFieldTitle = 1;
constexpr unsigned long kFieldArtist = 3;
// The label a finished in-place edit replaced, to put back when the edit left it empty.
constexpr int kNameRole = Qt::UserRole + 1;

}  // namespace

CTrackPresetDlg::CTrackPresetDlg(ICatalog* catalog, LONG catalogId, LONG trackId, QWidget* parent)
    : QDialog(parent), m_catalog(catalog), m_catalogId(catalogId), m_trackId(trackId)
{
    setObjectName(QStringLiteral("421"));
    setWindowTitle(QStringLiteral("Tweaks"));
    // OnLoad, OnSave and OnSaveAs do nothing while this pointer is null; the other three actions
    // need only the catalog.
    m_mix = Query<IMixManager>(m_catalog, IID_IMixManager);

    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(QString::number(kIdTitle));
    m_list = new CTrackPresetListCtrl(this);
    m_list->setObjectName(QString::number(kIdList));
    auto makeButton = [this](int id, const QString& text) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(QString::number(id));
        // Push buttons in a QDialog are auto-default, so without this Enter could trigger one of
        // these actions instead of OK.
        button->setAutoDefault(false);
        return button;
    };
    m_load = makeButton(kIdLoad, QStringLiteral("(L)oad"));
    m_save = makeButton(kIdSave, QStringLiteral("(S)ave"));
    m_saveAs = makeButton(kIdSaveAs, QStringLiteral("Save (A)s..."));
    m_default = makeButton(kIdDefault, QStringLiteral("Set as (D)efault"));
    m_rename = makeButton(kIdRename, QStringLiteral("(R)ename"));
    m_delete = makeButton(kIdDelete, QStringLiteral("(Del)ete"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_titleLabel);
    auto* row = new QHBoxLayout;
    row->addWidget(m_list, 1);
    auto* column = new QVBoxLayout;
    for (QPushButton* button : {m_load, m_save, m_saveAs, m_default, m_rename, m_delete})
        column->addWidget(button);
    column->addStretch();
    row->addLayout(column);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    // accept is virtual, so this pointer to the base method still reaches the override that stores
    // the collected changes. reject is not overridden: the collected ids simply go away with the
    // dialog.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    connect(m_load, &QPushButton::clicked, this, &CTrackPresetDlg::OnLoad);
    connect(m_save, &QPushButton::clicked, this, &CTrackPresetDlg::OnSave);
    connect(m_saveAs, &QPushButton::clicked, this, &CTrackPresetDlg::OnSaveAs);
    connect(m_default, &QPushButton::clicked, this, &CTrackPresetDlg::OnSetDefault);
    connect(m_rename, &QPushButton::clicked, this, &CTrackPresetDlg::OnRename);
    connect(m_delete, &QPushButton::clicked, this, &CTrackPresetDlg::OnDelete);
    // A double-click does not pass through the button, which is why OnLoad tests the enabled state
    // itself.
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { OnLoad(); });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CTrackPresetDlg::UpdateButtons);
    // Setting text or data here raises itemChanged again. The nesting ends because QTreeWidgetItem
    // ignores a value equal to the one it holds. Column 1 carries the default mark, not a label,
    // so its changes are skipped.
    connect(m_list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (column != 0)
            return;
        // An edit finished without text keeps the old label.
        if (item->text(0).isEmpty())
            item->setText(0, item->data(0, kNameRole).toString());
        else
            item->setData(0, kNameRole, item->text(0));
        UpdateButtons();
    });
    m_list->installEventFilter(this);

    // The name is copied out only on acceptance, so the caller's string is untouched after Cancel.
    askName = [this](QString* name) {
        CTrackPresetSaveAsDlg dialog(this);
        if (dialog.DoModal() != QDialog::Accepted)
            return false;
        *name = dialog.m_name;
        return true;
    };
}

// Defined here, where IMixManager is a complete type; the header only forward-declares it, and
// destroying the smart pointer may need the full type.
CTrackPresetDlg::~CTrackPresetDlg() = default;

// Fills the dialog before showing it, and shows it even when OnInitDialog answers false. Meant for
// one run per object: OnInitDialog appends to the list without clearing it, so a second run would
// list the presets twice.
int CTrackPresetDlg::DoModal()
{
    OnInitDialog();
    return exec();
}

bool CTrackPresetDlg::OnInitDialog()
{
    if (!m_catalog)
        return false;
    if (const auto items = Query<ICatDisplayItemMgr>(m_catalog, IID_ICatDisplayItemMgr)) {
        ICatDisplayItem* raw = nullptr;
        if (SUCCEEDED(items->GetItemById(ULONG(m_catalogId), &raw)) && raw) {
            const CSmartPtr<ICatDisplayItem> item(raw);
            CCVString title;
            CCVString artist;
            item->GetFieldText(kFieldTitle, &title);
            item->GetFieldText(kFieldArtist, &artist);
            QString artistText = ToQString(artist);
            // Only a missing artist gets a substitute text; an empty title is shown as it is.
            if (artistText.isEmpty())
                artistText = FrontEndString(kIdsUnknown);
            // Kept in a named variable because utf16() returns a pointer into the string's own
            // buffer, which has to outlive the format call.
            const QString titleText = ToQString(title);
            m_titleLabel->setText(FrontEndFormat(kIdsTitleByArtist, titleText.utf16(), artistText.utf16()));
        }
    }

    CItemIdList2 ids(kTrackPresetIdsFormat);
    m_catalog->GetTrackPresetIds(ULONG(m_catalogId), &ids);
    // Zero stands for no default. The stored default is only marked in the list and not copied to
    // m_defaultId, so pressing OK without a new choice does not write it back.
    LONG defaultId = 0;
    if (FAILED(m_catalog->GetDefaultTrackPresetId(ULONG(m_catalogId), &defaultId)))
        defaultId = 0;
    QTreeWidgetItem* defaultItem = nullptr;
    for (LONG presetId : ids.GetIds()) {
        CCVString name;
        // A preset whose name cannot be read is left out. If that was the default one, no row is
        // marked and the first row is selected below.
        if (FAILED(m_catalog->GetTrackPresetName(presetId, &name)))
            continue;
        QTreeWidgetItem* item = m_list->InsertPreset(ToQString(name), presetId);
        // Remembers the starting label, so that even the first edit has something to fall back to.
        item->setData(0, kNameRole, item->text(0));
        if (presetId == defaultId)
            defaultItem = item;
    }
    if (defaultItem) {
        m_list->MarkDefault(defaultId);
        m_list->setCurrentItem(defaultItem);
    } else if (m_list->topLevelItemCount() > 0) {
        m_list->setCurrentItem(m_list->topLevelItem(0));
    }
    // Selecting a row already triggers this through the selection signal; the direct call covers
    // an empty list, where nothing gets selected.
    UpdateButtons();
    // The single-key shortcuts are caught on the list, so they work at once only if it has the
    // focus.
    m_list->setFocus();
    return true;
}

// Sets each button from two facts: which preset is selected, and whether there is a track. With a
// built-in preset and track 7, load, save-as and default are on while save, rename and delete are
// off. With a user preset and track -1, only default, rename and delete are on. Must run after
// every change of selection, since the handlers rely on these states as their precondition.
void CTrackPresetDlg::UpdateButtons()
{
    QTreeWidgetItem* selected = m_list->Selected();
    const bool builtIn = selected && CTrackPresetListCtrl::IsBuiltIn(CTrackPresetListCtrl::PresetId(selected));
    const bool track = m_trackId != -1;
    m_load->setEnabled(selected && track);
    m_save->setEnabled(selected && !builtIn && track);
    m_saveAs->setEnabled(track);
    m_default->setEnabled(selected != nullptr);
    m_rename->setEnabled(selected && !builtIn);
    m_delete->setEnabled(selected && !builtIn);
}

void CTrackPresetDlg::OnLoad()
{
    if (!m_load->isEnabled() || !m_mix)
        return;
    // An enabled button implies a selected row, so the id comes from a real item here.
    m_mix->LoadTweak(m_trackId, CTrackPresetListCtrl::PresetId(m_list->Selected()));
}

void CTrackPresetDlg::OnSave()
{
    if (!m_save->isEnabled() || !m_mix)
        return;
    m_mix->SaveTweak(m_trackId, CTrackPresetListCtrl::PresetId(m_list->Selected()));
}

void CTrackPresetDlg::OnSaveAs()
{
    if (!m_saveAs->isEnabled() || !m_mix || !askName)
        return;
    QString name;
    if (!askName(&name))
        return;
    // The preset exists from this call on, even if the dialog is later cancelled. The row is added
    // only on success, because it needs the id returned here.
    LONG presetId = 0;
    if (FAILED(m_mix->SaveTweakAs(m_trackId, ToCv(name), &presetId)))
        return;
    QTreeWidgetItem* item = m_list->InsertPreset(name, presetId);
    item->setData(0, kNameRole, name);
    // The new row is not selected, so the earlier selection stays the target of the next action.
    UpdateButtons();
}

void CTrackPresetDlg::OnSetDefault()
{
    if (!m_default->isEnabled())
        return;
    // Built-in presets may be chosen too. A later choice replaces the earlier one, and only the
    // last is stored on OK.
    m_defaultId = CTrackPresetListCtrl::PresetId(m_list->Selected());
    m_list->MarkDefault(m_defaultId);
}

void CTrackPresetDlg::OnRename()
{
    if (!m_rename->isEnabled())
        return;
    QTreeWidgetItem* item = m_list->Selected();
    // True means that editing has started, not that it ended with a new name. After an abandoned
    // edit the id stays in the set, and OK writes the unchanged label again.
    if (m_list->EditLabel(item))
        m_toRename.insert(CTrackPresetListCtrl::PresetId(item));
}

void CTrackPresetDlg::OnDelete()
{
    if (!m_delete->isEnabled())
        return;
    QTreeWidgetItem* item = m_list->Selected();
    // Read before the item is destroyed, as the id lives in the item's data.
    const LONG presetId = CTrackPresetListCtrl::PresetId(item);
    m_toDelete.insert(presetId);
    // A deleted preset cannot stay the chosen default: the stored default is kept instead.
    if (m_defaultId == presetId)
        m_defaultId = 0;
    // Deleting a QTreeWidgetItem also takes its row out of the list. The catalog still has the
    // preset until OK.
    delete item;
    UpdateButtons();
}

void CTrackPresetDlg::accept()
{
    if (m_catalog) {
        // Deleted presets have no row any more, so the loop over rows below cannot rename one that
        // was edited first and deleted afterwards.
        for (LONG presetId : m_toDelete)
            m_catalog->DeleteTrackPreset(presetId);
        // Zero means that no new default was chosen, or that the chosen one was deleted
        // afterwards.
        if (m_defaultId != 0)
            m_catalog->SetDefaultTrackPresetId(ULONG(m_catalogId), m_defaultId);
        for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = m_list->topLevelItem(i);
            const LONG presetId = CTrackPresetListCtrl::PresetId(item);
            // The label is read only now, so several edits of one preset result in a single rename
            // to the last text.
            if (m_toRename.count(presetId) != 0)
                m_catalog->RenameTrackPreset(presetId, ToCv(item->text(0)));
        }
    }
    QDialog::accept();
}

bool CTrackPresetDlg::eventFilter(QObject* watched, QEvent* event)
{
    // During an in-place edit the letters belong to the label text, so the shortcuts are off.
    if (watched == m_list && event->type() == QEvent::KeyPress && !m_list->IsEditing()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad flag is masked out so that Delete on the numeric keypad works too. Ctrl+S or
        // Shift+L are passed on.
        if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            switch (key->key()) {
            // These keys are consumed even when the handler refuses the action; otherwise the
            // tree's type-to-search would use the letter to move the selection.
            case Qt::Key_L: OnLoad(); return true;
            case Qt::Key_S: OnSave(); return true;
            case Qt::Key_A: OnSaveAs(); return true;
            case Qt::Key_D: OnSetDefault(); return true;
            case Qt::Key_R: OnRename(); return true;
            case Qt::Key_Delete: OnDelete(); return true;
            default: break;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}
