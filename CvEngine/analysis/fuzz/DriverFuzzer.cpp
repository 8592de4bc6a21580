// Runs the input as a wave file through the whole track analysis (CProfileBuilder::AnalyzeTrack
// over the wave reader, cache file included): no crash, no leak, and the outcome is consistent:
// TRUE exactly when a cache file was written, with valid results and the file's rate; FALSE
// with a code and no file (nor temporary) left behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "CCVString.h"
#include "CMusicFileId.h"
#include "CPlotFileManager.h"
#include "CProfResults.h"
#include "CProfileBuilder.h"
#include "CWaveReader.h"
#include "IProfileItem.h"
#include "Utf.h"

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// A library item whose reader is the wave reader over the input bytes.
class CMemoryItem : public IProfileItem {
public:
    CMemoryItem(const uint8_t* data, size_t size, const CCVString& path) : m_data(data), m_size(size), m_path(path) {}
    virtual ~CMemoryItem() = default;
    BOOL OpenPcmReader(IPcmReader** reader, BOOL) override
    {
        CWaveReader* wave = new CWaveReader;
        if (FAILED(wave->OpenMemory(m_data, static_cast<UINT>(m_size))) || wave->HasLength() != S_OK) {
            wave->Release();
            *reader = nullptr;
            return FALSE;
        }
        *reader = wave;
        return TRUE;
    }
    LONG GetCatalogId() const override { return 1; }
    void GetFileName(CCVString* out) const override { *out = m_path; }
    int GetMusicFileIdValue(CMusicFileId* out) const override
    {
        out->SetId(1, 2);
        return 1;
    }
    HRESULT GetDuration(INT64*) override { return E_NOTIMPL; }

private:
    const uint8_t* m_data;
    size_t m_size;
    CCVString m_path;
};

// The scratch folder of this process, removed when the process ends.
struct Scratch {
    std::filesystem::path path;
    Scratch()
    {
        const char* base = std::getenv("CV_TEST_TMP");
        path = base != nullptr ? base : std::filesystem::temp_directory_path().string();
        path /= "driver-fuzz-" + std::to_string(::getpid());
        std::filesystem::create_directories(path);
    }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::filesystem::path& ScratchFolder()
{
    static const Scratch scratch;
    return scratch.path;
}

size_t FileCount()
{
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ScratchFolder()))
        n += entry.is_regular_file() ? 1 : 0;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The analysis of longer inputs only repeats the same loops.
    if (size > 256u * 1024u)
        return 0;
    const std::u16string path = Utf8ToUtf16((ScratchFolder() / "input.wav").string());
    CMemoryItem item(data, size, CCVString(reinterpret_cast<const WCHAR*>(path.c_str())));
    CPlotFileManager cacheFiles; // beside the (never written) music file
    CProfileBuilder builder;
    CProfResults results;
    const BOOL written = builder.AnalyzeTrack(nullptr, &item, &cacheFiles, &results, nullptr, nullptr);
    if (written) {
        Check(builder.GetLastResult() == S_OK);
        Check(FileCount() == 1);
        Check(results.GetSampleRate() != 0);
    } else {
        Check(FAILED(builder.GetLastResult()));
        Check(FileCount() == 0);
    }
    std::filesystem::remove_all(ScratchFolder());
    std::filesystem::create_directories(ScratchFolder());
    return 0;
}
