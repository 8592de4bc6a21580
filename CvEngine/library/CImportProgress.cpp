/*
 * Gathers the outcome of an import beside the progress that the base class keeps. The import
 * writes through AddFailure and CountTrack, while readers fetch counts and copies of single
 * entries. Each call takes m_mutex by itself, so two reads in a row may show different states of a
 * running import.
 */
#include "CImportProgress.h"

#include "CCatalog.h"

HRESULT CImportProgress::InternalQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualGUID(riid, IID_IImportReport)) {
        *ppv = static_cast<IImportReport*>(this);
        AddRef();
        return S_OK;
    }
    return E_FAIL;
}

HRESULT CImportProgress::Reset()
{
    {
        // The inner block releases m_mutex before the base class resets, so the two steps are not
        // one atomic change.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_failures.clear();
        m_imported = 0;
        m_notFound = 0;
    }
    return CProgressStatus::Reset();
}

LONG CImportProgress::GetFailedCount()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return LONG(m_failures.size());
}

HRESULT CImportProgress::GetFailedFile(LONG index, CCVString* path, HRESULT* reason, CCVString* reasonText)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Failures are only appended between resets, so an index below an earlier GetFailedCount stays
    // valid until Reset.
    if (index < 0 || size_t(index) >= m_failures.size())
        return E_INVALIDARG;
    const Failure& failure = m_failures[size_t(index)];
    if (path != nullptr)
        *path = CCVString(failure.path.View());
    if (reason != nullptr)
        *reason = failure.reason;
    if (reasonText != nullptr)
        *reasonText = CCatalog::DescribeAddFailure(failure.reason);
    return S_OK;
}

HRESULT CImportProgress::GetTrackCounts(LONG* imported, LONG* notFound)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (imported != nullptr)
        *imported = m_imported;
    if (notFound != nullptr)
        *notFound = m_notFound;
    return S_OK;
}

void CImportProgress::AddFailure(const CCVString& path, HRESULT reason)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_failures.push_back({CCVString(path.View()), reason});
}

void CImportProgress::CountTrack(bool found)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // The conditional yields the member itself, not a copy, so the increment reaches the chosen
    // counter.
    ++(found ? m_imported : m_notFound);
}
