// Feeds arbitrary bytes to the readers of effect settings records. The first byte chooses the
// form of the rest:
//   0 - a RIFF container: the "EFXT" chunks of the form and of every list in it;
//   1 - a framework archive read as a list of records;
//   2 - a framework archive read as the mix's global settings.
// Beside not crashing, whatever a reader accepts must write back out and read back equal, and
// its second write must give the same bytes as its first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "Archive.h"
#include "CEfxInfoCntr.h"
#include "CRiffFile.h"
#include "MixGlobals.h"
#include "RiffTypes.h"

namespace {

using Bytes = std::vector<BYTE>;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

Bytes WriteChunks(const CEfxInfoCntr& list)
{
    DWORD formType = CvFourCC("FUZZ");
    CRiffFile riff;
    Check(riff.CreateInMemory(&formType) != FALSE);
    Check(CEfxInfoCntr::WriteChunks(&list, &riff) == S_OK);
    while (riff.Ascend()) {
    }
    Bytes out(size_t(riff.GetLength()));
    Check(riff.CopyTo(out.data(), UINT(out.size())) != FALSE);
    return out;
}

void ReadChunksBack(Bytes bytes, CEfxInfoCntr* list)
{
    CRiffFile riff;
    Check(riff.OpenMemory(bytes.data(), UINT(bytes.size())) != FALSE);
    Check(CEfxInfoCntr::ReadChunks(list, &riff) == S_OK);
}

void CheckChunkRoundTrip(const CEfxInfoCntr& list)
{
    const Bytes first = WriteChunks(list);
    CEfxInfoCntr back;
    ReadChunksBack(first, &back);
    Check(CEfxInfoCntr::IsEqual(list, back) != FALSE);
    Check(WriteChunks(back) == first);
}

void FuzzRiff(const BYTE* data, size_t size)
{
    Bytes copy(data, data + size);
    CRiffFile riff;
    if (!riff.OpenMemory(copy.data(), UINT(copy.size())))
        return;
    CEfxInfoCntr list;
    if (SUCCEEDED(CEfxInfoCntr::ReadChunks(&list, &riff)))
        CheckChunkRoundTrip(list);
    // Every list of the form, one level down.
    DWORD id = 0;
    for (int n = 0; riff.GetChildId(n, &id); ++n) {
        if (!riff.Descend(n))
            continue;
        CEfxInfoCntr inner;
        if (SUCCEEDED(CEfxInfoCntr::ReadChunks(&inner, &riff)))
            CheckChunkRoundTrip(inner);
        Check(riff.Ascend() != FALSE);
    }
}

Bytes Store(const std::function<void(CArchive&)>& body)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        body(ar);
        ar.Close();
    }
    const BYTE* b = file.GetBuffer();
    return Bytes(b, b + file.GetLength());
}

bool Load(const BYTE* data, size_t size, const std::function<void(CArchive&)>& body)
{
    Bytes copy(data, data + size);
    CMemFile file(copy.empty() ? nullptr : copy.data(), UINT(copy.size()));
    CArchive ar(&file, CArchive::load);
    try {
        body(ar);
    } catch (const CException&) {
        return false;
    }
    return true;
}

void FuzzArchiveList(const BYTE* data, size_t size)
{
    CEfxInfoCntr list;
    if (!Load(data, size, [&](CArchive& ar) { list.Serialize(ar); }))
        return;
    const Bytes first = Store([&](CArchive& ar) { list.Serialize(ar); });
    CEfxInfoCntr back;
    Check(Load(first.data(), first.size(), [&](CArchive& ar) { back.Serialize(ar); }));
    Check(CEfxInfoCntr::IsEqual(list, back) != FALSE);
    Check(Store([&](CArchive& ar) { back.Serialize(ar); }) == first);
}

void FuzzArchiveGlobals(const BYTE* data, size_t size)
{
    MIX_GLOBALS globals;
    if (!Load(data, size, [&](CArchive& ar) { globals.Serialize(ar); }))
        return;
    const Bytes first = Store([&](CArchive& ar) { globals.Serialize(ar); });
    MIX_GLOBALS back;
    Check(Load(first.data(), first.size(), [&](CArchive& ar) { back.Serialize(ar); }));
    Check(CEfxInfoCntr::IsEqual(globals.effects, back.effects) != FALSE);
    Check(Store([&](CArchive& ar) { back.Serialize(ar); }) == first);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    switch (data[0] % 3) {
    case 0:
        FuzzRiff(data + 1, size - 1);
        break;
    case 1:
        FuzzArchiveList(data + 1, size - 1);
        break;
    default:
        FuzzArchiveGlobals(data + 1, size - 1);
        break;
    }
    return 0;
}
