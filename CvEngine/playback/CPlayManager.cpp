/*
 * Turns transport commands into work for the mix engine manager, the final mix, the output and the
 * video engine. A start marks the items' mutes, sets m_state and goes through StartPlayback, which
 * schedules a window, starts the engine and then the output; stops go through StopEngine. Periodic
 * calls of Update move the window along, send MIDI feedback, apply scanning and notice the end or
 * a lost output. The lock is re-entrant, so these methods may call one another while holding it.
 * Export swaps the device output for a writer and schedules the whole list at once, until
 * EndExport goes back.
 */
#include "CPlayManager.h"

#include "CEfxChain.h"
#include "CLogFile.h"
#include "CFinalMix.h"
#include "CMixEngine.h"
#include "CMixEngineMgr.h"
#include "CPlayItem.h"
#include "CPlayer.h"
#include "CPlayerOutputExportInfo.h"
#include "IPlayerOutput.h"
#include "IUiUpdateQueue.h"
#include "IVideoEngine.h"
#include "Thread.h"

namespace {


// An interface of the outer object for one call, released when the holder goes.
template <class T> class COuterRef {
public:
    // m_p stays null when there is no outer object or it lacks the interface, so callers test the
    // holder before they use it.
    COuterRef(IUnknown* outer, REFIID riid)
    {
        void* p = nullptr;
        if (outer && SUCCEEDED(outer->QueryInterface(riid, &p)))
            m_p = static_cast<T*>(p);
    }
    ~COuterRef()
    {
        if (m_p)
            m_p->Release();
    }
    // A copy would release the one reference twice.
    COuterRef(const COuterRef&) = delete;
    COuterRef& operator=(const COuterRef&) = delete;
    T* operator->() const { return m_p; }
    T* Get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

} // namespace

// The owner id is stored only when the depth was 0, by the thread that already has the lock;
// nested holds just raise the depth. Post reads both fields to tell this thread's hold from
// another's.
CPlayManager::Guard::Guard(CPlayManager* owner) : m_owner(owner)
{
    owner->m_lock.Lock();
    if (owner->m_lockDepth.fetch_add(1) == 0)
        owner->m_lockOwner.store(GetCurrentThreadId());
}

// The queued codes are taken out while the lock is still held, because the next holder uses the
// same vector, and are posted after Unlock. By then this thread is no longer the owner, so Post
// hands them to the UI queue instead of queuing them again.
CPlayManager::Guard::~Guard()
{
    std::vector<LONG> posts;
    if (m_owner->m_lockDepth.fetch_sub(1) == 1) {
        m_owner->m_lockOwner.store(0);
        posts.swap(m_owner->m_pendingPosts);
    }
    m_owner->m_lock.Unlock();
    for (const LONG code : posts)
        m_owner->Post(code);
}

CPlayManager::CPlayManager(IUnknown* outer, WORD streamKey, IEfxCallback* callback)
    : CUnknown(outer), m_streamKey(streamKey), m_engineMgr(new CMixEngineMgr())
{
    // Without a player the object still exists with its engine manager, but the engine, master
    // chain and final mix stay null, which is why later calls test them.
    CPlayer* player = QueryPlayer();
    if (player == nullptr)
        return;
    const int made = player->CreateStream(streamKey, static_cast<IPlayManControl*>(this), &m_engine, &m_masterChain,
                                          &m_finalMix);
    // A stream whose device could not be opened (a sound server not running yet) is set up all
    // the same: its output is made again when playing starts (StartOutput).
    if (made != 0 || (m_engine && m_masterChain && m_finalMix)) {
        m_engine->SetManager(m_engineMgr);
        m_engine->SetEfxChain(m_masterChain);
        m_masterChain->Configure(callback, -1);
        COuterRef<IUiUpdateQueue> queue(GetOuterUnknown(), IID_IUiUpdateQueue);
        m_engineMgr->StartWorker(queue.Get());
        StartOutput();
    }
    player->Release();
}

CPlayManager::~CPlayManager()
{
    // Only the output and the engine manager are released here. The engine, chain and final mix
    // came from the player, and Shutdown gives the stream back to it.
    if (m_output)
        m_output->Release();
    if (m_engineMgr) {
        m_engineMgr->StopWorker();
        m_engineMgr->Release();
    }
}

// The caller must release the player it gets. The pointer is cast to IPlayer first and only then
// to CPlayer, because a direct cast from void* would skip any offset between the base and the
// whole object.
CPlayer* CPlayManager::QueryPlayer()
{
    void* p = nullptr;
    if (GetOuterUnknown() && SUCCEEDED(GetOuterUnknown()->QueryInterface(IID_IPlayerEngine, &p)) && p)
        return static_cast<CPlayer*>(static_cast<IPlayer*>(p));
    return nullptr;
}

HRESULT CPlayManager::NondelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualGUID(riid, IID_IPlayManagerTransport) || IsEqualGUID(riid, IID_IPlayManagerPerformance) ||
        IsEqualGUID(riid, IID_IPlayManagerMain))
        return FinishQI(static_cast<IPlayManager*>(this), ppv);
    return CUnknown::NondelegatingQueryInterface(riid, ppv);
}

// The depth alone does not decide: another thread may hold the lock, and its pending list must not
// be touched from here. Only the holding thread queues, and its codes go out in the order they
// came.
void CPlayManager::Post(LONG code)
{
    if (m_lockDepth.load() > 0 && m_lockOwner.load() == GetCurrentThreadId()) {
        m_pendingPosts.push_back(code);
        return;
    }
    COuterRef<IUiUpdateQueue> queue(GetOuterUnknown(), IID_IUiUpdateQueue);
    if (queue)
        queue->PostMessageW(code, 0, UIUPDATE_COALESCE_PAIR);
}

void CPlayManager::VideoPlayStop()
{
    COuterRef<IVideoEngine> video(GetOuterUnknown(), IID_IVideoEngine);
    if (video)
        video->OnPlayStop();
}

void CPlayManager::VideoPlayStart(LONGLONG t, bool prepare)
{
    COuterRef<IVideoEngine> video(GetOuterUnknown(), IID_IVideoEngine);
    if (video) {
        if (prepare)
            video->OnPlayPrepare(t);
        else
            video->OnPlayStart(t);
    }
}

void CPlayManager::Midi(int command, int index, int value)
{
    if (m_midi)
        m_midi(command, index, value);
}

// ---------------------------------------------------------------------------------------------
// Transport

HRESULT CPlayManager::IsPlaying(BOOL countPreview)
{
    if (m_engineMgr == nullptr)
        return S_FALSE;
    if (m_state.load() == kPreview && !countPreview)
        return S_FALSE;
    // The engine manager decides, not m_state: when the stream runs out by itself, the state keeps
    // its old value until the next Update.
    return m_engineMgr->IsStopped() ? S_FALSE : S_OK;
}

// S_FALSE from the play list means no mute changed, and the schedule is left alone. kInvalidateOwn
// has neither of the two low bits, so Invalidate marks the window dirty and resets the feedback
// step. Starts call this before StartPlayback, so that the new mutes are scheduled even when the
// window step is the same.
void CPlayManager::RemarkItems(bool preview)
{
    Guard lock(this);
    const HRESULT changed = preview ? m_playList.SetPreviewMutes() : m_playList.SetPlaybackMutes();
    if (changed == S_OK)
        Invalidate(kInvalidateOwn);
}

HRESULT CPlayManager::PlayFromCursor()
{
    Guard lock(this);
    if (m_state.load() == kPerformance)
        return S_FALSE;
    RemarkItems(false);
    const LONGLONG cursor = m_cursor.load();
    // A cursor beyond the last item has nothing after it to play, so playback begins at 0 instead.
    if (cursor <= GetLength())
        PlayFrom(cursor);
    else
        Play();
    return S_OK;
}

HRESULT CPlayManager::Play()
{
    Guard lock(this);
    if (m_state.load() == kPerformance)
        return E_FAIL;
    m_state.store(kPlaying);
    RemarkItems(false);
    StartPlayback(0, TRUE, TRUE);
    return S_OK;
}

HRESULT CPlayManager::PlayFrom(LONGLONG t)
{
    Guard lock(this);
    if (m_state.load() == kPerformance)
        return S_FALSE;
    VideoPlayStop();
    m_state.store(kPlaying);
    RemarkItems(false);
    StartPlayback(t, t == 0 ? TRUE : FALSE, TRUE);
    return S_OK;
}

HRESULT CPlayManager::StartPerformance()
{
    Guard lock(this);
    if (m_state.load() == kPerformance)
        return S_FALSE;
    RemarkItems(false);
    m_state.store(kPerformance);
    StartPlayback(m_performancePosition.load(), TRUE, TRUE);
    return S_OK;
}

HRESULT CPlayManager::PausePerformance()
{
    Guard lock(this);
    if (IsPlaying(TRUE) == S_OK) {
        StopEngine(TRUE);
        // Read after the stop, so that the next StartPerformance resumes where the engine halted.
        m_performancePosition.store(m_engineMgr->GetPositionUs());
    }
    return S_FALSE;
}

HRESULT CPlayManager::TogglePlay()
{
    Guard lock(this);
    // Kept now because StopEngine resets m_state. Stopping a preview must leave the edit cursor
    // where it was.
    const int state = m_state.load();
    if (state == kPerformance)
        return S_FALSE;
    if (IsPlaying(TRUE) != S_OK) {
        PlayFrom(m_cursor.load());
    } else {
        StopEngine(TRUE);
        if (state != kPreview)
            SetCursor(m_engineMgr->GetPositionUs(), TRUE);
    }
    return S_OK;
}

HRESULT CPlayManager::NextTrack()
{
    LONGLONG t = 0;
    {
        // The lock covers only the search. PlayFrom locks again and checks the state itself, so
        // during a performance the answer is S_FALSE from there.
        Guard lock(this);
        if (m_playList.GetNextBoundary(GetPlayPositionInternal(), &t) != S_OK)
            return S_FALSE;
    }
    return PlayFrom(t);
}

HRESULT CPlayManager::PreviousTrack()
{
    LONGLONG t = 0;
    {
        Guard lock(this);
        if (m_playList.GetPreviousBoundary(GetPlayPositionInternal(), &t) != S_OK)
            return S_FALSE;
    }
    return PlayFrom(t);
}

HRESULT CPlayManager::CanPlay()
{
    Guard lock(this);
    return m_playList.GetCount() > 0 && IsPerforming() != S_OK ? S_OK : S_FALSE;
}

HRESULT CPlayManager::CanStop()
{
    return IsPlaying(TRUE) == S_OK && IsPerforming() != S_OK ? S_OK : S_FALSE;
}

HRESULT CPlayManager::GetPerformanceState()
{
    return IsPerforming() == S_OK ? S_OK : S_FALSE;
}

HRESULT CPlayManager::GetCursor(LONGLONG* out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = m_cursor.load();
    return S_OK;
}

HRESULT CPlayManager::SetCursor(LONGLONG t, BOOL notify)
{
    m_cursor.store(t);
    if (notify)
        Post(UIUPDATE_CURSOR_MOVED);
    return S_OK;
}

LONGLONG CPlayManager::GetPlayPositionInternal()
{
    return m_engineMgr ? m_engineMgr->GetPositionUs() : 0;
}

HRESULT CPlayManager::GetPlayPosition(LONGLONG* out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = GetPlayPositionInternal();
    return S_OK;
}

// While performing, this also refreshes the stored position from the engine. Otherwise *out gets
// the last stored value and the result is S_FALSE; out may be null.
HRESULT CPlayManager::GetPerformancePosition(LONGLONG* out)
{
    HRESULT hr = S_FALSE;
    if (IsPerforming() == S_OK) {
        m_performancePosition.store(m_engineMgr->GetPositionUs());
        hr = S_OK;
    }
    if (out)
        *out = m_performancePosition.load();
    return hr;
}

// When nothing plays, the window around t is scheduled now, ahead of a start. During a performance
// the engine is not moved, and the next GetPerformancePosition overwrites the stored value with
// the engine's.
HRESULT CPlayManager::SetPerformancePosition(LONGLONG t)
{
    m_performancePosition.store(t);
    if (IsPlaying(TRUE) != S_OK)
        UpdatePrepareWindow(t, TRUE);
    Post(UIUPDATE_POSITION_CHANGED);
    return S_OK;
}

// Every state but a performance counts as normal here, so a running preview or export answers S_OK
// too.
HRESULT CPlayManager::IsPlayingNormal()
{
    return IsPlaying(TRUE) == S_OK && m_state.load() != kPerformance ? S_OK : S_FALSE;
}

HRESULT CPlayManager::IsPerforming()
{
    return IsPlaying(TRUE) == S_OK && m_state.load() == kPerformance ? S_OK : S_FALSE;
}

HRESULT CPlayManager::Stop()
{
    Guard lock(this);
    if (m_state.load() == kPerformance)
        return S_FALSE;
    StopEngine(TRUE);
    return S_OK;
}

// levels must have room for four floats. The live flag is off while nothing plays and during an
// export.
HRESULT CPlayManager::GetOutputLevels(float* levels)
{
    if (m_finalMix == nullptr || levels == nullptr)
        return E_FAIL;
    const BOOL live = IsPlaying(TRUE) == S_OK && m_state.load() != kExport;
    return m_finalMix->GetLevels(&levels[0], &levels[1], &levels[2], &levels[3], live);
}

// Positions are in microseconds, so one eighth of a second is 125000 and SeekBy(-3) moves by
// -375000. Widening to LONGLONG first keeps the product from overflowing an int.
HRESULT CPlayManager::SeekBy(int eighths)
{
    return SeekRelative(LONGLONG(eighths) * 1000000 / 8);
}

HRESULT CPlayManager::SeekRelative(LONGLONG d)
{
    if (m_engineMgr == nullptr)
        return E_FAIL;
    Guard lock(this);
    if (m_state.load() == kExport)
        return S_FALSE;
    const BOOL playing = IsPlaying(TRUE) == S_OK;
    const LONGLONG p = playing ? m_engineMgr->GetPositionUs() : m_cursor.load();
    LONGLONG n = p + d;
    const LONGLONG length = GetLength();
    // When the target is clamped, d is cut to the distance really moved, because the engine takes
    // a shift and not a target. From p = 2000000 with d = -5000000, n becomes 0 and d becomes
    // -2000000; near the end the same is done against the list length.
    if (n < 0) {
        n = 0;
        d = -p;
    } else if (n > length) {
        n = length;
        d = length - p;
    }
    if (playing) {
        m_engineMgr->ShiftPosition(d);
        VideoPlayStart(n, false);
    } else {
        SetCursor(n, TRUE);
    }
    return S_OK;
}

HRESULT CPlayManager::SetTalkOver(BOOL on)
{
    if (m_finalMix) {
        m_finalMix->StartTalkOverRamp(on, FALSE);
        // Remembered so that a failed export can bring talk-over back: EnterExport ramps it off
        // without touching this flag.
        m_talkOver.store(on ? 1 : 0);
    }
    return S_OK;
}

HRESULT CPlayManager::IsTalkOver()
{
    return m_talkOver.load() ? S_OK : S_FALSE;
}

HRESULT CPlayManager::ToggleSharedRender()
{
    Guard lock(this);
    return m_output ? m_output->ToggleSharedRender() : E_FAIL;
}

HRESULT CPlayManager::SetScan(BOOL on, LONGLONG step)
{
    // Only stored here; Update applies the step on each call while the engine runs.
    m_scanOn.store(on ? 1 : 0);
    m_scanStep.store(step);
    return S_OK;
}

HRESULT CPlayManager::SetOutput(IPlayerOutput* output)
{
    Guard lock(this);
    if (output != m_output) {
        // The new output is referenced before the old one is released, and the manager keeps that
        // reference until the next change or its destruction. Passing the current output again
        // does nothing.
        if (output)
            output->AddRef();
        if (m_output)
            m_output->Release();
        m_output = output;
        // A replacement runs as its predecessor did; a file or CD writer runs by itself.
        if (output && m_outputRunning && m_state.load() != kExport)
            output->Play();
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Playback steps

void CPlayManager::StartOutput()
{
    Guard lock(this);
    // Set before RenewLostOutput, because SetOutput starts a replacement only when this flag is
    // on.
    m_outputRunning = 1;
    if (m_state.load() != kExport && (m_output == nullptr || m_output->IsOpen() != S_OK))
        RenewLostOutput();
    if (m_finalMix)
        m_finalMix->SetActive(TRUE);
    if (m_output)
        m_output->Play();
    SendTransportFeedback();
}

void CPlayManager::StopOutput()
{
    Guard lock(this);
    // With the flag off, an output that arrives later through SetOutput is not started.
    m_outputRunning = 0;
    if (m_finalMix)
        m_finalMix->SetActive(FALSE);
    if (m_output)
        m_output->Stop();
}

void CPlayManager::RenewLostOutput()
{
    if (m_finalMix == nullptr)
        return; // no stream was made: there is nothing to give an output
    CPlayer* player = QueryPlayer();
    if (player == nullptr)
        return;
    // The new output reaches SetOutput through the player and is started there.
    if (SUCCEEDED(player->ReopenStreamOutput(m_streamKey)))
        m_outputGone = 0;
    player->Release();
}

void CPlayManager::CheckOutput()
{
    if (m_finalMix == nullptr)
        return;
    // An open output clears the mark, so a later loss is reported again. While the output stays
    // away the mark keeps the log line and the notification from repeating on every Update.
    if (m_output && m_output->IsOpen() == S_OK) {
        m_outputGone = 0;
        return;
    }
    if (!m_outputGone) {
        m_outputGone = 1;
        LogLine("play manager: the stream's output is gone (its device or sound server went away)");
        Post(UIUPDATE_OUTPUT_LIST_CHANGED);
    }
    // A stream without an output plays nowhere: it stops where it was heard last.
    const int state = m_state.load();
    if (state == kStopped && m_engineMgr->IsStopped())
        return;
    // The state was read before this call, since StopEngine resets it and the choice below needs
    // the old one. A preview's position is not kept.
    StopEngine(TRUE);
    const LONGLONG p = m_engineMgr->GetPositionUs();
    if (state == kPerformance)
        m_performancePosition.store(p);
    else if (state != kPreview)
        SetCursor(p, TRUE);
}

// Callers set m_state first, because StartOutput sends transport feedback that depends on it. The
// window is scheduled before the engine starts. The video engine is told to prepare before the
// output runs and to start after it; with notify off, as for a preview, it hears of neither.
void CPlayManager::StartPlayback(LONGLONG t, BOOL prepareFirst, BOOL notify)
{
    Guard lock(this);
    UpdatePrepareWindow(t, prepareFirst);
    // Neither equal to a real step nor one below it, so SendStripFeedback treats the start as a
    // jump and sends everything. With -1, step 0 would pass as the ordinary next step.
    m_feedbackStep = -2;
    SendStripFeedback(t);
    if (m_engineMgr)
        m_engineMgr->PlayFrom(t, prepareFirst);
    if (notify)
        VideoPlayStart(t, true);
    StartOutput();
    if (notify)
        VideoPlayStart(t, false);
    Post(UIUPDATE_PLAY_STARTED);
}

// stopManager is FALSE when the engine has already run out by itself. The output is not stopped
// here, only the engine. The state changes before the feedback goes out, so that the feedback
// shows a stopped stream.
void CPlayManager::StopEngine(BOOL stopManager)
{
    Guard lock(this);
    if (stopManager && m_engineMgr)
        m_engineMgr->Stop();
    VideoPlayStop();
    m_state.store(kStopped);
    Post(UIUPDATE_PLAY_STOPPED);
    SendTransportFeedback();
}

void CPlayManager::StopAtEnd()
{
    Guard lock(this);
    StopEngine(TRUE);
    Post(UIUPDATE_MARKPLAY_END);
}

HRESULT CPlayManager::StartPreview()
{
    // Mutes all but the preview items before the schedule is made; the next normal start unmutes
    // them through RemarkItems(false).
    RemarkItems(true);
    m_state.store(kPreview);
    StartPlayback(0, TRUE, FALSE);
    return S_OK;
}

HRESULT CPlayManager::IsPreviewPlaying()
{
    return IsPlaying(TRUE) == S_OK && m_state.load() == kPreview ? S_OK : S_FALSE;
}

LONGLONG CPlayManager::GetLength()
{
    Guard lock(this);
    return m_playList.GetLength();
}

void CPlayManager::Update()
{
    // An export has the whole list scheduled, so the window must not be moved while it runs.
    if (m_engineMgr == nullptr || m_state.load() == kExport)
        return;
    Guard lock(this);
    CheckOutput();
    if (!m_engineMgr->IsStopped()) {
        if (m_scanOn.load())
            SeekRelative(m_scanStep.load());
        const LONGLONG p = m_engineMgr->GetPositionUs();
        UpdatePrepareWindow(p, FALSE);
        SendStripFeedback(p);
        if (p > GetLength()) {
            // Stop refuses a performance, so its end needs StopAtEnd, which also posts
            // UIUPDATE_MARKPLAY_END.
            if (m_state.load() == kPerformance)
                StopAtEnd();
            else
                Stop();
        }
    } else if (m_state.load() != kStopped) {
        // The stream ran out by itself.
        const bool performing = m_state.load() == kPerformance;
        // performing is read above because this call resets the state. The cursor takes the final
        // position in either case, the performance position only after a performance.
        StopEngine(FALSE);
        const LONGLONG p = m_engineMgr->GetPositionUs();
        SetCursor(p, TRUE);
        if (performing)
            SetPerformancePosition(p);
    }
    m_engineMgr->PostPosition();
}

// ---------------------------------------------------------------------------------------------
// Scheduler windows

void CPlayManager::UpdatePrepareWindow(LONGLONG p, BOOL prepareFirst)
{
    Guard lock(this);
    // The window starts one to two steps behind p, so that p stays inside it while it moves in
    // whole steps. For p = 25000000 the step is 15000000 / 10000000 = 1 and the window runs from
    // 10000000 to 70000000. Early positions are held at step 0.
    LONGLONG step = (p - kWindowStep) / kWindowStep;
    if (step < 0)
        step = 0;
    // Called on every Update, so nothing is rescheduled until the step changes or Invalidate or
    // SetModified has marked the window dirty.
    if (step == m_prepareStep && m_windowDirty == 0)
        return;
    m_prepareStep = step;
    m_windowDirty = 0;
    SetEngineWindow(step * kWindowStep, step * kWindowStep + kWindowLength, prepareFirst);
}

LONGLONG CPlayManager::GetPrepareStep()
{
    Guard lock(this);
    return m_prepareStep;
}

// An end of 0 means the whole list, and only then is the list length passed on; otherwise it is 0.
// A window keeps each item that touches it, edges included: for 10000000 to 70000000, an item
// ending at exactly 10000000 stays. The filter works on a copy, so the play list keeps all its
// items.
void CPlayManager::SetEngineWindow(LONGLONG start, LONGLONG end, BOOL prepareFirst)
{
    Guard lock(this);
    CVectorArray<CSmartPtr<CPlayItem>> items;
    m_playList.GetItems(items);
    LONGLONG listLength = 0;
    if (end != 0) {
        CVectorArray<CSmartPtr<CPlayItem>> kept;
        for (LONG i = 0; i < items.GetCount(); ++i) {
            const CPlayItem* item = items[i].Get();
            if (item->GetStart() > end || item->GetEnd() < start)
                continue;
            kept.Add(items[i]);
        }
        items = kept;
    } else {
        listLength = m_playList.GetLength();
    }
    if (m_engineMgr)
        m_engineMgr->UpdateSchedule(items, &m_playbackMap, start, end, prepareFirst, listLength);
}

// Schedules the span of the first item with this track id in place of the usual window. Without a
// match start and end stay 0, which SetEngineWindow takes as the whole list. Returns 1 for id -1
// and 0 otherwise.
int CPlayManager::PrepareItem(int trackId)
{
    if (trackId == -1)
        return 1;
    Guard lock(this);
    LONGLONG start = 0, end = 0;
    CVectorArray<CSmartPtr<CPlayItem>> items;
    m_playList.GetItems(items);
    for (LONG i = 0; i < items.GetCount(); ++i)
        if (items[i]->GetTrackId() == trackId) {
            start = items[i]->GetStart();
            end = items[i]->GetEnd();
            break;
        }
    SetEngineWindow(start, end, FALSE);
    if (m_engineMgr && !m_engineMgr->IsStopped()) {
        const LONGLONG p = m_engineMgr->GetPositionUs();
        // Records the step that belongs to p, so the next Update does not replace the item's
        // window at once. For an item from 30000000 to 90000000 and p = 45000000 the step is 3;
        // the usual window returns when p reaches 50000000 and the step becomes 4.
        if (start <= p && p <= end - kWindowStep)
            m_prepareStep = (p - kWindowStep) / kWindowStep;
    }
    m_windowDirty = 0;
    return 0;
}

// Returns 0 for a window not reported before, and 1 when it is the same as last time or there is
// none to report. The call remembers what it reported, so asking twice in a row gives 1 the second
// time.
int CPlayManager::GetPrepareWindow(LONGLONG* start, LONGLONG* end)
{
    if (m_state.load() == kExport)
        return 1;
    Guard lock(this);
    if (start)
        *start = 0;
    if (end)
        *end = 0;
    if (m_prepareStep < 0)
        return 1;
    const LONGLONG s = m_prepareStep * kWindowStep;
    if (start)
        *start = s;
    if (end)
        *end = s + kWindowLength;
    const int same = s == m_reportedWindowStart ? 1 : 0;
    m_reportedWindowStart = s;
    return same;
}

void CPlayManager::Invalidate(DWORD flags)
{
    Guard lock(this);
    // Differs from any window start, so the next GetPrepareWindow reports its window as new.
    m_reportedWindowStart = -2;
    m_windowDirty = 1;
    if (flags & 1) {
        m_fullRefresh = 1;
    } else if (flags & 2) {
        m_partialRefresh = 1;
        m_fullRefresh = 1;
    } else {
        // Flags without the two low bits force a full resend of the strip feedback, through the
        // jump test in SendStripFeedback.
        m_feedbackStep = -2;
    }
}

void CPlayManager::SetModified()
{
    Guard lock(this);
    m_windowDirty = 1;
}

void CPlayManager::SetBeatMap(const CBeatTimeMap& map)
{
    Guard lock(this);
    m_playbackMap.CopyFrom(map);
}

void CPlayManager::GetPlayItems(CVectorArray<CSmartPtr<CPlayItem>>& out)
{
    Guard lock(this);
    m_playList.GetItems(out);
}

void CPlayManager::SetPlayItems(const CVectorArray<CSmartPtr<CPlayItem>>& items)
{
    Guard lock(this);
    m_playList.SetItems(items);
    // New items may carry other mutes, so a running preview marks them at once. In other states
    // the next start does it.
    if (m_state.load() == kPreview)
        RemarkItems(true);
}

// list is appended to, not cleared, and gets each item whose start to end holds the position, so
// overlapping items all appear. current must also hold it in its play range, and the last such
// item wins. The result follows current alone: S_FALSE can come with a filled list.
HRESULT CPlayManager::GetItemsAtPlayPosition(int* current, std::vector<int>* list)
{
    int cur = -1;
    if (IsPlaying(TRUE) == S_OK) {
        const LONGLONG p = GetPlayPositionInternal();
        Guard lock(this);
        CVectorArray<CSmartPtr<CPlayItem>> items;
        m_playList.GetItems(items);
        for (LONG i = 0; i < items.GetCount(); ++i) {
            const CPlayItem& item = *items[i];
            if (item.GetStart() <= p && p <= item.GetEnd()) {
                if (list)
                    list->push_back(item.GetTrackId());
                LONGLONG ps = 0, pe = 0;
                item.GetPlayRange(&ps, &pe);
                if (ps <= p && p <= pe)
                    cur = item.GetTrackId();
            }
        }
    }
    if (current)
        *current = cur;
    return cur == -1 ? S_FALSE : S_OK;
}

// ---------------------------------------------------------------------------------------------
// Master stage

HRESULT CPlayManager::GetEfxChain(IEffectHost** out)
{
    return m_masterChain ? m_masterChain->GetHost(out) : E_FAIL;
}

HRESULT CPlayManager::SetTalkOverLevel(float dB)
{
    if (m_finalMix)
        m_finalMix->SetAttenuation(dB);
    return S_OK;
}

HRESULT CPlayManager::SetMasterGain(float dB)
{
    return m_finalMix ? m_finalMix->SetMasterGain(dB) : E_FAIL;
}

// ---------------------------------------------------------------------------------------------
// Export and burn

HRESULT CPlayManager::EnterExport()
{
    // The file or disc gets the mix as it plays normally: a library preview before it left
    // every mix item muted.
    RemarkItems(false);
    if (m_finalMix)
        m_finalMix->StartTalkOverRamp(FALSE, TRUE);
    // Set before the outputs are exchanged, because SetOutput does not start an output in this
    // state.
    m_state.store(kExport);
    CPlayer* player = QueryPlayer();
    if (player == nullptr)
        return E_FAIL;
    player->ReleaseStreamOutputByKey(m_streamKey);
    player->Release();
    if (m_engine) {
        m_engine->SetLength(m_playList.GetLength());
        m_engine->RequestRestart();
    }
    // The dirty mark is still set after the export, so the next UpdatePrepareWindow puts a normal
    // window in place of the whole-list schedule even when the step has not changed.
    Invalidate(kInvalidateOwn);
    // The whole list at once, since Update does not move the window during an export.
    SetEngineWindow(0, 0, FALSE);
    m_engineMgr->SetScrub(TRUE);
    return S_OK;
}

HRESULT CPlayManager::ExportToFile(const CCVString& path, const PLAYER_EXPORTSETTINGS* settings,
                                   CPlayerOutputExportInfo* items, IProgressStatus** progress)
{
    Guard lock(this);
    if (m_engineMgr == nullptr || m_state.load() == kPerformance || settings == nullptr)
        return E_FAIL;
    Stop();
    // Checked before EnterExport, so a missing title or artist fails while the device output is
    // still in place.
    if (settings->requireTags && items) {
        CCVString title, artist;
        for (int i = 0; items->GetItem(nullptr, i, &title, &artist, nullptr); ++i)
            if (title.IsEmpty() || artist.IsEmpty())
                return E_FAIL;
    }
    if (FAILED(EnterExport()))
        return E_FAIL;
    CPlayer* player = QueryPlayer();
    const HRESULT hr = player->CreateExportOutput(m_streamKey, path, settings, items, progress);
    player->Release();
    if (FAILED(hr)) {
        // The player has put the device output back: leave the export state with it rather
        // than staying in it with nothing to render to.
        m_engineMgr->SetScrub(FALSE);
        if (m_finalMix)
            m_finalMix->StartTalkOverRamp(m_talkOver.load(), TRUE);
        // The state must leave export before StartOutput, which renews a missing output only
        // outside that state.
        m_state.store(kStopped);
        StartOutput();
    }
    return hr;
}

HRESULT CPlayManager::BurnCd(CPlayerOutputExportInfo* trackList, CPlayerOutputExportInfo* markerList, IBurnCdr** out)
{
    Guard lock(this);
    if (m_engineMgr == nullptr || m_state.load() == kPerformance)
        return E_FAIL;
    Stop();
    if (FAILED(EnterExport()))
        return E_FAIL;
    CPlayer* player = QueryPlayer();
    const HRESULT hr = player->CreateCdrOutput(m_streamKey, trackList, markerList, out);
    player->Release();
    if (FAILED(hr)) {
        // The same way back as in ExportToFile. On success the stream stays in the export state
        // until EndExport.
        m_engineMgr->SetScrub(FALSE);
        if (m_finalMix)
            m_finalMix->StartTalkOverRamp(m_talkOver.load(), TRUE);
        m_state.store(kStopped);
        StartOutput();
    }
    return hr;
}

HRESULT CPlayManager::EndExport()
{
    Guard lock(this);
    if (m_engineMgr == nullptr)
        return E_FAIL;
    // Puts the state back to stopped before the output is restored. In the export state SetOutput
    // would take the device output without starting it.
    Stop();
    m_engineMgr->SetScrub(FALSE);
    CPlayer* player = QueryPlayer();
    if (player) {
        const HRESULT hr = player->RestoreStreamOutput(m_streamKey);
        player->Release();
        return hr;
    }
    if (m_finalMix)
        m_finalMix->StartTalkOverRamp(m_talkOver.load(), TRUE);
    return S_OK;
}

// The output and the worker stop first, and the chain loses its callback before the player removes
// the stream. The engine manager and the output reference stay until the destructor.
void CPlayManager::Shutdown()
{
    Guard lock(this);
    StopOutput();
    if (m_engineMgr)
        m_engineMgr->StopWorker();
    if (m_masterChain)
        m_masterChain->Configure(nullptr, -1);
    CPlayer* player = QueryPlayer();
    if (player) {
        player->RemoveStream(m_streamKey, m_engine, m_masterChain);
        player->Release();
    }
    // Cleared only now, because RemoveStream needs the pointers. With m_finalMix null, CheckOutput
    // and RenewLostOutput return at once and ask for no new output.
    m_engine = nullptr;
    m_masterChain = nullptr;
    m_finalMix = nullptr;
    m_playList.SetItems(CVectorArray<CSmartPtr<CPlayItem>>());
}

// ---------------------------------------------------------------------------------------------
// MIDI feedback

void CPlayManager::SendTransportFeedback()
{
    // Index 1 carries the performance state and is sent on every call; index 0 carries normal
    // playing and is sent only when the output configuration has mode 1.
    const int v = IsPerforming() == S_OK ? 1 : 0;
    Midi(kMidiDisplayStop, 1, v);
    Midi(kMidiDisplayPlayPause, 1, v);
    Midi(kMidiDisplayMixNow, 1, v);
    COuterRef<IPlayer> player(GetOuterUnknown(), IID_IPlayer);
    PLAYER_OUTPUTCONFIG config;
    if (player && SUCCEEDED(player->GetOutputConfig(&config)) && config.mode == 1) {
        const int normal = IsPlayingNormal() == S_OK ? 1 : 0;
        Midi(kMidiDisplayStop, 0, normal);
        Midi(kMidiDisplayPlayPause, 0, normal);
        Midi(kMidiDisplayMixNow, 0, normal);
    }
}

// Works in steps of 5000000: p = 12000000 gives step 2, the window 10000000 to 14999999. A
// position within the step already sent returns early unless a refresh is due. The next step sends
// only what falls in its window; any other step counts as a jump and resends all.
void CPlayManager::SendStripFeedback(LONGLONG p)
{
    if (m_state.load() == kExport)
        return;
    Guard lock(this);
    const LONGLONG step = p < 0 ? 0 : p / kFeedbackStep;
    if (step == m_feedbackStep && !m_partialRefresh && !m_fullRefresh)
        return;
    CVectorArray<CSmartPtr<CPlayItem>> items;
    m_playList.GetItems(items);
    if (step != m_feedbackStep + 1 && step != m_feedbackStep) {
        // A jump: everything is sent again.
        m_partialRefresh = m_fullRefresh = 1;
        // Clearing the flags makes each item in the window count as newly active below.
        for (LONG i = 0; i < items.GetCount(); ++i)
            items[i]->SetFeedbackActive(0);
    }
    m_feedbackStep = step;
    const LONGLONG w0 = step * kFeedbackStep, w1 = w0 + kFeedbackStep - 1;
    for (LONG i = 0; i < items.GetCount(); ++i) {
        CPlayItem& item = *items[i];
        LONGLONG is = 0, ie = 0;
        item.GetInnerRange(&is, &ie);
        // Items whose description is not built yet stay inactive, so they get a full send once it
        // is.
        const bool active = is <= w1 && ie >= w0 && item.IsDescriptionBuilt();
        if (!active) {
            item.SetFeedbackActive(0);
            continue;
        }
        // Local copies, so that one newly active item is sent in full without forcing the same on
        // the items after it.
        BOOL partial = m_partialRefresh, full = m_fullRefresh;
        if (!item.IsFeedbackActive())
            partial = full = TRUE;
        item.SetFeedbackActive(1);
        const int strip = int(item.GetStrip());
        if (partial) {
            // A refresh sends the state at p itself, because the start or end that led to it may
            // lie in an earlier window. Otherwise only a start or end inside this window is sent.
            Midi(kMidiDisplayStripPlaying, strip, item.GetStart() <= p && p <= item.GetEnd() ? 1 : 0);
        } else {
            if (item.GetStart() >= w0 && item.GetStart() <= w1)
                Midi(kMidiDisplayStripPlaying, strip, 1);
            if (item.GetEnd() >= w0 && item.GetEnd() <= w1)
                Midi(kMidiDisplayStripPlaying, strip, 0);
        }
        SendEnvelopeFeedback(0xFFF0, kMidiAdjustStripVolumeFeedback, w0, w1, p, partial, full, item);
        SendEnvelopeFeedback(0x10000, kMidiAdjustStripTrebleFeedback, w0, w1, p, partial, full, item);
        SendEnvelopeFeedback(0x20000, kMidiAdjustStripMidrangeFeedback, w0, w1, p, partial, full, item);
        SendEnvelopeFeedback(0x40000, kMidiAdjustStripBassFeedback, w0, w1, p, partial, full, item);
    }
    m_partialRefresh = m_fullRefresh = 0;
}

void CPlayManager::SendEnvelopeFeedback(DWORD mask, int id, LONGLONG w0, LONGLONG w1, LONGLONG p, BOOL partial,
                                        BOOL full, const CPlayItem& item)
{
    const int strip = int(item.GetStrip());
    if (partial)
        Midi(id, strip, 1);
    // After a refresh only points later than p are asked for; an ordinary step takes its window
    // from the beginning. Each point found gives one message.
    const LONGLONG from = partial || full ? p + 1 : w0;
    CVectorArray<PLAYITEM_ENVELOPE_POINT> points;
    item.GetEnvelopePoints(from, w1, mask, points);
    for (LONG i = 0; i < points.GetCount(); ++i)
        Midi(id, strip, 1);
}
