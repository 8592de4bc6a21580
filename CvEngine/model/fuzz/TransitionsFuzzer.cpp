// Reads arbitrary bytes as a transitions file and walks every template read.
#include <cstddef>
#include <cstdint>

#include "CTransTemplateMgr.h"

// The load result is discarded, so the walk covers whatever the manager holds, even after a failed
// load; each entry must be fetched by index and found by its own name, or the trap stops the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CTransTemplateMgr mgr;
    (void)mgr.LoadFromText(reinterpret_cast<const char*>(data), size, -1);
    for (LONG i = 0; i < mgr.GetCount(); ++i) {
        CSmartPtr<CTransTemplate> t;
        if (!mgr.GetAt(i, &t))
            __builtin_trap();
        CMusicTime length;
        (void)t->GetOutroLength(&length);
        (void)t->IntroHasKind(0xFFFFFFFF);
        CSmartPtr<CTransTemplate> found;
        if (!mgr.FindByName(t->GetName(), &found))
            __builtin_trap();
    }
    CSmartPtr<CTransTemplate> def;
    (void)mgr.GetDefault(&def);
    LONG pause = -1;
    (void)mgr.FindPauseTemplate(&pause);
    return 0;
}
