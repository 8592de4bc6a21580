/*
 * Checks the bytes a beat map archives to and how it behaves when they are loaded back. Store
 * turns a map into bytes, the tests cut them or change their count, and Load reads them over an
 * existing map and reports a CArchiveException instead of letting it out. ExpectUnchanged then
 * compares the target with a copy made before, because a failed load must leave the map as it was.
 * The same bytes are also read through a file that cannot seek and from disk, since the early size
 * check depends on what the file can tell about itself.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Archive.h"
#include "BeatMapTestMaps.h"
#include "CBeatTimeMap.h"

namespace {

using beatmaptest::MapOf;
using beatmaptest::Seg;

// The source bounds 150 and 4000 differ from the segments' own extent, 100 to 4321, so a test can
// tell stored bounds from bounds worked out from the segments.
CBeatTimeMap SampleMap()
{
    std::vector<BEATMAP_SEGMENT> segments = {
        Seg(-0.5, 0, -1000000, 0, 100, 200, 2.0, 2.0),
        Seg(0, 1.25, 0, 2500000, 200, 2700, 2.0, 2.5),
        Seg(1.25, 2.125, 2500000, 4000000, 2700, 4321, 2.5, 0.75),
    };
    // Offset and default tempo are moved away from their defaults because the archive holds
    // neither: the round trip test expects 0 and 120 back.
    segments[1].offset.SetMeasures(0.5);
    CBeatTimeMap map = MapOf(segments, 150, 4000);
    map.SetDefaultTempo(97.0);
    return map;
}

std::vector<BYTE> Store(const CBeatTimeMap& map)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        // Serialize handles both directions and needs a map it may change, so the const argument
        // is copied for it.
        CBeatTimeMap copy = map;
        copy.Serialize(ar);
        // The archive buffers its output; the file's buffer and length are complete only after
        // Close has flushed it.
        ar.Close();
    }
    const BYTE* b = file.GetBuffer();
    return std::vector<BYTE>(b, b + file.GetLength());
}

// A file that can only be read forward, like a pipe: it cannot tell its position, so the
// size check cannot run and the records are read one by one until the data ends.
class ForwardOnlyFile : public CMemFile {
public:
    ForwardOnlyFile(BYTE* buffer, UINT size) : CMemFile(buffer, size) {}
    // ESPIPE is the error a seek on a real pipe gives.
    ULONGLONG Seek(LONGLONG, UINT) override { throw CFileException(CFileException::badSeek, ESPIPE); }
    ULONGLONG GetPosition() const override { throw CFileException(CFileException::badSeek, ESPIPE); }
};

// Loads `bytes` over `map`; returns whether it threw a CArchiveException, and its cause.
bool Load(CBeatTimeMap& map, std::vector<BYTE> bytes, int* cause = nullptr, UINT bufferSize = 4096,
          bool forwardOnly = false)
{
    // Both files attach to the vector's buffer instead of copying it, so the by-value parameter
    // must live until the archive is finished.
    CMemFile seekable(bytes.data(), UINT(bytes.size()));
    ForwardOnlyFile forward(bytes.data(), UINT(bytes.size()));
    CArchive ar(forwardOnly ? static_cast<CFile*>(&forward) : &seekable, CArchive::load, bufferSize);
    // A CFileException is not caught here: if one thrown by ForwardOnlyFile got out of Serialize,
    // the test would fail.
    try {
        map.Serialize(ar);
    } catch (const CArchiveException& e) {
        if (cause != nullptr)
            *cause = e.m_cause;
        // Abort lets go of the archive without raising a further exception, which Close might do
        // after a failed read.
        ar.Abort();
        return true;
    }
    ar.Close();
    return false;
}

template <class T>
T At(const std::vector<BYTE>& b, size_t offset)
{
    // The copy goes through memcpy because values in the archive are not aligned: the records
    // begin at byte 4, so their 8-byte fields lie at 4, 12 and so on.
    T v;
    std::memcpy(&v, b.data() + offset, sizeof(T));
    return v;
}

void PutCount(std::vector<BYTE>& b, std::uint32_t count)
{
    // Replaces the 32-bit record count at the head and leaves the records alone; the buffer must
    // hold at least 4 bytes.
    std::memcpy(b.data(), &count, 4);
}

// Everything a load could touch, including what the archive does not hold.
void ExpectUnchanged(const CBeatTimeMap& map, const CBeatTimeMap& before)
{
    // IsEqual ignores offsets and the default tempo, as the round trip test shows, so both are
    // compared separately below.
    EXPECT_TRUE(map.IsEqual(before));
    ASSERT_EQ(map.GetSegmentCount(), before.GetSegmentCount());
    for (size_t i = 0; i < map.GetSegmentCount(); ++i)
        EXPECT_EQ(map.Segments()[i].offset.GetMeasures(), before.Segments()[i].offset.GetMeasures());
    EXPECT_EQ(map.GetDefaultTempo(), before.GetDefaultTempo());
}

TEST(BeatTimeMapArchive, LayoutIsCountRecordsBounds)
{
    CBeatTimeMap map = SampleMap();
    std::vector<BYTE> b = Store(map);
    // The count takes 4 bytes, the three records of eight 8-byte fields 192 and the four bounds
    // 32: 228 in all.
    ASSERT_EQ(b.size(), 4u + 3 * 64 + 32);
    EXPECT_EQ(At<std::uint32_t>(b, 0), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const BEATMAP_SEGMENT& s = map.Segments()[i];
        size_t r = 4 + i * 64;
        EXPECT_EQ(At<double>(b, r + 0), s.start.GetMeasures());
        EXPECT_EQ(At<double>(b, r + 8), s.end.GetMeasures());
        EXPECT_EQ(At<LONGLONG>(b, r + 16), s.mixStart);
        EXPECT_EQ(At<LONGLONG>(b, r + 24), s.mixEnd);
        EXPECT_EQ(At<LONGLONG>(b, r + 32), s.sourceStart);
        EXPECT_EQ(At<LONGLONG>(b, r + 40), s.sourceEnd);
        EXPECT_EQ(At<double>(b, r + 48), s.tempoStart);
        EXPECT_EQ(At<double>(b, r + 56), s.tempoEnd);
    }
    size_t tail = 4 + 3 * 64;
    LONGLONG mixStart = 0;
    LONGLONG mixEnd = 0;
    ASSERT_EQ(map.GetMixStart(&mixStart), S_OK);
    ASSERT_EQ(map.GetMixEnd(&mixEnd), S_OK);
    EXPECT_EQ(At<LONGLONG>(b, tail + 0), 150);
    EXPECT_EQ(At<LONGLONG>(b, tail + 8), 4000);
    EXPECT_EQ(At<LONGLONG>(b, tail + 16), mixStart);
    EXPECT_EQ(At<LONGLONG>(b, tail + 24), mixEnd);
    // Little-endian on the byte level, whatever the host.
    EXPECT_EQ(b[4 + 64 + 32], BYTE(200 & 0xFF));
    // This is sourceStart of the second record, 200, so the low byte 0xC8 comes first and the next
    // byte is 0.
    EXPECT_EQ(b[4 + 64 + 33], BYTE(200 >> 8));

    std::vector<BYTE> empty = Store(CBeatTimeMap());
    EXPECT_EQ(empty.size(), 4u + 32);
}

TEST(BeatTimeMapArchive, RoundTripRestoresEveryStoredField)
{
    CBeatTimeMap map = SampleMap();
    CBeatTimeMap loaded;
    ASSERT_FALSE(Load(loaded, Store(map)));
    EXPECT_TRUE(loaded.IsEqual(map));
    EXPECT_EQ(loaded.Segments()[1].offset.GetMeasures(), 0.0) << "offsets are not archived";
    EXPECT_EQ(loaded.GetDefaultTempo(), 120.0) << "the default tempo is not archived";
    EXPECT_EQ(Store(loaded), Store(map));

    // Conversions work on the loaded map as on the original.
    LONGLONG a = 0;
    LONGLONG b = 0;
    // 3000000 falls in the third segment, mix 2500000 to 4000000, whose tempo ramps from 2.5 to
    // 0.75.
    ASSERT_EQ(map.MixToSourceTime(3000000, &a), S_OK);
    ASSERT_EQ(loaded.MixToSourceTime(3000000, &b), S_OK);
    EXPECT_EQ(a, b);
}

TEST(BeatTimeMapArchive, LoadReadsOverExistingRecords)
{
    // A record read over an existing one keeps that one's offset; further records start
    // from zero, and records past the stored count go.
    std::vector<BEATMAP_SEGMENT> segments = {Seg(0, 1, 0, 1, 0, 1, 1, 1), Seg(1, 2, 1, 2, 1, 2, 1, 1)};
    segments[0].offset.SetMeasures(0.75);
    CBeatTimeMap target = MapOf(segments);
    ASSERT_FALSE(Load(target, Store(SampleMap())));
    EXPECT_TRUE(target.IsEqual(SampleMap()));
    EXPECT_EQ(target.Segments()[0].offset.GetMeasures(), 0.75);
    EXPECT_EQ(target.Segments()[2].offset.GetMeasures(), 0.0);

    CBeatTimeMap shrinking = SampleMap();
    ASSERT_FALSE(Load(shrinking, Store(MapOf({Seg(5, 6, 7, 8, 9, 10, 11, 12)}))));
    EXPECT_EQ(shrinking.GetSegmentCount(), 1u);
}

TEST(BeatTimeMapArchive, EveryTruncationFailsCleanly)
{
    const std::vector<BYTE> full = Store(SampleMap());
    CBeatTimeMap before = MapOf({Seg(3, 4, 5, 6, 7, 8, 9, 10)}, 1, 2);
    // The target carries an offset and a default tempo that the archive does not hold, so that a
    // failed load which reset them would be noticed.
    std::vector<BEATMAP_SEGMENT> withOffset = before.Segments();
    withOffset[0].offset.SetMeasures(0.25);
    before.SetSegments(withOffset);
    before.SetDefaultTempo(133.0);

    // The cuts run from 0 to 227 bytes and so fall in the count, in the records and in the bounds;
    // the full 228 is left out because it would load.
    for (size_t length = 0; length < full.size(); ++length) {
        // With 128 bytes the buffer is smaller than the archive, so longer cuts need a refill in
        // the middle of the map; 4096 takes it in one fill.
        for (UINT bufferSize : {128u, 4096u}) {
            for (bool forwardOnly : {false, true}) {
                CBeatTimeMap map = before;
                int cause = 0;
                std::vector<BYTE> part(full.begin(), full.begin() + ptrdiff_t(length));
                ASSERT_TRUE(Load(map, part, &cause, bufferSize, forwardOnly)) << length;
                EXPECT_EQ(cause, CArchiveException::endOfFile) << length;
                ExpectUnchanged(map, before);
            }
        }
    }
}

TEST(BeatTimeMapArchive, OversizedCountFailsBeforeAllocating)
{
    const std::vector<BYTE> full = Store(SampleMap());
    const CBeatTimeMap before = SampleMap();
    // A count one too large, and counts whose records would need gigabytes: the load must
    // fail on the size check (an attempt to allocate them would abort under the sanitizers).
    for (std::uint32_t count : {4u, 0x00FFFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        // A count of 4 needs 256 bytes of records where only 224 follow the count. The two largest
        // counts times 64 do not fit in 32 bits: both would wrap to 0xFFFFFFC0, which is -64 when
        // signed.
        std::vector<BYTE> bytes = full;
        PutCount(bytes, count);
        CBeatTimeMap map = before;
        int cause = 0;
        ASSERT_TRUE(Load(map, bytes, &cause)) << count;
        EXPECT_EQ(cause, CArchiveException::endOfFile) << count;
        ExpectUnchanged(map, before);
    }
}

TEST(BeatTimeMapArchive, LoadLeavesTheArchiveAfterTheMap)
{
    // Data after the map stays readable: the size check must not disturb the archive.
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        CBeatTimeMap map = SampleMap();
        ar << std::uint32_t(0xC0FFEE);
        map.Serialize(ar);
        ar << std::uint32_t(0xBEEF);
        map.Serialize(ar);
        ar.Close();
    }
    file.SeekToBegin();
    // With 128 bytes of buffer, part of the first map is already buffered and the rest still in
    // the file when its load begins. A load that lost its place would misread the next marker.
    CArchive in(&file, CArchive::load, 128);
    std::uint32_t marker = 0;
    in >> marker;
    EXPECT_EQ(marker, 0xC0FFEEu);
    CBeatTimeMap first;
    first.Serialize(in);
    in >> marker;
    EXPECT_EQ(marker, 0xBEEFu);
    CBeatTimeMap second;
    second.Serialize(in);
    EXPECT_TRUE(first.IsEqual(SampleMap()));
    EXPECT_TRUE(second.IsEqual(SampleMap()));
    // Nothing may be left after the second map, so one more read must run off the end.
    EXPECT_THROW(in >> marker, CArchiveException);
}

TEST(BeatTimeMapArchive, OversizedCountOnAForwardOnlyFile)
{
    std::vector<BYTE> bytes = Store(SampleMap());
    // This count cannot be refused up front here: the three real records are read, and then only
    // the 32 bytes of bounds remain where a fourth record needs 64.
    PutCount(bytes, 0xFFFFFFFFu);
    const CBeatTimeMap before = MapOf({Seg(3, 4, 5, 6, 7, 8, 9, 10)}, 1, 2);
    CBeatTimeMap map = before;
    ForwardOnlyFile file(bytes.data(), UINT(bytes.size()));
    CArchive ar(&file, CArchive::load, 128);
    try {
        map.Serialize(ar);
        ADD_FAILURE() << "the load should fail";
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.m_cause, CArchiveException::endOfFile);
    }
    ar.Abort();
    ExpectUnchanged(map, before);

    // And a good archive still loads from such a file.
    std::vector<BYTE> good = Store(SampleMap());
    ForwardOnlyFile goodFile(good.data(), UINT(good.size()));
    CArchive goodAr(&goodFile, CArchive::load, 128);
    CBeatTimeMap loaded;
    loaded.Serialize(goodAr);
    EXPECT_TRUE(loaded.IsEqual(SampleMap()));
}

// The directory is CV_TEST_TMP or else /tmp. The result of mkdir is ignored, as it fails when the
// directory is already there. The process id keeps test processes running side by side from
// sharing a file.
std::string TempPath(const char* name)
{
    const char* dir = std::getenv("CV_TEST_TMP");
    std::string base = dir != nullptr ? dir : "/tmp";
    ::mkdir(base.c_str(), 0700);
    return base + "/" + name + "." + std::to_string(::getpid());
}

TEST(BeatTimeMapArchive, DiskFileRoundTripAndOversizedCount)
{
    const std::string path = TempPath("beatmap-archive");
    {
        CFile file;
        ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
        CArchive ar(&file, CArchive::store);
        CBeatTimeMap map = SampleMap();
        map.Serialize(ar);
        // The archive must close before the file, because its flush still writes to it.
        ar.Close();
        file.Close();
    }
    {
        CFile file;
        ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
        CArchive ar(&file, CArchive::load, 128);
        CBeatTimeMap loaded;
        loaded.Serialize(ar);
        EXPECT_TRUE(loaded.IsEqual(SampleMap()));
    }
    {
        CFile file;
        // The file keeps its contents, so that only the count in the first four bytes is replaced
        // and the records stay.
        ASSERT_TRUE(file.Open(path.c_str(), CFile::modeReadWrite | CFile::modeNoTruncate));
        std::uint32_t huge = 0x7FFFFFFFu;
        file.Write(&huge, 4);
        // The write left the position at 4, while the load must start at the count.
        file.SeekToBegin();
        CArchive ar(&file, CArchive::load);
        const CBeatTimeMap before = SampleMap();
        CBeatTimeMap map = before;
        EXPECT_THROW(map.Serialize(ar), CArchiveException);
        ar.Abort();
        ExpectUnchanged(map, before);
    }
    CFile::Remove(path.c_str());
}

} // namespace
