// The catalog item: its field texts, key names and sort values; reading MP3 (ID3v2.3 and 2.4),
// FLAC and Ogg files that the Debian encoders make at test time; tag edits written back and
// read again; damaged and missing files failing without touching the item.
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <set>
#include <thread>

#include "CCatItemPool.h"
#include "CID3Tag.h"
#include "CProfResults.h"
#include "CRiffFile.h"
#include "CTrackPreset.h"
#include "CatalogRecordsets.h"
#include "IArchive.h"
#include "ICatItemCatalog.h"
#include "IPcmReader.h"
#include "LibraryTestSupport.h"
#include "MusicTagTables.h"
#include "TestTools.h"

using namespace libtest;

namespace {

// The fixtures last 3 s, which is 132300 frames at this rate. The read tests compare sample rates
// and lengths with these two constants, so the generated wave file and the expectations change
// together.
constexpr int kRate = 44100;
constexpr int kFrames = kRate * 3;

using testtools::RunProgram;

// Appends the low bytes of v, lowest first, as RIFF fields are stored: PutLE(out, 36, 4) adds 36,
// 0, 0, 0.
void PutLE(std::string& out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

// A 3 s stereo 16-bit sine as a wave file.
void WriteSine(const std::string& path)
{
    std::string data;
    for (int i = 0; i < kFrames; ++i) {
        // The peak of 8000 stays well inside the 16-bit range. The same sample is written twice
        // below, once for each channel, so a frame takes 4 bytes.
        const auto s = int16_t(std::lround(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / kRate)));
        PutLE(data, uint16_t(s), 2);
        PutLE(data, uint16_t(s), 2);
    }
    std::string file = "RIFF";
    // The RIFF size counts what follows this field: 4 bytes of "WAVE", 8 + 16 for the format chunk
    // and 8 for the header of the data chunk make 36, plus the samples.
    PutLE(file, uint32_t(36 + data.size()), 4);
    file += "WAVEfmt ";
    PutLE(file, 16, 4);
    // Format 1 is PCM, followed by 2 channels, the rate, the bytes per second (44100 * 4 =
    // 176400), 4 bytes per frame and 16 bits per sample. These must agree with the samples written
    // above, or the encoders would read another length or pitch.
    PutLE(file, 1, 2);
    PutLE(file, 2, 2);
    PutLE(file, kRate, 4);
    PutLE(file, kRate * 4, 4);
    PutLE(file, 4, 2);
    PutLE(file, 16, 2);
    file += "data";
    PutLE(file, uint32_t(data.size()), 4);
    file += data;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // an encoder is started on it.
    std::ofstream(path, std::ios::binary).write(file.data(), std::streamsize(file.size()));
}

// Stands in for the catalog an item asks about its surroundings. The two flags let a test pretend
// that the file has gone or that the user forbids changing music files, without touching the disk.
class TestCatalog : public ICatItemCatalog {
public:
    BOOL FileExists(const CCVString& path) override { return m_filesExist && fs::exists(path.ToUtf8()); }
    HRESULT GetModifyMusicFiles() override { return m_modify ? S_OK : S_FALSE; }
    BOOL GetProfileResults(const CCatItem*, CProfResults*) override { return FALSE; }
    CPlotFileManager* GetPlotFileManager() override { return nullptr; }
    bool m_filesExist = true;
    bool m_modify = true;
};

// ---- fields ----

TEST(CatItemFields, TempoBeatsGenreRatingBitrateAndLengthTexts)
{
    ItemPtr item = NewItem(U("/m/a.mp3"));
    // The cases run in order on one item. 300 and 12 show the clamping to 250 and 40, and the
    // empty text expects 128.4 because it must leave the tempo of the case before it. The last
    // case leaves 40 for the check after the loop.
    struct BpmCase {
        const char* text;
        float expected;
    } bpms[] = {{"300", 250.0f}, {"12", 40.0f}, {"128.4", 128.4f}, {"", 128.4f}, {"250", 250.0f}, {"40", 40.0f}};
    for (const BpmCase& c : bpms) {
        EXPECT_EQ(item->SetFieldText(CATFIELD_BPM, U(c.text)), S_OK) << c.text;
        float bpm = 0;
        item->GetBpm(&bpm);
        EXPECT_FLOAT_EQ(bpm, c.expected) << c.text;
    }
    EXPECT_EQ(Field(item.get(), CATFIELD_BPM), U("40.0"));

    // Beat count without a length: stored, E_FAIL, BPM unchanged.
    EXPECT_EQ(item->SetFieldText(CATFIELD_BEAT_COUNT, U("128")), E_FAIL);
    EXPECT_EQ(Field(item.get(), CATFIELD_BEAT_COUNT), U("128"));
    // With a length of 240 s, or 4 minutes, a beat count gives a tempo of count / 4: 128 beats
    // make 32, which is raised to the minimum of 40, and 480 beats make 120.
    item->SetFormat(240ull * 44100, 44100);
    EXPECT_EQ(item->SetFieldText(CATFIELD_BEAT_COUNT, U("128")), S_OK); // 32 BPM clamped
    float bpm = 0;
    item->GetBpm(&bpm);
    EXPECT_EQ(bpm, 40.0f);
    EXPECT_EQ(item->SetFieldText(CATFIELD_BEAT_COUNT, U("480")), S_OK);
    item->GetBpm(&bpm);
    EXPECT_EQ(bpm, 120.0f);
    EXPECT_EQ(Field(item.get(), CATFIELD_DURATION), U("4:00"));
    item->SetFieldText(CATFIELD_BEAT_COUNT, U("0"));
    // A beat count of 0 counts as not set: GetFieldText returns 0 and leaves the caller's string
    // alone, which the text put in beforehand makes visible.
    CCVString untouched = U("before");
    EXPECT_EQ(item->GetFieldText(CATFIELD_BEAT_COUNT, &untouched), 0);
    EXPECT_EQ(untouched, U("before"));

    // A number in brackets is looked up in the ID3v1 genre table when it is in range. "(200)" is
    // shown as stored, "(x)" reads as entry 0, and empty brackets or a plain name pass through
    // unchanged.
    struct GenreCase {
        const char* stored;
        std::string shown;
    } genres[] = {{"(17)", ID3V1_GENRES[17]}, {"(200)", "(200)"}, {"(x)", ID3V1_GENRES[0]}, {"()", "()"}, {"Trance", "Trance"}};
    for (const GenreCase& g : genres) {
        item->SetFieldText(CATFIELD_GENRE, U(g.stored));
        EXPECT_EQ(Field(item.get(), CATFIELD_GENRE), U(g.shown)) << g.stored;
    }

    item->SetFieldText(CATFIELD_BITRATE, U("128"));
    EXPECT_EQ(Field(item.get(), CATFIELD_BITRATE), U("128kbps"));
    // The integer division loses the remainder, so the 1073741 stored here cannot give back the
    // exact mark, and the field is shown as an ordinary bitrate.
    item->SetFieldText(CATFIELD_BITRATE, U(std::to_string(kBitrateVariable / 1000)));
    EXPECT_EQ(Field(item.get(), CATFIELD_BITRATE), U("1073741kbps")); // not exactly the VBR mark
    EXPECT_EQ(Field(item.get(), CATFIELD_RATING), U("3"));
    EXPECT_EQ(Field(item.get(), CATFIELD_TRACK_NUMBER), U(""));

    // An overlong text is cut to kMaxFieldChars and still answered with S_OK, so the return value
    // does not tell a caller that something was lost.
    const std::string longTitle(300, 'a');
    EXPECT_EQ(item->SetFieldText(CATFIELD_SONG_TITLE, U(longTitle)), S_OK);
    EXPECT_EQ(Field(item.get(), CATFIELD_SONG_TITLE).GetLength(), CCatItem::kMaxFieldChars);
    // The file name cannot be set through the field interface, and an unknown field id is refused
    // the same way. Reading the unknown field gives 0.
    EXPECT_EQ(item->SetFieldText(CATFIELD_FILE_NAME, U("/other")), E_FAIL);
    EXPECT_EQ(item->SetFieldText(777, U("x")), E_FAIL);
    EXPECT_EQ(item->GetFieldText(777, &untouched), 0);
    INT64 us = 0;
    EXPECT_EQ(item->GetDuration(&us), S_OK);
    // The duration is in microseconds: 240 s * 1000000.
    EXPECT_EQ(us, 240000000);
}

TEST(CatItemFields, DateThumbnailsIdsAndInterface)
{
    ItemPtr item = NewItem(U("/m/d.mp3"));
    CCVString text = U("x");
    // Unlike the beat count of 0 in the test before, an unset date empties the output string as
    // well as returning 0.
    EXPECT_EQ(item->GetFieldText(CATFIELD_DATE_ADDED, &text), 0); // unset date
    EXPECT_EQ(text, U(""));
    // SYSTEMTIME has the weekday between month and day, so this is 17 May 2020, 10:00. The check
    // below looks just for "17", which holds whatever order the date's parts are shown in.
    const SYSTEMTIME added = {2020, 5, 0, 17, 10, 0, 0, 0};
    item->SetDateAdded(added);
    const int count = item->GetFieldText(CATFIELD_DATE_ADDED, &text);
    EXPECT_GT(count, 0);
    EXPECT_EQ(count, text.GetLength());
    EXPECT_NE(text.Find(U("17"), 0), -1);

    unsigned long size = 0;
    EXPECT_EQ(item->GetThumbnail(0, nullptr, &size), E_FAIL);
    CMemBlob* blob = new CMemBlob;
    blob->Allocate(3);
    const BYTE bytes[3] = {1, 2, 3};
    blob->SetData(3, bytes);
    item->AddThumbnail(blob);
    // Thumbnails are fetched in two calls: a null buffer asks for the size, then a buffer of that
    // size receives the bytes. An index past the last picture fails even with a buffer.
    ASSERT_EQ(item->GetThumbnail(0, nullptr, &size), S_OK);
    EXPECT_EQ(size, 3u);
    BYTE out[3] = {};
    ASSERT_EQ(item->GetThumbnail(0, out, &size), S_OK);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(item->GetThumbnail(1, out, &size), E_FAIL);

    EXPECT_EQ(Field(item.get(), CATFIELD_GLOBAL_ID), U("00000000-0000-0000-0000-000000000000"));
    EXPECT_EQ(item->SetFieldText(CATFIELD_GLOBAL_ID, U("01234567-89AB-CDEF-0123-456789ABCDEF")), S_OK);
    EXPECT_EQ(Field(item.get(), CATFIELD_GLOBAL_ID), U("01234567-89AB-CDEF-0123-456789ABCDEF"));
    EXPECT_EQ(Field(item.get(), CATFIELD_PRESET_MARK), U(""));
    item->SetHasTrackPresets(TRUE);
    EXPECT_EQ(Field(item.get(), CATFIELD_PRESET_MARK), U(">>>>>>>>"));
    EXPECT_EQ(item->HasTrackPresets(), S_OK);

    void* itf = nullptr;
    ASSERT_EQ(item->QueryInterface(IID_ICatDisplayItem, &itf), S_OK);
    // The cast from void* is valid because QueryInterface stored a pointer of exactly the
    // requested interface. That reference belongs to the test, hence the Release below.
    ICatDisplayItem* display = static_cast<ICatDisplayItem*>(itf);
    EXPECT_EQ(display->QueryOption(), S_FALSE);
    unsigned long id = 0;
    EXPECT_EQ(display->GetId(&id), S_OK);
    EXPECT_EQ(id, 0xFFFFFFFFul); // -1: not in the database yet
    display->Release();
    EXPECT_EQ(item->QueryInterface(IID_IPcmReader, &itf), E_NOINTERFACE);
}

TEST(CatItemFields, KeyNamesParsingAndSortValues)
{
    ItemPtr item = NewItem(U("/m/k.mp3"));
    CCVString text;
    EXPECT_EQ(item->FormatKey(&text, short(CATFIELD_KEY), 0), 0); // no key yet
    // Keys count semitones from C = 0, so 9 is A. The second value is the mode, 1 for minor and 2
    // for major.
    ASSERT_EQ(item->SetKey(9, 1), S_OK);
    // The adjustment moves the key by semitones and is added in brackets: A m up 2 is B m. With
    // -10, 9 - 10 = -1 wraps round to 11, also B m, which the second notation calls 3A because it
    // counts in fifths from A m = 1A (A, E, B). An adjustment of 0.4 rounds to nothing and adds no
    // suffix, while -0.5 is shown as -1 beside the unchanged name.
    struct KeyCase {
        DWORD field;
        float adjustment;
        const char* expected;
    } keys[] = {
        {CATFIELD_KEY, 0.0f, "A m"},       {CATFIELD_KEY_ALT, 0.0f, "1A"},        {CATFIELD_KEY, 2.0f, "B m (+2)"},
        {CATFIELD_KEY, -0.5f, "A m (-1)"}, {CATFIELD_KEY_ALT, -10.0f, "3A (-10)"}, {CATFIELD_KEY, 0.4f, "A m"},
    };
    for (const KeyCase& k : keys) {
        ASSERT_EQ(item->FormatKey(&text, short(k.field), k.adjustment), 1);
        EXPECT_EQ(text, U(k.expected)) << k.field << " " << k.adjustment;
    }
    EXPECT_EQ(item->FormatKey(&text, 3, 0), 0);
    // S_OK does not mean that the key was taken: 12 is past the last semitone, 11, and just
    // reading the key back shows that it was ignored.
    EXPECT_EQ(item->SetKey(12, 2), S_OK); // refused: key stays
    short key = 0, flags = 0;
    EXPECT_EQ(item->GetKey(&key, &flags), S_OK);
    EXPECT_EQ(key, 9);

    // '#' and '+' raise the note by a semitone, 'b' and '-' lower it: "G-M" is 7 - 1 = 6 and "A+m"
    // is 9 + 1 = 10. The case of the letter m tells minor (1) from major (2). The order of the
    // cases matters, as "Hm" expects what "A+m" left.
    struct ParseCase {
        const char* text;
        WORD key;
        WORD flags;
    } parses[] = {{"C#m", 1, 1}, {"Dbm", 1, 1}, {"Bb M", 10, 2}, {"G-M", 6, 2}, {"A+m", 10, 1}, {"Hm", 10, 1}, {"F#", 0, 0}};
    for (const ParseCase& p : parses) {
        item->SetFieldText(CATFIELD_KEY, U(p.text));
        item->GetKey(&key, &flags);
        EXPECT_EQ(WORD(key), p.key) << p.text;
        EXPECT_EQ(WORD(flags), p.flags) << p.text;
    }
    // "Hm" matched nothing and left the key as "A+m" set it; "F#" has no mode and clears it.

    item->SetKey(9, 1);
    int value = 0;
    ASSERT_EQ(item->GetSortValue(short(CATFIELD_KEY), &value), 1);
    // Sorting by name starts at A, which therefore has 0 in the high half, with the mode in the
    // low half.
    EXPECT_EQ(value, (0 << 16) | 1);
    ASSERT_EQ(item->GetSortValue(short(CATFIELD_KEY_ALT), &value), 1);
    EXPECT_EQ(value, 8 << 16);
    item->SetKey(0, 2);
    item->GetSortValue(short(CATFIELD_KEY_ALT), &value);
    // In the second notation A minor and C major have the same number, so both have 8 in the high
    // half and differ by 1 in the low half. They sort side by side, the minor key first.
    EXPECT_EQ(value, (8 << 16) + 1);
    item->SetBpm(128.25f);
    item->GetSortValue(short(CATFIELD_BPM), &value);
    // Tempos sort as hundredths of a beat per minute, 128.25 * 100, so two decimals take part in
    // the order. Text fields have no sort number and return 0.
    EXPECT_EQ(value, 12825);
    EXPECT_EQ(item->GetSortValue(short(CATFIELD_SONG_TITLE), &value), 0);
    EXPECT_EQ(item->GetNumericSortValue(short(CATFIELD_ARTIST_NAME), &value), 0);
}

TEST(CatItemFields, SearchTextMatchesEveryWordAndFollowsEdits)
{
    ItemPtr item = NewItem(U("/Music/Club/track.mp3"));
    item->SetFieldText(CATFIELD_ARTIST_NAME, U("Daft Artist"));
    item->SetFieldText(CATFIELD_SONG_TITLE, U("Around"));
    item->SetFieldText(CATFIELD_GENRE, U("(17)"));
    // The words form a list in which each ends with a 0. The literal's own closing 0 adds the
    // empty word that ends the list, so the last "\0" must not be left out.
    EXPECT_EQ(item->MatchesWords(u"daft\0around\0"), 1);
    EXPECT_EQ(item->MatchesWords(u"rock\0club\0"), 1); // genre name and path
    EXPECT_EQ(item->MatchesWords(u"Daft\0"), 0);        // callers pass lower-case words
    EXPECT_EQ(item->MatchesWords(u"daft\0missing\0"), 0);
    // The edit has to renew the text being searched: the old title must stop matching as well as
    // the new one start.
    item->SetFieldText(CATFIELD_SONG_TITLE, U("Elsewhere"));
    EXPECT_EQ(item->MatchesWords(u"around\0"), 0);
    EXPECT_EQ(item->MatchesWords(u"elsewhere\0"), 1);
}

// ---- files ----

struct FileCase {
    const char* name;
    const char* file;
    int id3Version; // 0: no ID3v2 tag expected
    // True for FLAC and WAV, which keep every frame. MP3 and Ogg lengths are compared with a
    // tolerance of 2400 frames, about 54 ms at 44100 Hz.
    bool exactLength;
};

// Makes the encoded files once for the whole suite, as running the encoders for each test would be
// slow. The tests share them, so a test that changes a file copies it under another name first;
// editing a fixture in place would make the results depend on the order of the tests.
class CatItemFiles : public testing::TestWithParam<FileCase> {
protected:
    // Needs lame, ffmpeg, flac and oggenc on the machine. The first program that fails ends the
    // set-up, and the files after it are then not made.
    static void SetUpTestSuite()
    {
        s_scratch = new ScratchFolder("fixtures");
        const std::string wav = s_scratch->File("sine.wav");
        WriteSine(wav);
        auto f = [](const char* n) { return s_scratch->File(n); };
        ASSERT_TRUE(RunProgram({"lame", "--quiet", "--id3v2-only", "--tt", "Title 23", "--ta", "Artist 23", "--tl",
                             "Album 23", "--ty", "2003", "--tc", "Comment 23", wav, f("v23.mp3")}));
        // The title holds a letter outside ASCII and a character of four UTF-8 bytes, which takes
        // two UTF-16 units. Both must survive the conversion from the tag to the item's text.
        ASSERT_TRUE(RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", wav, "-c:a", "libmp3lame",
                             "-id3v2_version", "4", "-metadata", "title=T\xc3\xaftle 24 \xf0\x9f\x8e\xb5", "-metadata",
                             "artist=Artist 24", "-metadata", "album=Album 24", f("v24.mp3")}));
        ASSERT_TRUE(RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", wav, "-c:a", "libmp3lame",
                             "-id3v2_version", "3", "-metadata", "title=FF Title 23", "-metadata", "artist=FF Artist",
                             "-metadata", "album=FF Album", f("ffv23.mp3")}));
        ASSERT_TRUE(RunProgram({"flac", "--silent", "-f", "-T", "TITLE=Flac \xf0\x9f\x8e\xb5 Title", "-T", "ARTIST=Flac Artist",
                             "-T", "ALBUM=Flac Album", "-T", "DATE=2011", "-T", "GENRE=Ambient", wav, "-o", f("tone.flac")}));
        ASSERT_TRUE(RunProgram({"oggenc", "-Q", "-t", "Ogg Title", "-a", "Ogg Artist", "-l", "Ogg Album", "-d", "2012", "-G",
                             "Jazz", "-o", f("tone.ogg"), wav}));
        // No tag options are given here, so this file tests the title taken from the file name.
        ASSERT_TRUE(RunProgram({"lame", "--quiet", wav, f("plain.mp3")}));
        fs::copy_file(wav, f("tone.wav"));
    }
    static void TearDownTestSuite()
    {
        // The pointer is cleared so that a repeated run of the suite starts from a fresh folder.
        delete s_scratch;
        s_scratch = nullptr;
    }
    static ScratchFolder* s_scratch;
};

ScratchFolder* CatItemFiles::s_scratch = nullptr;

// What a fixture should read as. A null year or genre is not compared, while an empty text is: the
// field must then be empty.
struct Expected {
    const char* title;
    const char* artist;
    const char* album;
    const char* year;
    const char* genre = nullptr;
};

Expected ExpectedTags(const std::string& name)
{
    if (name == "v23")
        return {"Title 23", "Artist 23", "Album 23", "2003"};
    if (name == "v24")
        return {"T\xc3\xaftle 24 \xf0\x9f\x8e\xb5", "Artist 24", "Album 24", nullptr};
    if (name == "ffv23")
        return {"FF Title 23", "FF Artist", "FF Album", nullptr};
    if (name == "flac")
        return {"Flac \xf0\x9f\x8e\xb5 Title", "Flac Artist", "Flac Album", nullptr, "Ambient"};
    if (name == "ogg")
        return {"Ogg Title", "Ogg Artist", "Ogg Album", nullptr, "Jazz"};
    if (name == "plain")
        return {"plain", "", "", nullptr}; // no tag: the file name without its extension
    // The wave file carries no tags, so its title comes from its name, tone.wav.
    return {"tone", "", "", nullptr};
}

TEST_P(CatItemFiles, ReadsFormatLengthAndTags)
{
    const FileCase& c = GetParam();
    const std::string path = s_scratch->File(c.file);
    // Checks the fixture before the reader: the byte after "ID3" is the major version. If an
    // encoder began to write another version, the test could still pass while one of the two
    // formats went unread.
    if (c.id3Version != 0) {
        std::ifstream in(path, std::ios::binary);
        char header[4] = {};
        in.read(header, 4);
        ASSERT_EQ(std::string(header, 3), "ID3");
        ASSERT_EQ(int(header[3]), c.id3Version) << "the fixture's tag version";
    }
    // Declared before the item, so it is destroyed after it and the pointer given to the item
    // stays valid for the item's whole life.
    TestCatalog catalog;
    ItemPtr item = NewItem(U(path), &catalog);
    ASSERT_TRUE(item->RefreshFromFile());
    const Expected e = ExpectedTags(c.name);
    EXPECT_EQ(Field(item.get(), CATFIELD_SONG_TITLE), U(e.title));
    EXPECT_EQ(Field(item.get(), CATFIELD_ARTIST_NAME), U(e.artist));
    EXPECT_EQ(Field(item.get(), CATFIELD_ALBUM_NAME), U(e.album));
    if (e.year != nullptr)
        EXPECT_EQ(Field(item.get(), CATFIELD_YEAR), U(e.year));
    if (e.genre != nullptr)
        EXPECT_EQ(Field(item.get(), CATFIELD_GENRE), U(e.genre));
    EXPECT_EQ(item->GetSampleRate(), UINT(kRate));
    if (c.exactLength)
        EXPECT_EQ(item->GetSampleCount(), ULONGLONG(kFrames));
    else
        EXPECT_NEAR(double(item->GetSampleCount()), double(kFrames), 2400.0);
    EXPECT_EQ(item->GetFileType(), CATFILE_AUDIO);
    EXPECT_TRUE(item->GetFileLastWritten().IsSet());
    EXPECT_EQ(item->IsFileUnchanged(nullptr), 1);
    IPcmReader* reader = nullptr;
    ASSERT_TRUE(item->OpenPcmReader(&reader, TRUE));
    reader->Close();
    reader->Release();
    // The reader pointer still holds the released object at this point. The null check after the
    // call therefore proves that a failing OpenPcmReader clears its output and does not leave the
    // caller a dangling pointer.
    catalog.m_filesExist = false;
    EXPECT_FALSE(item->OpenPcmReader(&reader, FALSE));
    EXPECT_EQ(reader, nullptr);
}

// The name both selects the entry in ExpectedTags and becomes the end of the test's name, so it
// must be unique and, as GoogleTest requires, made of letters, digits and underscores.
const FileCase kFileCases[] = {
    {"v23", "v23.mp3", 3, false},     {"ffv23", "ffv23.mp3", 3, false}, {"v24", "v24.mp3", 4, false},
    {"flac", "tone.flac", 0, true},   {"ogg", "tone.ogg", 0, false},    {"plain", "plain.mp3", 0, false},
    {"wav", "tone.wav", 0, true},
};

INSTANTIATE_TEST_SUITE_P(Encoders, CatItemFiles, testing::ValuesIn(kFileCases),
                         [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST_F(CatItemFiles, TagEditWrittenBackSurvivesReread)
{
    // Covers the three starting points of a write: an ID3v2.4 tag, an ID3v2.3 tag and no ID3v2 tag
    // at all. Each round works on its own copy.
    for (const char* name : {"v24.mp3", "v23.mp3", "plain.mp3"}) {
        SCOPED_TRACE(name);
        const std::string path = s_scratch->File(std::string("edit_") + name);
        fs::copy_file(s_scratch->File(name), path, fs::copy_options::overwrite_existing);
        TestCatalog catalog;
        ItemPtr item = NewItem(U(path), &catalog);
        ASSERT_TRUE(item->RefreshFromFile());
        // Length and album are noted before the edit, as neither may change: the tag can grow in
        // front of the audio, and the album is a field this test does not set.
        const ULONGLONG frames = item->GetSampleCount();
        const CCVString album = Field(item.get(), CATFIELD_ALBUM_NAME);
        item->SetFieldText(CATFIELD_SONG_TITLE, U("Edited 'title'; -- \xf0\x9f\x8e\xb5"));
        item->SetFieldText(CATFIELD_ARTIST_NAME, U("New Artist"));
        item->SetFieldText(CATFIELD_COMPOSER, U("Composer X"));
        item->SetFieldText(CATFIELD_BPM, U("127.6"));
        item->SetFieldText(CATFIELD_KEY, U("Am"));
        item->SetPendingUpdate(TRUE);
        BOOL rewritten = FALSE;
        ASSERT_EQ(item->WriteTags(&rewritten), S_OK);
        EXPECT_FALSE(item->GetPendingUpdate());

        // The tag is read directly here because the item does not take a tempo from an MP3 tag, so
        // rereading the item could not show what was written. TBPM holds whole beats, hence 127.6
        // is stored as 128.
        CID3Tag tag;
        ASSERT_EQ(tag.Load(U(path)), S_OK);
        CCVString tempo;
        ASSERT_EQ(tag.GetText("TBPM", tempo), S_OK);
        EXPECT_EQ(tempo, U("128"));

        // A second item is used so that the values must come from the file and not from what the
        // first one still holds in memory.
        ItemPtr back = NewItem(U(path), &catalog);
        ASSERT_TRUE(back->RefreshFromFile());
        EXPECT_EQ(Field(back.get(), CATFIELD_SONG_TITLE), U("Edited 'title'; -- \xf0\x9f\x8e\xb5"));
        EXPECT_EQ(Field(back.get(), CATFIELD_ARTIST_NAME), U("New Artist"));
        EXPECT_EQ(Field(back.get(), CATFIELD_COMPOSER), U("Composer X"));
        EXPECT_EQ(Field(back.get(), CATFIELD_ALBUM_NAME), album); // an empty field never blanks a frame
        EXPECT_EQ(Field(back.get(), CATFIELD_KEY), U("A m"));
        float bpm = 1;
        EXPECT_EQ(back->GetBpm(&bpm), 0); // the tempo is never read back from an MP3 tag
        EXPECT_EQ(back->GetSampleCount(), frames);
    }
}

TEST_F(CatItemFiles, TagWritingFollowsTheSettingAndTheFileType)
{
    const std::string path = s_scratch->File("setting.mp3");
    fs::copy_file(s_scratch->File("v23.mp3"), path, fs::copy_options::overwrite_existing);
    const auto before = fs::last_write_time(path);
    TestCatalog catalog;
    // With the setting off, WriteTags answers S_OK but does nothing: the file's time stays the
    // same and the edit stays pending, to be written once the setting allows it.
    catalog.m_modify = false;
    ItemPtr item = NewItem(U(path), &catalog);
    item->SetFieldText(CATFIELD_SONG_TITLE, U("Not written"));
    item->SetPendingUpdate(TRUE);
    // Starts as TRUE so that the check below shows the call setting it to FALSE.
    BOOL rewritten = TRUE;
    EXPECT_EQ(item->WriteTags(&rewritten), S_OK);
    EXPECT_FALSE(rewritten);
    EXPECT_TRUE(item->GetPendingUpdate());
    EXPECT_EQ(fs::last_write_time(path), before);

    catalog.m_modify = true;
    ItemPtr flac = NewItem(U(s_scratch->File("tone.flac")), &catalog);
    // Tags are not written to FLAC files, so this fails even with the setting on.
    EXPECT_EQ(flac->WriteTags(&rewritten), E_FAIL);

    // A read-only file keeps the edit pending.
    fs::permissions(path, fs::perms::owner_read, fs::perm_options::replace);
    // The superuser can write a read-only file, and then there is no refusal to test, so the block
    // is skipped.
    if (access(path.c_str(), W_OK) != 0) {
        // The flag is taken off first, so that finding it set afterwards is the work of the failed
        // write and not left over from the edit above.
        item->SetPendingUpdate(FALSE);
        EXPECT_EQ(item->WriteTags(&rewritten), S_FALSE);
        EXPECT_TRUE(item->GetPendingUpdate());
    }
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

TEST_F(CatItemFiles, EmbeddedPresetBlobIsWrittenReadAndCleared)
{
    const std::string path = s_scratch->File("embedded.mp3");
    fs::copy_file(s_scratch->File("v23.mp3"), path, fs::copy_options::overwrite_existing);
    TestCatalog catalog;
    ItemPtr item = NewItem(U(path), &catalog);
    ASSERT_TRUE(item->RefreshFromFile());
    // A null output asks whether the file has an embedded blob: E_FAIL means none, S_FALSE means
    // there is one. S_OK is the answer when the bytes were copied out. A caller must therefore not
    // treat S_FALSE as a failure.
    EXPECT_EQ(item->ReadEmbeddedPresetBlob(nullptr), E_FAIL);

    CRiffFile* blob = new CRiffFile;
    DWORD form = CTrackPreset::kFormType;
    ASSERT_TRUE(blob->CreateInMemory(&form));
    IArchive* archive = nullptr;
    ASSERT_TRUE(blob->CreateChunk(0x61746164u, &archive)); // "data"
    archive->Write("preset bytes", 12);
    blob->CloseChunk();
    item->SetEmbeddedPresetBlob(blob);
    BOOL rewritten = FALSE;
    ASSERT_EQ(item->WriteTags(&rewritten), S_OK);
    EXPECT_EQ(item->GetEmbeddedPresetBlob(), nullptr); // written, then dropped

    // The item has let go of its blob by now, so this answer and the bytes below come from the
    // file.
    EXPECT_EQ(item->ReadEmbeddedPresetBlob(nullptr), S_FALSE);
    std::vector<BYTE> bytes;
    ASSERT_EQ(item->ReadEmbeddedPresetBlob(&bytes), S_OK);
    // The smallest size is 12 bytes of RIFF header (mark, size, form type), 8 of chunk header and
    // 12 of content. That puts the form type at offset 8 and the content at offset 20.
    ASSERT_GE(bytes.size(), 32u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "CVDM");
    EXPECT_EQ(std::string(bytes.begin() + 20, bytes.begin() + 32), "preset bytes");

    ASSERT_EQ(item->ClearEmbeddedPresets(&rewritten), S_OK);
    EXPECT_FALSE(item->GetPendingDefaultMixClear());
    EXPECT_EQ(item->ReadEmbeddedPresetBlob(nullptr), E_FAIL);
    // The second call tells "nothing to do" apart from the S_OK of a real removal.
    EXPECT_EQ(item->ClearEmbeddedPresets(&rewritten), S_FALSE); // nothing left to clear
    ItemPtr flac = NewItem(U(s_scratch->File("tone.flac")), &catalog);
    EXPECT_EQ(flac->ReadEmbeddedPresetBlob(&bytes), E_FAIL);
}

TEST_F(CatItemFiles, AnalysisResultsFileTimesAndContentId)
{
    const std::string path = s_scratch->File("times.flac");
    fs::copy_file(s_scratch->File("tone.flac"), path, fs::copy_options::overwrite_existing);
    ItemPtr item = NewItem(U(path));
    EXPECT_EQ(item->IsFileUnchanged(nullptr), 1); // never read: nothing to compare
    ASSERT_TRUE(item->RefreshFromFile());
    const SYSTEMTIME stored = item->GetFileLastWritten().GetTime();
    // One second either way is the smallest change that a whole-second comparison can see, and
    // both directions must count as a change.
    SYSTEMTIME later = SecondsToSystemTime(SystemTimeToSeconds(stored) + 1);
    SYSTEMTIME earlier = SecondsToSystemTime(SystemTimeToSeconds(stored) - 1);
    SYSTEMTIME same = stored;
    same.wMilliseconds = 999; // milliseconds are not compared
    EXPECT_EQ(item->IsFileUnchanged(&same), 1);
    EXPECT_EQ(item->IsFileUnchanged(&later), 0);
    EXPECT_EQ(item->IsFileUnchanged(&earlier), 0); // an older file in its place changed too
    // The full stamp: the same one is unchanged; any other size or nanosecond is a change.
    const CatalogFiles::FileStamp noted = item->GetFileStamp();
    // A size below 0 would mean that no size is known, and the size comparison below would then
    // prove nothing.
    ASSERT_GE(noted.size, 0);
    CatalogFiles::FileStamp other = noted;
    EXPECT_EQ(item->IsStampUnchanged(other), 1);
    other.size = noted.size + 1;
    EXPECT_EQ(item->IsStampUnchanged(other), 0);
    other = noted;
    // The remainder keeps the value inside 0 to 999999999: after 999999999 comes 0, which still
    // differs from the noted one.
    other.nanoseconds = (noted.nanoseconds + 1) % 1000000000;
    EXPECT_EQ(item->IsStampUnchanged(other), 0);
    other = noted;
    other.seconds = noted.seconds - 1;
    EXPECT_EQ(item->IsStampUnchanged(other), 0);
    // A row from before sizes were kept knows only the second.
    ItemPtr legacy = NewItem(U(path));
    CatalogRow row;
    row.m_fileLastWritten = noted.seconds;
    // The row gives the item a time but no size, so a size that differs by 7 goes unnoticed, while
    // a difference of one second is still a change.
    legacy->ReadRow(row);
    other = noted;
    other.size = noted.size + 7;
    EXPECT_EQ(legacy->IsStampUnchanged(other), 1);
    other.seconds = noted.seconds + 1;
    EXPECT_EQ(legacy->IsStampUnchanged(other), 0);
    // With a null argument the item compares with the file as it is on disk now, so moving the
    // file's time by 5 s is enough. Once the file is removed the answer is E_FAIL, which callers
    // must tell apart from 0, "changed".
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    EXPECT_EQ(item->IsFileUnchanged(nullptr), 0);
    fs::remove(path);
    EXPECT_EQ(item->IsFileUnchanged(nullptr), E_FAIL);

    ItemPtr ided = NewItem(U(s_scratch->File("tone.flac")));
    // An item without a computed id does not verify; the id has to be computed first.
    EXPECT_FALSE(ided->VerifyMusicFileId());
    ASSERT_TRUE(ided->ComputeMusicFileId());
    EXPECT_TRUE(ided->VerifyMusicFileId());
    CMusicFileId id;
    ided->GetMusicFileIdValue(&id);
    EXPECT_TRUE(id.IsSet());
    EXPECT_TRUE(ided->HasMusicFileId(id));

    // Results apply the tempo only when none is set, the key only when none is known.
    CProfResults results;
    results.SetSampleRateOnly(48000);
    results.SetLength(96000);
    results.SetTempo(126.0f);
    results.SetKey(4, 2);
    results.SetBitRate(320000);
    results.AddIntroPosition(0);
    results.AddOutroPosition(90000);
    results.AddLoudnessMark(100);
    ItemPtr fresh = NewItem(U("/m/x.mp3"));
    // The item has a key but no tempo, so both rules show in one call: the tempo of 126 is taken,
    // while the results' own key is passed over and G m stays. Length, rate and bitrate are taken
    // over as well.
    fresh->SetKey(7, 1);
    fresh->ApplyProfileResults(results);
    float bpm = 0;
    EXPECT_EQ(fresh->GetBpm(&bpm), 1);
    EXPECT_EQ(bpm, 126.0f);
    EXPECT_EQ(fresh->GetSampleCount(), 96000u);
    EXPECT_EQ(fresh->GetSampleRate(), 48000u);
    EXPECT_EQ(Field(fresh.get(), CATFIELD_KEY), U("G m"));
    EXPECT_EQ(Field(fresh.get(), CATFIELD_BITRATE), U("320kbps"));
    // The item has a tempo now, so the 90 in the second set of results must not replace it.
    fresh->SetBpm(100.0f);
    results.SetTempo(90.0f);
    fresh->ApplyProfileResults(results);
    fresh->GetBpm(&bpm);
    EXPECT_EQ(bpm, 100.0f);
    // These results have no sample rate or length, just a tempo, and even that must not reach the
    // item.
    CProfResults invalid;
    invalid.SetTempo(60.0f);
    ItemPtr untouched = NewItem(U("/m/y.mp3"));
    untouched->ApplyProfileResults(invalid);
    EXPECT_EQ(untouched->GetBpm(&bpm), 0);
}

// The kinds of damage a reader can meet: content of another type, a good start with nothing usable
// behind it, no content, and no file.
enum class Broken { Text, TagThenGarbage, FlacHeaderOnly, OggHeaderOnly, Empty, Missing };

struct BrokenCase {
    const char* name;
    const char* file;
    Broken kind;
};

class CatItemDamaged : public testing::TestWithParam<BrokenCase> {};

TEST_P(CatItemDamaged, FailsCleanlyAndLeavesTheItemAsItWas)
{
    const BrokenCase& c = GetParam();
    ScratchFolder scratch(c.name);
    const std::string path = scratch.File(c.file);
    std::string bytes;
    switch (c.kind) {
    case Broken::Text:
        for (int i = 0; i < 500; ++i)
            bytes += "this is not audio at all; ";
        break;
    case Broken::TagThenGarbage: {
        // A sound ID3v2.3 tag with a title, then no audio frame anywhere.
        const std::string title = "Garbage Title";
        const uint32_t body = 200;
        // The length is given because the text holds 0 bytes, which would otherwise end it early.
        // After the mark come version 3, revision 0 and no flags.
        bytes = std::string("ID3\x03\x00\x00", 6);
        // The tag size is stored with 7 bits to a byte: 200 is 1 * 128 + 72, so the four bytes are
        // 0, 0, 1 and 72. It does not count the 10 bytes of the header itself.
        bytes += char((body >> 21) & 0x7F);
        bytes += char((body >> 14) & 0x7F);
        bytes += char((body >> 7) & 0x7F);
        bytes += char(body & 0x7F);
        // One byte for the text encoding and 13 for the title make 14. In ID3v2.3 a frame's size
        // is a plain big-endian number, unlike the size of the tag.
        const uint32_t frame = uint32_t(title.size() + 1);
        bytes += "TIT2";
        // Four size bytes, two bytes of frame flags and the encoding byte, 0 for Latin-1.
        bytes += std::string{char(frame >> 24), char(frame >> 16), char(frame >> 8), char(frame), 0, 0, 0};
        bytes += title;
        // Pads the tag with zeros to exactly the size it declares, so that the garbage starts
        // where a reader looks for the first audio frame.
        bytes.resize(10 + body, '\0');
        for (int i = 0; i < 400; ++i)
            bytes += "garbage!";
        break;
    }
    case Broken::FlacHeaderOnly:
        // 0x80 marks the last metadata block, of type 0 (stream info), and 0x22 is its length of
        // 34 bytes. The structure is complete, but the bytes behind it hold no frame sync code.
        bytes = std::string("fLaC\x80\x00\x00\x22", 8) + std::string(34, '\x11') + std::string(3000, '\x5A');
        break;
    case Broken::OggHeaderOnly:
        // The page mark, version 0 and the flag for a stream's first page, followed by bytes that
        // make no valid page.
        bytes = std::string("OggS\x00\x02", 6) + std::string(3000, '\x33');
        break;
    case Broken::Empty:
    case Broken::Missing:
        break;
    }
    // An empty file is still created, with 0 bytes; just the missing one is left out.
    if (c.kind != Broken::Missing)
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));

    ItemPtr item = NewItem(U(path));
    // The item gets values of its own first, so that a reader which stores things before it fails
    // is caught. That matters most for the tag with garbage behind it: its title is readable, but
    // must not replace "Kept".
    item->SetFieldText(CATFIELD_SONG_TITLE, U("Kept"));
    item->SetFormat(1234, 22050);
    EXPECT_FALSE(item->RefreshFromFile());
    EXPECT_EQ(Field(item.get(), CATFIELD_SONG_TITLE), U("Kept"));
    EXPECT_EQ(Field(item.get(), CATFIELD_ARTIST_NAME), U(""));
    EXPECT_EQ(item->GetSampleCount(), 1234u);
    EXPECT_EQ(item->GetSampleRate(), 22050u);
    // File type and write time stay unset too, so the item does not pass for one that has been
    // read.
    EXPECT_EQ(item->GetFileType(), 0u);
    EXPECT_FALSE(item->GetFileLastWritten().IsSet());
    IPcmReader* reader = nullptr;
    EXPECT_FALSE(item->OpenPcmReader(&reader, FALSE));
    EXPECT_EQ(reader, nullptr);
}

// The same text is tried as .mp3 and as .wav. As above, the names become parts of test names and
// must be unique.
const BrokenCase kBrokenCases[] = {
    {"text_mp3", "a.mp3", Broken::Text},
    {"tag_then_garbage", "b.mp3", Broken::TagThenGarbage},
    {"flac_header_only", "c.flac", Broken::FlacHeaderOnly},
    {"ogg_header_only", "d.ogg", Broken::OggHeaderOnly},
    {"text_wav", "e.wav", Broken::Text},
    {"empty_flac", "f.flac", Broken::Empty},
    {"missing", "g.mp3", Broken::Missing},
};

INSTANTIATE_TEST_SUITE_P(Files, CatItemDamaged, testing::ValuesIn(kBrokenCases),
                         [](const testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

TEST(CatItemConcurrency, FieldsEditedReadAndSavedFromThreeThreads)
{
    ScratchFolder scratch("itemthreads");
    CCatalogDb db;
    ASSERT_TRUE(db.Open(scratch.Folder()));
    ItemPtr item = NewItem(U("/m/shared.mp3"));
    // With 200 s, the editor's 400 to 699 beats give tempos of 120 to 209.7, all inside the
    // allowed range, so no round ends in clamping.
    item->SetFormat(44100ull * 200, 44100);
    constexpr int kRounds = 300;
    std::thread editor([&] {
        for (int i = 0; i < kRounds; ++i) {
            item->SetFieldText(CATFIELD_SONG_TITLE, U("title " + std::to_string(i)));
            item->SetFieldText(CATFIELD_BEAT_COUNT, U(std::to_string(400 + i)));
            item->SetKey(WORD(i % 12), short(1 + i % 2));
        }
    });
    // The values read depend on how the threads interleave, so none is checked. The point is that
    // every kind of read runs against edits and saves of the same item.
    std::thread reader([&] {
        for (int i = 0; i < kRounds; ++i) {
            CCVString text;
            item->GetFieldText(CATFIELD_SONG_TITLE, &text);
            item->FormatKey(&text, short(CATFIELD_KEY), 1.0f);
            item->MatchesWords(u"title\0");
            int value = 0;
            item->GetSortValue(short(CATFIELD_KEY_ALT), &value);
            float bpm = 0;
            item->GetBpm(&bpm);
        }
    });
    std::thread saver([&] {
        for (int i = 0; i < 30; ++i)
            EXPECT_TRUE(db.SaveItem(item.get()));
    });
    editor.join();
    reader.join();
    saver.join();
    // The saver may finish before the editor's last round, so one more save after the joins is
    // needed for the last title to be in the database for certain.
    ASSERT_TRUE(db.SaveItem(item.get()));
    TestLoader loader;
    ASSERT_TRUE(db.LoadCatalog(&loader));
    // The item was saved 31 times under one id, and that must leave a single row.
    ASSERT_EQ(loader.m_items.size(), 1u);
    EXPECT_EQ(Field(loader.m_items[0].get(), CATFIELD_SONG_TITLE), U("title " + std::to_string(kRounds - 1)));
}

} // namespace

// Items made and released by several threads at once each get memory of their own, and the
// slabs of the item pool that empty go back to the system (in builds with AddressSanitizer the
// items come from the ordinary heap and only the first part holds).
TEST(CatItemConcurrency, ItemsOfManyThreadsNeverShareMemoryAndEmptySlabsGoBack)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 6000; // more than one 2 MB slab holds
    const size_t slabsBefore = CatItemPool::GetSlabCount(); // items of other tests may hold some
    // The outer vector gets its full size before the threads start and each thread touches just
    // its own element, so the list needs no lock.
    std::vector<std::vector<ItemPtr>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, as the loop changes it while the thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                made[size_t(t)].push_back(NewItem(U("/m/" + std::to_string(t) + "/" + std::to_string(i))));
                // A third of the items go again at once, which leaves 4000 for each thread and
                // 16000 in all.
                if (i % 3 == 0) // some go again at once, so that freed slots are reused
                    made[size_t(t)].pop_back();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    std::set<const void*> addresses;
    size_t live = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (size_t i = 0; i < made[size_t(t)].size(); ++i) {
            CCatItem* item = made[size_t(t)][i].get();
            // insert answers false for an address already in the set. This is a valid test just
            // because all these items are alive together; a released slot may be handed out again.
            EXPECT_TRUE(addresses.insert(item).second);
            CCVString path;
            item->GetFileName(&path);
            // An item whose memory was also given to another thread could show that thread's
            // number in its path.
            EXPECT_TRUE(path.ToUtf8().starts_with("/m/" + std::to_string(t) + "/"));
            ++live;
        }
    }
    EXPECT_EQ(addresses.size(), live);
    // Taken before the lists are cleared, as clearing them releases the items and empties their
    // slabs.
    const size_t slabsInUse = CatItemPool::GetSlabCount();
    for (auto& list : made)
        list.clear();
    if (CatItemPool::GetSlotSize() == 0)
        return; // the pool is off (AddressSanitizer)
    // The live items must have needed at least two more slabs; otherwise the next check would not
    // show any going back. That one allows a single slab beyond the starting count to remain.
    EXPECT_GE(slabsInUse, slabsBefore + 2);
    EXPECT_LE(CatItemPool::GetSlabCount(), slabsBefore + 1);
}
