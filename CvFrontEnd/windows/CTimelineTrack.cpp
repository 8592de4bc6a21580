/*
 * Each getter asks the held edit copy for one of its ids; without a copy the call is skipped and
 * the starting -1 comes back, as after failure.
 */
#include "CTimelineTrack.h"

LONG CTimelineTrack::TrackId() const
{
    LONG id = -1;
    if (m_copy && FAILED(static_cast<ITrackDisplayItem*>(m_copy.Get())->GetTrackId(&id)))
        return -1;
    return id;
}

LONG CTimelineTrack::EditId() const
{
    LONG id = -1;
    if (m_copy && FAILED(static_cast<ITrackEditItem*>(m_copy.Get())->GetEditId(&id)))
        return -1;
    return id;
}

LONG CTimelineTrack::CatalogId() const
{
    LONG id = -1;
    if (m_copy && FAILED(static_cast<ITrackDisplayItem*>(m_copy.Get())->GetCatalogId(&id)))
        return -1;
    return id;
}
