#include "CProgressStatus.h"

CProgressStatus::CProgressStatus()
{
    Reset();
}

CProgressStatus::~CProgressStatus() = default;

HRESULT CProgressStatus::GetStatusText(CCVString& text)
{
    CSingleThreadLock lock(&m_token);
    // A copy of the characters, not a shared buffer: the caller's string must not keep a
    // reference into state that the worker replaces under the lock.
    text = CCVString(m_text.View());
    return S_OK;
}

HRESULT CProgressStatus::GetProgress(float* fraction)
{
    if (fraction == nullptr)
        return E_INVALIDARG;
    CSingleThreadLock lock(&m_token);
    *fraction = m_fraction;
    return S_OK;
}

HRESULT CProgressStatus::GetCompletion()
{
    if (m_error.load())
        return E_FAIL;
    return m_complete.load() ? S_OK : S_FALSE;
}

HRESULT CProgressStatus::IsCancelRequested()
{
    return m_cancelRequested.load() ? S_OK : S_FALSE;
}

HRESULT CProgressStatus::RequestCancel()
{
    m_cancelRequested.store(TRUE);
    return S_OK;
}

HRESULT CProgressStatus::Reset()
{
    CSingleThreadLock lock(&m_token);
    m_cancelRequested.store(FALSE);
    m_complete.store(FALSE);
    m_error.store(FALSE);
    m_errorCode.store(S_OK);
    m_userValue.store(0);
    m_fraction = 0.0f;
    m_text.Empty();
    return S_OK;
}

HRESULT CProgressStatus::SetProgress(float fraction)
{
    CSingleThreadLock lock(&m_token);
    m_fraction = fraction;
    return S_OK;
}

HRESULT CProgressStatus::SetStatusText(const CCVString& text)
{
    // Copied outside the lock, swapped in under it; the caller's buffer is never shared.
    CCVString copy(text.View());
    CSingleThreadLock lock(&m_token);
    m_text = std::move(copy);
    return S_OK;
}

HRESULT CProgressStatus::SetError(HRESULT code)
{
    // The code first, so a watcher that sees the flag reads the code that goes with it.
    m_errorCode.store(code);
    m_error.store(TRUE);
    return S_OK;
}

HRESULT CProgressStatus::GetError(HRESULT* code)
{
    if (code == nullptr)
        return E_INVALIDARG;
    *code = m_errorCode.load();
    return S_OK;
}

HRESULT CProgressStatus::SetComplete()
{
    m_complete.store(TRUE);
    return S_OK;
}

HRESULT CProgressStatus::SetUserValue(LONG value)
{
    m_userValue.store(value);
    return S_OK;
}

HRESULT CProgressStatus::GetUserValue(LONG* value)
{
    if (value == nullptr)
        return E_INVALIDARG;
    *value = m_userValue.load();
    return S_OK;
}
