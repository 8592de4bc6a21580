// A random-access source of PCM bytes addressed by byte position, with its format and length:
// the one way every music file reaches the engine (own wave reader, Windows Media component,
// the MP3 and other decoder modules). The operations and their order are fixed: outside
// modules implement this same table.
//
// Positions and counts are bytes of the PCM data (the first data byte is position 0); a frame
// is nBlockAlign bytes. One thread uses a reader at a time.
#pragma once

#include "Unknown.h"
#include "WaveFormat.h"
#include "WinTypes.h"

// {45FDBECE-51A8-4FAE-A930-99F4E71EABAB}
constexpr IID IID_IPcmReader = {0x45FDBECE, 0x51A8, 0x4FAE, {0xA9, 0x30, 0x99, 0xF4, 0xE7, 0x1E, 0xAB, 0xAB}};

class IPcmReader : public IUnknown {
public:
    // QueryInterface, AddRef, Release come from IUnknown; Release deletes the reader through
    // its virtual destructor when the count reaches exactly 0.

    // Opens the file (callers pass a BSTR) and reads its format and data length: S_OK, or
    // E_FAIL when the file cannot be read as this reader's format. forAnalysis is TRUE only
    // when the library item opens the file for the analysis, which reads the whole file and
    // then asks for the seek table; readers that need no seek table ignore it.
    virtual HRESULT Open(const WCHAR* path, BOOL forAnalysis) = 0;
    // The stream format. When format->cbSize is 22 on entry, format is the Format member of a
    // caller's WAVEFORMATEXTENSIBLE and receives the whole extensible record; otherwise it
    // receives the 18-byte classic header with cbSize 0 (an extensible format reported under
    // its plain tag, PCM or IEEE float). *bitsPerSecond (when not NULL) receives the average
    // bit rate. E_FAIL when not open or when the block align is 0.
    virtual HRESULT GetFormat(WAVEFORMATEX* format, DWORD* bitsPerSecond) = 0;
    // S_OK when the data length is known, else S_FALSE.
    virtual HRESULT HasLength() = 0;
    // Length of the PCM data in bytes; S_OK.
    virtual HRESULT GetLengthBytes(INT64* bytes) = 0;
    // Length in frames: bytes / block align (0 when the block align is 0); S_OK.
    virtual HRESULT GetLengthFrames(INT64* frames) = 0;
    // Frames per second; when unknown (0) writes 1 and returns E_FAIL.
    virtual HRESULT GetSampleRate(DWORD* rate) = 0;
    // Reads byteCount bytes at bytePosition into buffer. A negative position gives silence
    // for the bytes before the data; a read that runs past the end gives silence for the
    // missing part (a read exactly at the end is all silence, S_OK). E_FAIL when not open,
    // when the read starts beyond the end or before -byteCount, or when the file cannot be
    // read.
    virtual HRESULT Read(void* buffer, INT64 bytePosition, DWORD byteCount) = 0;
    // Releases the source (a reader may keep its file open until it is deleted).
    virtual HRESULT Close() = 0;
    // An opaque blob a decoder built while reading, stored by the analysis cache. buffer NULL
    // asks for the size in *size.
    virtual HRESULT GetSeekTable(BYTE* buffer, DWORD* size) = 0;
    // S_OK when the reader can use a stored blob.
    virtual HRESULT NeedsSeekTable() = 0;
    // Hands a stored blob back to the decoder.
    virtual HRESULT SetSeekTable(const BYTE* data, DWORD size) = 0;
    virtual ~IPcmReader() = default;
};
