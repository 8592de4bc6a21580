// The decoder's input (a music file, or a block in memory for tests and fuzzing) as the
// byte stream that libavformat reads: an AVIOContext whose reads and seeks go to the file.
// A failed file read is remembered, so that the decoder can tell damage in the data (which
// the demuxer passes over) from a file that cannot be read.
//
// Threads: one thread at a time (the reader that owns it).
#pragma once

#include <memory>

extern "C" {
#include <libavformat/avio.h>
}

#include "File.h"
#include "WinTypes.h"

class CAvInput {
public:
    CAvInput();
    ~CAvInput();

    // Takes the file (already open for reading) and makes the byte stream, positioned at the
    // start. E_POINTER for a NULL file, E_FAIL when the length cannot be read, E_OUTOFMEMORY.
    HRESULT Attach(std::unique_ptr<CFile> file);
    // Frees the byte stream and closes the file.
    void Detach();

    // The byte stream, owned by this object; NULL when not attached.
    AVIOContext* GetContext() const { return m_pContext; }
    ULONGLONG GetLength() const { return m_length; }
    // Back to the first byte, for a demuxer that starts over. E_FAIL when not attached.
    HRESULT Rewind();
    // TRUE once a read of the file has failed (not merely reached its end).
    bool HasReadFailed() const { return m_readFailed; }
    // Copies up to count bytes at offset into buffer, beside the byte stream (whose position
    // stays); *got receives the number copied, fewer only where the file ends. E_FAIL when not
    // attached or the file cannot be read.
    HRESULT ReadAt(ULONGLONG offset, BYTE* buffer, UINT count, UINT* got);

    CAvInput(const CAvInput&) = delete;
    CAvInput& operator=(const CAvInput&) = delete;

private:
    static constexpr int kBufferBytes = 64 * 1024;

    static int ReadCallback(void* opaque, uint8_t* buffer, int size);
    static int64_t SeekCallback(void* opaque, int64_t offset, int whence);

    std::unique_ptr<CFile> m_pFile;
    AVIOContext* m_pContext = nullptr;
    ULONGLONG m_length = 0;
    ULONGLONG m_position = 0;
    bool m_readFailed = false;
};
