// Reads arbitrary bytes as the analysis result chunk of a cache file. Beside not crashing (nor
// allocating for counts the chunk cannot hold), a record that reads whole must store to the
// same bytes it came from (less any trailing bytes, with version 8) and read back equal, and the
// record's operations must stay inside its lists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "CProfResults.h"
#include "CRiffFile.h"
#include "RiffTypes.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void PutLE(std::vector<BYTE>& out, UINT64 v, int size)
{
    for (int i = 0; i < size; ++i)
        out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// A cache-file image holding one 'prof' chunk with data.
std::vector<BYTE> WrapInChunk(const BYTE* data, size_t size)
{
    std::vector<BYTE> file;
    PutLE(file, CvFourCC("RIFF"), 4);
    PutLE(file, 4 + 8 + size + (size & 1), 4);
    PutLE(file, CvFourCC("CVX6"), 4);
    PutLE(file, CvFourCC("prof"), 4);
    PutLE(file, size, 4);
    file.insert(file.end(), data, data + size);
    if (size & 1)
        file.push_back(0);
    return file;
}

HRESULT ReadRecord(std::vector<BYTE>& file, CProfResults* record)
{
    CRiffFile riff;
    Check(riff.OpenMemory(file.data(), static_cast<UINT>(file.size())) != FALSE);
    IArchive* archive = nullptr;
    DWORD size = 0;
    Check(riff.OpenChunk(0, &archive, &size) != FALSE);
    return record->Serialize(archive);
}

std::vector<BYTE> StoreRecord(CProfResults& record)
{
    CRiffFile riff;
    DWORD form = CvFourCC("CVX6");
    Check(riff.CreateInMemory(&form) != FALSE);
    IArchive* archive = nullptr;
    Check(riff.CreateChunk(CvFourCC("prof"), &archive) != FALSE);
    Check(record.Serialize(archive) == S_OK);
    riff.CloseChunk();
    Check(riff.Ascend() != FALSE);
    std::vector<BYTE> file(static_cast<size_t>(riff.GetLength()));
    Check(riff.CopyTo(file.data(), static_cast<UINT>(file.size())) != FALSE);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    std::vector<BYTE> file = WrapInChunk(data, size);
    CProfResults record;
    const HRESULT hr = ReadRecord(file, &record);
    Check(hr == S_OK || hr == PROF_E_TRUNCATED);

    // Operations on whatever was read.
    INT64 position = 0;
    int flag = 0;
    const LONG positions = record.IntroPositions().GetCount() + record.OutroPositions().GetCount();
    for (LONG i = 0; i <= positions && i <= 0xFFFF; ++i)
        Check((record.GetPositionAt(static_cast<WORD>(i), &position, &flag) != FALSE) == (i < positions));
    for (int i = 0; i <= record.MeasureStarts().GetCount(); ++i)
        Check((record.GetGridListAt(&position, i) != FALSE) == (i < record.MeasureStarts().GetCount()));
    (void)record.IsValid();

    if (hr == S_OK) {
        std::vector<BYTE> stored = StoreRecord(record);
        // Same bytes as read, apart from the version field and bytes after the record.
        Check(stored.size() >= 24 && stored.size() - 20 <= size);
        for (size_t i = 24; i < stored.size(); ++i)
            Check(stored[i] == data[i - 20]);
        CProfResults again;
        Check(ReadRecord(stored, &again) == S_OK);
        Check(again == record);
    }

    CProfResults moved(record);
    moved.SetSampleRate(48000, record.GetSampleRate());
    moved.SetSampleRate(record.GetSampleRate(), 48000);
    return 0;
}
