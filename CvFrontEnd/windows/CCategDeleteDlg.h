// "Delete Category": deletes the category chosen in its box. It calls the category manager
// itself on OK; Cancel changes nothing.
#pragma once

#include <QDialog>

#include "CSmartPtr.h"
#include "ICategoryManager.h"

class QComboBox;

class CCategDeleteDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int { kIdList = 1179 };
    // categories may be null (the box stays empty and OK deletes nothing).
    explicit CCategDeleteDlg(ICategoryManager* categories, QWidget* parent = nullptr);

    // Deletes the selected category (when there is one), then closes.
    void accept() override;

private:
    CSmartPtr<ICategoryManager> m_categories;
    QComboBox* m_box;
};
