// The converter's float-to-integer form, used in front of sound devices and files: engine
// floats (full scale 1.0) to 16-, 24- or 32-bit PCM with the same channel layout, clipping
// beyond full scale. Allocates nothing; may run on the audio thread.
#pragma once

#include "CPcmFmtConverter.h"

class CPcmFmtConvertLite : public CPcmFmtConverter {
public:
    using CPcmFmtConverter::Convert;

    // Converts bytes of float input into out (outBytes long). NULL data or out: 0. Equal tags:
    // copies min(bytes, outBytes) bytes and returns that count / output block align. Otherwise
    // only 32-bit float -> 16/24/32-bit PCM with the same channel count: the float data is first
    // scaled by 32768 in place (the caller's block is changed), then converted with clipping;
    // returns the frames written (whole input frames, as many as fit in outBytes). Other
    // conversions: 0 (GetLastResult says why, as for CPcmFmtConverter::Convert).
    int Convert(DWORD bytes, float* data, void* out, DWORD outBytes);

    // Samples clipped by the last Convert.
    int GetLastClipCount() const { return m_lastClipCount; }

private:
    int m_lastClipCount = 0;
};
