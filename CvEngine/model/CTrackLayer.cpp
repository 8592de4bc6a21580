/*
 * Joins an object container and a beat map into one reference-counted layer. Object edits run on
 * the source time axis, so calls that take mix time go through the map first and reach the
 * container only once the conversion has succeeded. Calls that take source time go straight to the
 * container. Copying, comparing and serializing handle both members, objects first.
 */
#include "CTrackLayer.h"

#include <new>

#include "Archive.h"
#include "CSegment.h"
#include "TimeBounds.h"

namespace {

// True for the two sentinel times that mark a span as unbounded; they are limits rather than
// positions on the mix axis.
bool IsOpenBound(LONGLONG t)
{
    return t == CV_TIME_LOWER_BOUND || t == CV_TIME_UPPER_BOUND;
}

} // namespace

CTrackLayer::CTrackLayer() = default;

CTrackLayer::~CTrackLayer() = default;

HRESULT CTrackLayer::InternalQueryInterface(REFIID riid, void** ppv)
{
    // The cast selects the ITrackLayer base, since the class has two bases and the caller will use
    // the pointer as that interface. On a mismatch *ppv is left as it was.
    if (riid == IID_ITrackLayer) {
        *ppv = static_cast<ITrackLayer*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

// ---- ITrackLayer ----

HRESULT CTrackLayer::GetMarker(int index, DWORD kindMask, ITrackMarker** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    ITrackMarker* marker = nullptr;
    if (!m_objects.GetMarker(index, kindMask, &marker, this))
        return E_FAIL;
    // The caller gets its own reference and must release it. On the failure paths above, *out is
    // not written.
    marker->AddRef();
    *out = marker;
    return S_OK;
}

HRESULT CTrackLayer::GetRange(int index, DWORD kindMask, ITrackRange** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    ITrackRange* range = nullptr;
    if (!m_objects.GetRange(index, kindMask, &range, this))
        return E_FAIL;
    range->AddRef();
    *out = range;
    return S_OK;
}

HRESULT CTrackLayer::SourceToMixTime(LONGLONG source, LONGLONG* mix)
{
    return m_map.SourceToMixTime(source, mix);
}

HRESULT CTrackLayer::MixToSourceTime(LONGLONG mix, LONGLONG* source)
{
    return m_map.MixToSourceTime(mix, source);
}

HRESULT CTrackLayer::MixTimeToFilePosition(LONGLONG mix, LONGLONG* filePosition)
{
    if (filePosition == nullptr)
        return E_INVALIDARG;
    // Two conversions in sequence: the map takes mix to source, then the container takes source to
    // a file position. Failure of either gives E_FAIL.
    LONGLONG source = 0;
    if (FAILED(m_map.MixToSourceTime(mix, &source)))
        return E_FAIL;
    return m_objects.SourceTimeToFilePosition(source, filePosition) ? S_OK : E_FAIL;
}

HRESULT CTrackLayer::Clone(ITrackLayer** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    // The new layer starts with count 1, which becomes the caller's reference on success; on
    // failure the single Release destroys the partial copy.
    CTrackLayer* copy = new (std::nothrow) CTrackLayer;
    if (copy == nullptr)
        return E_FAIL;
    try {
        if (FAILED(copy->CopyFrom(*this))) {
            copy->Release();
            return E_FAIL;
        }
    } catch (const std::bad_alloc&) {
        // An allocation exception is turned into a result here so that it does not cross the
        // interface boundary.
        copy->Release();
        return E_FAIL;
    }
    *out = copy;
    return S_OK;
}

// ---- Layer operations ----

void CTrackLayer::Serialize(CArchive& ar)
{
    // This order is the stream layout. Swapping the two calls would misread archives already
    // written.
    m_objects.Serialize(ar);
    m_map.Serialize(ar);
}

HRESULT CTrackLayer::CopyFrom(const CTrackLayer& other)
{
    if (&other == this)
        return S_OK;
    // Objects go first because their copy can report failure; the map is then still the old one.
    const HRESULT hr = m_objects.CopyFrom(other.m_objects);
    if (FAILED(hr))
        return hr;
    m_map.CopyFrom(other.m_map);
    return S_OK;
}

BOOL CTrackLayer::IsEqual(const CTrackLayer& other) const
{
    return m_objects.IsEqual(other.m_objects) && m_map.IsEqual(other.m_map) ? TRUE : FALSE;
}

HRESULT CTrackLayer::GetMixStart(LONGLONG* out) const
{
    if (out == nullptr)
        return E_INVALIDARG;
    return m_map.GetMixStart(out);
}

HRESULT CTrackLayer::GetMixEnd(LONGLONG* out) const
{
    if (out == nullptr)
        return E_INVALIDARG;
    return m_map.GetMixEnd(out);
}

HRESULT CTrackLayer::GetGridTimes(int snapCode, std::vector<LONGLONG>& sourceTimes,
                                  std::vector<LONGLONG>& mixTimes) const
{
    return m_map.GetGridTimes(snapCode, sourceTimes, mixTimes);
}

HRESULT CTrackLayer::SplitAtMixTime(LONGLONG mix, IMusicTime* afterStart)
{
    LONGLONG s = 0;
    // For example, if mix converts to s = 1000, the span passed below is 1001 to 1000, which
    // removes nothing but splits a segment covering 500 to 2000 into 500 to 1000 and 1001 to 2000.
    if (FAILED(m_map.MixToSourceTime(mix, &s)))
        return E_FAIL;
    // An empty span just after s: the segments crossing s are cut after it.
    return m_objects.RemoveSpan(CvTimeAdd(s, 1), s, afterStart, afterStart, TRACKOBJ_TYPEMASK_SEGMENTS,
                                TRACKOBJ_KINDMASK_ALL, TRACKOBJ_ANY_EFFECT, 0);
}

HRESULT CTrackLayer::RemoveSourceSpan(LONGLONG from, LONGLONG to, IMusicTime* afterStart)
{
    return m_objects.RemoveSpan(from, to, afterStart, afterStart, TRACKOBJ_TYPEMASK_SEGMENTS, TRACKOBJ_KINDMASK_ALL,
                                TRACKOBJ_ANY_EFFECT, 0);
}

HRESULT CTrackLayer::RemoveSourceSpanOfType(LONGLONG from, LONGLONG to, DWORD typeMask)
{
    return m_objects.RemoveSpan(from, to, nullptr, nullptr, typeMask, TRACKOBJ_KINDMASK_ALL, TRACKOBJ_ANY_EFFECT, 0);
}

HRESULT CTrackLayer::RemoveMixSpan(LONGLONG from, LONGLONG to, IMusicTime* ignored, IMusicTime* afterStart,
                                   DWORD typeMask, DWORD kindMask, LONG effectKey, LONG paramIndex)
{
    LONGLONG sourceFrom = from;
    LONGLONG sourceTo = to;
    // TRUE lets a caller pass an open bound to mean everything on that side.
    if (FAILED(MixSpanToSource(from, to, TRUE, &sourceFrom, &sourceTo)))
        return E_FAIL;
    return m_objects.RemoveSpan(sourceFrom, sourceTo, ignored, afterStart, typeMask, kindMask, effectKey, paramIndex);
}

HRESULT CTrackLayer::MixSpanToSource(LONGLONG from, LONGLONG to, BOOL keepOpenBounds, LONGLONG* sourceFrom,
                                     LONGLONG* sourceTo) const
{
    if (sourceFrom == nullptr || sourceTo == nullptr)
        return E_INVALIDARG;
    // Results are gathered in locals so that neither output changes unless both bounds convert.
    // With keepOpenBounds set, a span from CV_TIME_LOWER_BOUND to 5000 sends only 5000 through the
    // map.
    LONGLONG a = from;
    LONGLONG b = to;
    if (!(keepOpenBounds && IsOpenBound(from)) && FAILED(m_map.MixToSourceTime(from, &a)))
        return E_FAIL;
    if (!(keepOpenBounds && IsOpenBound(to)) && FAILED(m_map.MixToSourceTime(to, &b)))
        return E_FAIL;
    *sourceFrom = a;
    *sourceTo = b;
    return S_OK;
}

HRESULT CTrackLayer::CutAndCloseMix(LONGLONG from, LONGLONG to)
{
    LONGLONG sourceFrom = 0;
    LONGLONG sourceTo = 0;
    // FALSE sends even the open bounds through the map, unlike RemoveMixSpan.
    if (FAILED(MixSpanToSource(from, to, FALSE, &sourceFrom, &sourceTo)))
        return E_FAIL;
    return m_objects.CutAndClose(sourceFrom, sourceTo);
}

void CTrackLayer::RemoveMatching(DWORD typeMask, DWORD kindMask, LONG effectKey, LONG paramIndex)
{
    m_objects.RemoveMatching(typeMask, kindMask, effectKey, paramIndex);
}

HRESULT CTrackLayer::InsertGap(CTrackLayer* layer, LONGLONG time, LONGLONG length)
{
    if (layer == nullptr)
        return E_INVALIDARG;
    // The time and length are on the source axis; the layer's beat map is not adjusted.
    return layer->m_objects.InsertGap(time, length);
}

HRESULT CTrackLayer::AppendObjectsShifted(CTrackLayer* destination, const CTrackLayer* source, LONGLONG delta)
{
    if (destination == nullptr || source == nullptr)
        return E_INVALIDARG;
    // Objects of all types are appended with delta applied; neither layer's map is consulted or
    // changed.
    return destination->m_objects.AppendShiftedFrom(source->m_objects, delta, TRACKOBJ_TYPEMASK_ALL);
}
