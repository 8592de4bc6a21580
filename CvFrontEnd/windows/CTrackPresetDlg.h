// The "Tweaks" dialog of one library item: load or save the track's tweaks at once, and
// rename, delete or choose the default tweak, stored when OK is pressed.
#pragma once

#include <QDialog>

#include <functional>
#include <set>

#include "CSmartPtr.h"
#include "WinTypes.h"

class CTrackPresetListCtrl;
class ICatalog;
class IMixManager;
class QLabel;
class QPushButton;
class QTreeWidgetItem;

class CTrackPresetDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int {
        kIdTitle = 1096, kIdList = 1108, kIdLoad = 40052, kIdSave = 40075, kIdSaveAs = 40076,
        kIdDefault = 40077, kIdRename = 40070, kIdDelete = 40018,
    };
    // trackId -1: opened for an item without a track (no load, save or save-as).
    CTrackPresetDlg(ICatalog* catalog, LONG catalogId, LONG trackId, QWidget* parent = nullptr);
    ~CTrackPresetDlg() override;

    int DoModal();
    bool OnInitDialog();
    void accept() override;

    // The buttons' actions (public for tests).
    void OnLoad();
    void OnSave();
    void OnSaveAs();
    void OnSetDefault();
    void OnRename();
    void OnDelete();
    void UpdateButtons();

    CTrackPresetListCtrl* List() const { return m_list; }
    // Runs the name dialog; a test replaces it. Answers false on Cancel.
    std::function<bool(QString* name)> askName;

protected:
    // The L, S, A, D, R and Delete keys of the list.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ICatalog* m_catalog;
    CSmartPtr<IMixManager> m_mix;
    LONG m_catalogId;
    LONG m_trackId;
    LONG m_defaultId = 0;
    std::set<LONG> m_toDelete;
    std::set<LONG> m_toRename;

    QLabel* m_titleLabel;
    CTrackPresetListCtrl* m_list;
    QPushButton* m_load;
    QPushButton* m_save;
    QPushButton* m_saveAs;
    QPushButton* m_default;
    QPushButton* m_rename;
    QPushButton* m_delete;
};
