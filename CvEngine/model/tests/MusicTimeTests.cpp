#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "Archive.h"
#include "CMusicTime.h"

namespace {

// ---- Quantize: one case per line ----

struct QuantizeCase {
    const char* id;
    double value;
    double unit;
    int mode;
    double expected;
};

class MusicTimeQuantize : public ::testing::TestWithParam<QuantizeCase> {};

TEST_P(MusicTimeQuantize, GivesGridPoint)
{
    const QuantizeCase& c = GetParam();
    CMusicTime q = CMusicTime::Quantize(CMusicTime(c.value), CMusicTime(c.unit), c.mode);
    EXPECT_EQ(q.GetMeasures(), c.expected) << c.id;

    // The in-place forms agree with the static one.
    CMusicTime v(c.value);
    switch (c.mode) {
    case kQuantizeNearest: v.QuantizeNearest(CMusicTime(c.unit)); break;
    case kQuantizeDown: v.QuantizeDown(CMusicTime(c.unit)); break;
    case kQuantizeUp: v.QuantizeUp(CMusicTime(c.unit)); break;
    default: return;
    }
    EXPECT_EQ(v.GetMeasures(), c.expected) << c.id;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MusicTimeQuantize,
    ::testing::Values(
        // The edge cases of the unit.
        QuantizeCase{"tie_goes_up_nearest", 0.375, 0.25, kQuantizeNearest, 0.5},
        QuantizeCase{"tie_down", 0.375, 0.25, kQuantizeDown, 0.25},
        QuantizeCase{"tie_up", 0.375, 0.25, kQuantizeUp, 0.5},
        QuantizeCase{"on_grid_up_stays", 0.5, 0.25, kQuantizeUp, 0.5},
        QuantizeCase{"negative_on_grid_up_moves", -0.5, 0.25, kQuantizeUp, -0.25},
        QuantizeCase{"zero_unit_nearest", 0.7, 0.0, kQuantizeNearest, 0.0},
        QuantizeCase{"zero_unit_down", 0.7, 0.0, kQuantizeDown, 0.0},
        QuantizeCase{"zero_unit_up", 0.7, 0.0, kQuantizeUp, 0.0},
        QuantizeCase{"zero_unit_other_mode", 0.7, 0.0, 7, 0.0},
        // Further cases.
        QuantizeCase{"nearest_below_half", 0.3, 0.25, kQuantizeNearest, 0.25},
        QuantizeCase{"nearest_negative", -0.3, 0.25, kQuantizeNearest, -0.25},
        QuantizeCase{"nearest_negative_tie_up", -0.375, 0.25, kQuantizeNearest, -0.25},
        QuantizeCase{"down_negative", -0.3, 0.25, kQuantizeDown, -0.5},
        QuantizeCase{"down_negative_on_grid", -0.5, 0.25, kQuantizeDown, -0.5},
        QuantizeCase{"up_negative_between", -0.3, 0.25, kQuantizeUp, -0.25},
        QuantizeCase{"up_zero", 0.0, 0.25, kQuantizeUp, 0.0},
        QuantizeCase{"unknown_mode", 0.3, 0.25, 3, 0.0},
        QuantizeCase{"measure_nearest", 2.6, 1.0, kQuantizeNearest, 3.0}),
    [](const ::testing::TestParamInfo<QuantizeCase>& info) { return std::string(info.param.id); });

// ---- Snap codes ----

struct NoteValueCase {
    int code;
    double unit; // NaN: unknown code, value unchanged
};

TEST(MusicTime, SetNoteValueTable)
{
    const NoteValueCase cases[] = {
        {1, 1.0},     {2, 2.0},     {4, 4.0},       {8, 8.0},         {9, 0.5},  {10, 0.25},
        {11, 0.125},  {12, 0.0625}, {13, 0.03125},  {0, NAN},         {3, NAN},  {5, NAN},
        {7, NAN},     {14, NAN},    {-1, NAN},
    };
    for (const NoteValueCase& c : cases) {
        CMusicTime t(1.75);
        HRESULT hr = t.SetNoteValue(c.code);
        if (std::isnan(c.unit)) {
            EXPECT_EQ(hr, E_INVALIDARG) << c.code;
            EXPECT_EQ(t.GetMeasures(), 1.75) << "unknown code " << c.code << " leaves the value";
        } else {
            EXPECT_EQ(hr, S_OK) << c.code;
            EXPECT_EQ(t.GetMeasures(), c.unit) << c.code;
        }
    }
}

// ---- Ticks and measure/beat labels ----

struct SplitCase {
    double value;
    LONGLONG measures;
    LONGLONG ticks;
};

TEST(MusicTime, SplitTicksTable)
{
    const SplitCase cases[] = {
        {-0.25, -1, 82944}, // edge case
        {1.25, 1, 27648},   // edge case
        {0.0, 0, 0},
        {-1.0, -1, 0},
        {-1.25, -2, 82944},
        {3.0 + 1.0 / 4096.0, 3, 27},
        {-1.0 / 4096.0, -1, 110592 - 27},
    };
    for (const SplitCase& c : cases) {
        LONGLONG m = 99;
        LONGLONG t = 99;
        CMusicTime(c.value).SplitTicks(&m, &t);
        EXPECT_EQ(m, c.measures) << c.value;
        EXPECT_EQ(t, c.ticks) << c.value;
    }
}

TEST(MusicTime, SplitTicksSaturatesHugeValues)
{
    LONGLONG m = 0;
    LONGLONG t = 0;
    CMusicTime(1e300).SplitTicks(&m, &t);
    EXPECT_EQ(m, std::numeric_limits<LONGLONG>::max() / 110592);
    CMusicTime(-1e300).SplitTicks(&m, &t);
    EXPECT_GE(t, 0);
    EXPECT_LT(t, 110592);
    CMusicTime(NAN).SplitTicks(&m, &t);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(t, 0);
}

struct MeasureBeatCase {
    double value;
    int measure;
    short beat;
};

TEST(MusicTime, GetMeasureBeatTable)
{
    const MeasureBeatCase cases[] = {
        {2.6, 2, 2}, // edge case: 2.6 rounds to 2.5
        {0.0, 0, 0},
        {0.99, 1, 0},
        {0.375, 0, 2}, // a tie rounds up
        {-0.25, -1, 3},
        {-0.1, 0, 0},
    };
    for (const MeasureBeatCase& c : cases) {
        int measure = 99;
        short beat = 99;
        CMusicTime(c.value).GetMeasureBeat(&measure, &beat);
        EXPECT_EQ(measure, c.measure) << c.value;
        EXPECT_EQ(beat, c.beat) << c.value;
    }
}

TEST(MusicTime, GetMeasureBeatSaturatesMeasure)
{
    int measure = 0;
    short beat = 0;
    CMusicTime(1e15).GetMeasureBeat(&measure, &beat);
    EXPECT_EQ(measure, std::numeric_limits<int>::max());
    CMusicTime(-1e15).GetMeasureBeat(&measure, &beat);
    EXPECT_EQ(measure, std::numeric_limits<int>::min());
}

// ---- DivRound ----

struct DivRoundCase {
    double value;
    double unit;
    int expected;
};

TEST(MusicTime, DivRoundTable)
{
    const DivRoundCase cases[] = {
        {-0.375, 0.25, -2}, // edge case
        {0.375, 0.25, 2},   // edge case
        {0.3, 0.25, 1},
        {-0.3, 0.25, -1},
        {0.0, 0.25, 0},
        {5.0, 0.0, 0},
        {1.0, 0.03125, 32},
        {1e300, 1.0, std::numeric_limits<int>::max()},
        {-1e300, 1.0, std::numeric_limits<int>::min()},
    };
    for (const DivRoundCase& c : cases)
        EXPECT_EQ(CMusicTime(c.value).DivRound(CMusicTime(c.unit)), c.expected) << c.value << " / " << c.unit;
}

// ---- The interface ----

TEST(MusicTime, GetValueSplitsTowardZero)
{
    CMusicTime t(-1.25); // edge case
    LONG whole = 0;
    float fraction = 0.0f;
    ASSERT_EQ(t.GetValue(&whole, &fraction), S_OK);
    EXPECT_EQ(whole, -1);
    EXPECT_EQ(fraction, -0.25f);

    CMusicTime(3.5).GetValue(&whole, &fraction);
    EXPECT_EQ(whole, 3);
    EXPECT_EQ(fraction, 0.5f);
    EXPECT_EQ(t.GetValue(nullptr, &fraction), E_INVALIDARG);
}

TEST(MusicTime, GetValueSaturatesOutsideLongRange)
{
    LONG whole = 0;
    float fraction = 0.0f;
    CMusicTime(1e12).GetValue(&whole, &fraction);
    EXPECT_EQ(whole, std::numeric_limits<LONG>::max());
    CMusicTime(-1e300).GetValue(&whole, &fraction);
    EXPECT_EQ(whole, std::numeric_limits<LONG>::min());
    EXPECT_EQ(fraction, -std::numeric_limits<float>::max());
    CMusicTime(NAN).GetValue(&whole, &fraction);
    EXPECT_EQ(whole, 0);
    EXPECT_TRUE(std::isnan(fraction));
}

TEST(MusicTime, SetValueAddsWholeAndFraction)
{
    CMusicTime t;
    EXPECT_EQ(t.SetValue(-2, 0.5f), S_OK);
    EXPECT_EQ(t.GetMeasures(), -1.5);
}

// A foreign implementation that can fail its read.
class FakeMusicTime : public IMusicTime {
public:
    HRESULT GetValue(LONG* whole, float* fraction) override
    {
        if (fail)
            return E_FAIL;
        *whole = w;
        *fraction = f;
        return S_OK;
    }
    HRESULT SetValue(LONG whole, float fraction) override
    {
        w = whole;
        f = fraction;
        return S_OK;
    }
    HRESULT CopyFrom(IMusicTime*) override { return E_NOTIMPL; }
    HRESULT CopyTo(IMusicTime*) override { return E_NOTIMPL; }

    bool fail = false;
    LONG w = 0;
    float f = 0.0f;
};

TEST(MusicTime, CopyAcrossTheInterface)
{
    FakeMusicTime foreign;
    foreign.w = 7;
    foreign.f = 0.25f;

    CMusicTime t;
    EXPECT_EQ(t.CopyFrom(&foreign), S_OK);
    EXPECT_EQ(t.GetMeasures(), 7.25);

    CMusicTime u(-3.75);
    EXPECT_EQ(u.CopyTo(&foreign), S_OK);
    EXPECT_EQ(foreign.w, -3);
    EXPECT_EQ(foreign.f, -0.75f);

    CMusicTime fromInterface(static_cast<IMusicTime*>(&foreign));
    EXPECT_EQ(fromInterface.GetMeasures(), -3.75);

    foreign.fail = true;
    CMusicTime kept(1.5);
    EXPECT_EQ(kept.CopyFrom(&foreign), E_FAIL);
    EXPECT_EQ(kept.GetMeasures(), 1.5);
    CMusicTime zero(static_cast<IMusicTime*>(&foreign));
    EXPECT_EQ(zero.GetMeasures(), 0.0);
    CMusicTime fromNull(static_cast<IMusicTime*>(nullptr));
    EXPECT_EQ(fromNull.GetMeasures(), 0.0);
    CMusicTime fromDerived(&foreign); // any implementation of the interface
    EXPECT_EQ(fromDerived.GetMeasures(), 0.0);
    EXPECT_EQ(CMusicTime(0).GetMeasures(), 0.0) << "a literal 0 is a value, not a null interface";
    EXPECT_EQ(kept.CopyFrom(nullptr), E_INVALIDARG);
    EXPECT_EQ(kept.CopyTo(nullptr), E_INVALIDARG);
}

TEST(MusicTime, CopyThroughInterfaceKeepsOnlyFloatFraction)
{
    // The interface carries the fraction as a float, so a copy through it rounds.
    CMusicTime source(0.1);
    CMusicTime target;
    ASSERT_EQ(target.CopyFrom(&source), S_OK);
    EXPECT_EQ(target.GetMeasures(), double(0.1f));
}

// ---- Arithmetic ----

TEST(MusicTime, ArithmeticAndComparisons)
{
    CMusicTime a(1.5);
    CMusicTime b(0.25);
    EXPECT_EQ((a + b).GetMeasures(), 1.75);
    EXPECT_EQ((a - b).GetMeasures(), 1.25);
    CMusicTime c = a;
    c += b;
    EXPECT_EQ(c.GetMeasures(), 1.75);
    c -= a;
    EXPECT_EQ(c.GetMeasures(), 0.25);
    EXPECT_TRUE(c == b);
    EXPECT_TRUE(a > b);
    EXPECT_TRUE(a >= a);
    EXPECT_FALSE(b > a);
    EXPECT_EQ(CMusicTime(1.5).MultiplyInt(-3).GetMeasures(), -4.5);
    EXPECT_EQ(CMusicTime(1.5).Multiply(0.5).GetMeasures(), 0.75);
    EXPECT_EQ(CMusicTime(2048.0).Div1024().GetMeasures(), 2.0);
}

TEST(MusicTime, BeatsAndRatios)
{
    CMusicTime t;
    EXPECT_EQ(t.GetMeasures(), 0.0);
    t.SetMeasuresBeats(3, 2);
    EXPECT_EQ(t.GetMeasures(), 3.5);
    t.SetMeasuresBeats(-1, 65535);
    EXPECT_EQ(t.GetMeasures(), -1.0 + 65535 * 0.25);
    EXPECT_EQ(CMusicTime(1.25).GetBeats(), 5.0);
    t.SetBeats(6.0);
    EXPECT_EQ(t.GetMeasures(), 1.5);

    t.SetRatio(3, 4);
    EXPECT_EQ(t.GetMeasures(), 0.75);
    t.SetRatio(5, 0);
    EXPECT_EQ(t.GetMeasures(), 0.75) << "a zero denominator leaves the value";
    EXPECT_EQ(CMusicTime(2.0).GetRatio(CMusicTime(3.0)), 1.5);
    EXPECT_EQ(CMusicTime(0.0).GetRatio(CMusicTime(3.0)), 0.0);
}

TEST(MusicTime, SerializeIsTheRawDouble)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        CMusicTime(-2.625).Serialize(ar);
        ar.Close();
    }
    ASSERT_EQ(file.GetLength(), 8u);
    double stored = 0.0;
    std::memcpy(&stored, file.GetBuffer(), 8);
    EXPECT_EQ(stored, -2.625);

    file.SeekToBegin();
    CArchive in(&file, CArchive::load);
    CMusicTime loaded;
    loaded.Serialize(in);
    EXPECT_EQ(loaded.GetMeasures(), -2.625);
    EXPECT_THROW(loaded.Serialize(in), CArchiveException);
    EXPECT_EQ(loaded.GetMeasures(), -2.625);
}

} // namespace
