// The renderer of one play stream: turns the events its manager schedules into consecutive
// 256-frame blocks of interleaved stereo float audio at 44100 Hz. Per block it takes the
// events that fall into the block, lets every channel (one per track source) render its share,
// sums the channels, runs the stream's master effect chain and hands the bytes to whoever
// pulls (the final mix).
//
// A restart (a start, a jump or a schedule change) makes the next block a crossfade from the
// schedule the engine held to the new one, over the block's 256 frames; each channel makes it
// from both schedules' segments and runs its filters and effects over it once. A start after
// the stream was stopped begins from silence: what the engine still held from before (events,
// the channels' filter states) is dropped without a sound, so a stream started again renders
// exactly what a new one renders. Channels are kept in track-id order, so the sum of the
// channels does not depend on the order in which sources came.
//
// Threads: Render and everything it calls run on the pulling output's thread only; they
// allocate nothing (every buffer and list is sized at construction; events and channels that
// leave are handed back to the manager, which frees them on its worker), never wait for the
// look-ahead worker's decoding and never touch a file. SetManager, SetEfxChain and SetLength
// are for the UI thread before playback; RequestRestart is a flag write from the UI thread.
#pragma once

#include <atomic>
#include <vector>

#include "CMixEngineChannel.h"
#include "CMixEvent.h"
#include "CPlayerInput.h"
#include "CSmartPtr.h"
#include "WaveFormat.h"

class CEfxChain;
class CMixEngineMgr;

class CMixEngine : public CPlayerInput {
public:
    static constexpr int kBlockFrames = 256;
    static constexpr DWORD kBlockBytes = kBlockFrames * 8;
    // Work buffers: what a segment at ratio 4 needs for one block (source frames plus the
    // resampler's pre-roll), and the block's own sound behind it.
    static constexpr int kWorkFrames = CMixEngineSource::kMinWorkFrames + kBlockFrames;
    // The engine holds at most this many events and channels; more are dropped (and reported
    // by GetDroppedCount), so a damaged schedule cannot make the output thread allocate.
    static constexpr size_t kMaxEvents = 8192;
    static constexpr size_t kMaxChannels = 256;

    CMixEngine();

    // IPlayerInput.
    HRESULT GetFormat(WAVEFORMATEX* format) override;
    HRESULT Read(BYTE* buffer, DWORD bytes) override;
    HRESULT SetOutputLatency(ULONGLONG bytes) override;
    HRESULT SetActive(BOOL) override { return S_OK; }
    HRESULT BeginOutput() override { return S_OK; }
    HRESULT EndOutput() override { return S_OK; }
    HRESULT GetLength(ULONGLONG* bytes) override;
    // S_FALSE while an export (scrub mode) waits for the look-ahead worker's pass, so that file
    // writers pull nothing the sources have not prepared; S_OK otherwise. Never blocks.
    HRESULT IsReady() override;
    HRESULT Detach() override { return S_OK; }
    HRESULT ReservedB() override { return S_OK; }
    HRESULT ReservedD() override { return E_FAIL; }
    HRESULT GetRestartState() override { return m_restartPending.load() ? S_FALSE : S_OK; }
    HRESULT SetSampleFormat(int) override { return E_FAIL; }
    HRESULT GetMasterGain(float*) override { return E_FAIL; }
    HRESULT SetMasterGain(float) override { return E_FAIL; }

    // Renders bytes into buffer (applyMasterGain is ignored). Never fails: missing audio is
    // silence. E_POINTER for a NULL buffer.
    HRESULT Render(BYTE* buffer, DWORD bytes, BOOL applyMasterGain) override;

    // Holds the manager (counted) and stores the engine's rate in it.
    void SetManager(CMixEngineMgr* manager);
    // Holds the master chain (counted) and gives it the engine format and the block size.
    void SetEfxChain(CEfxChain* chain);
    // Stream length from microseconds.
    void SetLength(LONGLONG microseconds);
    void RequestRestart() { m_restartPending.store(1); }

    LONGLONG GetSampleCounter() const { return m_sampleCounter; }
    size_t GetChannelCount() const { return m_channels.size(); }
    size_t GetEventCount() const { return m_events.size(); }
    LONGLONG GetDroppedCount() const { return m_dropped; }

protected:
    ~CMixEngine() override;

private:
    struct BLOCK_RESULT {
        int restart = 0;
        int discontinuity = 0;
        int ended = 0;
        int endOffset = 0;
        int stopped = 0;
        int fresh = 0; // the stream starts from silence
    };

    void RenderBlock();
    [[nodiscard]] HRESULT Schedule(BLOCK_RESULT* result);
    void UpdateMusicPosition();
    void RenderChannels(float* block, int* hasAudio, int discontinuity, const CMixEventList* oldEvents);
    void AddNewChannels();
    void RemoveReleasedChannels();
    void RetireEvent(CSmartPtr<CMixEvent>& ev);
    void RetireAll(CMixEventList& list);
    void ClearEvents() { RetireAll(m_events); }

    WAVEFORMATEX m_format{};
    std::vector<float> m_work[3];
    std::vector<float> m_mixBlock;
    std::vector<float> m_restartBlock; // a channel's old side of a restart block
    std::vector<CSmartPtr<CMixEngineChannel>> m_channels;
    std::vector<CSmartPtr<CMixEngineChannel>> m_newChannels; // exchanged with the manager's list
    CMixEventList m_events;
    CMixEventList m_oldEvents; // a restart block's replaced schedule
    CMixEventList m_fetched;   // the block's new events, filled by the manager
    CMixEngineMgr* m_pManager = nullptr; // counted
    CEfxChain* m_pEfxChain = nullptr;    // counted
    LONGLONG m_sampleCounter = 0;
    int m_bytesLeft = 0;
    int m_readOffset = 0;
    int m_blockHasAudio = 0;
    std::atomic<int> m_restartPending{0};
    LONGLONG m_lengthBytes = 0;
    float m_tempoBpm = 120.0f;
    double m_musicalPosition = 0.0;
    LONGLONG m_dropped = 0;
};
