/*
 * Stores text in a chunk as little-endian 16-bit units with an ending 0, and reads it back.
 * Exceptions from the archive become HRESULTs here, so callers test the result and need no
 * handler.
 */
#include "CRiffStrings.h"

#include <string>

namespace {

// Units are written in blocks of this many to keep the archive calls few.
constexpr UINT kBlockUnits = 256;

} // namespace

HRESULT CvWriteStringChunkText(IArchive* archive, const CCVString& text)
{
    if (archive == nullptr)
        return E_POINTER;
    const std::u16string_view units = text.View();
    BYTE block[2 * kBlockUnits];
    try {
        // The index runs one past the text, so an empty text still writes 2 bytes. With 256 units
        // the first block is full and a second block carries only the 0.
        size_t i = 0;
        // One more unit than the text: the ending 0.
        while (i <= units.size()) {
            UINT n = 0;
            for (; n < kBlockUnits && i <= units.size(); ++n, ++i) {
                const char16_t unit = i < units.size() ? units[i] : u'\0';
                block[2 * n] = BYTE(unit);
                block[2 * n + 1] = BYTE(unit >> 8);
            }
            archive->Write(block, 2 * n);
        }
    } catch (const std::exception&) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CvReadStringChunkText(IArchive* archive, DWORD chunkSize, CCVString& out)
{
    out.Empty();
    if (archive == nullptr)
        return E_POINTER;
    std::u16string text;
    // Clears the lowest bit so that only whole units are counted: a chunk of 7 bytes gives 6,
    // three units.
    DWORD left = chunkSize & ~DWORD(1);
    BYTE unitBytes[2];
    try {
        while (left >= 2) {
            UINT got = 0;
            archive->Read(unitBytes, 2, &got);
            if (got < 2)
                break; // end of the data
            left -= 2;
            const char16_t unit = char16_t(unitBytes[0] | unitBytes[1] << 8);
            if (unit == 0) {
                out = CCVString(std::u16string_view(text));
                return S_OK;
            }
            text.push_back(unit);
        }
    } catch (const std::exception&) {
        return E_FAIL;
    }
    out = CCVString(std::u16string_view(text));
    return S_FALSE;
}
