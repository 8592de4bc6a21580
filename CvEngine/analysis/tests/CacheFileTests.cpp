// The analysis cache file: every chunk written and read back, the overview bytes, files that
// must not be trusted (too old, another content id, cut short, damaged counts, foreign files)
// and their deletion on close, failed writes, and the manager's placement of files (beside the
// music file or in the central folder), their names, and their migration when the settings
// change. Settings and the data folder live in a temporary folder (XDG_CONFIG_HOME,
// XDG_DATA_HOME).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CCVFile.h"
#include "CFingerprint.h"
#include "CMemBuffer.h"
#include "CPfPcmThumbnail.h"
#include "CPlotFile.h"
#include "CPlotFileManager.h"
#include "CProfResults.h"
#include "CRiffFile.h"
#include "IPlotFileCatalog.h"
#include "SettingsStore.h"
#include "Utf.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<BYTE>;

// The view passes the UTF-16 length along, so no terminator has to be found. It looks into a
// temporary string that lives only until the return statement ends.
CCVString Wide(const std::string& utf8)
{
    return CCVString(std::u16string_view(Utf8ToUtf16(utf8)));
}

std::string Narrow(const CCVString& s)
{
    return s.ToUtf8();
}

CMusicFileId MakeId(UINT64 low, UINT64 high)
{
    CMusicFileId id;
    id.SetId(low, high);
    return id;
}

// An image comes back empty when the file cannot be opened, because the iterators then start at
// the end. Binary mode keeps each byte as it is on disk.
Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates an existing file first, so an image that was cut shorter leaves no tail of the old
// content. The temporary stream closes at the end of the statement, which puts the bytes on disk
// before the next open.
void WriteBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Offset of the data of the first chunk with this id in a cache-file image (chunks sit directly
// in the form); npos when there is none.
size_t ChunkData(const Bytes& file, DWORD id)
{
    // The first chunk header follows the 12 bytes of "RIFF", the form size and the form type.
    size_t at = 12;
    // A header needs 8 bytes, four for the id and four for the size; fewer bytes left over end the
    // search.
    while (at + 8 <= file.size()) {
        DWORD cid = 0;
        DWORD size = 0;
        // Both fields are put together from the low byte up, so the walk does not depend on the
        // byte order of the machine.
        for (int i = 0; i < 4; ++i) {
            cid |= static_cast<DWORD>(file[at + i]) << (8 * i);
            size |= static_cast<DWORD>(file[at + 4 + i]) << (8 * i);
        }
        if (cid == id)
            return at + 8;
        // Chunk data is padded to an even length and the size field leaves the pad byte out, so an
        // odd size needs one more byte. A size of 5 moves on by 8 + 5 + 1 = 14; 'info' with 34
        // bytes at offset 12 moves on by 42, to 54.
        at += 8 + size + (size & 1);
    }
    // The callers that change an image add offsets to the result without testing it, so they must
    // name a chunk that the written file contains.
    return std::string::npos;
}

// Overwrites four bytes in place, low byte first, and leaves the length of the image alone. The
// caller must make sure that at + 4 still lies inside it.
void PatchU32(Bytes& file, size_t at, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        file[at + i] = static_cast<BYTE>(v >> (8 * i));
}

// The stored form keeps values and capture time; the range is computed again when read.
bool SameStored(const CFingerprint& read, const CFingerprint& written)
{
    // The expected range comes from a fingerprint rebuilt from the written values, because written
    // itself may have got its range another way, as the one filled by SetData did.
    CFingerprint expected;
    expected.SetValues(written.GetValues().data(), written.GetCount());
    return read.GetValues() == written.GetValues() && read.GetCaptureTime() == written.GetCaptureTime() &&
           read.GetMinimum() == expected.GetMinimum() && read.GetMaximum() == expected.GetMaximum();
}

// What one analysis writes.
struct Analysis {
    CPfPcmThumbnail envelope;
    CProfResults results;
    CFingerprint shortPrint;
    CFingerprint longPrint;
    // Empty means that the analysis has no seek table; WriteTo then passes a null pointer and size
    // 0.
    Bytes seekTable;

    // The default gives 300 * 256 + 100 = 76900 frames, so the length is not a whole number of
    // 256-frame blocks. Tests pass another count when two analyses must be told apart.
    explicit Analysis(LONG values = 300, bool withSeekTable = true)
    {
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(envelope.Allocate(44100, static_cast<INT64>(values) * 256 + 100, 256));
        // The values run through 0.0 to 10.0 in a scattered order: 0.0, 3.7, 7.4, 1.0 and so on.
        // As 37 and 101 share no factor, a value comes back only after 101 steps, so shifted or
        // swapped values show up in the comparison.
        for (LONG i = 0; i < envelope.GetCount(); ++i)
            envelope.SetValue(i, static_cast<float>((i * 37) % 101) / 10.0f);
        results.SetSampleRateOnly(44100);
        results.SetTempo(127.5f);
        // Must be the same frame count as the one given to the envelope above, since both describe
        // one piece of audio.
        results.SetLength(static_cast<INT64>(values) * 256 + 100);
        results.SetLevel(0.75f);
        results.SetKey(9, 1);
        results.SetFirstBeat(1234);
        results.SetLastBeat(70000);
        results.AddIntroPosition(1234);
        results.AddIntroPosition(20000);
        results.AddOutroPosition(50000);
        results.AddOutroPosition(70000);
        // Twelve marks, 5000 frames apart, from 1234 to 56234, all inside the 76900 frames of the
        // default length.
        for (int i = 0; i < 12; ++i)
            results.AddLoudnessMark(1234 + i * 5000);
        results.MeasureStarts().Add(1234);
        std::vector<float> samples(512);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.05) * 0.3);
        shortPrint.SetData(512, samples.data(), 1004263, -0.3f, 0.3f);
        std::vector<float> env(4096);
        for (size_t i = 0; i < env.size(); ++i)
            env[i] = static_cast<float>(i % 17);
        longPrint.SetValues(env.data(), 4096);
        // The cast keeps the low 8 bits, so entry 37 (259) is stored as 3. The pattern repeats
        // only after 256 entries, which makes a table read from a wrong offset differ.
        if (withSeekTable)
            for (int i = 0; i < 1001; ++i)
                seekTable.push_back(static_cast<BYTE>(i * 7));
    }

    // Hands all parts to the envelope, which does the writing, and returns its result. The file
    // stays open: the caller closes it through the manager, whether the write succeeded or not.
    BOOL WriteTo(CPlotFile* file)
    {
        return envelope.WritePlotFile(file, &results, &shortPrint, &longPrint,
                                      seekTable.empty() ? nullptr : seekTable.data(),
                                      static_cast<DWORD>(seekTable.size()));
    }
};

// A library with a few items for the migration.
class FakeCatalog : public IPlotFileCatalog {
public:
    // One library entry: the path of the music file and the content id under which its cache file
    // was written. The id may be unset.
    struct Item {
        CCVString path;
        CMusicFileId id;
    };
    std::vector<Item> items;

    LONG GetLibraryItemCount() override { return static_cast<LONG>(items.size()); }
    // An index outside the list gives FALSE and leaves both outputs as they were.
    BOOL GetLibraryItemAt(LONG index, CCVString* path, CMusicFileId* id) override
    {
        if (index < 0 || index >= static_cast<LONG>(items.size()))
            return FALSE;
        *path = items[index].path;
        *id = items[index].id;
        return TRUE;
    }
};

// Gives each test its own folder with "music" and "central" below it, its own settings and an
// initialized manager that stores beside the music file. The helpers write and read whole analyses
// through that manager, so a test has to deal only with names, ids and the state of the disk.
class CacheFileTest : public ::testing::Test {
protected:
    // The order matters: the environment must point into the temporary folder before the settings
    // are opened, and the cache folder must be stored before Initialize reads it. Otherwise the
    // test would work on the settings and folders of the user running it.
    void SetUp() override
    {
        const char* base = std::getenv("CV_TEST_TMP");
        const fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        // mkdtemp replaces the six X in place and creates the folder, so it needs a string it can
        // write to; pattern holds the real name afterwards.
        std::string pattern = (root / "cachefile-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        // The old values must be saved before setenv replaces them, because TearDown puts them
        // back for the tests that follow in the same process.
        SaveEnv("XDG_CONFIG_HOME", m_oldConfig, m_hadConfig);
        SaveEnv("XDG_DATA_HOME", m_oldData, m_hadData);
        setenv("XDG_CONFIG_HOME", (m_dir + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_dir + "/data").c_str(), 1);
        ASSERT_EQ(OpenSettingsKey(u"Corvantide Engine Sprint 7"), 0);
        fs::create_directories(m_dir + "/music");
        fs::create_directories(m_dir + "/central");
        ASSERT_EQ(WriteSettingString(CPlotFileManager::kSettingCacheFolder, Wide(m_dir + "/central").GetText()), 0);
        m_manager.Initialize();
    }
    void TearDown() override
    {
        // Switches the allocation fault off, so that one left on by a test cannot reach the next.
        CMemBuffer::FailAllocationsAfterForTest(-1);
        CloseSettingsKey();
        RestoreEnv("XDG_CONFIG_HOME", m_oldConfig, m_hadConfig);
        RestoreEnv("XDG_DATA_HOME", m_oldData, m_hadData);
        // With an error code remove_all reports a failure instead of throwing, so a leftover
        // folder does not turn into an exception in TearDown.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    // had tells a variable that was not set from one set to an empty text. The value is copied
    // because the pointer from getenv may become invalid with the next setenv.
    static void SaveEnv(const char* name, std::string& old, bool& had)
    {
        const char* v = std::getenv(name);
        had = v != nullptr;
        old = v ? v : "";
    }
    static void RestoreEnv(const char* name, const std::string& old, bool had)
    {
        if (had)
            setenv(name, old.c_str(), 1);
        else
            unsetenv(name);
    }

    // Only a path: the tests create no music file under this name, as the manager gets the content
    // id from the caller.
    CCVString Music(const char* name) const { return Wide(m_dir + "/music/" + name); }
    // The suffix is added to the full name, extension included, so "song.mp3" gives
    // "song.mp3.cvx". The name is built here without the manager, so that the manager's own naming
    // can be checked against it.
    std::string Side(const char* name) const { return m_dir + "/music/" + name + ".cvx"; }
    // Asks the manager, so the answer follows its current cache folder. A test that changes the
    // folder must fetch the old name before the change.
    std::string Central(const CMusicFileId& id)
    {
        CCVString path;
        EXPECT_TRUE(m_manager.GetCentralFileName(id, &path));
        return Narrow(path);
    }

    // Analyses "music/<name>" into a new cache file; the file's path.
    std::string WriteAnalysis(const char* name, const CMusicFileId& id, Analysis& analysis)
    {
        CPlotFile* file = nullptr;
        EXPECT_TRUE(m_manager.CreatePlotFile(Music(name), id, &file));
        // The empty path makes the caller's comparison fail, where going on would use a null
        // pointer.
        if (file == nullptr)
            return {};
        EXPECT_TRUE(analysis.WriteTo(file));
        // The path has to be fetched before ClosePlotFile, since the file pointer is not used
        // after that call.
        CCVString path;
        file->GetPath(&path);
        m_manager.ClosePlotFile(file);
        return Narrow(path);
    }

    // Reads everything from the cache file of name; TRUE when every read succeeded.
    bool ReadsBack(const char* name, const CMusicFileId& id, const Analysis& expected)
    {
        CPlotFile* file = nullptr;
        if (!m_manager.OpenPlotFile(Music(name), id, &file))
            return false;
        CProfResults results;
        CFingerprint shortPrint;
        CFingerprint longPrint;
        // Both reads must succeed, the profile first and then the plot. The return value tells
        // only whether opening and reading worked; differences in the content are reported by the
        // EXPECT lines below.
        bool ok = file->ReadProfile(&results, &shortPrint, &longPrint) && file->ReadPlot();
        if (ok) {
            CCVString path;
            file->GetPath(&path);
            // The results read are expected to carry the path of the cache file, which the
            // analysis did not have when it was written. A copy gets that path, so the comparison
            // can cover all the rest.
            CProfResults want(expected.results);
            want.SetPath(path);
            EXPECT_TRUE(results == want);
            EXPECT_TRUE(SameStored(shortPrint, expected.shortPrint));
            EXPECT_TRUE(SameStored(longPrint, expected.longPrint));
            BYTE* plot = nullptr;
            DWORD count = 0;
            // The expected bytes are computed afresh from the envelope. They belong to this
            // function, which must give them back to ReleasePages with the same count.
            EXPECT_TRUE(expected.envelope.MakePlotBytes(&plot, &count));
            EXPECT_EQ(file->GetPlotByteCount(), count);
            Bytes got(file->GetPlotByteCount());
            WORD framesPerByte = 0;
            EXPECT_TRUE(file->ReadPlotData(got.data(), &framesPerByte));
            EXPECT_EQ(framesPerByte, 256);
            EXPECT_EQ(got, Bytes(plot, plot + count));
            CMemBuffer::ReleasePages(plot, count);
            EXPECT_EQ(file->GetSampleRate(), 44100u);
            EXPECT_EQ(file->GetFrameCount(), expected.envelope.GetFrameCount());
            EXPECT_EQ(file->GetSeekTableSize(), expected.seekTable.size());
            if (!expected.seekTable.empty()) {
                Bytes table(expected.seekTable.size());
                EXPECT_TRUE(file->ReadSeekTable(table.data(), static_cast<DWORD>(table.size())));
                EXPECT_EQ(table, expected.seekTable);
            }
            // Reading a good file must not mark it stale, or the close below would delete it.
            EXPECT_FALSE(file->IsStale());
        }
        // Reached on success and on failure alike, so the deletion of a stale file has taken place
        // when the caller looks at the disk.
        m_manager.ClosePlotFile(file);
        return ok;
    }

    std::string m_dir;
    std::string m_oldConfig, m_oldData;
    // False means the variable was not set before the test, so it is removed again and not set to
    // an empty text.
    bool m_hadConfig = false, m_hadData = false;
    CPlotFileManager m_manager;
};

// All sixteen bytes differ, so a swapped byte, word or half of the id changes both the stored form
// and the central file name.
const CMusicFileId kId = MakeId(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull);

}  // namespace

// --- Overview bytes --------------------------------------------------------------------------

TEST(PlotBytesTest, ScalesBetweenTheSmallestAndLargestValue)
{
    // The input values, one for each block of 256 frames, and the byte expected for each.
    struct Case {
        std::vector<float> values;
        Bytes expected;
    };
    const float nan = std::nanf("");
    // A value v becomes (v - min) / (max - min) * 255, rounded: between 0 and 1, 0.5 gives 127.5,
    // stored as 128, and 0.25 gives 63.75, stored as 64. In the last case the value that is not a
    // number must stay out of the range too, as 1.0 still reaches 255.
    const Case cases[] = {
        {{0.0f, 1.0f, 0.5f, 0.25f}, {0, 255, 128, 64}},
        {{-2.0f, 2.0f, 0.0f}, {0, 255, 128}},
        {{3.0f, 3.0f, 3.0f}, {0, 0, 0}},  // equal values: all zero
        {{0.0f, nan, 1.0f}, {0, 0, 255}},  // a value that is not a number gives 0
    };
    for (const Case& c : cases) {
        CPfPcmThumbnail envelope;
        // A whole number of blocks, so the envelope has exactly as many values as the case lists.
        ASSERT_TRUE(envelope.Allocate(44100, static_cast<INT64>(c.values.size()) * 256, 256));
        for (size_t i = 0; i < c.values.size(); ++i)
            envelope.SetValue(static_cast<int>(i), c.values[i]);
        BYTE* bytes = nullptr;
        DWORD count = 0;
        ASSERT_TRUE(envelope.MakePlotBytes(&bytes, &count));
        EXPECT_EQ(Bytes(bytes, bytes + count), c.expected);
        CMemBuffer::ReleasePages(bytes, count);
    }
    // An envelope that was not allocated has nothing to scale; the call fails and there are no
    // bytes to release.
    CPfPcmThumbnail empty;
    BYTE* bytes = nullptr;
    DWORD count = 0;
    EXPECT_FALSE(empty.MakePlotBytes(&bytes, &count));
}

// --- Round trip ------------------------------------------------------------------------------

TEST_F(CacheFileTest, EveryChunkRoundTrips)
{
    Analysis analysis;
    const std::string path = WriteAnalysis("song.mp3", kId, analysis);
    EXPECT_EQ(path, Side("song.mp3"));
    ASSERT_TRUE(fs::exists(path));
    // Chunks in the documented order, 'info' with its documented fields.
    const Bytes file = ReadBytes(path);
    // 54 bytes are the 12 of the form header, the 8 of the first chunk header and the 34 of the
    // 'info' data, so the fixed offsets below stay inside the image.
    ASSERT_GE(file.size(), 54u);
    EXPECT_EQ(std::memcmp(file.data() + 8, "CVX6info", 8), 0);
    // The low byte of the 'info' size; the data itself starts at offset 20.
    EXPECT_EQ(file[16], 34);
    const size_t info = ChunkData(file, CvFourCC("info"));
    EXPECT_EQ(file[info], 5);
    // The two bytes hold the low byte first: 0 + 1 * 256 = 256.
    EXPECT_EQ(file[info + 8], 0);
    EXPECT_EQ(file[info + 9], 1);  // 256 frames per byte
    // Each half of the id is stored low byte first, so the half ending in ...CDEF starts with EF
    // here, and the one ending in ...3210 starts with 10 eight bytes later.
    EXPECT_EQ(file[info + 18], 0xEF);
    EXPECT_EQ(file[info + 26], 0x10);
    size_t last = 0;
    for (const char* id : {"info", "prof", "fprs", "fprl", "plot", "vbro"}) {
        // CvFourCC takes a reference to a five-character array, while the loop has plain pointers.
        // The cast holds because each id in the list is four characters and a terminator.
        const size_t at = ChunkData(file, CvFourCC(*reinterpret_cast<const char(*)[5]>(id)));
        ASSERT_NE(at, std::string::npos) << id;
        // Offsets that grow from id to id prove the order of the chunks; last starts at 0, below
        // any possible data offset.
        EXPECT_GT(at, last) << id;
        last = at;
    }
    EXPECT_TRUE(ReadsBack("song.mp3", kId, analysis));
    EXPECT_TRUE(fs::exists(path));  // a good file stays
    // Read twice: still good.
    EXPECT_TRUE(ReadsBack("song.mp3", kId, analysis));
}

TEST_F(CacheFileTest, FileWithoutSeekTableAndWithoutFingerprintsReadsBack)
{
    // One value gives the smallest file of these tests, with 1 * 256 + 100 = 356 frames, and no
    // seek table.
    Analysis analysis(1, false);
    analysis.shortPrint.SetValues(nullptr, 0);
    analysis.longPrint.SetValues(nullptr, 0);
    WriteAnalysis("tiny.wav", kId, analysis);
    EXPECT_TRUE(ReadsBack("tiny.wav", kId, analysis));

    // Asking for a seek table that is not there makes the file stale: deleted on close.
    CPlotFile* file = nullptr;
    ASSERT_TRUE(m_manager.OpenPlotFile(Music("tiny.wav"), kId, &file));
    EXPECT_EQ(file->GetSeekTableSize(), 0u);
    BYTE buffer[16];
    // A reader learns from GetSeekTableSize whether there is a table. Asking for one in spite of
    // size 0 counts as a sign that the file does not fit, hence the stale mark.
    EXPECT_FALSE(file->ReadSeekTable(buffer, sizeof buffer));
    EXPECT_TRUE(file->IsStale());
    m_manager.ClosePlotFile(file);
    EXPECT_FALSE(fs::exists(Side("tiny.wav")));
}

TEST_F(CacheFileTest, SeekTableOfAnotherSizeIsNotRead)
{
    Analysis analysis;
    WriteAnalysis("song.mp3", kId, analysis);
    CPlotFile* file = nullptr;
    ASSERT_TRUE(m_manager.OpenPlotFile(Music("song.mp3"), kId, &file));
    // Asks for 1002 bytes where 1001 are stored. The size must match exactly; a larger buffer is
    // refused, and the file is gone after the close.
    Bytes table(analysis.seekTable.size() + 1);
    EXPECT_FALSE(file->ReadSeekTable(table.data(), static_cast<DWORD>(table.size())));
    m_manager.ClosePlotFile(file);
    EXPECT_FALSE(fs::exists(Side("song.mp3")));
}

TEST_F(CacheFileTest, ReadingWithoutAnIdAcceptsTheStoredOne)
{
    Analysis analysis;
    const std::string path = WriteAnalysis("song.mp3", kId, analysis);
    CPlotFile* file = nullptr;
    // Opens by the path of the cache file alone, so no expected id is there to compare with; the
    // id found in the file is taken over.
    ASSERT_TRUE(m_manager.OpenPlotFileAt(Wide(path), &file));
    CProfResults results;
    EXPECT_TRUE(file->ReadProfile(&results, nullptr, nullptr));
    EXPECT_TRUE(file->ReadPlot());
    EXPECT_TRUE(file->GetFileId().IsEqual(kId));
    m_manager.ClosePlotFile(file);
    EXPECT_TRUE(fs::exists(path));
    // A failed open must also set the pointer to null; it still holds the file closed above.
    EXPECT_FALSE(m_manager.OpenPlotFileAt(Wide(m_dir + "/music/none.cvx"), &file));
    EXPECT_EQ(file, nullptr);
}

// --- Files that are not trusted --------------------------------------------------------------

struct DamageCase {
    // Becomes the last part of the test name, so it has to be unique and made of letters and
    // digits.
    const char* name;
    // Changes the image of a good file; returns false to skip the case.
    void (*damage)(Bytes& file);
    bool opens;  // still a RIFF 'CVX6' file: read, found stale and deleted on close
};

// The version is the first field of 'info'; a good file has 5 there.
void Version4(Bytes& f) { PatchU32(f, ChunkData(f, CvFourCC("info")), 4); }
void NoFramesPerByte(Bytes& f)
{
    const size_t info = ChunkData(f, CvFourCC("info"));
    f[info + 8] = 0;
    f[info + 9] = 0;
}
// Replaces the low four bytes of the frame count, so that 'info' says 5000 where the analysis has
// 76900.
void OtherFrameCount(Bytes& f) { PatchU32(f, ChunkData(f, CvFourCC("info")) + 10, 5000); }
// The count claims far more values than the chunk holds, so the read has to fail on it and not try
// to fetch them.
void HugeShortCount(Bytes& f) { PatchU32(f, ChunkData(f, CvFourCC("fprs")) + 9, 0xFFFFFFF0u); }
void HugeProfCount(Bytes& f) { PatchU32(f, ChunkData(f, CvFourCC("prof")) + 52, 0x7FFFFFFFu); }
void ShortInfo(Bytes& f) { f[16] = 20; }  // 'info' chunk declared 20 bytes: its fields run into the next header
// Eight bytes before the data stands the chunk id. Only the id changes; the size stays, so the
// chunks behind it can still be found.
void NoProf(Bytes& f) { std::memcpy(f.data() + ChunkData(f, CvFourCC("prof")) - 8, "xxxx", 4); }
void NoPlot(Bytes& f) { std::memcpy(f.data() + ChunkData(f, CvFourCC("plot")) - 8, "xxxx", 4); }
// The cuts shorten the image without correcting the sizes in its headers, so form and chunk claim
// more than the file has. Here 10 of the 34 'info' bytes are left.
void CutInInfo(Bytes& f) { f.resize(30); }
void CutInProf(Bytes& f) { f.resize(ChunkData(f, CvFourCC("prof")) + 40); }
void CutInLongPrint(Bytes& f) { f.resize(ChunkData(f, CvFourCC("fprl")) + 100); }
void CutInPlot(Bytes& f) { f.resize(ChunkData(f, CvFourCC("plot")) + 10); }
// Leaves less than the 12-byte form header, so the form type at offset 8 is not complete and the
// file cannot be opened as a cache file.
void CutInHeader(Bytes& f) { f.resize(10); }
void OtherForm(Bytes& f) { std::memcpy(f.data() + 8, "WAVE", 4); }
// Long enough for all headers, so it is refused for its content and not for its length.
void NotRiff(Bytes& f) { f.assign(200, 0x5A); }
void Empty(Bytes& f) { f.clear(); }

// Runs the body below once for each DamageCase, each time with a fresh folder and manager from
// CacheFileTest.
class CacheFileDamageTest : public CacheFileTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(CacheFileDamageTest, DamagedFileIsNeverTrustedAndIsReplaced)
{
    Analysis analysis;
    const std::string path = WriteAnalysis("song.mp3", kId, analysis);
    Bytes image = ReadBytes(path);
    GetParam().damage(image);
    // The damaged image goes back under the same name, so the manager finds it where it expects
    // the good file.
    WriteBytes(path, image);

    CPlotFile* file = nullptr;
    const BOOL opened = m_manager.OpenPlotFile(Music("song.mp3"), kId, &file);
    ASSERT_EQ(opened != FALSE, GetParam().opens);
    if (opened) {
        CProfResults results;
        CFingerprint shortPrint;
        CFingerprint longPrint;
        // At least one of the two reads must fail; which one depends on the damaged chunk. With
        // the plot chunk gone, for example, the fault may show up only in ReadPlot.
        EXPECT_FALSE(file->ReadProfile(&results, &shortPrint, &longPrint) && file->ReadPlot());
        EXPECT_TRUE(file->IsStale());
        m_manager.ClosePlotFile(file);
        EXPECT_FALSE(fs::exists(path)) << "a stale file is deleted on close";
    } else {
        EXPECT_EQ(file, nullptr);
        EXPECT_TRUE(fs::exists(path)) << "a file that is not a cache file is only ignored";
    }
    // The next analysis replaces it.
    WriteAnalysis("song.mp3", kId, analysis);
    // Whatever the damage left on disk, a new analysis must produce a file that reads back in
    // full.
    EXPECT_TRUE(ReadsBack("song.mp3", kId, analysis));
}

// Damage behind the form header leaves a file that opens and fails while it is read; the last four
// cases spoil the header itself, so the open fails. The lambda takes the case name as the test
// name.
INSTANTIATE_TEST_SUITE_P(
    Cases, CacheFileDamageTest,
    ::testing::Values(DamageCase{"Version4", Version4, true}, DamageCase{"NoFramesPerByte", NoFramesPerByte, true},
                      DamageCase{"OtherFrameCount", OtherFrameCount, true},
                      DamageCase{"HugeShortCount", HugeShortCount, true},
                      DamageCase{"HugeProfCount", HugeProfCount, true}, DamageCase{"ShortInfo", ShortInfo, true},
                      DamageCase{"NoProf", NoProf, true}, DamageCase{"NoPlot", NoPlot, true},
                      DamageCase{"CutInInfo", CutInInfo, true}, DamageCase{"CutInProf", CutInProf, true},
                      DamageCase{"CutInLongPrint", CutInLongPrint, true}, DamageCase{"CutInPlot", CutInPlot, true},
                      DamageCase{"CutInHeader", CutInHeader, false}, DamageCase{"OtherForm", OtherForm, false},
                      DamageCase{"NotRiff", NotRiff, false}, DamageCase{"Empty", Empty, false}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST_F(CacheFileTest, VersionFourFailsEveryReadAtOnce)
{
    Analysis analysis;
    const std::string path = WriteAnalysis("song.mp3", kId, analysis);
    Bytes image = ReadBytes(path);
    Version4(image);
    WriteBytes(path, image);
    // Round 0 asks for the plot first, round 1 for the profile, each on a newly opened file, so
    // neither read relies on the other having noticed the version.
    for (int which = 0; which < 2; ++which) {
        CPlotFile* file = nullptr;
        // The close at the end of round 0 deletes the file, so the old image has to be written
        // again.
        WriteBytes(path, image);
        ASSERT_TRUE(m_manager.OpenPlotFile(Music("song.mp3"), kId, &file));
        CProfResults results;
        EXPECT_FALSE(which == 0 ? file->ReadPlot() : file->ReadProfile(&results, nullptr, nullptr));
        EXPECT_EQ(file->GetVersion(), 4u);
        EXPECT_TRUE(file->IsStale());
        m_manager.ClosePlotFile(file);
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(CacheFileTest, FileOfOtherContentIsRejectedAndDeleted)
{
    Analysis analysis;
    const std::string path = WriteAnalysis("song.mp3", kId, analysis);
    const CMusicFileId replaced = MakeId(42, 43);
    CPlotFile* file = nullptr;
    // Opening succeeds with the wrong id, because the id is compared only when the content is
    // read.
    ASSERT_TRUE(m_manager.OpenPlotFile(Music("song.mp3"), replaced, &file));
    CProfResults results;
    EXPECT_FALSE(file->ReadProfile(&results, nullptr, nullptr));
    EXPECT_TRUE(file->GetFileId().IsEqual(kId));  // the id read replaces the expected one
    EXPECT_FALSE(file->ReadPlot());                // but the file stays rejected
    m_manager.ClosePlotFile(file);
    EXPECT_FALSE(fs::exists(path));
}

// --- Failed writes ---------------------------------------------------------------------------

TEST_F(CacheFileTest, FailedWriteLeavesNoFileBehind)
{
    // The four places where writing can fail: memory for the overview bytes, missing results, a
    // write to disk and the final rename.
    enum class Fault { NoOverview, NoResults, DiskWrite, Rename };
    for (Fault fault : {Fault::NoOverview, Fault::NoResults, Fault::DiskWrite, Fault::Rename}) {
        Analysis analysis;
        // An older good file is there; a failed analysis must not leave anything trusted.
        WriteAnalysis("song.mp3", kId, analysis);
        ASSERT_TRUE(fs::exists(Side("song.mp3")));

        CPlotFile* file = nullptr;
        ASSERT_TRUE(m_manager.CreatePlotFile(Music("song.mp3"), kId, &file));
        // The hook is asked at each file step; a nonzero result makes that step fail, and 0 lets
        // it go on.
        if (fault == Fault::DiskWrite)
            file->GetRiffFile()->SetFaultHook([](RiffIoStep step) { return step == RiffIoStep::Write ? 28 : 0; });
        if (fault == Fault::Rename)
            file->GetRiffFile()->SetFaultHook([](RiffIoStep step) { return step == RiffIoStep::Rename ? 5 : 0; });
        // Set last, after the analysis and the new file exist, so that the fault meets the
        // allocations made while writing and not those of the preparation.
        if (fault == Fault::NoOverview)
            CMemBuffer::FailAllocationsAfterForTest(0);
        const BOOL written = analysis.envelope.WritePlotFile(file, fault == Fault::NoResults ? nullptr : &analysis.results,
                                                             &analysis.shortPrint, &analysis.longPrint, nullptr, 0);
        CMemBuffer::FailAllocationsAfterForTest(-1);
        // For the rename the result of the write is left open; what counts in that case is the
        // state of the folder after the close.
        if (fault != Fault::Rename)
            EXPECT_FALSE(written) << int(fault);
        m_manager.ClosePlotFile(file);
        EXPECT_FALSE(fs::exists(Side("song.mp3"))) << int(fault);
        // An empty folder means more than a missing side file: the older good file and any
        // temporary file must be gone as well.
        EXPECT_TRUE(fs::is_empty(m_dir + "/music")) << "no temporary file left, case " << int(fault);
    }
}

TEST_F(CacheFileTest, FileCreatedButNeverWrittenIsRemoved)
{
    CPlotFile* file = nullptr;
    ASSERT_TRUE(m_manager.CreatePlotFile(Music("song.mp3"), kId, &file));
    m_manager.ClosePlotFile(file);
    // Closing has to clean up after a creation without a write, so a cancelled analysis leaves
    // nothing that could be found later.
    EXPECT_TRUE(fs::is_empty(m_dir + "/music"));
}

TEST_F(CacheFileTest, WritingIntoAnInvalidFileFailsAtOnce)
{
    Analysis analysis;
    EXPECT_FALSE(analysis.WriteTo(nullptr));
    // Made directly and not by the manager, so it needs no ClosePlotFile. The path does not exist,
    // which leaves the object invalid.
    CPlotFile reading(Wide(m_dir + "/missing.cvx"), kId, FALSE);
    EXPECT_FALSE(reading.IsValid());
    EXPECT_FALSE(analysis.WriteTo(&reading));
    // A refused write says nothing about a file on disk, so it must not mark one for deletion.
    EXPECT_FALSE(reading.IsStale());
}

// --- Placement and names ---------------------------------------------------------------------

TEST_F(CacheFileTest, CentralNamesSpellTheIdWordsInOrder)
{
    struct Case {
        CMusicFileId id;
        const char* name;
    };
    // Each half is written as two groups of eight hex digits, the upper 32 bits first, and the
    // first half leads: 1 and 2 give 00000000-00000001, then 00000000-00000002.
    const Case cases[] = {
        {MakeId(1, 2), "00000000-00000001-00000000-00000002.cvx"},
        {MakeId(0, 0), "00000000-00000000-00000000-00000000.cvx"},
        {MakeId(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull), "01234567-89abcdef-fedcba98-76543210.cvx"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Central(c.id), m_dir + "/central/" + c.name);
    // The bytes of the id as the file id keeps them.
    CMusicFileId fromBytes;
    // Byte 0 is the lowest of the first half and byte 8 the lowest of the second, so these bytes
    // mean the same id as MakeId(1, 2) and must give the same name.
    const BYTE bytes[16] = {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    fromBytes.SetBytes(bytes);
    EXPECT_EQ(Central(fromBytes), m_dir + "/central/00000000-00000001-00000000-00000002.cvx");
}

TEST_F(CacheFileTest, FilesThatDifferOnlyByExtensionKeepTheirOwnCacheFiles)
{
    CCVString side;
    EXPECT_TRUE(CPlotFileManager::GetSideFileName(&side, Music("song.mp3")));
    EXPECT_EQ(Narrow(side), Side("song.mp3"));

    Analysis mp3;
    // 500 values against 300, so a mix-up of the two files would already show in the plot size.
    Analysis wav(500);
    const CMusicFileId mp3Id = MakeId(1, 1);
    const CMusicFileId wavId = MakeId(2, 2);
    WriteAnalysis("song.mp3", mp3Id, mp3);
    WriteAnalysis("song.wav", wavId, wav);
    EXPECT_TRUE(ReadsBack("song.mp3", mp3Id, mp3));
    EXPECT_TRUE(ReadsBack("song.wav", wavId, wav));
    // Read once more after the other file was opened, to show that this did not replace or delete
    // it.
    EXPECT_TRUE(ReadsBack("song.mp3", mp3Id, mp3));
}

TEST_F(CacheFileTest, UnwritableMusicFolderFallsBackToTheCentralFolder)
{
    Analysis analysis;
    // A folder that cannot hold the side file (it does not exist: the tests may run as root,
    // for whom permissions do not stop a write).
    CPlotFile* file = nullptr;
    // The folder "readonly" is not created anywhere, so the side file cannot be made and the
    // central name is used, although the manager is set to store beside the music.
    const CCVString music = Wide(m_dir + "/readonly/song.mp3");
    ASSERT_TRUE(m_manager.CreatePlotFile(music, kId, &file));
    CCVString path;
    file->GetPath(&path);
    EXPECT_EQ(Narrow(path), Central(kId));
    EXPECT_TRUE(analysis.WriteTo(file));
    m_manager.ClosePlotFile(file);
    // Later lookups get the same music path and id, and must find the central file without being
    // told about the fall-back.
    EXPECT_TRUE(m_manager.PlotFileExists(music, kId));
    ASSERT_TRUE(m_manager.OpenPlotFile(music, kId, &file));
    file->GetPath(&path);
    EXPECT_EQ(Narrow(path), Central(kId));
    CProfResults results;
    EXPECT_TRUE(file->ReadProfile(&results, nullptr, nullptr));
    m_manager.ClosePlotFile(file);
}

TEST_F(CacheFileTest, UnsetIdHasNoFileToOpenButCanBeWritten)
{
    Analysis analysis;
    const CMusicFileId none;
    const std::string path = WriteAnalysis("song.mp3", none, analysis);
    EXPECT_EQ(path, Side("song.mp3"));
    // Starts as a value that is not null, so the check below proves that a refused open clears the
    // pointer. It is never followed.
    CPlotFile* file = reinterpret_cast<CPlotFile*>(1);
    EXPECT_FALSE(m_manager.OpenPlotFile(Music("song.mp3"), none, &file));
    EXPECT_EQ(file, nullptr);

    // FALSE switches to central storage, and the null catalog means that no library items are
    // handed over for migration.
    ASSERT_EQ(m_manager.SetSettings(Wide(m_dir + "/central"), FALSE, nullptr), S_OK);
    const std::string central = WriteAnalysis("other.mp3", none, analysis);
    EXPECT_EQ(central, m_dir + "/central/00000000-00000000-00000000-00000000.cvx");
    EXPECT_TRUE(fs::exists(central));
}

TEST_F(CacheFileTest, StoringCentrallyWritesCentralFilesButReadsSideFilesFirst)
{
    Analysis beside;
    WriteAnalysis("song.mp3", kId, beside);
    ASSERT_EQ(m_manager.SetSettings(Wide(m_dir + "/central"), FALSE, nullptr), S_OK);
    CCVString folder;
    // Starts with the opposite of the expected answer, so the result must come from GetSettings.
    BOOL isBeside = TRUE;
    m_manager.GetSettings(&folder, &isBeside);
    EXPECT_FALSE(isBeside);

    // Has 400 values, unlike the side file with 300, so the comparison tells which of the two was
    // read.
    Analysis central(400);
    const CMusicFileId otherId = MakeId(7, 7);
    EXPECT_EQ(WriteAnalysis("new.mp3", otherId, central), Central(otherId));
    EXPECT_FALSE(fs::exists(Side("new.mp3")));
    EXPECT_TRUE(ReadsBack("new.mp3", otherId, central));
    EXPECT_TRUE(ReadsBack("song.mp3", kId, beside));  // the side file is still read first
}

TEST_F(CacheFileTest, ExistenceAndDeletion)
{
    Analysis analysis;
    EXPECT_FALSE(m_manager.PlotFileExists(Music("song.mp3"), kId));
    WriteAnalysis("song.mp3", kId, analysis);
    EXPECT_TRUE(m_manager.PlotFileExists(Music("song.mp3"), kId));
    EXPECT_EQ(m_manager.DeleteSideFile(Music("song.mp3")), S_OK);
    EXPECT_FALSE(m_manager.PlotFileExists(Music("song.mp3"), kId));
    EXPECT_EQ(m_manager.DeleteSideFile(Music("song.mp3")), S_OK);  // nothing there: still S_OK

    // Three bytes are no valid cache file; the existence check must find it by name without
    // reading it, and the deletion needs only the id.
    WriteBytes(Central(kId), {1, 2, 3});
    EXPECT_TRUE(m_manager.PlotFileExists(Music("song.mp3"), kId));
    EXPECT_EQ(m_manager.DeleteCentralFile(kId), S_OK);
    EXPECT_FALSE(fs::exists(Central(kId)));
    EXPECT_EQ(m_manager.DeleteCentralFile(kId), S_OK);
}

// --- Settings and migration ------------------------------------------------------------------

TEST_F(CacheFileTest, InitializeFillsInTheDefaultFolderUnderTheDataFolder)
{
    ASSERT_EQ(WriteSettingString(CPlotFileManager::kSettingCacheFolder, u""), 0);
    ASSERT_EQ(WriteSettingDword(CPlotFileManager::kSettingStoreCentrally, 1), 0);
    // m_manager took over its settings in SetUp, before the changes above, so a second manager is
    // needed to see Initialize work on them.
    CPlotFileManager manager;
    manager.Initialize();
    const std::string expected = m_dir + "/data/Corvantide Technology/Corvantide Engine Sprint 7/Archive";
    CCVString folder;
    BOOL beside = TRUE;
    manager.GetSettings(&folder, &beside);
    EXPECT_EQ(Narrow(folder), expected);
    EXPECT_FALSE(beside);
    EXPECT_TRUE(fs::is_directory(expected));
    // The chosen folder must also be stored in the settings, not just kept in the manager.
    EXPECT_EQ(Narrow(ReadSettingString(CPlotFileManager::kSettingCacheFolder, u"")), expected);

    CCVString defaultFolder;
    // Set to TRUE again, so that the FALSE expected below has to come from the static call.
    beside = TRUE;
    CPlotFileManager::GetDefaultCacheDirectory(&defaultFolder, &beside);
    EXPECT_EQ(Narrow(defaultFolder), expected);
    EXPECT_FALSE(beside);
}

TEST_F(CacheFileTest, FolderThatCannotBeCreatedChangesNothing)
{
    // A plain file stands where the parent folder would have to be, so the folder below it cannot
    // be created, even by root.
    WriteBytes(m_dir + "/plainfile", {0});
    EXPECT_EQ(m_manager.SetSettings(Wide(m_dir + "/plainfile/cache"), FALSE, nullptr), S_OK);
    CCVString folder;
    BOOL beside = FALSE;
    m_manager.GetSettings(&folder, &beside);
    EXPECT_EQ(Narrow(folder), m_dir + "/central");
    // The request is dropped as a whole: it also asked for central storage, yet the mode stays
    // beside the music. The call reports S_OK all the same, so a caller has to use GetSettings to
    // learn the outcome.
    EXPECT_TRUE(beside);
    EXPECT_EQ(Narrow(ReadSettingString(CPlotFileManager::kSettingCacheFolder, u"")), m_dir + "/central");
}

// The mode before, whether the folder changes, and the mode after, followed by the places where an
// item's cache file must exist. With an unchanged folder the old and new central names are the
// same file, so oldCentral and newCentral must agree.
struct MigrationCase {
    const char* name;
    bool centralBefore;
    bool newFolder;
    bool centralAfter;
    // Where the file of an item is afterwards.
    bool side, oldCentral, newCentral;
};

class CacheFileMigrationTest : public CacheFileTest, public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(CacheFileMigrationTest, CacheFilesFollowTheSettings)
{
    const MigrationCase& c = GetParam();
    const std::string oldFolder = m_dir + "/central";
    const std::string newFolder = c.newFolder ? m_dir + "/elsewhere/archive" : oldFolder;
    // Sets the starting mode without a catalog, because there are no cache files to move yet.
    ASSERT_EQ(m_manager.SetSettings(Wide(oldFolder), c.centralBefore ? FALSE : TRUE, nullptr), S_OK);

    FakeCatalog catalog;
    Analysis analysis;
    const CMusicFileId ids[] = {MakeId(11, 12), MakeId(21, 22)};
    const char* names[] = {"a.mp3", "b.flac"};
    for (int i = 0; i < 2; ++i) {
        catalog.items.push_back({Music(names[i]), ids[i]});
        WriteAnalysis(names[i], ids[i], analysis);
    }
    // In beside mode, one file that had to go to the central folder (a read-only medium).
    const CMusicFileId fallbackId = MakeId(31, 32);
    const CCVString fallbackMusic = Wide(m_dir + "/readonly/c.mp3");
    if (!c.centralBefore) {
        CPlotFile* file = nullptr;
        ASSERT_TRUE(m_manager.CreatePlotFile(fallbackMusic, fallbackId, &file));
        EXPECT_TRUE(analysis.WriteTo(file));
        m_manager.ClosePlotFile(file);
        catalog.items.push_back({fallbackMusic, fallbackId});
    }
    // An item without an id is left alone.
    catalog.items.push_back({Music("noid.mp3"), CMusicFileId()});
    // Central() follows the manager's folder, so the old names must be collected before
    // SetSettings changes it.
    std::vector<std::string> oldCentral;
    for (const CMusicFileId& id : ids)
        oldCentral.push_back(Central(id));
    const std::string fallbackOld = Central(fallbackId);

    // The migration runs inside this call: it goes through the catalog and copies or moves the
    // cache file of each item with an id.
    ASSERT_EQ(m_manager.SetSettings(Wide(newFolder), c.centralAfter ? FALSE : TRUE, &catalog), S_OK);
    // The default 7 is neither of the two valid answers, so a setting that was not stored cannot
    // pass as 0 or 1.
    EXPECT_EQ(ReadSettingDword(CPlotFileManager::kSettingStoreCentrally, 7), c.centralAfter ? 1u : 0u);
    EXPECT_EQ(Narrow(ReadSettingString(CPlotFileManager::kSettingCacheFolder, u"")), newFolder);

    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(fs::exists(Side(names[i])), c.side) << names[i];
        // When the folder did not change, both names mean one file, and the newCentral check below
        // covers it.
        if (oldCentral[i] != Central(ids[i]))
            EXPECT_EQ(fs::exists(oldCentral[i]), c.oldCentral) << names[i];
        EXPECT_EQ(fs::exists(Central(ids[i])), c.newCentral) << names[i];
        // The file must have kept its content and still be found by the normal lookup, wherever
        // the migration has put it.
        EXPECT_TRUE(ReadsBack(names[i], ids[i], analysis)) << names[i];
    }
    if (!c.centralBefore) {
        // The fall-back file stays reachable.
        EXPECT_TRUE(m_manager.PlotFileExists(fallbackMusic, fallbackId));
        // The fall-back file sits in the central folder even in beside mode, so a new folder must
        // take it along and leave nothing at the old place.
        if (c.newFolder)
            EXPECT_FALSE(fs::exists(fallbackOld));
    }
}

// Taking BesideToCentralElsewhere as an example: the side files stay, copies appear in
// "elsewhere/archive", and nothing is left under the old central names, hence true, false, true at
// the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, CacheFileMigrationTest,
    ::testing::Values(
        // beside -> central: the side file is copied and stays.
        MigrationCase{"BesideToCentral", false, false, true, true, true, true},
        MigrationCase{"BesideToCentralElsewhere", false, true, true, true, false, true},
        // central -> central in another folder: moved.
        MigrationCase{"CentralToNewFolder", true, true, true, false, false, true},
        // central -> beside: moved beside the music file.
        MigrationCase{"CentralToBeside", true, false, false, true, false, false},
        MigrationCase{"CentralToBesideElsewhere", true, true, false, true, false, false},
        // beside -> beside in another folder: side files untouched.
        MigrationCase{"BesideNewFolder", false, true, false, true, false, false},
        // nothing changes.
        MigrationCase{"Unchanged", true, false, true, false, true, true}),
    [](const ::testing::TestParamInfo<MigrationCase>& info) { return std::string(info.param.name); });
