// Opens arbitrary bytes as a RIFF container in memory and walks the whole tree: every list is
// entered, every chunk opened and read to its end through the archive in one of three ways
// (plain reads, sized records, chunk text). Beside not crashing, the walk checks the index's
// promises: every entry lies inside the data, nesting stays under the limit, ascending returns
// to the list it left, and no archive hands out more bytes than its chunk's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Archive.h"
#include "CRiffArchive.h"
#include "CRiffFile.h"
#include "CRiffStrings.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void ReadChunk(IArchive* archive, DWORD size, int way)
{
    BYTE buffer[300];
    ULONGLONG total = 0;
    switch (way) {
    case 0: {
        UINT got = 0;
        do {
            Check(archive->Read(buffer, sizeof buffer, &got) != FALSE);
            total += got;
        } while (got == sizeof buffer);
        Check(total == size);
        break;
    }
    case 1: {
        // Records of the sizes the mix file uses, until the chunk is used up.
        UINT left = size;
        for (;;) {
            UINT consumed = 0;
            const BOOL ok = archive->ReadSizedRecord(buffer, left % 2 ? 40 : 56, left, &consumed);
            Check(consumed <= left);
            left -= consumed;
            if (!ok || consumed == 0)
                break;
        }
        Check(left == 0 || left < 2);
        break;
    }
    default: {
        CCVString text;
        const HRESULT hr = CvReadStringChunkText(archive, size, text);
        Check(hr == S_OK || hr == S_FALSE);
        Check(ULONGLONG(text.GetLength()) * 2 <= size);
        // The framework operators throw at the chunk's end rather than read past it.
        CArchive& ar = CRiffArchive::FromInterface(archive)->GetArchive();
        try {
            for (;;) {
                std::uint32_t v;
                ar >> v;
            }
        } catch (const CArchiveException&) {
        }
        break;
    }
    }
}

void Walk(CRiffFile& riff, int level)
{
    WORD depth = 0;
    Check(riff.GetCurrentDepth(&depth) != FALSE);
    Check(depth < CRiffFile::kMaxDepth);
    for (int n = 0;; ++n) {
        DWORD id = 0;
        if (!riff.GetChildId(n, &id))
            break;
        IArchive* archive = nullptr;
        DWORD size = 0;
        Check(riff.OpenChunk(n, &archive, &size) != FALSE);
        Check(archive != nullptr && !archive->IsStoring());
        ReadChunk(archive, size, int((id + DWORD(n)) % 3));
        Check(riff.Descend(n) != FALSE);
        Walk(riff, level + 1);
        Check(riff.Ascend() != FALSE);
        WORD back = 0;
        Check(riff.GetCurrentDepth(&back) != FALSE && back == depth);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0xFFFFFFFFu)
        return 0;
    // OpenMemory reads the caller's block in place; give it an exact-size copy so that any
    // read past the end is caught by the address sanitizer.
    std::vector<BYTE> block(data, data + size);
    CRiffFile riff;
    if (!riff.OpenMemory(block.empty() ? nullptr : block.data(), UINT(size)))
        return 0;
    for (LONG i = 0; i < riff.GetEntryCount(); ++i) {
        RIFF_CHUNKITEM item{};
        Check(riff.GetEntry(i, &item) != FALSE);
        Check(ULONGLONG(item.offset) + 8 + item.size <= size);
        Check(item.depth < CRiffFile::kMaxDepth);
    }
    Walk(riff, 0);
    return 0;
}
