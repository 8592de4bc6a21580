// What a track takes from the analysis result of its music file, as a plain table of
// operations (no IUnknown part, never released by the receiver). The analysis library's
// result record is adapted to it with CTrackAnalysisResultOf, so the mix model does not
// depend on the analysis library. Positions are frames at the music file's sample rate.
#pragma once

#include "CCVString.h"
#include "WinTypes.h"

class ITrackAnalysisResult {
public:
    // TRUE when the result can be applied (the analysis completed).
    virtual BOOL IsValid() const = 0;
    // Tempo in BPM.
    virtual float GetTempo() const = 0;
    // which 0: first beat, 1: last beat. FALSE for other values.
    virtual BOOL GetBeatBound(INT64* position, short which) const = 0;
    // Counts through the intro positions, then the outro positions; *isIntro 1 for an intro
    // position. FALSE past both lists.
    virtual BOOL GetPositionAt(WORD index, INT64* position, int* isIntro) const = 0;
    // The index-th measure start of the grid; FALSE past the end.
    virtual BOOL GetGridListAt(INT64* position, int index) const = 0;
    // The analysis cache file the result belongs to.
    virtual CCVString GetPath() const = 0;

protected:
    ~ITrackAnalysisResult() = default;
};

// Adapts any record with the analysis result's operations (IsValid, GetTempo, GetBeatBound,
// GetPositionAt, GetGridListAt, GetPath) for the time of one call; holds a reference only.
template <class TResult>
class CTrackAnalysisResultOf final : public ITrackAnalysisResult {
public:
    explicit CTrackAnalysisResultOf(const TResult& result) : m_result(result) {}

    BOOL IsValid() const override { return m_result.IsValid(); }
    float GetTempo() const override { return m_result.GetTempo(); }
    BOOL GetBeatBound(INT64* position, short which) const override
    {
        int isFirst = 0;
        return m_result.GetBeatBound(position, &isFirst, which);
    }
    BOOL GetPositionAt(WORD index, INT64* position, int* isIntro) const override
    {
        return m_result.GetPositionAt(index, position, isIntro);
    }
    BOOL GetGridListAt(INT64* position, int index) const override { return m_result.GetGridListAt(position, index); }
    CCVString GetPath() const override { return m_result.GetPath(); }

private:
    const TResult& m_result;
};
