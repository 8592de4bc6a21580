/*
 * Plays a catalog item on the preview stream and turns the transport's play position into a
 * fraction of that item. The range filled in by the mix manager in Preview links the two halves:
 * GetPosition measures against it, and IsActive, MoveBy, SeekTo and Tick all decide by what
 * GetPosition returns. SetItem has to come before Play, since Preview passes on whatever item is
 * loaded. Changing the item or stopping empties the range, so an old range can't make the new item
 * look active.
 */
#include "CCatPreviewer.h"

#include <algorithm>

#include "CSmartPtr.h"
#include "IMixManager.h"
#include "IPlayManager.h"
#include "IUiUpdateQueue.h"

namespace {

// The engine part answering riid (the holder keeps the reference the query added), or an
// empty holder.
template <class T>
CSmartPtr<T> QueryPart(IUnknown* engine, REFIID riid)
{
    // The pointer comes back untyped and is cast straight to T, so riid must be the id of T's own
    // interface.
    void* object = nullptr;
    if (engine == nullptr || FAILED(engine->QueryInterface(riid, &object)) || object == nullptr)
        return CSmartPtr<T>();
    return CSmartPtr<T>(static_cast<T*>(object));
}

} // namespace

CCatPreviewer::CCatPreviewer(IUnknown* engine) : CUnknown(engine) {}

CCatPreviewer::~CCatPreviewer() = default;

HRESULT CCatPreviewer::NondelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualGUID(riid, IID_ICatPreviewer))
        return FinishQI(static_cast<ICatPreviewer*>(this), ppv);
    return CUnknown::NondelegatingQueryInterface(riid, ppv);
}

void CCatPreviewer::ClearRange()
{
    m_rangeStart = 0;
    m_rangeEnd = 0;
}

void CCatPreviewer::GetPlayRange(LONGLONG* start, LONGLONG* end) const
{
    if (start != nullptr)
        *start = m_rangeStart;
    if (end != nullptr)
        *end = m_rangeEnd;
}

void CCatPreviewer::PostState(LONG item)
{
    if (CSmartPtr<IUiUpdateQueue> queue = QueryPart<IUiUpdateQueue>(GetOuterUnknown(), IID_IUiUpdateQueue))
        queue->PostMessageW(UIUPDATE_PREVIEW_STATE, ULONG(item), UIUPDATE_COALESCE_PAIR);
}

HRESULT CCatPreviewer::SetItem(ULONG catalogId)
{
    // Loading the item that is already loaded leaves its preview list and range alone, so a
    // running preview goes on.
    if (LONG(catalogId) != m_item) {
        if (CSmartPtr<IMixManager> mix = QueryPart<IMixManager>(GetOuterUnknown(), IID_CMixManager)) {
            mix->ClearPreviewList();
            // The proxy-file worker prepares this item's file first.
            mix->SetPreviewTrack(LONG(catalogId));
        }
        ClearRange();
    }
    m_item = LONG(catalogId);
    return S_OK;
}

HRESULT CCatPreviewer::Stop()
{
    if (m_item != kNoItem) {
        if (CSmartPtr<IMixManager> mix = QueryPart<IMixManager>(GetOuterUnknown(), IID_CMixManager)) {
            mix->ClearPreviewList();
            mix->SetPreviewTrack(-1);
        }
        ClearRange();
        // Posted while m_item still holds the old id; a second Stop finds kNoItem and posts
        // nothing.
        PostState(m_item);
    }
    m_item = kNoItem;
    return S_OK;
}

HRESULT CCatPreviewer::GetItem(ULONG* catalogId)
{
    if (catalogId == nullptr)
        return E_POINTER;
    *catalogId = ULONG(m_item);
    // With nothing loaded the caller gets S_FALSE and the id 0xFFFFFFFF, which is -1 as a ULONG.
    return m_item == kNoItem ? S_FALSE : S_OK;
}

// *fraction is written only on S_OK. With a range of 1000 to 5000, position 2000 gives 0.25; both
// ends count as inside, so 5000 gives 1.0.
HRESULT CCatPreviewer::GetPosition(float* fraction)
{
    if (fraction == nullptr)
        return E_POINTER;
    CSmartPtr<IPlayManager> transport = QueryPart<IPlayManager>(GetOuterUnknown(), IID_IPlayManagerTransport);
    if (!transport)
        return E_FAIL;
    if (transport->IsPlayingNormal() != S_OK)
        return S_FALSE;
    LONGLONG p = 0;
    if (transport->GetPlayPosition(&p) != S_OK)
        return S_FALSE;
    // Outside the range the stream plays something else (the main mix, or nothing of ours).
    const LONGLONG length = m_rangeEnd - m_rangeStart;
    // The length test also keeps the division below from dividing by zero when the range is empty.
    if (length <= 0 || p < m_rangeStart || p > m_rangeEnd)
        return S_FALSE;
    *fraction = float(double(p - m_rangeStart) / double(length));
    return S_OK;
}

HRESULT CCatPreviewer::CanPreview()
{
    CSmartPtr<IPlayManager> transport = QueryPart<IPlayManager>(GetOuterUnknown(), IID_IPlayManagerTransport);
    // Only an exact S_FALSE from IsPerforming allows a preview; an error code counts as no.
    return transport && transport->IsPerforming() == S_FALSE ? S_OK : S_FALSE;
}

HRESULT CCatPreviewer::IsActive()
{
    float scratch = 0.0f;
    // Can also be E_FAIL when there is no transport, so callers compare with S_OK.
    return GetPosition(&scratch);
}

HRESULT CCatPreviewer::Preview(float fraction)
{
    CSmartPtr<IMixManager> mix = QueryPart<IMixManager>(GetOuterUnknown(), IID_CMixManager);
    if (!mix)
        return E_FAIL;
    return mix->PreviewCatalogItem(ULONG(m_item), fraction, &m_rangeStart, &m_rangeEnd);
}

HRESULT CCatPreviewer::Play()
{
    return Preview(0.0f);
}

HRESULT CCatPreviewer::Close()
{
    return Stop();
}

// When nothing is active the delta is dropped and the item starts from its beginning. Jog(-3) at
// 0.1 aims at -0.05 and is clamped to 0; SkipForward at 0.95 passes on 1.05 as it is.
void CCatPreviewer::MoveBy(float delta, bool clamp)
{
    if (IsActive() != S_OK) {
        Play();
        return;
    }
    // Only a position read now counts: S_FALSE leaves nothing to move from.
    float position = 0.0f;
    if (GetPosition(&position) != S_OK)
        return;
    float target = position + delta;
    if (clamp)
        target = std::clamp(target, 0.0f, 1.0f);
    SeekTo(target);
}

HRESULT CCatPreviewer::SkipForward()
{
    MoveBy(kSkipStep, false);
    return S_OK;
}

HRESULT CCatPreviewer::Refresh()
{
    return S_OK;
}

HRESULT CCatPreviewer::Jog(LONG steps)
{
    MoveBy(float(steps) * kJogStep, true);
    return S_OK;
}

HRESULT CCatPreviewer::SeekTo(float fraction)
{
    if (IsActive() != S_OK)
        return S_FALSE;
    return Preview(fraction);
}

void CCatPreviewer::Tick()
{
    if (m_item != kNoItem && IsActive() == S_OK)
        PostState(m_item);
}

HRESULT CCatPreviewer::OnItemRemoved(ULONG catalogId)
{
    // The kNoItem test comes first because an id of 0xFFFFFFFF would otherwise match the idle
    // value -1.
    if (m_item == kNoItem || LONG(catalogId) != m_item)
        return S_FALSE;
    Stop();
    return S_OK;
}
