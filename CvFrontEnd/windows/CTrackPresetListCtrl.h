// The list of tweaks in the "Tweaks" dialog: a header-less two-column list (name, "(Default)"),
// single selection, sorted by name, labels editable in place except for the built-in presets.
// Each item's data is its preset id.
#pragma once

#include <QString>
#include <QTreeWidget>

#include "WinTypes.h"

class CTrackPresetListCtrl final : public QTreeWidget {
    Q_OBJECT
public:
    explicit CTrackPresetListCtrl(QWidget* parent = nullptr);

    static bool IsBuiltIn(LONG presetId);

    QTreeWidgetItem* InsertPreset(const QString& name, LONG presetId);
    static LONG PresetId(const QTreeWidgetItem* item);
    QTreeWidgetItem* FindPreset(LONG presetId) const;
    QTreeWidgetItem* Selected() const;
    // Writes "(Default)" in column 1 of the item with presetId only.
    void MarkDefault(LONG presetId);
    // Starts editing the label of item; refused (false) for a built-in preset.
    bool EditLabel(QTreeWidgetItem* item);
    bool IsEditing() const { return state() == EditingState; }
};
