// One effect chain of the effect-host module. This build runs no plug-ins: it offers none
// (GetPlugin), passes audio through unchanged (Process), and keeps every instance it is given
// with its plug-in id and settings record as they are, so that a chain naming a plug-in that
// cannot be loaded here survives being applied to the host and read back from it: SaveSettings
// returns exactly the blob and flags that AddInstance or LoadSettings gave.
//
// Threads: Process and SetParameter (render thread) touch no shared state and never wait; every
// other operation (UI thread) takes m_token.
#pragma once

#include <string>
#include <vector>

#include "CSingleThreadToken.h"
#include "CUnknownStandAlone.h"
#include "IEffectHost.h"

class CEffectHost final : public IEffectHost, public CUnknownStandAlone {
public:
    CEffectHost();
    ~CEffectHost() override;

    DECLARE_CV_STANDALONE_IUNKNOWN
    // IID_IUnknown and IID_IEffectHost.
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;

    HRESULT Initialize() override;
    HRESULT SetPluginFolder(int kind, const WCHAR* folder) override;
    // E_POINTER for a NULL format; E_INVALIDARG unless it is PCM, float or extensible with
    // channels and a rate, and frames > 0.
    HRESULT SetFormat(const WAVEFORMATEX* format, int frames) override;
    // No plug-ins: E_FAIL for every index (outs unchanged).
    HRESULT GetPlugin(int index, GUID* pluginId, CCVString* name, CCVString* text) override;
    // E_POINTER for a NULL plug-in id; E_FAIL when the instance number is taken or the record
    // cannot be read (nothing is added then).
    HRESULT AddInstance(const GUID* pluginId, int position, int instance, IEfxSettings* settings, int active) override;
    HRESULT RemoveInstance(int instance) override;
    HRESULT MoveInstance(int instance, int position) override;
    HRESULT GetValues(int instance, int* state, int* value) override;
    // SetValues, SetOption, SetMode, SetRange and SetParameters carry front-end values whose
    // meaning belongs to plug-in editors; with no plug-in loaded they change nothing (S_OK).
    HRESULT SetValues(int first, int second) override;
    HRESULT Commit() override;
    // E_POINTER for a NULL record, E_FAIL for an unknown instance, else the record's failure.
    HRESULT SaveSettings(int instance, IEfxSettings* settings) override;
    HRESULT LoadSettings(int instance, IEfxSettings* settings) override;
    // The name of an instance whose plug-in is not loaded is empty. NULL outs are skipped.
    HRESULT EnumInstances(int position, GUID* pluginId, CCVString* name, int* instance) override;
    // Leaves the block as it is. E_INVALIDARG for negative frames, E_POINTER for a NULL block
    // with frames.
    HRESULT Process(float* samples, int frames, int discontinuity, float tempoBpm, double musicalPosition) override;
    HRESULT SetState(int instance, int state) override;
    HRESULT SetOption(int option) override;
    HRESULT SetMode(int mode) override;
    HRESULT SetInstanceValue(int instance, int value) override;
    HRESULT SetRange(int a, int b, int c, int d, int e, int f) override;
    // No plug-in is loaded, so no parameter takes the value: S_FALSE (E_INVALIDARG for a
    // negative index). The instance is not looked up, to keep the render thread off the lock.
    HRESULT SetParameter(int instance, int index, float value, int reserved1, int reserved2) override;
    HRESULT Attach(IEfxCallback* callback, int trackId) override;
    HRESULT SetParameters(int a, int b, int c, int d) override;
    // No plug-in is loaded, so no instance has parameters: E_FAIL (outs unchanged).
    HRESULT GetParameter(int instance, int index, float* value, CCVString* name, CCVString* text,
                         CCVString* label) override;

private:
    struct EFFECT_INSTANCE {
        GUID pluginId;
        int instance;
        int state;             // 0 bypassed, non-zero active
        int value;             // SetInstanceValue
        LONG flags;            // the record's flags word, kept as given
        std::vector<BYTE> data; // the record's parameter blob, kept as given
    };

    // Index in m_instances; -1 when absent. Caller holds m_token.
    int FindInstance(int instance) const;

    CSingleThreadToken m_token;
    std::vector<EFFECT_INSTANCE> m_instances; // processing order
    // Kept for the plug-ins: where they are found and the format they will run at.
    int m_pluginFolderKind = 0;
    std::u16string m_pluginFolder;
    WAVEFORMATEX m_format{};
    int m_maxFrames = 0;
    IEfxCallback* m_pCallback = nullptr; // not counted: the holder detaches before it goes
    int m_trackId = -1;
};
