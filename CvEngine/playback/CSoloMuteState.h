// The solo state of the timeline's strips, which the mix manager consults when it decides
// which strips sound: while any strip is soloed only the soloed strips are audible, otherwise
// every strip that is not muted. Nothing here sets a mute flag (it stays 0). UI thread only.
#pragma once

#include "CVectorArray.h"
#include "WinTypes.h"

struct SOLOMUTE_STRIP {
    LONG solo;
    LONG mute;
    LONG audible;
};

class CSoloMuteState {
public:
    CSoloMuteState() = default;
    virtual ~CSoloMuteState() = default;

    // Every strip becomes {0, 0, 1}.
    void Reset();
    // Resizes to count strips (new strips {0, 0, 1}, strips past count dropped), then
    // recomputes the audible flags.
    void SetStripCount(unsigned count);
    unsigned GetStripCount() const { return unsigned(m_strips.GetCount()); }
    // Flips the strip's solo flag and recomputes; an index past the end is ignored.
    void ToggleSolo(unsigned index);
    // E_FAIL past the end (outs untouched), else S_OK. NULL outs are skipped.
    HRESULT GetStrip(unsigned index, int* solo, int* mute, int* audible) const;
    // The audible flag; 1 past the end.
    LONG IsAudible(unsigned index) const;

private:
    void Recompute();

    CVectorArray<SOLOMUTE_STRIP> m_strips;
};
