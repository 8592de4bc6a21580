// Reads arbitrary bytes as an analysis cache file, the way the library, the plot store and the
// PCM readers do: the results with both fingerprints, the overview, the seek table. Beside not
// crashing (nor allocating for counts a chunk cannot hold), what reads back must be consistent:
// an overview of one byte per block of the analysed frames, results that are valid, a seek
// table of the size the file gave, and a file that failed a read is marked stale.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CFingerprint.h"
#include "CPlotFile.h"
#include "CProfResults.h"
#include "Utf.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// The file under test lives in a folder of this process, memory-backed when the system has one.
struct WorkFile {
    WorkFile()
    {
        const char* tmp = std::getenv("TMPDIR");
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp ? tmp : "/tmp");
        folder = std::string(base) + "/cvxfuzz-XXXXXX";
        Check(mkdtemp(folder.data()) != nullptr);
        path = folder + "/song.mp3.cvx";
    }
    ~WorkFile()
    {
        std::remove(path.c_str());
        rmdir(folder.c_str());
    }
    std::string folder;
    std::string path;
};

void Exercise(const CCVString& path, const CMusicFileId& id)
{
    CPlotFile file(path, id, FALSE);
    if (!file.IsValid()) {
        CProfResults results;
        Check(!file.ReadProfile(&results, nullptr, nullptr) && !file.ReadPlot() && file.GetSeekTableSize() == 0);
        return;
    }
    CProfResults results;
    CFingerprint shortPrint;
    CFingerprint longPrint;
    if (file.ReadProfile(&results, &shortPrint, &longPrint)) {
        Check(results.IsFinished());
        Check(!file.IsStale());
    } else {
        Check(file.IsStale());
    }
    if (file.ReadPlot()) {
        Check(file.GetFramesPerByte() != 0 && file.GetSampleRate() != 0);
        Check(static_cast<UINT64>(file.GetFrameCount() / file.GetFramesPerByte()) == file.GetPlotByteCount());
        std::vector<BYTE> plot(file.GetPlotByteCount());
        WORD framesPerByte = 0;
        Check(file.ReadPlotData(plot.data(), &framesPerByte) && framesPerByte == file.GetFramesPerByte());
    } else {
        Check(file.IsStale());
        BYTE b = 0;
        WORD w = 0;
        Check(!file.ReadPlotData(&b, &w));
    }
    const DWORD tableSize = file.GetSeekTableSize();
    if (tableSize > 0) {
        std::vector<BYTE> table(tableSize);
        Check(file.ReadSeekTable(table.data(), tableSize));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static WorkFile work;
    if (size > (1u << 20))
        return 0;
    FILE* f = std::fopen(work.path.c_str(), "wb");
    Check(f != nullptr);
    Check(size == 0 || std::fwrite(data, 1, size, f) == size);
    Check(std::fclose(f) == 0);

    const CCVString path(std::u16string_view(Utf8ToUtf16(work.path)));
    CMusicFileId id;
    id.SetId(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull);
    Exercise(path, id);
    Exercise(path, CMusicFileId());  // as a file opened by path, with any id accepted
    return 0;
}
