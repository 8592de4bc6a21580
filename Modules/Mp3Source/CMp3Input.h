// Random-access reads of the decoder's input (a music file, or a block in memory for tests and
// fuzzing) through one read-ahead buffer. The frame scanner and the frame decoder both read
// through it: every read names its own offset, so neither disturbs the other's position.
//
// Threads: one thread at a time (the reader that owns it).
#pragma once

#include <memory>
#include <vector>

#include "File.h"
#include "WinTypes.h"

class CMp3Input {
public:
    CMp3Input();
    ~CMp3Input();

    // Takes the file (already open for reading) and reads its length once. E_POINTER for a
    // NULL file, E_FAIL when the length cannot be read, E_OUTOFMEMORY without a buffer.
    HRESULT Attach(std::unique_ptr<CFile> file);
    // Closes the file; reads fail from then on.
    void Detach();
    bool IsAttached() const { return m_pFile != nullptr; }

    ULONGLONG GetLength() const { return m_length; }

    // Copies up to count bytes at offset into buffer; *got receives the number copied, fewer
    // than count only where the input ends. E_FAIL when not attached or the file cannot be
    // read (*got is then 0).
    HRESULT ReadAt(ULONGLONG offset, BYTE* buffer, size_t count, size_t* got);

    CMp3Input(const CMp3Input&) = delete;
    CMp3Input& operator=(const CMp3Input&) = delete;

private:
    // Frames are a few hundred bytes: one buffer serves dozens of them per file read.
    static constexpr size_t kBufferBytes = 64 * 1024;

    std::unique_ptr<CFile> m_pFile;
    ULONGLONG m_length = 0;
    std::vector<BYTE> m_buffer;
    ULONGLONG m_bufferStart = 0;
    size_t m_bufferBytes = 0;
};
