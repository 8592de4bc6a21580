// The outside video module, as the engine and the front end call it. No such module exists on
// this platform: the engine runs without one. The front end loads it (class CLSID_CvVideo,
// IVideoEngine.h) and passes its object to ICvEngine::Initialize, which keeps its IVideoModule.
//
// The order of the operations of each interface is its layout, which the module relies on.
#pragma once

#include "Unknown.h"
#include "WinTypes.h"

class IPlayManager;
class IUiUpdateQueue;

// {CBA6FDD2-8F1F-4FCE-9144-76C797F3F2EF}
constexpr IID IID_IVideoModule = {0xCBA6FDD2, 0x8F1F, 0x4FCE, {0x91, 0x44, 0x76, 0xC7, 0x97, 0xF3, 0xF2, 0xEF}};
// {9A5495FB-DF45-48AB-99A6-086C69F73818}
constexpr IID IID_IVideoFrontEnd = {0x9A5495FB, 0xDF45, 0x48AB, {0x99, 0xA6, 0x08, 0x6C, 0x69, 0xF7, 0x38, 0x18}};

class IVideoModule : public IUnknown {
public:
    // Answers like QueryInterface: the engine passes on every interface request that none of
    // its parts answers.
    virtual HRESULT QueryEngineInterface(REFIID riid, void** ppv) = 0;
    // Once, at the end of ICvEngine::Initialize: the engine's IUnknown, the main play manager
    // and the default UI update queue (the module may post UIUPDATE_VIDEO_SLOW and
    // UIUPDATE_VIDEO_UNAVAILABLE to it). The module takes its own references.
    virtual HRESULT AttachEngine(IUnknown* engine, IPlayManager* mainPlayManager, IUiUpdateQueue* defaultQueue) = 0;
    // ICvEngine::ShutDown: the module stops its work.
    virtual HRESULT ShutDown() = 0;

protected:
    ~IVideoModule() = default;
};

// What the front end calls on the module (reached through QueryInterface on the engine).
class IVideoFrontEnd : public IUnknown {
public:
    // The words of a raw-input window message: S_OK when the module consumed the input.
    virtual HRESULT HandleRawInput(WPARAM wParam, LPARAM lParam) = 0;
    // Once per 25 ms engine tick, after the UI update queue was drained.
    virtual HRESULT Tick() = 0;

protected:
    ~IVideoFrontEnd() = default;
};
