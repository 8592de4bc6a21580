/*
 * Keeps solo and mute flags per strip and derives audibility from them. Resizing the list or
 * toggling a solo recomputes every strip, so readers just fetch the stored result.
 */
#include "CSoloMuteState.h"

void CSoloMuteState::Reset()
{
    for (SOLOMUTE_STRIP& s : m_strips)
        s = {0, 0, 1};
}

void CSoloMuteState::SetStripCount(unsigned count)
{
    // The list is indexed by 32-bit counts.
    const LONG wanted = count > 0x7FFFFFFFu ? 0x7FFFFFFF : LONG(count);
    const LONG old = m_strips.GetCount();
    m_strips.SetSize(wanted);
    // Existing strips keep their flags; growing from 2 to 4 initialises indexes 2 and 3.
    for (LONG i = old; i < wanted; ++i)
        m_strips[i] = {0, 0, 1};
    Recompute();
}

void CSoloMuteState::ToggleSolo(unsigned index)
{
    if (index >= GetStripCount())
        return;
    SOLOMUTE_STRIP& s = m_strips[LONG(index)];
    s.solo = s.solo ? 0 : 1;
    Recompute();
}

HRESULT CSoloMuteState::GetStrip(unsigned index, int* solo, int* mute, int* audible) const
{
    if (index >= GetStripCount())
        return E_FAIL;
    const SOLOMUTE_STRIP& s = m_strips[LONG(index)];
    if (solo)
        *solo = s.solo;
    if (mute)
        *mute = s.mute;
    if (audible)
        *audible = s.audible;
    return S_OK;
}

LONG CSoloMuteState::IsAudible(unsigned index) const
{
    // An unknown strip counts as audible, whereas GetStrip fails for it.
    if (index >= GetStripCount())
        return 1;
    return m_strips[LONG(index)].audible;
}

void CSoloMuteState::Recompute()
{
    bool anySolo = false;
    for (const SOLOMUTE_STRIP& s : m_strips)
        anySolo = anySolo || s.solo != 0;
    // One solo anywhere overrides mute: a strip both soloed and muted is audible.
    for (SOLOMUTE_STRIP& s : m_strips)
        s.audible = anySolo ? (s.solo != 0) : (s.mute == 0);
}
