// The interface of the outside effect-host module: one object is one effect chain (the stream's
// master chain or a track's chain) whose instances run effect plug-ins over the engine's audio.
// The object comes from the loader (CLocalCoCreate) with CLSID_EffectHost and IID_IEffectHost;
// without the module there is no object, and the holders pass audio through unchanged.
//
// Threads: Process and SetParameter are called on the output (render) thread while the UI
// thread calls every other operation on the same object; an implementation tolerates that
// without making the render thread wait for the UI thread.
//
// Instances are named by the caller's instance numbers (unique within one object); positions
// count the chain's instances in processing order from 0. Results: S_OK, or a failure code
// (E_INVALIDARG / E_POINTER for bad arguments, E_FAIL for an unknown index, position or
// instance). Out-parameters are left unchanged on failure unless an operation says otherwise.
#pragma once

#include "Unknown.h"
#include "WaveFormat.h"

class CCVString;
class IEfxCallback;
class IEfxSettings;

// {9EA68807-FBAF-4AB5-89EA-E6DD16101BB8}
constexpr IID IID_IEffectHost = {0x9EA68807, 0xFBAF, 0x4AB5, {0x89, 0xEA, 0xE6, 0xDD, 0x16, 0x10, 0x1B, 0xB8}};
// {B5BB1AFD-BE98-4CC7-A648-476569F75F7F}
constexpr CLSID CLSID_EffectHost = {0xB5BB1AFD, 0xBE98, 0x4CC7, {0xA6, 0x48, 0x47, 0x65, 0x69, 0xF7, 0x5F, 0x7F}};

class IEffectHost : public IUnknown {
public:
    // Once, after creation.
    virtual HRESULT Initialize() = 0;
    // The folder the plug-ins are found in (the "VST Directory" setting); kind says which
    // folder list it belongs to (0 is the user's folder). NULL or "" forgets the folder.
    virtual HRESULT SetPluginFolder(int kind, const WCHAR* folder) = 0;
    // The format of the blocks Process will receive and the largest block in frames.
    virtual HRESULT SetFormat(const WAVEFORMATEX* format, int frames) = 0;
    // Plug-in number index of those the host can run: S_OK (0) with its id, name and
    // descriptive text while the index exists; a failure code past the last one.
    virtual HRESULT GetPlugin(int index, GUID* pluginId, CCVString* name, CCVString* text) = 0;
    // A new instance of the plug-in under the caller's instance number, inserted at position
    // (-1 or any position past the end appends). settings, when not NULL, is the effect's
    // stored record: the instance starts from its blob and flags. active (0 or 1) is the
    // instance's initial state, as SetState sets it. E_FAIL when the instance number is in use.
    virtual HRESULT AddInstance(const GUID* pluginId, int position, int instance, IEfxSettings* settings, int active) = 0;
    virtual HRESULT RemoveInstance(int instance) = 0;
    // Moves the instance to position (0 .. count - 1), shifting the others.
    virtual HRESULT MoveInstance(int instance, int position) = 0;
    // The instance's state (SetState) and value (SetInstanceValue).
    virtual HRESULT GetValues(int instance, int* state, int* value) = 0;
    // A pair of host-wide values kept for the front end.
    virtual HRESULT SetValues(int first, int second) = 0;
    // Applies pending instance changes.
    virtual HRESULT Commit() = 0;
    // Stores the instance's settings (blob and flags) into the record.
    virtual HRESULT SaveSettings(int instance, IEfxSettings* settings) = 0;
    // Takes the instance's settings (blob and flags) from the record.
    virtual HRESULT LoadSettings(int instance, IEfxSettings* settings) = 0;
    // The instance at position: S_OK (0) with its plug-in id, name and instance number while
    // the position exists; a failure code past the last one.
    virtual HRESULT EnumInstances(int position, GUID* pluginId, CCVString* name, int* instance) = 0;
    // Runs the chain in place over an interleaved block in the format of SetFormat. discontinuity
    // is non-zero when the block does not follow the previous one (after a seek or a start).
    virtual HRESULT Process(float* samples, int frames, int discontinuity, float tempoBpm, double musicalPosition) = 0;
    // Sets an instance's state: 0 bypassed, non-zero active.
    virtual HRESULT SetState(int instance, int state) = 0;
    // Host-wide option, mode and range words kept for the front end.
    virtual HRESULT SetOption(int option) = 0;
    virtual HRESULT SetMode(int mode) = 0;
    virtual HRESULT SetInstanceValue(int instance, int value) = 0;
    virtual HRESULT SetRange(int a, int b, int c, int d, int e, int f) = 0;
    // An automation value for parameter index of instance (render thread).
    virtual HRESULT SetParameter(int instance, int index, float value, int reserved1, int reserved2) = 0;
    // The callback through which parameter changes made in a plug-in come back, and the track
    // whose chain this is (-1 = the master chain); (NULL, -1) detaches. The host holds the
    // callback without a reference: the holder detaches before the callback goes away.
    virtual HRESULT Attach(IEfxCallback* callback, int trackId) = 0;
    virtual HRESULT SetParameters(int a, int b, int c, int d) = 0;
    // The current value (0..1) of parameter index of instance, with its name, its value as
    // text and its unit label (NULL outs are skipped). E_FAIL for an unknown instance or a
    // parameter the instance does not have (outs unchanged).
    virtual HRESULT GetParameter(int instance, int index, float* value, CCVString* name, CCVString* text,
                                 CCVString* label) = 0;

protected:
    ~IEffectHost() = default;
};

// Signature of the second creation entry point an effect-host module may export as
// "CreateEffectHostInstance": a new host object with one reference, as IEffectHost.
using PFN_CreateEffectHostInstance = HRESULT (*)(void** ppv);
