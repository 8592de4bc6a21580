/*
 * Shows presets as rows of a sorted tree widget and ties each row to its preset through an id
 * stored in the item. InsertPreset writes that id, and PresetId reads it back for lookup, marking
 * and editing. Built-in presets are kept from being edited twice: by the item's flags and by the
 * check in EditLabel.
 */
#include "CTrackPresetListCtrl.h"

#include <QHeaderView>

#include "ICatalog.h"
#include "StringTable.h"

namespace {
constexpr int kIdsDefault = 2264;
// CTrackPresetDlg keeps the previous label under the next role, Qt::UserRole + 1, so the two
// values do not collide.
constexpr int kPresetRole = Qt::UserRole;
}  // namespace

CTrackPresetListCtrl::CTrackPresetListCtrl(QWidget* parent) : QTreeWidget(parent)
{
    setColumnCount(2);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Labels are edited only when asked (the Rename button), never by a click.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setColumnWidth(0, 150);
    setColumnWidth(1, 70);
    setSortingEnabled(true);
    // Enabling sorting alone would use whatever column and order the hidden header currently
    // indicates.
    sortByColumn(0, Qt::AscendingOrder);
}

bool CTrackPresetListCtrl::IsBuiltIn(LONG presetId)
{
    return presetId == TRACKPRESET_BUILTIN_BEATMIX || presetId == TRACKPRESET_BUILTIN_SIMPLE ||
           presetId == TRACKPRESET_BUILTIN_NO_TRANSITION;
}

// Adds a row owned by the tree. Sorting may place it anywhere, so callers should keep the returned
// pointer, not an index.
QTreeWidgetItem* CTrackPresetListCtrl::InsertPreset(const QString& name, LONG presetId)
{
    auto* item = new QTreeWidgetItem;
    item->setText(0, name);
    item->setData(0, kPresetRole, qlonglong(presetId));
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (!IsBuiltIn(presetId))
        flags |= Qt::ItemIsEditable;
    // Text, id and flags are set while the item is outside the tree, so none of them raises
    // itemChanged.
    item->setFlags(flags);
    addTopLevelItem(item);
    return item;
}

LONG CTrackPresetListCtrl::PresetId(const QTreeWidgetItem* item)
{
    // A null item gives 0, which lets callers pass Selected() without a check.
    return item ? LONG(item->data(0, kPresetRole).toLongLong()) : 0;
}

QTreeWidgetItem* CTrackPresetListCtrl::FindPreset(LONG presetId) const
{
    for (int i = 0; i < topLevelItemCount(); ++i) {
        if (PresetId(topLevelItem(i)) == presetId)
            return topLevelItem(i);
    }
    return nullptr;
}

QTreeWidgetItem* CTrackPresetListCtrl::Selected() const
{
    const QList<QTreeWidgetItem*> items = selectedItems();
    return items.isEmpty() ? nullptr : items.front();
}

void CTrackPresetListCtrl::MarkDefault(LONG presetId)
{
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = topLevelItem(i);
        // Every other row is cleared in the same pass, so at most the rows with this id carry the
        // mark. Sorting uses column 0, so writing column 1 moves no row during the loop.
        item->setText(1, PresetId(item) == presetId ? FrontEndString(kIdsDefault) : QString());
    }
}

bool CTrackPresetListCtrl::EditLabel(QTreeWidgetItem* item)
{
    if (!item || IsBuiltIn(PresetId(item)))
        return false;
    setCurrentItem(item);
    // An explicit editItem call works despite NoEditTriggers, but it needs the editable flag that
    // InsertPreset sets. It returns while the editor is still open.
    editItem(item, 0);
    return true;
}
