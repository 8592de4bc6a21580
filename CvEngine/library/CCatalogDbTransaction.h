// A scoped transaction on the library connection: begun by the constructor, rolled back by the
// destructor unless Commit succeeded. Nests (the connection counts the depth), so a method
// that runs in a transaction may call another that opens its own.
#pragma once

#include "WinTypes.h"

class CDatabaseWrapper;

class CCatalogDbTransaction {
public:
    explicit CCatalogDbTransaction(CDatabaseWrapper* db);
    // Rolls back when not committed.
    virtual ~CCatalogDbTransaction();
    CCatalogDbTransaction(const CCatalogDbTransaction&) = delete;
    CCatalogDbTransaction& operator=(const CCatalogDbTransaction&) = delete;

    // FALSE when the transaction could not be begun.
    BOOL IsActive() const { return m_db != nullptr; }
    // Commits and forgets the connection. FALSE when the commit failed (the destructor then
    // rolls back) or nothing was begun.
    BOOL Commit();

private:
    CDatabaseWrapper* m_db = nullptr;
};
