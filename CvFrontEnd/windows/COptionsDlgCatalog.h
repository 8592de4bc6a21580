// The options sheet's "Music Files" page: whether tag edits are written into the music files,
// and what deleting a library item does to its file (the settings the library pane's delete
// command reads).
#pragma once

#include "COptionsPage.h"
#include "CSmartPtr.h"

class ICatalog;
class IUnknown;
class QCheckBox;
class QRadioButton;

class COptionsDlgCatalog final : public COptionsPage {
    Q_OBJECT
public:
    enum : int { kIdTemplate = 416, kIdModifyFiles = 1051, kIdAsk = 1053, kIdDeleteFile = 1054, kIdKeepFile = 1055 };

    explicit COptionsDlgCatalog(IUnknown* engine, QWidget* parent = nullptr);
    ~COptionsDlgCatalog() override;

    void OnInitPage() override;
    void OnApply() override;

private:
    CSmartPtr<ICatalog> m_catalog;
    // Whether the library answered GetModifyMusicFiles; otherwise its value is not written.
    bool m_modifyKnown = false;
    QCheckBox* m_modify;
    QRadioButton* m_keep;
    QRadioButton* m_delete;
    QRadioButton* m_ask;
};
