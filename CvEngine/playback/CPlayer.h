// The engine's player: the output configuration (driver, devices, sample format, buffer size,
// webcast), the lists the options and export dialogs show, and one record per play stream that
// ties the stream's final mix to its current output. The play manager asks it to build and
// tear down its stream and to swap the device output for an export or a CD writer and back.
//
// Driver types map to this platform's sound systems: 1 PulseAudio sinks (the first entry is the
// server's default sink), 2 ALSA playback devices, 3 JACK channel pairs.
//
// Threads: every operation runs on the UI thread; the player has no lock of its own. Swapping
// an output always goes through ReleaseStreamOutput, which closes the old output first.
#pragma once

#include <memory>
#include <vector>

#include "CPlayerAsio.h"
#include "CPlayerOutputExportInfo.h"
#include "CUnknown.h"
#include "CVectorArray.h"
#include "IPlayer.h"
#include "IPlayerOutputAsfCast.h"

class CEfxChain;
class CFinalMix;
class CMixEngine;
class IBurnCdr;
class IProgressStatus;

// The MP3 encoder module and the Windows Media file component's writer.
constexpr CLSID CLSID_Mp3Sink = {0x34B3D85F, 0xC4FC, 0x40AC, {0x94, 0xA8, 0xD7, 0x5F, 0x33, 0x34, 0x8F, 0xD3}};
constexpr CLSID CLSID_WmWriteFile = {0xBE095DF6, 0x850A, 0x471C, {0xB4, 0xE9, 0x6C, 0x90, 0x62, 0x4C, 0x92, 0x20}};

struct PLYR_DEVICE {
    CCVString description;
    GUID id = {};   // GUID_NULL: the default device
    WORD pair = 0;
    WORD deviceId = 0;
};
struct PLYR_WEBCASTFMT {
    CCVString name;
    LONG kind = 1;
    LONG profile = 0;
    LONG extra = 0;
};
struct PLYR_EXPORTTYPE {
    LONG id = 0;
    CCVString name;
    CCVString extension;
};
struct PLYR_EXPORTFORMAT {
    LONG id = 0;
    CCVString name;
    LONG typeId = 0;
    LONG extra = 0;
};
struct PLYR_EXPORTDEVICE {
    LONG id = 0;
    LONG subId = 0;
    CCVString name;
    ULONGLONG value1 = 0;
    ULONGLONG value2 = 0;
};

class CPlayer : public IPlayer, public CUnknown {
public:
    static constexpr DWORD kMinBuffer = 14112;
    static constexpr DWORD kMaxBuffer = 352800;
    static constexpr DWORD kMaxIntBuffer = 176400; // 16-bit output: larger buffers become 176128
    static constexpr DWORD kDefaultBuffer = 52480;

    explicit CPlayer(IUnknown* outer);
    ~CPlayer() override;

    DECLARE_CV_IUNKNOWN
    HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPlayer
    HRESULT GetExportType(int index, int* typeId, CCVString* name, CCVString* extension) override;
    HRESULT GetExportFormat(int typeId, int index, int* formatId, CCVString* name, int* extra) override;
    HRESULT GetOutputDevice(int index, int* id, CCVString* name) override;
    HRESULT GetWebcastFormat(int index, int* id, CCVString* name) override;
    HRESULT GetOutputConfig(PLAYER_OUTPUTCONFIG* out) override;
    HRESULT SetOutputConfig(const PLAYER_OUTPUTCONFIG* config) override;
    HRESULT GetWebcastURL(CCVString* url) override;
    HRESULT GetExportDevice(int index, int* id, int* subId, CCVString* name, ULONGLONG* value1,
                            ULONGLONG* value2) override;

    // Engine side (UI thread).
    int LoadOutputConfig(void* mainWindow);
    int CreateStream(WORD key, IPlayManControl* control, CMixEngine** engine, CEfxChain** chain, CFinalMix** mix);
    int RemoveStream(WORD key, CMixEngine* engine, CEfxChain* chain);
    int ReleaseStreamOutputByKey(WORD key);
    HRESULT CreateExportOutput(WORD key, const CCVString& path, const PLAYER_EXPORTSETTINGS* settings,
                               CPlayerOutputExportInfo* info, IProgressStatus** progress);
    HRESULT RestoreStreamOutput(WORD key);
    // Makes the stream's device output again after its device went away (a sound server that
    // was restarted, a sink that came back): the old output is released, the device lists are
    // read again (a JACK server gets a new client) and a new output is made as the
    // configuration says. S_OK when the stream has an open output again; E_FAIL when the
    // device is still not there (the stream then has no output); UIUPDATE_OUTPUT_LIST_CHANGED
    // is posted in both cases.
    HRESULT ReopenStreamOutput(WORD key);
    HRESULT CreateCdrOutput(WORD key, CPlayerOutputExportInfo* trackList, CPlayerOutputExportInfo* markerList,
                            IBurnCdr** out);
    int FindStream(WORD key, PLAYERSTREAM_MAPITEM* out) const;

    // The stored record's bytes and its parsing (an older, shorter record keeps the defaults
    // for the fields it lacks).
    const PLAYER_STOREDCONFIG& GetStoredConfig() const { return m_stored; }
    static void ParseStoredConfig(const BYTE* bytes, ULONG size, PLAYER_STOREDCONFIG* out);
    // The buffer size stored for an asked one: clamped to 14112..352800, then rounded down to
    // a multiple of 256.
    static DWORD StoredBufferSize(LONG asked);
    // Rereads the PulseAudio sinks (the device list of driver type 1).
    void EnumDevices();

private:
    void BuildExportTypes();
    void BuildWebcastFormats();
    void BuildExportDevices();
    void OpenAsioDevice();
    int CreateStreamOutput(WORD key);
    int ReleaseStreamOutput(IPlayerInput* input);
    PLAYERSTREAM_MAPITEM* FindItem(WORD key);
    void PostUi(LONG code);

    // The progress object of the export running on a stream (counted), through which releasing
    // the stream's output cancels it.
    struct EXPORT_PROGRESS {
        WORD streamKey;
        IProgressStatus* progress;
    };
    void SetExportProgress(WORD key, IProgressStatus* progress);
    // Bound of the wait for a cancelled export's thread.
    static constexpr DWORD kExportCancelWaitMs = 10000;

    std::vector<EXPORT_PROGRESS> m_exportProgress;
    void* m_mainWindow = nullptr;
    CCVString m_webcastUrl;
    CVectorArray<PLAYERSTREAM_MAPITEM> m_streams;
    std::vector<PLYR_DEVICE> m_devices;
    std::vector<PLYR_WEBCASTFMT> m_webcastFormats;
    std::vector<PLYR_EXPORTTYPE> m_exportTypes;
    std::vector<PLYR_EXPORTFORMAT> m_exportFormats;
    std::vector<PLYR_EXPORTDEVICE> m_exportDevices;
    PLAYER_STOREDCONFIG m_stored;
    CPlayerAsio m_asio;
    int m_exportListsBuilt = 0;
    int m_webcastListBuilt = 0;
};
