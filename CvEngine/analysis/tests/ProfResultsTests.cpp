// The analysis result record: value semantics, the operations the mix model and library use,
// its stored form in a chunk (byte layout, round trips, damaged and truncated records), and the
// two records it is built from (beat pattern, beat list).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "CPfBeatList.h"
#include "CPfBeatPattern.h"
#include "CProfResults.h"
#include "CRiffFile.h"
#include "RiffTypes.h"

namespace {

using Bytes = std::vector<BYTE>;

// Appends the low size bytes of v, lowest byte first, by shifting, so the result doesn't depend on
// the byte order of the machine running the test. PutLE(out, 0x0102, 4) appends 02 01 00 00. A
// signed value has to be cast to the unsigned type of its stored width first, as the layout test
// does for -7.
void PutLE(Bytes& out, UINT64 v, int size)
{
    for (int i = 0; i < size; ++i)
        out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// Stores the bit pattern of the float, not its numeric value: memcpy takes the four bytes over
// unchanged, so negative zero, infinities and NaN payloads keep every bit, and PutLE then fixes
// the byte order.
void PutFloat(Bytes& out, float f)
{
    DWORD bits;
    std::memcpy(&bits, &f, 4);
    PutLE(out, bits, 4);
}

// The data of the 'prof' chunk the record writes.
Bytes Store(CProfResults& record)
{
    // The checks here are EXPECT and not ASSERT because a fatal gtest assertion returns without a
    // value and so can't be used in a function that returns one.
    CRiffFile riff;
    DWORD form = CvFourCC("CVX6");
    EXPECT_TRUE(riff.CreateInMemory(&form));
    IArchive* archive = nullptr;
    EXPECT_TRUE(riff.CreateChunk(CvFourCC("prof"), &archive));
    // The same Serialize call writes here and reads in Load; the direction comes from the archive
    // the chunk was opened with, not from an argument.
    EXPECT_EQ(record.Serialize(archive), S_OK);
    // The chunk and then the form are closed before the bytes are copied out, because the size
    // fields in a RIFF header depend on content that has to be complete first.
    riff.CloseChunk();
    EXPECT_TRUE(riff.Ascend());
    Bytes file(static_cast<size_t>(riff.GetLength()));
    EXPECT_TRUE(riff.CopyTo(file.data(), static_cast<UINT>(file.size())));
    // RIFF header (12 bytes), then the chunk header (8 bytes) and its data.
    DWORD size = 0;
    // Offset 16 is the size field of the only chunk: 4 bytes RIFF, 4 bytes file size, 4 bytes form
    // type, 4 bytes chunk id. The data begins 4 bytes later, at 20. Taking the length from this
    // field leaves out a pad byte after odd-sized data.
    std::memcpy(&size, file.data() + 16, 4);
    return Bytes(file.begin() + 20, file.begin() + 20 + size);
}

// Reads a record from a 'prof' chunk holding data.
HRESULT Load(const Bytes& data, CProfResults* record)
{
    // The file is assembled by hand rather than with CRiffFile, so tests can pass cut off or
    // altered data that Serialize would not write itself.
    Bytes file;
    PutLE(file, CvFourCC("RIFF"), 4);
    // The RIFF size covers all that follows it: form type, chunk header, data and the pad byte.
    // For 5 bytes of data it is 4 + 8 + 5 + 1 = 18, while the chunk's own size field below stays
    // 5.
    PutLE(file, 4 + 8 + data.size() + (data.size() & 1), 4);
    PutLE(file, CvFourCC("CVX6"), 4);
    PutLE(file, CvFourCC("prof"), 4);
    PutLE(file, data.size(), 4);
    file.insert(file.end(), data.begin(), data.end());
    // RIFF chunks start on even offsets, so odd-sized data gets one zero byte that the chunk size
    // doesn't count. The truncation test reaches this at every second cut.
    if (data.size() & 1)
        file.push_back(0);
    CRiffFile riff;
    EXPECT_TRUE(riff.OpenMemory(file.data(), static_cast<UINT>(file.size())));
    IArchive* archive = nullptr;
    DWORD size = 0;
    EXPECT_TRUE(riff.OpenChunk(0, &archive, &size));
    // The chunk must report the unpadded size; otherwise the pad byte would pass as record data
    // and a cut at an odd length would not be seen where it is.
    EXPECT_EQ(size, data.size());
    return record->Serialize(archive);
}

// Builds a pattern of exactly the listed values. Reset has to come first, since SetAt ignores an
// index outside the current size and doesn't grow the pattern. An empty list gives a pattern of
// size 0.
CPfBeatPattern Pattern(std::initializer_list<float> values)
{
    CPfBeatPattern p;
    p.Reset(static_cast<int>(values.size()));
    int i = 0;
    for (const float v : values)
        p.SetAt(i++, v);
    return p;
}

// A record with a distinct value in every field.
CProfResults SampleRecord()
{
    CProfResults r;
    r.SetSampleRateOnly(44100);
    r.SetTempo(127.5f);
    r.SetLevel(3.25f);
    // Two different values, one negative, so that swapped fields or a lost sign show up in the
    // layout and round trip tests.
    r.SetReserved(-7, 11);
    r.SetFirstBeat(4410);
    r.SetLastBeat(13000000);
    r.SetLength(13230000);
    r.SetBitRate(320000);
    r.AddIntroPosition(4410);
    r.AddIntroPosition(600000);
    r.AddOutroPosition(12000000);
    r.AddOutroPosition(12900000);
    for (int i = 0; i < 12; ++i)
        r.AddLoudnessMark(4410 + i * 1000000LL);
    // The measure starts are deliberately out of order and include a negative value and one beyond
    // 32 bits (2 to the power of 40), so sorting, clamping or narrowing on the way through the
    // record would be noticed.
    r.MeasureStarts().Add(4410);
    r.MeasureStarts().Add(-88200);
    r.MeasureStarts().Add(INT64(1) << 40);
    r.SetKey(9, 1);
    // The patterns differ in length, 8 and 2 values. The damaged count test computes the offset of
    // the first one from these sizes, so changing them here means changing that formula too.
    r.SetBeatPatterns(Pattern({1, 0, 0.5f, 0, 0.75f, 0, 0.5f, 0.125f}), Pattern({0.25f, 1}));
    return r;
}

// ---------------------------------------------------------------------------------------------
// Value semantics

TEST(ProfResults, NewRecordIsEmpty)
{
    const CProfResults r;
    EXPECT_EQ(r.GetSampleRate(), 0u);
    EXPECT_EQ(r.GetTempo(), 0.0f);
    EXPECT_EQ(r.GetLevel(), 0.0f);
    EXPECT_EQ(r.GetFirstBeat(), 0);
    EXPECT_EQ(r.GetLastBeat(), 0);
    EXPECT_EQ(r.GetLength(), 0);
    EXPECT_EQ(r.GetBitRate(), 0);
    EXPECT_EQ(r.GetReserved1(), 0);
    EXPECT_EQ(r.GetReserved2(), 0);
    EXPECT_EQ(r.GetKeyValue(), 0);
    EXPECT_EQ(r.GetMode(), 0);
    EXPECT_EQ(r.IntroPositions().GetCount(), 0);
    EXPECT_EQ(r.OutroPositions().GetCount(), 0);
    EXPECT_EQ(r.LoudnessMarks().GetCount(), 0);
    EXPECT_EQ(r.MeasureStarts().GetCount(), 0);
    EXPECT_EQ(r.GetPatternA().GetSize(), 0);
    EXPECT_EQ(r.GetPatternB().GetSize(), 0);
    EXPECT_TRUE(r.GetPath().IsEmpty());
    EXPECT_FALSE(r.IsValid());
}

// Covers both the copy constructor and assignment. The change to one list afterwards shows that
// the lists are not shared between the copies.
TEST(ProfResults, CopiesAreEqualAndIndependent)
{
    CProfResults source = SampleRecord();
    source.SetPath(CCVString(u"/music/a.cvx"));
    const CProfResults copy(source);
    EXPECT_EQ(copy, source);
    CProfResults assigned;
    assigned.AddIntroPosition(1);  // replaced, not appended to
    assigned = source;
    EXPECT_EQ(assigned, source);
    // Changing the assigned record must make it differ while the source keeps its first intro
    // position, 4410.
    assigned.IntroPositions().SetAt(0, 99);
    EXPECT_NE(assigned, source);
    EXPECT_EQ(source.IntroPositions().GetAt(0), 4410);
}

// Each case changes one field; the comparison must see it and CopyFrom must carry it.
struct FieldCase {
    // Also used as the suffix of the gtest test name, so it has to be unique in the table and made
    // of letters, digits or underscores.
    const char* name;
    std::function<void(CProfResults&)> change;
};

class ProfResultsField : public testing::TestWithParam<FieldCase> {};

// Works for a new field with just one more table row. The copy starts as a full SampleRecord, so a
// field that CopyFrom missed would keep its old value and fail the second comparison.
TEST_P(ProfResultsField, ComparedAndCopied)
{
    const CProfResults base = SampleRecord();
    CProfResults changed = SampleRecord();
    GetParam().change(changed);
    EXPECT_NE(changed, base);
    CProfResults copy = SampleRecord();
    copy.CopyFrom(changed);
    EXPECT_EQ(copy, changed);
}

// A setter that takes two values repeats the sample's value for the other one, so that one field
// changes per row: SetReserved(0, 11) keeps 11, SetKey(10, 1) keeps mode 1. A change in
// SampleRecord has to be followed here.
INSTANTIATE_TEST_SUITE_P(
    Fields, ProfResultsField,
    testing::Values(
        FieldCase{"Intro", [](CProfResults& r) { r.AddIntroPosition(5); }},
        FieldCase{"Outro", [](CProfResults& r) { r.OutroPositions().SetAt(1, 5); }},
        FieldCase{"Loudness", [](CProfResults& r) { r.LoudnessMarks().RemoveAll(); }},
        FieldCase{"Measures", [](CProfResults& r) { r.MeasureStarts().RemoveAt(0); }},
        FieldCase{"FirstBeat", [](CProfResults& r) { r.SetFirstBeat(1); }},
        FieldCase{"LastBeat", [](CProfResults& r) { r.SetLastBeat(1); }},
        FieldCase{"Tempo", [](CProfResults& r) { r.SetTempo(128.0f); }},
        FieldCase{"SampleRate", [](CProfResults& r) { r.SetSampleRateOnly(48000); }},
        FieldCase{"Level", [](CProfResults& r) { r.SetLevel(-0.0f); }},
        FieldCase{"Reserved1", [](CProfResults& r) { r.SetReserved(0, 11); }},
        FieldCase{"Reserved2", [](CProfResults& r) { r.SetReserved(-7, 0); }},
        FieldCase{"Length", [](CProfResults& r) { r.SetLength(1); }},
        FieldCase{"Key", [](CProfResults& r) { r.SetKey(10, 1); }},
        FieldCase{"Mode", [](CProfResults& r) { r.SetKey(9, 2); }},
        FieldCase{"PatternA", [](CProfResults& r) { r.SetBeatPatterns(Pattern({1}), r.GetPatternB()); }},
        FieldCase{"PatternB", [](CProfResults& r) { r.SetBeatPatterns(r.GetPatternA(), Pattern({})); }},
        FieldCase{"BitRate", [](CProfResults& r) { r.SetBitRate(128000); }},
        FieldCase{"Path", [](CProfResults& r) { r.SetPath(CCVString(u"x")); }}),
    [](const testing::TestParamInfo<FieldCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Operations

TEST(ProfResults, PositionsCountThroughIntroThenOutro)
{
    // One index runs over both lists, with the intro count subtracted for the outro: the sample
    // has two intro positions, so index 2 is outro position 0, which is 12000000.
    const CProfResults r = SampleRecord();
    struct {
        WORD index;
        INT64 position;
        int isIntro;
    } const cases[] = {{0, 4410, 1}, {1, 600000, 1}, {2, 12000000, 0}, {3, 12900000, 0}};
    for (const auto& c : cases) {
        // Preset to -1, which is no expected result, so an output that was not written is noticed.
        INT64 position = -1;
        int isIntro = -1;
        EXPECT_TRUE(r.GetPositionAt(c.index, &position, &isIntro)) << c.index;
        EXPECT_EQ(position, c.position) << c.index;
        EXPECT_EQ(isIntro, c.isIntro) << c.index;
    }
    INT64 position = -1;
    int isIntro = -1;
    // Index 4 is the first past the end, 0xFFFF the largest a WORD can hold. A failed call leaves
    // both outputs as they were, which callers may depend on.
    EXPECT_FALSE(r.GetPositionAt(4, &position, &isIntro));
    EXPECT_FALSE(r.GetPositionAt(0xFFFF, &position, &isIntro));
    EXPECT_EQ(position, -1);
    EXPECT_EQ(isIntro, -1);

    // Outro positions only: index 0 is the first outro position.
    CProfResults outroOnly;
    outroOnly.AddOutroPosition(77);
    EXPECT_TRUE(outroOnly.GetPositionAt(0, &position, &isIntro));
    EXPECT_EQ(position, 77);
    EXPECT_EQ(isIntro, 0);

    CProfResults cleared = SampleRecord();
    cleared.ClearPositionLists();
    EXPECT_FALSE(cleared.GetPositionAt(0, &position, &isIntro));
    // Clearing the position lists empties intro and outro but not the loudness marks.
    EXPECT_EQ(cleared.LoudnessMarks().GetCount(), 12);
}

TEST(ProfResults, BeatBounds)
{
    // Selector 0 gives the first beat and 1 the last. Other values, negative ones included, return
    // FALSE without touching the outputs.
    const CProfResults r = SampleRecord();
    struct {
        short which;
        BOOL ok;
        INT64 position;
        int isFirst;
    } const cases[] = {{0, TRUE, 4410, 1}, {1, TRUE, 13000000, 0}, {2, FALSE, -1, -1}, {-1, FALSE, -1, -1}};
    for (const auto& c : cases) {
        INT64 position = -1;
        int isFirst = -1;
        EXPECT_EQ(r.GetBeatBound(&position, &isFirst, c.which), c.ok) << c.which;
        EXPECT_EQ(position, c.position) << c.which;
        EXPECT_EQ(isFirst, c.isFirst) << c.which;
    }
}

TEST(ProfResults, Validity)
{
    // finished: the record of a finished analysis, kept as a result (a file too short for a
    // tempo gives one without tempo, intro, outro or loudness marks).
    struct Case {
        const char* name;
        std::function<void(CProfResults&)> change;
        BOOL valid;
        BOOL finished;
    };
    // The rows pin down two rules. Valid needs a tempo, rate, length and at least one intro, outro
    // and loudness entry. Finished needs rate and length too, but asks for the three lists only
    // when there is a tempo: removing the intro alone makes a record unfinished, while removing
    // the tempo as well makes it finished again.
    const Case cases[] = {
        {"Complete", [](CProfResults&) {}, TRUE, TRUE},
        {"NoMeasureStartsIsFine", [](CProfResults& r) { r.MeasureStarts().RemoveAll(); }, TRUE, TRUE},
        {"NoLoudnessMarks", [](CProfResults& r) { r.LoudnessMarks().RemoveAll(); }, FALSE, FALSE},
        {"NoIntro", [](CProfResults& r) { r.IntroPositions().RemoveAll(); }, FALSE, FALSE},
        {"NoOutro", [](CProfResults& r) { r.OutroPositions().RemoveAll(); }, FALSE, FALSE},
        {"NoTempo", [](CProfResults& r) { r.SetTempo(0.0f); }, FALSE, TRUE},
        {"NoTempoNorPositions",
         [](CProfResults& r) {
             r.SetTempo(0.0f);
             r.IntroPositions().RemoveAll();
             r.OutroPositions().RemoveAll();
             r.LoudnessMarks().RemoveAll();
         },
         FALSE, TRUE},
        {"NoRate", [](CProfResults& r) { r.SetSampleRateOnly(0); }, FALSE, FALSE},
        {"NoLength", [](CProfResults& r) { r.SetLength(0); }, FALSE, FALSE},
        {"NoTempoNorLength",
         [](CProfResults& r) {
             r.SetTempo(0.0f);
             r.SetLength(0);
         },
         FALSE, FALSE},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh complete record, so the changes don't add up.
        CProfResults r = SampleRecord();
        c.change(r);
        EXPECT_EQ(r.IsValid(), c.valid) << c.name;
        EXPECT_EQ(r.IsFinished(), c.finished) << c.name;
    }
}

TEST(ProfResults, GridListAndKey)
{
    CPfBeatList grid(44100, 1000000);
    grid.AddPosition(5);  // positions are not part of the grid list
    grid.AddMeasureStart(100);
    grid.AddMeasureStart(88300);
    CProfResults r = SampleRecord();
    // The sample already holds three measure starts. A count of 2 afterwards shows that the grid
    // list replaces them instead of being appended.
    r.SetGridList(grid);
    ASSERT_EQ(r.MeasureStarts().GetCount(), 2);
    INT64 position = -1;
    EXPECT_TRUE(r.GetGridListAt(&position, 1));
    EXPECT_EQ(position, 88300);
    // Index 2 equals the count and -1 lies below it. Both fail and leave position at the 88300
    // read before.
    EXPECT_FALSE(r.GetGridListAt(&position, 2));
    EXPECT_FALSE(r.GetGridListAt(&position, -1));
    EXPECT_EQ(position, 88300);

    WORD key = 0, mode = 0;
    EXPECT_EQ(r.GetKey(&key, &mode), 1);
    EXPECT_EQ(key, 9);
    EXPECT_EQ(mode, 1);
    // GetKey returns 1 for an empty record too, with key and mode 0, so its return value can't be
    // used to tell whether a key was set.
    EXPECT_EQ(CProfResults().GetKey(&key, &mode), 1);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(mode, 0);
}

struct RescaleCase {
    UINT oldRate;
    UINT newRate;
    INT64 v;
    INT64 expected;
};

class Rescale : public testing::TestWithParam<RescaleCase> {};

// One input value goes into every position field, so a single expected value checks them all. The
// length is the exception and stays in frames as it was set.
TEST_P(Rescale, EveryPositionAndBothBeatBoundsMove)
{
    const RescaleCase& c = GetParam();
    EXPECT_EQ(RescaleFramePosition(c.oldRate, c.newRate, c.v), c.expected);

    CProfResults r;
    r.SetLength(c.v);
    r.SetFirstBeat(c.v);
    r.SetLastBeat(c.v);
    r.AddIntroPosition(c.v);
    r.AddOutroPosition(c.v);
    r.AddLoudnessMark(c.v);
    r.MeasureStarts().Add(c.v);
    // The new rate comes first here and the old one second, the reverse of RescaleFramePosition
    // above. Both are UINT, so the compiler won't notice a swap.
    r.SetSampleRate(c.newRate, c.oldRate);
    EXPECT_EQ(r.GetSampleRate(), c.newRate);
    EXPECT_EQ(r.GetLength(), c.v) << "the length is never rescaled";
    EXPECT_EQ(r.GetFirstBeat(), c.expected);
    EXPECT_EQ(r.GetLastBeat(), c.expected);
    EXPECT_EQ(r.IntroPositions().GetAt(0), c.expected);
    EXPECT_EQ(r.OutroPositions().GetAt(0), c.expected);
    EXPECT_EQ(r.LoudnessMarks().GetAt(0), c.expected);
    EXPECT_EQ(r.MeasureStarts().GetAt(0), c.expected);
}

constexpr INT64 kMax = std::numeric_limits<INT64>::max();
constexpr INT64 kMin = std::numeric_limits<INT64>::min();

// The result is v * newRate / oldRate, cut toward zero: 3 * 22050 / 44100 = 1.5 gives 1. Equal
// rates return v unchanged, even 0 and 0, while an old rate of 0 with a different new one gives 0
// instead of dividing by zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rescale,
    testing::Values(RescaleCase{44100, 44100, 123456789, 123456789}, RescaleCase{0, 0, 5, 5},
                    RescaleCase{0, 48000, 123456789, 0}, RescaleCase{44100, 48000, 44100, 48000},
                    RescaleCase{44100, 48000, 44101, 48001},    // 48001.09 truncated
                    RescaleCase{44100, 48000, -44101, -48001},  // toward zero
                    RescaleCase{44100, 22050, 3, 1}, RescaleCase{44100, 0, 1000, 0},
                    // Products beyond 64 bits are formed exactly; quotients beyond saturate.
                    RescaleCase{48000, 44100, kMax, static_cast<INT64>(static_cast<__int128>(kMax) * 44100 / 48000)},
                    RescaleCase{44100, 48000, kMax, kMax}, RescaleCase{44100, 48000, kMin, kMin}));

// ---------------------------------------------------------------------------------------------
// Stored form

TEST(ProfResultsStored, LayoutFieldByField)
{
    // The expected bytes are written out independently of Serialize, so a changed order or width
    // fails here even when reading and writing still agree with each other. Round trip tests alone
    // would miss that.
    CProfResults r = SampleRecord();
    Bytes expected;
    PutLE(expected, 8, 4);  // version
    PutLE(expected, 44100, 4);
    PutFloat(expected, 127.5f);
    PutFloat(expected, 3.25f);
    PutLE(expected, static_cast<DWORD>(-7), 4);
    PutLE(expected, 11, 4);
    PutLE(expected, 4410, 8);
    PutLE(expected, 13000000, 8);
    PutLE(expected, 13230000, 8);
    PutLE(expected, 320000, 4);
    // Each list is a 4-byte count followed by 8-byte values, in the order intro, outro, loudness,
    // measure starts.
    for (const CVectorArray<INT64>* list : {&r.IntroPositions(), &r.OutroPositions(), &r.LoudnessMarks(), &r.MeasureStarts()}) {
        PutLE(expected, static_cast<DWORD>(list->GetCount()), 4);
        for (const INT64 v : *list)
            PutLE(expected, static_cast<UINT64>(v), 8);
    }
    PutLE(expected, 9, 2);
    PutLE(expected, 1, 2);
    for (const CPfBeatPattern* p : {&r.GetPatternA(), &r.GetPatternB()}) {
        PutLE(expected, static_cast<DWORD>(p->GetSize()), 4);
        for (const float v : p->Values())
            PutFloat(expected, v);
    }
    EXPECT_EQ(Store(r), expected);

    CProfResults empty;
    // An empty record still writes every fixed field and all six counts: 24 + 24 + 4 + 16 + 4 + 8
    // = 80 bytes.
    EXPECT_EQ(Store(empty).size(), 4u * 6 + 8 * 3 + 4 + 4 * 4 + 2 * 2 + 4 * 2);
}

TEST(ProfResultsStored, RoundTripsCompareEqual)
{
    std::vector<CProfResults> records;
    records.push_back(CProfResults());
    records.push_back(SampleRecord());
    CProfResults odd = SampleRecord();
    // NaN is not equal to itself under the float operator, so the comparison below only passes if
    // records compare equal for an identical NaN. Without that, such a record would differ from
    // its own copy.
    odd.SetTempo(std::numeric_limits<float>::quiet_NaN());
    odd.SetLevel(-std::numeric_limits<float>::infinity());
    odd.SetFirstBeat(kMin);
    odd.SetLastBeat(kMax);
    odd.SetKey(0xFFFF, 0xFFFF);
    odd.SetBitRate(-1);
    for (int i = 0; i < 3000; ++i)  // a list longer than one read piece
        odd.MeasureStarts().Add(i * 88200LL);
    records.push_back(odd);

    for (CProfResults& source : records) {
        // The path takes part in the comparison but is not stored, so both sides get the same one;
        // otherwise the records would differ after a correct read.
        source.SetPath(CCVString(u"/cache/file.cvx"));
        // Reading into a filled record shows that old content is replaced, which a read into an
        // empty one could not.
        CProfResults loaded = SampleRecord();
        loaded.AddIntroPosition(1);  // lists are emptied before they are read
        loaded.SetPath(CCVString(u"/cache/file.cvx"));
        EXPECT_EQ(Load(Store(source), &loaded), S_OK);
        EXPECT_EQ(loaded, source);
    }
}

TEST(ProfResultsStored, PathIsNeverStored)
{
    CProfResults source = SampleRecord();
    source.SetPath(CCVString(u"/a/b.cvx"));
    CProfResults loaded;
    loaded.SetPath(CCVString(u"/kept.cvx"));
    ASSERT_EQ(Load(Store(source), &loaded), S_OK);
    EXPECT_TRUE(loaded.GetPath() == CCVString(u"/kept.cvx"));
}

TEST(ProfResultsStored, AnyVersionReadsWithTheSameLayout)
{
    CProfResults source = SampleRecord();
    for (const DWORD version : {0u, 7u, 9u, 0xFFFFFFFFu}) {
        Bytes data = Store(source);
        // The version is the first field, so its four bytes can be overwritten in place without
        // moving anything else.
        for (int i = 0; i < 4; ++i)
            data[i] = static_cast<BYTE>(version >> (8 * i));
        CProfResults loaded;
        EXPECT_EQ(Load(data, &loaded), S_OK) << version;
        EXPECT_EQ(loaded, source) << version;
        // Written again, the record carries version 8.
        EXPECT_EQ(Store(loaded)[0], 8);
    }
}

TEST(ProfResultsStored, BytesAfterTheRecordAreIgnored)
{
    CProfResults source = SampleRecord();
    Bytes data = Store(source);
    data.insert(data.end(), {1, 2, 3, 4, 5});
    CProfResults loaded;
    EXPECT_EQ(Load(data, &loaded), S_OK);
    EXPECT_EQ(loaded, source);
}

// Cuts the record at every byte, from an empty chunk to one byte short. Each cut must report
// PROF_E_TRUNCATED, and fields behind the cut must keep the sentinel's values, which differ from
// the sample's.
TEST(ProfResultsStored, EveryTruncationFailsAndKeepsTheUnreadFields)
{
    CProfResults source = SampleRecord();
    const Bytes full = Store(source);
    CProfResults sentinel;
    sentinel.SetSampleRateOnly(1);
    sentinel.SetTempo(2.0f);
    sentinel.SetLevel(3.0f);
    sentinel.SetLength(4);
    sentinel.SetBitRate(5);
    sentinel.SetKey(6, 7);
    sentinel.SetBeatPatterns(Pattern({8}), Pattern({9}));

    for (size_t cut = 0; cut < full.size(); ++cut) {
        // A new copy of the sentinel per cut, so that values read at one cut can't hide a field
        // left unread at the next.
        CProfResults loaded(sentinel);
        const Bytes data(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        ASSERT_EQ(Load(data, &loaded), PROF_E_TRUNCATED) << cut;
        // A field is either read whole or left as it was.
        EXPECT_EQ(loaded.GetSampleRate(), cut >= 8 ? 44100u : 1u) << cut;
        // The limits are the end offsets of the fields: version 0 to 4, rate to 8, tempo to 12.
        // Level and the two reserved values end at 24, the two beat bounds at 40, the length at 48
        // and the bit rate at 52. At a cut of 11 the tempo has three of its bytes and must stay
        // 2.0.
        EXPECT_EQ(loaded.GetTempo(), cut >= 12 ? 127.5f : 2.0f) << cut;
        EXPECT_EQ(loaded.GetLength(), cut >= 48 ? 13230000 : 4) << cut;
        EXPECT_EQ(loaded.GetBitRate(), cut >= 52 ? 320000 : 5) << cut;
        // The last pattern is only complete with the whole record.
        EXPECT_NE(loaded.GetPatternB(), source.GetPatternB()) << cut;
    }
}

TEST(ProfResultsStored, DamagedCountsFailWithoutHugeAllocations)
{
    // Each case claims up to 4 billion elements of one list or pattern in a short chunk; the
    // reader must fail cleanly, taking only the elements that are there.
    CProfResults source = SampleRecord();
    const Bytes full = Store(source);
    // The fixed fields fill the first 52 bytes: six of 4 bytes, three of 8 and the bit rate. The
    // intro count comes right after them.
    const size_t introCount = 52;
    // Counted back from the end: pattern B's two floats and its count, then pattern A's eight
    // floats and its count. With the sample's 272 bytes this is 272 - 48 = 224.
    const size_t patternA = full.size() - 4 - 8 * 4 - 4 - 2 * 4;

    struct Case {
        size_t countOffset;
        DWORD count;
    };
    // The smaller counts are chosen for their byte sizes: 0x20000000 values of 8 bytes and
    // 0x40000000 floats of 4 bytes both come to 2 to the power of 32, which is 0 in 32-bit
    // arithmetic. A size check done in 32 bits would take them for empty lists.
    for (const Case c : {Case{introCount, 0xFFFFFFFFu}, Case{introCount, 0x20000000u}, Case{patternA, 0xFFFFFFFFu},
                         Case{patternA, 0x40000000u}}) {
        Bytes data = full;
        for (int i = 0; i < 4; ++i)
            data[c.countOffset + i] = static_cast<BYTE>(c.count >> (8 * i));
        CProfResults loaded;
        EXPECT_EQ(Load(data, &loaded), PROF_E_TRUNCATED) << c.countOffset << " " << c.count;
    }
    // The intro list then holds every whole value that followed its count.
    Bytes data = full;
    for (int i = 0; i < 4; ++i)
        data[introCount + i] = 0xFF;
    CProfResults loaded;
    ASSERT_EQ(Load(data, &loaded), PROF_E_TRUNCATED);
    // The values run on through the fields of the later lists: (272 - 52 - 4) / 8 = 27 entries, of
    // which the first is still the real 4410.
    EXPECT_EQ(loaded.IntroPositions().GetCount(), static_cast<LONG>((full.size() - introCount - 4) / 8));
    EXPECT_EQ(loaded.IntroPositions().GetAt(0), 4410);
}

TEST(ProfResultsStored, NullArchive)
{
    CProfResults r;
    EXPECT_EQ(r.Serialize(nullptr), E_INVALIDARG);
    CVectorArray<INT64> list;
    EXPECT_EQ(CProfResults::SerializeList(nullptr, list), E_INVALIDARG);
    CPfBeatPattern p;
    EXPECT_EQ(p.Serialize(nullptr), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// Beat pattern

TEST(BeatPattern, ResetAndSetAt)
{
    // Out of range access is harmless by contract: SetAt ignores the index and GetAt returns 0,
    // both for an index equal to the size.
    CPfBeatPattern p = Pattern({1, 2, 3});
    p.SetAt(3, 9.0f);  // index equal to the size changes nothing
    p.SetAt(-1, 9.0f);
    EXPECT_EQ(p.Values(), (std::vector<float>{1, 2, 3}));
    p.SetAt(2, 9.0f);
    EXPECT_EQ(p.GetAt(2), 9.0f);
    EXPECT_EQ(p.GetAt(3), 0.0f);
    // Reset discards the old values even when it grows the pattern, so all eight are 0 and not
    // just the new ones. A negative size counts as 0.
    p.Reset(8);
    EXPECT_EQ(p.Values(), std::vector<float>(8, 0.0f));
    p.Reset(-1);
    EXPECT_EQ(p.GetSize(), 0);
    CPfBeatPattern copy;
    copy.CopyFrom(Pattern({4, 5}));
    EXPECT_EQ(copy, Pattern({4, 5}));
}

// ---------------------------------------------------------------------------------------------
// Beat list

struct NearestCase {
    const char* name;
    std::vector<INT64> positions;
    // The value searched for; it need not be in the list or within its range.
    INT64 target;
    BOOL ok;
    int index;
};

class BeatListNearest : public testing::TestWithParam<NearestCase> {};

TEST_P(BeatListNearest, SmallestDistanceLowerIndexOnTies)
{
    const NearestCase& c = GetParam();
    CPfBeatList list;
    for (const INT64 p : c.positions)
        list.AddPosition(p);
    // Preset to -7 so the empty case can show that a failed search leaves the index alone.
    int index = -7;
    EXPECT_EQ(list.FindNearest(c.target, &index), c.ok);
    EXPECT_EQ(index, c.index);
}

// Ties go to the lower index: 15 is 5 away from both 10 and 20, and index 1 wins. The list needn't
// be sorted, as indices refer to the order of adding. In the last row the distance to kMin is 2 to
// the power of 64 minus 2, more than a signed 64-bit value holds, so distances have to be formed
// without signed overflow.
INSTANTIATE_TEST_SUITE_P(
    Cases, BeatListNearest,
    testing::Values(NearestCase{"Empty", {}, 5, FALSE, -7}, NearestCase{"Exact", {0, 10, 20}, 10, TRUE, 1},
                    NearestCase{"Between", {0, 10, 20}, 14, TRUE, 1},
                    NearestCase{"EqualDistanceTakesEarlier", {0, 10, 20}, 15, TRUE, 1},
                    NearestCase{"BeforeAll", {100, 200}, -50, TRUE, 0},
                    NearestCase{"AfterAll", {100, 200}, 5000, TRUE, 1},
                    NearestCase{"DuplicateTakesFirst", {7, 7, 7}, 7, TRUE, 0},
                    NearestCase{"UnsortedList", {30, 10, 20}, 11, TRUE, 1},
                    NearestCase{"ExtremesDoNotOverflow", {kMin, kMax}, kMax - 1, TRUE, 1}),
    [](const testing::TestParamInfo<NearestCase>& info) { return info.param.name; });

TEST(BeatList, ListsSortAndDeduplicate)
{
    CPfBeatList list(48000, 123);
    EXPECT_EQ(list.GetSampleRate(), 48000u);
    EXPECT_EQ(list.GetLength(), 123);
    EXPECT_EQ(list.GetStep(), 0);
    // The last index is the position count minus one, hence -1 for an empty list and 2 once three
    // positions are left.
    EXPECT_EQ(list.GetLastIndex(), -1);
    for (const INT64 p : {30, 10, 30, 20, 10, 10})
        list.AddPosition(p);
    for (const INT64 p : {9, 3, 3})
        list.AddMeasureStart(p);
    // Sorts both lists but drops repeated values from the positions only; the measure starts keep
    // their double 3.
    list.RemoveDuplicates();
    EXPECT_EQ(list.Positions().Vector(), (std::vector<INT64>{10, 20, 30}));
    EXPECT_EQ(list.MeasureStarts().Vector(), (std::vector<INT64>{3, 3, 9})) << "sorted only";
    EXPECT_EQ(list.GetLastIndex(), 2);

    INT64 out = -1;
    EXPECT_TRUE(list.GetPosition(&out, 2));
    EXPECT_EQ(out, 30);
    EXPECT_FALSE(list.GetPosition(&out, 3));
    EXPECT_FALSE(list.GetPosition(&out, -1));
    EXPECT_EQ(out, 30);
    EXPECT_TRUE(list.GetMeasureStart(&out, 0));
    EXPECT_EQ(out, 3);
    EXPECT_FALSE(list.GetMeasureStart(&out, 3));
    EXPECT_EQ(out, 3);

    CVectorArray<INT64> more;
    more.Add(5);
    more.Add(1);
    // Appending keeps the given order and doesn't sort, so the list is out of order until Sort is
    // called.
    list.AppendPositions(more);
    EXPECT_EQ(list.Positions().Vector(), (std::vector<INT64>{10, 20, 30, 5, 1}));
    list.Sort();
    EXPECT_EQ(list.Positions().Vector(), (std::vector<INT64>{1, 5, 10, 20, 30}));

    list.SetStep(8);
    CPfBeatList copy;
    // A position already in the target shows that CopyFrom replaces the content.
    copy.AddPosition(99);
    copy.CopyFrom(list);
    EXPECT_EQ(copy.Positions().Vector(), list.Positions().Vector());
    EXPECT_EQ(copy.MeasureStarts().Vector(), list.MeasureStarts().Vector());
    EXPECT_EQ(copy.GetSampleRate(), 48000u);
    EXPECT_EQ(copy.GetLength(), 123);
    EXPECT_EQ(copy.GetStep(), 8);
    // Four beats at 120 BPM last 2 seconds, which is 96000 frames at the copied rate of 48000.
    EXPECT_EQ(copy.FramesPerMeasure(120.0f), 96000);

    // Removes the positions alone; the three measure starts stay.
    list.ClearPositions();
    EXPECT_EQ(list.GetPositionCount(), 0);
    EXPECT_EQ(list.GetMeasureStartCount(), 3);
}

}  // namespace
