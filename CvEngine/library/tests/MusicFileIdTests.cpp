#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "CCVString.h"
#include "CMusicFileId.h"
#include "TestTools.h"
#include "Utf.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<BYTE>;

CCVString FromU8(const std::string& s)
{
    return CCVString(std::u16string_view(Utf8ToUtf16(s)));
}

std::array<BYTE, 16> BytesOf(const CMusicFileId& id)
{
    std::array<BYTE, 16> out{};
    EXPECT_EQ(id.GetBytes(out.data()), 1);
    return out;
}

// Deterministic noise standing in for compressed audio.
Bytes Noise(size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (BYTE& b : bytes)
        b = BYTE(generator());
    return bytes;
}

// An ID3v2.3 header with syncsafe size field bodySize, followed by bodySize bytes: a TIT2 frame
// with title, then zero padding.
Bytes Id3Tag(DWORD bodySize, const std::string& title)
{
    Bytes tag = {'I', 'D', '3', 3, 0, 0, BYTE((bodySize >> 21) & 0x7F), BYTE((bodySize >> 14) & 0x7F),
                 BYTE((bodySize >> 7) & 0x7F), BYTE(bodySize & 0x7F)};
    const DWORD frameSize = DWORD(title.size() + 1);
    const Bytes frame = {'T', 'I', 'T', '2', BYTE(frameSize >> 24), BYTE(frameSize >> 16),
                         BYTE(frameSize >> 8), BYTE(frameSize), 0, 0, 0};
    tag.insert(tag.end(), frame.begin(), frame.end());
    tag.insert(tag.end(), title.begin(), title.end());
    tag.resize(10 + bodySize, 0);
    return tag;
}

// The halves that folding the given blocks of file gives.
std::array<BYTE, 16> Expected(const Bytes& file, std::initializer_list<size_t> offsets)
{
    UINT64 first = 0;
    UINT64 second = 0;
    for (size_t offset : offsets)
        CMusicFileId::FoldBlock(file.data() + offset, &first, &second);
    CMusicFileId id;
    id.SetId(first, second);
    return BytesOf(id);
}

class MusicFileIdFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("CV_TEST_TMP");
        fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        std::string templ = (root / "fileid-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        m_dir = templ;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    CCVString Write(const std::string& name, const Bytes& content)
    {
        const std::string path = m_dir + "/" + name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
        EXPECT_TRUE(out.good());
        return FromU8(path);
    }

    std::string m_dir;
};

// Another holder of an id, for the interface copies.
class FakeId final : public IMusicFileId {
public:
    HRESULT GetId(UINT64* low, UINT64* high) override
    {
        if (m_fail)
            return E_FAIL;
        *low = m_low;
        *high = m_high;
        return S_OK;
    }
    HRESULT SetId(UINT64 low, UINT64 high) override
    {
        m_low = low;
        m_high = high;
        return S_OK;
    }
    UINT64 m_low = 0;
    UINT64 m_high = 0;
    bool m_fail = false;
};

} // namespace

TEST(MusicFileId, NewIdIsUnsetAndTwoUnsetIdsAreEqual)
{
    CMusicFileId a;
    CMusicFileId b;
    EXPECT_FALSE(a.IsSet());
    EXPECT_TRUE(a.IsEqual(b));
    EXPECT_EQ(BytesOf(a), (std::array<BYTE, 16>{}));
}

TEST(MusicFileId, SetIdLaysOutHalvesLittleEndian)
{
    CMusicFileId id;
    ASSERT_EQ(id.SetId(1, 2), S_OK);
    EXPECT_EQ(BytesOf(id), (std::array<BYTE, 16>{1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(id.IsSet());

    id.SetId(0x0807060504030201ull, 0x100F0E0D0C0B0A09ull);
    EXPECT_EQ(BytesOf(id), (std::array<BYTE, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

TEST(MusicFileId, AnySingleNonZeroByteCountsAsSet)
{
    for (int i = 0; i < 16; ++i) {
        BYTE bytes[16] = {};
        bytes[i] = 0x80;
        CMusicFileId id;
        id.SetBytes(bytes);
        EXPECT_TRUE(id.IsSet()) << "byte " << i;
        EXPECT_FALSE(id.IsEqual(CMusicFileId())) << "byte " << i;
    }
}

TEST(MusicFileId, BytesAndHalvesRoundTrip)
{
    const BYTE bytes[16] = {0xFF, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0};
    CMusicFileId id;
    id.SetBytes(bytes);
    UINT64 low = 0;
    UINT64 high = 0;
    ASSERT_EQ(id.GetId(&low, &high), S_OK);
    EXPECT_EQ(low, 0x60504030201000FFull);
    EXPECT_EQ(high, 0xE0D0C0B0A0908070ull);
    EXPECT_EQ(id.GetId(nullptr, &high), E_POINTER);

    CMusicFileId copy;
    id.CopyTo(&copy);
    EXPECT_TRUE(copy.IsEqual(id));
    CMusicFileId assigned;
    assigned = id;
    EXPECT_EQ(BytesOf(assigned), BytesOf(id));
}

TEST(MusicFileId, CopiesThroughTheInterface)
{
    CMusicFileId id;
    id.SetId(0x1111, 0x2222);
    FakeId other;
    ASSERT_EQ(id.CopyToInterface(&other), S_OK);
    EXPECT_EQ(other.m_low, 0x1111u);
    EXPECT_EQ(other.m_high, 0x2222u);

    other.m_low = 7;
    other.m_high = 9;
    CMusicFileId back;
    ASSERT_EQ(back.CopyFrom(&other), S_OK);
    UINT64 low = 0;
    UINT64 high = 0;
    back.GetId(&low, &high);
    EXPECT_EQ(low, 7u);
    EXPECT_EQ(high, 9u);

    // A source that cannot answer leaves the id as it was.
    other.m_fail = true;
    EXPECT_EQ(back.CopyFrom(&other), E_FAIL);
    back.GetId(&low, &high);
    EXPECT_EQ(low, 7u);
    EXPECT_EQ(back.CopyFrom(nullptr), E_POINTER);
    EXPECT_EQ(back.CopyToInterface(nullptr), E_POINTER);
}

TEST(MusicFileId, FoldBlockSendsEvenWordsToFirstAndOddWordsToSecond)
{
    BYTE block[CMusicFileId::kBlockBytes] = {};
    block[0] = 0x01;            // word 0, first half
    block[8 * 2 + 1] = 0x02;    // word 2, first half, byte 1
    block[8 * 99 + 7] = 0x80;   // word 99, second half, top byte
    block[8 * 1] = 0x0F;        // word 1, second half
    UINT64 first = 0x100;
    UINT64 second = 0;
    CMusicFileId::FoldBlock(block, &first, &second);
    EXPECT_EQ(first, 0x100ull ^ 0x001ull ^ 0x200ull);
    EXPECT_EQ(second, 0x0Full ^ 0x8000000000000000ull);
}

// Which blocks are folded for a file, by size and leading tag.
struct ComputeCase {
    const char* name;
    size_t tagBody;     // size field of a leading ID3v2 tag; 0 for no tag
    size_t audioBytes;  // bytes after the tag
    bool set;
    std::vector<size_t> offsets;  // expected folded blocks, from the start of the file
};

class MusicFileIdCompute : public MusicFileIdFileTest, public ::testing::WithParamInterface<ComputeCase> {};

TEST_P(MusicFileIdCompute, FoldsTheBlocksThatFit)
{
    const ComputeCase& c = GetParam();
    Bytes file = c.tagBody ? Id3Tag(DWORD(c.tagBody), "Title") : Bytes();
    const Bytes audio = Noise(c.audioBytes, 7);
    file.insert(file.end(), audio.begin(), audio.end());
    const CCVString path = Write("song.mp3", file);

    CMusicFileId id;
    EXPECT_EQ(id.ComputeFromFile(path), c.set ? TRUE : FALSE);
    if (!c.set) {
        EXPECT_FALSE(id.IsSet());
        return;
    }
    std::array<BYTE, 16> expected{};
    {
        UINT64 first = 0;
        UINT64 second = 0;
        for (size_t offset : c.offsets)
            CMusicFileId::FoldBlock(file.data() + offset, &first, &second);
        CMusicFileId want;
        want.SetId(first, second);
        expected = BytesOf(want);
    }
    EXPECT_EQ(BytesOf(id), expected);
}

// L = file length, T = tag size field: blocks at T + 4000 and (L - T) / 2.
INSTANTIATE_TEST_SUITE_P(
    Files, MusicFileIdCompute,
    ::testing::Values(
        ComputeCase{"Empty", 0, 0, false, {}},
        ComputeCase{"Exactly800", 0, 800, false, {}},
        ComputeCase{"MiddleOnly1600", 0, 1600, true, {800}},
        ComputeCase{"MiddleOnly4799", 0, 4799, true, {2399}},
        ComputeCase{"FirstBlockEndsAtFileEnd", 0, 4800, true, {4000, 2400}},
        ComputeCase{"BothNoTag", 0, 100000, true, {4000, 50000}},
        // L = 10 + 1000 + 20000: blocks at 5000 and (21010 - 1000) / 2 = 10005.
        ComputeCase{"BothAfterTag", 1000, 20000, true, {5000, 10005}},
        // The middle block at (3110 - 3000) / 2 = 55 lies in the tag's zero padding and folds
        // to zero, so the blocks at 0, 36 and 72 are folded too.
        ComputeCase{"TagLongerThanAudio", 3000, 100, true, {55, 0, 36, 72}}),
    [](const ::testing::TestParamInfo<ComputeCase>& info) { return std::string(info.param.name); });

TEST_F(MusicFileIdFileTest, SilenceFoldsThreeMoreBlocks)
{
    // Zero audio folds to zero at both places; then the blocks at 0, (L - T) / 3 and twice that
    // are folded, and the tag header at 0 makes the id non-zero.
    Bytes file = Id3Tag(100, "Quiet");
    file.resize(file.size() + 30000, 0);
    const CCVString path = Write("quiet.mp3", file);
    CMusicFileId id;
    ASSERT_TRUE(id.ComputeFromFile(path));
    const size_t third = (file.size() - 100) / 3;
    EXPECT_EQ(BytesOf(id), Expected(file, {0, third, 2 * third}));
    EXPECT_TRUE(id.IsSet());

    // A file of nothing but zero bytes folds blocks yet stays unset.
    const CCVString zeros = Write("zeros.mp3", Bytes(30000, 0));
    CMusicFileId none;
    EXPECT_TRUE(none.ComputeFromFile(zeros));
    EXPECT_FALSE(none.IsSet());
}

TEST_F(MusicFileIdFileTest, SameSizeTagEditKeepsTheIdAndAudioEditChangesIt)
{
    const Bytes audio = Noise(200000, 3);
    Bytes original = Id3Tag(2048, "First title");
    original.insert(original.end(), audio.begin(), audio.end());
    Bytes retagged = Id3Tag(2048, "Another title, same tag size");
    retagged.insert(retagged.end(), audio.begin(), audio.end());
    ASSERT_EQ(original.size(), retagged.size());

    CMusicFileId a;
    CMusicFileId b;
    ASSERT_TRUE(a.ComputeFromFile(Write("a.mp3", original)));
    ASSERT_TRUE(b.ComputeFromFile(Write("b.mp3", retagged)));
    EXPECT_TRUE(a.IsEqual(b));

    // A change of one byte inside either folded block changes the id.
    for (size_t offset : {size_t(2048 + 4000 + 17), size_t((original.size() - 2048) / 2 + 799)}) {
        Bytes changed = original;
        changed[offset] ^= 0x01;
        CMusicFileId c;
        ASSERT_TRUE(c.ComputeFromFile(Write("c.mp3", changed)));
        EXPECT_FALSE(c.IsEqual(a)) << offset;
    }
}

TEST_F(MusicFileIdFileTest, UnreadableFileLeavesTheIdAsItWas)
{
    CMusicFileId id;
    id.SetId(5, 6);
    EXPECT_FALSE(id.ComputeFromFile(FromU8(m_dir + "/missing.mp3")));
    EXPECT_FALSE(id.ComputeFromFile(FromU8(m_dir)));
    // A FIFO named like music is refused at once, never waited on for a writer.
    testtools::ScopedFifo fifo(m_dir + "/pipe.mp3");
    ASSERT_TRUE(fifo.IsMade());
    EXPECT_TRUE(testtools::ReturnsWithoutAWriter(fifo.Path(), [&] { EXPECT_FALSE(id.ComputeFromFile(FromU8(fifo.Path()))); }));
    UINT64 low = 0;
    UINT64 high = 0;
    id.GetId(&low, &high);
    EXPECT_EQ(low, 5u);
    EXPECT_EQ(high, 6u);
}
