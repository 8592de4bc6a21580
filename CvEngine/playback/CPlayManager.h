// The transport of one play stream (named by a 16-bit key; the engine makes one, for the main
// stream, key 0): play, stop, jump, scan, the edit cursor, the performance position, export
// and CD burning, talk-over and levels. It owns the stream's play list, a playback copy of the
// master tempo map and the stream's mix engine manager, and holds the engine, master chain and
// final mix the player made for it, and the output that serves the stream now.
//
// States: 0 stopped, 1 playing, 3 preview (only preview items sound), 4 export or CD burn,
// 5 performance. In 5 the transport refuses play, stop, toggle, export and burn; in 4 seeking
// answers S_FALSE and the periodic update, strip feedback and GetPrepareWindow do nothing.
//
// The output: runs from construction on (a stopped stream renders silence); an output that
// replaces it (a new configuration, the end of an export) is started too when the old one ran.
// When the output stops being open outside an export (its device or sound server went away),
// Update stops the stream (UIUPDATE_PLAY_STOPPED, and the cursor or performance position
// takes the stop position) and posts UIUPDATE_OUTPUT_LIST_CHANGED once; the next start asks
// the player for a new output, so that playing works again once the device is back.
//
// Locks: the play manager's lock (re-entrant) is taken before the engine manager's locks, never
// after. UI notifications raised while the lock is held are queued and posted when the thread's
// outermost hold is released, so no queue is ever entered under the play manager's lock. The
// state, cursor and positions are atomics read without the lock.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "CBeatTimeMap.h"
#include "CPlayList.h"
#include "CSingleThreadToken.h"
#include "CUnknown.h"
#include "IPlayManager.h"
#include "PlayerTypes.h"

class CEfxChain;
class CFinalMix;
class CMixEngine;
class CMixEngineMgr;
class CPlayer;
class CPlayerOutputExportInfo;
class IBurnCdr;
class IEffectHost;
class IEfxCallback;
class IPlayerOutput;
class IProgressStatus;

// MIDI feedback command ids.
enum PLAYMAN_MIDI_FEEDBACK {
    kMidiAdjustStripBassFeedback = 7,
    kMidiAdjustStripMidrangeFeedback = 9,
    kMidiAdjustStripTrebleFeedback = 11,
    kMidiAdjustStripVolumeFeedback = 13,
    kMidiDisplayMixNow = 25,
    kMidiDisplayPlayPause = 27,
    kMidiDisplayStop = 29,
    kMidiDisplayStripPlaying = 30,
};

class CPlayManager : public IPlayManager, public CUnknown, public IPlayManControl {
public:
    enum State { kStopped = 0, kPlaying = 1, kPreview = 3, kExport = 4, kPerformance = 5 };
    static constexpr LONGLONG kWindowStep = 10000000;
    static constexpr LONGLONG kWindowLength = 60000000;
    static constexpr LONGLONG kFeedbackStep = 5000000;
    static constexpr DWORD kInvalidateOwn = 0x10000000;

    using MidiFeedback = std::function<void(int command, int index, int value)>;

    CPlayManager(IUnknown* outer, WORD streamKey, IEfxCallback* callback);
    ~CPlayManager() override;

    DECLARE_CV_IUNKNOWN
    HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPlayManager
    HRESULT ReservedA(DWORD, DWORD) override { return E_FAIL; }
    HRESULT IsPlaying(BOOL countPreview) override;
    HRESULT PlayFromCursor() override;
    HRESULT Play() override;
    HRESULT PlayFrom(LONGLONG t) override;
    HRESULT ReservedB(DWORD, DWORD, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT StartPerformance() override;
    HRESULT PausePerformance() override;
    HRESULT TogglePlay() override;
    HRESULT NextTrack() override;
    HRESULT PreviousTrack() override;
    HRESULT CanPlay() override;
    HRESULT CanStartPerformance() override { return CanPlay(); }
    HRESULT CanStop() override;
    HRESULT GetPerformanceState() override;
    HRESULT ReservedC() override { return E_NOTIMPL; }
    HRESULT ReservedD() override { return E_NOTIMPL; }
    HRESULT GetCursor(LONGLONG* out) override;
    HRESULT SetCursor(LONGLONG t, BOOL notify) override;
    HRESULT GetPlayPosition(LONGLONG* out) override;
    HRESULT GetPerformancePosition(LONGLONG* out) override;
    HRESULT SetPerformancePosition(LONGLONG t) override;
    HRESULT ReservedE(DWORD) override { return E_NOTIMPL; }
    HRESULT IsPlayingNormal() override;
    HRESULT IsPerforming() override;
    HRESULT ReservedF(DWORD, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT ReservedG(DWORD) override { return E_NOTIMPL; }
    HRESULT ReservedH(DWORD) override { return E_NOTIMPL; }
    HRESULT Stop() override;
    HRESULT ReservedI(DWORD) override { return E_NOTIMPL; }
    HRESULT GetOutputLevels(float* levels) override;
    HRESULT SeekBy(int eighths) override;
    HRESULT SeekRelative(LONGLONG d) override;
    HRESULT SetTalkOver(BOOL on) override;
    HRESULT IsTalkOver() override;
    HRESULT ReservedJ(DWORD, DWORD, DWORD, DWORD, DWORD) override { return E_FAIL; }
    HRESULT ReservedK(DWORD, DWORD) override { return E_FAIL; }
    HRESULT ToggleSharedRender() override;
    HRESULT SetScan(BOOL on, LONGLONG step) override;

    // IPlayManControl
    HRESULT SetOutput(IPlayerOutput* output) override;

    // For the mix manager.
    void Shutdown();
    HRESULT GetEfxChain(IEffectHost** out);
    void Invalidate(DWORD flags);
    HRESULT StartPreview();
    HRESULT IsPreviewPlaying();
    HRESULT ExportToFile(const CCVString& path, const PLAYER_EXPORTSETTINGS* settings, CPlayerOutputExportInfo* items,
                         IProgressStatus** progress);
    HRESULT EndExport();
    HRESULT BurnCd(CPlayerOutputExportInfo* trackList, CPlayerOutputExportInfo* markerList, IBurnCdr** out);
    LONGLONG GetCursorPosition() const { return m_cursor.load(); }
    LONGLONG GetPlayPositionInternal();
    LONGLONG GetLength();
    void Update();
    int PrepareItem(int trackId);
    int GetPrepareWindow(LONGLONG* start, LONGLONG* end);
    HRESULT SetTalkOverLevel(float dB);
    void GetPlayItems(CVectorArray<CSmartPtr<CPlayItem>>& out);
    void SetPlayItems(const CVectorArray<CSmartPtr<CPlayItem>>& items);
    void SetModified();
    void SetBeatMap(const CBeatTimeMap& map);
    HRESULT GetItemsAtPlayPosition(int* current, std::vector<int>* list);
    HRESULT SetMasterGain(float dB);

    // The engine's MIDI feedback function (nothing is sent without one).
    void SetMidiFeedback(MidiFeedback feedback) { m_midi = std::move(feedback); }
    int GetState() const { return m_state.load(); }
    CMixEngineMgr* GetEngineManager() const { return m_engineMgr; }
    CFinalMix* GetFinalMix() const { return m_finalMix; }
    // The window start the engine manager was last given, in 10-second steps.
    LONGLONG GetPrepareStep();

private:
    // Holds the lock; the outermost holder posts the notifications queued meanwhile after
    // releasing it.
    class Guard {
    public:
        explicit Guard(CPlayManager* owner);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        CPlayManager* m_owner;
    };

    void Post(LONG code);
    void StartOutput();
    void StopOutput();
    void StartPlayback(LONGLONG t, BOOL prepareFirst, BOOL notify);
    void StopEngine(BOOL stopManager);
    void StopAtEnd();
    void UpdatePrepareWindow(LONGLONG p, BOOL prepareFirst);
    void SetEngineWindow(LONGLONG start, LONGLONG end, BOOL prepareFirst);
    void RemarkItems(bool preview);
    void SendTransportFeedback();
    void SendStripFeedback(LONGLONG p);
    void SendEnvelopeFeedback(DWORD mask, int id, LONGLONG w0, LONGLONG w1, LONGLONG p, BOOL partial, BOOL full,
                              const CPlayItem& item);
    void Midi(int command, int index, int value);
    CPlayer* QueryPlayer();
    void VideoPlayStop();
    void VideoPlayStart(LONGLONG t, bool prepare);
    HRESULT EnterExport();
    // Update's check of the output (see the header comment).
    void CheckOutput();
    // StartOutput's renewal of an output that is gone. Under the lock.
    void RenewLostOutput();

    WORD m_streamKey;
    CPlayList m_playList;
    CBeatTimeMap m_playbackMap;
    CMixEngine* m_engine = nullptr;
    CMixEngineMgr* m_engineMgr = nullptr;
    CEfxChain* m_masterChain = nullptr;
    CFinalMix* m_finalMix = nullptr;
    IPlayerOutput* m_output = nullptr;
    std::atomic<int> m_talkOver{0};
    std::atomic<LONGLONG> m_cursor{0};
    std::atomic<LONGLONG> m_performancePosition{0};
    std::atomic<int> m_state{kStopped};
    CSingleThreadToken m_lock;
    LONGLONG m_prepareStep = 0;
    LONGLONG m_feedbackStep = -2;
    LONGLONG m_reportedWindowStart = -2;
    std::atomic<LONGLONG> m_scanStep{0};
    int m_partialRefresh = 0;
    int m_fullRefresh = 0;
    int m_windowDirty = 0;
    std::atomic<int> m_scanOn{0};
    int m_outputRunning = 0;  // StartOutput ran, StopOutput not since
    int m_outputGone = 0;     // the loss of the output was reported

    std::atomic<int> m_lockDepth{0};
    std::atomic<DWORD> m_lockOwner{0};
    std::vector<LONG> m_pendingPosts;
    MidiFeedback m_midi;
};
