// The catalog database's category statements.
#include "CCatalogDb.h"

#include "CCatalogDbTransaction.h"
#include "CatalogRecordsets.h"

// Appends one descriptor per definition row, without members. The vector is not emptied first, and
// after a failed read it keeps the rows appended so far, so FALSE can come with a partly filled
// list.
BOOL CCatalogDb::LoadCategoryDescs(std::vector<CSmartPtr<CCategoryDesc>>* out)
{
    if (out == nullptr)
        return FALSE;
    CSingleThreadLock lock(&m_lock);
    CRecSetCategoryDefs rs(&m_db);
    HRESULT hr = rs.Open();
    while (SUCCEEDED(hr) && !rs.IsEOF()) {
        CSmartPtr<CCategoryDesc> desc(new CCategoryDesc);
        desc->m_categoryId = rs.m_categoryId;
        desc->m_name = rs.m_categoryName;
        desc->m_globalId = rs.m_categoryGlobalId;
        desc->m_lastUpdated = rs.m_lastUpdated;
        out->push_back(std::move(desc));
        hr = rs.MoveNext();
    }
    return SUCCEEDED(hr);
}

// A missing definition row gives FALSE before the category is touched. A failure while reading the
// members gives FALSE with the definition fields, and perhaps some members, already set.
BOOL CCatalogDb::LoadCategory(ICatalogDbCategory* category, LONG categoryId)
{
    if (category == nullptr)
        return FALSE;
    CSingleThreadLock lock(&m_lock);
    CRecSetCategoryDefs defs(&m_db);
    if (FAILED(defs.Open("WHERE [Category ID] = ?1", {categoryId})) || defs.IsEOF())
        return FALSE;
    category->SetName(defs.m_categoryName);
    category->SetCategoryId(defs.m_categoryId);
    category->SetGlobalId(defs.m_categoryGlobalId);
    category->SetLastUpdated(defs.m_lastUpdated);
    CRecSetCategoryMems mems(&m_db);
    HRESULT hr = mems.Open("WHERE [Category ID] = ?1", {categoryId});
    while (SUCCEEDED(hr) && !mems.IsEOF()) {
        // A member row names its item by global id or by local catalog id; SaveCategory sets just
        // one of them, so a null GUID marks a local member.
        if (!IsEqualGUID(mems.m_catalogGlobalId, GUID_NULL))
            category->AddMemberGlobalId(mems.m_catalogGlobalId);
        else
            category->AddMemberId(mems.m_catalogId);
        hr = mems.MoveNext();
    }
    return SUCCEEDED(hr);
}

// Appends to the text without clearing it: an item in Rock and Live adds "Rock|Live", in no
// promised order. An item in no category adds nothing and still gives TRUE.
BOOL CCatalogDb::GetItemCategoryNames(CCVString* text, LONG catalogId)
{
    if (text == nullptr)
        return FALSE;
    CSingleThreadLock lock(&m_lock);
    CDbStatement names;
    if (names.Prepare(m_db.GetHandle(),
                      "SELECT cd.[Category Name] FROM [Category Definitions] cd INNER JOIN [Category Membership] cm"
                      " ON cd.[Category ID] = cm.[Category ID] WHERE cm.[Catalog ID] = ?1",
                      {catalogId}) != SQLITE_OK)
        return FALSE;
    bool first = true;
    int rc;
    while ((rc = names.Step()) == SQLITE_ROW) {
        if (!first)
            text->AppendChar(u'|');
        text->AppendString(names.GetText(0));
        first = false;
    }
    // An error ends the loop too; only SQLITE_DONE shows that the names were read to the end.
    return rc == SQLITE_DONE;
}

// Adds the items that share a category with the given one, itself included. If item 5 is in
// category 1 with 6 and in category 2 with 6 and 9, the set gains 5, 6 and 9. An item in no
// category adds nothing and gives TRUE.
BOOL CCatalogDb::GetCategoryMemberships(LONG catalogId, std::set<LONG>* ids)
{
    if (ids == nullptr)
        return FALSE;
    CSingleThreadLock lock(&m_lock);
    CRecSetLongResult categories(&m_db);
    std::vector<LONG> categoryIds;
    HRESULT hr = categories.OpenStatement("SELECT [Category ID] FROM [Category Membership] WHERE [Catalog ID] = ?1",
                                          {catalogId});
    while (SUCCEEDED(hr) && !categories.IsEOF()) {
        categoryIds.push_back(categories.m_result);
        hr = categories.MoveNext();
    }
    if (FAILED(hr))
        return FALSE;
    for (LONG categoryId : categoryIds) {
        CRecSetLongResult members(&m_db);
        hr = members.OpenStatement("SELECT [Catalog ID] FROM [Category Membership] WHERE [Category ID] = ?1",
                                   {categoryId});
        while (SUCCEEDED(hr) && !members.IsEOF()) {
            ids->insert(members.m_result);
            hr = members.MoveNext();
        }
        if (FAILED(hr))
            return FALSE;
    }
    return TRUE;
}

BOOL CCatalogDb::DeleteItemMemberships(LONG catalogId)
{
    CSingleThreadLock lock(&m_lock);
    return Run("DELETE FROM [Category Membership] WHERE [Catalog ID] = ?1", {catalogId});
}

// Inserts or updates the definition and replaces the whole member list in one transaction. An id
// of -1, or one with no row, leads to an insert under a new id.
BOOL CCatalogDb::SaveCategory(ICatalogDbCategory* category)
{
    if (category == nullptr)
        return FALSE;
    const LONG categoryId = category->GetCategoryId();
    const CCVString name = category->GetName();
    const GUID globalId = category->GetGlobalId();
    const INT64 lastUpdated = category->GetLastUpdated();
    const std::vector<LONG> memberIds = category->GetMemberIds();
    const std::vector<GUID> memberGlobalIds = category->GetMemberGlobalIds();

    CSingleThreadLock lock(&m_lock);
    // Destructors run in reverse order, so on an early return the recordsets go first, then this
    // rolls back, and m_lock is released last.
    CCatalogDbTransaction transaction(&m_db);
    if (!transaction.IsActive())
        return FALSE;
    CRecSetCategoryDefs defs(&m_db);
    bool adding = true;
    if (categoryId != -1) {
        if (FAILED(defs.Open("WHERE [Category ID] = ?1", {categoryId})))
            return FALSE;
        adding = defs.IsEOF();
    }
    if (adding)
        defs.AddNew();
    else
        defs.Edit();
    defs.m_categoryName = name;
    defs.m_categoryGlobalId = globalId;
    defs.m_lastUpdated = lastUpdated;
    if (FAILED(defs.Update()))
        return FALSE;
    const LONG id = adding ? defs.GetNewId() : defs.m_categoryId;
    defs.Close();
    // The member list is rewritten, not merged: a member absent from the category's two lists
    // loses its row here.
    if (!Run("DELETE FROM [Category Membership] WHERE [Category ID] = ?1", {id}))
        return FALSE;
    CRecSetCategoryMems mems(&m_db);
    for (LONG member : memberIds) {
        mems.AddNew();
        mems.m_catalogId = member;
        mems.m_categoryId = id;
        if (FAILED(mems.Update()))
            return FALSE;
    }
    for (const GUID& member : memberGlobalIds) {
        mems.AddNew();
        mems.m_catalogGlobalId = member;
        mems.m_categoryId = id;
        if (FAILED(mems.Update()))
            return FALSE;
    }
    if (!transaction.Commit())
        return FALSE;
    // Done only after the commit, so a category whose save was rolled back keeps its old id.
    if (adding)
        category->SetCategoryId(id);
    return TRUE;
}

// Both deletes share a transaction, so a failure of the second also brings the members back.
BOOL CCatalogDb::DeleteCategory(LONG categoryId)
{
    CSingleThreadLock lock(&m_lock);
    CCatalogDbTransaction transaction(&m_db);
    if (!transaction.IsActive() || !Run("DELETE FROM [Category Membership] WHERE [Category ID] = ?1", {categoryId}) ||
        !Run("DELETE FROM [Category Definitions] WHERE [Category ID] = ?1", {categoryId}))
        return FALSE;
    return transaction.Commit();
}
