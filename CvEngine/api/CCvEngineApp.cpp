/*
 * Passes lock, unlock, read and wait calls straight to the module's live count functions, holding
 * no state itself.
 */
#include "CCvEngineApp.h"

#include "ModuleLiveCount.h"

LONG CCvEngineApp::LockModule()
{
    return ModuleLiveCountLock();
}

LONG CCvEngineApp::UnlockModule()
{
    return ModuleLiveCountUnlock();
}

LONG CCvEngineApp::GetLockCount()
{
    return ModuleLiveCountGet();
}

BOOL CCvEngineApp::WaitForLockCount(LONG limit, DWORD milliseconds)
{
    return ModuleLiveCountWaitAtMost(limit, milliseconds);
}
