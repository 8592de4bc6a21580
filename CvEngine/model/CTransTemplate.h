// A transition template: how one track hands over to the next. It says whether the two are
// beat-mixed, whether they overlap and whether a pause lies between them, and lists the volume
// and equaliser points to place at the end of the outgoing track (outro) and at the start of
// the incoming one (intro), at musical offsets. Read from the transitions file by
// CTransTemplateMgr; shared by reference count and not changed once loaded.
#pragma once

#include "CCVString.h"
#include "CMusicTime.h"
#include "CSmartPtrTarget.h"
#include "CVectorArray.h"
#include "WinTypes.h"

// Kind of a point the file gives no type for: a volume point (two of the level bits).
constexpr DWORD kTransitionLevelKind = 0x180;

struct TRANSITION_POINT {
    CMusicTime offset;  // from the start of the intro or the outro
    float gain = 0.0f;
    DWORD kind = kTransitionLevelKind; // kTransitionLevelKind or MARKER_KIND_TREBLE/_MID/_BASS
};

class CTransTemplate : public CSmartPtrTarget {
public:
    CTransTemplate() = default;

    const CCVString& GetName() const { return m_name; }
    void SetName(const CCVString& name) { m_name = name; }
    BOOL GetBeatmix() const { return m_beatmix; }
    void SetBeatmix(BOOL on) { m_beatmix = on; }
    BOOL GetOverlap() const { return m_overlap; }
    void SetOverlap(BOOL on) { m_overlap = on; }
    BOOL GetPause() const { return m_pause; }
    void SetPause(BOOL on) { m_pause = on; }

    // The points in file order.
    const CVectorArray<TRANSITION_POINT>& GetIntroPoints() const { return m_intro; }
    const CVectorArray<TRANSITION_POINT>& GetOutroPoints() const { return m_outro; }
    void AddIntroPoint(const TRANSITION_POINT& point) { m_intro.Add(point); }
    void AddOutroPoint(const TRANSITION_POINT& point) { m_outro.Add(point); }

    // The largest offset among the outro points; 0 when there are none or all are negative.
    // TRUE; FALSE only for a NULL out.
    BOOL GetOutroLength(CMusicTime* out) const;
    // TRUE when a point of the list has a kind bit of mask.
    BOOL IntroHasKind(DWORD mask) const;
    BOOL OutroHasKind(DWORD mask) const;

private:
    CCVString m_name;
    BOOL m_beatmix = FALSE;
    BOOL m_overlap = TRUE;
    BOOL m_pause = FALSE;
    CVectorArray<TRANSITION_POINT> m_intro;
    CVectorArray<TRANSITION_POINT> m_outro;
};
