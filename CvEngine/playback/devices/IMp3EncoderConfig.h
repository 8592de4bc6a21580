// The MP3 encoder module's second interface beside IPlayerOutput: settings of the encoder that
// the output interface has no place for. The player asks the module's output for it after
// IPlayerOutput::SetProfile and before IPlayerOutput::OpenFile.
#pragma once

#include "Unknown.h"
#include "WinTypes.h"

// {52DDCE7D-64C7-43EB-B7AA-E066806B4309}
constexpr IID IID_IMp3EncoderConfig = {0x52DDCE7D, 0x64C7, 0x43EB, {0xB7, 0xAA, 0xE0, 0x66, 0x80, 0x6B, 0x43, 0x09}};

class IMp3EncoderConfig : public IUnknown {
public:
    // The text every file's tag names as its encoder settings (the ID3v2 "TSSE" frame); a
    // zero-terminated UTF-16 text, copied. NULL or "" writes no such frame. S_OK; E_FAIL once
    // the output has opened its file.
    virtual HRESULT SetEncoderText(const WCHAR* text) = 0;

protected:
    ~IMp3EncoderConfig() = default;
};
