// The layers of one track, front to back (a lower index is in front). A track always has at
// least one layer: the constructor makes one, and every operation that drops layers keeps
// the first (an archive record may say 0 layers; GetFirstLayerObjects then answers NULL).
//
// The RIFF form ("TKLY" lists of object chunks) carries the objects only; the layers' beat
// maps are rebuilt from the track template after loading. The archive form carries both.
// Not locked: used on the UI thread.
#pragma once

#include "CTrackLayer.h"
#include "CUPtrContainer.h"
#include "WinTypes.h"

class CArchive;
class CTrackObjContainer;
class IRiffStream;

// The older file layout whose track objects stand directly in the track's list.
constexpr DWORD TRACKLAYERS_VERSION_NOLAYERS = 0x40005;

class CTrackLayerContainer {
public:
    // One empty layer.
    CTrackLayerContainer();
    // RemoveObjects(-1, -1), then releases the layers.
    virtual ~CTrackLayerContainer();
    CTrackLayerContainer(const CTrackLayerContainer&) = delete;
    CTrackLayerContainer& operator=(const CTrackLayerContainer&) = delete;

    unsigned GetCount() const { return m_layers.GetCount(); }
    // The layer without an added reference; FALSE past the end.
    BOOL GetLayer(unsigned index, CTrackLayer** out) const;
    // Appends a new empty layer; *out (when not NULL) receives it without an added
    // reference. E_FAIL when it cannot be made.
    HRESULT AddLayer(CTrackLayer** out);
    // The first layer's objects; NULL without layers.
    CTrackObjContainer* GetFirstLayerObjects() const;
    // Type -1: releases every layer but the first and empties the first. Otherwise removes
    // the matching objects from every layer.
    void RemoveObjects(DWORD typeMask, DWORD kindMask);
    // The earliest layer mix start / latest layer mix end over the layers whose map is not
    // empty; E_FAIL when no layer gives a value.
    HRESULT GetMixStart(LONGLONG* out) const;
    HRESULT GetMixEnd(LONGLONG* out) const;
    void ClearObjectIds();
    void RemoveObjectById(LONG id);
    BOOL HasObject(LONG id) const;
    // Adds layers until this has as many as other, then for each layer index clones other's
    // object with the id into the same layer.
    HRESULT CopyObjectById(LONG id, const CTrackLayerContainer& other);
    // For each layer of other: one with segments gives a new layer with clones of all its
    // objects moved by delta; one without gives its objects (moved by delta) to the first.
    HRESULT AppendShiftedFrom(const CTrackLayerContainer& other, LONGLONG delta);
    // For each layer of other whose mix range overlaps [from, to]: the layer of the same
    // index (made when missing) receives other's objects clipped to that mix span converted
    // to other's source time, and a copy of other's map. E_FAIL when a bound cannot be
    // converted in some layer; a failure changes no layer.
    HRESULT CopyMixRange(const CTrackLayerContainer& other, LONGLONG from, LONGLONG to);
    // Appends each layer of other that holds objects as a new layer with clones of them.
    HRESULT AppendNonEmptyLayers(const CTrackLayerContainer& other);
    // When the first layer holds no segment, the first later layer with segments is copied
    // into it and emptied; then every later layer without a segment is released.
    HRESULT CompactLayers();
    // Releases every layer but the first.
    void ResetLayers();
    // The layer list becomes copies of other's layers (existing ones overwritten in place,
    // missing ones made, surplus ones released).
    HRESULT CopyFrom(const CTrackLayerContainer& other);
    BOOL IsEqual(const CTrackLayerContainer& other) const;

    // The layer count (uint32) and each layer (CTrackLayer::Serialize). Loading is all or
    // nothing: a count the data cannot hold throws CArchiveException(endOfFile) before any
    // layer is made, and a layer that fails to load leaves the old layers in place while the
    // exception passes on.
    void Serialize(CArchive& ar);
    // Reads the layers from the stream's current (track) list: first RemoveObjects(-1, -1);
    // for TRACKLAYERS_VERSION_NOLAYERS the object chunks of the list go into the first layer;
    // otherwise every child list "TKLY" fills a layer (the first the existing one, each
    // further one a new layer). The first failure of an object read is returned (the layers
    // read so far stay).
    HRESULT LoadRiff(IRiffStream* reader, DWORD version);
    // One list "TKLY" per layer with its object chunks; with alsoFlat the objects once more
    // directly in the current list (only the first layer's with firstOnly).
    HRESULT SaveRiff(IRiffStream* writer, BOOL alsoFlat, BOOL firstOnly) const;

private:
    CUPtrContainer<CTrackLayer> m_layers;
};
