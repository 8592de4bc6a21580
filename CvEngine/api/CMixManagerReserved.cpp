// The two interface slots without an operation (ReservedTransport, ReservedTweak): each
// answers E_NOTIMPL and changes nothing.
#include "CMixManager.h"

HRESULT CMixManager::ReservedTransport()
{
    return E_NOTIMPL;
}

HRESULT CMixManager::ReservedTweak()
{
    return E_NOTIMPL;
}

