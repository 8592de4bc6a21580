// The content identity of a music file: 16 bytes computed from the file's audio data, so that a
// file keeps its identity when it is moved or renamed. The library stores it with every item,
// tracks of a mix keep it beside the path, analysis cache files are keyed by it and the file
// mapper finds moved files by it.
//
// A value: embedded in its owner, copied by value, owning nothing. All 16 bytes zero means "not
// set"; nothing else is reserved. Byte order: the low half holds bytes 0-7, the high half bytes
// 8-15, each little-endian, so the id as four 32-bit words is low.low, low.high, high.low,
// high.high. Not locked: its owner guards it.
#pragma once

#include "IMusicFileId.h"
#include "WinTypes.h"

class CCVString;

class CMusicFileId final : public IMusicFileId {
public:
    static constexpr DWORD kIdBytes = 16;
    // The size of one block of audio bytes that the content id folds in.
    static constexpr DWORD kBlockBytes = 800;

    // Not set (all 16 bytes zero).
    CMusicFileId();
    CMusicFileId(const CMusicFileId& other) = default;
    CMusicFileId& operator=(const CMusicFileId& other) = default;

    // IMusicFileId
    HRESULT GetId(UINT64* low, UINT64* high) override;
    HRESULT SetId(UINT64 low, UINT64 high) override;

    // TRUE when any of the 16 bytes is not zero.
    BOOL IsSet() const;
    // Copies 16 bytes in (NULL is ignored).
    void SetBytes(const BYTE* id16);
    // Copies the 16 bytes out; returns 1 (0 when out16 is NULL).
    int GetBytes(BYTE* out16) const;
    // Copies the 16 bytes into target (NULL is ignored).
    void CopyTo(CMusicFileId* target) const;
    // Reads both halves through source's GetId; this id is unchanged when that fails.
    // E_POINTER for a NULL source, else the result of GetId.
    HRESULT CopyFrom(IMusicFileId* source);
    // Passes both halves to target's SetId. E_POINTER for a NULL target, else its result.
    HRESULT CopyToInterface(IMusicFileId* target) const;
    // TRUE when the 16 bytes are equal; two unset ids are equal, so callers test IsSet before
    // they search by id.
    BOOL IsEqual(const CMusicFileId& other) const;

    // Computes the id from the file's audio bytes, skipping a leading ID3v2 tag:
    //   T = the tag's size field when the file starts with an ID3v2 header of version 2-4
    //       (its 10 header bytes not counted), else 0; L = the file length.
    //   Blocks of kBlockBytes are folded (FoldBlock) at T + 4000 and at (L - T) / 2 (both from
    //   the start of the file); when at least one was folded and both halves are still zero,
    //   also at 0, (L - T) / 3 and 2 x ((L - T) / 3). A block is folded only when all its bytes
    //   lie inside the file.
    // TRUE when at least one block was folded; the id is then the folded halves. FALSE when the
    // file cannot be read or no block fits; the id is then left as it was. Reads at most five
    // blocks. Any thread; the object itself is not locked.
    BOOL ComputeFromFile(const CCVString& path);

    // XORs the block's 100 little-endian 64-bit words in turn into the halves: words 0, 2, 4,
    // ... into *first, words 1, 3, 5, ... into *second. block holds kBlockBytes bytes.
    static void FoldBlock(const BYTE* block, UINT64* first, UINT64* second);

private:
    UINT64 m_low = 0;
    UINT64 m_high = 0;
};
