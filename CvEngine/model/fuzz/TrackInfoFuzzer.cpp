// Feeds arbitrary bytes to the archive reader of a track record (the clipboard and undo form).
// Beside not crashing: a refused read leaves the record exactly as it was, and whatever the
// reader accepts must write back out, read back into an equal record and write again to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Archive.h"
#include "CTrackInfo.h"

namespace {

using Bytes = std::vector<BYTE>;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

Bytes Store(CTrackInfo& track)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        track.Serialize(ar);
        ar.Close();
    }
    return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

bool Load(CTrackInfo& track, const BYTE* data, size_t size)
{
    // An exact-size copy lets the address sanitizer see any read past the end.
    Bytes copy(data, data + size);
    CMemFile file(copy.empty() ? nullptr : copy.data(), UINT(copy.size()));
    CArchive ar(&file, CArchive::load);
    try {
        track.Serialize(ar);
    } catch (const CException&) {
        ar.Abort();
        return false;
    }
    ar.Close();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x1000000)
        return 0;
    CTrackInfo* track = new CTrackInfo;
    track->SetTrackId(7);
    const Bytes before = Store(*track);
    if (!Load(*track, data, size)) {
        Check(Store(*track) == before);
    } else {
        const Bytes stored = Store(*track);
        CTrackInfo* back = new CTrackInfo;
        Check(Load(*back, stored.data(), stored.size()));
        // The layer, map and template comparisons take a NaN time or value as unequal to
        // itself; where the parts compare equal to themselves, the record must too.
        if (back->GetLayers().IsEqual(back->GetLayers()) && back->GetBeatMap().IsEqual(back->GetBeatMap()) &&
            back->GetTemplate().IsEqual(back->GetTemplate()))
            Check(CTrackInfo::IsEqual(track, back) != FALSE);
        Check(Store(*back) == stored);
        back->Release();
    }
    track->Release();
    return 0;
}
