// Writes the mix to an audio CD through the CD-R burner component (DiscBurner.so, loaded by
// class id). An output fed 16-bit stereo PCM at 44100 Hz by the stream's final mix, and the
// IBurnCdr the CD write dialogs use.
//
// One burn thread holds the whole conversation with the burner: initialise and list drives,
// then cycles of (wait for a start request while polling the disc and drive changes every
// 250 ms) -> render the mix into the burner's track files -> burn. The UI only sets requests
// and reads flags; Abort, GetProgress, GetLastError, Tick and the split selections call the
// burner directly. Every flag has one writer.
//
// Waits are bounded: SelectDrive gives up after kSelectDriveWaitMs (or at once when the thread
// is not idle) and Close aborts the thread and joins it with the output base's bound, so a
// dialog that never aborts cannot leave the thread running.
#pragma once

#include <atomic>
#include <vector>

#include "CPlayerOutput.h"
#include "CPlayerOutputExportInfo.h"
#include "IBurnCdr.h"
#include "ICdrBurnEngine.h"

// The stored write options ("CD Write Properties", 540 bytes, little-endian).
#pragma pack(push, 1)
struct CDR_WRITEPROPERTIES {
    WORD speed = 0;
    WORD padding = 0;
    LONG testWrite = 1;
    LONG drive = 0;
    WCHAR tempFolder[261] = {};
    WORD padding2 = 0;
    LONG splitMode = 1;
};
#pragma pack(pop)
static_assert(sizeof(CDR_WRITEPROPERTIES) == 540, "the stored record is 540 bytes");

class CPlayerOutputCdr : public IBurnCdr, public CPlayerOutput {
public:
    static constexpr DWORD kBlockBytes = 0x9300; // 16 CD sectors
    static constexpr unsigned kSectorBytes = 2352;
    static constexpr unsigned kMinTrackBytes = 705600; // four seconds
    static constexpr DWORD kPollMs = 250;
    static constexpr DWORD kSelectDriveWaitMs = 10000;
    static constexpr ULONGLONG kSpareBytes = 10240;

    CPlayerOutputCdr();

    // One IUnknown for both bases: the stand-alone base answers nothing itself, the query
    // delegate (the engine object) answers the rest.
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return CUnknownStandAlone::QueryInterface(riid, ppv); }
    ULONG AddRef() override { return ULONG(CUnknownStandAlone::AddRef()); }
    ULONG Release() override { return ULONG(CUnknownStandAlone::Release()); }

    // The lists of CD track ends (counted); given before Open.
    void SetLists(CPlayerOutputExportInfo* tracks, CPlayerOutputExportInfo* markers);

    // IPlayerOutput
    HRESULT Open() override;
    HRESULT Stop() override { return E_NOTIMPL; }
    HRESULT Close() override;
    void Run() override;

    // IBurnCdr
    HRESULT GetDiscStatus(int* flags, int* minutes) override;
    HRESULT GetDriveName(int index, CCVString* name) override;
    HRESULT GetSelectedDrive(int* index) override;
    HRESULT SelectDrive(int index) override;
    HRESULT GetTestWrite() override;
    HRESULT SetTestWrite(BOOL on) override;
    HRESULT GetWriteSpeed(int* speed) override;
    HRESULT SetWriteSpeed(int speed) override;
    HRESULT GetSupportedSpeed(int index, int* speed) override;
    HRESULT GetTempFolder(CCVString* path) override;
    HRESULT SetTempFolder(const CCVString* path) override;
    HRESULT IsRunning() override;
    HRESULT IsDriveReady() override;
    HRESULT StartBurn() override;
    HRESULT Abort() override;
    HRESULT IsAborted() override;
    HRESULT GetBurnState() override;
    HRESULT GetProgress(float* fraction) override;
    HRESULT GetLastError(int* code) override;
    HRESULT UseTrackSplit() override;
    HRESULT UseMarkerSplit() override;
    HRESULT IsTrackSplit() override;
    HRESULT IsMarkerSplit() override;
    HRESULT Tick() override;

    // The CD track lengths (bytes) of a list of track ends in microseconds: each rounded up to
    // whole sectors and raised to four seconds, counted from the lengths before it.
    static std::vector<unsigned> TrackLengths(const std::vector<LONGLONG>& ends);
    // The folder the track files go to: the stored one when it exists, else the engine's data
    // folder (created when missing).
    static CCVString WorkingFolder(const CCVString& stored);
    // Takes a stored record: only one of exactly 540 bytes replaces *props (its folder then
    // ends within the field). TRUE when it was taken.
    static BOOL ParseProperties(const BYTE* bytes, ULONG size, CDR_WRITEPROPERTIES* props);

protected:
    ~CPlayerOutputCdr() override;

private:
    BOOL InitBurner();
    BOOL WaitForStart();
    void PrepareTracks();
    void AddTracks(CPlayerOutputExportInfo* list);
    BOOL WriteBlock();
    void UpdateDiscStatus();
    void SleepPoll();

    std::vector<CCVString> m_driveNames;
    std::vector<BYTE> m_block;
    CDR_WRITEPROPERTIES m_props;
    CDR_DRIVEINFO m_driveInfo{};
    std::atomic<int> m_initFailed{0}, m_writeFailed{0}, m_burnFailed{0}, m_burnDone{0};
    std::atomic<ULONGLONG> m_bytesWritten{0}, m_bytesToWrite{0};
    std::atomic<int> m_aborted{0}, m_threadRunning{0}, m_startRequest{0}, m_burning{0}, m_driveReady{0};
    std::atomic<int> m_idle{0};
    std::atomic<int> m_discFlags{0}, m_freeMinutes{0};
    std::atomic<int> m_requestedDrive{0}, m_selectedDrive{0};
    ICdrBurnEngine* m_burner = nullptr;
    ICdrBurnEngine2* m_burner2 = nullptr;
    CPlayerOutputExportInfo* m_tracks = nullptr;
    CPlayerOutputExportInfo* m_markers = nullptr;
};
