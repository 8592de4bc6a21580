// A musical position or length: how far along the bar grid something lies, independent of
// tempo. One double counted in whole measures of four beats (one beat = 0.25, one sixteenth
// note = 0.0625); negative values lie before the start. Beat-time maps convert it to and from
// microseconds; the timeline, snapping, transitions and loop lengths are all counted in it.
#pragma once

#include <type_traits>

#include "IMusicTime.h"
#include "WinTypes.h"

class CArchive;

// Ticks of the display grid: a measure is split into 110592 ticks, a beat into 27648.
constexpr LONGLONG kMusicTicksPerMeasure = 110592;
constexpr LONGLONG kMusicTicksPerBeat = 27648;

// Snap unit codes, shared by snapping and quantising: 1, 2, 4 and 8 mean that many measures;
// 9 to 13 mean 1/2, 1/4 (one beat), 1/8, 1/16 and 1/32 of a measure.
enum MusicSnapUnit : int {
    kSnapUnit1Measure = 1,
    kSnapUnit2Measures = 2,
    kSnapUnit4Measures = 4,
    kSnapUnit8Measures = 8,
    kSnapUnitHalf = 9,
    kSnapUnitBeat = 10,
    kSnapUnitEighth = 11,
    kSnapUnitSixteenth = 12,
    kSnapUnitThirtySecond = 13,
};

// Quantising modes of CMusicTime::Quantize.
enum MusicQuantizeMode : int {
    kQuantizeNearest = 0,
    kQuantizeDown = 1,
    kQuantizeUp = 2,
};

class CMusicTime final : public IMusicTime {
public:
    CMusicTime() = default;
    CMusicTime(const CMusicTime& other) : IMusicTime(), m_value(other.m_value) {}
    explicit CMusicTime(double measures) : m_value(measures) {}
    // 0, then the source's value when it can be read (it stays 0 when the read fails or the
    // source is null). A template only so that CMusicTime(0) means 0 measures, not a null
    // interface.
    template <class T, std::enable_if_t<std::is_base_of_v<IMusicTime, T>, int> = 0>
    explicit CMusicTime(T* source)
    {
        ReadFrom(source);
    }
    ~CMusicTime() = default;

    CMusicTime& operator=(const CMusicTime& other)
    {
        m_value = other.m_value;
        return *this;
    }

    // IMusicTime. GetValue saturates the whole part to the 32-bit range (the fraction then
    // carries the rest) and gives whole 0 for NaN. A null pointer gives E_INVALIDARG.
    HRESULT GetValue(LONG* whole, float* fraction) override;
    HRESULT SetValue(LONG whole, float fraction) override;
    HRESULT CopyFrom(IMusicTime* source) override;
    HRESULT CopyTo(IMusicTime* target) override;

    double GetMeasures() const { return m_value; }
    void SetMeasures(double measures) { m_value = measures; }

    // value = measures + beats x 0.25.
    void SetMeasuresBeats(int measures, WORD beats);
    double GetBeats() const { return m_value * 4.0; }
    void SetBeats(double beats) { m_value = beats * 0.25; }

    // Sets the value to the unit of a snap code (MusicSnapUnit). S_OK; an unknown code leaves
    // the value unchanged and gives E_INVALIDARG.
    HRESULT SetNoteValue(int code);

    // value = numerator / denominator as doubles; unchanged when the denominator is 0.
    void SetRatio(LONGLONG numerator, LONGLONG denominator);
    // other / this; 0 when this is 0.
    double GetRatio(const CMusicTime& other) const;

    // t = value x 110592 truncated toward zero (saturated to 64 bits); measures and ticks are
    // t divided with floor semantics, so 0 <= ticks < 110592 also for negative values.
    void SplitTicks(LONGLONG* measures, LONGLONG* ticks) const;
    // The value rounded to the nearest beat, as a whole measure (saturated to int) and the
    // beat inside it (0 to 3).
    void GetMeasureBeat(int* measure, short* beat) const;

    CMusicTime operator+(const CMusicTime& other) const { return CMusicTime(m_value + other.m_value); }
    CMusicTime operator-(const CMusicTime& other) const { return CMusicTime(m_value - other.m_value); }
    CMusicTime& operator+=(const CMusicTime& other)
    {
        m_value += other.m_value;
        return *this;
    }
    CMusicTime& operator-=(const CMusicTime& other)
    {
        m_value -= other.m_value;
        return *this;
    }

    // In place: value x n, value x f, value / 1024.
    CMusicTime& MultiplyInt(int n)
    {
        m_value *= n;
        return *this;
    }
    CMusicTime& Multiply(double f)
    {
        m_value *= f;
        return *this;
    }
    CMusicTime& Div1024()
    {
        m_value /= 1024.0;
        return *this;
    }

    // Exact comparisons of the doubles.
    bool operator==(const CMusicTime& other) const { return m_value == other.m_value; }
    bool operator!=(const CMusicTime& other) const { return !(m_value == other.m_value); }
    bool operator>(const CMusicTime& other) const { return m_value > other.m_value; }
    bool operator>=(const CMusicTime& other) const { return m_value >= other.m_value; }
    bool operator<(const CMusicTime& other) const { return m_value < other.m_value; }
    bool operator<=(const CMusicTime& other) const { return m_value <= other.m_value; }

    // The number of units in the value, rounded half away from zero and truncated to int
    // (saturated); 0 when the unit is 0.
    int DivRound(const CMusicTime& unit) const;

    // The 8-byte double, stored or loaded as is. Archive errors pass through as exceptions.
    void Serialize(CArchive& ar);

    // The value moved onto the grid of the unit (MusicQuantizeMode). A zero unit or an unknown
    // mode gives 0. Nearest: a tie goes up. Down: the grid point at or below (a negative value
    // that division noise puts exactly on the upper point stays there). Up: the grid point at
    // or above for values of 0 or more; a negative value always moves to the next point up,
    // even when it lies on the grid.
    static CMusicTime Quantize(const CMusicTime& value, const CMusicTime& unit, int mode);
    void QuantizeNearest(const CMusicTime& unit) { *this = Quantize(*this, unit, kQuantizeNearest); }
    void QuantizeDown(const CMusicTime& unit) { *this = Quantize(*this, unit, kQuantizeDown); }
    void QuantizeUp(const CMusicTime& unit) { *this = Quantize(*this, unit, kQuantizeUp); }

private:
    void ReadFrom(IMusicTime* source);

    double m_value = 0.0;
};
