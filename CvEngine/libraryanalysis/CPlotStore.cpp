/*
 * Holds one item's overview bytes and answers level queries by averaging the bytes under a time
 * range. Load fills the buffer, length, rate and block size from a cache file; Unload drops only
 * the buffer and the loaded mark. GetLevel turns microseconds into frames, and GetLevelRange turns
 * frames into bytes. The two take the token separately, so an Unload between them gives level 0.
 */
#include "CPlotStore.h"

#include "CMemBuffer.h"
#include "CPlotFile.h"
#include "TimeConversion.h"

CPlotStore::CPlotStore(ULONG catalogId) : m_catalogId(catalogId) {}

CPlotStore::~CPlotStore()
{
    FreeData();
}

HRESULT CPlotStore::InternalQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualGUID(riid, IID_ITrackPlot) || IsEqualGUID(riid, IID_IUnknown)) {
        *ppv = static_cast<ITrackPlot*>(this);
        AddRef();
        return S_OK;
    }
    return CUnknownStandAlone::InternalQueryInterface(riid, ppv);
}

// Outside the destructor the token must be held. The pages are released with their old size, so
// m_bytes is cleared only afterwards.
void CPlotStore::FreeData()
{
    if (m_data != nullptr)
        CMemBuffer::ReleasePages(m_data, m_bytes);
    m_data = nullptr;
    m_bytes = 0;
}

BOOL CPlotStore::IsLoaded()
{
    CSingleThreadLock lock(&m_token);
    return m_loaded;
}

INT64 CPlotStore::GetLengthUs()
{
    CSingleThreadLock lock(&m_token);
    return m_lengthUs;
}

HRESULT CPlotStore::GetCatalogId(ULONG* catalogId)
{
    if (catalogId == nullptr)
        return E_POINTER;
    *catalogId = m_catalogId;
    return S_OK;
}

BOOL CPlotStore::Load(CPlotFile* file)
{
    if (IsLoaded())
        return TRUE;
    // Done before the token is taken, so level queries need not wait for ReadPlot.
    if (file == nullptr || !file->ReadPlot())
        return FALSE;
    CSingleThreadLock lock(&m_token);
    const UINT rate = file->GetSampleRate() != 0 ? file->GetSampleRate() : 1;
    m_sampleRate = rate;
    const INT64 length = SamplesToMicroseconds(file->GetFrameCount(), rate);
    if (length != 0)
        m_lengthUs = length;
    FreeData();
    const DWORD size = file->GetPlotByteCount();
    BYTE* data = size != 0 ? static_cast<BYTE*>(CMemBuffer::AllocatePages(size)) : nullptr;
    if (data == nullptr)
        return FALSE;
    WORD framesPerByte = 0;
    if (!file->ReadPlotData(data, &framesPerByte)) {
        // The new pages are not yet in m_data, so FreeData would never release them.
        CMemBuffer::ReleasePages(data, size);
        return FALSE;
    }
    m_data = data;
    m_bytes = size;
    if (framesPerByte != 0)
        m_framesPerByte = framesPerByte;
    // The rebuild request is the manager's (cleared under its lock when a load succeeds).
    m_loaded = TRUE;
    return m_loaded;
}

void CPlotStore::Unload()
{
    CSingleThreadLock lock(&m_token);
    FreeData();
    m_loaded = FALSE;
}

// With B frames per byte, frames map to bytes rounded to the nearest block: first =
// (firstFrame + B/2) / B, end likewise. A range ending at or past the last byte gives 0; a range
// inside one byte gives that byte; otherwise the mean of bytes first .. end - 1.
BYTE CPlotStore::GetLevelRange(INT64 firstFrame, INT64 endFrame)
{
    CSingleThreadLock lock(&m_token);
    if (m_data == nullptr || m_bytes == 0)
        return 0;
    // Never 0 as a divisor: it starts at 1 and Load stores only nonzero values. With b = 100,
    // frames 149 to 260 give first = 199 / 100 = 1 and end = 310 / 100 = 3, so bytes 1 and 2 are
    // averaged.
    const UINT64 b = m_framesPerByte;
    const UINT64 h = b / 2;
    const UINT64 first = (static_cast<UINT64>(firstFrame) + h) / b;
    const UINT64 end = (static_cast<UINT64>(endFrame) + h) / b;
    if (end >= m_bytes)
        return 0;
    if (first == end)
        return m_data[first];
    if (first > end)
        return 0;
    UINT64 sum = 0;
    for (UINT64 i = first; i < end; ++i)
        sum += m_data[i];
    const UINT64 mean = sum / (end - first);
    return static_cast<BYTE>(mean > 255 ? 255 : mean);
}

HRESULT CPlotStore::GetLevel(INT64 startUs, INT64 endUs, BOOL looped, BYTE* level, BOOL* crossesEnd)
{
    if (level == nullptr || crossesEnd == nullptr)
        return E_POINTER;
    INT64 length = 0;
    UINT rate = 1;
    {
        CSingleThreadLock lock(&m_token);
        if (!m_loaded)
            return S_FALSE;
        length = m_lengthUs > 0 ? m_lengthUs : 1;
        rate = m_sampleRate;
    }
    *crossesEnd = FALSE;
    if (looped) {
        // Division rounds toward zero, so in a 10 s track -1 s and 1 s both fall in lap 0; the
        // sign test catches that crossing.
        if (startUs / length != endUs / length || (startUs < 0 && endUs > 0)) {
            *level = 0;
            *crossesEnd = TRUE;
            return S_OK;
        }
        if (startUs < 0)
            startUs += (-startUs / length + 1) * length;
        if (endUs < 0)
            endUs += (-endUs / length + 1) * length;
        startUs %= length;
        endUs %= length;
        // In a 10 s track, -2 s to 0 s wraps to 8 s and 0 s, so the end is raised to the start.
        if (endUs < startUs)
            endUs = startUs;
    } else if (startUs > endUs || endUs < 0 || startUs > length) {
        *level = 0;
        return S_OK;
    }
    // A start before the track reads from its first frame.
    const INT64 firstFrame = startUs > 0 ? static_cast<INT64>(static_cast<__int128>(rate) * startUs / 1000000) : 0;
    // The 128-bit product keeps long positions from overflowing; at 44100 Hz, 500000 us is frame
    // 22050.
    const INT64 endFrame = static_cast<INT64>(static_cast<__int128>(rate) * endUs / 1000000);
    *level = GetLevelRange(firstFrame, endFrame);
    return S_OK;
}
