/*
 * Answers queries about a transition template by scanning its point lists afresh on each call,
 * changing nothing in the template.
 */
#include "CTransTemplate.h"

namespace {

// One shared bit is enough: mask 0x100 matches a point of kind 0x180, while mask 0 matches none.
BOOL HasKind(const CVectorArray<TRANSITION_POINT>& points, DWORD mask)
{
    for (const TRANSITION_POINT& point : points)
        if ((point.kind & mask) != 0)
            return TRUE;
    return FALSE;
}

} // namespace

BOOL CTransTemplate::GetOutroLength(CMusicTime* out) const
{
    if (out == nullptr)
        return FALSE;
    // Points may come in any order, so all are compared: 1.5, 4 and 2 measures give 4.
    double longest = 0.0;
    for (const TRANSITION_POINT& point : m_outro)
        if (point.offset.GetMeasures() > longest)
            longest = point.offset.GetMeasures();
    out->SetMeasures(longest);
    return TRUE;
}

BOOL CTransTemplate::IntroHasKind(DWORD mask) const
{
    return HasKind(m_intro, mask);
}

BOOL CTransTemplate::OutroHasKind(DWORD mask) const
{
    return HasKind(m_outro, mask);
}
