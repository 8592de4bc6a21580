/*
 * Lists the manager's categories and, on OK, leaves the id of the selected one in m_categoryId for
 * the caller to act on. "New..." goes further: OnNew creates the category, adds m_items to it
 * itself and calls Fill again. Both paths work on the same copy of the item ids.
 */
#include "CCategAddToDlg.h"

#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "CCategAddDlg.h"
#include "CItemIdList.h"
#include "DialogButtons.h"
#include "EngineQuery.h"
#include "ICategoryManager.h"
#include "seams/UiPrompts.h"

CCategAddToDlg::CCategAddToDlg(ICategoryManager* categories, std::vector<LONG> items, IUiPrompts& prompts,
                               QWidget* parent)
    : QDialog(parent), m_items(std::move(items)), m_prompts(prompts)
{
    m_categories.AssignRaw(categories);
    setObjectName(QStringLiteral("443"));
    setWindowTitle(QStringLiteral("Add to Category"));
    auto* layout = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QString::number(kIdList));
    layout->addWidget(m_list);
    auto* create = new QPushButton(QStringLiteral("New..."), this);
    create->setObjectName(QString::number(kIdNew));
    layout->addWidget(create);
    AddOkCancel(this, layout);
    connect(create, &QPushButton::clicked, this, &CCategAddToDlg::OnNew);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { accept(); });
    Fill();
}

void CCategAddToDlg::Fill()
{
    m_list->clear();
    if (!m_categories)
        return;
    CIdBstrList names;
    CItemIdList items;
    // The query takes an item list object, so the ids are copied into a temporary one; m_items
    // stays whole for OnNew and later refills.
    items.m_ids = m_items;
    if (FAILED(m_categories->GetCategoryList(&names, &items)))
        return;
    names.Sort();
    for (const auto& [id, name] : names.m_entries) {
        auto* entry = new QListWidgetItem(frontend::ToQString(name), m_list);
        entry->setData(Qt::UserRole, qlonglong(id));
    }
}

void CCategAddToDlg::accept()
{
    const QListWidgetItem* chosen = m_list->currentItem();
    // A list can have a current row that is not selected, so both are tested; otherwise OK could
    // return a category the user never picked.
    m_categoryId = chosen && chosen->isSelected() ? ULONG(chosen->data(Qt::UserRole).toLongLong()) : 0;
    QDialog::accept();
}

void CCategAddToDlg::OnNew()
{
    if (!m_categories)
        return;
    CCategAddDlg name(this);
    if (m_prompts.RunModal(&name) != QDialog::Accepted)
        return;
    ULONG id = 0;
    if (FAILED(m_categories->CreateCategory(frontend::ToCv(name.m_name), &id)))
        return;
    CItemIdList items;
    items.m_ids = m_items;
    (void)m_categories->AddItemsToCategory(&items, id);
    // The refill clears the list and its selection, so the new category still has to be clicked
    // before OK returns its id.
    Fill();
}
