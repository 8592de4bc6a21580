/*
 * Uses m_db as the mark of an open transaction: set when the begin succeeds and cleared by a
 * successful commit, it tells the destructor whether to roll back.
 */
#include "CCatalogDbTransaction.h"

#include "CDatabaseWrapper.h"

CCatalogDbTransaction::CCatalogDbTransaction(CDatabaseWrapper* db)
{
    if (db != nullptr && db->BeginTransaction() == SQLITE_OK)
        m_db = db;
}

CCatalogDbTransaction::~CCatalogDbTransaction()
{
    if (m_db != nullptr)
        m_db->RollbackTransaction();
}

BOOL CCatalogDbTransaction::Commit()
{
    if (m_db == nullptr || m_db->CommitTransaction() != SQLITE_OK)
        return FALSE;
    m_db = nullptr;
    return TRUE;
}
