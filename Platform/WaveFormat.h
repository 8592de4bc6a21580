// Description of a PCM or floating-point audio stream, with the field widths of the classic
// wave format header. This is an in-memory record only: wave files and other stored forms are
// read and written field by field, never by copying this struct.
#pragma once

#include "WinTypes.h"

constexpr WORD WAVE_FORMAT_PCM = 0x0001;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 0x0003;
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

struct WAVEFORMATEX {
    WORD wFormatTag;       // WAVE_FORMAT_*
    WORD nChannels;        // interleaved channels per frame
    DWORD nSamplesPerSec;  // frames per second
    DWORD nAvgBytesPerSec; // nSamplesPerSec * nBlockAlign
    WORD nBlockAlign;      // bytes per frame (all channels)
    WORD wBitsPerSample;   // bits of one sample of one channel
    WORD cbSize;           // bytes of format-specific data that follow the header when stored
};
