/*
 * Keeps one output behind each mixed stream and swaps it on demand: a sound device, a webcast, an
 * export render or a CD writer. The stored configuration, m_stored, decides which device output
 * CreateStreamOutput builds, and ReleaseStreamOutput takes it down again; the export and CD paths
 * release the current output first and put their own in its place. m_streams ties a stream key to
 * its input, output, control and publisher, so a stream must be added there before an output can
 * be made for it. When an export or CD output cannot be set up, the stream is handed back to
 * CreateStreamOutput. Device, format and webcast lists are built by enumeration, and their indexes
 * are what callers pass in and get back.
 */
#include "CPlayer.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>

#include "CAlsaPcm.h"
#include "CCVData.h"
#include "CCVFile.h"
#include "CEfxChain.h"
#include "CFinalMix.h"
#include "CLocalCoCreate.h"
#include "CMixEngine.h"
#include "CPlayerOutputAsio.h"
#include "CPlayerOutputCdr.h"
#include "CPlayerOutputDSound.h"
#include "CPlayerOutputDSoundMulti.h"
#include "CPlayerOutputITunes.h"
#include "CPlayerOutputWaveFile.h"
#include "CPlayerOutputWaveOut.h"
#include "CProgressStatus.h"
#include "CPulseDevice.h"
#include "EngineFolders.h"
#include "IMp3EncoderConfig.h"
#include "IPublisher.h"
#include "IMixManager.h"
#include "IUiUpdateQueue.h"
#include "IVideoEngine.h"
#include "IVideoMix.h"
#include "IWmDevExportMgr.h"
#include "SettingsStore.h"
#include "Utf.h"

namespace {

// The whole m_stored record is kept under this one name as a binary value.
const WCHAR kConfigValue[] = u"Output Configuration";
const WCHAR kWebcastPortValue[] = u"Webcast Port";
// The address the webcast listens on; only the loopback address unless the user sets another.
const WCHAR kWebcastAddressValue[] = u"Webcast Address";

// Clears the pointer after releasing it, so a second call on the same field does nothing.
template <class T> void ReleaseIf(T*& p)
{
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// Fills a 256-character field with at most 255 characters and zeros the rest, so the result is
// terminated even for a long name: one of 300 characters loses its last 45. Zeroing the tail also
// keeps parts of an earlier name out of the stored record.
void CopyName(WCHAR* dest, const CCVString& name)
{
    const int n = std::min(name.GetLength(), 255);
    std::memcpy(dest, name.GetText(), size_t(n) * sizeof(WCHAR));
    std::fill(dest + n, dest + 256, WCHAR(0));
}

} // namespace

CPlayer::CPlayer(IUnknown* outer) : CUnknown(outer) {}

CPlayer::~CPlayer()
{
    m_asio.CloseDevice();
    // Gives back the reference that SetExportProgress took for each entry.
    for (const EXPORT_PROGRESS& e : m_exportProgress)
        e.progress->Release();
    for (LONG i = 0; i < m_streams.GetCount(); ++i) {
        PLAYERSTREAM_MAPITEM& item = m_streams[i];
        // Closed first: a CD writer's thread otherwise runs until an abort that never comes.
        if (item.output)
            item.output->Close();
        ReleaseIf(item.output);
        ReleaseIf(item.publisher);
        ReleaseIf(item.input);
    }
}

// Both player interface ids lead to the same IPlayer pointer; other ids go to the base class.
HRESULT CPlayer::NondelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualGUID(riid, IID_IPlayerEngine) || IsEqualGUID(riid, IID_IPlayer))
        return FinishQI(static_cast<IPlayer*>(this), ppv);
    return CUnknown::NondelegatingQueryInterface(riid, ppv);
}

void CPlayer::ParseStoredConfig(const BYTE* bytes, ULONG size, PLAYER_STOREDCONFIG* out)
{
    *out = PLAYER_STOREDCONFIG{};
    // A record shorter than the structure leaves the remaining fields at zero, and a longer one is
    // cut at the structure's size, so records of another length still load.
    std::memcpy(out, bytes, std::min<size_t>(size, sizeof(*out)));
    // The names come from stored bytes and are later read as zero-terminated strings, so the last
    // character is forced to zero whatever the record held.
    out->mainAsioName[255] = 0;
    out->previewAsioName[255] = 0;
}

// Limits the size to the range kMinBuffer to kMaxBuffer, then rounds down to a multiple of 256: an
// asked size of 5000 that lies within the limits becomes 4864, which is 19 times 256. The rounding
// comes last, so a limit that were not itself a multiple of 256 would be rounded down too.
DWORD CPlayer::StoredBufferSize(LONG asked)
{
    LONGLONG n = asked;
    n = std::min<LONGLONG>(n, kMaxBuffer);
    n = std::max<LONGLONG>(n, kMinBuffer);
    return DWORD(n) & ~DWORD(255);
}

// Looks the queue up through the outer object for each message and holds it only for the call.
// Without a queue the message is dropped silently.
void CPlayer::PostUi(LONG code)
{
    void* queue = nullptr;
    if (SUCCEEDED(GetOuterUnknown()->QueryInterface(IID_IUiUpdateQueue, &queue)) && queue) {
        static_cast<IUiUpdateQueue*>(queue)->PostMessageW(code, 0, UIUPDATE_COALESCE_PAIR);
        static_cast<IUiUpdateQueue*>(queue)->Release();
    }
}

// The device lists are filled before the configuration is applied, because SetOutputConfig turns
// list indexes into device identities. A stored record only needs parsing and its ASIO device
// opened. Defaults go through SetOutputConfig instead, which also writes them, so the next start
// finds a record.
int CPlayer::LoadOutputConfig(void* mainWindow)
{
    m_mainWindow = mainWindow;
    EnumDevices();
    m_asio.LoadDriverList();
    CCVData* stored = ReadSettingBinary(kConfigValue);
    if (stored) {
        ParseStoredConfig(stored->GetBytes(), stored->GetSize(), &m_stored);
        stored->Release();
        OpenAsioDevice();
    } else {
        PLAYER_OUTPUTCONFIG defaults;
        defaults.mode = 1;
        defaults.driverType = 1;
        defaults.sampleFormat = 1;
        defaults.bufferBytes = LONG(kDefaultBuffer);
        SetOutputConfig(&defaults);
    }
    return 1;
}

// Rebuilds the list from nothing, so indexes handed out earlier may then mean other devices. The
// stored configuration is not affected, because it holds the device id and not the index.
void CPlayer::EnumDevices()
{
    // The first entry is the server's default sink, as a system's primary device comes first.
    m_devices.clear();
    // This entry keeps its default id and is added before the server is asked, so index 0 exists
    // even when listing the sinks fails.
    PLYR_DEVICE primary;
    primary.description = CCVString(u"Default output");
    m_devices.push_back(primary);
    std::vector<PULSE_SINK> sinks;
    if (SUCCEEDED(PulseListSinks(&sinks)))
        for (const PULSE_SINK& sink : sinks) {
            PLYR_DEVICE device;
            device.description = CCVString(Utf8ToUtf16(sink.description).c_str());
            device.id = sink.id;
            m_devices.push_back(device);
        }
}

// Fills the type list and the format list together; a format belongs to the type whose id it
// carries. The order of insertion is the order in which GetExportType and GetExportFormat count.
void CPlayer::BuildExportTypes()
{
    if (m_exportListsBuilt)
        return;
    // Set before the work starts, so a component that cannot be created now is not tried again by
    // later calls.
    m_exportListsBuilt = 1;
    m_exportTypes.push_back({1, CCVString(u"Mixed Wave File"), CCVString(u"wav")});
    // The last number is the bit rate: 44100 samples times 2 channels times 16 bits gives 1411200,
    // and with 32 bits it gives 2822400.
    m_exportFormats.push_back({1, CCVString(u"44.1kHz 16-bit stereo (CD-Audio)"), 1, 1411200});
    m_exportFormats.push_back({2, CCVString(u"44.1kHz 32-bit stereo (IEEE Floating Point)"), 1, 2822400});
    const struct {
        const CLSID* clsid;
        LONG typeId;
        const WCHAR* name;
        const WCHAR* extension;
    } components[] = {{&CLSID_Mp3Sink, 3, u"Mixed MP3 File", u"mp3"}, {&CLSID_WmWriteFile, 2, u"Mixed WMA File", u"wma"}};
    for (const auto& c : components) {
        void* object = nullptr;
        // A component that is not installed simply adds no type, so the lists offer only what
        // could be created here.
        if (FAILED(g_localCoCreate.CreateInstance(*c.clsid, IID_IPlayerOutput, &object)) || object == nullptr)
            continue;
        auto* output = static_cast<IPlayerOutput*>(object);
        m_exportTypes.push_back({c.typeId, CCVString(c.name), CCVString(c.extension)});
        // The count of profiles is not known beforehand; the first index that fails ends the list.
        for (int i = 0;; ++i) {
            DWORD profile = 0, extra = 0;
            CCVString name;
            if (FAILED(output->GetProfile(i, &profile, &name, &extra)))
                break;
            m_exportFormats.push_back({LONG(profile), name, c.typeId, LONG(extra)});
        }
        output->Release();
    }
    void* video = nullptr;
    if (SUCCEEDED(GetOuterUnknown()->QueryInterface(IID_IVideoEngine, &video)) && video) {
        auto* engine = static_cast<IVideoEngine*>(video);
        for (int i = 0;; ++i) {
            int typeId = 0;
            CCVString name, extension;
            if (FAILED(engine->GetExportType(i, &typeId, &name, &extension)))
                break;
            m_exportTypes.push_back({typeId, name, extension});
            // The inner call is not told the type, so the formats are walked again from 0 under
            // each video type and tagged with that type's id.
            for (int j = 0;; ++j) {
                int formatId = 0, extra = 0;
                CCVString formatName;
                if (FAILED(engine->GetExportFormat(j, &formatId, &formatName, &extra)))
                    break;
                m_exportFormats.push_back({formatId, formatName, typeId, extra});
            }
        }
        engine->Release();
    }
}

// Built once like the export lists, with the flag set first, so a missing webcast component leaves
// an empty list and is not looked for again.
void CPlayer::BuildWebcastFormats()
{
    if (m_webcastListBuilt)
        return;
    m_webcastListBuilt = 1;
    void* object = nullptr;
    if (FAILED(g_localCoCreate.CreateInstance(CLSID_AsfCaster, IID_IPlayerOutput, &object)) || object == nullptr)
        return;
    auto* output = static_cast<IPlayerOutput*>(object);
    for (int i = 0;; ++i) {
        DWORD profile = 0, extra = 0;
        CCVString name;
        if (FAILED(output->GetProfile(i, &profile, &name, &extra)))
            break;
        PLYR_WEBCASTFMT format;
        format.name = CCVString(u"Windows Media - ").Concat(name);
        format.profile = LONG(profile);
        format.extra = LONG(extra);
        m_webcastFormats.push_back(format);
    }
    output->Release();
}

// Unlike the type and webcast lists this one is read afresh on each call, since players can be
// plugged in and removed while the program runs.
void CPlayer::BuildExportDevices()
{
    // No media player library exists on this platform; the portable players come from the
    // Windows Media file component when it is there.
    m_exportDevices.clear();
    void* object = nullptr;
    if (FAILED(g_localCoCreate.CreateInstance(CLSID_WmWriteFile, IID_IWmDevExportMgr, &object)) || object == nullptr)
        return;
    auto* devices = static_cast<IWmDevExportMgr*>(object);
    for (int i = 0;; ++i) {
        PLYR_EXPORTDEVICE d;
        int id = 0, subId = 0;
        // Only S_OK counts as a device here, so a success code such as S_FALSE also ends the list.
        if (devices->GetDevice(i, &id, &subId, &d.name, &d.value1, &d.value2) != S_OK)
            break;
        // Bit 0x20000000 marks a portable device: id 3 is handed out as 0x20000003 and sub-id 0 as
        // 0x20000000. CreateExportOutput tests this bit in the export flags and strips it before
        // it selects the device.
        d.id = LONG(DWORD(id) | 0x20000000u);
        d.subId = LONG(DWORD(subId) | 0x20000000u);
        m_exportDevices.push_back(d);
    }
    devices->Release();
}

// Null output arguments are skipped. An index outside the list gives E_FAIL, so a caller can count
// up from 0 until the call fails.
HRESULT CPlayer::GetExportType(int index, int* typeId, CCVString* name, CCVString* extension)
{
    BuildExportTypes();
    if (index < 0 || size_t(index) >= m_exportTypes.size())
        return E_FAIL;
    const PLYR_EXPORTTYPE& t = m_exportTypes[size_t(index)];
    if (typeId)
        *typeId = t.id;
    if (name)
        *name = t.name;
    if (extension)
        *extension = t.extension;
    return S_OK;
}

// The index counts only the formats of the given type, not positions in the whole list. For type 1
// and index 1, the first match is passed over with n at 0 and the second is returned, which is
// format id 2, the 32-bit wave format. A negative index matches nothing and ends in E_FAIL.
HRESULT CPlayer::GetExportFormat(int typeId, int index, int* formatId, CCVString* name, int* extra)
{
    BuildExportTypes();
    int n = 0;
    for (const PLYR_EXPORTFORMAT& f : m_exportFormats) {
        if (f.typeId != typeId)
            continue;
        if (n++ == index) {
            if (formatId)
                *formatId = f.id;
            if (name)
                *name = f.name;
            if (extra)
                *extra = f.extra;
            return S_OK;
        }
    }
    return E_FAIL;
}

// Lists the devices of the driver type now stored, so a new driver type must be applied through
// SetOutputConfig before its devices can be read. For types 1 and 2 the id returned is the index
// itself.
HRESULT CPlayer::GetOutputDevice(int index, int* id, CCVString* name)
{
    switch (m_stored.driverType) {
    case 1:
        if (index < 0 || size_t(index) >= m_devices.size())
            return E_FAIL;
        if (id)
            *id = index;
        if (name)
            *name = m_devices[size_t(index)].description;
        return S_OK;
    case 2: {
        // The hardware list is read again for each call and not kept, so an index can shift when a
        // device is plugged in between two calls.
        std::vector<ALSA_PCM_DEVICE> devices;
        if (FAILED(AlsaListPlaybackDevices(&devices)) || index < 0 || size_t(index) >= devices.size())
            return E_FAIL;
        if (id)
            *id = index;
        if (name)
            *name = CCVString(Utf8ToUtf16(devices[size_t(index)].description).c_str());
        return S_OK;
    }
    case 3:
        // S_FALSE passes a SUCCEEDED test although neither id nor name was written, so a caller
        // has to compare with S_OK.
        if (!m_asio.IsAvailable())
            return S_FALSE;
        return m_asio.GetChannelPairName(index, id, name);
    default:
        return E_FAIL;
    }
}

HRESULT CPlayer::GetWebcastFormat(int index, int* id, CCVString* name)
{
    BuildWebcastFormats();
    if (index < 0 || size_t(index) >= m_webcastFormats.size())
        return E_FAIL;
    if (id)
        *id = index;
    if (name)
        *name = m_webcastFormats[size_t(index)].name;
    return S_OK;
}

// The reverse of SetOutputConfig: looks the stored device identities up in the current lists and
// returns them as indexes, which hold only until the lists are rebuilt.
HRESULT CPlayer::GetOutputConfig(PLAYER_OUTPUTCONFIG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = PLAYER_OUTPUTCONFIG{};
    out->mode = m_stored.mode;
    out->driverType = m_stored.driverType;
    out->sampleFormat = m_stored.sampleFormat;
    out->bufferBytes = LONG(m_stored.bufferBytes);
    switch (m_stored.driverType) {
    case 1:
        // The last entry matching the stored device; 0 (the default sink) when it is gone.
        for (size_t i = 0; i < m_devices.size(); ++i) {
            if (m_devices[i].id == m_stored.mainGuid && m_devices[i].pair == m_stored.mainPair)
                out->mainDevice = LONG(i);
            if (m_devices[i].id == m_stored.previewGuid && m_devices[i].pair == m_stored.previewPair)
                out->previewDevice = LONG(i);
        }
        break;
    case 2:
        out->mainDevice = m_stored.mainDeviceId;
        out->previewDevice = m_stored.previewDeviceId;
        break;
    case 3: {
        // Set to 0 before each lookup, so that the result for the main output cannot carry over
        // into the preview.
        int index = 0;
        m_asio.FindOutput(CCVString(m_stored.mainAsioName), m_stored.mainPair, &index);
        out->mainDevice = index;
        index = 0;
        m_asio.FindOutput(CCVString(m_stored.previewAsioName), m_stored.previewPair, &index);
        out->previewDevice = index;
        break;
    }
    default:
        break;
    }
    BuildWebcastFormats();
    // Both kind and profile must match, and the first match wins. Without one, webcastFormat keeps
    // its initial value.
    for (size_t i = 0; i < m_webcastFormats.size(); ++i)
        if (m_webcastFormats[i].kind == m_stored.webcastKind && DWORD(m_webcastFormats[i].profile) == m_stored.webcastProfile) {
            out->webcastFormat = LONG(i);
            break;
        }
    out->asioAvailable = m_asio.IsAvailable() ? 1 : 0;
    return S_OK;
}

// Applies a configuration in a fixed order: translate the indexes into m_stored, save the record,
// release the outputs of all streams, reopen the ASIO device, then build the outputs anew. Because
// every output is released, this also cancels an export that is still rendering.
HRESULT CPlayer::SetOutputConfig(const PLAYER_OUTPUTCONFIG* config)
{
    if (config == nullptr)
        return E_INVALIDARG;
    m_stored.mode = config->mode;
    m_stored.driverType = config->driverType;
    m_stored.sampleFormat = config->sampleFormat;
    // Holds the raw index for now. If the index is found in the webcast list further down, the
    // profile number from that entry replaces it.
    m_stored.webcastProfile = DWORD(config->webcastFormat);
    // Cleared up front because only driver type 3 fills the names; the other types then store them
    // empty.
    std::fill(std::begin(m_stored.mainAsioName), std::end(m_stored.mainAsioName), WCHAR(0));
    std::fill(std::begin(m_stored.previewAsioName), std::end(m_stored.previewAsioName), WCHAR(0));
    m_stored.bufferBytes = StoredBufferSize(config->bufferBytes);
    // In mode 1 there is no separate preview device, so the preview takes the main device's index.
    const LONG previewIndex = config->mode == 1 ? config->mainDevice : config->previewDevice;
    switch (config->driverType) {
    case 1:
        // An index outside the list leaves the identity stored before in place, instead of storing
        // an empty one.
        if (config->mainDevice >= 0 && size_t(config->mainDevice) < m_devices.size()) {
            const PLYR_DEVICE& d = m_devices[size_t(config->mainDevice)];
            m_stored.mainDeviceId = d.deviceId;
            m_stored.mainPair = d.pair;
            m_stored.mainGuid = d.id;
        }
        if (previewIndex >= 0 && size_t(previewIndex) < m_devices.size()) {
            const PLYR_DEVICE& d = m_devices[size_t(previewIndex)];
            m_stored.previewDeviceId = d.deviceId;
            m_stored.previewPair = d.pair;
            m_stored.previewGuid = d.id;
        }
        break;
    case 2:
        m_stored.mainDeviceId = WORD(config->mainDevice);
        m_stored.mainPair = 0;
        m_stored.mainGuid = GUID{};
        m_stored.previewDeviceId = WORD(previewIndex);
        m_stored.previewPair = 0;
        m_stored.previewGuid = GUID{};
        break;
    case 3: {
        CCVString name;
        WORD pair = 0;
        // Any nonzero result counts as no such output and is stored as an empty name with pair 0.
        if (m_asio.GetOutputName(config->mainDevice, &name, &pair) != 0) {
            name.Empty();
            pair = 0;
        }
        CopyName(m_stored.mainAsioName, name);
        m_stored.mainPair = pair;
        // In mode 1 this block is skipped, so name and pair still hold the main output's values
        // and are stored for the preview as well.
        if (config->mode != 1) {
            name.Empty();
            pair = 0;
            if (m_asio.GetOutputName(config->previewDevice, &name, &pair) != 0) {
                name.Empty();
                pair = 0;
            }
        }
        CopyName(m_stored.previewAsioName, name);
        m_stored.previewPair = pair;
        m_stored.mainDeviceId = m_stored.previewDeviceId = 0;
        m_stored.mainGuid = m_stored.previewGuid = GUID{};
        break;
    }
    default:
        break;
    }
    BuildWebcastFormats();
    if (config->webcastFormat >= 0 && size_t(config->webcastFormat) < m_webcastFormats.size()) {
        m_stored.webcastProfile = DWORD(m_webcastFormats[size_t(config->webcastFormat)].profile);
        m_stored.webcastKind = m_webcastFormats[size_t(config->webcastFormat)].kind;
    }
    // The structure is saved as its plain memory image and ParseStoredConfig copies it back byte
    // for byte. Its field order and sizes are therefore part of the saved format: moving a field
    // would misread existing records, while one added at the end is read as zero from older,
    // shorter ones.
    const CCVData record(sizeof(m_stored), reinterpret_cast<const BYTE*>(&m_stored));
    WriteSettingBinary(kConfigValue, record);

    // All outputs go before the ASIO device is closed and reopened, because with driver type 3
    // they were created from that device.
    for (LONG i = 0; i < m_streams.GetCount(); ++i)
        ReleaseStreamOutput(m_streams[i].input);
    OpenAsioDevice();
    for (LONG i = 0; i < m_streams.GetCount(); ++i)
        CreateStreamOutput(m_streams[i].streamKey);
    // The mix manager drops its preview streams and tells the front end.
    CMixManagerHolder mix;
    QueryMixManager(GetOuterUnknown(), &mix);
    if (mix)
        mix->OnOutputsConfigured();
    return S_OK;
}

// Succeeds with an empty string while no webcast is running: CreateStreamOutput stores the address
// and ReleaseStreamOutput clears it.
HRESULT CPlayer::GetWebcastURL(CCVString* url)
{
    if (url)
        *url = m_webcastUrl;
    return S_OK;
}

HRESULT CPlayer::GetExportDevice(int index, int* id, int* subId, CCVString* name, ULONGLONG* value1, ULONGLONG* value2)
{
    // Index 0 refreshes the list and higher indexes read the same snapshot, so an enumeration has
    // to start at 0 and count up.
    if (index == 0)
        BuildExportDevices();
    if (index < 0 || size_t(index) >= m_exportDevices.size())
        return E_FAIL;
    const PLYR_EXPORTDEVICE& d = m_exportDevices[size_t(index)];
    if (id)
        *id = d.id;
    if (subId)
        *subId = d.subId;
    if (name)
        *name = d.name;
    if (value1)
        *value1 = d.value1;
    if (value2)
        *value2 = d.value2;
    return S_OK;
}

void CPlayer::OpenAsioDevice()
{
    m_asio.CloseDevice();
    if (m_stored.driverType != 3)
        return;
    // The preview's channel pair is opened along with the main pair except in mode 1, where the
    // two are the same.
    std::vector<WORD> pairs{m_stored.mainPair};
    if (m_stored.mode != 1)
        pairs.push_back(m_stored.previewPair);
    m_asio.OpenDevice(CCVString(m_stored.mainAsioName), pairs);
}

// The result points into the map itself, so it must not be kept across adding or removing a
// stream.
PLAYERSTREAM_MAPITEM* CPlayer::FindItem(WORD key)
{
    for (LONG i = 0; i < m_streams.GetCount(); ++i)
        if (m_streams[i].streamKey == key)
            return &m_streams[i];
    return nullptr;
}

// Fills in a copy of the entry and adds no reference here, so later changes to the map do not show
// in it. With a null out it only tests whether the key exists.
int CPlayer::FindStream(WORD key, PLAYERSTREAM_MAPITEM* out) const
{
    for (LONG i = 0; i < m_streams.GetCount(); ++i)
        if (m_streams[i].streamKey == key) {
            if (out)
                *out = m_streams[i];
            return 1;
        }
    return 0;
}

// Returns 0 in two different situations. If an allocation fails, the objects made so far are
// released and the caller's pointers stay untouched. If only the output cannot be opened, the
// stream is already in the map and the three pointers are set, so the caller still has to end it
// with RemoveStream.
int CPlayer::CreateStream(WORD key, IPlayManControl* control, CMixEngine** engine, CEfxChain** chain, CFinalMix** mix)
{
    auto* newEngine = new (std::nothrow) CMixEngine();
    if (newEngine == nullptr)
        return 0;
    auto* newChain = new (std::nothrow) CEfxChain();
    if (newChain == nullptr) {
        newEngine->Release();
        return 0;
    }
    auto* newMix = new (std::nothrow) CFinalMix(newEngine);
    if (newMix == nullptr) {
        newChain->Release();
        newEngine->Release();
        return 0;
    }
    *engine = newEngine;
    *chain = newChain;
    *mix = newMix;
    PLAYERSTREAM_MAPITEM item;
    item.input = newMix; // the map owns the creation reference; the play manager borrows it
    item.control = control;
    item.streamKey = key;
    // Added before the output is made, because CreateStreamOutput finds the stream by its key.
    m_streams.Add(item);
    return CreateStreamOutput(key);
}

// Builds the output that m_stored asks for, and puts it into the map and the control only once it
// is known to be open. The item's output field is overwritten without a release, so any former
// output must have gone through ReleaseStreamOutput first. A return of 0 leaves the stream in the
// map without an output.
int CPlayer::CreateStreamOutput(WORD key)
{
    PLAYERSTREAM_MAPITEM* item = FindItem(key);
    if (item == nullptr || item->input == nullptr)
        return 0;
    IPlayerInput* input = item->input;
    DWORD buffer = m_stored.bufferBytes;
    // The two numberings run opposite ways: stored format 1 is the input's format 2, and stored
    // format 2 is the input's format 1. Any other value leaves the input's format as it was.
    if (m_stored.sampleFormat == 1) {
        input->SetSampleFormat(2);
        // Sizes above the integer-format limit are replaced by 176128, which is 688 times 256 and
        // so keeps to the multiples of 256 that StoredBufferSize produces.
        if (buffer > kMaxIntBuffer)
            buffer = 176128;
    } else if (m_stored.sampleFormat == 2) {
        input->SetSampleFormat(1);
    }
    IPlayerOutput* output = nullptr;
    WORD deviceId = m_stored.mainDeviceId, pair = m_stored.mainPair;
    // Only stream 0 is webcast; in mode 3 the other streams still play on the device of the stored
    // driver type. If the webcast cannot be created, stream 0 gets no output at all and does not
    // fall back to that device.
    if (key == 0 && m_stored.mode == 3) {
        void* object = nullptr;
        if (m_stored.webcastKind != 1 || FAILED(g_localCoCreate.CreateInstance(CLSID_AsfCaster, IID_IPlayerOutput, &object)) ||
            object == nullptr)
            return 0;
        output = static_cast<IPlayerOutput*>(object);
        // Overrides the format chosen above, so a webcast takes input format 2 whatever the stored
        // sample format is.
        input->SetSampleFormat(2);
        void* cast = nullptr;
        if (FAILED(output->QueryInterface(IID_IPlayerOutputAsfCast, &cast)) || cast == nullptr) {
            output->Release();
            return 0;
        }
        auto* caster = static_cast<IPlayerOutputAsfCast*>(cast);
        unsigned port = 0;
        // The component's own port serves as the default, so it changes only when the setting
        // holds another one.
        if (SUCCEEDED(caster->GetPort(&port)))
            caster->SetPort(ReadSettingDword(kWebcastPortValue, port));
        const CCVString address = ReadSettingString(kWebcastAddressValue, u"127.0.0.1");
        caster->SetBindAddress(&address);
        output->SetInput(input, 0);
        output->SetProfile(m_stored.webcastProfile);
        output->Open();
        CCVString url;
        if (SUCCEEDED(caster->GetURL(&url))) {
            m_webcastUrl = url;
            PostUi(UIUPDATE_OUTPUT_LIST_CHANGED);
        }
        caster->Release();
    } else if (m_stored.driverType == 1) {
        // Pair 0 is served by the plain device output; any other pair needs the multichannel one,
        // which is told the pair through SetInput.
        CPlayerOutputDSound* device = pair == 0 ? new CPlayerOutputDSound() : new CPlayerOutputDSoundMulti();
        device->SetBufferSize(buffer);
        device->SetInput(input, pair);
        device->SetDevice(m_stored.mainGuid);
        device->Open();
        output = device;
    } else if (m_stored.driverType == 2) {
        auto* device = new CPlayerOutputWaveOut();
        device->SetBufferSize(buffer);
        device->SetInput(input, 0);
        device->SetDeviceId(deviceId);
        device->Open();
        output = device;
    } else if (m_stored.driverType == 3) {
        // A server that went away (or was not there) is opened again, with a new client.
        if (m_asio.GetDevice() == nullptr || m_asio.IsDeviceLost()) {
            m_asio.LoadDriverList();
            OpenAsioDevice();
        }
        CPlayerOutputAsio* device = nullptr;
        if (SUCCEEDED(m_asio.CreateOutput(CCVString(m_stored.mainAsioName), pair, input, buffer, &device)))
            output = device;
    }
    if (output == nullptr)
        return 0;
    // One test for all kinds of output: the results of the Open calls above are not looked at, and
    // an output that is not open is closed and released here.
    if (output->IsOpen() != S_OK) {
        output->Close();
        output->Release();
        return 0;
    }
    item = FindItem(key);
    item->output = output;
    item->deviceId = deviceId;
    item->channelPair = pair;
    if (item->control)
        item->control->SetOutput(output);
    return 1;
}

// Takes the output away in steps that depend on their order: the input is made inactive and the
// control loses its pointer before anything is closed, then the publisher, a running export and
// the output itself follow. The stream stays in the map, ready for the next output. Returns 0 only
// when no stream has this input.
int CPlayer::ReleaseStreamOutput(IPlayerInput* input)
{
    PLAYERSTREAM_MAPITEM* item = nullptr;
    for (LONG i = 0; i < m_streams.GetCount(); ++i)
        if (m_streams[i].input == input)
            item = &m_streams[i];
    if (item == nullptr)
        return 0;
    input->SetActive(FALSE);
    if (item->control)
        item->control->SetOutput(nullptr);
    if (item->publisher) {
        // A publish still under way when its stream's output goes is cancelled.
        IProgressStatus* publishing = nullptr;
        if (SUCCEEDED(static_cast<IPublisher*>(item->publisher)->GetProgress(&publishing)) && publishing) {
            // S_FALSE means the publish has not finished; a finished one is left alone, so its
            // result is not turned into a cancellation.
            if (publishing->GetCompletion() == S_FALSE)
                publishing->RequestCancel();
            publishing->Release();
        }
    }
    ReleaseIf(item->publisher);
    if (IPlayerOutput* output = item->output) {
        // Emptied before the close, so the map does not offer an output that is shutting down.
        item->output = nullptr;
        output->Close();
        // An export still rendering is cancelled and its thread given a bounded time to end, so
        // that no two outputs ever pull the stream at once. One that does not end keeps its
        // hold on the input (its own release lets go of it later).
        for (const EXPORT_PROGRESS& e : m_exportProgress)
            if (e.streamKey == item->streamKey && output->IsOpen() == S_OK) {
                e.progress->RequestCancel();
                // Sleeps in steps of 5 ms and looks again after each, so a render that ends early
                // costs little. With a limit of 20 ms it would sleep at most four times.
                for (DWORD waited = 0; output->IsOpen() == S_OK && waited < kExportCancelWaitMs; waited += 5)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        SetExportProgress(item->streamKey, nullptr);
        // The input is taken away only from an output that has really stopped, since a thread
        // still rendering would go on pulling from it.
        if (output->IsOpen() != S_OK)
            output->RemoveInput(input);
        output->Release();
    }
    // Only stream 0 can own the webcast address, and the front end is told only if there was one
    // to remove.
    if (item->streamKey == 0 && !m_webcastUrl.IsEmpty()) {
        m_webcastUrl.Empty();
        PostUi(UIUPDATE_OUTPUT_LIST_CHANGED);
    }
    return 1;
}

// Keeps at most one entry for each stream: the old one is released and the new one gets its own
// reference. Null just removes the entry. The old reference goes before the new one is taken, so
// the caller must hold its own reference to the object it passes.
void CPlayer::SetExportProgress(WORD key, IProgressStatus* progress)
{
    for (size_t i = 0; i < m_exportProgress.size(); ++i)
        if (m_exportProgress[i].streamKey == key) {
            m_exportProgress[i].progress->Release();
            m_exportProgress.erase(m_exportProgress.begin() + std::ptrdiff_t(i));
            break;
        }
    if (progress) {
        progress->AddRef();
        m_exportProgress.push_back({key, progress});
    }
}

int CPlayer::ReleaseStreamOutputByKey(WORD key)
{
    PLAYERSTREAM_MAPITEM* item = FindItem(key);
    return item ? ReleaseStreamOutput(item->input) : 0;
}

// Ends a stream made by CreateStream and gives back the engine and chain references the caller got
// there. With an unknown key it returns 0 and releases neither, so they stay with the caller.
int CPlayer::RemoveStream(WORD key, CMixEngine* engine, CEfxChain* chain)
{
    ReleaseStreamOutputByKey(key);
    for (LONG i = 0; i < m_streams.GetCount(); ++i) {
        PLAYERSTREAM_MAPITEM item = m_streams[i];
        if (item.streamKey != key)
            continue;
        // The mix was constructed on the engine, so it is detached before the engine's reference
        // is dropped.
        if (item.input)
            item.input->Detach();
        if (engine)
            engine->Release();
        if (chain) {
            chain->Unload();
            chain->Release();
        }
        if (item.control)
            item.control->SetOutput(nullptr);
        // This is the creation reference that the map has owned since CreateStream.
        if (item.input)
            item.input->Release();
        m_streams.RemoveAt(i);
        return 1;
    }
    return 0;
}

// Takes the stream off its device, chooses an export output by flags and then by type, hands it
// the track data, and opens the target file. On success the export output sits in the map like any
// other output, until RestoreStreamOutput or another release replaces it. On failure after the
// release, CreateStreamOutput is called to bring the device output back.
HRESULT CPlayer::CreateExportOutput(WORD key, const CCVString& path, const PLAYER_EXPORTSETTINGS* settings,
                                    CPlayerOutputExportInfo* info, IProgressStatus** progress)
{
    PLAYERSTREAM_MAPITEM* item = FindItem(key);
    if (item == nullptr || settings == nullptr)
        return E_FAIL;
    IPlayerInput* input = item->input;
    input->SetSampleFormat(2);
    ReleaseStreamOutputByKey(key);
    auto* status = new CProgressStatus();
    DWORD exportFlags = 0;
    LONG publish = 0;
    // These two fields are read only when the caller's structure is large enough to contain them;
    // for a smaller one they count as 0, which means no special target and no publishing.
    if (settings->cbSize >= PLAYER_EXPORTSETTINGS::kFullSize) {
        exportFlags = settings->exportFlags;
        publish = settings->publish;
    }
    // Worked on as a copy, because some targets force another file extension.
    CCVString target = path;
    IPlayerOutput* output = nullptr;
    // The flags are tested before typeId, so with either bit set the type is ignored; with both
    // set, this branch wins.
    if (exportFlags & 0x10000000) {
        input->SetSampleFormat(2);
        CCVFile::ChangeExtension(target, CCVString(u"wav"));
        output = new CPlayerOutputITunes();
    } else if (exportFlags & 0x20000000) {
        // The Windows Media file component makes portable-device exports; absent here, the
        // creation fails and so does the export.
        void* object = nullptr;
        if (SUCCEEDED(g_localCoCreate.CreateInstance(CLSID_WmWriteFile, IID_IPlayerOutput, &object)) && object) {
            output = static_cast<IPlayerOutput*>(object);
            output->Open();
            output->SetProfile(DWORD(settings->formatId));
            void* manager = nullptr;
            if (SUCCEEDED(output->QueryInterface(IID_IWmDevExportMgr, &manager)) && manager) {
                CCVFile::ChangeExtension(target, CCVString(u"wma"));
                // The second argument asks the component to empty the player's music folder
                // first. The listed sub-ids carry only the device marker bit, which must not
                // count as that request.
                const BOOL deleteFirst = (settings->deviceSubId & ~0x20000000u) != 0 ? TRUE : FALSE;
                static_cast<IWmDevExportMgr*>(manager)->SelectDevice(int(exportFlags & ~0x20000000u), deleteFirst);
                static_cast<IWmDevExportMgr*>(manager)->Release();
            }
        }
    } else if (settings->typeId == 1) {
        // Export format 2 is the 32-bit floating point wave file and needs input format 1; the
        // 16-bit one uses input format 2.
        input->SetSampleFormat(settings->formatId == 2 ? 1 : 2);
        output = new CPlayerOutputWaveFile();
    } else if (settings->typeId == 2 || settings->typeId == 3) {
        void* object = nullptr;
        const CLSID& clsid = settings->typeId == 2 ? CLSID_WmWriteFile : CLSID_Mp3Sink;
        if (SUCCEEDED(g_localCoCreate.CreateInstance(clsid, IID_IPlayerOutput, &object)) && object) {
            output = static_cast<IPlayerOutput*>(object);
            output->Open();
            output->SetProfile(DWORD(settings->formatId));
            void* config = nullptr;
            // Only the MP3 component is asked for this interface; if it lacks it, the export goes
            // on with the encoder text unset.
            if (settings->typeId == 3 && SUCCEEDED(output->QueryInterface(IID_IMp3EncoderConfig, &config)) && config) {
                static_cast<IMp3EncoderConfig*>(config)->SetEncoderText(settings->encoderText.GetText());
                static_cast<IMp3EncoderConfig*>(config)->Release();
            }
        }
    } else {
        // Types other than 1 to 3 belong to the video engine. If it is absent or makes nothing,
        // output stays null and the export ends in the branch below.
        void* video = nullptr;
        if (SUCCEEDED(GetOuterUnknown()->QueryInterface(IID_IVideoMix, &video)) && video) {
            static_cast<IVideoMix*>(video)->CreateExportOutput(settings->typeId, settings->formatId, &output);
            static_cast<IVideoMix*>(video)->Release();
        }
    }
    if (output == nullptr) {
        // No such export here: the stream goes back to its device output.
        status->Release();
        CreateStreamOutput(key);
        return E_FAIL;
    }
    output->SetInput(input, 0);
    output->SetCallback(status);
    IPublisher* publisher = nullptr;
    // A publisher that cannot be created is not an error: the export then runs as an ordinary,
    // unpublished one.
    if (publish) {
        void* object = nullptr;
        if (SUCCEEDED(g_localCoCreate.CreateInstance(CLSID_Publisher, IID_IPublisher, &object)) && object)
            publisher = static_cast<IPublisher*>(object);
    }
    // Describes the whole file as one track starting at byte 0; the entries from info are added
    // after it.
    if (!settings->title.IsEmpty())
        output->AddTrack(0, &settings->title, &settings->artist, &settings->album);
    WAVEFORMATEX format{};
    // Read only after the sample format has been chosen above, because the block size used for the
    // track offsets depends on it.
    input->GetFormat(&format);
    if (info) {
        LONGLONG position = 0;
        CCVString title, artist, album;
        for (int i = 0; info->GetItem(&position, i, &title, &artist, &album); ++i) {
            // Turns microseconds into a byte offset. At 44100 Hz with 4-byte blocks, 1500000
            // becomes 66150 frames and then 264600 bytes. The division comes before the
            // multiplication by the block size, so an offset cannot fall inside a frame.
            const ULONGLONG bytes = ULONGLONG(position * LONGLONG(format.nSamplesPerSec) / 1000000) * format.nBlockAlign;
            output->AddTrack(bytes, &title, &artist, &album);
        }
    }
    // The publisher takes the settings now and starts when the render is done: settings it
    // cannot use refuse the export before anything is rendered.
    HRESULT hr = S_OK;
    if (publisher) {
        CCVString programFolder;
        GetExeFolder(&programFolder);
        hr = publisher->PublishFile(target, settings->publishArg, programFolder, status);
    }
    if (SUCCEEDED(hr))
        hr = output->OpenFile(&target, settings->perTrack || settings->splitAtMarkers);
    if (FAILED(hr)) {
        // A publisher waiting for the render learns that there is none.
        status->SetError(hr);
        status->SetComplete();
        if (publisher)
            publisher->Release();
        // The stream goes back to its device output rather than staying with nothing to play on.
        output->Release();
        status->Release();
        CreateStreamOutput(key);
        return hr;
    }
    // The output enters the map only now that its file is open; until here each failure path
    // releases it directly.
    item = FindItem(key);
    item->output = output;
    if (item->control)
        item->control->SetOutput(output);
    SetExportProgress(key, status);
    // A published export is watched through the publisher's progress, which includes the
    // render and completes only when the upload did.
    IProgressStatus* watched = status;
    if (publisher) {
        // The creation reference moves into the map, and ReleaseStreamOutput gives it back.
        item->publisher = publisher;
        IProgressStatus* publishing = nullptr;
        // GetProgress already hands over a reference, whereas the render's status needs one added.
        // Either way watched carries exactly one reference, which goes to the caller or is
        // released below.
        if (SUCCEEDED(publisher->GetProgress(&publishing)) && publishing)
            watched = publishing;
        else
            watched->AddRef();
    } else {
        watched->AddRef();
    }
    if (progress)
        *progress = watched;
    else
        watched->Release();
    // Drops the creation reference; the entry made by SetExportProgress keeps its own.
    status->Release();
    return hr;
}

// Ends an export or CD output and returns to the device. The export output is released before the
// video mix is told that the export is over. The result is S_OK even if no device output could be
// opened.
HRESULT CPlayer::RestoreStreamOutput(WORD key)
{
    ReleaseStreamOutputByKey(key);
    void* video = nullptr;
    if (SUCCEEDED(GetOuterUnknown()->QueryInterface(IID_IVideoMix, &video)) && video) {
        static_cast<IVideoMix*>(video)->EndExport();
        static_cast<IVideoMix*>(video)->Release();
    }
    CreateStreamOutput(key);
    return S_OK;
}

// Rebuilds one stream's device output with the configuration unchanged. An unknown key is refused
// before anything is released.
HRESULT CPlayer::ReopenStreamOutput(WORD key)
{
    if (FindItem(key) == nullptr)
        return E_FAIL;
    ReleaseStreamOutputByKey(key);
    // Only driver type 1 uses this list, so it is refreshed for that type alone; the stored id
    // still names the device afterwards.
    if (m_stored.driverType == 1)
        EnumDevices();
    const int made = CreateStreamOutput(key);
    // Posted whether or not the output opened, since the device list may have changed in both
    // cases.
    PostUi(UIUPDATE_OUTPUT_LIST_CHANGED);
    return made ? S_OK : E_FAIL;
}

// Puts a CD writer in the place of the stream's device output. The map takes the writer's creation
// reference, and a caller who asks for the interface gets one of its own to release.
HRESULT CPlayer::CreateCdrOutput(WORD key, CPlayerOutputExportInfo* trackList, CPlayerOutputExportInfo* markerList,
                                 IBurnCdr** out)
{
    PLAYERSTREAM_MAPITEM* item = FindItem(key);
    if (item == nullptr)
        return E_FAIL;
    ReleaseStreamOutputByKey(key);
    IPlayerInput* input = item->input;
    input->SetSampleFormat(2);
    auto* writer = new CPlayerOutputCdr();
    writer->SetInput(input, 0);
    writer->SetLists(trackList, markerList);
    if (FAILED(writer->Open())) {
        // The writer has not reached the map yet, so it is released here; CreateStreamOutput then
        // sets the sample format again from the stored configuration where that is 1 or 2.
        writer->Release();
        CreateStreamOutput(key);
        return E_FAIL;
    }
    writer->SetQueryDelegate(GetOuterUnknown());
    if (out) {
        writer->AddRef();
        *out = writer;
    }
    item = FindItem(key);
    item->output = writer;
    if (item->control)
        item->control->SetOutput(writer);
    return S_OK;
}
