// Two frame-position lists at one sample rate: the positions (onsets, or the eighth-note grid)
// and the measure starts, with the frame count of the audio and the step (positions per
// measure: 0 until the grid is built, then 8). Each analysis stage uses its own list and the
// finished lists are copied into the result record.
#pragma once

#include "CCVSimpleArray.h"
#include "CVectorArray.h"
#include "WinTypes.h"

class CPfBeatPattern;
class CPfPcmThumbnail;

class CPfBeatList {
public:
    // Both lists empty, step 0.
    CPfBeatList(UINT rate = 44100, INT64 length = 0);
    CPfBeatList(const CPfBeatList& other);
    CPfBeatList& operator=(const CPfBeatList& other);

    // *out = position / measure start index; FALSE (out untouched) past the end, for a
    // negative index or a NULL out.
    BOOL GetPosition(INT64* out, int index) const;
    BOOL GetMeasureStart(INT64* out, int index) const;
    void AddPosition(INT64 position) { m_positions.Add(position); }
    void AddMeasureStart(INT64 position) { m_measureStarts.Add(position); }
    // Appends every element of positions to the positions.
    void AppendPositions(const CVectorArray<INT64>& positions);
    void ClearPositions() { m_positions.RemoveAll(); }
    void ClearMeasureStarts() { m_measureStarts.RemoveAll(); }

    // Sorts both lists ascending.
    void Sort();
    // Sorts both lists, then keeps the first of every run of equal positions.
    void RemoveDuplicates();
    // *index = the position nearest to position (the lower index on equal distances). FALSE
    // (index untouched) when there are no positions.
    BOOL FindNearest(INT64 position, int* index) const;
    // Number of positions minus 1 (-1 when empty).
    int GetLastIndex() const { return static_cast<int>(m_positions.GetCount()) - 1; }
    // Frames in one measure at bpm and this list's rate (see ::FramesPerMeasure).
    INT64 FramesPerMeasure(float bpm) const;
    // Both lists, rate, length and step.
    void CopyFrom(const CPfBeatList& source);

    // Grid operations of the beat tracker (defined with it): fills gaps between grid positions
    // that are several periods apart, extends the grid to both ends of the audio, and measures
    // the loudness of every eighth-note step of the measure on an envelope.
    void FillGridGaps(float period);
    void ExtendGrid(float period, INT64 end);
    BOOL BuildBeatPattern(CPfPcmThumbnail* envelope, CPfBeatPattern* pattern);

    int GetPositionCount() const { return static_cast<int>(m_positions.GetCount()); }
    int GetMeasureStartCount() const { return static_cast<int>(m_measureStarts.GetCount()); }
    CCVSimpleArray<INT64>& Positions() { return m_positions; }
    const CCVSimpleArray<INT64>& Positions() const { return m_positions; }
    CCVSimpleArray<INT64>& MeasureStarts() { return m_measureStarts; }
    const CCVSimpleArray<INT64>& MeasureStarts() const { return m_measureStarts; }

    UINT GetSampleRate() const { return m_sampleRate; }
    void SetSampleRate(UINT rate) { m_sampleRate = rate; }
    INT64 GetLength() const { return m_length; }
    void SetLength(INT64 length) { m_length = length; }
    WORD GetStep() const { return m_step; }
    void SetStep(WORD step) { m_step = step; }

private:
    CCVSimpleArray<INT64> m_positions;
    CCVSimpleArray<INT64> m_measureStarts;
    UINT m_sampleRate = 44100;
    INT64 m_length = 0;
    WORD m_step = 0;
};
