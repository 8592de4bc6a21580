// A CD-R burner component for the CD-R output tests: it keeps no files and writes no disc, but
// answers like a burner with two drives and a blank disc and records what it is given
// (TEST_CDR_LOG). Progress follows the burner's scale: 0..5000 while track data arrives,
// 5000..10000 while "burning", 10010 when done.
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "ICdrBurnEngine.h"
#include "TestCdrBurner.h"

// Answers a burner's calls from memory and writes down what it was asked. DllGetClassObject hands
// out one static factory, and each CreateInstance makes a new burner. All burners record into the
// single g_log, which CvTestCdrBurnerLog gives to the test, so counts add up across burners, and
// the test's fail switches there steer the answers. Tracks have to be added before audio is
// written, because the sum of their sizes is the scale for write progress; Burn then runs the
// progress to its end within the call. Changes to the log are made under g_mutex.
#define CV_TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

TEST_CDR_LOG g_log{};
std::mutex g_mutex;

// Cuts text to cap - 1 characters and always terminates it: with cap 64, at most 63 are kept. A
// null text gives an empty string; cap must be at least 1.
void CopyWide(WCHAR* dest, const WCHAR* text, size_t cap)
{
    size_t i = 0;
    for (; text && text[i] && i + 1 < cap; ++i)
        dest[i] = text[i];
    dest[i] = 0;
}

class CTestBurner final : public ICdrBurnEngine, public ICdrBurnEngine2 {
public:
    CTestBurner()
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_log.liveObjects;
    }
    ~CTestBurner()
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        --g_log.liveObjects;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        // IUnknown is answered with the ICdrBurnEngine base, since COM identity needs the same
        // pointer for every IUnknown query on an object.
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ICdrBurnEngine)) {
            *ppv = static_cast<ICdrBurnEngine*>(this);
        } else if (IsEqualGUID(riid, IID_ICdrBurnEngine2)) {
            *ppv = static_cast<ICdrBurnEngine2*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override
    {
        // The count is kept in a local because the member is gone after the delete.
        const ULONG n = --m_count;
        if (n == 0)
            delete this;
        return n;
    }

    HRESULT Initialize(int) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_log.initializeCalls;
        return g_log.failInitialize ? E_FAIL : S_OK;
    }
    HRESULT GetDriveName(int index, char name[256]) override
    {
        // An index past the two drives gives S_FALSE, which is still a success code to SUCCEEDED.
        if (index < 0 || index > 1)
            return S_FALSE;
        std::strcpy(name, index == 0 ? "Test Drive A" : "Test Drive B");
        return S_OK;
    }
    HRESULT SelectDrive(int index, CDR_DRIVEINFO* info) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Counted before the index check, so refused selections count too, while lastSelectedDrive
        // keeps the last valid index.
        ++g_log.selectDriveCalls;
        if (index < 0 || index > 1)
            return E_FAIL;
        g_log.lastSelectedDrive = index;
        *info = {};
        info->speeds[0] = WORD(index == 0 ? 24 : 16);
        info->speeds[1] = 8;
        info->speeds[2] = 4;
        info->testWriteCapable = 1;
        return S_OK;
    }
    HRESULT GetDiscStatus(int* flags, unsigned* capacity) override
    {
        *flags = kCdrDiscBlank;
        *capacity = 359847u * 2352u; // an 80-minute blank disc
        return S_OK;
    }
    HRESULT SetWorkingDir(const char* folder) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        size_t i = 0;
        for (; folder[i] && i + 1 < 300; ++i)
            g_log.workingDir[i] = WCHAR(folder[i]);
        g_log.workingDir[i] = 0;
        return S_OK;
    }
    HRESULT SetWorkingDirW(const WCHAR* folder) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        CopyWide(g_log.workingDir, folder, 300);
        return S_OK;
    }
    HRESULT ClearTracks() override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_log.trackCount = 0;
        m_finished = 0;
        m_total = 0;
        return S_OK;
    }
    HRESULT AddTrack(int, const char* title, unsigned bytes) override
    {
        // Each char is widened by itself without decoding, and the zeroed array keeps the 63
        // characters at most terminated.
        WCHAR wide[64] = {};
        for (size_t i = 0; title && title[i] && i < 63; ++i)
            wide[i] = WCHAR(title[i]);
        return Add(wide, u"", bytes, 0);
    }
    HRESULT AddTrackW(int, const WCHAR* title, const WCHAR* performer, unsigned bytes) override
    {
        return Add(title, performer, bytes, 1);
    }
    HRESULT WriteAudio(BYTE*, unsigned bytes) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // A write that would pass the limit is refused whole and leaves no trace in the log. With
        // a limit of 4704 and blocks of 2352 bytes, two writes succeed (4704 is not above the
        // limit) and the third fails.
        if (g_log.failWriteAfterBytes && g_log.bytesWritten + bytes > unsigned(g_log.failWriteAfterBytes))
            return E_FAIL;
        g_log.bytesWritten += bytes;
        ++g_log.writeCalls;
        // Without tracks there is no total to divide by, so progress stays put. With 2352000 bytes
        // declared and 1176000 written it becomes 2500.
        if (m_total)
            SetProgress(int(g_log.bytesWritten * 5000 / m_total));
        return S_OK;
    }
    HRESULT Burn(const CDR_BURNOPTIONS* options) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The call and its options are recorded before the fail switch is looked at, so a failed
        // burn shows in the log as well; its progress stays where writing left it.
        ++g_log.burnCalls;
        g_log.burnSpeed = options->speed;
        g_log.burnTestFlag = options->testWrite;
        if (g_log.failBurn)
            return E_FAIL;
        for (int p = 5000; p <= 10000; p += 2500)
            SetProgress(p);
        SetProgress(kCdrProgressDone);
        m_finished = 1;
        return S_OK;
    }
    HRESULT GetProgress(int* progress) override
    {
        *progress = m_progress.load();
        return S_OK;
    }
    HRESULT Tick() override { return S_OK; }
    HRESULT IsFinished() override { return m_finished ? S_OK : S_FALSE; }
    HRESULT Reset(BOOL abort) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_log.resetCalls;
        // An abort counts in both resetCalls and abortResets.
        if (abort)
            ++g_log.abortResets;
        m_finished = 0;
        return S_OK;
    }
    HRESULT GetLastError(int* code) override
    {
        *code = g_log.failBurn ? 42 : 0;
        return S_OK;
    }
    HRESULT Shutdown() override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_log.shutdownCalls;
        return S_OK;
    }

private:
    // Takes g_mutex itself, so callers must not hold it: std::mutex is not recursive.
    HRESULT Add(const WCHAR* title, const WCHAR* performer, unsigned bytes, int wide)
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // From the 100th track on, the bytes are added to the last entry (index 98) and the titles
        // are dropped; trackCount stays at 99.
        if (g_log.trackCount >= 99) {
            g_log.tracks[98].bytes += bytes;
        } else {
            TEST_CDR_TRACK& t = g_log.tracks[g_log.trackCount++];
            t.bytes = bytes;
            t.wide = wide;
            CopyWide(t.title, title, 64);
            CopyWide(t.performer, performer, 64);
        }
        m_total += bytes;
        SetProgress(0);
        return S_OK;
    }
    // Under g_mutex.
    void SetProgress(int value)
    {
        m_progress.store(value);
        // A repeated value is not logged again: adding several tracks in a row logs a single 0,
        // and a burn after a full write does not log 5000 twice.
        if (g_log.progressCount > 0 && g_log.progressValues[g_log.progressCount - 1] == value)
            return;
        // A full log keeps its last two entries current.
        if (g_log.progressCount < 64) {
            g_log.progressValues[g_log.progressCount++] = value;
        } else {
            g_log.progressValues[62] = g_log.progressValues[63];
            g_log.progressValues[63] = value;
        }
    }

    std::atomic<ULONG> m_count{1};
    std::atomic<int> m_progress{0};
    unsigned long long m_total = 0;
    int m_finished = 0;
};

class CTestBurnerFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is a static object that is never deleted, so its counts are fixed numbers and
    // QueryInterface needs no AddRef.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (outer)
            return E_FAIL;
        auto* burner = new (std::nothrow) CTestBurner();
        if (burner == nullptr)
            return E_OUTOFMEMORY;
        const HRESULT hr = burner->QueryInterface(riid, ppv);
        // Drops the reference the burner was created with. After a successful query the caller
        // holds the only one; after a failed query this deletes the burner.
        burner->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

CTestBurnerFactory g_factory;

} // namespace

CV_TEST_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!IsEqualGUID(clsid, CLSID_CdrBurnEngine))
        return E_FAIL;
    return g_factory.QueryInterface(riid, ppv);
}

CV_TEST_EXPORT TEST_CDR_LOG* CvTestCdrBurnerLog()
{
    // This is the live log, not a copy, and reading through it takes no lock.
    return &g_log;
}
