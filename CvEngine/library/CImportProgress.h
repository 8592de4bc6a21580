// The progress object of the library's imports: the progress, status and cancel request of
// CProgressStatus, and the import report (IImportReport) of the files that failed and why.
// Reset clears both.
//
// Threads: as CProgressStatus; the report is guarded by its own mutex.
#pragma once

#include <mutex>
#include <vector>

#include "CProgressStatus.h"
#include "IImportReport.h"

class CImportProgress final : public CProgressStatus, public IImportReport {
public:
    CImportProgress() = default;

    DECLARE_CV_STANDALONE_IUNKNOWN
    // IID_IImportReport; nothing else (as the plain progress object).
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;

    HRESULT Reset() override;

    // IImportReport
    LONG GetFailedCount() override;
    HRESULT GetFailedFile(LONG index, CCVString* path, HRESULT* reason, CCVString* reasonText) override;
    HRESULT GetTrackCounts(LONG* imported, LONG* notFound) override;

    // The import's side: a file that was not taken in, with its reason (a CCatalog::kHr code).
    void AddFailure(const CCVString& path, HRESULT reason);
    void CountTrack(bool found);

private:
    struct Failure {
        CCVString path;
        HRESULT reason;
    };
    std::mutex m_mutex;
    std::vector<Failure> m_failures;
    LONG m_imported = 0;
    LONG m_notFound = 0;
};
