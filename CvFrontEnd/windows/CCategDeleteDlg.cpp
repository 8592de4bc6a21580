/*
 * Fills a combo box with the sorted category names, each carrying its id as item data, and deletes
 * the chosen id in accept. The result of the deletion is ignored, so the dialog closes with OK
 * either way.
 */
#include "CCategDeleteDlg.h"

#include <QComboBox>
#include <QVBoxLayout>

#include "CItemIdList.h"
#include "DialogButtons.h"
#include "EngineQuery.h"
#include "ICategoryManager.h"

CCategDeleteDlg::CCategDeleteDlg(ICategoryManager* categories, QWidget* parent) : QDialog(parent)
{
    m_categories.AssignRaw(categories);
    setObjectName(QStringLiteral("444"));
    setWindowTitle(QStringLiteral("Delete Category"));
    auto* layout = new QVBoxLayout(this);
    m_box = new QComboBox(this);
    m_box->setObjectName(QString::number(kIdList));
    layout->addWidget(m_box);
    AddOkCancel(this, layout);
    CIdBstrList names;
    if (m_categories && SUCCEEDED(m_categories->GetCategoryList(&names, nullptr))) {
        names.Sort();
        for (const auto& [id, name] : names.m_entries)
            m_box->addItem(frontend::ToQString(name), qlonglong(id));
    }
    if (m_box->count() > 0)
        m_box->setCurrentIndex(0);
}

void CCategDeleteDlg::accept()
{
    // The index is -1 while the box is empty, and then there is no id to delete.
    if (m_categories && m_box->currentIndex() >= 0)
        (void)m_categories->DeleteCategory(ULONG(m_box->currentData().toLongLong()));
    QDialog::accept();
}
