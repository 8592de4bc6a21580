// The CD-R burner engine, the component class of DiscBurner.so: it lists the CD writers,
// takes the CD's tracks with their byte lengths and CD-Text, streams the mix's PCM into
// per-track temporary files, then writes the disc through a recorder (ICdRecorder: libburn's
// drives and the image drive, or a test's recorder) while another thread polls its progress.
//
// Progress: 0..5000 while the track files fill (bytes written / declared), 5000 + 46 per
// percent of the disc written (9600 at 100), crept on by Tick by 2 per call while writing but
// never past kTickCeiling; only a successful burn sets kProgressDone.
//
// State and transitions:
//   created --Initialize--> drives listed (libburn held by this object)
//   --SelectDrive--> a drive open --AddTrack/AddTrackW--> tracks declared
//   --WriteAudio--> track files filled --Burn--> finished (IsFinished S_OK) or failed
//   ClearTracks and Reset return to "tracks declared" (ClearTracks also forgets them);
//   Shutdown deletes the track files, closes the drive and gives libburn up (once per
//   object: libburn ends with its last user); the destructor runs Shutdown again.
// A failed burn leaves finished FALSE, the progress where it was and the track files until
// ClearTracks or Shutdown.
//
// Threads: Burn runs on the calling thread until the disc is written, waiting between polls
// of the recorder; meanwhile any thread may call GetProgress, Tick, IsFinished, GetLastError
// and Reset (Reset(TRUE) cancels the write and wakes Burn at once). Progress, writing, abort,
// finished and the last error are atomics of the object; the track files have their own lock;
// drive operations (Initialize, GetDriveName, SelectDrive, GetDiscStatus, Burn, Shutdown) are
// serialised by another, so one of them waits while a burn runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CCdrTrackFiles.h"
#include "ICdRecorder.h"
#include "ICdrBurnEngine.h"

// {F958D2EF-14B7-4290-90F5-5262381F179A} is CLSID_CdrBurnEngine (ICdrBurnEngine.h).

class CCdrBurnEngine final : public ICdrBurnEngine, public ICdrBurnEngine2 {
public:
    static constexpr int kProgressFilled = 5000;
    static constexpr int kProgressPerPercent = 46;
    static constexpr int kTickStep = 2;
    static constexpr int kTickCeiling = 9990;
    static constexpr int kProgressDone = kCdrProgressDone;
    // What a failed disc-information read reports: an 80-minute blank disc.
    static constexpr unsigned kUnknownCapacityBytes = 846364848;

    // With the machine's recorders (libburn's drives and the image drive when named).
    CCdrBurnEngine();
    // With the given recorder (tests).
    explicit CCdrBurnEngine(std::unique_ptr<ICdRecorder> recorder);

    // IUnknown: IUnknown and IID_ICdrBurnEngine answer the first interface, IID_ICdrBurnEngine2
    // the second; the count starts at 1 and the object deletes itself at 0.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // ICdrBurnEngine
    // Starts libburn and scans: S_OK with drives, S_FALSE when devices were found but none
    // writes audio CDs, E_FAIL when libburn fails or no device at all was found.
    HRESULT Initialize(int reserved) override;
    // At most 255 characters and a terminator; S_FALSE past the last drive.
    HRESULT GetDriveName(int index, char name[256]) override;
    // Opens the drive; fills the speeds (times CD speed, the drive's order; entries past the
    // last are left as they were) and the test-write flag. E_FAIL for a bad index or a failing
    // drive (GetLastError then tells why).
    HRESULT SelectDrive(int index, CDR_DRIVEINFO* info) override;
    // Flags kCdrDiscBlank (capacity = free sectors x 2352), kCdrDiscNotWritable, kCdrNoDisc or
    // kCdrDriveError; S_FALSE without a writable answer (drive error, no disc, unreadable
    // disc), else S_OK.
    HRESULT GetDiscStatus(int* flags, unsigned* capacityBytes) override;
    // "ANSI" folder (UTF-8, else Windows-1252); as SetWorkingDirW.
    HRESULT SetWorkingDir(const char* folder) override;
    HRESULT ClearTracks() override;
    // The index is not used; a NULL title is empty; past 99 tracks the length joins track 99.
    HRESULT AddTrack(int index, const char* title, unsigned bytes) override;
    // E_FAIL when a track file cannot be created, written or closed, or past the last track.
    HRESULT WriteAudio(BYTE* data, unsigned bytes) override;
    // Writes the disc; S_OK, or E_FAIL (GetLastError tells the recorder's reason).
    HRESULT Burn(const CDR_BURNOPTIONS* options) override;
    HRESULT GetProgress(int* progress) override;
    HRESULT Tick() override;
    HRESULT IsFinished() override;
    HRESULT Reset(BOOL abort) override;
    HRESULT GetLastError(int* code) override;
    HRESULT Shutdown() override;

    // ICdrBurnEngine2
    // A folder other than the current one clears the tracks first.
    HRESULT SetWorkingDirW(const WCHAR* folder) override;
    // Texts become ISO-8859-1 (other characters '?'), at most 160 characters each.
    HRESULT AddTrackW(int index, const WCHAR* title, const WCHAR* performer, unsigned bytes) override;

    // Objects alive in this module (DllCanUnloadNow).
    static LONG GetLiveObjects();

    // The index of the chosen speed: the highest not above maxTimes (any when 0), else the
    // lowest; -1 for an empty list.
    static int ChooseSpeed(const std::vector<CDR_RECORDER_SPEED>& speeds, int maxTimes);

private:
    ~CCdrBurnEngine();

    struct CDR_DRIVE {
        std::string name;
        size_t device; // index in the recorder's scan
    };

    HRESULT AddTrackTexts(std::string title, std::string performer, unsigned bytes);
    // The steps of a burn after its preparation; under m_driveLock. E_FAIL with m_lastError
    // set by the failing recorder step.
    HRESULT WriteDisc(const CDR_BURNOPTIONS& options, std::vector<CDR_RECORDER_TRACK> tracks);
    // Polls the started write until it ends; the recorder's error or 0.
    int FollowWrite();
    void SetWriteActive(bool active);
    HRESULT Fail(int error);

    std::atomic<ULONG> m_refs{1};
    std::unique_ptr<ICdRecorder> m_recorder;

    std::mutex m_driveLock; // the recorder's other calls, the drive list, m_libburnHeld
    std::vector<CDR_DRIVE> m_drives;
    bool m_driveOpen = false;
    bool m_libburnHeld = false;

    CCdrTrackFiles m_files;

    std::atomic<int> m_progress{0};
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_writing{false};
    std::atomic<bool> m_finished{false};
    std::atomic<int> m_lastError{0};

    // Reset(TRUE) wakes the burn's wait between polls and cancels a running write.
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    bool m_wakeRequested = false; // guarded by m_wakeLock
    bool m_writeActive = false;   // guarded by m_wakeLock: between Start and the write's end
};
