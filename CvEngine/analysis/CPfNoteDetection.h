// One bass note found by the note detector: which of the 24 candidate pitches (0 = C1 .. 23 =
// B2) repeated at a zero crossing, when, and how closely the waveform repeated.
#pragma once

#include "WinTypes.h"

class CPfNoteDetection {
public:
    CPfNoteDetection() = default;
    CPfNoteDetection(INT64 timeMicroseconds, WORD candidateIndex, float strength)
        : m_time(timeMicroseconds), m_index(candidateIndex), m_strength(strength)
    {
    }

    INT64 GetTime() const { return m_time; }      // microseconds from the start of the track
    WORD GetIndex() const { return m_index; }     // candidate 0..23; pitch class = index mod 12
    float GetStrength() const { return m_strength; }

private:
    INT64 m_time = 0;
    WORD m_index = 0;
    float m_strength = 0.0f;
};
