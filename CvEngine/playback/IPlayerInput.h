// The PCM source that every output pulls from: the mix engine of a stream and the final mix
// that wraps it implement it; the device outputs, the file exports and the components that
// encode or broadcast the mix call it on their own threads. No interface id is queried:
// objects are handed over as pointers and every implementation answers QueryInterface with
// E_NOINTERFACE. The operations and their order are fixed.
#pragma once

#include "Unknown.h"
#include "WaveFormat.h"
#include "WinTypes.h"

class IPlayerInput : public IUnknown {
public:
    // The stream format (the 18-byte header): float stereo 44100 Hz from the engine, 16-bit
    // PCM from a final mix switched to sample format 2.
    virtual HRESULT GetFormat(WAVEFORMATEX* format) = 0;
    // Renders the next `bytes` bytes of the stream into buffer (output thread).
    virtual HRESULT Read(BYTE* buffer, DWORD bytes) = 0;
    // Bytes the output holds between Read and the speaker, for meters and positions.
    virtual HRESULT SetOutputLatency(ULONGLONG bytes) = 0;
    virtual HRESULT SetActive(BOOL active) = 0;
    virtual HRESULT ReservedA() = 0;
    virtual HRESULT BeginOutput() = 0;
    virtual HRESULT EndOutput() = 0;
    // Length of the whole stream in bytes of this input's format.
    virtual HRESULT GetLength(ULONGLONG* bytes) = 0;
    virtual HRESULT IsReady() = 0;
    // Drops the link to whatever the input renders from; later reads give silence or fail.
    virtual HRESULT Detach() = 0;
    virtual HRESULT ReservedB() = 0;
    virtual HRESULT ReservedC() = 0;
    virtual HRESULT ReservedD() = 0;
    // S_FALSE while a restart of the stream is pending.
    virtual HRESULT GetRestartState() = 0;
    // 1: 32-bit float samples; 2: 16-bit PCM.
    virtual HRESULT SetSampleFormat(int kind) = 0;
    virtual HRESULT GetMasterGain(float* gainDb) = 0;
    virtual HRESULT SetMasterGain(float gainDb) = 0;
    virtual ~IPlayerInput() = default;
};
