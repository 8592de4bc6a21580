/*
 * Mixes the channels of a stream into fixed blocks of stereo float and hands them out in whatever
 * byte counts the caller asks for. Render copies from m_mixBlock and calls RenderBlock whenever it
 * is used up; RenderBlock takes in new channels, lets Schedule update the event lists, renders the
 * channels, runs the effect chain and advances m_sampleCounter. Events and channels that are done
 * are offered to the manager's Retire and released here if it does not take them. The lists work
 * within capacity reserved in the constructor, which is why additions are checked against
 * kMaxEvents and kMaxChannels.
 */
#include "CMixEngine.h"

#include <algorithm>
#include <cstring>

#include "BeatTimeSegment.h"
#include "CEfxChain.h"
#include "CFlushDenormals.h"
#include "CMixEngineMgr.h"
#include "TimeConversion.h"

namespace {
constexpr DWORD kRate = 44100;
}

CMixEngine::CMixEngine()
{
    m_format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    m_format.nChannels = 2;
    m_format.nSamplesPerSec = kRate;
    m_format.nAvgBytesPerSec = kRate * 8;
    m_format.nBlockAlign = 8;
    m_format.wBitsPerSample = 32;
    m_format.cbSize = 0;
    // Two samples per frame, since left and right are interleaved. All buffers get their full size
    // here so that rendering a block does not have to grow them.
    for (auto& w : m_work)
        w.assign(size_t(kWorkFrames) * 2, 0.0f);
    m_mixBlock.assign(size_t(kBlockFrames) * 2, 0.0f);
    m_restartBlock.assign(size_t(kBlockFrames) * 2, 0.0f);
    m_channels.reserve(kMaxChannels);
    m_newChannels.reserve(kMaxChannels);
    m_events.reserve(kMaxEvents);
    m_oldEvents.reserve(kMaxEvents);
    m_fetched.reserve(kMaxEvents);
}

CMixEngine::~CMixEngine()
{
    if (m_pEfxChain != nullptr)
        m_pEfxChain->Release();
    m_channels.clear();
    m_events.clear();
    m_oldEvents.clear();
    if (m_pManager != nullptr)
        m_pManager->Release();
}

HRESULT CMixEngine::GetFormat(WAVEFORMATEX* format)
{
    if (format == nullptr)
        return E_POINTER;
    *format = m_format;
    return S_OK;
}

HRESULT CMixEngine::Read(BYTE* buffer, DWORD bytes)
{
    return Render(buffer, bytes, TRUE);
}

HRESULT CMixEngine::SetOutputLatency(ULONGLONG bytes)
{
    if (m_pManager == nullptr)
        return E_FAIL;
    // The unread rest of the current block is already rendered and also lies ahead of the
    // listener's position. With 35280 bytes of output latency and 1600 bytes left, the result is
    // 36880 / 8 = 4610 frames.
    const LONGLONG frames = LONGLONG((bytes + ULONGLONG(m_bytesLeft)) / m_format.nBlockAlign);
    return m_pManager->SetLatency(frames);
}

HRESULT CMixEngine::GetLength(ULONGLONG* bytes)
{
    if (bytes == nullptr)
        return E_POINTER;
    *bytes = ULONGLONG(m_lengthBytes);
    return S_OK;
}

void CMixEngine::SetManager(CMixEngineMgr* manager)
{
    // The new reference is taken before the old one is given up, so setting the same manager again
    // cannot destroy it. SetEfxChain follows the same order.
    if (manager != nullptr) {
        manager->AddRef();
        manager->SetSampleRate(int(kRate));
    }
    if (m_pManager != nullptr)
        m_pManager->Release();
    m_pManager = manager;
}

void CMixEngine::SetEfxChain(CEfxChain* chain)
{
    if (chain != nullptr) {
        chain->AddRef();
        chain->SetFormat(&m_format, kBlockFrames);
    }
    if (m_pEfxChain != nullptr)
        m_pEfxChain->Release();
    m_pEfxChain = chain;
}

void CMixEngine::SetLength(LONGLONG microseconds)
{
    // Eight bytes per stereo float frame: 44100 frames become 352800 bytes.
    m_lengthBytes = MicrosecondsToSamples(microseconds, kRate) * 8;
}

// The master gain flag is ignored here; CFinalMix applies that gain. A request may end inside a
// block, and the rest stays for the next call through m_readOffset and m_bytesLeft.
HRESULT CMixEngine::Render(BYTE* buffer, DWORD bytes, BOOL)
{
    if (buffer == nullptr)
        return E_POINTER;
    // Decaying filter states and effect tails reach zero instead of denormal numbers.
    const CFlushDenormals flush;
    // A pending restart throws away the unread rest of the block, so the next bytes come from a
    // newly scheduled one. The exchange reads and clears the flag in one step, so a request
    // arriving just after it is kept for the next call.
    if (m_restartPending.exchange(0) != 0) {
        m_bytesLeft = 0;
        m_readOffset = 0;
    }
    while (bytes > 0) {
        if (m_bytesLeft == 0) {
            RenderBlock();
            continue;
        }
        const DWORD n = std::min<DWORD>(bytes, DWORD(m_bytesLeft));
        if (m_blockHasAudio)
            std::memcpy(buffer, reinterpret_cast<const BYTE*>(m_mixBlock.data()) + m_readOffset, n);
        else
            std::memset(buffer, 0, n);
        buffer += n;
        bytes -= n;
        m_readOffset += int(n);
        m_bytesLeft -= int(n);
    }
    // Removal comes first so that the places it frees count towards kMaxChannels when new channels
    // are added.
    RemoveReleasedChannels();
    AddNewChannels();
    return S_OK;
}

void CMixEngine::RenderBlock()
{
    // Sources prepared since the last block play from this block on, not only after the pull
    // (an output pulling large buffers would otherwise lose a whole pull).
    AddNewChannels();
    // m_mixBlock is not cleared at this point and still holds the previous block; the flag at 0
    // marks its contents as not valid yet.
    m_blockHasAudio = 0;
    BLOCK_RESULT result;
    (void)Schedule(&result); // without manager the block renders from what the engine holds
    UpdateMusicPosition();
    // On a restart the replaced events are passed along for this one block and retired straight
    // after it.
    RenderChannels(m_mixBlock.data(), &m_blockHasAudio, result.discontinuity, result.restart ? &m_oldEvents : nullptr);
    RetireAll(m_oldEvents);
    // Without channel output the block becomes real silence and is marked as audio, because the
    // effect chain still runs on it and Render must copy what the chain produces.
    if (!m_blockHasAudio) {
        std::fill(m_mixBlock.begin(), m_mixBlock.end(), 0.0f);
        m_blockHasAudio = 1;
    }
    // The cut comes before the effects, so they see silence after the end. An endOffset of 100
    // keeps samples 0 to 199, that is 100 stereo frames.
    if (result.ended && result.endOffset > 0 && result.endOffset < kBlockFrames)
        std::fill(m_mixBlock.begin() + result.endOffset * 2, m_mixBlock.end(), 0.0f);
    if (m_pEfxChain != nullptr)
        m_pEfxChain->Process(m_mixBlock.data(), kBlockFrames, result.discontinuity, m_tempoBpm, m_musicalPosition);
    m_bytesLeft = int(kBlockBytes);
    m_readOffset = 0;
    // Advanced last, because Schedule, UpdateMusicPosition and the channels all take
    // m_sampleCounter as the start of the block being rendered.
    m_sampleCounter += kBlockFrames;
}

void CMixEngine::RetireEvent(CSmartPtr<CMixEvent>& ev)
{
    if (m_pManager == nullptr || !m_pManager->Retire(ev))
        ev.Release();
}

void CMixEngine::RetireAll(CMixEventList& list)
{
    for (CSmartPtr<CMixEvent>& ev : list)
        RetireEvent(ev);
    list.clear();
}

HRESULT CMixEngine::Schedule(BLOCK_RESULT* result)
{
    if (m_pManager == nullptr)
        return E_FAIL;
    // Ended events leave; an ended end-of-stream event takes every later event with it.
    size_t keep = 0;
    for (size_t i = 0; i < m_events.size(); ++i) {
        CSmartPtr<CMixEvent>& ev = m_events[i];
        // End is exclusive: an event ending exactly at the block's start is over. Survivors move
        // down in order, so if the first of three has ended, the others land at 0 and 1 and keep
        // is 2.
        if (ev->End() > m_sampleCounter) {
            if (keep != i)
                m_events[keep] = std::move(ev);
            ++keep;
            continue;
        }
        if (ev->m_kind == MIXEVENT_END_OF_STREAM) {
            // Entries from i on have not been moved yet, and they go even if their own end lies
            // ahead. Leaving the loop keeps just the survivors found before i.
            for (size_t j = i; j < m_events.size(); ++j)
                RetireEvent(m_events[j]);
            break;
        }
        RetireEvent(ev);
    }
    m_events.resize(keep); // shrinking never allocates

    m_pManager->FetchEvents(m_sampleCounter, kBlockFrames, &m_fetched, &result->stopped, &result->restart,
                            &result->discontinuity, &result->ended, &result->endOffset, &result->fresh);
    if (result->fresh) {
        // Nothing from before the stop sounds: the held events go silently, the channels
        // forget their state, and the new schedule fades in from silence.
        ClearEvents();
        for (const CSmartPtr<CMixEngineChannel>& channel : m_channels)
            channel->ResetState();
        result->restart = 1;
    }
    // RenderBlock empties m_oldEvents after each block, so the swap leaves m_events empty for the
    // new schedule and needs no copying.
    if (result->restart)
        m_oldEvents.swap(m_events); // both keep their reserved capacity
    // The events just fetched are retired as well, so nothing of the schedule survives a stop.
    if (result->stopped) {
        ClearEvents();
        RetireAll(m_oldEvents);
        for (CSmartPtr<CMixEvent>& ev : m_fetched)
            RetireEvent(ev);
    } else {
        for (CSmartPtr<CMixEvent>& ev : m_fetched) {
            if (m_events.size() < kMaxEvents) {
                m_events.push_back(std::move(ev)); // within the reserved capacity
            } else {
                // An event beyond the limit is counted and given up, because adding it could
                // reallocate the list during rendering.
                ++m_dropped;
                RetireEvent(ev);
            }
        }
    }
    m_fetched.clear();
    return S_OK;
}

void CMixEngine::UpdateMusicPosition()
{
    // Looks for tempo events that cover the block's first frame. If none does, tempo and position
    // keep their last values; if several do, the last in the list wins.
    for (const CSmartPtr<CMixEvent>& p : m_events) {
        const CMixEvent& ev = *p;
        if (ev.m_kind != MIXEVENT_TEMPO || m_sampleCounter < ev.m_start || m_sampleCounter >= ev.End())
            continue;
        BEATMAP_SEGMENT segment;
        InitBeatTimeSegment(&segment);
        segment.mixStart = SamplesToMicroseconds(ev.m_start, kRate);
        segment.mixEnd = SamplesToMicroseconds(ev.End(), kRate);
        segment.start = CMusicTime(double(ev.m_startValue));
        segment.end = CMusicTime(double(ev.m_endValue));
        segment.tempoStart = ev.m_ratio;
        segment.tempoEnd = ev.m_ratio2;
        const LONGLONG now = SamplesToMicroseconds(m_sampleCounter, kRate);
        m_musicalPosition = segment.MixTimeToMusicTime(now).GetMeasures();
        // The factor 60 turns a tempo per second into one per minute: 2.0 becomes 120.
        m_tempoBpm = float(segment.GetTempoAt(CMusicTime(m_musicalPosition)) * 60.0);
    }
}

void CMixEngine::RenderChannels(float* block, int* hasAudio, int discontinuity, const CMixEventList* oldEvents)
{
    // The work buffers and m_restartBlock are shared by all channels, so the channels must render
    // one after another.
    for (const CSmartPtr<CMixEngineChannel>& channel : m_channels)
        channel->Render(block, kBlockFrames, hasAudio, m_sampleCounter, m_sampleCounter + kBlockFrames,
                        m_work[0].data(), m_work[1].data(), kWorkFrames, m_work[2].data(), discontinuity, m_tempoBpm,
                        m_events, m_musicalPosition, oldEvents, m_restartBlock.data());
}

void CMixEngine::AddNewChannels()
{
    if (m_pManager == nullptr)
        return;
    m_pManager->TakeNewSources(&m_newChannels);
    for (CSmartPtr<CMixEngineChannel>& channel : m_newChannels) {
        if (m_channels.size() >= kMaxChannels) {
            ++m_dropped;
            if (!m_pManager->Retire(channel))
                channel.Release();
            continue;
        }
        channel->GetSource()->Activate();
        // In track-id order (within the reserved capacity: no allocation).
        const int id = channel->GetSource()->GetTrackId();
        // upper_bound places a channel after those with the same track id: adding 3 to 1, 3, 3, 5
        // puts it at index 3. The list must already be sorted for this search.
        const auto at = std::upper_bound(m_channels.begin(), m_channels.end(), id,
                                         [](int v, const CSmartPtr<CMixEngineChannel>& c) {
                                             return v < c->GetSource()->GetTrackId();
                                         });
        m_channels.insert(at, std::move(channel));
    }
    m_newChannels.clear();
}

void CMixEngine::RemoveReleasedChannels()
{
    size_t keep = 0;
    for (size_t i = 0; i < m_channels.size(); ++i) {
        // A true result keeps the channel and a false one sends it away, whatever the name
        // suggests. Closing the gaps in order preserves the sorting that AddNewChannels relies on.
        if (m_channels[i]->TryRelease()) {
            if (keep != i)
                m_channels[keep] = std::move(m_channels[i]);
            ++keep;
        } else if (m_pManager == nullptr || !m_pManager->Retire(m_channels[i])) {
            m_channels[i].Release();
        }
    }
    m_channels.resize(keep);
}

HRESULT CMixEngine::IsReady()
{
    // An engine without a manager has nothing to wait for and reports ready.
    return m_pManager == nullptr || m_pManager->IsScrubReady() ? S_OK : S_FALSE;
}
