// Decodes whole MPEG audio frames, one at a time, with libmpg123 in feed mode: the caller
// reads each frame's bytes (from the frame index) and hands them over, so that it alone
// decides where decoding starts. Output is interleaved 32-bit float at the stream's rate and
// channel count, one frame of samples per MPEG frame.
//
// A decoder carries state from frame to frame (the layer-3 bit reservoir, the overlap of the
// transform, the synthesis filter); Reset drops all of it, and the frames after a Reset decode
// exactly as in a stream that starts there.
//
// Threads: one thread at a time.
#pragma once

#include <mpg123.h>

#include "WinTypes.h"

class CMp3FrameDecoder {
public:
    CMp3FrameDecoder();
    ~CMp3FrameDecoder();

    // Prepares a decoder for this output format. E_FAIL when libmpg123 refuses it,
    // E_OUTOFMEMORY.
    HRESULT Init(DWORD sampleRate, WORD channels);
    // Forgets every state: the next frame is decoded as the first of a stream.
    HRESULT Reset();
    // Reads one whole frame (header included) without decoding it: its data becomes the bit
    // reservoir that the next frame may draw on. S_OK; E_FAIL when not initialised or the bytes
    // hold no frame.
    HRESULT Skip(const BYTE* data, size_t size);
    // Decodes one whole frame (header included). *pcm receives the decoder's samples (valid
    // until the next call) and *frames their count in sample frames (0 when the bytes hold no
    // whole frame). S_OK; E_FAIL when not initialised or the decoder fails (Reset before the
    // next frame).
    HRESULT Decode(const BYTE* data, size_t size, const float** pcm, size_t* frames);

    CMp3FrameDecoder(const CMp3FrameDecoder&) = delete;
    CMp3FrameDecoder& operator=(const CMp3FrameDecoder&) = delete;

private:
    mpg123_handle* m_handle = nullptr;
    WORD m_channels = 0;
};
