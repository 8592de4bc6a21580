#include "CCvEngineApp.h"

#include <atomic>

namespace {
std::atomic<LONG> g_moduleLocks{0};
}

LONG CCvEngineApp::LockModule()
{
    return g_moduleLocks.fetch_add(1) + 1;
}

LONG CCvEngineApp::UnlockModule()
{
    return g_moduleLocks.fetch_sub(1) - 1;
}

LONG CCvEngineApp::GetLockCount()
{
    return g_moduleLocks.load();
}
