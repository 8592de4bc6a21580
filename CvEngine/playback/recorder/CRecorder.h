// The engine's recorder: the capture device list (CRecorderDSound), the cards' recording lines
// (CRecordMixer), the running take (CRecordInputDSound) and its file. An aggregated part of the
// engine object, which it reaches for the catalog, the default display list and the mix
// manager by QueryInterface on the outer unknown.
//
// States: no take -> take open (capture running, levels metered, nothing written; Start,
// SelectDevice) -> writing (Record) <-> not writing (PauseRecording) -> saved (Save: finished,
// moved, catalogued, appended to the mix) or discarded (Discard, a new Start, another device,
// ShutDown).
//
// A take is recorded into a file "CVR*.tmp" of the temporary folder ($TMPDIR, else /tmp).
// When that file cannot be opened for writing, Start fails at once and no take remains. The
// finishing pass writes the finished take beside it and renames it into place; Save then moves
// it (copy and remove across file systems) and never replaces an existing file.
//
// Settings: "Record Device" (16 bytes), "Record Level" (DWORD, 1.0 = 0x10000000), "Record
// Device Channel" (DWORD, -0x1F000 the microphone line).
//
// Threads: every call on the UI thread; the take's capture thread runs beside it.
#pragma once

#include <functional>

#include "CCVString.h"
#include "CRecordInput.h"
#include "CRecordMixer.h"
#include "CRecorderDSound.h"
#include "CSmartPtr.h"
#include "CUnknown.h"
#include "IRecorder.h"

class CRecorder : public IRecorder, public CUnknown {
public:
    static constexpr const WCHAR* kSettingDevice = u"Record Device";
    static constexpr const WCHAR* kSettingLevel = u"Record Level";
    static constexpr const WCHAR* kSettingChannel = u"Record Device Channel";
    static constexpr DWORD kDefaultLevel = 0x10000000;
    static constexpr int kMaxFieldChars = 255;

    // outer: the engine object (NULL: stand-alone, count 1 for the caller).
    explicit CRecorder(IUnknown* outer);
    ~CRecorder() override;

    DECLARE_CV_IUNKNOWN
    HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Engine start-up: the device list, the selected device ("Record Device", else the
    // default), the mixer lines. S_OK (also without a sound server).
    HRESULT Initialize();
    // Engine shut-down: Discard.
    HRESULT ShutDown();

    // IRecorder
    HRESULT Start(int unused) override;
    HRESULT Record() override;
    HRESULT PauseRecording() override;
    HRESULT Save(const CCVString* title, const CCVString* artist, const CCVString* album, const CCVString* path,
                 BOOL maximizeVolume, BOOL noiseFilter) override;
    HRESULT Discard() override;
    HRESULT GetLevels(float* levels, int measure) override;
    HRESULT GetDevice(int index, int* id, CCVString* name) override;
    HRESULT SelectDevice(int id) override;
    HRESULT GetSelectedDevice(int* id) override;
    HRESULT GetRecordStatus(int* seconds, int* writing, int* reserved) override;
    HRESULT GetInputLine(int index, int* id, CCVString* name) override;
    HRESULT SetInputLine(int id) override;
    HRESULT GetSelectedInputLine(int* id) override;
    HRESULT GetRecordLevel(float* level) override;
    HRESULT SetRecordLevel(float level) override;

    // Opens a take on the capture device guid (see IRecorder::Start).
    HRESULT OpenTake(const GUID& guid);
    // Deletes the take's file (when it is still there) and forgets its name. S_OK, or E_FAIL
    // when the file exists and cannot be deleted.
    HRESULT DeleteTempFile();

    const CCVString& GetTempFileName() const { return m_tempFile; }
    const GUID& GetSelectedGuid() const { return m_selected; }
    CRecordInput* GetTake() const { return m_take.Get(); }
    CRecorderDSound& GetDevices() { return m_devices; }
    CRecordMixer& GetMixer() { return m_mixer; }

    // Test hook: makes the takes instead of CRecordInputDSound (a signal source of the tests).
    using InputFactory = std::function<CRecordInput*(const GUID& device)>;
    void SetInputFactoryForTest(InputFactory factory) { m_factory = std::move(factory); }

private:
    // A new empty file of a unique name in the temporary folder. S_OK or E_FAIL.
    static HRESULT MakeTempFile(CCVString* path);
    // Library and mix steps of Save for the file at path.
    void Catalogue(const CCVString& path, const CCVString* title, const CCVString* artist, const CCVString* album);

    CSmartPtr<CRecordInput> m_take;
    CRecorderDSound m_devices;
    CRecordMixer m_mixer;
    CCVString m_tempFile;
    GUID m_selected = GUID_NULL;
    InputFactory m_factory;
};
