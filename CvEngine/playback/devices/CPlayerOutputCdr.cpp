/*
 * Renders the player's input into audio CD tracks through the burner component and then burns
 * them, all on one thread. Open creates the burner and starts that thread, which lists the drives
 * and sits idle until StartBurn leaves a request. Each cycle then turns a list of end times into
 * track lengths, copies the input block by block until their total is reached, and burns. The
 * setters change m_props, which the thread reads when it prepares tracks and burns, and which is
 * loaded at construction and stored at destruction. An abort is final for the object, since
 * nothing here clears its flag.
 */
#include "CPlayerOutputCdr.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "CCVData.h"
#include "CCVFile.h"
#include "CLocalCoCreate.h"
#include "EngineFolders.h"
#include "Event.h"
#include "SettingsStore.h"
#include "Thread.h"

namespace {

const WCHAR kPropertiesValue[] = u"CD Write Properties";

// dest must hold 261 characters: up to 260 are copied and the terminator follows the last one, so
// a longer path is cut at 260.
void CopyFolder(WCHAR* dest, const CCVString& text)
{
    const int n = std::min(text.GetLength(), 260);
    std::memcpy(dest, text.GetText(), size_t(n) * sizeof(WCHAR));
    dest[n] = 0;
}

} // namespace

CPlayerOutputCdr::CPlayerOutputCdr() : m_block(kBlockBytes)
{
    CCVString dataFolder;
    GetEngineDataFolder(&dataFolder);
    // The data folder is only the default and must go in first: an accepted stored record
    // overwrites the whole struct, its folder included.
    CopyFolder(m_props.tempFolder, dataFolder);
    if (CCVData* stored = ReadSettingBinary(kPropertiesValue)) {
        ParseProperties(stored->GetBytes(), stored->GetSize(), &m_props);
        stored->Release();
    }
    m_selectedDrive.store(m_props.drive);
}

// The record is copied raw, so a size other than the struct's is refused and *props keeps its
// values. The last folder character is forced to zero because the stored bytes need not hold a
// terminator.
BOOL CPlayerOutputCdr::ParseProperties(const BYTE* bytes, ULONG size, CDR_WRITEPROPERTIES* props)
{
    if (bytes == nullptr || size != sizeof(CDR_WRITEPROPERTIES))
        return FALSE;
    std::memcpy(props, bytes, sizeof(*props));
    props->tempFolder[260] = 0;
    return TRUE;
}

CPlayerOutputCdr::~CPlayerOutputCdr()
{
    // The options are written back only here, so a change made through the setters reaches the
    // settings store when the object is destroyed.
    const CCVData record(sizeof(m_props), reinterpret_cast<const BYTE*>(&m_props));
    WriteSettingBinary(kPropertiesValue, record);
    if (m_burner2)
        m_burner2->Release();
    if (m_burner)
        m_burner->Release();
    if (m_tracks)
        m_tracks->Release();
    if (m_markers)
        m_markers->Release();
}

// The new lists are counted before the old ones are released, so passing a list that is already
// held cannot destroy it in between. Either may be null.
void CPlayerOutputCdr::SetLists(CPlayerOutputExportInfo* tracks, CPlayerOutputExportInfo* markers)
{
    if (tracks)
        tracks->AddRef();
    if (markers)
        markers->AddRef();
    if (m_tracks)
        m_tracks->Release();
    if (m_markers)
        m_markers->Release();
    m_tracks = tracks;
    m_markers = markers;
}

HRESULT CPlayerOutputCdr::Open()
{
    IPlayerInput* input = m_input.load();
    if (m_block.empty() || input == nullptr)
        return E_FAIL;
    // Set before the thread exists, so that IsRunning answers S_OK as soon as Open succeeds; each
    // failure path below clears it again.
    m_threadRunning.store(1);
    ULONGLONG length = 0;
    input->GetLength(&length);
    // A provisional total, the plain stream length, which lets the idle polling compare the disc's
    // capacity with something. AddTracks replaces it with the padded track total.
    m_bytesToWrite.store(length);
    void* burner = nullptr;
    const HRESULT hr = g_localCoCreate.CreateInstance(CLSID_CdrBurnEngine, IID_ICdrBurnEngine, &burner);
    if (FAILED(hr) || burner == nullptr) {
        m_threadRunning.store(0);
        return FAILED(hr) ? hr : E_FAIL;
    }
    m_burner = static_cast<ICdrBurnEngine*>(burner);
    void* second = nullptr;
    if (SUCCEEDED(m_burner->QueryInterface(IID_ICdrBurnEngine2, &second)) && second)
        m_burner2 = static_cast<ICdrBurnEngine2*>(second);
    m_open.store(1);
    // Rendering a CD image needs no real-time pacing: the thread starts at idle priority.
    if (StartThread(0.0) != 0) {
        m_open.store(0);
        m_threadRunning.store(0);
        return E_FAIL;
    }
    return hr;
}

HRESULT CPlayerOutputCdr::Close()
{
    // The thread otherwise ends only on an abort: closing aborts it and joins it with a bound.
    if (m_threadRunning.load())
        Abort();
    if (!WaitThread(kCloseWaitMs))
        return E_FAIL;
    m_open.store(0);
    return S_OK;
}

// Waits on the stop event instead of sleeping, so Abort, which sets that event, ends the pause at
// once.
void CPlayerOutputCdr::SleepPoll()
{
    WaitForSingleObject(m_stopEvent.GetHandle(), kPollMs);
}

// The body of the burn thread. The burner is shut down here too, after the last cycle, and
// m_threadRunning is cleared last because SelectDrive and Close take it to mean that the thread
// still serves requests.
void CPlayerOutputCdr::Run()
{
    if (InitBurner()) {
        while (!m_aborted.load()) {
            if (!WaitForStart())
                break;
            PrepareTracks();
            // A burner that already reports finished tracks goes straight to the burn:
            // PrepareTracks has then left its tracks alone, and the render loop is skipped.
            BOOL complete = m_burner->IsFinished() == S_OK;
            IPlayerInput* input = m_input.load();
            if (!complete && input) {
                input->SetActive(TRUE);
                while (!m_aborted.load()) {
                    if (m_bytesWritten.load() >= m_bytesToWrite.load()) {
                        complete = TRUE;
                        break;
                    }
                    // An input that is not ready is asked again after 20 ms; going round the loop
                    // also checks for an abort in the meantime.
                    if (input->IsReady() != S_OK) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        continue;
                    }
                    // A failed write leaves complete at FALSE, so the code below resets the burner
                    // instead of burning a partial render.
                    if (!WriteBlock()) {
                        m_writeFailed.store(1);
                        break;
                    }
                    input->SetOutputLatency(0);
                }
            }
            if (complete && !m_aborted.load()) {
                // Rendering may run at idle priority, but the burn is raised to normal first.
                SetThreadPriority(m_thread.GetHandle(), THREAD_PRIORITY_NORMAL);
                CDR_BURNOPTIONS options{};
                // The burn options are taken from the first bytes of m_props, so the leading
                // fields of CDR_WRITEPROPERTIES must keep the layout of CDR_BURNOPTIONS.
                std::memcpy(&options, &m_props, sizeof(options));
                if (SUCCEEDED(m_burner->Burn(&options))) {
                    m_burnDone.store(1);
                } else {
                    m_burner->Reset(FALSE);
                    m_burnFailed.store(1);
                }
            } else {
                m_burner->Reset(FALSE);
            }
            m_burning.store(0);
            if (input)
                input->SetActive(FALSE);
        }
    } else {
        // Without a usable burner the thread stays alive but does nothing until it is aborted;
        // m_idle is still 0, so SelectDrive refuses at once.
        while (!m_aborted.load())
            SleepPoll();
    }
    m_idle.store(0);
    m_burner->Shutdown();
    m_threadRunning.store(0);
}

// Fills the drive list and selects the stored drive. m_driveReady is set last because GetDriveName
// reads the list from other threads without a lock once it sees that flag.
BOOL CPlayerOutputCdr::InitBurner()
{
    if (m_burner->Initialize(0) != S_OK) {
        m_initFailed.store(1);
        return FALSE;
    }
    for (int i = 0;; ++i) {
        char name[257] = {};
        if (m_burner->GetDriveName(i, name) != S_OK)
            break;
        name[256] = 0;
        m_driveNames.emplace_back(name, 256);
    }
    m_burner->SelectDrive(m_props.drive, &m_driveInfo);
    // Both numbers start at the stored drive. With drive 2 stored and the request left at its
    // initial 0, WaitForStart would take the difference for a request and switch to drive 0.
    m_requestedDrive.store(m_props.drive);
    m_selectedDrive.store(m_props.drive);
    m_driveReady.store(1);
    return TRUE;
}

// Returns TRUE for a start and FALSE for an abort. The start request is looked at first, but Run
// tests the abort flag again before it renders or burns.
BOOL CPlayerOutputCdr::WaitForStart()
{
    m_bytesWritten.store(0);
    m_idle.store(1);
    for (;;) {
        const int requested = m_requestedDrive.load();
        if (requested != m_props.drive) {
            // Cleared first so that no speeds of the previous drive remain. m_selectedDrive is
            // stored last because SelectDrive polls it: once it matches, the drive information and
            // m_props.drive already belong to the new drive.
            m_driveInfo = {};
            m_burner->SelectDrive(requested, &m_driveInfo);
            m_props.drive = requested;
            m_selectedDrive.store(requested);
        }
        UpdateDiscStatus();
        // The exchange consumes the request, so one StartBurn starts one cycle. A request made
        // during a burn stays set and starts the next cycle.
        if (m_startRequest.exchange(0)) {
            m_idle.store(0);
            m_burning.store(1);
            return TRUE;
        }
        if (m_aborted.load()) {
            m_idle.store(0);
            return FALSE;
        }
        SleepPoll();
    }
}

CCVString CPlayerOutputCdr::WorkingFolder(const CCVString& stored)
{
    if (!stored.IsEmpty() && CCVFile::IsFolder(stored))
        return stored;
    // Never the program folder: the engine's own data folder holds the track files instead.
    CCVString folder;
    GetEngineDataFolder(&folder);
    if (!folder.IsEmpty() && !CCVFile::IsFolder(folder))
        CCVFile::CreateFolderTree(folder);
    return folder;
}

// Gives the burner its folder, then its tracks. The wide interface is preferred because a narrow
// path cannot hold every character. Only split mode 2 takes the marker list; any other value takes
// the track list.
void CPlayerOutputCdr::PrepareTracks()
{
    const CCVString folder = WorkingFolder(CCVString(m_props.tempFolder));
    if (m_burner2) {
        m_burner2->SetWorkingDirW(folder.GetText());
    } else {
        char narrow[261] = {};
        folder.ToAnsi(narrow, sizeof(narrow));
        m_burner->SetWorkingDir(narrow);
    }
    if (m_burner->IsFinished() != S_OK)
        AddTracks(m_props.splitMode == 2 ? m_markers : m_tracks);
}

// An end time becomes 44100 Hz frames of 4 bytes, less the padded bytes already given out, so
// rounding is absorbed by the next track instead of adding up. Ends at 5.01 s, 7 s and 8 s: 883764
// bytes round up to 376 sectors, 884352; 1234800 - 884352 = 350448 is raised to 705600; 1411200 -
// 1589952 is negative, becomes 0 and is raised to 705600 as well. The minimum is exactly 300
// sectors, so each result stays a whole number of sectors.
std::vector<unsigned> CPlayerOutputCdr::TrackLengths(const std::vector<LONGLONG>& ends)
{
    std::vector<unsigned> lengths;
    LONGLONG sofar = 0;
    for (const LONGLONG end : ends) {
        LONGLONG length = (end * 44100 / 1000000) * 4 - sofar;
        if (length < 0)
            length = 0;
        length = (length + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
        if (length < kMinTrackBytes)
            length = kMinTrackBytes;
        lengths.push_back(unsigned(length));
        sofar += length;
    }
    return lengths;
}

// Registers one track per list item and sets how many bytes Run has to render. Titles and artists
// share the index of their length, as TrackLengths returns one length per end. Artists are passed
// on only through the wide interface.
void CPlayerOutputCdr::AddTracks(CPlayerOutputExportInfo* list)
{
    m_bytesToWrite.store(0);
    m_burner->ClearTracks();
    std::vector<LONGLONG> ends;
    std::vector<CCVString> titles, artists;
    if (list) {
        LONGLONG position = 0;
        CCVString title, artist;
        for (int i = 0; list->GetItem(&position, i, &title, &artist, nullptr); ++i) {
            ends.push_back(position);
            titles.push_back(title);
            artists.push_back(artist);
        }
    }
    const std::vector<unsigned> lengths = TrackLengths(ends);
    ULONGLONG total = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        if (m_burner2) {
            m_burner2->AddTrackW(int(i), titles[i].GetText(), artists[i].GetText(), lengths[i]);
        } else {
            char narrow[257] = {};
            titles[i].ToAnsi(narrow, sizeof(narrow));
            m_burner->AddTrack(int(i), narrow, lengths[i]);
        }
        total += lengths[i];
    }
    // A list without items ends up here as well, since each listed track adds at least 705600
    // bytes.
    if (total == 0) {
        // No list: one track of the whole stream.
        ULONGLONG length = 0;
        if (IPlayerInput* input = m_input.load())
            input->GetLength(&length);
        length = (length + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
        m_burner->AddTrack(0, "", unsigned(length));
        total = length;
    }
    m_bytesToWrite.store(total);
}

// Needs an input and m_bytesWritten below m_bytesToWrite, both checked by Run; otherwise the
// unsigned difference would wrap. The last block is shorter: a total of 884352 bytes takes 23
// blocks of 37632 and one of 18816, which is still 8 whole sectors.
BOOL CPlayerOutputCdr::WriteBlock()
{
    DWORD n = DWORD(m_bytesToWrite.load() - m_bytesWritten.load());
    n = std::min(n, kBlockBytes);
    IPlayerInput* input = m_input.load();
    input->Read(m_block.data(), n);
    const HRESULT hr = m_burner->WriteAudio(m_block.data(), n);
    m_bytesWritten.fetch_add(n);
    return hr >= 0;
}

// Runs on each idle turn and leaves the result in atomics for GetDiscStatus. A disc with less room
// than the bytes to write gets bit 2 added to the burner's flags; a failed query clears both
// values.
void CPlayerOutputCdr::UpdateDiscStatus()
{
    int flags = 0;
    unsigned capacity = 0;
    if (FAILED(m_burner->GetDiscStatus(&flags, &capacity))) {
        m_discFlags.store(0);
        m_freeMinutes.store(0);
        return;
    }
    if (capacity < DWORD(m_bytesToWrite.load()))
        flags |= 2;
    m_discFlags.store(flags);
    // Bytes to minutes at 4 bytes per frame, rounded to the nearest: 800000000 bytes are about
    // 75.6 minutes and give 76.
    m_freeMinutes.store(int(double(capacity) * 0.25 / 44100.0 / 60.0 + 0.5));
}

// The disc is not polled during a burn, so the stored values date from the last idle turn, and the
// burning state is added as 1 when asked. A failed initialisation adds 4; no poll has run then, so
// the flags are exactly 4.
HRESULT CPlayerOutputCdr::GetDiscStatus(int* flags, int* minutes)
{
    int f = m_discFlags.load();
    if (m_burning.load())
        f += 1;
    if (m_initFailed.load())
        f += 4;
    if (flags)
        *flags = f;
    if (minutes)
        *minutes = m_freeMinutes.load();
    return S_OK;
}

HRESULT CPlayerOutputCdr::GetDriveName(int index, CCVString* name)
{
    // The names are filled once by the thread before the drive-ready flag is set.
    if (!m_driveReady.load() || index < 0 || size_t(index) >= m_driveNames.size())
        return E_FAIL;
    if (name)
        *name = m_driveNames[size_t(index)];
    return S_OK;
}

HRESULT CPlayerOutputCdr::GetSelectedDrive(int* index)
{
    if (index)
        *index = m_selectedDrive.load();
    return S_OK;
}

// Hands the index to the burn thread and polls for its confirmation, at most 40 times 250 ms. The
// comparison after the loop catches a switch that finished during the last sleep.
HRESULT CPlayerOutputCdr::SelectDrive(int index)
{
    // Only the idle thread switches drives: in any other state the wait would never end.
    if (!m_idle.load())
        return E_FAIL;
    m_requestedDrive.store(index);
    for (DWORD waited = 0; waited < kSelectDriveWaitMs; waited += kPollMs) {
        if (m_selectedDrive.load() == index)
            return S_OK;
        if (!m_threadRunning.load())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return m_selectedDrive.load() == index ? S_OK : E_FAIL;
}

// S_OK means yes and S_FALSE no, here and in the other yes-or-no queries below. Both pass
// SUCCEEDED, so callers must compare with S_OK.
HRESULT CPlayerOutputCdr::GetTestWrite()
{
    return m_props.testWrite ? S_OK : S_FALSE;
}

HRESULT CPlayerOutputCdr::SetTestWrite(BOOL on)
{
    m_props.testWrite = on;
    return S_OK;
}

HRESULT CPlayerOutputCdr::GetWriteSpeed(int* speed)
{
    if (speed)
        *speed = m_props.speed;
    return S_OK;
}

HRESULT CPlayerOutputCdr::SetWriteSpeed(int speed)
{
    // The stored field has 16 bits, so only the low word of the speed is kept.
    m_props.speed = WORD(speed & 0xFFFF);
    return S_OK;
}

// A zero entry counts as no speed, so E_FAIL is also the answer until the thread has selected a
// drive.
HRESULT CPlayerOutputCdr::GetSupportedSpeed(int index, int* speed)
{
    if (index < 0 || index >= 40 || m_driveInfo.speeds[index] == 0)
        return E_FAIL;
    if (speed)
        *speed = m_driveInfo.speeds[index];
    return S_OK;
}

HRESULT CPlayerOutputCdr::GetTempFolder(CCVString* path)
{
    if (path)
        *path = CCVString(m_props.tempFolder);
    return S_OK;
}

// The folder is not checked here: WorkingFolder falls back to the data folder at burn time if it
// does not exist.
HRESULT CPlayerOutputCdr::SetTempFolder(const CCVString* path)
{
    if (path == nullptr)
        return E_INVALIDARG;
    CopyFolder(m_props.tempFolder, *path);
    return S_OK;
}

HRESULT CPlayerOutputCdr::IsRunning()
{
    return m_threadRunning.load() ? S_OK : S_FALSE;
}

HRESULT CPlayerOutputCdr::IsDriveReady()
{
    return m_driveReady.load() ? S_OK : S_FALSE;
}

// Only leaves a request, which an idle thread picks up on its next poll. m_burnDone is cleared
// first so that GetBurnState does not report the previous burn as this one's success.
HRESULT CPlayerOutputCdr::StartBurn()
{
    m_burnDone.store(0);
    ULONGLONG length = 0;
    if (IPlayerInput* input = m_input.load())
        input->GetLength(&length);
    const CCVString probe = CCVString(m_props.tempFolder).ConcatText(u"/x");
    if (!HasFreeDiskSpace(probe, length + kSpareBytes))
        return E_FAIL;
    m_startRequest.store(1);
    return S_OK;
}

// The flag is set before the event, so a thread woken from SleepPoll already sees the abort.
HRESULT CPlayerOutputCdr::Abort()
{
    if (m_burner)
        m_burner->Reset(TRUE);
    m_aborted.store(1);
    m_stopEvent.Set();
    return S_OK;
}

HRESULT CPlayerOutputCdr::IsAborted()
{
    return m_aborted.load() ? S_OK : S_FALSE;
}

// A failure outranks a finished burn. S_FALSE covers everything else: not started, still working
// or aborted.
HRESULT CPlayerOutputCdr::GetBurnState()
{
    if (m_writeFailed.load() || m_initFailed.load() || m_burnFailed.load())
        return E_FAIL;
    return m_burnDone.load() ? S_OK : S_FALSE;
}

// The burner counts to 10000, so 2500 gives 0.25. Without a burner, or when it cannot answer, the
// fraction is 0 and the call still succeeds.
HRESULT CPlayerOutputCdr::GetProgress(float* fraction)
{
    int progress = 0;
    if (m_burner == nullptr || FAILED(m_burner->GetProgress(&progress)))
        progress = 0;
    if (fraction)
        *fraction = float(progress) / 10000.0f;
    return S_OK;
}

HRESULT CPlayerOutputCdr::GetLastError(int* code)
{
    if (code == nullptr)
        return E_INVALIDARG;
    // A failed block write is reported as code 1 without asking the burner.
    if (m_writeFailed.load()) {
        *code = 1;
        return S_OK;
    }
    *code = 0;
    return m_burner ? m_burner->GetLastError(code) : S_OK;
}

// Tracks already given to the burner follow the earlier choice, so they are cleared; the new mode
// is read when the next cycle prepares its tracks. UseMarkerSplit works the same way.
HRESULT CPlayerOutputCdr::UseTrackSplit()
{
    m_props.splitMode = 1;
    if (m_burner)
        m_burner->ClearTracks();
    return S_OK;
}

HRESULT CPlayerOutputCdr::UseMarkerSplit()
{
    m_props.splitMode = 2;
    if (m_burner)
        m_burner->ClearTracks();
    return S_OK;
}

HRESULT CPlayerOutputCdr::IsTrackSplit()
{
    return m_props.splitMode == 1 ? S_OK : S_FALSE;
}

HRESULT CPlayerOutputCdr::IsMarkerSplit()
{
    return m_props.splitMode == 2 ? S_OK : S_FALSE;
}

HRESULT CPlayerOutputCdr::Tick()
{
    return m_burner ? m_burner->Tick() : S_OK;
}
