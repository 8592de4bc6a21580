/*
 * Turns the play list into a sorted event schedule, prepares its sources ahead of time on a worker
 * and feeds due events to the output thread. UpdateSchedule replaces the schedule, QueueEvents
 * copies events near the audible position into a pending list, FetchEvents moves them out per
 * block, and retired events return to be freed by the worker. Stream position plus m_offset is
 * engine time, so jumps and edits only change the offset. Locks nest in the order worker,
 * schedule, then track or state, and the schedule and state locks are taken again by a thread
 * already holding them.
 */
#include "CMixEngineMgr.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>

#include "BeatTimeSegment.h"
#include "CBeatTimeMap.h"
#include "CPlayItem.h"
#include "CSampleFadeMap.h"
#include "IUiUpdateQueue.h"
#include "Thread.h"
#include "TimeConversion.h"

#include <cstdio>

namespace {

constexpr UINT kRate = 44100;
// What the output thread can hand back between two worker passes without allocating.
constexpr size_t kRetireCapacity = 16384;
// Upper limit of the worker's sleep: a pass runs after this time even if nobody signals the wake
// event.
constexpr DWORD kWorkerWaitMs = 2000;
std::atomic<int> g_liveManagers{0};

// Empty when memory runs out. The schedule builders turn that into E_OUTOFMEMORY, directly or by
// throwing bad_alloc to UpdateSchedule.
CSmartPtr<CMixEvent> NewEvent()
{
    return CSmartPtr<CMixEvent>(new (std::nothrow) CMixEvent());
}

} // namespace

int CMixEngineMgr::GetLiveCountForTest()
{
    return g_liveManagers.load();
}

CMixEngineMgr::CMixEngineMgr()
{
    g_liveManagers.fetch_add(1);
    // Two float channels give 8 bytes per frame, which is where the block align and the byte rate
    // come from.
    m_sourceFormat.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    m_sourceFormat.nChannels = 2;
    m_sourceFormat.nSamplesPerSec = kRate;
    m_sourceFormat.nAvgBytesPerSec = kRate * 8;
    m_sourceFormat.nBlockAlign = 8;
    m_sourceFormat.wBitsPerSample = 32;
    // Retire refuses an entry once this capacity is used up, so its push_back never allocates on
    // the output thread.
    m_retiredEvents.reserve(kRetireCapacity);
    m_retiredChannels.reserve(kRetireCapacity);
}

CMixEngineMgr::~CMixEngineMgr()
{
    // The worker holds a reference while it runs, so it has ended when this runs.
    if (m_pUiQueue != nullptr)
        m_pUiQueue->Release();
    g_liveManagers.fetch_sub(1);
}

LONGLONG CMixEngineMgr::Samples(LONGLONG us) const
{
    return MicrosecondsToSamples(us, kRate);
}

// Stream position the listener hears now, in samples. The caller must hold the state lock, because
// even a plain query moves the guard that keeps the position from running backwards.
LONGLONG CMixEngineMgr::AudiblePosition() const
{
    if (!m_playing)
        return m_stoppedPosition;
    LONGLONG p = m_renderPosition - m_latency - m_offset;
    if (m_latencyReported) {
        // The latency belongs to the render position of its report: blocks rendered since are
        // not heard yet either (a pull renders them before the output reports again). From the
        // report on the position moves with the clock, never past what was then on its way.
        const LONGLONG elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - m_latencyTime)
                                     .count() *
                                 kRate / 1000000;
        // With an anchor of 100000, a latency of 4410 and offset 0, the position is 95590 at the
        // report, 97795 after 50 ms, and stops at 100000 until the next report.
        p = m_latencyAnchor - m_latency - m_offset + std::min(std::max<LONGLONG>(elapsed, 0), m_latency);
    }
    // Between jumps what a reader was told is never taken back; right after a jump the
    // position is where it jumped to (not that less the latency) until the sound catches up.
    if (m_guardEpoch == m_positionEpoch && p < m_guardPosition)
        return m_guardPosition;
    m_guardEpoch = m_positionEpoch;
    m_guardPosition = p;
    return p;
}

// Opens a new epoch with the target as its lower limit. After a jump to 441000 with a latency of
// 4410 the raw position starts at 436590, but readers get 441000 until the sound has passed it.
// Call it with the state lock held.
void CMixEngineMgr::JumpedTo(LONGLONG position)
{
    ++m_positionEpoch;
    m_guardEpoch = m_positionEpoch;
    m_guardPosition = position;
}

size_t CMixEngineMgr::GetScheduleSize()
{
    CSingleThreadLock lock(&m_scheduleLock);
    return m_schedule.size();
}

CSmartPtr<CMixTrack> CMixEngineMgr::GetTrack(int trackId)
{
    // The counted pointer handed back keeps the track alive even if UpdateSchedule removes it from
    // the map meanwhile.
    CSingleThreadLock lock(&m_trackLock);
    const auto it = m_tracks.find(trackId);
    return it == m_tracks.end() ? CSmartPtr<CMixTrack>() : it->second;
}

// ---------------------------------------------------------------------------------------------
// Schedule (UI thread)

MIXSCHEDULE_ITEM CMixEngineMgr::ViewOf(const CPlayItem& item)
{
    MIXSCHEDULE_ITEM v;
    v.trackId = item.GetTrackId();
    v.path = item.GetMusicFilePath();
    v.analysisPath = item.GetAnalysisFilePath();
    v.efxChain = item.GetEfxChainPointer();
    v.start = item.GetStart();
    v.end = item.GetEnd();
    item.GetPlayRange(&v.playStart, &v.playEnd);
    item.GetLoopRange(&v.loopStart, &v.loopEnd);
    v.silent = item.IsSilent();
    v.descriptionBuilt = item.IsDescriptionBuilt() != 0;
    v.endsStream = item.EndsStream() != 0;
    v.stopTime = item.GetStopTime();
    v.gainDb = item.GetGainValue();
    // This is a pointer into the item, not a copy, so a view may be used only while its item lives
    // and its map is unchanged.
    v.sampleMap = &item.GetSampleMap();
    const CVectorArray<PLAYITEM_ENVELOPE_POINT>& envelope = item.EnvelopePoints();
    for (LONG i = 0; i < envelope.GetCount(); ++i) {
        const PLAYITEM_ENVELOPE_POINT& p = envelope.GetAt(i);
        v.envelope.push_back(MIXENVELOPE_POINT{p.time, p.value, p.kind});
    }
    const CVectorArray<PLAYITEM_EFFECT_POINT>& effects = item.EffectPoints();
    for (LONG i = 0; i < effects.GetCount(); ++i) {
        const PLAYITEM_EFFECT_POINT& p = effects.GetAt(i);
        v.effects.push_back(MIXEFFECT_POINT{p.time, p.value, int(p.instance), int(p.paramIndex)});
    }
    return v;
}

// Works on views of the items and skips empty entries. If memory runs out while they are built,
// neither the tracks nor the schedule have been touched.
HRESULT CMixEngineMgr::UpdateSchedule(const CVectorArray<CSmartPtr<CPlayItem>>& items, const CBeatTimeMap* tempoMap,
                                      LONGLONG windowStart, LONGLONG windowEnd, BOOL prepareNow, LONGLONG listLength)
{
    std::vector<MIXSCHEDULE_ITEM> views;
    try {
        views.reserve(size_t(items.GetCount()));
        for (LONG i = 0; i < items.GetCount(); ++i)
            if (const CSmartPtr<CPlayItem>& item = items.GetAt(i))
                views.push_back(ViewOf(*item));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return UpdateSchedule(views, tempoMap, windowStart, windowEnd, prepareNow, listLength);
}

// Replaces the whole schedule; a windowEnd of 0 means no window, so all segments are taken. The
// new list is built completely before the swap, so running out of memory while building it leaves
// the old schedule playing, although the track table has already been updated.
HRESULT CMixEngineMgr::UpdateSchedule(const std::vector<MIXSCHEDULE_ITEM>& items, const CBeatTimeMap* tempoMap,
                                      LONGLONG windowStart, LONGLONG windowEnd, BOOL prepareNow, LONGLONG listLength)
{
    try {
        // 1. Tracks.
        std::vector<CSmartPtr<CMixEngineSource>> toOpen;
        {
            CSingleThreadLock lock(&m_trackLock);
            // Mark and sweep: the marks are cleared here, set again by each item that is not
            // silent, and tracks left unmarked are removed below.
            for (auto& [id, track] : m_tracks)
                track->m_inUse = FALSE;
            for (const MIXSCHEDULE_ITEM& item : items) {
                if (item.silent)
                    continue;
                auto it = m_tracks.find(item.trackId);
                if (it != m_tracks.end() && it->second->IsDifferentFile(item.path, item.analysisPath)) {
                    // The same track id now names another file, so the old source is queued for
                    // closing and a new track takes its place. The worker closes the queued
                    // sources at the end of a pass.
                    m_releaseList.emplace_back();
                    m_releaseList.back().AssignRaw(it->second->Source());
                    m_tracks.erase(it);
                    it = m_tracks.end();
                }
                if (it == m_tracks.end()) {
                    CSmartPtr<CMixTrack> track(new CMixTrack());
                    if (track->Source() == nullptr)
                        continue; // no memory for the source: the track stays silent
                    track->SetFile(item.path, item.trackId, item.analysisPath);
                    track->SetEfxChain(item.efxChain);
                    it = m_tracks.emplace(item.trackId, track).first;
                }
                CMixTrack& track = *it->second;
                track.m_inUse = TRUE;
                // WorkerPass compares these bounds with the play position to decide when the
                // track's source can be retired.
                track.m_mixStart = Samples(item.start);
                track.m_mixEnd = Samples(item.end);
                if (prepareNow) {
                    toOpen.emplace_back();
                    toOpen.back().AssignRaw(track.Source());
                }
            }
            // The source is put on the release list before its track is erased, so the list's
            // reference keeps it alive until the worker has closed it.
            for (auto it = m_tracks.begin(); it != m_tracks.end();) {
                if (it->second->m_inUse) {
                    ++it;
                    continue;
                }
                CSmartPtr<CMixEngineSource> source;
                it->second->GetSource(&source);
                m_releaseList.push_back(source);
                it = m_tracks.erase(it);
            }
        }

        // Opening at once happens under the worker lock: the worker may be prefetching from
        // the same sources.
        if (!toOpen.empty()) {
            // The track lock has been given back by now. WorkerPass takes the worker lock first
            // and the track lock inside it, so taking them here the other way round could
            // deadlock.
            CSingleThreadLock workerLock(&m_workerLock);
            for (CSmartPtr<CMixEngineSource>& source : toOpen)
                (void)source->Open(m_sourceFormat);
        }

        // 2. and 3. The new event list.
        const LONGLONG s0 = Samples(windowStart);
        const LONGLONG s1 = Samples(windowEnd);
        // Filled item by item and sorted by start before it goes live. QueueEvents, FetchEvents
        // and the worker's scan all stop at the first event that starts too late, so an unsorted
        // list would hide events behind it. The sort is stable, so events with equal starts keep
        // the order in which they are added here.
        CMixEventList list;
        std::vector<MIXRANGE_RECORD> ranges;
        for (const MIXSCHEDULE_ITEM& item : items) {
            if (item.silent || !item.descriptionBuilt || item.sampleMap == nullptr)
                continue;
            const CSampleFadeMap& map = *item.sampleMap;
            for (LONG i = 0; i < map.GetCount() && list.size() < kMaxScheduleEvents; ++i) {
                SAMPLEFADE_SEGMENT* record = nullptr;
                if (!map.GetAt(i, &record) || record == nullptr)
                    continue;
                // Records that end before the window are passed over, and the first one starting
                // after it ends the loop, which relies on the map being in start order.
                if (windowEnd != 0) {
                    if (record->endSample < s0)
                        continue;
                    if (record->startSample > s1)
                        break;
                }
                CSmartPtr<CMixEvent> ev = NewEvent();
                if (!ev)
                    return E_OUTOFMEMORY;
                ev->FromSegment(*record);
                ev->m_trackId = item.trackId;
                list.push_back(ev);
            }
            // Reanchor uses these ranges to find the track under the render position and to fold a
            // position back into a loop.
            ranges.push_back(MIXRANGE_RECORD{item.trackId, Samples(item.playStart), Samples(item.playEnd),
                                             Samples(item.loopStart), Samples(item.loopEnd)});
            // Automation covers the whole item and is not cut to the window; pieces that are
            // already over are skipped when events are queued.
            AddAutomationEvents(list, item, 0xFFF0, MIXEVENT_VOLUME, item.start, item.end);
            AddAutomationEvents(list, item, 0x10000, MIXEVENT_TREBLE, item.start, item.end);
            AddAutomationEvents(list, item, 0x20000, MIXEVENT_MID, item.start, item.end);
            AddAutomationEvents(list, item, 0x40000, MIXEVENT_BASS, item.start, item.end);
            AddEffectEvents(list, item, item.start, item.end);
            if (item.endsStream && windowEnd != 0 && item.stopTime >= windowStart && item.stopTime <= windowEnd) {
                CSmartPtr<CMixEvent> ev = NewEvent();
                if (!ev)
                    return E_OUTOFMEMORY;
                // A length of one sample makes the event fall into exactly one block, where
                // FetchEvents ends playback.
                ev->m_kind = MIXEVENT_END_OF_STREAM;
                ev->m_trackId = item.trackId;
                ev->m_start = Samples(item.stopTime);
                ev->m_length = 1;
                list.push_back(ev);
            }
        }
        if (tempoMap != nullptr) {
            std::vector<BEATMAP_SEGMENT> segments;
            // Without a window the tempo events extend to the end of the list, since a windowEnd
            // of 0 would give an empty range.
            tempoMap->CopyRange(windowStart, windowEnd == 0 ? listLength : windowEnd, segments);
            for (const BEATMAP_SEGMENT& segment : segments) {
                if (list.size() >= kMaxScheduleEvents)
                    break;
                CSmartPtr<CMixEvent> ev = NewEvent();
                if (!ev)
                    return E_OUTOFMEMORY;
                ev->FromBeatSegment(segment);
                list.push_back(ev);
            }
        }
        // 4.
        std::stable_sort(list.begin(), list.end(),
                         [](const CSmartPtr<CMixEvent>& a, const CSmartPtr<CMixEvent>& b) { return a->m_start < b->m_start; });

        // 5. and 6.
        CMixEventList old;
        {
            CSingleThreadLock scheduleLock(&m_scheduleLock);
            {
                // Reanchor compares the schedule still in m_schedule with the new one, so it has
                // to run before the swap. Both locks are held because it reads the old events and
                // changes m_offset.
                CSingleThreadLock stateLock(&m_stateLock);
                if (m_playing)
                    Reanchor(list, ranges);
            }
            // The old events end up in a list declared outside this scope, so they are freed after
            // the schedule lock is released. Both indices restart at 0 because they counted
            // positions in the old list.
            old.swap(m_schedule);
            m_schedule.swap(list);
            m_scanIndex = 0;
            m_lastQueuedIndex = 0;
            m_ranges.swap(ranges);
            // The restart's queueing under the same hold as the swap: a worker pass between
            // the two would queue the new events first (marking them queued), and the restart
            // would then drop them with the old pending ones, leaving the tracks silent.
            QueueEvents(TRUE, 0);
        }
        SetEvent(m_wake.GetHandle());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Keeps the sound continuous across an edit by changing the offset, so that the source frame due
// at the render position stays due there. If that frame sat at mix sample 100000 with offset 0 and
// the edit moves it to 104410, the offset becomes -4410 and the stream position 104410. When no
// range, old event or matching new event is found, the offset stays as it is. The caller holds the
// schedule and state locks.
void CMixEngineMgr::Reanchor(const CMixEventList& newList, const std::vector<MIXRANGE_RECORD>& newRanges)
{
    const LONGLONG p = m_renderPosition - m_offset;
    const MIXRANGE_RECORD* oldRange = nullptr;
    for (const MIXRANGE_RECORD& r : m_ranges) {
        if (p >= r.playStart && p <= r.playEnd) {
            oldRange = &r;
            break;
        }
    }
    if (oldRange == nullptr)
        return;
    const int track = oldRange->trackId;
    const CMixEvent* oldEvent = nullptr;
    double bestGain = 0.0;
    for (const CSmartPtr<CMixEvent>& ev : m_schedule) {
        if (ev->m_kind != MIXEVENT_SEGMENT || ev->m_trackId != track)
            continue;
        // During a crossfade two segments of the track overlap; the one with the higher fade gain
        // is what the listener mainly hears and becomes the reference.
        const double g = ev->FadeGainAt(p);
        if (g > bestGain) {
            bestGain = g;
            oldEvent = ev.Get();
        }
    }
    if (oldEvent == nullptr)
        return;
    const LONGLONG s = oldEvent->SourceFrameAt(p);
    const CMixEvent* newEvent = nullptr;
    double bestScore = 0.0;
    for (const CSmartPtr<CMixEvent>& ev : newList) {
        if (ev->m_kind != MIXEVENT_SEGMENT || ev->m_trackId != track)
            continue;
        const double score = ev->MatchScore(s, oldEvent->m_sourceStart, oldEvent->m_segmentId);
        if (score > bestScore) {
            bestScore = score;
            newEvent = ev.Get();
        }
    }
    if (newEvent == nullptr)
        return;
    LONGLONG offset = m_renderPosition - newEvent->MixSampleAt(s);
    for (const MIXRANGE_RECORD& r : newRanges) {
        if (r.trackId != track || r.loopEnd <= r.loopStart)
            continue;
        const LONGLONG q = m_renderPosition - offset;
        // A position beyond the track's loop wraps into it. With a loop from 1000 to 5000 and q =
        // 5500, the remainder is 500 and the new position is 1500.
        if (q > r.loopEnd)
            offset = m_renderPosition - r.loopStart - ((q - r.loopStart) % (r.loopEnd - r.loopStart));
        break;
    }
    if (offset != m_offset) {
        m_offset = offset;
        m_positionJump = 1;
        ++m_positionEpoch; // the position follows the edit, wherever that puts it
    }
}

// Builds a gapless chain over the item: the first point's value is held from the item's start,
// ramps join the points, and the last value is held to the item's end. With a gain of -3 dB and
// volume points of 0 dB at 10 s and -6 dB at 20 s, the volume stays at -3, falls to -9 between 10
// and 20 s and stays there. The points must be in time order.
void CMixEngineMgr::AddAutomationEvents(CMixEventList& list, const MIXSCHEDULE_ITEM& item, DWORD mask, int kind,
                                        LONGLONG itemStart, LONGLONG itemEnd)
{
    std::vector<MIXENVELOPE_POINT> points;
    for (const MIXENVELOPE_POINT& point : item.envelope)
        if ((point.kind & mask) != 0)
            points.push_back(point);
    if (kind == MIXEVENT_VOLUME) {
        for (MIXENVELOPE_POINT& point : points)
            point.value += item.gainDb;
        // Without volume points the item's gain still needs an event, so one point is made up.
        // Equaliser bands without points get none, which leaves the band bypassed.
        if (points.empty())
            points.push_back(MIXENVELOPE_POINT{itemStart, item.gainDb, mask});
    }
    if (points.empty())
        return;
    const auto add = [&](LONGLONG from, LONGLONG to, float v0, float v1) {
        if (list.size() >= kMaxScheduleEvents)
            return;
        CSmartPtr<CMixEvent> ev = NewEvent();
        if (!ev)
            throw std::bad_alloc();
        ev->m_kind = kind;
        ev->m_trackId = item.trackId;
        ev->m_start = Samples(from);
        // Taken as the difference of two converted times, so one event ends on exactly the sample
        // where the next begins. A length of zero or less is ignored by the channel.
        ev->m_length = Samples(to) - ev->m_start;
        ev->m_startValue = v0;
        ev->m_endValue = v1;
        list.push_back(ev);
    };
    add(itemStart, points.front().time, points.front().value, points.front().value);
    for (size_t i = 0; i + 1 < points.size(); ++i)
        add(points[i].time, points[i + 1].time, points[i].value, points[i + 1].value);
    add(points.back().time, itemEnd, points.back().value, points.back().value);
}

// Builds the same kind of chain as AddAutomationEvents, but one for each effect parameter. Points
// of one parameter must stand next to each other in time order, since a change of instance or
// index starts a new chain.
void CMixEngineMgr::AddEffectEvents(CMixEventList& list, const MIXSCHEDULE_ITEM& item, LONGLONG itemStart,
                                    LONGLONG itemEnd)
{
    const auto add = [&](LONGLONG from, LONGLONG to, const MIXEFFECT_POINT& p, float v1) {
        if (list.size() >= kMaxScheduleEvents)
            return;
        CSmartPtr<CMixEvent> ev = NewEvent();
        if (!ev)
            throw std::bad_alloc();
        ev->m_kind = MIXEVENT_EFFECT;
        ev->m_trackId = item.trackId;
        ev->m_start = Samples(from);
        ev->m_length = Samples(to) - ev->m_start;
        ev->m_startValue = p.value;
        ev->m_endValue = v1;
        // The two fade fields have no meaning for an effect event and carry the address of its
        // parameter instead; the channel reads them back when it sets the value.
        ev->m_fadeIn = p.instance;
        ev->m_fadeOut = p.index;
        list.push_back(ev);
    };
    const std::vector<MIXEFFECT_POINT>& pts = item.effects;
    for (size_t runStart = 0; runStart < pts.size();) {
        size_t runEnd = runStart + 1;
        while (runEnd < pts.size() && pts[runEnd].instance == pts[runStart].instance &&
               pts[runEnd].index == pts[runStart].index)
            ++runEnd;
        add(itemStart, pts[runStart].time, pts[runStart], pts[runStart].value);
        for (size_t i = runStart; i + 1 < runEnd; ++i)
            add(pts[i].time, pts[i + 1].time, pts[i], pts[i + 1].value);
        add(pts[runEnd - 1].time, itemEnd, pts[runEnd - 1], pts[runEnd - 1].value);
        runStart = runEnd;
    }
}

// Clears the queued and prepared marks so that events already played can be queued and prepared
// again, for instance after a jump back. It must run before the QueueEvents call of the jump,
// which would otherwise skip them.
void CMixEngineMgr::ResetForJump()
{
    CSingleThreadLock lock(&m_scheduleLock);
    for (CSmartPtr<CMixEvent>& ev : m_schedule)
        ev->m_flags &= ~(MIXEVENT_FLAG_QUEUED | MIXEVENT_FLAG_PREPARED);
    m_lastQueuedIndex = 0;
    m_scanIndex = 0;
}

void CMixEngineMgr::SetPlaying()
{
    // Counts changes from stopped to playing. FetchEvents compares the count with the last one it
    // saw, so a stop and a new start between two blocks are still noticed as a fresh start.
    if (!m_playing)
        ++m_starts;
    m_playing = 1;
}

// Appends copies of the events that start up to kQueueWindowUs past the audible position to the
// pending list. With restart set it first throws away what was pending and asks for a crossfade.
// The schedule lock is held to the end, so the queued marks and the pending list change together
// for everyone using the schedule.
void CMixEngineMgr::QueueEvents(BOOL restart, int discontinuity)
{
    CSingleThreadLock scheduleLock(&m_scheduleLock);
    LONGLONG a = 0;
    {
        CSingleThreadLock stateLock(&m_stateLock);
        a = AudiblePosition();
    }
    const LONGLONG windowEnd = a + Samples(kQueueWindowUs);
    CMixEventList collected;
    // Everything is queued when the schedule runs out before the window's end.
    LONGLONG through = std::numeric_limits<LONGLONG>::max();
    // Goes on at the event where the last call stopped. This works because the list is sorted and
    // the index returns to 0 on each jump or new schedule.
    size_t i = m_lastQueuedIndex;
    for (; i < m_schedule.size(); ++i) {
        CMixEvent& ev = *m_schedule[i];
        if (ev.m_start > windowEnd) {
            through = windowEnd;
            break;
        }
        if ((ev.m_flags & MIXEVENT_FLAG_QUEUED) != 0 || ev.End() <= a)
            continue;
        // FetchEvents shifts events into engine time and gives them away, so it gets a copy and
        // the scheduled event remains usable for a later jump.
        CSmartPtr<CMixEvent> copy(new (std::nothrow) CMixEvent(ev));
        if (!copy) {
            through = ev.m_start - 1;
            break; // retried at the next queueing
        }
        ev.m_flags |= MIXEVENT_FLAG_QUEUED;
        collected.push_back(copy);
    }
    m_lastQueuedIndex = i;

    // Declared before the lock, so the discarded events are destroyed after the state lock is
    // released and the output thread does not wait for it.
    CMixEventList dropped;
    CSingleThreadLock stateLock(&m_stateLock);
    // The output thread only advances the head; the consumed prefix goes here.
    if (restart) {
        dropped.swap(m_pending);
        m_pendingHead = 0;
        m_restartRequest = 1;
    } else if (m_pendingHead > 0) {
        m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(m_pendingHead));
        m_pendingHead = 0;
    }
    // A value of 0 leaves an earlier discontinuity standing that the output thread has not fetched
    // yet.
    if (discontinuity != 0)
        m_discontinuity = discontinuity;
    m_pending.insert(m_pending.end(), collected.begin(), collected.end());
    m_queuedThrough = through;
    // A jump's events wait for the worker to prepare them; its own top-up queueing (after it
    // prepared the look-ahead) must not hold back events already due, or they sound late.
    if (m_scrub && restart)
        ++m_prepareRequest;
}

// ---------------------------------------------------------------------------------------------
// Positions (UI thread)

void CMixEngineMgr::PlayFrom(LONGLONG microseconds, BOOL waitForPrepare)
{
    {
        // The offset makes the next rendered block fall on the target: at render position 88200,
        // playing from 1 s (44100 samples) gives an offset of 44100. If playback is stopped and
        // the caller wants preparation first, only m_startPending is set and WorkerPass starts the
        // stream later.
        CSingleThreadLock scheduleLock(&m_scheduleLock);
        CSingleThreadLock stateLock(&m_stateLock);
        m_offset = m_renderPosition - Samples(microseconds);
        if (m_playing || !waitForPrepare) {
            SetPlaying();
            m_startPending = 0;
        } else {
            m_stoppedPosition = Samples(microseconds);
            m_startPending = 1;
        }
        m_positionJump = 1;
        // FetchEvents holds back the new events until the worker reports this request number as
        // prepared or the hold time is used up; the held time counts from zero for each jump.
        ++m_jumpRequest;
        m_jumpHeld = 0;
        JumpedTo(Samples(microseconds));
    }
    // The order matters: marks are cleared, then events are queued for the new position, then the
    // worker is woken to prepare them.
    ResetForJump();
    QueueEvents(TRUE, 1);
    SetEvent(m_wake.GetHandle());
}

void CMixEngineMgr::ShiftPosition(LONGLONG microseconds)
{
    {
        CSingleThreadLock scheduleLock(&m_scheduleLock);
        CSingleThreadLock stateLock(&m_stateLock);
        if (!m_playing)
            return;
        // Read before the offset changes, because AudiblePosition depends on it. A stopped stream
        // is not shifted.
        const LONGLONG from = AudiblePosition();
        m_offset -= Samples(microseconds);
        m_positionJump = 1;
        ++m_jumpRequest;
        m_jumpHeld = 0;
        JumpedTo(from + Samples(microseconds));
    }
    ResetForJump();
    QueueEvents(TRUE, 1);
    SetEvent(m_wake.GetHandle());
}

void CMixEngineMgr::Stop()
{
    CSingleThreadLock lock(&m_stateLock);
    // Must come before m_playing is cleared, since AudiblePosition returns the stored position
    // once the stream is stopped. For the same reason a second Stop changes nothing.
    m_stoppedPosition = AudiblePosition();
    m_playing = 0;
    m_startPending = 0;
}

void CMixEngineMgr::SetScrub(BOOL on)
{
    {
        // Waits for a running pass to finish, so that its closing write to m_prepareDone cannot
        // land after the changes made here. Switching off declares all requests done; switching on
        // starts at stream position 0.
        CSingleThreadLock workerLock(&m_workerLock);
        CSingleThreadLock scheduleLock(&m_scheduleLock);
        CSingleThreadLock stateLock(&m_stateLock);
        if (!on) {
            m_prepareDone = m_prepareRequest;
            m_scrub = 0;
            return;
        }
        m_scrub = 1;
        // Nothing sounds from here until the worker has prepared the new position.
        ++m_prepareRequest;
        m_offset = m_renderPosition;
        JumpedTo(0);
        SetPlaying();
    }
    ResetForJump();
    QueueEvents(TRUE, 1);
    SetEvent(m_wake.GetHandle());
}

LONGLONG CMixEngineMgr::GetPositionSamples(LONGLONG* offset)
{
    // Position and offset are read under one lock, so the pair belongs to the same moment.
    CSingleThreadLock lock(&m_stateLock);
    if (offset != nullptr)
        *offset = m_offset;
    return AudiblePosition();
}

LONGLONG CMixEngineMgr::GetPositionUs()
{
    return SamplesToMicroseconds(GetPositionSamples(nullptr), kRate);
}

BOOL CMixEngineMgr::IsStopped()
{
    CSingleThreadLock lock(&m_stateLock);
    // A start that still waits for the worker does not count as stopped.
    return !m_playing && !m_startPending;
}

BOOL CMixEngineMgr::IsStartPending()
{
    CSingleThreadLock lock(&m_stateLock);
    return m_startPending ? TRUE : FALSE;
}

BOOL CMixEngineMgr::IsScrubReady()
{
    {
        CSingleThreadLock lock(&m_stateLock);
        if (!m_scrub)
            return TRUE;
        const LONGLONG next = m_renderPosition - m_offset;
        // Ready means that the latest jump is prepared and that the next block lies at least the
        // margin before the end of what is queued. Once the whole schedule is queued that limit is
        // the largest LONGLONG, so the second condition holds.
        if (m_prepareDone == m_prepareRequest && next <= m_queuedThrough - Samples(kScrubReadyMarginUs))
            return TRUE;
    }
    SetEvent(m_wake.GetHandle());
    return FALSE;
}

void CMixEngineMgr::PostPosition()
{
    BOOL post = FALSE;
    {
        CSingleThreadLock lock(&m_stateLock);
        post = m_playing && !m_scrub;
    }
    if (post && m_pUiQueue != nullptr)
        m_pUiQueue->PostMessageW(UIUPDATE_POSITION_CHANGED, 0, UIUPDATE_COALESCE_PAIR);
}

// ---------------------------------------------------------------------------------------------
// Output thread

void CMixEngineMgr::FetchEvents(LONGLONG blockStart, int frames, CMixEventList* out, int* stopped, int* restart,
                                int* discontinuity, int* ended, int* endOffset, int* fresh)
{
    BOOL wake = FALSE;
    {
        // Hands one block's events to the output thread, which takes only the state lock here. The
        // render position advances on each path, also while stopped or held, so a later start can
        // still compute its offset from it.
        CSingleThreadLock lock(&m_stateLock);
        *stopped = 0;
        *ended = 0;
        *endOffset = 0;
        *fresh = 0;
        if (!m_playing) {
            *stopped = 1;
            *restart = 0;
            *discontinuity = 0;
            // A start that waits for the worker keeps its restart: its first block fades in.
            if (!m_startPending) {
                m_restartRequest = 0;
                m_discontinuity = 0;
            }
            m_renderPosition = blockStart + frames;
            return;
        }
        if (!m_scrub && m_jumpPrepared != m_jumpRequest && m_jumpHeld < Samples(kJumpHoldUs)) {
            // A jump (a start or a seek while playing) sounds once the worker has prepared its
            // sources, so that its restart crossfade (the fade-in of a start) falls on them and
            // not on a block that is silent because they are not ready yet. Until then, for at
            // most kJumpHoldUs, blocks get no new events (what played goes on) and the new
            // position waits with them. The requests stay for the block that sounds. A start
            // from a stopped stream is silent meanwhile, not the rest of what played before it.
            *stopped = m_starts != m_startsFetched ? 1 : 0;
            *restart = 0;
            *discontinuity = 0;
            m_jumpHeld += frames;
            // Offset and render position grow together, so the stream position stays where the
            // jump put it.
            m_offset += frames;
            m_renderPosition = blockStart + frames;
            SetEvent(m_wake.GetHandle());
            return;
        }
        if (m_scrub && m_prepareDone != m_prepareRequest) {
            // Scrubbing: the worker prepares each jump before it is heard. The output thread
            // never waits for it: until the worker's pass is done the block gets no new events
            // (the requests stay for the next block). A start from a stopped stream is silent
            // until then, not the rest of what played before it.
            *stopped = m_starts != m_startsFetched ? 1 : 0;
            *restart = 0;
            *discontinuity = 0;
            m_renderPosition = blockStart + frames;
            SetEvent(m_wake.GetHandle());
            return;
        }
        // The block's first and last sample in stream time. At engine time 88200 with offset
        // 44100, a 256-frame block covers 44100 to 44355.
        const LONGLONG b0 = blockStart - m_offset;
        const LONGLONG b1 = blockStart + frames - m_offset - 1;
        size_t i = m_pendingHead;
        for (; i < m_pending.size(); ++i) {
            CSmartPtr<CMixEvent>& ev = m_pending[i];
            if (ev->m_start > b1)
                break;
            // Such an event was over before the block began. It goes back to be freed by the
            // worker and is released right here only if the retired list is full.
            if (ev->End() <= b0) {
                if (!Retire(ev))
                    ev.Release();
                continue;
            }
            if (ev->m_kind == MIXEVENT_END_OF_STREAM) {
                // The stream stops itself one sample after the event's start. Because events over
                // by b0 were skipped above, endOffset lies between 0 and frames - 1.
                m_playing = 0;
                m_stoppedPosition = ev->m_start + 1;
                *ended = 1;
                *endOffset = int(ev->m_start - b0);
            }
            // From here on the event is in engine time, the scale in which the channels compare it
            // with the block.
            ev->m_start += m_offset;
            ev->m_anchor += m_offset;
            // The list is filled only up to its capacity, because growing it would allocate on the
            // output thread. An event that finds no room is retired without being heard.
            if (out->size() < out->capacity())
                out->push_back(std::move(ev));
            else if (!Retire(ev))
                ev.Release();
        }
        m_pendingHead = i;
        *fresh = m_starts != m_startsFetched ? 1 : 0;
        m_startsFetched = m_starts;
        *restart = m_restartRequest;
        *discontinuity = m_discontinuity;
        // Both requests are handed out once; the paths that return early while playing leave them
        // for the block that carries the events.
        m_restartRequest = 0;
        m_discontinuity = 0;
        m_renderPosition = blockStart + frames;
        // In scrub mode each delivered block wakes the worker, since blocks may be pulled faster
        // than they would play.
        wake = m_scrub;
    }
    if (wake)
        SetEvent(m_wake.GetHandle());
}

void CMixEngineMgr::TakeNewSources(std::vector<CSmartPtr<CMixEngineChannel>>* list)
{
    CSingleThreadLock lock(&m_newSourceLock);
    // Exchanging the lists avoids an allocation. The caller's list must come in empty, as its
    // content would land among the new sources.
    if (!m_newSources.empty())
        list->swap(m_newSources);
}

HRESULT CMixEngineMgr::SetLatency(LONGLONG frames)
{
    // Taken before waiting for the lock, so that a wait does not make the report look younger than
    // it is.
    const auto now = std::chrono::steady_clock::now();
    CSingleThreadLock lock(&m_stateLock);
    m_latency = frames;
    m_latencyAnchor = m_renderPosition;
    m_latencyTime = now;
    m_latencyReported = 1;
    return S_OK;
}

BOOL CMixEngineMgr::Retire(CSmartPtr<CMixEvent>& ev)
{
    // The state lock may already be held, as in FetchEvents. On FALSE the pointer has not been
    // moved and still belongs to the caller.
    CSingleThreadLock lock(&m_stateLock);
    if (m_retiredEvents.size() >= m_retiredEvents.capacity())
        return FALSE;
    m_retiredEvents.push_back(std::move(ev));
    return TRUE;
}

BOOL CMixEngineMgr::Retire(CSmartPtr<CMixEngineChannel>& channel)
{
    CSingleThreadLock lock(&m_stateLock);
    if (m_retiredChannels.size() >= m_retiredChannels.capacity())
        return FALSE;
    m_retiredChannels.push_back(std::move(channel));
    return TRUE;
}

void CMixEngineMgr::DrainRetired()
{
    CMixEventList events;
    std::vector<CSmartPtr<CMixEngineChannel>> channels;
    // Reserved before the lock is taken: after the swap these empty lists serve as the retired
    // lists and must have their full capacity.
    events.reserve(kRetireCapacity);
    channels.reserve(kRetireCapacity);
    {
        CSingleThreadLock lock(&m_stateLock);
        events.swap(m_retiredEvents);
        channels.swap(m_retiredChannels);
    }
    // The lists leave with their contents and are freed here, off the output thread.
}

// ---------------------------------------------------------------------------------------------
// Look-ahead worker

HRESULT CMixEngineMgr::StartWorker(IUiUpdateQueue* queue)
{
    // The new queue is referenced before the old one is released, so passing the same queue again
    // cannot destroy it.
    if (queue != nullptr)
        queue->AddRef();
    if (m_pUiQueue != nullptr)
        m_pUiQueue->Release();
    m_pUiQueue = queue;
    // Set before the thread starts, because its loop ends as soon as it finds the flag cleared.
    m_running.store(1);
    AddRef(); // the worker's own reference, given back when it ends
    if (m_worker.Start(&CMixEngineMgr::WorkerProc, this, 0.6) != 0) {
        Release();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CMixEngineMgr::StopWorker()
{
    // The flag is cleared before the event is signalled, so a worker woken from its wait sees it
    // and leaves.
    m_running.store(0);
    SetEvent(m_wake.GetHandle());
    HRESULT hr = S_OK;
    if (m_worker.GetHandle() != nullptr) {
        if (!m_worker.WaitTimeout(m_stopTimeoutMs)) {
            // It holds its own reference, so nothing it uses is freed under it.
            std::fprintf(stderr, "mix engine manager: look-ahead worker did not end within %u ms\n",
                         unsigned(m_stopTimeoutMs));
            hr = E_FAIL;
        }
        m_worker.CloseHandle();
    }
    if (m_pUiQueue != nullptr) {
        m_pUiQueue->Release();
        m_pUiQueue = nullptr;
    }
    return hr;
}

unsigned CMixEngineMgr::WorkerProc(void* context)
{
    CMixEngineMgr* self = static_cast<CMixEngineMgr*>(context);
    self->WorkerLoop();
    // This may be the last reference and destroy the manager, so self must not be used afterwards.
    self->Release();
    return 0;
}

void CMixEngineMgr::WorkerLoop()
{
    while (m_running.load()) {
        WaitForSingleObject(m_wake.GetHandle(), kWorkerWaitMs);
        // Checked again after the wait, so that a stop does not have to sit through another pass
        // of decoding.
        if (!m_running.load())
            break;
        WorkerPass();
    }
}

void CMixEngineMgr::RunWorkerPass()
{
    // The worker lock keeps a pass run on the caller's thread from overlapping one of the worker.
    WorkerPass();
}

void CMixEngineMgr::SetPassHookForTest(void (*hook)(void*), void* context)
{
    // Waits for a running pass, so hook and context change together between passes. The hook
    // itself is called with the worker lock held.
    CSingleThreadLock workerLock(&m_workerLock);
    m_passHook = hook;
    m_passHookContext = context;
}

void CMixEngineMgr::WorkerPass()
{
    // One pass prepares the segments within the look-ahead, retires sources outside it, closes
    // removed ones, completes a waiting start, tops up the pending list and frees what the output
    // thread gave back.
    CSingleThreadLock workerLock(&m_workerLock);
    BOOL startPending = FALSE;
    unsigned request = 0, jumpRequest = 0;
    LONGLONG p = 0;
    {
        // Held while sources decode, so schedule changes and jumps wait for it. The state lock is
        // taken only for a short snapshot, which keeps FetchEvents from waiting for decoding.
        CSingleThreadLock scheduleLock(&m_scheduleLock);
        BOOL active = FALSE;
        LONGLONG offset = 0;
        {
            CSingleThreadLock stateLock(&m_stateLock);
            active = m_playing || m_scrub || m_startPending;
            startPending = m_startPending;
            request = m_prepareRequest;
            jumpRequest = m_jumpRequest;
            p = AudiblePosition();
            offset = m_offset;
        }
        if (active) {
            // The play position in engine time, the same scale as the expiry passed to Prefetch,
            // which is the event's end plus a reserve.
            const LONGLONG e = p + offset;
            const LONGLONG lookAhead = p + Samples(startPending ? kStartLookAheadUs : kLookAheadUs);
            const LONGLONG keep = Samples(kKeepUs);
            for (size_t i = m_scanIndex; i < m_schedule.size(); ++i) {
                CMixEvent& ev = *m_schedule[i];
                if (ev.m_kind != MIXEVENT_SEGMENT || (ev.m_flags & MIXEVENT_FLAG_PREPARED) != 0)
                    continue;
                if (ev.m_start > lookAhead)
                    break;
                if (ev.End() <= p)
                    continue; // ended before the position: passed over unmarked
                CSmartPtr<CMixTrack> track = GetTrack(ev.m_trackId);
                // An event whose track is missing is still marked prepared below, so later passes
                // do not come back to it.
                if (track) {
                    CSmartPtr<CMixEngineSource> source;
                    track->GetSource(&source);
                    (void)source->Prefetch(m_sourceFormat, ev.FirstSourceFrame(), ev.LastSourceFrame(),
                                           ev.End() + keep + offset);
                    if (ev.EffectiveRatio() != 1.0)
                        (void)source->PrepareTempo(); // without it the segment renders silence
                    // A source retired earlier (a jump back) whose channel the engine still holds
                    // is taken back; an idle one gets a new channel.
                    if (source->TryClaimOrRevive() == 0) {
                        CSmartPtr<CMixEngineChannel> channel(new (std::nothrow) CMixEngineChannel());
                        if (channel) {
                            // The source is set before the channel is put on the list, from which
                            // the output thread may take it at any moment.
                            channel->SetSource(source);
                            CSingleThreadLock lock(&m_newSourceLock);
                            m_newSources.push_back(channel);
                        }
                    }
                }
                ev.m_flags |= MIXEVENT_FLAG_PREPARED;
                m_scanIndex = i;
            }
            CSingleThreadLock trackLock(&m_trackLock);
            for (auto& [id, track] : m_tracks) {
                track->Source()->ReleaseExpired(e);
                // Retires sources whose mix range lies entirely before the position or starts
                // beyond the look-ahead.
                if (track->m_mixEnd < p || track->m_mixStart > lookAhead)
                    track->Source()->Retire();
            }
        }
    }
    std::vector<CSmartPtr<CMixEngineSource>> closing;
    {
        CSingleThreadLock trackLock(&m_trackLock);
        // Taken out under the track lock but closed after it is released, so closing does not hold
        // up users of the track table.
        closing.swap(m_releaseList);
    }
    for (CSmartPtr<CMixEngineSource>& source : closing)
        source->Close();
    if (startPending) {
        CSingleThreadLock stateLock(&m_stateLock);
        // Asked again because Stop may have withdrawn the start while the pass was decoding.
        if (m_startPending) {
            m_startPending = 0;
            SetPlaying();
            // The render position has moved on during the pass, so the offset is computed anew.
            // For a start at 44100 requested at render position 10000, and 12560 now, it becomes
            // -31540 and the stream still begins at 44100.
            m_offset = m_renderPosition - p;
            m_jumpPrepared = jumpRequest; // prepared by this very pass
        }
        SetEvent(m_wake.GetHandle());
    }
    // Comes after the preparation and after a waiting start has been completed, so the events are
    // collected for the position that will really sound.
    QueueEvents(FALSE, 0);
    if (m_passHook != nullptr)
        m_passHook(m_passHookContext);
    {
        // The requests this pass saw are prepared; a later one waits for the next pass.
        CSingleThreadLock stateLock(&m_stateLock);
        m_prepareDone = request;
        m_jumpPrepared = jumpRequest;
    }
    // Runs outside the schedule and state locks, so destroying events and channels does not hold
    // up the other threads there.
    DrainRetired();
}
