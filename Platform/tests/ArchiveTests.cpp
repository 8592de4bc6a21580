/*
 * Tests the archive's stored byte layout and the file classes beneath it, with memory files for
 * the archive cases and real paths for disk errors. Round trips write through a storing archive,
 * close it, rewind the same file and read it back through a loading archive. The file outlives the
 * storing archive, so its buffer can be inspected in between.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "Archive.h"

namespace {

TEST(Archive, ScalarsAreLittleEndianAndRoundTrip)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        ar << std::uint8_t(0xAB) << std::uint16_t(0x1234) << std::int32_t(-2) << std::uint64_t(0x0102030405060708ull)
           << 1.5f << -0.25;
        ar.Close();
    }
    ASSERT_EQ(file.GetLength(), 1u + 2 + 4 + 8 + 4 + 8);
    const BYTE* b = file.GetBuffer();
    EXPECT_EQ(b[0], 0xAB);
    EXPECT_EQ(b[1], 0x34);
    EXPECT_EQ(b[2], 0x12);
    // -2 is 0xFFFFFFFE, stored at offsets 3 to 6 with the low byte first.
    EXPECT_EQ(b[3], 0xFE);
    EXPECT_EQ(b[6], 0xFF);
    EXPECT_EQ(b[7], 0x08);
    EXPECT_EQ(b[14], 0x01);

    file.SeekToBegin();
    CArchive in(&file, CArchive::load);
    std::uint8_t u8;
    std::uint16_t u16;
    std::int32_t i32;
    std::uint64_t u64;
    float f;
    double d;
    in >> u8 >> u16 >> i32 >> u64 >> f >> d;
    EXPECT_EQ(u8, 0xAB);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(u64, 0x0102030405060708ull);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, -0.25);
    // All 27 bytes are consumed by now, so one more read has to throw.
    EXPECT_THROW(in >> u8, CArchiveException);
}

TEST(Archive, LoadFlushLeavesFileAtLogicalPosition)
{
    CMemFile file;
    for (int i = 0; i < 100; ++i) {
        BYTE b = BYTE(i);
        file.Write(&b, 1);
    }
    file.SeekToBegin();
    {
        CArchive ar(&file, CArchive::load);
        BYTE buf[10];
        ASSERT_EQ(ar.Read(buf, 10), 10u);
        ar.Close();
    }
    // Close must leave the file just after the 10 bytes the caller took, even if the archive had
    // read ahead.
    EXPECT_EQ(file.GetPosition(), 10u);
}

// Lengths on both sides of each length-prefix boundary of the standard string form.
TEST(Archive, StringFormRoundTripsAcrossLengthBoundaries)
{
    for (size_t len : {size_t(0), size_t(1), size_t(254), size_t(255), size_t(0xFFFD), size_t(0xFFFE), size_t(70000)}) {
        std::u16string s(len, u'x');
        // An unpaired surrogate shows that units are stored unconverted, since a trip through
        // UTF-8 would turn it into U+FFFD. At length 1 the second assignment overwrites it.
        if (len > 0)
            s[0] = 0xD83C, s[len - 1] = u'\u00E9';
        CMemFile file;
        {
            CArchive ar(&file, CArchive::store);
            ar.WriteString16(s);
        }
        const BYTE* b = file.GetBuffer();
        EXPECT_EQ(b[0], 0xFF);
        EXPECT_EQ(b[1], 0xFE);
        EXPECT_EQ(b[2], 0xFF);
        file.SeekToBegin();
        CArchive in(&file, CArchive::load);
        EXPECT_EQ(in.ReadString16(), s) << len;
    }
}

TEST(Archive, NarrowStringFormIsWidened)
{
    // The leading 3 is the length. 0xE9 must widen as an unsigned value, not sign-extend to
    // 0xFFE9.
    BYTE data[] = {3, 'a', 0xE9, 'c'};
    CMemFile file(data, sizeof data);
    CArchive in(&file, CArchive::load);
    EXPECT_EQ(in.ReadString16(), u"a\u00E9c");
}

TEST(Archive, DamagedStringLengthFailsWithoutHugeAllocation)
{
    // The claimed length far exceeds the data that follows, and the failure must surface as
    // CArchiveException.
    BYTE data[] = {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0};
    CMemFile file(data, sizeof data);
    CArchive in(&file, CArchive::load);
    EXPECT_THROW(in.ReadString16(), CArchiveException);
}

TEST(File, DiskFileWriteReadAndErrors)
{
    std::string path = ::testing::TempDir() + "cv_file_test.bin";
    CFile f;
    ASSERT_TRUE(f.Open(path.c_str(), CFile::modeCreate | CFile::modeReadWrite));
    f.Write("hello", 5);
    EXPECT_EQ(f.GetLength(), 5u);
    f.SeekToBegin();
    char buf[8] = {};
    // Only 5 of the 8 bytes asked for exist; the zeroed buffer supplies the terminator for the
    // string comparison.
    EXPECT_EQ(f.Read(buf, 8), 5u);
    EXPECT_STREQ(buf, "hello");
    f.Close();
    std::remove(path.c_str());

    CFileException e;
    CFile missing;
    EXPECT_FALSE(missing.Open("/nonexistent-dir/x", CFile::modeRead, &e));
    EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
}

TEST(File, FullDeviceWriteThrowsDiskFull)
{
    // On Linux this device fails writes with "no space left", so the error needs no full disk.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    CFile f;
    ASSERT_TRUE(f.Open("/dev/full", CFile::modeWrite));
    try {
        f.Write("x", 1);
        FAIL() << "write to a full device succeeded";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::diskFull);
    }
}

TEST(MemFile, AttachedBlockCannotGrow)
{
    BYTE block[4] = {};
    CMemFile f(block, sizeof block);
    f.Write("abcd", 4);
    // The fifth byte has no room in the caller's 4-byte block, and the refused write must leave
    // the last stored byte intact.
    EXPECT_THROW(f.Write("e", 1), CFileException);
    EXPECT_EQ(block[3], 'd');
}

} // namespace
