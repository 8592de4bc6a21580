/*
 * Gives the outputs their common state handling and thread start, with plain default answers for
 * operations a sink may not support. An input stored by SetInput is picked up when StartThread
 * launches ThreadProc, which brackets the derived class's Run with BeginOutput and EndOutput. Play
 * only posts a request flag; the derived class's code has to act on it and set the playing flag.
 */
#include "CPlayerOutput.h"

#include "CCVFile.h"

CPlayerOutput::CPlayerOutput() = default;

CPlayerOutput::~CPlayerOutput()
{
    m_stopEvent.Set();
    // The thread holds a reference until it ends, so the count reaches zero here either after
    // it has ended or on the thread itself, in ThreadProc's last Release; that one must not
    // wait for itself.
    if (m_thread.GetHandle() && m_threadId.load() != GetCurrentThreadId())
        m_thread.Wait();
    if (IPlayerInput* input = m_input.exchange(nullptr))
        input->Release();
    if (m_callback) {
        m_callback->Release();
        m_callback = nullptr;
    }
}

HRESULT CPlayerOutput::IsOpen()
{
    return m_open.load() ? S_OK : S_FALSE;
}

HRESULT CPlayerOutput::IsPlaying()
{
    return m_playing.load() ? S_OK : S_FALSE;
}

HRESULT CPlayerOutput::SetBufferSize(DWORD bytes)
{
    if (bytes < kMinBufferBytes)
        bytes = kMinBufferBytes;
    if (bytes > kMaxBufferBytes)
        bytes = kMaxBufferBytes;
    m_bufferSize = bytes;
    return S_OK;
}

DWORD CPlayerOutput::RoundBufferSize(DWORD asked)
{
    // Clearing the low 8 bits rounds down: 20000 gives 19968. 14200 gives 14080, which is under
    // the minimum, so 14112 is returned although it is no multiple of 256.
    asked &= ~DWORD(255);
    if (asked < kMinBufferBytes)
        return kMinBufferBytes;
    return asked > kMaxBufferBytes ? kMaxBufferBytes & ~DWORD(255) : asked;
}

HRESULT CPlayerOutput::Open()
{
    return S_OK;
}

HRESULT CPlayerOutput::SetProfile(DWORD)
{
    return S_FALSE;
}

HRESULT CPlayerOutput::AddTrack(ULONGLONG, const CCVString*, const CCVString*, const CCVString*)
{
    return S_FALSE;
}

HRESULT CPlayerOutput::Play()
{
    // A request still pending or already granted is not posted twice; the caller gets S_FALSE.
    if (m_playRequest.load() || m_playing.load())
        return S_FALSE;
    m_playRequest.store(1);
    return S_OK;
}

HRESULT CPlayerOutput::GetProfile(int, DWORD*, CCVString*, DWORD*)
{
    return E_NOTIMPL;
}

HRESULT CPlayerOutput::OpenFile(const CCVString*, BOOL)
{
    return E_NOTIMPL;
}

HRESULT CPlayerOutput::Stop()
{
    return E_NOTIMPL;
}

HRESULT CPlayerOutput::SetInput(IPlayerInput* input, int)
{
    if (IPlayerInput* old = m_input.exchange(nullptr))
        old->Release();
    if (input) {
        input->AddRef();
        m_input.store(input);
    }
    return S_OK;
}

HRESULT CPlayerOutput::RemoveInput(IPlayerInput* input)
{
    IPlayerInput* held = m_input.load();
    // Only the call that swaps the pointer out releases it, so the stored reference is given back
    // once. A different input stays in place, and the answer is still S_OK.
    if (held && held == input && m_input.compare_exchange_strong(held, nullptr))
        held->Release();
    return S_OK;
}

HRESULT CPlayerOutput::SetCallback(IProgressStatus* status)
{
    // A callback can be set once and is kept until destruction; passing null leaves the slot free
    // for a later call.
    if (m_callback)
        return E_FAIL;
    m_callback = status;
    if (status)
        status->AddRef();
    return S_OK;
}

HRESULT CPlayerOutput::Close()
{
    return S_OK;
}

HRESULT CPlayerOutput::ToggleSharedRender()
{
    return E_NOTIMPL;
}

int CPlayerOutput::StartThread(double priority)
{
    // Taken before the start, because the new thread may finish and drop this reference before
    // Start returns.
    AddRef();
    if (m_thread.Start(&CPlayerOutput::ThreadProc, this, priority) != 0) {
        Release();
        return -1;
    }
    return 0;
}

BOOL CPlayerOutput::WaitThread(DWORD ms)
{
    if (!m_thread.GetHandle() || m_threadId.load() == GetCurrentThreadId())
        return TRUE;
    return m_thread.WaitTimeout(ms);
}

unsigned CPlayerOutput::ThreadProc(void* context)
{
    auto* self = static_cast<CPlayerOutput*>(context);
    self->m_threadId.store(GetCurrentThreadId());
    IPlayerInput* input = self->m_input.load();
    if (input) {
        input->AddRef();
        input->BeginOutput();
    }
    self->m_threadInput = input;
    self->Run();
    self->m_threadInput = nullptr;
    if (input) {
        input->EndOutput();
        input->Release();
    }
    // This may delete the object, so self must not be touched afterwards.
    self->Release();
    return 0;
}

BOOL HasFreeDiskSpace(const CCVString& path, ULONGLONG bytes)
{
    // IsDiskSpaceLow answers FALSE (space enough) without a separator or when the free space
    // cannot be read, which is this answer's rule too.
    return IsDiskSpaceLow(path.GetText(), INT64(bytes & 0x7FFFFFFFFFFFFFFFull)) ? FALSE : TRUE;
}
