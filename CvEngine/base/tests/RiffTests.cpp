/*
 * Tests a RIFF container class, its chunk archives and its string-chunk helpers against bytes
 * assembled by small local builders instead of by the writer under test. Writing tests run one
 * sequence of calls through WriteRiff and compare the finished bytes. Reading tests hand bytes to
 * OpenMemory or a file to Open, then walk by Descend, Ascend and OpenChunk, checking the entry
 * table and the data. Writers follow a fixed order: create the container, add lists and chunks,
 * ascend to end each level, then copy, save or close. The save tests inject errors through a fault
 * hook and compare the target file and the folder listing with what stood there before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Archive.h"
#include "CRiffArchive.h"
#include "CRiffFile.h"
#include "CRiffStrings.h"
#include "RiffTypes.h"
#include "Utf.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<BYTE>;

// ---------------------------------------------------------------------------------------------
// Building RIFF bytes by hand.

void Put32(Bytes& b, DWORD v)
{
    // Emits the lowest byte first whatever the host's own byte order is, as RIFF sizes require:
    // 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        b.push_back(BYTE(v >> (8 * i)));
}

// The reference to a five-char array makes the compiler refuse a literal that is not four
// characters plus its terminator. The size is written as given and not compared with any data,
// which lets the malformed cases declare lengths that do not match what follows.
Bytes Header(const char (&id)[5], DWORD size)
{
    Bytes b;
    Put32(b, CvFourCC(id));
    Put32(b, size);
    return b;
}

// Joins the parts as they are, without padding or size fix-ups, so a caller can place headers and
// data that disagree.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Chunk(const char (&id)[5], const Bytes& data)
{
    // The size field holds the unpadded length. Three data bytes give size 3 but 12 bytes in all:
    // 8 of header, 3 of data and 1 of padding.
    Bytes b = Header(id, DWORD(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    // Chunks start on even offsets, so an odd one gets a zero byte that its own size leaves out.
    if (data.size() & 1)
        b.push_back(0);
    return b;
}

// The size counts the four type bytes and the children with their pad bytes. A list holding one
// 3-byte chunk gets 4 + 12 = 16. Children made by Chunk have even lengths, so the list needs no
// pad of its own.
Bytes ListOf(const char (&kind)[5], const char (&type)[5], std::initializer_list<Bytes> children)
{
    Bytes body;
    Put32(body, CvFourCC(type));
    for (const Bytes& c : children)
        body.insert(body.end(), c.begin(), c.end());
    Bytes b = Header(kind, DWORD(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes List(const char (&type)[5], std::initializer_list<Bytes> children)
{
    return ListOf("LIST", type, children);
}

Bytes Form(const char (&type)[5], std::initializer_list<Bytes> children)
{
    return ListOf("RIFF", type, children);
}

// Values count up and wrap after 255, so Filled(3, 254) gives 254, 255, 0. A running pattern
// exposes lost or shifted bytes that a constant fill would hide.
Bytes Filled(size_t count, BYTE first)
{
    Bytes b(count);
    for (size_t i = 0; i < count; ++i)
        b[i] = BYTE(first + i);
    return b;
}

// ---------------------------------------------------------------------------------------------
// Files and folders.

CCVString PathText(const std::string& path)
{
    return CCVString(std::u16string_view(Utf8ToUtf16(path)));
}

// A file that cannot be opened yields an empty vector and no failure here; the caller's comparison
// with the expected bytes is what reports it.
Bytes ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. A failure ends this
// helper but not the calling test, which goes on to its next line.
void WriteFileBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good());
}

// A fresh folder for one test, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        // An unset or empty variable falls back to the system's temporary folder.
        const char* base = std::getenv("CV_TEST_TMP");
        fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        // mkdtemp needs the six trailing X characters and replaces them in place, which is why the
        // pattern is a modifiable string and is kept afterwards as the folder's path.
        std::string pattern = (root / "riff-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir()
    {
        // The overload with an error code reports failure through ec, since an exception leaving a
        // destructor would end the whole test run.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    const std::string& Path() const { return m_path; }
    // Names in the folder: a failed save must leave no temporary file behind.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_path))
            names.push_back(e.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted to be comparable with
        // a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string m_path;
};

// ---------------------------------------------------------------------------------------------
// Reading helpers.

std::vector<RIFF_CHUNKITEM> Table(const CRiffFile& riff)
{
    // Copies the entry table in index order. The item is zeroed first, so an entry that GetEntry
    // does not fill shows up as zeros in the comparison. For a container that failed to open the
    // expected result is an empty vector.
    std::vector<RIFF_CHUNKITEM> out;
    for (LONG i = 0; i < riff.GetEntryCount(); ++i) {
        RIFF_CHUNKITEM item{};
        riff.GetEntry(i, &item);
        out.push_back(item);
    }
    return out;
}

// Makes the text shown when two tables differ.
std::string Describe(const std::vector<RIFF_CHUNKITEM>& table)
{
    std::string s;
    for (const RIFF_CHUNKITEM& e : table) {
        char id[5] = {char(e.id), char(e.id >> 8), char(e.id >> 16), char(e.id >> 24), 0};
        for (char& c : std::span(id, 4))
            if (c < 32 || c > 126)
                c = '?';
        s += "{" + std::string(id) + " size " + std::to_string(e.size) + " at " + std::to_string(e.offset) +
             " depth " + std::to_string(e.depth) + "} ";
    }
    return s;
}

// Compares id, size, offset and depth at the same index, so two tables with equal entries in a
// different order count as different.
bool SameTable(const std::vector<RIFF_CHUNKITEM>& a, const std::vector<RIFF_CHUNKITEM>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].size != b[i].size || a[i].offset != b[i].offset || a[i].depth != b[i].depth)
            return false;
    }
    return true;
}

// Reads blocks until one comes back short. 2500 bytes arrive as 1000, 1000 and 500; a length that
// is an exact multiple of 1000 takes one further read that returns 0 bytes. Reaching the end must
// still count as success, so Read is expected to return TRUE for the short block too.
Bytes ReadAll(IArchive* ar)
{
    Bytes out;
    BYTE block[1000];
    for (;;) {
        UINT got = 0;
        EXPECT_TRUE(ar->Read(block, sizeof block, &got));
        out.insert(out.end(), block, block + got);
        if (got < sizeof block)
            return out;
    }
}

// ---------------------------------------------------------------------------------------------
// Writing: the same sequence of calls into memory or onto disk gives the same bytes.

enum class Target { Memory, Disk };

// Opens a writer, lets body write, finishes and returns the container's bytes.
Bytes WriteRiff(Target target, const char (&form)[5], const std::function<void(CRiffFile&)>& body)
{
    // The body may leave lists, a chunk and the form open, or may have ended the form itself. Both
    // branches finish whatever remains, so a body needs no closing calls to suit either target.
    DWORD formType = CvFourCC(form);
    if (target == Target::Memory) {
        CRiffFile riff;
        EXPECT_TRUE(riff.CreateInMemory(&formType));
        body(riff);
        // Ends the open levels one by one until there is none left. The sizes in the headers are
        // final only after that, so the copy has to come later.
        while (riff.Ascend()) {
        }
        Bytes out(size_t(riff.GetLength()));
        EXPECT_TRUE(riff.CopyTo(out.data(), UINT(out.size())));
        return out;
    }
    // Declared before the CRiffFile and therefore destroyed after it: a writer that is still open
    // can finish or clean up while its folder exists.
    TempDir dir;
    const std::string path = dir.File("out.riff");
    CRiffFile riff;
    EXPECT_TRUE(riff.Open(PathText(path), FALSE, &formType));
    body(riff);
    EXPECT_TRUE(riff.Close());
    // A successful save must leave the finished file alone in the folder, with no temporary file
    // beside it.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.riff"});
    return ReadFileBytes(path);
}

// Writes one complete chunk, and empty data becomes a write of 0 bytes. As the function is void, a
// failed ASSERT returns from here and the caller continues.
void WriteChunk(CRiffFile& riff, const char (&id)[5], const Bytes& data)
{
    IArchive* ar = nullptr;
    ASSERT_TRUE(riff.CreateChunk(CvFourCC(id), &ar));
    ASSERT_NE(ar, nullptr);
    EXPECT_TRUE(ar->IsStoring());
    ar->Write(data.data(), UINT(data.size()));
    riff.CloseChunk();
}

// The parameter picks the target, so each format test below runs once in memory and once on disk
// against the same expected bytes.
class RiffWriteFormat : public testing::TestWithParam<Target> {};

TEST_P(RiffWriteFormat, FormWithOneEmptyChunkIsTwentyBytes)
{
    const Bytes bytes = WriteRiff(GetParam(), "TEST", [](CRiffFile& riff) {
        WriteChunk(riff, "EMPT", {});
        // Ascending from the form while writing succeeds once, then fails.
        EXPECT_TRUE(riff.Ascend());
        EXPECT_FALSE(riff.Ascend());
    });
    // The form's size 12 is 4 for its type plus 8 for the empty chunk's header. The form's own id
    // and size fields are not counted, which makes 20 bytes in all.
    const Bytes expected = {'R', 'I', 'F', 'F', 12, 0, 0, 0, 'T', 'E', 'S', 'T', 'E', 'M', 'P', 'T', 0, 0, 0, 0};
    EXPECT_EQ(bytes, expected);
}

TEST_P(RiffWriteFormat, OddChunkIsPaddedAndTheListCountsThePad)
{
    const Bytes bytes = WriteRiff(GetParam(), "TEST", [](CRiffFile& riff) {
        ASSERT_TRUE(riff.CreateList(CvFourCC("LSTA")));
        WriteChunk(riff, "DATA", {1, 2, 3});
        EXPECT_TRUE(riff.Ascend());
    });
    // DATA keeps size 3, but the list counts 4 + 8 + 3 + 1 = 16 and the form counts 4 + 8 + 16 =
    // 28.
    const Bytes expected = {
        'R', 'I', 'F', 'F', 28, 0, 0, 0, 'T', 'E', 'S', 'T', //
        'L', 'I', 'S', 'T', 16, 0, 0, 0, 'L', 'S', 'T', 'A', //
        'D', 'A', 'T', 'A', 3,  0, 0, 0, 1,   2,   3,   0,   // the pad byte
    };
    EXPECT_EQ(bytes, expected);
}

// form NEST { LIST LSTA { LIST LSTB { CCCC[2] } DDDD[1] } EEEE[0] }
void WriteNested(CRiffFile& riff)
{
    // Returns with the form still open, and WriteRiff ends it.
    ASSERT_TRUE(riff.CreateList(CvFourCC("LSTA")));
    ASSERT_TRUE(riff.CreateList(CvFourCC("LSTB")));
    WriteChunk(riff, "CCCC", {0xC1, 0xC2});
    // Ends LSTB, so that DDDD becomes its sibling inside LSTA. The next Ascend ends LSTA and puts
    // EEEE directly into the form.
    ASSERT_TRUE(riff.Ascend());
    WriteChunk(riff, "DDDD", {0xD1});
    ASSERT_TRUE(riff.Ascend());
    WriteChunk(riff, "EEEE", {});
}

// The number beside each row is the file offset of its first byte. LSTB counts 4 + 8 + 2 = 14.
// LSTA counts 4 + 22 for the whole of LSTB + 10 for the padded DDDD = 36. The form counts 4 + 44 +
// 8 = 56, for 64 bytes in total.
const Bytes kNestedBytes = {
    'R', 'I', 'F', 'F', 56,   0,    0, 0, 'N', 'E', 'S', 'T', // 0
    'L', 'I', 'S', 'T', 36,   0,    0, 0, 'L', 'S', 'T', 'A', // 12
    'L', 'I', 'S', 'T', 14,   0,    0, 0, 'L', 'S', 'T', 'B', // 24
    'C', 'C', 'C', 'C', 2,    0,    0, 0, 0xC1, 0xC2,         // 36
    'D', 'D', 'D', 'D', 1,    0,    0, 0, 0xD1, 0,            // 46
    'E', 'E', 'E', 'E', 0,    0,    0, 0,                     // 56
};

TEST_P(RiffWriteFormat, NestedLists)
{
    EXPECT_EQ(WriteRiff(GetParam(), "NEST", WriteNested), kNestedBytes);
}

TEST_P(RiffWriteFormat, CreateListEndsAnOpenChunkFirst)
{
    // The chunk's buffered bytes and its size must land before the list header.
    const Bytes bytes = WriteRiff(GetParam(), "TEST", [](CRiffFile& riff) {
        IArchive* ar = nullptr;
        ASSERT_TRUE(riff.CreateChunk(CvFourCC("DATA"), &ar));
        const BYTE data[3] = {7, 8, 9};
        ar->Write(data, 3);
        ASSERT_TRUE(riff.CreateList(CvFourCC("LSTA")));
    });
    // The three data bytes must be followed by their pad before LSTA starts. The list was left
    // open by the body, so its size of 4 also depends on the finishing code.
    EXPECT_EQ(bytes, Form("TEST", {Chunk("DATA", {7, 8, 9}), List("LSTA", {})}));
}

TEST_P(RiffWriteFormat, ChunkLargerThanTheArchiveBufferAndFrameworkOperators)
{
    // The length is odd on purpose: the pad must also be right for a chunk whose data did not fit
    // into the buffer at once.
    const Bytes big = Filled(10001, 5);
    const Bytes bytes = WriteRiff(GetParam(), "TEST", [&](CRiffFile& riff) {
        WriteChunk(riff, "BIG ", big);
        // This chunk is not closed by the body, so the values written with the operators reach the
        // container only if finishing it flushes the archive.
        IArchive* ar = nullptr;
        ASSERT_TRUE(riff.CreateChunk(CvFourCC("OPS "), &ar));
        CArchive& out = CRiffArchive::FromInterface(ar)->GetArchive();
        out << std::uint16_t(0x1234) << std::int32_t(-2) << 0.5;
    });
    // The operators write little-endian: 0x1234 as 34 12, -2 as FE FF FF FF, and the double 0.5,
    // whose bits are 3FE0000000000000, as six zero bytes followed by E0 3F.
    Bytes ops = {0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F};
    EXPECT_EQ(bytes, Form("TEST", {Chunk("BIG ", big), Chunk("OPS ", ops)}));
}

INSTANTIATE_TEST_SUITE_P(Targets, RiffWriteFormat, testing::Values(Target::Memory, Target::Disk),
                         [](const testing::TestParamInfo<Target>& info) {
                             // Becomes the suffix of the test name, where GoogleTest accepts
                             // letters, digits and underscores.
                             return info.param == Target::Memory ? "Memory" : "Disk";
                         });

// ---------------------------------------------------------------------------------------------
// Reading and walking

TEST(RiffRead, EmptyChunkIsAnOrdinaryChild)
{
    // Size 0 and 1 chunks are indexed like any other and do not end the walk of their list,
    // so the empty chunk is child 0 (a reader that stopped there would lose every chunk after
    // it).
    Bytes bytes = Form("TEST", {Chunk("EMPT", {})});
    CRiffFile riff;
    ASSERT_TRUE(riff.OpenMemory(bytes.data(), UINT(bytes.size())));
    DWORD id = 0;
    ASSERT_TRUE(riff.GetChildId(0, &id));
    EXPECT_EQ(id, CvFourCC("EMPT"));
    EXPECT_FALSE(riff.GetChildId(1, &id));
    IArchive* ar = nullptr;
    // Starts at a value other than 0 so that the check below proves OpenChunk stored the size.
    DWORD size = 99;
    ASSERT_TRUE(riff.OpenChunk(0, &ar, &size));
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(ar->IsStoring());
    EXPECT_TRUE(ReadAll(ar).empty());
}

TEST(RiffRead, OddChunkReadsItsDataButNotThePad)
{
    Bytes bytes = Form("TEST", {List("LSTA", {Chunk("DATA", {1, 2, 3})})});
    CRiffFile riff;
    ASSERT_TRUE(riff.OpenMemory(bytes.data(), UINT(bytes.size())));
    ASSERT_TRUE(riff.Descend(0));
    DWORD id = 0;
    ASSERT_TRUE(riff.GetChildId(0, &id));
    EXPECT_EQ(id, CvFourCC("DATA"));
    // The pad byte must not be taken for the start of another child: 8 + 3 + 1 bytes bring the
    // walk exactly to the end of the list.
    EXPECT_FALSE(riff.GetChildId(1, &id));
    IArchive* ar = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(riff.OpenChunk(0, &ar, &size));
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(ReadAll(ar), (Bytes{1, 2, 3}));
}

TEST(RiffRead, WalksNestedListsByOrdinal)
{
    Bytes bytes = kNestedBytes;
    CRiffFile riff;
    ASSERT_TRUE(riff.OpenMemory(bytes.data(), UINT(bytes.size())));
    // Entries come in file order, a parent before its children. A list is entered under its type
    // and not under "LIST". Offsets point at the 8-byte header, sizes leave that header out, and
    // the form has depth 0.
    const std::vector<RIFF_CHUNKITEM> expected = {
        {CvFourCC("NEST"), 56, 0, 0},  {CvFourCC("LSTA"), 36, 12, 1}, {CvFourCC("LSTB"), 14, 24, 2},
        {CvFourCC("CCCC"), 2, 36, 3},  {CvFourCC("DDDD"), 1, 46, 2},  {CvFourCC("EEEE"), 0, 56, 1},
    };
    EXPECT_TRUE(SameTable(Table(riff), expected)) << Describe(Table(riff));

    WORD depth = 99;
    DWORD id = 0;
    ASSERT_TRUE(riff.GetCurrentDepth(&depth));
    EXPECT_EQ(depth, 0);
    int index = -1;
    // FindChild turns a child's ordinal into a table index. Child 1 of the form is EEEE at index
    // 5, because LSTA and its descendants take up indexes 1 to 4. Ordinals past the last child and
    // negative ones are refused.
    ASSERT_TRUE(riff.FindChild(1, &index));
    EXPECT_EQ(index, 5);
    EXPECT_FALSE(riff.FindChild(2, &index));
    EXPECT_FALSE(riff.FindChild(-1, &index));

    ASSERT_TRUE(riff.Descend(0)); // LSTA
    // Ordinals count direct children. LSTB is child 0 and DDDD is child 1, although CCCC lies
    // between them in the file.
    ASSERT_TRUE(riff.GetChildId(1, &id));
    EXPECT_EQ(id, CvFourCC("DDDD"));
    ASSERT_TRUE(riff.Descend(0)); // LSTB
    ASSERT_TRUE(riff.GetCurrentDepth(&depth));
    EXPECT_EQ(depth, 2);
    ASSERT_TRUE(riff.GetChildId(0, &id));
    EXPECT_EQ(id, CvFourCC("CCCC"));
    EXPECT_FALSE(riff.GetChildId(1, &id));
    // LSTB has a single child, so ordinal 1 fails. The failed call must leave LSTB current, or the
    // Ascend that follows would not arrive at LSTA.
    EXPECT_FALSE(riff.Descend(1));

    ASSERT_TRUE(riff.Ascend()); // back to LSTA, its children again
    ASSERT_TRUE(riff.GetChildId(0, &id));
    EXPECT_EQ(id, CvFourCC("LSTB"));
    ASSERT_TRUE(riff.Ascend()); // the form
    ASSERT_TRUE(riff.GetChildId(1, &id));
    EXPECT_EQ(id, CvFourCC("EEEE"));
    EXPECT_FALSE(riff.Ascend()); // reading: the form has no parent, and stays current
    ASSERT_TRUE(riff.GetCurrentDepth(&depth));
    EXPECT_EQ(depth, 0);

    // A list child opens on its data: the list type first, counted by the size.
    IArchive* ar = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(riff.OpenChunk(0, &ar, &size));
    EXPECT_EQ(size, 36u);
    const Bytes data = ReadAll(ar);
    ASSERT_EQ(data.size(), 36u);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), (Bytes{'L', 'S', 'T', 'A'}));
}

TEST(RiffRead, ChunkArchiveStopsAtTheChunkEnd)
{
    Bytes bytes = Form("TEST", {Chunk("AAAA", {1, 2, 3, 4}), Chunk("BBBB", Filled(8, 5))});
    CRiffFile riff;
    ASSERT_TRUE(riff.OpenMemory(bytes.data(), UINT(bytes.size())));
    IArchive* ar = nullptr;
    ASSERT_TRUE(riff.OpenChunk(0, &ar, nullptr));
    // The framework archive has no partial result to return, so it reports the end by throwing,
    // while IArchive::Read returns TRUE with a smaller count. Both ways must stop at the end of
    // AAAA even though the bytes of BBBB follow directly.
    CArchive& in = CRiffArchive::FromInterface(ar)->GetArchive();
    std::uint32_t v = 0;
    in >> v;
    EXPECT_EQ(v, 0x04030201u);
    std::uint8_t b = 0;
    try {
        in >> b;
        ADD_FAILURE() << "read into the next chunk";
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.m_cause, CArchiveException::endOfFile);
    }

    // Opening the same chunk again starts over at its first byte, although the archive before had
    // used it up.
    ASSERT_TRUE(riff.OpenChunk(0, &ar, nullptr));
    BYTE buf[16];
    UINT got = 0;
    EXPECT_TRUE(ar->Read(buf, sizeof buf, &got));
    // 16 bytes were asked for and 4 exist: a short read succeeds, whereas skipping past the end
    // fails.
    EXPECT_EQ(got, 4u);
    EXPECT_FALSE(ar->Skip(1));

    // BBBB holds 5 to 12. Skipping three leads to 8, and the read takes 8 and 9, which leaves 10,
    // 11 and 12.
    ASSERT_TRUE(riff.OpenChunk(1, &ar, nullptr));
    EXPECT_TRUE(ar->Skip(3));
    EXPECT_TRUE(ar->Read(buf, 2, &got));
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(buf[0], 8);
    EXPECT_FALSE(ar->Skip(4)); // 3 are left
    // The refused Skip has still used up the three remaining bytes, so the archive now stands at
    // the chunk's end.
    EXPECT_TRUE(ar->Read(buf, 1, &got));
    EXPECT_EQ(got, 0u);
    // An archive opened for reading throws on Write, as Write has no result to return.
    EXPECT_THROW(ar->Write(buf, 1), CArchiveException);
}

TEST(RiffRead, DiskFileOpensWithItsFormType)
{
    TempDir dir;
    const std::string path = dir.File("nested.riff");
    WriteFileBytes(path, kNestedBytes);
    CRiffFile riff;
    DWORD form = 0;
    // When reading, the third argument receives the form type; when writing, the same argument
    // supplies it.
    ASSERT_TRUE(riff.Open(PathText(path), TRUE, &form));
    EXPECT_EQ(form, CvFourCC("NEST"));
    EXPECT_EQ(riff.GetLength(), kNestedBytes.size());
    // The second Open must be refused without disturbing the first, since the walk below continues
    // on the same object.
    EXPECT_FALSE(riff.Open(PathText(path), TRUE, &form)); // opened once
    ASSERT_TRUE(riff.Descend(0));
    ASSERT_TRUE(riff.Descend(0));
    IArchive* ar = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(riff.OpenChunk(0, &ar, &size));
    EXPECT_EQ(ReadAll(ar), (Bytes{0xC1, 0xC2}));

    CRiffFile missing;
    EXPECT_FALSE(missing.Open(PathText(dir.File("none.riff")), TRUE, &form));
    const std::string notRiff = dir.File("not.riff");
    // Size and type are in order here, so the id is the one thing that can make Open fail.
    WriteFileBytes(notRiff, Cat({Header("RIFX", 4), Bytes{'T', 'E', 'S', 'T'}}));
    CRiffFile wrongMagic;
    EXPECT_FALSE(wrongMagic.Open(PathText(notRiff), TRUE, &form));
    // A failed open leaves the object usable.
    EXPECT_TRUE(wrongMagic.Open(PathText(path), TRUE, &form));
}

TEST(RiffRead, CallsInTheWrongModeOrStateFail)
{
    CRiffFile closed;
    // A pointer value that is not null, so that the check after OpenChunk shows the failed call
    // cleared it. It is not dereferenced.
    IArchive* ar = reinterpret_cast<IArchive*>(1);
    DWORD id = 0;
    WORD depth = 0;
    BYTE buf[4];
    EXPECT_FALSE(closed.GetChildId(0, &id));
    EXPECT_FALSE(closed.OpenChunk(0, &ar, nullptr));
    EXPECT_EQ(ar, nullptr);
    EXPECT_FALSE(closed.Descend(0));
    EXPECT_FALSE(closed.Ascend());
    EXPECT_FALSE(closed.CreateList(1));
    EXPECT_FALSE(closed.CreateChunk(1, &ar));
    EXPECT_FALSE(closed.GetCurrentDepth(&depth));
    EXPECT_FALSE(closed.CopyTo(buf, 4));
    EXPECT_FALSE(closed.SaveToFile(PathText("/nonexistent/x")));
    EXPECT_EQ(closed.GetLength(), 0u);
    // Both calls have nothing to do on a container that was not opened: CloseChunk must do no harm
    // and Close counts as success.
    closed.CloseChunk();
    EXPECT_TRUE(closed.Close());

    Bytes bytes = kNestedBytes;
    CRiffFile reader;
    ASSERT_TRUE(reader.OpenMemory(bytes.data(), UINT(bytes.size())));
    // An open container refuses to be opened or created again, and one opened for reading refuses
    // the writing calls.
    EXPECT_FALSE(reader.OpenMemory(bytes.data(), UINT(bytes.size())));
    DWORD form = CvFourCC("TEST");
    EXPECT_FALSE(reader.CreateInMemory(&form));
    EXPECT_FALSE(reader.CreateList(1));
    EXPECT_FALSE(reader.CreateChunk(1, &ar));

    CRiffFile writer;
    ASSERT_TRUE(writer.CreateInMemory(&form));
    BYTE copy[100];
    WriteChunk(writer, "DATA", {1});
    // A writer cannot read its chunks back through an archive, yet it can list the ids of the
    // children written so far.
    EXPECT_FALSE(writer.OpenChunk(0, &ar, nullptr));
    // A writer's current entry stays the list it appends to.
    EXPECT_FALSE(writer.Descend(0));
    EXPECT_TRUE(writer.GetChildId(0, &id));
    EXPECT_EQ(id, CvFourCC("DATA"));
    // The form's 12 bytes and the padded chunk's 10 make 22, short of the 100 requested. CopyTo
    // fails then and does not report a shorter copy.
    EXPECT_FALSE(writer.CopyTo(copy, sizeof copy)); // shorter than asked
}

// ---------------------------------------------------------------------------------------------
// Damaged and hostile files: they fail or are cut back, quickly, never read out of bounds.

struct MalformedCase {
    // Also used as the suffix of the test name, so it has to be unique and made of letters and
    // digits.
    const char* name;
    Bytes bytes;
    // Whether OpenMemory must accept the bytes. Damage that can be cut back still opens; the rest
    // is refused.
    bool opens;
    // The entries expected after cutting back, as id, size, offset and depth. Empty when the open
    // must fail.
    std::vector<RIFF_CHUNKITEM> table;
};

// An entry is cut to the space its parent has left, or to the end of the file at the top level. In
// HugeChunkIsCutToItsForm the form ends at 8 + 16 = 24 and the data of BIGC starts at 20, so 4
// bytes remain. In HugeFormIsCutToTheFile the file has 22 bytes, so the form shrinks to 14.
std::vector<MalformedCase> MalformedCases()
{
    // In ListLongerThanItsParent the form ends at 8 + 26 = 34. The list's data starts at 20, so
    // its size 40 is cut to 14. XXXX ends exactly at 34, and TAIL begins there, outside the form,
    // which makes it a top-level entry of depth 0.
    const DWORD TEST = CvFourCC("TEST");
    // HugeOddSizeDoesNotWrap guards the pad arithmetic: 0xFFFFFFFF plus one pad byte is 0 in 32
    // bits. In ListTooSmallForItsType the two bytes of the list cannot hold a type, so its id is
    // 0, and the walk continues behind them at offset 22. The five bytes in
    // TrailingBytesAreIgnored are too few for an 8-byte header and give no entry.
    return {
        {"Empty", {}, false, {}},
        {"ShorterThanAHeader", Bytes{'R', 'I', 'F', 'F', 4, 0, 0}, false, {}},
        {"TopSizeZero", Cat({Header("RIFF", 0), Bytes{'T', 'E', 'S', 'T'}}), false, {}},
        {"TopSizeOne", Cat({Header("RIFF", 1), Bytes{'T', 'E', 'S', 'T'}}), false, {}},
        // A list that cannot hold its type has none.
        {"TopSizeTwo", Cat({Header("RIFF", 2), Bytes{'T', 'E', 'S', 'T'}}), true, {{0, 2, 0, 0}}},
        {"HugeChunkIsCutToItsForm",
         Cat({Header("RIFF", 16), Bytes{'T', 'E', 'S', 'T'}, Header("BIGC", 0xFFFFFFF8), Bytes{1, 2, 3, 4}}),
         true,
         {{TEST, 16, 0, 0}, {CvFourCC("BIGC"), 4, 12, 1}}},
        {"HugeTopLevelChunkIsCutToTheFile",
         Cat({Form("TEST", {}), Header("BIGC", 0xFFFFFFF8), Bytes{1, 2}}),
         true,
         {{TEST, 4, 0, 0}, {CvFourCC("BIGC"), 2, 12, 0}}},
        {"HugeFormIsCutToTheFile",
         Cat({Header("RIFF", 0xFFFFFFF8), Bytes{'T', 'E', 'S', 'T'}, Chunk("AAAA", {1, 2})}),
         true,
         {{TEST, 14, 0, 0}, {CvFourCC("AAAA"), 2, 12, 1}}},
        {"HugeOddSizeDoesNotWrap",
         Cat({Header("RIFF", 0xFFFFFFFF), Bytes{'T', 'E', 'S', 'T'}, Header("BIGC", 0xFFFFFFFF), Bytes{9}}),
         true,
         {{TEST, 13, 0, 0}, {CvFourCC("BIGC"), 1, 12, 1}}},
        {"ListLongerThanItsParent",
         Cat({Header("RIFF", 26), Bytes{'T', 'E', 'S', 'T'}, Header("LIST", 40), Bytes{'L', 'S', 'T', 'A'},
              Chunk("XXXX", {1, 2}), Chunk("TAIL", {3, 4})}),
         true,
         {{TEST, 26, 0, 0}, {CvFourCC("LSTA"), 14, 12, 1}, {CvFourCC("XXXX"), 2, 24, 2}, {CvFourCC("TAIL"), 2, 34, 0}}},
        {"TruncatedFile",
         Cat({Header("RIFF", 100), Bytes{'T', 'E', 'S', 'T'}, Header("AAAA", 50), Filled(6, 1)}),
         true,
         {{TEST, 18, 0, 0}, {CvFourCC("AAAA"), 6, 12, 1}}},
        // Chunks of size 0 and 1 are ordinary entries; the walk of their list goes on.
        {"SizeZeroAndOneChunksInsideAList",
         Form("TEST", {List("LSTA", {Chunk("ZERO", {}), Chunk("ONE ", {7}), Chunk("AFTR", {8, 9})})}),
         true,
         {{TEST, 44, 0, 0},
          {CvFourCC("LSTA"), 32, 12, 1},
          {CvFourCC("ZERO"), 0, 24, 2},
          {CvFourCC("ONE "), 1, 32, 2},
          {CvFourCC("AFTR"), 2, 42, 2}}},
        {"ListTooSmallForItsType",
         Form("TEST", {Header("LIST", 2), Bytes{'a', 'b'}, Chunk("AAAA", {1, 2})}),
         true,
         {{TEST, 24, 0, 0}, {0, 2, 12, 1}, {CvFourCC("AAAA"), 2, 22, 1}}},
        {"TrailingBytesAreIgnored",
         Cat({Form("TEST", {Chunk("AAAA", {1, 2})}), Bytes{1, 2, 3, 4, 5}}),
         true,
         {{TEST, 14, 0, 0}, {CvFourCC("AAAA"), 2, 12, 1}}},
    };
}

// GoogleTest finds this overload through the parameter's namespace and prints the case name
// instead of a dump of the struct's bytes.
void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << c.name;
}

class RiffMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(RiffMalformed, FailsOrIsCutBack)
{
    // Declared before the reader, so the buffer outlives it.
    Bytes bytes = GetParam().bytes;
    CRiffFile riff;
    // The comparison with FALSE turns the BOOL into a bool, which matches the type of opens.
    ASSERT_EQ(riff.OpenMemory(bytes.data(), UINT(bytes.size())) != FALSE, GetParam().opens);
    EXPECT_TRUE(SameTable(Table(riff), GetParam().table)) << Describe(Table(riff));
    if (!GetParam().opens)
        return;
    // Every entry lies inside the data, and reading each one stays inside it.
    for (const RIFF_CHUNKITEM& e : Table(riff))
        EXPECT_LE(ULONGLONG(e.offset) + 8 + e.size, bytes.size());
    // Opens the form's children until an ordinal is refused. The size reported must equal the
    // number of bytes that can really be read, so it has to be the cut size and not the one in the
    // header.
    for (int n = 0;; ++n) {
        IArchive* ar = nullptr;
        DWORD size = 0;
        if (!riff.OpenChunk(n, &ar, &size))
            break;
        EXPECT_EQ(ReadAll(ar).size(), size);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RiffMalformed, testing::ValuesIn(MalformedCases()),
                         [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

// form TEST { LIST x (lists - 1 times nested) { DATA[1] } }: the chunk lies at depth `lists`.
Bytes NestedToDepth(int lists)
{
    // The loop wraps the chunk lists - 1 times. NestedToDepth(3) gives form, list, list, DATA,
    // with DATA at depth 3; NestedToDepth(1) puts DATA directly into the form.
    Bytes inner = Chunk("DATA", {1});
    for (int i = 1; i < lists; ++i)
        inner = List("LSTx", {inner});
    return Form("TEST", {inner});
}

TEST(RiffLimits, NestingDepth)
{
    // The form has depth 0, so kMaxDepth levels reach down to depth kMaxDepth - 1, the deepest
    // place where the reader accepts a chunk.
    Bytes deepest = NestedToDepth(CRiffFile::kMaxDepth - 1);
    CRiffFile ok;
    ASSERT_TRUE(ok.OpenMemory(deepest.data(), UINT(deepest.size())));
    // Takes kMaxDepth - 2 steps, one for each nested list, and stops in the list that holds DATA.
    for (int i = 1; i < CRiffFile::kMaxDepth - 1; ++i)
        ASSERT_TRUE(ok.Descend(0));
    DWORD id = 0;
    ASSERT_TRUE(ok.GetChildId(0, &id));
    EXPECT_EQ(id, CvFourCC("DATA"));

    Bytes tooDeep = NestedToDepth(CRiffFile::kMaxDepth);
    CRiffFile fails;
    EXPECT_FALSE(fails.OpenMemory(tooDeep.data(), UINT(tooDeep.size())));

    // The writer refuses what the reader would refuse.
    CRiffFile writer;
    DWORD form = CvFourCC("TEST");
    ASSERT_TRUE(writer.CreateInMemory(&form));
    // The form takes depth 0 and the lists take the depths from 1 to kMaxDepth - 1, so that many
    // calls succeed before one is refused.
    int lists = 0;
    while (writer.CreateList(CvFourCC("LSTx")))
        ++lists;
    EXPECT_EQ(lists, CRiffFile::kMaxDepth - 1);
    // Refusing a list for its depth is not an input or output error, so the writer must not be
    // marked as failed.
    EXPECT_FALSE(writer.HasWriteFailed());
}

TEST(RiffLimits, EntryCount)
{
    // A form and this many empty chunks make exactly the entry limit.
    const DWORD chunks = DWORD(CRiffFile::kMaxEntries - 1);
    // The first pass meets the limit exactly and must open; the second has one chunk more and must
    // fail.
    for (DWORD extra : {0u, 1u}) {
        const DWORD count = chunks + extra;
        // The form's size is 4 for the type plus 8 for the bare header of each chunk.
        Bytes bytes = Header("RIFF", 4 + 8 * count);
        Put32(bytes, CvFourCC("TEST"));
        // The added bytes are zero, so the size field of each 8-byte slot is already 0. The loop
        // then has to fill in only the ids, from offset 12 on.
        bytes.resize(bytes.size() + size_t(8) * count);
        for (DWORD i = 0; i < count; ++i)
            std::memcpy(bytes.data() + 12 + size_t(8) * i, "EMPT", 4);
        CRiffFile riff;
        EXPECT_EQ(riff.OpenMemory(bytes.data(), UINT(bytes.size())) != FALSE, extra == 0) << count;
    }
}

// ---------------------------------------------------------------------------------------------
// Sized records

struct SizedRecordCase {
    const char* name;
    // Counts itself: a stored 56 means the 2-byte size word and 54 bytes after it.
    UINT stored;      // the record's size field
    UINT present;     // record bytes after the size field that are in the chunk
    // Includes the two bytes at the start that stand for the size word, so a buffer of 40 takes at
    // most 38 record bytes.
    UINT bufferSize;
    // The caller's limit on the whole record, size word included. The smaller of this and the
    // stored size applies.
    UINT available;
    BOOL result;
    // How far the archive moved, counting the size word, the copied bytes and the skipped ones.
    UINT consumed;
    UINT copied;      // bytes that land at buffer + 2
};

void PrintTo(const SizedRecordCase& c, std::ostream* os)
{
    *os << c.name;
}

class RiffSizedRecord : public testing::TestWithParam<SizedRecordCase> {};

TEST_P(RiffSizedRecord, ReadsAndStaysInStep)
{
    // A case passes when four things agree: the result, the consumed count, the buffer's content
    // and the position of the archive. The position matters because a reader of several records
    // finds the next one by it.
    const SizedRecordCase& c = GetParam();
    // The chunk: the size field, the record body (1, 2, 3, ...), then a marker.
    Bytes data = {BYTE(c.stored), BYTE(c.stored >> 8)};
    const Bytes body = Filled(c.present, 1);
    data.insert(data.end(), body.begin(), body.end());
    const Bytes marker = {0xA1, 0xA2, 0xA3, 0xA4};
    data.insert(data.end(), marker.begin(), marker.end());
    // When the body is shorter than the stored size promises, the marker is dropped again so that
    // the chunk really ends there. Taking away at most stored itself keeps the unsigned
    // subtraction from wrapping for stored sizes 0 and 1.
    if (c.present < c.stored - std::min(c.stored, 2u))
        data.resize(2 + c.present); // the chunk ends inside the record
    Bytes bytes = Form("TEST", {Chunk("RECD", data)});

    CRiffFile riff;
    ASSERT_TRUE(riff.OpenMemory(bytes.data(), UINT(bytes.size())));
    IArchive* ar = nullptr;
    ASSERT_TRUE(riff.OpenChunk(0, &ar, nullptr));
    // Larger than any bufferSize in the table and filled with a value that no body byte has, so a
    // write past the allowed end shows up.
    Bytes buffer(80, 0xEE);
    UINT consumed = 12345;
    EXPECT_EQ(ar->ReadSizedRecord(buffer.data(), c.bufferSize, c.available, &consumed), c.result);
    EXPECT_EQ(consumed, c.consumed);
    for (size_t i = 0; i < buffer.size(); ++i) {
        // The body counts from 1 and lands at offset 2, so buffer[i] must be i - 1. The first two
        // bytes stay as the caller left them: the size word is consumed but not stored.
        const bool copied = i >= 2 && i < 2 + c.copied;
        EXPECT_EQ(buffer[i], copied ? BYTE(i - 1) : 0xEE) << "byte " << i;
    }
    // The archive stands right after what was consumed.
    const Bytes rest = ReadAll(ar);
    // With available 20 the rest begins inside the record, 36 body bytes ahead of the marker.
    // Where the whole record was consumed, the rest is the marker alone.
    EXPECT_EQ(rest, Bytes(data.begin() + std::min<size_t>(c.consumed, data.size()), data.end()));
}

// Stored sizes 0, 1 and 2 all consume just the size word. An available of 1 leaves no room for
// that word, so nothing is read. ChunkEndsInsideTheRecord consumes 2 + 10 = 12 and fails.
// ChunkEndsInsideTheSkippedPart still fills its 38 bytes, but fails after 2 + 45 = 47 because the
// skip comes up short.
INSTANTIATE_TEST_SUITE_P(
    Cases, RiffSizedRecord,
    testing::Values(
        // A newer, longer record: 38 bytes after the size word are read, 16 skipped.
        SizedRecordCase{"Stored56IntoBuffer40", 56, 54, 40, 56, TRUE, 56, 38},
        // An older, shorter record: 38 bytes read, the last 16 bytes of the buffer keep their defaults.
        SizedRecordCase{"Stored40IntoBuffer56", 40, 38, 56, 40, TRUE, 40, 38},
        SizedRecordCase{"AvailableLimitsTheRecord", 56, 54, 40, 20, TRUE, 20, 18},
        SizedRecordCase{"AvailableBelowTwo", 56, 54, 40, 1, FALSE, 0, 0},
        SizedRecordCase{"StoredSizeZero", 0, 0, 40, 56, TRUE, 2, 0},
        SizedRecordCase{"StoredSizeOne", 1, 0, 40, 56, TRUE, 2, 0},
        SizedRecordCase{"StoredSizeTwo", 2, 0, 40, 56, TRUE, 2, 0},
        SizedRecordCase{"BufferTooSmallForTheSizeWord", 10, 8, 1, 10, TRUE, 10, 0},
        SizedRecordCase{"ChunkEndsInsideTheRecord", 56, 10, 40, 56, FALSE, 12, 10},
        SizedRecordCase{"ChunkEndsInsideTheSkippedPart", 56, 45, 40, 56, FALSE, 47, 38}),
    [](const testing::TestParamInfo<SizedRecordCase>& info) { return info.param.name; });

// The chunk holds half of the size word. The call fails, yet consumed must report the one byte
// that was taken.
TEST(RiffSizedRecord, ChunkEndsInsideTheSizeWord)
{
    Bytes bytes = Form("TEST", {Chunk("RECD", {56})});
    CRiffFile riff;
    ASSERT_TRUE(riff.OpenMemory(bytes.data(), UINT(bytes.size())));
    IArchive* ar = nullptr;
    ASSERT_TRUE(riff.OpenChunk(0, &ar, nullptr));
    BYTE buffer[8] = {};
    UINT consumed = 99;
    EXPECT_FALSE(ar->ReadSizedRecord(buffer, sizeof buffer, 56, &consumed));
    EXPECT_EQ(consumed, 1u);
}

// ---------------------------------------------------------------------------------------------
// Text in chunks

TEST(RiffStrings, TitleOutsideTheBasicPlaneSurvivesADiskRoundTrip)
{
    // 13 UTF-16 units: six for "Night ", two for the character above U+FFFF and five for the rest.
    const CCVString title(u"Night \U0001F3B5 Caf\u00E9");
    TempDir dir;
    const std::string path = dir.File("title.riff");
    {
        CRiffFile riff;
        DWORD form = CvFourCC("TEST");
        ASSERT_TRUE(riff.Open(PathText(path), FALSE, &form));
        IArchive* ar = nullptr;
        ASSERT_TRUE(riff.CreateChunk(CvFourCC("NAME"), &ar));
        EXPECT_EQ(CvWriteStringChunkText(ar, title), S_OK);
        // The target gets its new content when the container is closed, so the bytes can be read
        // from disk only after this.
        ASSERT_TRUE(riff.Close());
    }
    const Bytes bytes = ReadFileBytes(path);
    // UTF-16LE unit by unit: U+1F3B5 is the pair D83C DFB5; then the 0 unit.
    ASSERT_EQ(bytes.size(), 20u + 2 * (size_t(title.GetLength()) + 1));
    EXPECT_EQ(Bytes(bytes.begin() + 20 + 12, bytes.begin() + 20 + 16), (Bytes{0x3C, 0xD8, 0xB5, 0xDF}));
    EXPECT_EQ(Bytes(bytes.end() - 2, bytes.end()), (Bytes{0, 0}));

    CRiffFile riff;
    DWORD form = 0;
    ASSERT_TRUE(riff.Open(PathText(path), TRUE, &form));
    IArchive* ar = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(riff.OpenChunk(0, &ar, &size));
    CCVString back;
    EXPECT_EQ(CvReadStringChunkText(ar, size, back), S_OK);
    EXPECT_TRUE(back == title);
    EXPECT_EQ(back.ToUtf8(), title.ToUtf8());
}

struct StringCase {
    const char* name;
    Bytes data;        // chunk data present in the file
    // May be larger than data; the test then ends the file inside the chunk.
    DWORD declared;    // the chunk's size field
    // Passed separately from the declared size, because the reading function has to cope with a
    // caller whose number is too large or too small.
    DWORD chunkSize;   // what the caller passes
    std::u16string text;
    // S_OK when a 0 unit ended the text, S_FALSE when the data ran out first. The text read up to
    // that point is delivered in both cases.
    HRESULT hr;
};

void PrintTo(const StringCase& c, std::ostream* os)
{
    *os << c.name;
}

class RiffStringRead : public testing::TestWithParam<StringCase> {};

TEST_P(RiffStringRead, StopsAtZeroChunkEndOrEndOfFile)
{
    const StringCase& c = GetParam();
    Bytes bytes = Cat({Header("CHNK", c.declared), c.data});
    // A chunk that is complete gets its pad here: three declared bytes make 8 + 3 + 1 = 12.
    if (c.declared <= c.data.size())
        bytes.resize(8 + c.declared + (c.declared & 1), 0);
    // A following chunk whose bytes must never show up in the text.
    bytes = Cat({bytes, Chunk("NEXT", {'X', 0, 'Y', 0})});
    // The form's size counts its four type bytes and both chunks.
    bytes = Cat({Header("RIFF", DWORD(bytes.size() + 4)), Bytes{'T', 'E', 'S', 'T'}, bytes});
    // Cuts away NEXT as well, so with 4 bytes present the file has 12 + 8 + 4 = 24. The form's
    // size now points past the end, and the reader has to cut it back before the chunk can be
    // opened.
    if (c.declared > c.data.size())
        bytes.resize(12 + 8 + c.data.size()); // the file ends inside the chunk

    CRiffFile riff;
    ASSERT_TRUE(riff.OpenMemory(bytes.data(), UINT(bytes.size())));
    IArchive* ar = nullptr;
    ASSERT_TRUE(riff.OpenChunk(0, &ar, nullptr));
    // Old text that must be replaced even when the chunk yields nothing.
    CCVString text(u"previous");
    EXPECT_EQ(CvReadStringChunkText(ar, c.chunkSize, text), c.hr);
    EXPECT_EQ(std::u16string(text.View()), c.text);
}

// CallerSizeBeyondTheChunk passes 1000 for a 4-byte chunk, and reading must stop at the chunk's
// end and not run on into NEXT. CallerSizeShorterThanTheChunk passes 2, which covers one unit, so
// the terminator further on is not seen and the result is S_FALSE. Three bytes make one whole
// unit, and the odd one is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, RiffStringRead,
    testing::Values(StringCase{"Terminated", {'A', 0, 'B', 0, 0, 0}, 6, 6, u"AB", S_OK},
                    StringCase{"StopsAtTheFirstZero", {'A', 0, 0, 0, 'C', 0, 0, 0}, 8, 8, u"A", S_OK},
                    StringCase{"Empty", {0, 0}, 2, 2, u"", S_OK},
                    StringCase{"EmptyChunk", {}, 0, 0, u"", S_FALSE},
                    StringCase{"NoZeroAtTheChunkEnd", {'A', 0, 'B', 0, 'C', 0}, 6, 6, u"ABC", S_FALSE},
                    StringCase{"CallerSizeBeyondTheChunk", {'A', 0, 'B', 0}, 4, 1000, u"AB", S_FALSE},
                    StringCase{"CallerSizeShorterThanTheChunk", {'A', 0, 'B', 0, 0, 0}, 6, 2, u"A", S_FALSE},
                    StringCase{"OddLastByteDropped", {'A', 0, 'B'}, 3, 3, u"A", S_FALSE},
                    StringCase{"FileEndsInsideTheChunk", {'A', 0, 'B', 0}, 100, 100, u"AB", S_FALSE}),
    [](const testing::TestParamInfo<StringCase>& info) { return info.param.name; });

TEST(RiffStrings, NullArchive)
{
    CCVString text(u"x");
    EXPECT_EQ(CvReadStringChunkText(nullptr, 10, text), E_POINTER);
    EXPECT_EQ(CvWriteStringChunkText(nullptr, text), E_POINTER);
}

// ---------------------------------------------------------------------------------------------
// Memory files

TEST(RiffMemory, CreateCopyOpenRoundTrip)
{
    const CCVString name(u"\U0001F3B5 set");
    CRiffFile writer;
    DWORD form = CvFourCC("CVDM");
    ASSERT_TRUE(writer.CreateInMemory(&form));
    ASSERT_TRUE(writer.CreateList(CvFourCC("TRKS")));
    // No CloseChunk is needed here: the next CreateChunk, or the Ascend after the loop, ends the
    // chunk before it.
    for (int i = 0; i < 3; ++i) {
        IArchive* ar = nullptr;
        ASSERT_TRUE(writer.CreateChunk(CvFourCC("TRAK"), &ar));
        // The record is 2 + 4 + 2 = 8 bytes long and begins with that length, which makes it
        // readable with ReadSizedRecord below.
        CRiffArchive::FromInterface(ar)->GetArchive() << std::uint16_t(8) << std::int32_t(i * 1000) << std::uint16_t(i);
    }
    // Ends TRKS, so that NAME becomes child 1 of the form and not another child of the list.
    ASSERT_TRUE(writer.Ascend());
    IArchive* ar = nullptr;
    ASSERT_TRUE(writer.CreateChunk(CvFourCC("NAME"), &ar));
    ASSERT_EQ(CvWriteStringChunkText(ar, name), S_OK);
    // Ends NAME and then the form, which completes the sizes. The call after it finds no level
    // left to end.
    ASSERT_TRUE(writer.Ascend());
    ASSERT_FALSE(writer.Ascend());

    Bytes copy(size_t(writer.GetLength()));
    ASSERT_TRUE(writer.CopyTo(copy.data(), UINT(copy.size())));

    CRiffFile reader;
    ASSERT_TRUE(reader.OpenMemory(copy.data(), UINT(copy.size())));
    DWORD id = 0;
    ASSERT_TRUE(reader.GetChildId(0, &id));
    EXPECT_EQ(id, CvFourCC("TRKS"));
    ASSERT_TRUE(reader.Descend(0));
    for (int i = 0; i < 3; ++i) {
        DWORD size = 0;
        ASSERT_TRUE(reader.OpenChunk(i, &ar, &size));
        ASSERT_EQ(size, 8u);
        BYTE record[8] = {};
        UINT consumed = 0;
        ASSERT_TRUE(ar->ReadSizedRecord(record, sizeof record, size, &consumed));
        EXPECT_EQ(consumed, 8u);
        // The two low bytes of the number, which starts at offset 2 behind the size word. For i =
        // 2 the value 2000 is 0x07D0, stored as D0 07.
        EXPECT_EQ(record[2] | record[3] << 8, i * 1000);
        EXPECT_EQ(record[6], i);
    }
    EXPECT_FALSE(reader.OpenChunk(3, &ar, nullptr));
    ASSERT_TRUE(reader.Ascend());
    DWORD size = 0;
    // Ordinal 1 counts in the form again, since the Ascend has left TRKS.
    ASSERT_TRUE(reader.OpenChunk(1, &ar, &size));
    CCVString back;
    EXPECT_EQ(CvReadStringChunkText(ar, size, back), S_OK);
    EXPECT_TRUE(back == name);

    // The copy saved to disk reads back the same.
    TempDir dir;
    const std::string path = dir.File("copy.riff");
    ASSERT_TRUE(writer.SaveToFile(PathText(path)));
    EXPECT_EQ(ReadFileBytes(path), copy);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"copy.riff"});
    // A reader saves its content as well.
    const std::string again = dir.File("again.riff");
    ASSERT_TRUE(reader.SaveToFile(PathText(again)));
    EXPECT_EQ(ReadFileBytes(again), copy);
}

// ---------------------------------------------------------------------------------------------
// Atomic saves: a save that fails leaves the old file exactly as it was.

// The content every save test writes: a list, a chunk larger than the archive buffer (written
// partly past the buffer), an odd chunk and a chunk written with the framework operators.
// FALSE when a call failed or a write threw.
bool BuildSample(CRiffFile& riff)
{
    try {
        IArchive* ar = nullptr;
        if (!riff.CreateList(CvFourCC("LSTA")) || !riff.CreateChunk(CvFourCC("BIG "), &ar))
            return false;
        const Bytes big = Filled(10000, 3);
        ar->Write(big.data(), 3000);
        ar->Write(big.data() + 3000, 7000);
        // Ends the BIG chunk without an explicit CloseChunk, so a failure while flushing its last
        // bytes can surface in this call.
        if (!riff.CreateChunk(CvFourCC("ODD "), &ar))
            return false;
        ar->Write(big.data(), 3);
        // Ends the odd chunk with its pad and then the list, which puts TAIL directly into the
        // form.
        if (!riff.Ascend() || !riff.CreateChunk(CvFourCC("TAIL"), &ar))
            return false;
        CRiffArchive::FromInterface(ar)->GetArchive() << std::uint32_t(0xDEADBEEF);
        // The TAIL value may still sit in the archive's buffer, and the form is open. TRUE
        // therefore does not mean that the data is stored; Close or the destructor completes it.
        return true;
    } catch (const CException&) {
        return false;
    }
}

Bytes SampleBytes()
{
    // The reference content comes from the in-memory writer, so the save tests check that the path
    // to disk yields exactly the same bytes.
    return WriteRiff(Target::Memory, "SAMP", [](CRiffFile& riff) { EXPECT_TRUE(BuildSample(riff)); });
}

class RiffAtomicSave : public testing::Test {
protected:
    void SetUp() override
    {
        m_target = m_dir.File("mix.riff");
        // Differs from the sample in length and content, so a partial or mixed file cannot pass
        // for the old one.
        m_old = Filled(5000, 77);
        WriteFileBytes(m_target, m_old);
    }

    // Opens, builds the sample and closes; TRUE only when every step succeeded.
    bool Save(CRiffFile& riff)
    {
        DWORD form = CvFourCC("SAMP");
        if (!riff.Open(PathText(m_target), FALSE, &form))
            return false;
        const bool built = BuildSample(riff);
        // Close is called even after a failure: it must report it and clean up.
        const bool closed = riff.Close() != FALSE;
        return built && closed;
    }

    // The listing is checked along with the content: an aborted save must also have removed its
    // temporary file.
    void ExpectOldFileUntouched(const std::string& context)
    {
        EXPECT_EQ(ReadFileBytes(m_target), m_old) << context;
        EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"mix.riff"}) << context;
    }

    TempDir m_dir;
    std::string m_target;
    Bytes m_old;
};

TEST_F(RiffAtomicSave, EachFailingWriteKeepsTheOldFile)
{
    const Bytes expected = SampleBytes();
    int failAt = 1;
    for (;; ++failAt) {
        // Counts the writes of one run, starting again at 0 with each new container.
        int writes = 0;
        CRiffFile riff;
        // The hook is asked before a step and returns 0 to let it go ahead or an errno value to
        // make it fail. Other steps do not advance the count, because && stops before the
        // increment.
        riff.SetFaultHook([&](RiffIoStep step) { return step == RiffIoStep::Write && ++writes == failAt ? ENOSPC : 0; });
        const bool ok = Save(riff);
        // If a save takes 12 writes, runs 1 to 12 each fail one of them. Run 13 counts 12, its
        // fault is not reached, and the loop ends with a save that must succeed.
        if (writes < failAt) {
            // Every write has been failed once; this run had no fault.
            EXPECT_TRUE(ok);
            EXPECT_EQ(ReadFileBytes(m_target), expected);
            break;
        }
        EXPECT_FALSE(ok) << "write " << failAt;
        ExpectOldFileUntouched("write " + std::to_string(failAt));
    }
    // Header writes, buffer flushes, pads and patches were each failed in turn.
    EXPECT_GT(failAt, 8);
}

TEST_F(RiffAtomicSave, FailingCommitStepsKeepTheOldFile)
{
    // Both steps come before the new file has taken over the target's name, so a failure in either
    // must leave the old content in place.
    for (RiffIoStep failing : {RiffIoStep::Sync, RiffIoStep::Rename}) {
        CRiffFile riff;
        riff.SetFaultHook([&](RiffIoStep step) { return step == failing ? EIO : 0; });
        EXPECT_FALSE(Save(riff));
        ExpectOldFileUntouched("step " + std::to_string(int(failing)));
    }
}

TEST_F(RiffAtomicSave, FailingFolderSyncIsReportedAfterTheRename)
{
    // The rename has happened, so the new content is in place; the failure is still reported
    // because the new name may not survive a crash.
    CRiffFile riff;
    riff.SetFaultHook([](RiffIoStep step) { return step == RiffIoStep::SyncFolder ? EIO : 0; });
    EXPECT_FALSE(Save(riff));
    EXPECT_EQ(ReadFileBytes(m_target), SampleBytes());
    EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"mix.riff"});
}

TEST_F(RiffAtomicSave, DestructorCommitsAFinishedWrite)
{
    {
        // No Close is called in this block. BuildSample leaves TAIL and the form open, so the
        // destructor has to end them, complete the sizes and replace the target.
        CRiffFile riff;
        DWORD form = CvFourCC("SAMP");
        ASSERT_TRUE(riff.Open(PathText(m_target), FALSE, &form));
        ASSERT_TRUE(BuildSample(riff));
        // Still the old file until the object lets go.
        EXPECT_EQ(ReadFileBytes(m_target), m_old);
    }
    EXPECT_EQ(ReadFileBytes(m_target), SampleBytes());
    EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"mix.riff"});
}

TEST_F(RiffAtomicSave, DestructorDropsAFailedWrite)
{
    {
        CRiffFile riff;
        int writes = 0;
        riff.SetFaultHook([&](RiffIoStep step) { return step == RiffIoStep::Write && ++writes == 3 ? ENOSPC : 0; });
        DWORD form = CvFourCC("SAMP");
        ASSERT_TRUE(riff.Open(PathText(m_target), FALSE, &form));
        EXPECT_FALSE(BuildSample(riff));
        // The failure is remembered by the container. That is what tells the destructor to discard
        // the new content instead of putting it in the target's place.
        EXPECT_TRUE(riff.HasWriteFailed());
        // Later writing calls refuse.
        EXPECT_FALSE(riff.CreateList(CvFourCC("MORE")));
    }
    ExpectOldFileUntouched("destructor");
}

TEST_F(RiffAtomicSave, TargetsThatCannotBeWritten)
{
    DWORD form = CvFourCC("SAMP");
    CRiffFile noFolder;
    // With the parent folder missing, the failure already comes from Open, before anything is
    // written.
    EXPECT_FALSE(noFolder.Open(PathText(m_dir.File("missing/mix.riff")), FALSE, &form));

    // A folder in the way: everything is written, the rename fails, the folder stays.
    const std::string folder = m_dir.File("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // Makes the folder non-empty, so the check at the end can show that its content survived too.
    ASSERT_EQ(::mkdir((folder + "/inside").c_str(), 0755), 0);
    CRiffFile riff;
    // Open succeeds because the target's name is not touched until the rename; the conflict first
    // appears in Close.
    ASSERT_TRUE(riff.Open(PathText(folder), FALSE, &form));
    EXPECT_TRUE(BuildSample(riff));
    EXPECT_FALSE(riff.Close());
    EXPECT_TRUE(fs::is_directory(folder + "/inside"));
    EXPECT_EQ(ReadFileBytes(m_target), m_old);
    EXPECT_EQ(m_dir.Names(), (std::vector<std::string>{"folder", "mix.riff"}));
}

TEST_F(RiffAtomicSave, KeepsPermissionsAndFollowsASymbolicLink)
{
    // Unlike the 0644 that a new file gets under the common umask 022, so a mode that was not
    // carried over is noticed.
    ASSERT_EQ(::chmod(m_target.c_str(), 0640), 0);
    const std::string link = m_dir.File("link.riff");
    // A relative link is resolved from the folder it lies in, so it leads to m_target whatever the
    // current directory is.
    ASSERT_EQ(::symlink("mix.riff", link.c_str()), 0);
    CRiffFile riff;
    DWORD form = CvFourCC("SAMP");
    ASSERT_TRUE(riff.Open(PathText(link), FALSE, &form));
    ASSERT_TRUE(BuildSample(riff));
    ASSERT_TRUE(riff.Close());
    EXPECT_EQ(ReadFileBytes(m_target), SampleBytes());
    // Renaming onto the link's own name would have replaced it with a plain file and left mix.riff
    // old.
    EXPECT_TRUE(fs::is_symlink(link));
    struct stat st {};
    ASSERT_EQ(::stat(m_target.c_str(), &st), 0);
    // The mask drops the file-type bits and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(RiffAtomicSave, SaveToFileFromMemory)
{
    CRiffFile riff;
    DWORD form = CvFourCC("SAMP");
    ASSERT_TRUE(riff.CreateInMemory(&form));
    ASSERT_TRUE(BuildSample(riff));
    while (riff.Ascend()) {
    }
    // One container goes through all three failures and is then saved successfully, so a failed
    // SaveToFile must neither spoil the content in memory nor block later attempts.
    for (RiffIoStep failing : {RiffIoStep::Write, RiffIoStep::Sync, RiffIoStep::Rename}) {
        riff.SetFaultHook([&](RiffIoStep step) { return step == failing ? ENOSPC : 0; });
        EXPECT_FALSE(riff.SaveToFile(PathText(m_target)));
        ExpectOldFileUntouched("step " + std::to_string(int(failing)));
    }
    // An empty function removes the hook, and the next save runs without faults.
    riff.SetFaultHook(nullptr);
    ASSERT_TRUE(riff.SaveToFile(PathText(m_target)));
    EXPECT_EQ(ReadFileBytes(m_target), SampleBytes());
}

// A real full disk: a 64 KiB tmpfs. Needs root and a kernel that lets us mount; skipped
// otherwise.
TEST_F(RiffAtomicSave, FullFileSystemKeepsTheOldFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string mnt = m_dir.File("tmpfs");
    ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    // Destroyed after the container, which is declared later, and before the fixture removes its
    // folder. MNT_DETACH lets the unmount go through even if something in it is still in use.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mnt};

    const std::string target = mnt + "/mix.riff";
    // The old file takes 5000 of the 64 KiB, so there is room for it and for the first part of the
    // new one.
    WriteFileBytes(target, m_old);
    CRiffFile riff;
    DWORD form = CvFourCC("SAMP");
    ASSERT_TRUE(riff.Open(PathText(target), FALSE, &form));
    // Cleared when a write throws, which also proves that the disk did fill up: 64 blocks of 4096
    // bytes cannot fit.
    bool wrote = true;
    try {
        IArchive* ar = nullptr;
        ASSERT_TRUE(riff.CreateChunk(CvFourCC("BIG "), &ar));
        const Bytes block = Filled(4096, 1);
        for (int i = 0; i < 64 && wrote; ++i) // 256 KiB into 64 KiB
            ar->Write(block.data(), UINT(block.size()));
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::diskFull);
        wrote = false;
    }
    EXPECT_FALSE(wrote);
    EXPECT_TRUE(riff.HasWriteFailed());
    // The container must report the earlier failure here and remove its partial file, leaving the
    // old one as it was.
    EXPECT_FALSE(riff.Close());
    EXPECT_EQ(ReadFileBytes(target), m_old);
    // Lists the mounted folder itself, because m_dir.Names() would show the mount point and not
    // what is in it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(mnt))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"mix.riff"});
}

} // namespace
