// Posting one UI update to the engine's queue group, as the library's service objects do it.
#pragma once

#include "IUiUpdateQueue.h"
#include "Unknown.h"

// Nothing when the engine answers no queue.
inline void PostEngineUiUpdate(IUnknown* engine, LONG code, ULONG value = 0)
{
    void* queue = nullptr;
    if (engine == nullptr || FAILED(engine->QueryInterface(IID_IUiUpdateQueue, &queue)) || queue == nullptr)
        return;
    static_cast<IUiUpdateQueue*>(queue)->PostMessageW(code, value, 0);
    static_cast<IUiUpdateQueue*>(queue)->Release();
}
