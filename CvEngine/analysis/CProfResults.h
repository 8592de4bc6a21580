// The analysis result of one music file: tempo, key and mode, first and last beat, the measure
// grid, the intro and outro regions, twelve loudness marks, the loudness of the eight eighth-note
// steps of a measure (from two envelopes), level, length and bit rate. Every position is a
// signed 64-bit frame index at the record's sample rate.
//
// A value type: its owner constructs, copies (CopyFrom) and destroys it. Not locked; a record
// shared between threads is guarded by its owner (the results cache, the catalog).
//
// Stored form (the analysis cache file's 'prof' chunk), all values little-endian, no padding:
//   DWORD version (8 when writing; read and ignored), DWORD sample rate, float tempo,
//   float level, LONG reserved 1, LONG reserved 2, INT64 first beat, INT64 last beat,
//   INT64 length, LONG bit rate, the intro positions, outro positions, loudness marks and
//   measure starts (each DWORD count + count INT64), WORD key, WORD mode, pattern A and
//   pattern B (each DWORD count + count float). The path is never stored.
#pragma once

#include "CCVString.h"
#include "CPfBeatPattern.h"
#include "CVectorArray.h"
#include "ITrackAnalysisResult.h"
#include "WinTypes.h"

class CPfBeatList;
class IArchive;

// HRESULT_FROM_WIN32(ERROR_HANDLE_EOF): a stored record ended before its last field.
constexpr HRESULT PROF_E_TRUNCATED = static_cast<HRESULT>(0x80070026u);

// v moved from oldRate to newRate: v when the rates are equal, 0 when oldRate is 0, otherwise
// v * newRate / oldRate truncated toward zero. The product is formed in 128 bits and a quotient
// outside the 64-bit range saturates at INT64 min / max instead of overflowing.
INT64 RescaleFramePosition(UINT oldRate, UINT newRate, INT64 v);

class CProfResults {
public:
    static constexpr DWORD kStoredVersion = 8;

    // Every number 0, every list and both patterns empty, empty path.
    CProfResults();
    // Constructs the members, then CopyFrom(other).
    CProfResults(const CProfResults& other);
    CProfResults& operator=(const CProfResults& other);
    ~CProfResults();

    // Copies every field, both patterns, the path and the four lists.
    void CopyFrom(const CProfResults& source);

    // Writes the record when the archive is storing, else reads it (see the file comment).
    // Storing: S_OK; a failed write throws as IArchive::Write does.
    // Reading: S_OK for a whole record. When the chunk ends first: PROF_E_TRUNCATED; the fields
    // read so far hold their stored values, a list being read holds the values that were
    // there, and every later field keeps its value. No count in the record can make the reader
    // take more memory than the chunk's bytes. An I/O error throws as IArchive::Read does.
    // E_INVALIDARG for a NULL archive.
    HRESULT Serialize(IArchive* archive);
    // One list: DWORD count, then count INT64. Reading empties the list first; results as for
    // Serialize.
    static HRESULT SerializeList(IArchive* archive, CVectorArray<INT64>& list);

    // TRUE when sample rate, length and tempo are non-zero and the intro positions, outro
    // positions and loudness marks are all non-empty (the measure starts may be empty).
    BOOL IsValid() const;
    // TRUE for the record of a finished analysis: a valid one, or one that found no tempo (a
    // file too short to carry one): sample rate and length set, tempo 0. Such a record is a
    // result like any other and is kept, so the file is not analysed again.
    BOOL IsFinished() const;

    // index counts through the intro positions, then the outro positions: *position = that
    // position, *isIntro = 1 for an intro position, 0 for an outro one. FALSE (outputs
    // untouched) past both lists. Either output may be NULL.
    BOOL GetPositionAt(WORD index, INT64* position, int* isIntro) const;
    // which 0: the first beat with *isFirst = 1; which 1: the last beat with *isFirst = 0.
    // FALSE (outputs untouched) for any other value. Either output may be NULL.
    BOOL GetBeatBound(INT64* position, int* isFirst, short which) const;
    // Empties the intro and outro positions.
    void ClearPositionLists();
    void AddIntroPosition(INT64 position) { m_introPositions.Add(position); }
    void AddOutroPosition(INT64 position) { m_outroPositions.Add(position); }
    void AddLoudnessMark(INT64 position) { m_loudnessMarks.Add(position); }
    // *position = measure start index; FALSE (untouched) past the end or for a NULL output.
    BOOL GetGridListAt(INT64* position, int index) const;
    // The measure starts become a copy of the list's measure starts.
    void SetGridList(const CPfBeatList& list);
    // *key = pitch class 0..11 (0 = C), *mode = 1 minor, 2 major, 0 not estimated. Always 1.
    // Either output may be NULL.
    int GetKey(WORD* key, WORD* mode) const;
    void SetKey(WORD key, WORD mode)
    {
        m_key = key;
        m_mode = mode;
    }
    // Copies pattern A (spectral energy) and pattern B (bass level).
    void SetBeatPatterns(const CPfBeatPattern& a, const CPfBeatPattern& b);
    // Stores newRate and moves every position of the four lists and both beat bounds from
    // oldRate to newRate (RescaleFramePosition). The length is left as it is.
    void SetSampleRate(UINT newRate, UINT oldRate);
    static void RescaleList(CVectorArray<INT64>& list, UINT oldRate, UINT newRate);

    // Identical records: every stored field, both patterns, the four lists and the path. Floats
    // compare by their bits, so a stored-and-read record equals its source even for NaN.
    bool operator==(const CProfResults& other) const;
    bool operator!=(const CProfResults& other) const { return !(*this == other); }

    // Fields.
    const CVectorArray<INT64>& IntroPositions() const { return m_introPositions; }
    const CVectorArray<INT64>& OutroPositions() const { return m_outroPositions; }
    const CVectorArray<INT64>& LoudnessMarks() const { return m_loudnessMarks; }
    const CVectorArray<INT64>& MeasureStarts() const { return m_measureStarts; }
    CVectorArray<INT64>& IntroPositions() { return m_introPositions; }
    CVectorArray<INT64>& OutroPositions() { return m_outroPositions; }
    CVectorArray<INT64>& LoudnessMarks() { return m_loudnessMarks; }
    CVectorArray<INT64>& MeasureStarts() { return m_measureStarts; }

    INT64 GetFirstBeat() const { return m_firstBeat; }
    void SetFirstBeat(INT64 frame) { m_firstBeat = frame; }
    INT64 GetLastBeat() const { return m_lastBeat; }
    void SetLastBeat(INT64 frame) { m_lastBeat = frame; }
    float GetTempo() const { return m_tempo; }
    void SetTempo(float bpm) { m_tempo = bpm; }
    UINT GetSampleRate() const { return m_sampleRate; }
    // Sets the rate without moving any position (SetSampleRate moves them).
    void SetSampleRateOnly(UINT rate) { m_sampleRate = rate; }
    float GetLevel() const { return m_level; }
    void SetLevel(float level) { m_level = level; }
    LONG GetReserved1() const { return m_reserved1; }
    LONG GetReserved2() const { return m_reserved2; }
    void SetReserved(LONG reserved1, LONG reserved2)
    {
        m_reserved1 = reserved1;
        m_reserved2 = reserved2;
    }
    INT64 GetLength() const { return m_length; }
    void SetLength(INT64 frames) { m_length = frames; }
    WORD GetKeyValue() const { return m_key; }
    WORD GetMode() const { return m_mode; }
    const CPfBeatPattern& GetPatternA() const { return m_patternA; }
    const CPfBeatPattern& GetPatternB() const { return m_patternB; }
    LONG GetBitRate() const { return m_bitRate; }
    void SetBitRate(LONG bitsPerSecond) { m_bitRate = bitsPerSecond; }
    const CCVString& GetPath() const { return m_path; }
    void SetPath(const CCVString& path) { m_path = path; }

private:
    CVectorArray<INT64> m_introPositions;  // list 0: start and end of the mix-in region
    CVectorArray<INT64> m_outroPositions;  // list 1: start and end of the mix-out region
    CVectorArray<INT64> m_loudnessMarks;   // list 2: twelve marks, the first at the first beat
    CVectorArray<INT64> m_measureStarts;   // list 3: anchors of the regular grid stretches
    INT64 m_firstBeat = 0;
    INT64 m_lastBeat = 0;
    float m_tempo = 0.0f;  // beats per minute
    UINT m_sampleRate = 0;
    float m_level = 0.0f;  // largest one-measure mean of the smoothed spectral envelope
    LONG m_reserved1 = 0;
    LONG m_reserved2 = 0;
    INT64 m_length = 0;  // frames
    WORD m_key = 0;
    WORD m_mode = 0;
    CPfBeatPattern m_patternA;
    CPfBeatPattern m_patternB;
    LONG m_bitRate = 0;
    CCVString m_path;  // the cache file it was read from or written to
};

// The one adapter through which a track takes an analysis result record
// (CTrackInfo::ApplyAnalysis and the anchor and template operations): it holds a reference to
// the record for the time of the call.
using CProfResultsTrackAnalysis = CTrackAnalysisResultOf<CProfResults>;
