// The common base of the program's outputs: state flags, buffer size, output thread and stop
// event, and the interface operations most sinks share.
//
// Lifecycle: created (flags 0, buffer 256) -> configured -> opened (Open / OpenFile: open flag,
// thread running idle, StartThread) -> requested (Play) -> playing (the thread grants the
// request) -> stopped (Stop; a new request restarts) -> closed (Close: thread ended) ->
// released. The thread holds a reference on the object while it runs (StartThread ..
// ThreadProc's end), so the last Release may happen on it.
//
// Threads: SetInput, SetCallback and SetBufferSize are for the UI thread before Open; Play,
// Stop, IsOpen and IsPlaying may be called while the thread runs (the flags are atomics with
// one writer each side); the output thread is the only caller of IPlayerInput::Read.
#pragma once

#include <atomic>

#include "CCVEvent.h"
#include "CCVThread.h"
#include "CUnknownStandAlone.h"
#include "IPlayerOutput.h"

class CPlayerOutput : public IPlayerOutput, public CUnknownStandAlone {
public:
    // Buffer size limits: 40 ms and 1 s of the engine's float stereo at 44100 Hz.
    static constexpr DWORD kMinBufferBytes = 14112;
    static constexpr DWORD kMaxBufferBytes = 352800;
    // Bounded wait of Close for the output thread.
    static constexpr DWORD kCloseWaitMs = 10000;

    CPlayerOutput();
    // Sets the stop event, waits for the thread (it holds a reference, so it has ended when
    // the count reached zero), releases input and callback.
    ~CPlayerOutput() override;

    DECLARE_CV_STANDALONE_IUNKNOWN

    HRESULT IsOpen() override;
    HRESULT IsPlaying() override;
    HRESULT SetBufferSize(DWORD bytes) override;
    HRESULT Open() override;
    HRESULT SetProfile(DWORD profile) override;
    HRESULT AddTrack(ULONGLONG position, const CCVString* title, const CCVString* artist,
                     const CCVString* album) override;
    HRESULT Play() override;
    HRESULT GetProfile(int index, DWORD* profile, CCVString* name, DWORD* extra) override;
    HRESULT OpenFile(const CCVString* path, BOOL oneFilePerTrack) override;
    HRESULT Stop() override;
    HRESULT SetInput(IPlayerInput* input, int channelPair) override;
    HRESULT RemoveInput(IPlayerInput* input) override;
    HRESULT SetCallback(IProgressStatus* status) override;
    HRESULT Close() override;
    HRESULT ToggleSharedRender() override;

    // The body of the output thread.
    virtual void Run() = 0;

    DWORD GetBufferSize() const { return m_bufferSize; }

    // The buffer size the player configures from the one asked for: rounded down to a
    // multiple of 256 bytes, then clamped as SetBufferSize clamps, so 14112..352768 bytes.
    static DWORD RoundBufferSize(DWORD asked);

protected:
    // Priorities (between 0 and 1, CCVThread's scale) that give the output threads their
    // levels: the thread applies its level itself before the body runs.
    static constexpr double kPriorityBelowNormal = 0.4;
    static constexpr double kPriorityHighest = 0.8;
    static constexpr double kPriorityTimeCritical = 1.0;

    // AddRefs the object and starts ThreadProc at the given priority. 0, or -1 when no thread
    // could be started (the reference is given back then).
    int StartThread(double priority);
    // Waits up to ms for the thread to end; TRUE when it has ended (or never started).
    BOOL WaitThread(DWORD ms);
    // The input the output thread took (and holds a reference on) when it started, or null;
    // for the thread only. RemoveInput may clear m_input at any time, so Run reads this one.
    IPlayerInput* ThreadInput() const { return m_threadInput; }

    std::atomic<IPlayerInput*> m_input{nullptr};
    IProgressStatus* m_callback = nullptr;
    std::atomic<int> m_playRequest{0};
    std::atomic<int> m_playing{0};
    std::atomic<int> m_open{0};
    DWORD m_bufferSize = 256;
    // The output thread's system id once it runs (0 before), so that a last Release on it
    // does not wait for itself.
    std::atomic<DWORD> m_threadId{0};
    CCVThread m_thread;
    CCVEvent m_stopEvent;

private:
    static unsigned ThreadProc(void* context);

    IPlayerInput* m_threadInput = nullptr;
};

// TRUE when the folder of path (up to its last separator) has at least bytes free for the
// caller, counted in whole MiB; TRUE also when path has no separator or the free space cannot
// be read (the burn then finds out for itself).
BOOL HasFreeDiskSpace(const CCVString& path, ULONGLONG bytes);
