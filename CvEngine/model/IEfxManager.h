// The editable description of an effect chain (a track's or the mix's master chain) kept in step
// with the effect-host objects that run it. The first host given to the manager is the primary:
// edits go to it, and its chain is then read back into the kept list and applied to the others.
// Every operation works on the primary host and fails as noted when there is none.
// Called on the UI thread; the manager serialises its callers.
#pragma once

#include "Unknown.h"

class CCVString;
class IEfxSettings;

// {95B671A0-A5AB-460C-8C3D-8F5F44A8BE13}
constexpr IID IID_IEfxManager = {0x95B671A0, 0xA5AB, 0x460C, {0x8C, 0x3D, 0x8F, 0x5F, 0x44, 0xA8, 0xBE, 0x13}};

class IEfxManager : public IUnknown {
public:
    // Plug-in number index that the host can run: S_OK with *outIndex = index, its name and
    // descriptive text; E_FAIL past the last one or without host.
    virtual HRESULT GetAvailableEffect(int index, int* outIndex, CCVString* name, CCVString* text) = 0;
    // The effect at position in processing order: S_OK with its name and instance number;
    // E_FAIL past the end or without host (*instance = -2 then). A non-zero value is also given
    // to the instance (IEffectHost::SetInstanceValue).
    virtual HRESULT EnumEffectInstances(int position, CCVString* name, int* instance, int value) = 0;
    // Appends an instance of plug-in number pluginIndex under the next process-wide instance
    // number (*instance), starting from settings when not NULL, then rereads the chain.
    // E_FAIL when any step fails.
    virtual HRESULT AddEffect(int pluginIndex, IEfxSettings* settings, int* instance) = 0;
    // S_OK after removing the instance and rereading the chain; E_FAIL on failure.
    virtual HRESULT RemoveEffect(int instance) = 0;
    // Moves the instance to position: TRUE on success (chain reread), FALSE on failure.
    virtual BOOL MoveEffect(int instance, int position) = 0;
    // Rereads the primary host's chain into the kept list and brings the other hosts in step.
    // S_OK; E_FAIL without host.
    virtual HRESULT SyncFromHost() = 0;
    // With more than one host: applies the primary's chain to each other host whose chain
    // differs (S_OK, or the first failure). S_FALSE with one host or none.
    virtual HRESULT ReapplyEffects() = 0;
    // S_OK when the primary host's chain differs from the kept list; S_FALSE otherwise or
    // without host.
    virtual HRESULT IsModified() = 0;
    // Pure forwarders to the primary host: its result, E_FAIL without host.
    virtual HRESULT SetEffectOption(int option) = 0;
    // The instance's state (0 bypassed, else active); chain reread on success. S_OK; S_FALSE on
    // failure or without host.
    virtual HRESULT SetEffectState(int instance, int state) = 0;
    // Outs zeroed first, then the host's answer.
    virtual HRESULT GetEffectValues(int instance, int* state, int* value) = 0;
    virtual HRESULT SetEffectValues(int first, int second) = 0;
    virtual HRESULT CommitEffects() = 0;
    virtual HRESULT SetEffectMode(int mode) = 0;
    virtual HRESULT SetEffectRange(int a, int b, int c, int d, int e, int f) = 0;
    virtual HRESULT SetEffectParameter(int instance, int index, float value, int reserved1, int reserved2) = 0;
    virtual HRESULT SetEffectParameters(int a, int b, int c, int d) = 0;
    // The primary host's answer for one parameter (IEffectHost::GetParameter): its value (0..1),
    // name, value text and label. E_FAIL without host.
    virtual HRESULT GetEffectParameter(int instance, int index, float* value, CCVString* name, CCVString* text,
                                       CCVString* label) = 0;

protected:
    ~IEfxManager() = default;
};
