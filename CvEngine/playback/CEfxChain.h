// One effect-host object used as an effect chain on the render path: the stream's master chain
// or a play item's track chain. The host comes from the module loader (EffectHost.so); without
// the module there is no host and every block passes through unchanged.
//
// Threads: Process and SetParameter run on the render thread, every other operation on the UI
// thread. Both sides take the chain's lock, so two threads never call the host through the same
// chain at once; the render side only tries it: when the lock is busy (Unload or Configure in
// progress) the block passes through unchanged (S_FALSE), so the render thread never waits,
// allocates or does I/O here.
#pragma once

#include "CUnknownStandAlone.h"
#include "CSingleThreadToken.h"
#include "IEffectHost.h"

class CEfxChain : public CUnknownStandAlone {
public:
    // Creates and initialises the host (CLSID_EffectHost / IID_IEffectHost); none when the
    // module or class is missing or Initialize fails. One reference for the caller.
    CEfxChain();
    // Releases the host when Unload has not.
    ~CEfxChain() override;

    // Answers no interface of its own.
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;

    // Render thread. The host's Process; S_FALSE without host or while the chain is busy (the
    // block is then unchanged).
    HRESULT Process(float* samples, int frames, int discontinuity, float tempoBpm, double musicalPosition);
    // Render thread. The host's SetParameter(instance, index, value, 0, 0); S_FALSE without host
    // or while the chain is busy.
    HRESULT SetParameter(int instance, int index, float value);
    // The callback through which parameter changes come back and the track id (-1 the master
    // chain); (NULL, -1) detaches. The host's Attach; S_FALSE without host.
    HRESULT Configure(IEfxCallback* callback, int trackId);
    // Passes the format to the host and answers E_FAIL whatever the host returns (callers
    // ignore the result).
    HRESULT SetFormat(const WAVEFORMATEX* format, int frames);
    // *host = the host with an added reference (owned by the caller); E_FAIL (and NULL) without
    // host, E_POINTER for a NULL out.
    HRESULT GetHost(IEffectHost** host);
    // Detaches the host (Attach(NULL, -1)) and releases it; later calls act as without host.
    void Unload();

private:
    CSingleThreadToken m_token;      // the chain's lock (see the threads note above)
    IEffectHost* m_pHost = nullptr;  // one reference; NULL without module or after Unload
};
