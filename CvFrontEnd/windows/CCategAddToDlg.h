// "Add to Category": picks the category that items are added to. The list shows every
// category sorted by name, those already holding one of the items marked by the category
// manager. "New..." asks for a name, creates the category and adds the items to it at once.
#pragma once

#include <QDialog>

#include <vector>

#include "CSmartPtr.h"
#include "ICategoryManager.h"
#include "WinTypes.h"

class IUiPrompts;
class QListWidget;
class QListWidgetItem;

class CCategAddToDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int { kIdList = 1180, kIdNew = 1213 };
    // categories may be null (the list stays empty). prompts runs the name dialog of "New...".
    CCategAddToDlg(ICategoryManager* categories, std::vector<LONG> items, IUiPrompts& prompts,
                   QWidget* parent = nullptr);

    // The chosen category after OK; 0 until an entry was chosen.
    ULONG m_categoryId = 0;

    void accept() override;
    // "New...": the name dialog, then CreateCategory and AddItemsToCategory, then a refill.
    void OnNew();

private:
    void Fill();

    CSmartPtr<ICategoryManager> m_categories;
    std::vector<LONG> m_items;
    IUiPrompts& m_prompts;
    QListWidget* m_list;
};
