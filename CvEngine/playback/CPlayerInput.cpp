/*
 * Gives stream stages a shared reference count and refuses every interface query.
 */
#include "CPlayerInput.h"

CPlayerInput::CPlayerInput() = default;

CPlayerInput::~CPlayerInput() = default;

HRESULT CPlayerInput::QueryInterface(REFIID, void** ppv)
{
    if (ppv != nullptr)
        *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CPlayerInput::AddRef()
{
    return ULONG(m_count.fetch_add(1) + 1);
}

ULONG CPlayerInput::Release()
{
    // Kept in a local because m_count no longer exists after the delete.
    const LONG n = m_count.fetch_sub(1) - 1;
    if (n == 0)
        delete this;
    return ULONG(n);
}

HRESULT CPlayerInput::Render(BYTE*, DWORD, BOOL)
{
    return E_FAIL;
}
