// Writes a RIFF WAVE file of PCM (or float) samples in a given format: a placeholder header at
// Open, the sample bytes appended as they come by Write, the real header at Close.
//
// The file layout is the canonical 44-byte header (RIFF, file length - 8, WAVE, "fmt " of 16
// bytes holding the first 16 bytes of the format, "data", file length - 44) and the data.
//
// States: closed --Open--> open (placeholder header written) --Write...--> open
//         --Close--> closed (header rewritten, PostProcess run, file closed).
// A failed Write (a full disk, or data past the 4 GiB a wave header can describe) puts the
// writer in a failed state: the bytes that did reach the file are counted, later writes are
// refused with the same code, and Close still writes a header that describes what is in the
// file, so the recording up to the failure stays readable.
//
// The writer writes the path it is given in place; callers that need the target to appear only
// when complete open it on a temporary name and rename it afterwards.
//
// One thread at a time (the recording thread while recording, then the thread that closes it);
// GetBytesWritten and GetSeconds may be read from another thread while Write runs.
#pragma once

#include <atomic>

#include "CCVFile.h"
#include "CCVString.h"
#include "WaveFormat.h"
#include "WinTypes.h"

class CWaveWriter {
public:
    static constexpr UINT kHeaderBytes = 44;
    // HRESULT_FROM_WIN32(ERROR_DISK_FULL): the disk (or the file size limit) is full.
    static constexpr HRESULT kHrDiskFull = static_cast<HRESULT>(0x80070070u);
    // HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE): more data than a wave header's 32-bit sizes hold.
    static constexpr HRESULT kHrFileTooLarge = static_cast<HRESULT>(0x800700DFu);
    // The largest file a 44-byte header can describe (the RIFF size, length - 8, is 32-bit).
    static constexpr ULONGLONG kMaxFileBytes = 0xFFFFFFFFull + 8;

    CWaveWriter();
    virtual ~CWaveWriter();

    CWaveWriter(const CWaveWriter&) = delete;
    CWaveWriter& operator=(const CWaveWriter&) = delete;

    // Keeps the format, creates (or truncates) path for reading and writing and writes the
    // placeholder header. S_OK; E_POINTER for a NULL format; E_FAIL when the file cannot be
    // created or the header cannot be written (then nothing stays open). A writer still open
    // is closed first (see Close).
    HRESULT Open(const CCVString& path, const WAVEFORMATEX* format);
    // Appends bytes of sample data. S_OK when all were written. Otherwise the failure, with
    // GetBytesWritten counting the bytes that reached the file: E_FAIL when not open,
    // kHrDiskFull for a full disk or file size limit, kHrFileTooLarge when the data would pass
    // kMaxFileBytes (nothing written then), E_FAIL for other write errors. After a failure every
    // later call returns the first failure without writing.
    HRESULT Write(DWORD bytes, const void* data);
    // Writes the header for the file's current length (when the file has at least 44 bytes),
    // runs PostProcess, closes the file. S_OK; S_FALSE when nothing was open; otherwise the
    // first failure: E_FAIL when the header could not be written (the placeholder stays), or the
    // failure PostProcess reported through SetPostProcessResult. The file is closed in any case.
    HRESULT Close();
    // Fills header for a file of length bytes. FALSE when length < 44 or longer than
    // kMaxFileBytes.
    BOOL BuildHeader(ULONGLONG length, BYTE header[44]) const;
    // seconds = bytes written / the format's bytes per second (whole seconds). S_OK; E_FAIL with
    // seconds 0 when that rate is 0; E_POINTER for NULL.
    HRESULT GetSeconds(int* seconds) const;
    // Sample bytes in the file after the header.
    ULONGLONG GetBytesWritten() const { return m_bytesWritten.load(std::memory_order_relaxed); }

    BOOL IsOpen() const { return m_open; }
    // S_OK, or the failure that stopped writing.
    HRESULT GetWriteResult() const { return m_writeResult.load(std::memory_order_relaxed); }
    const CCVString& GetPath() const { return m_path; }
    const WAVEFORMATEX& GetFormat() const { return m_format; }

protected:
    // Runs inside Close after the header was rewritten and before the file is closed; the file
    // is open for reading and writing. Does nothing here.
    virtual void PostProcess();
    // For PostProcess: a failure Close is to return.
    void SetPostProcessResult(HRESULT hr) { m_postProcessResult = hr; }

    CCVFile m_file;
    WAVEFORMATEX m_format{};
    std::atomic<ULONGLONG> m_bytesWritten{0};
    ULONGLONG m_dataStart = 0;
    CCVString m_path;

private:
    BOOL m_open = FALSE;
    std::atomic<HRESULT> m_writeResult{S_OK};
    HRESULT m_postProcessResult = S_OK;
};
