/*
 * Exercises the memory blob, the SYSTEMTIME helpers, the sample/microsecond conversions and the
 * log file through their public calls. Many checks are table driven: a small struct holds inputs
 * and expected results, and a loop runs each row under SCOPED_TRACE so that a failure names its
 * row. The log tests build real files in a temporary folder and inspect them through the POSIX
 * calls at the end of the helpers section. Two of them use the one log object behind GetLogFile(),
 * so they close it first and do not depend on which ran earlier.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "CLogFile.h"
#include "CMemBlob.h"
#include "CSysTime.h"
#include "TimeConversion.h"

namespace {

constexpr LONGLONG kI64Max = std::numeric_limits<LONGLONG>::max();
constexpr LONGLONG kI64Min = std::numeric_limits<LONGLONG>::min();
// Smallest LONGLONG plus 3. The tables below expect it from SamplesToMicroseconds for
// CV_SAMPLES_LOWER_BOUND, for anything under that, and for results too low to represent;
// MicrosecondsToSamples maps it back to CV_SAMPLES_LOWER_BOUND.
constexpr LONGLONG kUsLowerBound = LONGLONG(0x8000000000000003ull);

// ---- CMemBlob ------------------------------------------------------------------------------

std::vector<BYTE> Bytes(ULONG n, BYTE first)
{
    // Consecutive values make a shifted or partial copy show up in a comparison. The cast wraps at
    // 256, so Bytes(3, 254) gives 254, 255, 0.
    std::vector<BYTE> v(n);
    for (ULONG i = 0; i < n; ++i)
        v[i] = BYTE(first + i);
    return v;
}

TEST(CMemBlob, NewBlobIsEmpty)
{
    CMemBlob b;
    EXPECT_EQ(b.GetBuffer(), nullptr);
    // A nonzero start value shows that GetData really writes the size. With a null data pointer
    // the call is a size query and succeeds even on an empty blob.
    ULONG size = 123;
    EXPECT_EQ(b.GetData(&size, nullptr), S_OK);
    EXPECT_EQ(size, 0u);
    BYTE out = 0x5A;
    size = 0;
    // An empty blob needs no room, so a size of 0 is enough here, and the output byte must stay as
    // it was.
    EXPECT_EQ(b.GetData(&size, &out), S_OK);
    EXPECT_EQ(out, 0x5A);
    // The size pointer is required even when no data is asked for.
    EXPECT_EQ(b.GetData(nullptr, nullptr), E_INVALIDARG);
}

TEST(CMemBlob, AllocateGivesZeroedBytesAndReplacesTheOldBuffer)
{
    CMemBlob b;
    BYTE* p = b.Allocate(10000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(b.GetBuffer(), p);
    EXPECT_EQ(b.GetSize(), 10000u);
    for (ULONG i = 0; i < 10000; ++i)
        ASSERT_EQ(p[i], 0) << i;
    // Dirty the first block, so that if the second Allocate got the same memory back without
    // clearing it, the zero checks on q would fail.
    std::memset(p, 0xEE, 10000);

    BYTE* q = b.Allocate(3);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(b.GetSize(), 3u);
    EXPECT_EQ(q[0], 0);
    EXPECT_EQ(q[2], 0);
}

TEST(CMemBlob, FailedAllocateLeavesAnEmptyBlob)
{
    CMemBlob b;
    // Start from a blob that holds memory: a failed Allocate must also drop the earlier 64 bytes,
    // not keep them. Afterwards the blob answers like a new one, with a null buffer and size 0.
    ASSERT_NE(b.Allocate(64), nullptr);
    EXPECT_EQ(b.Allocate(0), nullptr); // no pages for zero bytes
    EXPECT_EQ(b.GetBuffer(), nullptr);
    ULONG size = 99;
    EXPECT_EQ(b.GetData(&size, nullptr), S_OK);
    EXPECT_EQ(size, 0u);
}

TEST(CMemBlob, LargeBlockIsUsableToItsLastByte)
{
    // One byte over 64 MiB, so the last valid index, 67108864, lies just past a round boundary.
    // Rounding the request down would make the write below fall outside the block.
    constexpr ULONG kSize = 64u * 1024 * 1024 + 1;
    CMemBlob b;
    BYTE* p = b.Allocate(kSize);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[kSize - 1], 0);
    p[kSize - 1] = 0x7F;
    EXPECT_EQ(b.GetBuffer()[kSize - 1], 0x7F);
}

// One call of GetData on an 8-byte blob: the room the caller offers and the expected result.
struct GetDataCase {
    ULONG room;
    HRESULT result;
};

TEST(CMemBlob, GetDataNeedsRoomForTheWholeBlob)
{
    const std::vector<BYTE> data = Bytes(8, 1);
    const GetDataCase cases[] = {{0, E_FAIL}, {7, E_FAIL}, {8, S_OK}, {100, S_OK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room);
        CMemBlob b;
        ASSERT_EQ(b.SetData(8, data.data()), S_OK);
        // Sized for the largest room in the table and filled with a marker, so that untouched
        // bytes can be told from copied ones.
        std::vector<BYTE> out(100, 0xAA);
        ULONG size = c.room;
        EXPECT_EQ(b.GetData(&size, out.data()), c.result);
        // On success the size changes from the room offered to the bytes copied, so 100 becomes 8.
        // The marker at index 8 shows that the copy stops at the blob's end and not at the end of
        // the room.
        if (c.result == S_OK) {
            EXPECT_EQ(size, 8u);
            EXPECT_EQ(std::memcmp(out.data(), data.data(), 8), 0);
            EXPECT_EQ(out[8], 0xAA);
        } else {
            // On failure the caller's size is left alone: a room of 7 stays 7 and does not turn
            // into the needed 8. A caller who wants the needed size asks with a null data pointer.
            EXPECT_EQ(size, c.room);
            EXPECT_EQ(out, std::vector<BYTE>(100, 0xAA)); // nothing copied
        }
    }
}

TEST(CMemBlob, SetDataGrowsToExactlyTheSizeAndNeverShrinks)
{
    CMemBlob b;
    const std::vector<BYTE> ten = Bytes(10, 100);
    ASSERT_EQ(b.SetData(10, ten.data()), S_OK);
    EXPECT_EQ(b.GetSize(), 10u);

    // A shorter copy overwrites the front and keeps the recorded size and the tail.
    const std::vector<BYTE> four = Bytes(4, 1);
    BYTE* before = b.GetBuffer();
    ASSERT_EQ(b.SetData(4, four.data()), S_OK);
    // The same pointer shows that the shorter copy reused the buffer, so pointers taken earlier
    // from GetBuffer still hold here.
    EXPECT_EQ(b.GetBuffer(), before);
    std::vector<BYTE> out(10);
    ULONG size = 10;
    ASSERT_EQ(b.GetData(&size, out.data()), S_OK);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(out, (std::vector<BYTE>{1, 2, 3, 4, 104, 105, 106, 107, 108, 109}));

    // A longer one gets a new buffer of exactly its size.
    const std::vector<BYTE> twelve = Bytes(12, 50);
    ASSERT_EQ(b.SetData(12, twelve.data()), S_OK);
    EXPECT_EQ(b.GetSize(), 12u);
    out.assign(12, 0);
    size = 12;
    ASSERT_EQ(b.GetData(&size, out.data()), S_OK);
    EXPECT_EQ(out, twelve);
}

TEST(CMemBlob, SetDataFailures)
{
    CMemBlob b;
    EXPECT_EQ(b.SetData(0, nullptr), E_FAIL); // no buffer to copy into
    BYTE one = 1;
    EXPECT_EQ(b.SetData(0, &one), E_FAIL);
    // A null source with a nonzero length is refused before any buffer is made, which the null
    // GetBuffer below confirms.
    EXPECT_EQ(b.SetData(5, nullptr), E_INVALIDARG);
    EXPECT_EQ(b.GetBuffer(), nullptr);
    // From here the blob owns one byte, and that alone turns the zero-length call with a null
    // source from E_FAIL into S_OK.
    ASSERT_EQ(b.SetData(1, &one), S_OK);
    EXPECT_EQ(b.SetData(0, nullptr), S_OK); // an empty copy into an existing buffer
    EXPECT_EQ(b.GetSize(), 1u);
}

// ---- CSysTime ------------------------------------------------------------------------------

SYSTEMTIME Time(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0, WORD dow = 0)
{
    // Zero-initialise first, then fill by name, because SYSTEMTIME puts wDayOfWeek between month
    // and day while this helper takes it last. No range check is made, so tests can pass values
    // such as month 65535.
    SYSTEMTIME t{};
    t.wYear = y;
    t.wMonth = mo;
    t.wDay = d;
    t.wHour = h;
    t.wMinute = mi;
    t.wSecond = s;
    t.wMilliseconds = ms;
    t.wDayOfWeek = dow;
    return t;
}

// WORD fields match SYSTEMTIME, so the table can hold month 0 or 65535 but no negative value.
struct DaysCase {
    WORD year, month, day;
    ULONG days;
};

TEST(CSysTime, DaysSince1980)
{
    // The count is one-based: 1 January 1980 is day 1, and 0 is left for the all-zero date. For 1
    // March 2000, 20 years give 20 * 365 + 5 leap days = 7305, then 31 + 29 = 60 days for January
    // and February, plus the day itself: 7366. The day is added as given, without a check against
    // the month.
    const DaysCase cases[] = {
        {1980, 1, 1, 1},
        {1980, 3, 1, 31 + 29 + 1},       // 1980 is a leap year
        {1981, 1, 1, 367},
        {1981, 3, 1, 366 + 59 + 1},      // 1981 is not
        {2000, 3, 1, 7305 + 60 + 1},     // divisible by 400: leap
        {2100, 3, 1, 43830 + 59 + 1},    // a century not divisible by 400: common
        {1979, 1, 1, 1},                 // before 1980 counts as 1980
        {0, 0, 0, 0},
        {1981, 0, 5, 366 + 5},           // month 0: no days before it
        {1981, 13, 1, 366 + 334 + 1},    // above 12 taken as 12
        {1981, 65535, 1, 366 + 334 + 1},
        {1980, 12, 31, 366},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        EXPECT_EQ(DaysSince1980(c.year, c.month, c.day), c.days);
    }
}

// Against a count year by year and month by month, over several centuries.
TEST(CSysTime, DaysSince1980MatchesACountByYear)
{
    const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    ULONG yearStart = 0; // days before 1 January of year y
    // The range includes 2000 and 2400, which are leap years, and 2100, 2200, 2300 and 2500, which
    // are not, so both century rules are covered.
    for (int y = 1980; y <= 2500; ++y) {
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        ULONG before = 0;
        for (int m = 1; m <= 12; ++m) {
            ASSERT_EQ(DaysSince1980(WORD(y), WORD(m), 1), yearStart + before + 1) << y << "-" << m;
            // Added after the check, so the leap day of February first counts for 1 March. In 1980
            // that gives 31 + 29 = 60 days before March and an expected value of 61.
            before += ULONG(monthDays[m - 1] + (m == 2 && leap ? 1 : 0));
        }
        yearStart += leap ? 366 : 365;
    }
}

TEST(CSysTime, UnsetValueIsZeroAndAnyFieldSetsIt)
{
    CSysTime unset;
    EXPECT_FALSE(unset.IsSet());
    EXPECT_EQ(unset.GetMilliseconds(), 0u);
    EXPECT_EQ(unset.GetSeconds(), 0u);

    for (int field = 0; field < 8; ++field) {
        SCOPED_TRACE(field);
        SYSTEMTIME t{};
        // Pointers to the eight members, so that each pass sets exactly one. The day of week is
        // among them: it makes the value set although it adds nothing to the millisecond count.
        WORD* fields[] = {&t.wYear, &t.wMonth, &t.wDayOfWeek, &t.wDay,
                          &t.wHour, &t.wMinute, &t.wSecond, &t.wMilliseconds};
        *fields[field] = 1;
        EXPECT_TRUE(CSysTime(t).IsSet());
    }
}

struct MillisecondsCase {
    SYSTEMTIME time;
    ULONGLONG ms;
};

TEST(CSysTime, GetMillisecondsCountsFromTheDayCount)
{
    // Because the day count starts at 1, midnight on 1 January 1980 is one full day, 86400000 ms,
    // and not 0. The row of 65535s has hours, minutes and seconds far out of range: they are
    // multiplied in as they are, and the sum must be done in 64 bits.
    const MillisecondsCase cases[] = {
        {Time(1980, 1, 1), 86400000ull},
        {Time(1980, 1, 1, 0, 0, 0, 1), 86400001ull},
        {Time(2000, 3, 1, 12, 34, 56, 789), (((7366ull * 24 + 12) * 60 + 34) * 60 + 56) * 1000 + 789},
        {Time(0, 0, 0, 0, 0, 0, 0, 6), 0},  // day of week alone counts for nothing
        {Time(65535, 65535, 65535, 65535, 65535, 65535, 65535),
         (((ULONGLONG(DaysSince1980(65535, 65535, 65535)) * 24 + 65535) * 60 + 65535) * 60 + 65535) * 1000 + 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        CSysTime t(c.time);
        EXPECT_EQ(t.GetMilliseconds(), c.ms);
        // Seconds are the millisecond count divided by 1000 and cut, so 86400001 ms gives 86400 s.
        EXPECT_EQ(t.GetSeconds(), c.ms / 1000);
    }
}

// Both directions are listed because equal counts must give FALSE each way, which a "later or
// equal" comparison would break.
struct LaterCase {
    SYSTEMTIME a, b;
    BOOL aLater;
    BOOL bLater;
};

TEST(CSysTime, IsLaterThanComparesMillisecondCounts)
{
    // Dates that differ only in day of week count as equal. An unset value counts as 0, so any
    // date in this table is later than it.
    const LaterCase cases[] = {
        {Time(2020, 5, 1, 10, 0, 0, 1), Time(2020, 5, 1, 10, 0, 0, 0), TRUE, FALSE},
        {Time(2020, 5, 1), Time(2020, 5, 1), FALSE, FALSE},
        {Time(2020, 5, 1, 0, 0, 0, 0, 3), Time(2020, 5, 1, 0, 0, 0, 0, 5), FALSE, FALSE},
        {Time(2021, 1, 1), Time(2020, 12, 31, 23, 59, 59, 999), TRUE, FALSE},
        {Time(2020, 1, 1), SYSTEMTIME{}, TRUE, FALSE},
    };
    for (const auto& c : cases) {
        CSysTime a(c.a), b(c.b);
        EXPECT_EQ(a.IsLaterThan(b), c.aLater);
        EXPECT_EQ(b.IsLaterThan(a), c.bLater);
    }
}

TEST(SystemTime, CurrentTimesAreCalendarValues)
{
    SYSTEMTIME utc{}, local{};
    GetSystemTime(&utc);
    GetLocalTime(&local);
    // The clock's value can't be known in advance, so only ranges are checked. UTC and local time
    // are not compared with each other, since the offset can move even the date.
    for (const SYSTEMTIME& t : {utc, local}) {
        EXPECT_GE(t.wYear, 2020);
        EXPECT_GE(t.wMonth, 1);
        EXPECT_LE(t.wMonth, 12);
        EXPECT_GE(t.wDay, 1);
        EXPECT_LE(t.wDay, 31);
        EXPECT_LE(t.wDayOfWeek, 6);
        EXPECT_LE(t.wHour, 23);
        EXPECT_LE(t.wMinute, 59);
        EXPECT_LE(t.wSecond, 59);
        EXPECT_LE(t.wMilliseconds, 999);
        EXPECT_TRUE(CSysTime(t).IsSet());
    }
}

// ---- time conversions ----------------------------------------------------------------------

struct ConversionCase {
    LONGLONG in;
    UINT rate;
    LONGLONG out;
};

TEST(TimeConversion, SamplesToMicroseconds)
{
    // The rule is in * 1000000 / rate, plus 0.5, cut toward zero. It is therefore not symmetric:
    // 44100 samples give 1000000, but -44100 give -1000000 + 0.5 = -999999.5, cut to -999999. A
    // rate of 0 gives 0 even for kI64Max, so the rate counts before the special end values do.
    const ConversionCase cases[] = {
        {44100, 44100, 1000000},
        {1, 44100, 23},                     // 22.68 to nearest
        {1, 0, 0},                          // no rate
        {kI64Max, 0, 0},
        {0, 44100, 0},
        {2, 44100, 45},                     // 45.35
        {1, 2000000, 1},                    // exactly 0.5 rounds up
        {-1, 2000000, 0},                   // -0.5: half added, then truncated toward zero
        {-1, 44100, -22},                   // -22.68 + 0.5, truncated
        {-44100, 44100, -999999},           // -999999.5 truncated
        {10000000000000ll, 44100, 226757369614512ll}, // product beyond 64 bits
        {CV_SAMPLES_LOWER_BOUND, 44100, kUsLowerBound},
        {kI64Min, 44100, kUsLowerBound},
        {kI64Max, 44100, kI64Max},
        {kI64Max - 1, 44100, kI64Max},      // saturates
        {CV_SAMPLES_LOWER_BOUND + 1, 44100, kUsLowerBound},
        {kI64Max - 1, 4294967295u, 2147483648500000ll}, // the largest rate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " at " << c.rate);
        EXPECT_EQ(SamplesToMicroseconds(c.in, c.rate), c.out);
    }
}

TEST(TimeConversion, MicrosecondsToSamples)
{
    // The same rounding with in * rate / 1000000. The lower bound goes over to the other unit's
    // lower bound instead of being scaled, while its neighbour kUsLowerBound + 1 is scaled
    // normally at 44100. At the largest rate results leave the 64-bit range and stop at kI64Max or
    // CV_SAMPLES_LOWER_BOUND.
    const ConversionCase cases[] = {
        {1000000, 44100, 44100},
        {11, 44100, 0},                     // 0.485 rounds down
        {12, 44100, 1},                     // 0.529 rounds up
        {0, 44100, 0},
        {250000, 2, 1},                     // exactly 0.5 rounds up
        {249999, 2, 0},
        {-250000, 2, 0},                    // -0.5 + 0.5
        {-12, 44100, 0},                    // -0.529 + 0.5, truncated
        {-34, 44100, 0},                    // -1.4994 + 0.5, truncated
        {-35, 44100, -1},                   // -1.5435 + 0.5
        {-1000000, 44100, -44099},          // -44099.5 truncated
        {1000000, 0, 0},
        {kUsLowerBound, 44100, CV_SAMPLES_LOWER_BOUND},
        {kI64Min, 44100, CV_SAMPLES_LOWER_BOUND},
        {kUsLowerBound, 0, 0},
        {kI64Max, 44100, kI64Max},
        {kI64Max - 1, 44100, 406750706825295613ll},
        {kI64Max - 1, 4294967295u, kI64Max},          // saturates
        {kUsLowerBound + 1, 4294967295u, CV_SAMPLES_LOWER_BOUND},
        {kUsLowerBound + 1, 44100, -406750706825295612ll},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " at " << c.rate);
        EXPECT_EQ(MicrosecondsToSamples(c.in, c.rate), c.out);
    }
}

// Microseconds are finer than samples at audio rates, so a sample count survives the round trip.
TEST(TimeConversion, NonNegativeSampleCountsSurviveTheRoundTrip)
{
    // Rounding to a whole microsecond is off by at most 0.5, which at 96000 is 0.048 of a sample,
    // too little to reach the next one. At 44100, sample 1 becomes 23 us, which is 1.014 samples
    // and rounds back to 1.
    for (UINT rate : {8000u, 22050u, 44100u, 48000u, 96000u}) {
        for (LONGLONG s = 0; s < 200000; ++s)
            ASSERT_EQ(MicrosecondsToSamples(SamplesToMicroseconds(s, rate), rate), s) << s << " at " << rate;
        const LONGLONG big = 1000000000000ll;
        ASSERT_EQ(MicrosecondsToSamples(SamplesToMicroseconds(big, rate), rate), big);
    }
}

struct DivideCase {
    LONGLONG start, end, divisor;
    int out;
};

TEST(TimeConversion, DivideRounded)
{
    // The result is (end - start) / divisor + 0.5, cut toward zero: 0 to 5 by 2 gives 2.5 + 0.5 =
    // 3. A divisor of 0 gives 0. The row ending at -2147483649 reaches INT_MIN by rounding, since
    // adding 0.5 and cutting gives -2147483648; the next one is truly out of range.
    const DivideCase cases[] = {
        {0, 5, 2, 3},
        {0, 4, 0, 0},
        {0, 4, 2, 2},
        {10, 10, 3, 0},
        {0, -5, 2, -2},                     // -2.5 + 0.5
        {0, -4, 2, -1},                     // -2 + 0.5 = -1.5, truncated
        {5, 0, -2, 3},
        {100, 200, 3, 33},
        {0, 2147483647, 1, 2147483647},
        {0, -2147483649ll, 1, INT_MIN},
        {0, -2147483650ll, 1, INT_MIN},     // saturates
        {0, 4294967296ll, 1, INT_MAX},      // saturates
        {kI64Min, kI64Max, 1, INT_MAX},     // the difference needs 65 bits
        {kI64Max, kI64Min, 1, INT_MIN},
        {kI64Min, kI64Max, kI64Max, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.end << " " << c.divisor);
        EXPECT_EQ(DivideRounded(c.start, c.end, c.divisor), c.out);
    }
}

// ---- log file ------------------------------------------------------------------------------

std::string MakeTempFolder()
{
    // An unset or empty variable falls back to /tmp.
    const char* base = std::getenv("CV_TEST_TMP");
    std::string root = base && *base ? base : "/tmp";
    // The result is ignored because the folder usually exists already. If it can't be made,
    // mkdtemp fails too and the caller gets an empty string, which each test asserts against.
    mkdir(root.c_str(), 0755);
    std::string pattern = root + "/logfile-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const char* made = mkdtemp(buf.data());
    return made ? std::string(made) : std::string();
}

void WriteFile(const std::string& path, const std::string& text)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::string& path)
{
    // A file that can't be opened reads as an empty string, so comparing with "" would not prove
    // that the file exists.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool IsRegularFile(const std::string& path, off_t* size)
{
    // lstat looks at the entry itself, so a symbolic link is reported as a link and not as the
    // file it points to. The size is written only on success.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *size = st.st_size;
    return true;
}

TEST(CLogFile, CreatesAnEmptyFileOrEmptiesTheOldOne)
{
    const std::string dir = MakeTempFolder();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/" + CLogFile::kFileName;
    // A second file in the same folder shows that opening the log empties its own file and nothing
    // beside it.
    WriteFile(dir + "/neighbour.txt", "keep");

    {
        CLogFile log;
        EXPECT_FALSE(log.IsOpen());
        ASSERT_EQ(log.Open(path), S_OK);
        EXPECT_TRUE(log.IsOpen());
        off_t size = -1;
        ASSERT_TRUE(IsRegularFile(path, &size));
        EXPECT_EQ(size, 0);
        EXPECT_EQ(log.Open(path), S_FALSE); // already open
        log.Close();
        EXPECT_FALSE(log.IsOpen());
    }

    // Old content makes the size check below meaningful: it must drop to 0 when the log is opened
    // again.
    WriteFile(path, "previous run");
    {
        CLogFile log;
        ASSERT_EQ(log.Open(path), S_OK);
        off_t size = -1;
        ASSERT_TRUE(IsRegularFile(path, &size));
        EXPECT_EQ(size, 0);
    } // the destructor closes it
    EXPECT_EQ(ReadFile(dir + "/neighbour.txt"), "keep");

    unlink(path.c_str());
    unlink((dir + "/neighbour.txt").c_str());
    // rmdir removes only an empty folder, so both files have to go first.
    rmdir(dir.c_str());
}

TEST(CLogFile, LinesGoToTheOpenFileOnlyAndLongOnesAreCut)
{
    const std::string dir = MakeTempFolder();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/" + CLogFile::kFileName;
    // Another test may have left the shared log open, in which case the next line would be written
    // instead of dropped.
    GetLogFile().Close();
    LogLine("dropped: no log file is open (%d)", 1);
    ASSERT_EQ(GetLogFile().Open(path), S_OK);
    LogLine("device %s lost after %d ms", "null", 25);
    // The temporary string lives until the end of the statement, so its c_str() stays valid during
    // the call. 1000 characters are kept whole; of 1001 the last is cut, and the newline comes on
    // top of the limit.
    LogLine("%s", std::string(1000, 'a').c_str());
    LogLine("%s", std::string(1001, 'b').c_str());
    GetLogFile().Close();
    LogLine("dropped again");
    EXPECT_EQ(ReadFile(path), "device null lost after 25 ms\n" + std::string(1000, 'a') + "\n" + std::string(1000, 'b') + "\n");
    unlink(path.c_str());
    rmdir(dir.c_str());
}

TEST(CLogFile, NeverWritesThroughWhatIsNotAPlainFile)
{
    const std::string dir = MakeTempFolder();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/" + CLogFile::kFileName;
    const std::string target = dir + "/precious.txt";
    WriteFile(target, "precious");

    // One kind of obstacle at the log path. The name is used only in failure messages, and kind
    // selects how the obstacle is made.
    struct Setup {
        const char* name;
        int kind; // 0 link to a file, 1 dangling link, 2 folder, 3 fifo, 4 missing folder
    };
    for (const Setup& s : {Setup{"link", 0}, Setup{"dangling link", 1}, Setup{"folder", 2},
                           Setup{"fifo", 3}, Setup{"missing folder", 4}}) {
        SCOPED_TRACE(s.name);
        std::string open = path;
        switch (s.kind) {
        case 0: ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); break;
        case 1: ASSERT_EQ(symlink((dir + "/nothing").c_str(), path.c_str()), 0); break;
        case 2: ASSERT_EQ(mkdir(path.c_str(), 0755), 0); break;
        // An ordinary blocking open of a fifo for writing waits until a reader appears, and none
        // does here, so Open has to return E_FAIL without getting stuck.
        case 3: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
        case 4: open = dir + "/no/such/folder/" + CLogFile::kFileName; break;
        }
        CLogFile log;
        EXPECT_EQ(log.Open(open), E_FAIL);
        EXPECT_FALSE(log.IsOpen());
        // Checked after each kind; for the first one it shows that the target of the link was not
        // emptied.
        EXPECT_EQ(ReadFile(target), "precious");
        // The path must be free for the next pass. A folder needs rmdir and the others unlink; for
        // the missing folder nothing was made at path, so the unlink simply fails.
        if (s.kind == 2)
            rmdir(path.c_str());
        else
            unlink(path.c_str());
    }
    struct stat st {};
    EXPECT_NE(lstat((dir + "/nothing").c_str(), &st), 0); // the dangling link made nothing

    unlink(target.c_str());
    rmdir(dir.c_str());
}

TEST(CLogFile, OpenLogFileCreatesItInTheProgramFolderOnce)
{
    char exe[PATH_MAX];
    // readlink does not add a terminating null, so the string below is built from the returned
    // length.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    std::string folder(exe, size_t(n));
    // Cuts after the last slash and keeps it, so that the file name can be appended directly.
    folder.resize(folder.rfind('/') + 1);
    const std::string path = folder + CLogFile::kFileName;
    WriteFile(path, "from an earlier run");

    GetLogFile().Close(); // lets the test run repeatedly in one process
    ASSERT_EQ(OpenLogFile(), S_OK);
    EXPECT_TRUE(GetLogFile().IsOpen());
    off_t size = -1;
    ASSERT_TRUE(IsRegularFile(path, &size));
    EXPECT_EQ(size, 0);
    // The second call finds the log open and changes nothing. The shared log stays open when this
    // test ends.
    EXPECT_EQ(OpenLogFile(), S_FALSE);
}

} // namespace
