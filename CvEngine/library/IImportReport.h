// What an import leaves to be shown beside its progress: the files it could not take into the
// library, each with why (a CCatalog::kHr reason and its words), and, for the iTunes import,
// how many tracks were imported and how many files were not found. The progress object an
// import hands out answers it (QueryInterface with IID_IImportReport).
//
// Threads: the import's worker adds; any thread reads. Everything is cleared when the progress
// object is reset for a new run.
#pragma once

#include "CCVString.h"
#include "Unknown.h"

// {D246033E-30CC-4BF4-8473-01048C68F5D2}
constexpr IID IID_IImportReport = {0xD246033E, 0x30CC, 0x4BF4, {0x84, 0x73, 0x01, 0x04, 0x8C, 0x68, 0xF5, 0xD2}};

class IImportReport : public IUnknown {
public:
    // The number of files not imported so far.
    virtual LONG GetFailedCount() = 0;
    // The path of the failed file at index, its reason code and the words for it ("not audio",
    // "unreadable", "path too long", "not a regular file", ...). Any output may be NULL.
    // S_OK; E_INVALIDARG past the end.
    virtual HRESULT GetFailedFile(LONG index, CCVString* path, HRESULT* reason, CCVString* reasonText) = 0;
    // The tracks of an iTunes library now in the library (added or there already) and those
    // whose file was found nowhere. Either output may be NULL. S_OK.
    virtual HRESULT GetTrackCounts(LONG* imported, LONG* notFound) = 0;

protected:
    ~IImportReport() = default;
};
