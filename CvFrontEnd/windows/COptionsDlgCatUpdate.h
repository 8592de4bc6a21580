// The options sheet's "Library" page: the folders the library watches and whether it updates
// itself from them. "Add Directory..." asks the "FolderBrowser" dialog (values "title" and
// "folder" in, "folder" out on OK) through the dialog seam.
#pragma once

#include "COptionsPage.h"
#include "CSmartPtr.h"
#include "WinTypes.h"

class ICatalog;
class IDialogFactory;
class IUnknown;
class QCheckBox;
class QListWidget;
class QPushButton;

class COptionsDlgCatUpdate final : public COptionsPage {
    Q_OBJECT
public:
    enum : int {
        kIdTemplate = 415, kIdBuildCategories = 1007, kIdAdd = 1018, kIdAutoUpdate = 1022, kIdFolders = 1023,
        kIdRemove = 1090,
    };
    // Bit 0 of the library's update flags: build categories from the folder structure.
    static constexpr LONG kFlagBuildCategories = 1;

    COptionsDlgCatUpdate(IUnknown* engine, IDialogFactory& dialogs, QWidget* parent = nullptr);
    ~COptionsDlgCatUpdate() override;

    void OnInitPage() override;
    void OnApply() override;

    void OnAutoUpdateToggled();
    void OnAddDirectory();
    void OnRemove();
    void UpdateRemove();

private:
    CSmartPtr<ICatalog> m_catalog;
    IDialogFactory& m_dialogs;
    // What the library answered; a value it did not give is not written back, so a failed
    // read never clears its folders or switches its updating off.
    bool m_foldersKnown = false;
    bool m_settingsKnown = false;
    QCheckBox* m_autoUpdate;
    QListWidget* m_folders;
    QPushButton* m_add;
    QPushButton* m_remove;
    QCheckBox* m_buildCategories;
};
