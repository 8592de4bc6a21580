// The timeline pane's record of one shown track: the edit copy the mix manager made of it (one
// reference held), its waveform plot (one reference and one use of the catalog's plot store)
// and the seen flag of the current rebuild. The pane gives the copy and the plot back to the
// engine before the record goes; the record itself only drops its references.
#pragma once

#include "CSmartPtr.h"
#include "CTrackInfo.h"
#include "ITrackPlot.h"

class CTimelineTrack {
public:
    CTimelineTrack() = default;
    CTimelineTrack(const CTimelineTrack&) = delete;
    CTimelineTrack& operator=(const CTimelineTrack&) = delete;

    int seen = 0;

    // Takes over the caller's references (either may be null).
    void SetCopy(CTrackInfo* copy) { m_copy = CSmartPtr<CTrackInfo>(copy); }
    void SetPlot(ITrackPlot* plot) { m_plot = CSmartPtr<ITrackPlot>(plot); }
    CTrackInfo* Copy() const { return m_copy.Get(); }
    ITrackPlot* Plot() const { return m_plot.Get(); }
    // The references are dropped; the caller has given them back to the engine first.
    void DropCopy() { m_copy.Release(); }
    void DropPlot() { m_plot.Release(); }

    // Each -1 without a copy.
    LONG TrackId() const;
    LONG EditId() const;
    LONG CatalogId() const;

private:
    CSmartPtr<CTrackInfo> m_copy;
    CSmartPtr<ITrackPlot> m_plot;
};
