// One track of a mix. So far this holds only what the track objects, layers and template
// need of it: the track id, the layers and the beat template. The rest of the record (file,
// tempo, key, blend and transition settings, beat map, effects, archive and chunk forms)
// joins this class.
//
// Reference counted (created with count 1, freed through Release). Not locked: used on the
// UI thread.
#pragma once

#include "CTrackLayerContainer.h"
#include "CTrackTemplate.h"
#include "CUnknownStandAlone.h"

class CTrackInfo : public CUnknownStandAlone {
public:
    // Track id -1, one empty layer, an empty template.
    CTrackInfo() = default;
    ~CTrackInfo() override = default;

    LONG GetTrackId() const { return m_trackId; }
    // Also the template's copy of the id.
    void SetTrackId(LONG id)
    {
        m_trackId = id;
        m_template.SetTrackId(id);
    }
    BOOL HasTrackId() const { return m_trackId != -1 ? TRUE : FALSE; }

    CTrackLayerContainer& GetLayers() { return m_layers; }
    const CTrackLayerContainer& GetLayers() const { return m_layers; }
    CTrackTemplate& GetTemplate() { return m_template; }
    const CTrackTemplate& GetTemplate() const { return m_template; }

private:
    LONG m_trackId = -1;
    CTrackLayerContainer m_layers;
    CTrackTemplate m_template;
};
