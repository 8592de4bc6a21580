// The bridge between a play manager (UI thread) and its stream's mix engine (output thread).
// From the play list it builds a sorted schedule of mix events on the mix timeline (segments,
// automation ramps, tempo spans, end of stream), keeps one CMixTrack with one source per track,
// maps mix time to the engine's sample counter (engine time = mix time + offset), feeds the
// engine the events of each block, and runs a look-ahead worker that has each source decode
// what the schedule needs into its PCM bank 10 s before the engine asks for it.
//
// Locks: worker lock, then schedule lock, then state lock where several are held; the track
// lock and the new-source lock alone or inside the worker or schedule lock. The output thread
// takes only the state lock (FetchEvents, SetLatency, the retire list) and the new-source lock
// (TakeNewSources), each for a few copies; no lock the output thread takes is ever held while
// the worker decodes.
//
// The output thread allocates and frees nothing here: events reach it as copies made when they
// are queued, new channels are made by the worker, and what the engine lets go (ended events,
// released channels) comes back through a retire list that the worker empties.
//
// The worker is joined with a bound (StopWorker, 10 s). It holds a reference to the manager
// while it runs, so a worker that does not end in time keeps the state it uses alive; the stop
// reports it (E_FAIL and a log line) instead of freeing anything under it.
#pragma once

#include <chrono>
#include <limits>
#include <map>
#include <vector>

#include "CCVString.h"
#include "CCVThread.h"
#include "CEventLite.h"
#include "CMixEngineChannel.h"
#include "CMixEngineSource.h"
#include "CMixEvent.h"
#include "CSingleThreadToken.h"
#include "CSmartPtr.h"
#include "CSmartPtrTarget.h"
#include "CVectorArray.h"
#include "WaveFormat.h"

class CBeatTimeMap;
class CEfxChain;
class CPlayItem;
class CSampleFadeMap;
class IUiUpdateQueue;

struct MIXRANGE_RECORD {
    int trackId;
    LONGLONG playStart; // samples, mix time
    LONGLONG playEnd;
    LONGLONG loopStart;
    LONGLONG loopEnd;
};

// One automation point of a play item: mix time (us), value (dB), marker kind (0xFFF0 level,
// 0x10000 treble, 0x20000 mid, 0x40000 bass).
struct MIXENVELOPE_POINT {
    LONGLONG time;
    float value;
    DWORD kind;
};

// One effect automation point: mix time (us), value, effect instance, parameter index.
struct MIXEFFECT_POINT {
    LONGLONG time;
    float value;
    int instance;
    int index;
};

// What the schedule needs of one play item (all times in microseconds of the mix timeline).
struct MIXSCHEDULE_ITEM {
    int trackId = -1;
    CCVString path;
    CCVString analysisPath;
    CEfxChain* efxChain = nullptr; // not counted: the item owns it
    LONGLONG start = 0;
    LONGLONG end = 0;
    LONGLONG playStart = 0;
    LONGLONG playEnd = 0;
    LONGLONG loopStart = 0;
    LONGLONG loopEnd = 0;
    BOOL silent = FALSE;            // muted or not enabled: not scheduled
    BOOL descriptionBuilt = FALSE;  // the sample map is built
    BOOL endsStream = FALSE;
    LONGLONG stopTime = 0;
    float gainDb = 0.0f;
    const CSampleFadeMap* sampleMap = nullptr;
    std::vector<MIXENVELOPE_POINT> envelope; // in time order
    std::vector<MIXEFFECT_POINT> effects;    // by instance, index, then time
};

class CMixEngineMgr : public CSmartPtrTarget {
public:
    static constexpr DWORD kWorkerStopTimeoutMs = 10000;
    static constexpr LONGLONG kLookAheadUs = 10000000;
    static constexpr LONGLONG kStartLookAheadUs = 1000000;
    static constexpr LONGLONG kKeepUs = 25000000;
    static constexpr LONGLONG kQueueWindowUs = 5000000;
    // What a scrubbing output may pull after IsScrubReady: more than any output's pull.
    static constexpr LONGLONG kScrubReadyMarginUs = 1000000;
    // The longest a jump (a start or a seek) waits for the worker to prepare its sources
    // before it sounds all the same.
    static constexpr LONGLONG kJumpHoldUs = 500000;
    // The schedule holds at most this many events; the rest of a damaged or absurd play list
    // is left out.
    static constexpr size_t kMaxScheduleEvents = 1u << 20;

    CMixEngineMgr();

    // UI thread. Rebuilds tracks and schedule from the items; the window is in microseconds
    // (window end 0: the whole list, no end-of-stream events). With prepareNow the sources are
    // opened at once.
    HRESULT UpdateSchedule(const CVectorArray<CSmartPtr<CPlayItem>>& items, const CBeatTimeMap* tempoMap,
                           LONGLONG windowStart, LONGLONG windowEnd, BOOL prepareNow, LONGLONG listLength);
    // The same from the items' schedule views (what the play-item form reads of each item).
    HRESULT UpdateSchedule(const std::vector<MIXSCHEDULE_ITEM>& items, const CBeatTimeMap* tempoMap,
                           LONGLONG windowStart, LONGLONG windowEnd, BOOL prepareNow, LONGLONG listLength);
    // The schedule view of a play item (its sample map and chain stay the item's).
    static MIXSCHEDULE_ITEM ViewOf(const CPlayItem& item);
    void PlayFrom(LONGLONG microseconds, BOOL waitForPrepare);
    void Stop();
    void ShiftPosition(LONGLONG microseconds);
    void SetScrub(BOOL on);
    LONGLONG GetPositionUs();
    LONGLONG GetPositionSamples(LONGLONG* offset);
    BOOL IsStopped();
    // TRUE while a start waits for the worker to prepare the sources first (PlayFrom with
    // waitForPrepare).
    BOOL IsStartPending();
    // FALSE while scrubbing and either the worker has not finished a pass that saw the last
    // jump, or the queued events do not reach kScrubReadyMarginUs past the render position
    // (an export pulling as fast as it can would otherwise outrun the worker). Never waits.
    BOOL IsScrubReady();
    void PostPosition();
    // Keeps the queue and starts the look-ahead worker. S_OK, E_FAIL when it cannot start.
    HRESULT StartWorker(IUiUpdateQueue* queue);
    // Stops the worker and waits at most 10 s. S_OK; E_FAIL when the worker did not end in time
    // (it keeps its own reference to the manager and ends later).
    HRESULT StopWorker();
    // Runs one pass of the look-ahead work on the calling thread (offline rendering without a
    // worker, and tests).
    void RunWorkerPass();
    // Called inside each worker pass after its queueing, before the pass counts as done (tests
    // put the output thread's work there).
    void SetPassHookForTest(void (*hook)(void*), void* context);

    // Output thread (through the engine). *fresh is 1 for the first block of a start after the
    // stream was stopped (the engine then drops what it held from before without a sound);
    // until that block, a scrubbing stream that waits for the worker reports itself stopped.
    void FetchEvents(LONGLONG blockStart, int frames, CMixEventList* out, int* stopped, int* restart,
                     int* discontinuity, int* ended, int* endOffset, int* fresh);
    // Exchanges the list of channels made for newly prepared sources with *list (which must
    // be empty); no allocation.
    void TakeNewSources(std::vector<CSmartPtr<CMixEngineChannel>>* list);
    // The frames between the render position now and the speaker, as the output reports them.
    HRESULT SetLatency(LONGLONG frames);
    // Hands an event or channel the engine no longer uses back for release off the output
    // thread. FALSE when the retire list is full (the caller then releases it itself).
    BOOL Retire(CSmartPtr<CMixEvent>& ev);
    BOOL Retire(CSmartPtr<CMixEngineChannel>& channel);

    void SetSampleRate(int rate) { m_sampleRate = rate; }
    // For tests: a shorter bound for StopWorker, the worker lock (holding it keeps the worker
    // from finishing its pass) and the number of managers alive in the process.
    void SetStopTimeoutForTest(DWORD milliseconds) { m_stopTimeoutMs = milliseconds; }
    CSingleThreadToken& WorkerLockForTest() { return m_workerLock; }
    static int GetLiveCountForTest();
    const WAVEFORMATEX& GetSourceFormat() const { return m_sourceFormat; }
    size_t GetScheduleSize();
    // The track record of id (an added reference), or empty.
    CSmartPtr<CMixTrack> GetTrack(int trackId);

protected:
    ~CMixEngineMgr() override;

private:
    static unsigned WorkerProc(void* context);
    void WorkerLoop();
    void WorkerPass();
    void QueueEvents(BOOL restart, int discontinuity);
    // A jump: every event is queued and prepared again from the new position on (the worker
    // re-claims the sources it let go).
    void ResetForJump();
    // playing = 1 (under the state lock), counting a start when the stream was stopped.
    void SetPlaying();
    void Reanchor(const CMixEventList& newList, const std::vector<MIXRANGE_RECORD>& newRanges);
    void AddAutomationEvents(CMixEventList& list, const MIXSCHEDULE_ITEM& item, DWORD mask, int kind,
                             LONGLONG itemStart, LONGLONG itemEnd);
    void AddEffectEvents(CMixEventList& list, const MIXSCHEDULE_ITEM& item, LONGLONG itemStart, LONGLONG itemEnd);
    // The position heard now (samples of the mix timeline). Under the state lock.
    LONGLONG AudiblePosition() const;
    // A jump to position: from now on (until the next jump) no less is answered. Under the
    // state lock.
    void JumpedTo(LONGLONG position);
    LONGLONG Samples(LONGLONG us) const;
    void DrainRetired();

    int m_sampleRate = 1;
    DWORD m_stopTimeoutMs = kWorkerStopTimeoutMs;
    CMixEventList m_pending; // engine-time copies waiting for FetchEvents, in start order
    size_t m_pendingHead = 0;
    CMixEventList m_schedule;
    std::vector<CSmartPtr<CMixEngineChannel>> m_newSources;
    std::vector<CSmartPtr<CMixEngineSource>> m_releaseList;
    std::vector<MIXRANGE_RECORD> m_ranges;
    LONGLONG m_offset = 0;
    LONGLONG m_renderPosition = 0;
    LONGLONG m_stoppedPosition = 0;
    LONGLONG m_latency = 0;
    // The render position and time of the output's last latency report (SetLatency), from
    // which AudiblePosition moves on smoothly; and what it last answered, so that it never
    // answers less while the offset holds.
    LONGLONG m_latencyAnchor = 0;
    std::chrono::steady_clock::time_point m_latencyTime;
    int m_latencyReported = 0;
    // Jumps of the position (PlayFrom, ShiftPosition, an edit that moved the offset, the
    // start of scrubbing) and the floor AudiblePosition keeps within one.
    unsigned m_positionEpoch = 0;
    mutable unsigned m_guardEpoch = 0;
    mutable LONGLONG m_guardPosition = std::numeric_limits<LONGLONG>::min();
    int m_playing = 0;
    int m_startPending = 0;
    // Starts from a stopped stream, and how many of them the engine has been told of.
    unsigned m_starts = 0;
    unsigned m_startsFetched = 0;
    int m_restartRequest = 0;
    int m_discontinuity = 0;
    CSingleThreadToken m_stateLock;
    CSingleThreadToken m_trackLock;
    CSingleThreadToken m_newSourceLock;
    CSingleThreadToken m_scheduleLock;
    CSingleThreadToken m_workerLock;
    std::map<int, CSmartPtr<CMixTrack>> m_tracks;
    CCVThread m_worker;
    std::atomic<int> m_running{1};
    WAVEFORMATEX m_sourceFormat{};
    CEventLite m_wake;
    size_t m_scanIndex = 0;
    size_t m_lastQueuedIndex = 0;
    IUiUpdateQueue* m_pUiQueue = nullptr;
    int m_scrub = 0;
    // Scrubbing: each jump is a request the worker must have seen in a finished pass before
    // its events sound; the worker's own top-up queueing is prepared already and no request.
    unsigned m_prepareRequest = 0;
    unsigned m_prepareDone = 0;
    // Schedule position the queued events reach (events starting after it are not queued yet).
    LONGLONG m_queuedThrough = 0;
    void (*m_passHook)(void*) = nullptr;
    void* m_passHookContext = nullptr;
    int m_positionJump = 0;
    // Jumps asked for (PlayFrom, ShiftPosition) and the last one a finished worker pass saw,
    // and the frames the current one has waited (FetchEvents).
    unsigned m_jumpRequest = 0;
    unsigned m_jumpPrepared = 0;
    LONGLONG m_jumpHeld = 0;
    // Released by the engine, freed by the worker (under the state lock, swapped out).
    CMixEventList m_retiredEvents;
    std::vector<CSmartPtr<CMixEngineChannel>> m_retiredChannels;
};
