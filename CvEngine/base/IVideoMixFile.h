// The video module's part of a mix file: what it reads from and writes into each track's
// TRKI list and the mix's VIDL list. Each call works on the list the stream is in; a negative
// result stops the read or the save, except after reading a track (that result is ignored).
#pragma once

#include "Unknown.h"

class IRiffStream;

class IVideoMixFile : public IUnknown {
public:
    // loadSerial numbers the load the track belongs to.
    virtual HRESULT ReadTrackChunks(IRiffStream* stream, LONG loadSerial) = 0;
    virtual HRESULT ReadMixChunks(IRiffStream* stream) = 0;
    virtual HRESULT WriteTrackChunks(LONG trackId, IRiffStream* stream) = 0;
    virtual HRESULT WriteMixChunks(IRiffStream* stream) = 0;

protected:
    ~IVideoMixFile() = default;
};
