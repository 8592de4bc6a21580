// The note detections of one track, strongest first (on equal strengths the later-added one
// first), owning them. Prune then thins them to one note per half second: each kept note
// suppresses the weaker ones within 500 ms of it.
//
// Detections arrive by the tens of thousands (several per zero crossing of the bass); they are
// gathered unordered and brought into strength order before the first read, which gives the
// order inserting each one in place would give. Not thread-safe: one owner (the analysis).
#pragma once

#include <vector>

#include "CVectorArray.h"
#include "WinTypes.h"

class CPfNoteDetection;

class CPfNoteMap {
public:
    CPfNoteMap();
    virtual ~CPfNoteMap();

    CPfNoteMap(const CPfNoteMap&) = delete;
    CPfNoteMap& operator=(const CPfNoteMap&) = delete;

    // Adds a detection of candidate index at time (microseconds) with strength.
    void Add(WORD index, INT64 time, float strength);
    // Keeps, in strength order, each detection that is more than 500000 us away from every
    // stronger detection kept before it; the others are deleted.
    void Prune();
    // *out = detection index in strength order (owned by the map, valid until the next Add,
    // Prune or the destructor): 0; 1 with *out untouched when index is out of range.
    int GetAt(int index, CPfNoteDetection** out);
    int GetCount() const { return m_detections.GetCount(); }
    // Strength of the weakest detection; 0 when the map is empty.
    float GetLastStrength();
    // Deletes every detection.
    void RemoveAll();

private:
    // Brings the detections added since the last call into strength order.
    void Order();

    CVectorArray<CPfNoteDetection*> m_detections;
    float m_lastStrength = 0.0f;
    LONG m_ordered = 0; // the first m_ordered detections are in strength order
};
