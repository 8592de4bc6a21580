// The Windows Media file writer of the AsfSource server: encodes a stream pulled through
// IPlayerInput into a Windows Media audio file on an encoding thread of its own, reporting to
// the caller's IProgressStatus.
//
// Use: GetProfile lists the profiles (CWmaProfileTable); SetProfile, SetInput, SetCallback,
// AddTrack (position 0: the file's tags; others: one track end each), then OpenFile, which
// checks the set-up and starts the thread. The thread opens the encoder (CWmaFileEncoder),
// pulls blocks of at most kBlockBytes, and at the end writes the file with its exact duration
// and typed attributes. Any failing step ends the export: SetError with its result, nothing
// at the path (an existing file there unchanged), one SetComplete. A cancel through the
// callback is seen between blocks and ends the export the same way without an error.
//
// Device export (IWmDevExportMgr): with a device selected, the finished file (written to a
// temporary path the caller gives) is copied to the player by CWmdmManager on the thread, the
// encoding taking the first 0.7 of the progress and the copy the rest; the file is deleted
// afterwards.
//
// Lifetime: the thread holds its own reference until its last call, so the object outlives
// the caller's release. Flags read from both threads are atomic; the set-up fields are written
// only before the thread starts.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "AsfModule.h"
#include "CAsfAttributeList.h"
#include "CUnknown.h"
#include "CWmaFileEncoder.h"
#include "CWmdmManager.h"
#include "IPlayerOutput.h"
#include "IWmDevExportMgr.h"

class CWmWriteFile final : public IPlayerOutput, public IWmDevExportMgr, public CUnknown {
public:
    // {BE095DF6-850A-471C-B4E9-6C90624C9220}
    static constexpr CLSID kClassId = {0xBE095DF6, 0x850A, 0x471C, {0xB4, 0xE9, 0x6C, 0x90, 0x62, 0x4C, 0x92, 0x20}};
    static constexpr DWORD kBlockBytes = 0x10000;
    static constexpr DWORD kNotReadySleepMs = 20;

    struct TRACK_INFO {
        ULONGLONG endPosition = 0; // bytes of the input stream
        CCVString title, artist, album;
    };

    static CUnknown* Create(IUnknown* outer);
    explicit CWmWriteFile(IUnknown* outer);
    ~CWmWriteFile() override;

    DECLARE_CV_IUNKNOWN
    HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPlayerOutput
    HRESULT IsOpen() override;
    HRESULT IsPlaying() override;
    HRESULT SetBufferSize(DWORD bytes) override;
    HRESULT Open() override;
    HRESULT SetProfile(DWORD profile) override;
    HRESULT AddTrack(ULONGLONG position, const CCVString* title, const CCVString* artist,
                     const CCVString* album) override;
    HRESULT Play() override;
    // The index-th profile of the table: its number, name and bit rate. E_FAIL past the end.
    HRESULT GetProfile(int index, DWORD* profile, CCVString* name, DWORD* extra) override;
    // E_FAIL without input or callback, while an export runs, for a profile that is not in the
    // table (unset, variable, unknown), or an input format that cannot be encoded; else starts
    // the thread, S_OK.
    HRESULT OpenFile(const CCVString* path, BOOL oneFilePerTrack) override;
    HRESULT Stop() override;
    HRESULT SetInput(IPlayerInput* input, int channelPair) override;
    HRESULT RemoveInput(IPlayerInput* input) override;
    HRESULT SetCallback(IProgressStatus* status) override;
    HRESULT Close() override;
    HRESULT ToggleSharedRender() override;

    // IWmDevExportMgr
    HRESULT GetDevice(int index, int* id, int* subId, CCVString* name, ULONGLONG* capacity,
                      ULONGLONG* freeSpace) override;
    HRESULT SelectDevice(int id, BOOL deleteExisting) override;

    // Makes the device link of later IWmDevExportMgr calls (the program's: libmtp's players).
    using BackendFactory = std::unique_ptr<DeviceBackend> (*)();
    static void SetBackendFactoryForTest(BackendFactory factory);

    // The attributes OpenFile gives the file (tags, track ends and tags, encoding time).
    const CAsfAttributeList& GetFileAttributes() const { return m_attributes; }
    // Test hook: handed to the encoder before it opens.
    void InjectFault(CWmaFileEncoder::Step step, int nth = 1) { m_encoder.InjectFault(step, nth); }
    CWmaFileEncoder& GetEncoderForTest() { return m_encoder; }
    // A FILETIME (100 ns since 1601, UTC) of now.
    static ULONGLONG FileTimeNow();

private:
    void Run();
    // One pass of the loop; true when the export ended.
    bool Step(HRESULT* error);
    void BuildAttributes(const WAVEFORMATEX& format);
    // The device link, made on first use; NULL when it cannot be made.
    CWmdmManager* DeviceLink();
    // A device was selected: the file goes to it. (An object that only listed devices makes a
    // plain file export.)
    bool CopiesToDevice() const { return m_devices != nullptr && m_devices->HasSelection(); }

    AsfModule::CObjectCounter m_counted;
    IProgressStatus* m_callback = nullptr;
    IPlayerInput* m_input = nullptr;
    DWORD m_profile = WmaProfileTable::kNoProfile;
    CCVString m_title, m_artist, m_album;
    std::vector<TRACK_INFO> m_tracks;

    // Set by OpenFile before the thread starts, then the thread's.
    std::string m_path;
    WAVEFORMATEX m_format{};
    ULONGLONG m_totalLength = 0;
    ULONGLONG m_bytesWritten = 0;
    CAsfAttributeList m_attributes;
    CWmaFileEncoder m_encoder;
    std::vector<BYTE> m_block;
    std::unique_ptr<CWmdmManager> m_devices;

    std::atomic<bool> m_started{false};
    std::atomic<bool> m_inputReady{false};
    std::atomic<bool> m_running{false};
};
