// The program's own reader of wave files: RIFF "WAVE" files holding integer PCM (8, 16, 24 or
// 32 bits), IEEE float (32 or 64 bits) or either of them under WAVE_FORMAT_EXTENSIBLE.
//
// States: created (count 1, no file) -> Open succeeds -> open (reads allowed) -> the last
// Release deletes the reader, which closes the file. A failed Open leaves the reader as it was
// created (no file, zero format and length: every Read fails); a reader holds one file in its
// life, so Open after a successful Open fails.
//
// Open indexes the RIFF tree (CRiffFile, which cuts every chunk back to its form and to the
// end of the file) and takes the first "fmt " chunk of the form and the first "data" chunk
// after it. The data length is that chunk's size as found in the file, rounded down to whole
// frames, so a truncated file reads as a shorter one.
//
// Reads go through a 128 KB buffer of our own; they do file I/O, so they belong on a worker
// thread, never on the audio thread. One thread uses a reader at a time.
#pragma once

#include <memory>

#include "CPcmReader.h"
#include "File.h"

class CRiffFile;

class CWaveReader final : public CPcmReader {
public:
    // Bytes of the read buffer.
    static constexpr UINT kIoBufferBytes = 0x20000;

    // Count 1 (the creator's reference), no file, not open.
    CWaveReader();

    // The reader is made with new and handed out as IPcmReader: E_NOINTERFACE for every id
    // (*ppv NULL).
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    // Deletes the reader when the count reaches exactly 0; returns the new count.
    ULONG Release() override;

    // Opens the wave file at path (UTF-16; forAnalysis is not used). S_OK; E_POINTER for a
    // NULL path; E_FAIL when a file is already held, the file cannot be read or is not a regular
    // file (a FIFO or a device is refused at once, never waited on), is not a RIFF
    // "WAVE" form, has no "fmt " chunk or no "data" chunk after it, or its format is not one
    // this reader supports: PCM of 8/16/24/32 bits or float of 32/64 bits (plain, or
    // extensible with a fmt chunk of at least 40 bytes and the PCM or float subformat), at
    // least one channel, a non-zero rate and a block align of exactly channels x bytes per
    // sample. E_OUTOFMEMORY when the buffer cannot be had.
    HRESULT Open(const WCHAR* path, BOOL forAnalysis) override;
    // Opens a wave file held in memory, with the results of Open. The block is read in place:
    // the caller keeps it unchanged and alive until the reader is deleted.
    HRESULT OpenMemory(const BYTE* data, UINT size);

    // See IPcmReader. An extensible format asked for without the extension is reported under
    // its subformat's plain tag (1 PCM, 3 IEEE float). E_POINTER when format is NULL.
    HRESULT GetFormat(WAVEFORMATEX* format, DWORD* bitsPerSecond) override;
    // See IPcmReader: silence (0x80 bytes for 8-bit data, else 0) stands for the bytes before
    // the data and past its end. E_POINTER when buffer is NULL and byteCount is not 0. On
    // failure the buffer's content is undefined.
    HRESULT Read(void* buffer, INT64 bytePosition, DWORD byteCount) override;
    // S_FALSE: the file stays open until the reader is deleted.
    HRESULT Close() override;

    // File offset of the first data byte (0 before a successful open).
    DWORD GetDataOffset() const { return m_dataOffset; }

private:
    ~CWaveReader() override;

    // Returns hr; on failure first drops the file and everything read from it.
    [[nodiscard]] HRESULT FinishOpen(HRESULT hr);
    // The steps of Open after the file is at hand: header, chunk index, format, data chunk.
    [[nodiscard]] HRESULT OpenFrom(std::unique_ptr<CFile> file, CRiffFile& riff);
    // Reads the first min(size, 40) bytes of the form's child ordinal into m_format and checks
    // that this reader supports the format.
    [[nodiscard]] HRESULT ReadFormatChunk(CRiffFile& riff, int ordinal);
    // TRUE when the form's child ordinal is a plain chunk (not a list) with that id.
    [[nodiscard]] bool IsChunk(CRiffFile& riff, int ordinal, DWORD id);
    // Reads count bytes of the file at offset through the buffer; E_FAIL when the file ends
    // first or cannot be read.
    [[nodiscard]] HRESULT ReadFileBytes(ULONGLONG offset, BYTE* buffer, UINT count);

    // In place of the multimedia I/O handle: NULL until Open has a file.
    std::unique_ptr<CFile> m_pFile;
    DWORD m_dataOffset = 0;
    BOOL m_8bit = FALSE;

    std::unique_ptr<BYTE[]> m_pIoBuffer;
    ULONGLONG m_bufferStart = 0; // file offset of m_pIoBuffer[0]
    UINT m_bufferBytes = 0;      // valid bytes in m_pIoBuffer
};
