// Writes an ASF file anew with an edited header: the header object from the model, then every
// byte that followed the old header (the data object and the index objects) copied unchanged,
// with the file size in the file properties object fixed to the new length. The new file is
// written to a temporary file in the same folder and renamed over the old one only when it is
// complete and flushed (CAtomicFileWriter), so a failure at any step leaves the old file
// byte-identical and no temporary file behind.
//
// Threads: one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "CAtomicFileWriter.h"
#include "WinTypes.h"

class CAsfHeader;
class CFile;

class CAsfFileRewriter {
public:
    // Rewrites utf8Path: header (its file size set to the new length; the model is changed so)
    // and the bytes of source from oldHeaderSize to its end. S_OK; the failing step's result
    // otherwise (the old file untouched).
    HRESULT Rewrite(const std::string& utf8Path, CAsfHeader& header, CFile& source, ULONGLONG oldHeaderSize);

    // Test hook: the nth call of step fails with error (see CAtomicFileWriter::InjectFault).
    void InjectFault(CAtomicFileWriter::Step step, int error, int nth = 1);

private:
    static constexpr size_t kCopyBytes = size_t(1) << 20;

    bool m_faultSet = false;
    CAtomicFileWriter::Step m_faultStep = CAtomicFileWriter::Step::Create;
    int m_faultError = 0;
    int m_faultNth = 1;
};
