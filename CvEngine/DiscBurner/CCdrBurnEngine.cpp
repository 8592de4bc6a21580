/*
 * Takes a disc from the drive scan to the finished write, leaving the device work to a recorder
 * and the audio data to a set of track files. Initialize fills the drive list that SelectDrive
 * indexes, and a drive must be open before Burn can write. Tracks and PCM gather in m_files
 * without the drive lock; Burn then closes the open file, takes the tracks and holds m_driveLock
 * while WriteDisc picks speed and mode, starts the recorder and follows it in FollowWrite. Flags
 * under m_wakeLock tie that loop to Reset on another thread. Recorder errors pass through Fail,
 * which stores the code for GetLastError.
 */
#include "CCdrBurnEngine.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "AnsiText.h"
#include "CCdText.h"
#include "CLibburnLibrary.h"
#include "CRecorderSet.h"

namespace {

std::atomic<LONG> g_liveObjects{0};

std::u16string WideText(const WCHAR* text)
{
    return text ? std::u16string(text) : std::u16string();
}

} // namespace

CCdrBurnEngine::CCdrBurnEngine() : CCdrBurnEngine(std::make_unique<CRecorderSet>()) {}

CCdrBurnEngine::CCdrBurnEngine(std::unique_ptr<ICdRecorder> recorder) : m_recorder(std::move(recorder))
{
    // The default constructor delegates here, so each object is counted once.
    g_liveObjects.fetch_add(1);
}

CCdrBurnEngine::~CCdrBurnEngine()
{
    // Repeating an earlier Shutdown does not give libburn up twice, because m_libburnHeld is then
    // false. The live count drops only afterwards, so the module counts as in use until the
    // cleanup is done.
    Shutdown();
    g_liveObjects.fetch_sub(1);
}

LONG CCdrBurnEngine::GetLiveObjects()
{
    return g_liveObjects.load();
}

HRESULT CCdrBurnEngine::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    // The casts matter: the two interfaces are separate bases, so their pointers differ. IUnknown
    // is answered with the same base every time, as COM requires for comparing object identity.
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

ULONG CCdrBurnEngine::AddRef()
{
    return m_refs.fetch_add(1) + 1;
}

ULONG CCdrBurnEngine::Release()
{
    const ULONG count = m_refs.fetch_sub(1) - 1;
    // fetch_sub hands out each value once, so just one caller sees 0 and deletes. The local count
    // is returned because the members are gone by then.
    if (count == 0)
        delete this;
    return count;
}

HRESULT CCdrBurnEngine::Fail(int error)
{
    m_lastError.store(error);
    return E_FAIL;
}

HRESULT CCdrBurnEngine::Initialize(int)
{
    std::lock_guard<std::mutex> lock(m_driveLock);
    // A repeated Initialize scans again but does not acquire libburn again, which matches the
    // single Release in Shutdown.
    if (!m_libburnHeld) {
        if (const int error = CLibburnLibrary::Acquire(); error != 0)
            return Fail(error);
        m_libburnHeld = true;
    }
    // The stored device indexes belong to the previous scan, so the list is emptied before a new
    // one; a failed scan then leaves no drive to select.
    m_drives.clear();
    m_driveOpen = false;
    std::vector<CDR_RECORDER_DEVICE> devices;
    if (const int error = m_recorder->Scan(&devices); error != 0)
        return Fail(error);
    if (devices.empty())
        return Fail(kCdrErrNoDevice);
    for (size_t i = 0; i < devices.size(); ++i) {
        // The position in the scan is kept because the filter shifts the indexes: if the second of
        // three devices cannot write audio, drives 0 and 1 stand for devices 0 and 2.
        if (devices[i].writesAudio)
            m_drives.push_back({devices[i].name, i});
    }
    return m_drives.empty() ? S_FALSE : S_OK;
}

HRESULT CCdrBurnEngine::GetDriveName(int index, char name[256])
{
    if (name == nullptr)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_driveLock);
    if (index < 0 || size_t(index) >= m_drives.size())
        return S_FALSE;
    const std::string& text = m_drives[size_t(index)].name;
    const size_t n = std::min<size_t>(text.size(), 255);
    std::memcpy(name, text.data(), n);
    name[n] = 0;
    return S_OK;
}

HRESULT CCdrBurnEngine::SelectDrive(int index, CDR_DRIVEINFO* info)
{
    if (info == nullptr)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_driveLock);
    if (index < 0 || size_t(index) >= m_drives.size())
        return E_FAIL;
    // The previous drive is given up first, so a failed Open leaves no drive open and Burn answers
    // kCdrErrNotOpen.
    m_recorder->Close();
    m_driveOpen = false;
    if (const int error = m_recorder->Open(m_drives[size_t(index)].device); error != 0)
        return Fail(error);
    m_driveOpen = true;
    CDR_RECORDER_INFO driveInfo;
    if (const int error = m_recorder->GetInfo(&driveInfo); error != 0)
        return Fail(error);
    // Bounded by both the drive's list and the caller's array, whichever is shorter.
    const size_t count = std::min(driveInfo.speeds.size(), std::size(info->speeds));
    for (size_t i = 0; i < count; ++i)
        info->speeds[i] = WORD(driveInfo.speeds[i].times);
    info->testWriteCapable = driveInfo.canSimulate ? 1 : 0;
    return S_OK;
}

HRESULT CCdrBurnEngine::GetDiscStatus(int* flags, unsigned* capacityBytes)
{
    if (flags == nullptr || capacityBytes == nullptr)
        return E_INVALIDARG;
    *flags = 0;
    *capacityBytes = 0;
    std::lock_guard<std::mutex> lock(m_driveLock);
    // Without an open drive the recorder is not asked, and a default CDR_RECORDER_DISC is judged
    // instead.
    const CDR_RECORDER_DISC disc = m_driveOpen ? m_recorder->GetDisc() : CDR_RECORDER_DISC{};
    switch (disc.state) {
    case CdrDiscState::DriveFailed:
        *flags = kCdrDriveError;
        return S_FALSE;
    case CdrDiscState::NoDisc:
        *flags = kCdrNoDisc;
        return S_FALSE;
    // The disc is taken as blank with an assumed size: 846364848 / 2352 is 359849 sectors, just
    // under 80 minutes at 75 sectors a second. S_FALSE marks the answer as not measured.
    case CdrDiscState::InfoFailed:
        *flags = kCdrDiscBlank;
        *capacityBytes = kUnknownCapacityBytes;
        return S_FALSE;
    // The product is formed in 64 bits and capped, since more than 1826091 free sectors would not
    // fit the 32-bit byte count.
    case CdrDiscState::Blank:
        *flags = kCdrDiscBlank;
        *capacityBytes = unsigned(std::min<uint64_t>(uint64_t(disc.freeSectors) * kCdSectorBytes, 0xFFFFFFFFu));
        return S_OK;
    case CdrDiscState::NotWritable:
        *flags = kCdrDiscNotWritable;
        return S_OK;
    }
    return S_FALSE;
}

HRESULT CCdrBurnEngine::SetWorkingDir(const char* folder)
{
    if (folder == nullptr)
        return E_INVALIDARG;
    const std::u16string wide = CvAnsiToWide(std::string_view(folder));
    return SetWorkingDirW(wide.c_str());
}

HRESULT CCdrBurnEngine::SetWorkingDirW(const WCHAR* folder)
{
    if (folder == nullptr)
        return E_INVALIDARG;
    const std::u16string wide(folder);
    if (wide != m_files.GetFolder())
        ClearTracks();
    m_files.SetFolder(wide);
    return S_OK;
}

// Progress and the last error are left alone, so GetProgress goes on answering the old figure
// until new audio or a new burn stores another.
HRESULT CCdrBurnEngine::ClearTracks()
{
    m_files.Clear();
    m_writing.store(false);
    m_finished.store(false);
    return S_OK;
}

HRESULT CCdrBurnEngine::AddTrack(int, const char* title, unsigned bytes)
{
    return AddTrackTexts(CCdText::FromNarrow(title), std::string(), bytes);
}

HRESULT CCdrBurnEngine::AddTrackW(int, const WCHAR* title, const WCHAR* performer, unsigned bytes)
{
    return AddTrackTexts(CCdText::FromWide(WideText(title)), CCdText::FromWide(WideText(performer)), bytes);
}

HRESULT CCdrBurnEngine::AddTrackTexts(std::string title, std::string performer, unsigned bytes)
{
    m_files.Add(std::move(title), std::move(performer), bytes);
    return S_OK;
}

HRESULT CCdrBurnEngine::WriteAudio(BYTE* data, unsigned bytes)
{
    if (data == nullptr && bytes != 0)
        return E_INVALIDARG;
    uint64_t written = 0, total = 0;
    const HRESULT hr = m_files.Write(data, bytes, &written, &total);
    // A declared total of zero is skipped to avoid dividing by it. The product needs 64 bits:
    // 30000000 of 120000000 bytes gives 150000000000 / 120000000, which is 1250.
    if (SUCCEEDED(hr) && total != 0)
        m_progress.store(int(written * kProgressFilled / total));
    return hr;
}

// The list may be in any order. For speeds 8, 24 and 16, a limit of 20 picks index 2 (16), a limit
// of 4 falls back to index 0 (8), and 0 picks index 1 (24). Among equal speeds the first wins.
int CCdrBurnEngine::ChooseSpeed(const std::vector<CDR_RECORDER_SPEED>& speeds, int maxTimes)
{
    int best = -1, lowest = -1;
    for (size_t i = 0; i < speeds.size(); ++i) {
        const int times = speeds[i].times;
        if (lowest < 0 || times < speeds[size_t(lowest)].times)
            lowest = int(i);
        if ((maxTimes == 0 || times <= maxTimes) && (best < 0 || times > speeds[size_t(best)].times))
            best = int(i);
    }
    return best >= 0 ? best : lowest;
}

HRESULT CCdrBurnEngine::Burn(const CDR_BURNOPTIONS* options)
{
    if (options == nullptr)
        return E_INVALIDARG;
    // Cleared at the very start, so an abort meant for an earlier burn does not stop this one,
    // while one that arrives during the preparation is still seen by FollowWrite.
    m_abort.store(false);
    {
        std::lock_guard<std::mutex> lock(m_wakeLock);
        // A wake request left over from before would cut the first wait between polls short.
        m_wakeRequested = false;
    }
    // The track file still open has to be closed before the tracks are handed over for the burn.
    const HRESULT closed = m_files.CloseOpen();
    m_writing.store(false);
    std::vector<CDR_RECORDER_TRACK> tracks;
    if (FAILED(closed) || FAILED(m_files.TakeForBurn(&tracks)))
        return E_FAIL;
    // Held until the disc is done, which keeps SelectDrive and Shutdown from closing the drive in
    // the middle of a write.
    std::lock_guard<std::mutex> lock(m_driveLock);
    if (!m_driveOpen)
        return Fail(kCdrErrNotOpen);
    return WriteDisc(*options, std::move(tracks));
}

HRESULT CCdrBurnEngine::WriteDisc(const CDR_BURNOPTIONS& options, std::vector<CDR_RECORDER_TRACK> tracks)
{
    CDR_RECORDER_INFO info;
    if (const int error = m_recorder->GetInfo(&info); error != 0)
        return Fail(error);
    CDR_RECORDER_PARAMS params;
    // An empty speed list gives -1 and leaves the default speed of params in place.
    if (const int speed = ChooseSpeed(info.speeds, options.speed); speed >= 0)
        params.speedKBps = info.speeds[size_t(speed)].kBps;
    params.simulate = info.canSimulate && options.testWrite != 0;
    // Session-at-once is preferred, and CD-Text packs are built for that mode alone.
    if (info.canSao)
        params.mode = CdrWriteMode::Sao;
    else if (info.canTao)
        params.mode = CdrWriteMode::Tao;
    else
        return Fail(kCdrErrNoAudioMode);

    if (params.mode == CdrWriteMode::Sao) {
        // The lead-in carries the CD-Text; texts too long for it are cut, and the tracks then
        // carry what the packs hold. Without packs (libburn refused even the shortest texts)
        // the disc is written without CD-Text.
        std::vector<std::string> titles, performers;
        for (const CDR_RECORDER_TRACK& t : tracks) {
            titles.push_back(t.title);
            performers.push_back(t.performer);
        }
        if (CCdText::Build(&titles, &performers, &params.cdTextPacks) == 0) {
            for (size_t i = 0; i < tracks.size(); ++i) {
                tracks[i].title = titles[i];
                tracks[i].performer = performers[i];
            }
        }
    }

    if (const int error = m_recorder->SetParameters(params); error != 0)
        return Fail(error);
    // Set before Start so that Tick can already move the progress while Start runs; a failed Start
    // takes it back.
    m_writing.store(true);
    if (const int error = m_recorder->Start(tracks); error != 0) {
        m_writing.store(false);
        return Fail(error);
    }
    // From here Reset may call Cancel itself. An abort that came earlier is not lost, since
    // FollowWrite checks m_abort on its first pass.
    SetWriteActive(true);
    int error = FollowWrite();
    SetWriteActive(false);
    // Finish runs only after a good write, and its error fails the burn as well.
    if (error == 0)
        error = m_recorder->Finish();
    m_writing.store(false);
    if (error != 0)
        return Fail(error);
    m_finished.store(true);
    m_progress.store(kProgressDone);
    return S_OK;
}

void CCdrBurnEngine::SetWriteActive(bool active)
{
    std::lock_guard<std::mutex> lock(m_wakeLock);
    m_writeActive = active;
}

int CCdrBurnEngine::FollowWrite()
{
    int lastPercent = -1;
    bool cancelled = false;
    for (;;) {
        // Cancelling does not leave the loop: polling goes on until the recorder reports Done or
        // Failed. The local flag stops this loop from repeating the call, though Reset may have
        // made one too.
        if (m_abort.load() && !cancelled) {
            m_recorder->Cancel();
            cancelled = true;
        }
        const CDR_RECORDER_STATUS status = m_recorder->Poll();
        // Storing only on a change keeps the steps Tick adds in between. At 50 percent the value
        // is 5000 + 50 * 46 = 7300, and it creeps up from there until the next percent.
        if (status.percent >= 0 && status.percent != lastPercent) {
            lastPercent = status.percent;
            m_progress.store(kProgressFilled + status.percent * kProgressPerPercent);
            // Reset clears m_writing even during a burn; setting it again lets Tick creep on from
            // 9600 while the recorder completes the disc.
            if (status.percent == 100)
                m_writing.store(true);
        }
        if (status.state == CdrWriteState::Done)
            return 0;
        // A failure without a code is reported as cancelled, because 0 would read as success to
        // WriteDisc.
        if (status.state == CdrWriteState::Failed)
            return status.error != 0 ? status.error : kCdrErrCancelled;
        const DWORD interval = m_recorder->GetPollIntervalMs();
        if (interval > 0) {
            std::unique_lock<std::mutex> lock(m_wakeLock);
            // The predicate ignores spurious wake-ups and also catches a request made before the
            // wait began. Clearing the flag afterwards lets the next round wait its full interval.
            m_wake.wait_for(lock, std::chrono::milliseconds(interval), [this] { return m_wakeRequested; });
            m_wakeRequested = false;
        }
    }
}

HRESULT CCdrBurnEngine::GetProgress(int* progress)
{
    if (progress == nullptr)
        return E_INVALIDARG;
    *progress = m_progress.load();
    return S_OK;
}

HRESULT CCdrBurnEngine::Tick()
{
    if (!m_writing.load())
        return S_OK;
    int progress = m_progress.load();
    // A failed exchange reloads progress, so the step is added to the newest value and never
    // overwrites one FollowWrite has just stored. Near the top the step is cut: 9989 becomes 9990,
    // not 9991.
    while (progress < kTickCeiling &&
           !m_progress.compare_exchange_weak(progress, std::min(progress + kTickStep, kTickCeiling))) {
    }
    return S_OK;
}

HRESULT CCdrBurnEngine::IsFinished()
{
    return m_finished.load() ? S_OK : S_FALSE;
}

HRESULT CCdrBurnEngine::Reset(BOOL abort)
{
    if (abort) {
        // Stored before m_writeActive is looked at, so an abort that comes before the write is
        // active is left for FollowWrite to find.
        m_abort.store(true);
        // Holding m_wakeLock over Cancel makes SetWriteActive(false) wait, so this Cancel cannot
        // reach the recorder once Burn has moved on to Finish. m_driveLock is not used here
        // because Burn keeps it for the whole write.
        std::lock_guard<std::mutex> lock(m_wakeLock);
        if (m_writeActive)
            m_recorder->Cancel();
        m_wakeRequested = true;
        m_wake.notify_all();
    }
    m_files.Rewind();
    m_writing.store(false);
    m_finished.store(false);
    return S_OK;
}

HRESULT CCdrBurnEngine::GetLastError(int* code)
{
    if (code == nullptr)
        return E_INVALIDARG;
    *code = m_lastError.load();
    return S_OK;
}

HRESULT CCdrBurnEngine::Shutdown()
{
    ClearTracks();
    // Waits here for a running burn to end, since Burn holds the same lock.
    std::lock_guard<std::mutex> lock(m_driveLock);
    m_recorder->Shutdown();
    m_drives.clear();
    m_driveOpen = false;
    if (m_libburnHeld) {
        // Comes after the recorder's own Shutdown, so libburn is still held while the recorder
        // closes down.
        CLibburnLibrary::Release();
        m_libburnHeld = false;
    }
    return S_OK;
}
