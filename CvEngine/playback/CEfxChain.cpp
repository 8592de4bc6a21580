#include "CEfxChain.h"

#include "CLocalCoCreate.h"

CEfxChain::CEfxChain()
{
    void* pv = nullptr;
    if (SUCCEEDED(g_localCoCreate.CreateInstance(CLSID_EffectHost, IID_IEffectHost, &pv)) && pv != nullptr) {
        IEffectHost* host = static_cast<IEffectHost*>(pv);
        if (SUCCEEDED(host->Initialize()))
            m_pHost = host;
        else
            host->Release();
    }
}

CEfxChain::~CEfxChain()
{
    Unload();
}

HRESULT CEfxChain::InternalQueryInterface(REFIID riid, void** ppv)
{
    return CUnknownStandAlone::InternalQueryInterface(riid, ppv);
}

HRESULT CEfxChain::Process(float* samples, int frames, int discontinuity, float tempoBpm, double musicalPosition)
{
    // Never waits: a busy chain (a UI call in progress) lets this block through unchanged.
    if (!m_token.TryLock())
        return S_FALSE;
    const HRESULT hr = m_pHost ? m_pHost->Process(samples, frames, discontinuity, tempoBpm, musicalPosition) : S_FALSE;
    m_token.Unlock();
    return hr;
}

HRESULT CEfxChain::SetParameter(int instance, int index, float value)
{
    if (!m_token.TryLock())
        return S_FALSE;
    const HRESULT hr = m_pHost ? m_pHost->SetParameter(instance, index, value, 0, 0) : S_FALSE;
    m_token.Unlock();
    return hr;
}

HRESULT CEfxChain::Configure(IEfxCallback* callback, int trackId)
{
    m_token.Lock();
    const HRESULT hr = m_pHost ? m_pHost->Attach(callback, trackId) : S_FALSE;
    m_token.Unlock();
    return hr;
}

HRESULT CEfxChain::SetFormat(const WAVEFORMATEX* format, int frames)
{
    m_token.Lock();
    if (m_pHost)
        (void)m_pHost->SetFormat(format, frames);
    m_token.Unlock();
    return E_FAIL;
}

HRESULT CEfxChain::GetHost(IEffectHost** host)
{
    if (host == nullptr)
        return E_POINTER;
    m_token.Lock();
    *host = m_pHost;
    if (m_pHost)
        m_pHost->AddRef();
    m_token.Unlock();
    return *host ? S_OK : E_FAIL;
}

void CEfxChain::Unload()
{
    m_token.Lock();
    IEffectHost* host = m_pHost;
    m_pHost = nullptr;
    if (host)
        (void)host->Attach(nullptr, -1);
    m_token.Unlock();
    // The last release (and the host's teardown) runs outside the lock: the render side sees
    // no host from here on and never waits for it.
    if (host)
        host->Release();
}
