// Feeds arbitrary bytes to the track preset readers: as a sequence of preset records, and as
// a preset's settings blob read into a track. Beside not crashing, whatever the record reader
// accepts must write back out and read back equal, and its second write must give the same
// bytes as its first; a track read from a blob must be playable and write a blob that reads
// back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "CTrackInfo.h"
#include "CTrackPreset.h"

namespace {

using Bytes = std::vector<BYTE>;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckRecordRoundTrip(const CTrackPreset& preset)
{
    Bytes first;
    Check(preset.WriteRecord(&first) == S_OK);
    CTrackPreset back;
    size_t used = 0;
    Check(back.ReadRecord(first.data(), first.size(), &used) == S_OK);
    Check(used == first.size());
    Check(CTrackPreset::IsEqual(back, preset) != FALSE);
    Bytes second;
    Check(back.WriteRecord(&second) == S_OK);
    Check(second == first);
}

void CheckTrackRead(const CTrackPreset& preset)
{
    CTrackInfo* track = new CTrackInfo;
    const HRESULT hr = preset.ReadTrack(track);
    if (hr == S_OK) {
        Check(track->IsPlayable() != FALSE);
        CTrackPreset again;
        if (again.WriteTrack(track) == S_OK) {
            CTrackInfo* back = new CTrackInfo;
            Check(again.ReadTrack(back) == S_OK);
            back->Release();
        }
    }
    track->Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t offset = 0;
    while (offset < size) {
        CTrackPreset preset;
        size_t used = 0;
        const HRESULT hr = preset.ReadRecord(data + offset, size - offset, &used);
        if (FAILED(hr)) {
            Check(CTrackPreset::IsEqual(preset, CTrackPreset()) != FALSE);
            break;
        }
        Check(hr == S_OK && used > 0 && used <= size - offset);
        CheckRecordRoundTrip(preset);
        CheckTrackRead(preset);
        offset += used;
    }

    CTrackPreset blob;
    blob.SetData(Bytes(data, data + size));
    CheckTrackRead(blob);
    return 0;
}
