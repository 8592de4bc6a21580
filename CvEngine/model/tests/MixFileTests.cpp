// Mix file: the hand-computed layout of a one-track file, round trips, the older versions the
// reader accepts, damaged files, and saves that fail.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestCatItem.h"
#include "CEfxInfo.h"
#include "CMusicTime.h"
#include "CEfxManager.h"
#include "CRiffFile.h"
#include "CTrackInfo.h"
#include "CTrackInfoChunks.h"
#include "CTrackInfoContainer.h"
#include "CTrackLayer.h"
#include "ITrackAnalysisResult.h"
#include "IVideoMixFile.h"
#include "MixFile.h"
#include "MixFileBytes.h"
#include "MixGlobals.h"
#include "TrackObjTestUtil.h"

namespace fs = std::filesystem;
using namespace trackobjtest;

namespace {

constexpr GUID kPlugin = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};

CCVString PathOf(const std::string& p)
{
    return CCVString(p.c_str(), int(p.size()));
}

// Returns an empty buffer when the file cannot be opened, so a missing file shows up as a failed
// byte comparison and not as an exception.
Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates first, so a test can reuse one file name for inputs of falling length without a tail
// of the previous one. The stream closes on return, which flushes the bytes before the reader
// opens the path.
void WriteAll(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A track with every stored field set to a value of its own, in the state a read leaves it
// in (intro and outro applied, recalculation requested), so that a reloaded copy compares
// equal.
CTrackInfo* MakeTrack(int seed, bool primary)
{
    CTrackInfo* t = new CTrackInfo;
    // Odd seeds give a path with accented letters and a character outside the 16-bit range, stored
    // as a surrogate pair; even seeds give plain ASCII. A mix of several tracks therefore covers
    // both.
    t->SetFilePath(CCVString(seed % 2 ? u"/music/\u00e9t\u00e9 \U0001F3B5.mp3" : u"/music/b.wav"));
    CMusicFileId id;
    BYTE raw[16];
    for (int i = 0; i < 16; ++i)
        raw[i] = BYTE(seed * 16 + i);
    // The 16 bytes are seed * 16 + i: seed 1 gives 16 to 31, seed 2 gives 32 to 47. Tracks with
    // neighbouring seeds share no byte of their ids, so a mix-up between them fails the
    // comparison.
    id.SetBytes(raw);
    t->SetMusicFileId(id);
    // Multiples of 7.25 give 107.25, 114.5 and 121.75 for seeds 1 to 3. A float holds these
    // exactly and they are whole thousandths, so the header can store them without loss.
    EXPECT_EQ(t->SetTempo(100.0f + float(seed) * 7.25f), S_OK);
    t->SetAuxValue(seed * 3 - 5);
    t->SetPrimary(primary ? TRUE : FALSE);
    t->SetModeFlags(TRACKMODE_INTRO_BEATMIX | TRACKMODE_OUTRO_SIMPLE);
    t->SetKeyAdjustment(-1.5f + float(seed));
    t->SetBlendMode(0x405);
    t->SetAutomationLane(seed, -seed);
    t->SetTransitionInName(CCVString(u"Fade in"));
    if (seed % 2)
        t->SetTransitionOutName(CCVString(u"Cut"));
    SYSTEMTIME st{2024, 5, 3, 17, 12, 30, 45, 123};
    t->SetModifiedTime(st);
    // The second transition has id -1, for which the value is stored as 0. Passing 0.0 keeps the
    // built track equal to its reloaded copy without relying on that replacement.
    t->SetVolumeTransitions(seed, 0.25f, -1, 0.0f);

    CTrackObjContainer* first = t->GetCurrentObjects();
    Add(*first, NewSegment(0, 30000000 + seed, 1000));
    Add(*first, NewMarker(500000, MARKER_KIND_INTRO));
    Add(*first, NewMarker(2500000, MARKER_KIND_LEVEL_FIRST, -3.5f, 7));
    // The track gets a second layer, so a round trip must keep the objects apart by layer. The
    // plain segment and two markers are in the first, the overlay segment with its own ratio in
    // the second.
    CTrackLayer* second = nullptr;
    EXPECT_EQ(t->GetLayers().AddLayer(&second), S_OK);
    CSegment* overlay = NewSegment(1000000, 2000000, 0);
    overlay->SetKind(SEGMENT_KIND_OVERLAY);
    overlay->SetRatio(1.25);
    Add(second->GetObjects(), overlay);
    Add(t->GetTemplate().GetObjects(), NewMarker(0, MARKER_KIND_MEASURE));

    CEfxInfoCntr effects;
    CEfxInfo* efx = new CEfxInfo;
    efx->Init(CCVString(u"Echo"), &kPlugin, -2); // the instance key is not stored
    efx->SetPrevKey(seed);
    // The last byte of the blob is the seed, so the effect data differs from track to track and an
    // effect attached to the wrong track is noticed.
    const BYTE blob[5] = {1, 2, 3, 4, BYTE(seed)};
    EXPECT_EQ(efx->SetData(blob, sizeof blob), S_OK);
    effects.Add(efx);
    t->GetEffects()->SetEffectList(effects);

    t->SetIntroApplied(TRUE);
    t->SetOutroApplied(TRUE);
    t->MarkForRecalculation();
    return t;
}

// The result is null if GetAt stores nothing, which is why callers that depend on a successful
// read check it or the count first. The list keeps the track: no caller releases the returned
// pointer.
CTrackInfo* FirstOf(const CTrackInfoContainer& list)
{
    CTrackInfo* t = nullptr;
    list.GetAt(0, &t);
    return t;
}

// Tracks are reference counted, so a test that owns one directly gives up its reference with
// Release in place of delete. Tracks handed to a container are not wrapped in this pointer.
struct TrackDeleter {
    void operator()(CTrackInfo* t) const { t->Release(); }
};
using TrackPtr = std::unique_ptr<CTrackInfo, TrackDeleter>;

class MixFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("CV_TEST_TMP");
        const fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        std::string templ = (root / "mixfile-XXXXXX").string();
        // The call writes the generated name into templ, so m_dir may be set only after it has
        // succeeded. TearDown removes that folder with everything in it.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_dir = templ;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::string File(const char* name) const { return (fs::path(m_dir) / name).string(); }
    // Counts the direct entries of the test folder. The save tests use it to detect a temporary
    // file left next to the target, which a check of the target alone would miss.
    size_t EntriesInDir() const
    {
        return size_t(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()));
    }

    // Reads path into a list that already holds one track and globals with a known gain.
    BOOL ReadInto(const std::string& path, CTrackInfoContainer& tracks, MIX_GLOBALS& globals, DWORD* version = nullptr,
                  IVideoMixFile* video = nullptr)
    {
        // The version starts at 0 and is copied out whether or not the read succeeds, so a caller
        // has to look at the returned BOOL before it relies on the number.
        MIXFILE_VERSIONINFO info{};
        DWORD v = 0;
        const BOOL ok = ReadMixFile(&info, PathOf(path), &tracks, &globals, video, &v);
        if (version != nullptr)
            *version = v;
        return ok;
    }

    std::string m_dir;
};

// Writes a track with only a few fields set and compares the whole file with bytes assembled here,
// field by field. Unlike a round trip, this also catches a layout change made in the writer and
// the reader alike.
TEST_F(MixFileTest, OneTrackFileMatchesTheRecordLayouts)
{
    CTrackInfoContainer tracks;
    CTrackInfo* t = new CTrackInfo;
    t->SetFilePath(CCVString(u"a.mp3"));
    t->SetAuxValue(7);
    t->SetStyleFlagsWord(0x10002);
    t->SetModeFlags(1);
    t->SetKeyAdjustment(1.5f);
    BYTE raw[16];
    for (int i = 0; i < 16; ++i)
        raw[i] = BYTE(0xA0 + i);
    CMusicFileId id;
    id.SetBytes(raw);
    t->SetMusicFileId(id);
    ASSERT_TRUE(tracks.Add(t));
    MIX_GLOBALS globals;
    globals.masterGainDb = -6.0f;
    MIXFILE_VERSIONINFO info;
    InitMixFileVersionInfo(&info);
    const std::string path = File("one.cvp");
    ASSERT_TRUE(WriteMixFile(&info, PathOf(path), &tracks, &globals, nullptr));

    // The header body starts with its own size, 56, as a 16-bit word. After another word and a
    // dword come the 16 id bytes, which puts the tempo at offset 24; other tests patch or read it
    // there.
    Bytes trkh;
    PutWord(trkh, 56);
    PutWord(trkh, 0);
    PutDword(trkh, 0);
    trkh.insert(trkh.end(), raw, raw + 16);
    PutDword(trkh, 0);             // tempo x 1000
    PutDword(trkh, 7);             // aux value
    PutDword(trkh, 0x10002);       // style
    PutDword(trkh, 1);             // mode
    PutFloat(trkh, 1.5f);          // key adjustment
    PutDword(trkh, 1);             // blend mode (default)
    PutDword(trkh, DWORD(-2));     // automation lane of a new track
    PutDword(trkh, 0);
    ASSERT_EQ(trkh.size(), 56u);
    Bytes tkth;
    // The grid period is taken from the track itself, so this test fixes where the value is stored
    // and how wide it is, but not the default value.
    PutInt64(tkth, t->GetTemplate().GetGridPeriod());
    Bytes gbin;
    PutWord(gbin, 8);
    PutWord(gbin, 0);
    PutFloat(gbin, -6.0f);
    Bytes cvvr;
    PutWord(cvvr, 12);
    PutWord(cvvr, 0);
    PutDword(cvvr, 0x70000);
    PutDword(cvvr, 0x40001);

    const Bytes trki = List("LIST", "TRKI",
                            {Chunk("TRKH", trkh), Chunk("TRKF", Utf16z(u"a.mp3")),
                             List("LIST", "TKTM", {Chunk("TKTH", tkth)}), List("LIST", "TKEL", {}),
                             List("LIST", "TKLY", {})});
    // Sizes from the inside out: TRKH 64, TRKF 20, TKTM 28 and the two empty lists 12 each make
    // 136. The TRKI and TRKL heads add 24, GLBL adds 28, CVVR 20 and the RIFF head 12, which gives
    // 220.
    const Bytes expected = List("RIFF", "CVXP",
                                {List("LIST", "TRKL", {trki}), List("LIST", "GLBL", {Chunk("GBIN", gbin)}),
                                 Chunk("CVVR", cvvr)});
    EXPECT_EQ(expected.size(), 220u);
    EXPECT_EQ(ReadAll(path), expected);
}

TEST_F(MixFileTest, MultiTrackMixRoundTrips)
{
    CTrackInfoContainer tracks;
    // Seeds run from 1 to 3 and the middle track alone is not primary, so both states of the flag
    // go through the file, as do a set and an unset transition-out name.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(tracks.Add(MakeTrack(i + 1, i != 1)));
    MIX_GLOBALS globals;
    globals.masterGainDb = 2.5f;
    CEfxInfo* master = new CEfxInfo;
    master->Init(CCVString(u"Limiter"), &kPlugin, -2);
    globals.effects.Add(master);
    MIXFILE_VERSIONINFO info;
    InitMixFileVersionInfo(&info);
    const std::string path = File("mix.cvp");
    ASSERT_TRUE(WriteMixFile(&info, PathOf(path), &tracks, &globals, nullptr));

    CTrackInfoContainer loaded;
    MIX_GLOBALS loadedGlobals;
    DWORD version = 0;
    ASSERT_TRUE(ReadInto(path, loaded, loadedGlobals, &version));
    EXPECT_EQ(version, MIXFILE_VERSION_CURRENT);
    ASSERT_EQ(loaded.GetCount(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        CTrackInfo* a = nullptr;
        CTrackInfo* b = nullptr;
        tracks.GetAt(i, &a);
        loaded.GetAt(i, &b);
        // The reader gives every track list a fresh load serial; the rest must match.
        LONG serial = -1;
        EXPECT_EQ(b->GetLoadSerial(&serial), S_OK);
        EXPECT_GE(serial, 0);
        // The serial is the one field expected to differ, so it is copied from the loaded track
        // before the comparison. Without this step IsEqual could fail on a correct read.
        a->SetLoadSerial(serial);
        EXPECT_TRUE(CTrackInfo::IsEqual(a, b)) << "track " << i;
        EXPECT_TRUE(a->GetLayers().IsEqual(b->GetLayers()));
        EXPECT_TRUE(a->GetTemplate().IsEqual(b->GetTemplate()));
        EXPECT_TRUE(a->GetBeatMap().IsEqual(b->GetBeatMap()));
        EXPECT_EQ(a->GetAnchorTrackId(), b->GetAnchorTrackId());
    }
    EXPECT_EQ(loadedGlobals.masterGainDb, 2.5f);
    EXPECT_TRUE(CEfxInfoCntr::IsEqual(loadedGlobals.effects, globals.effects));

    // The reader appends: a second read doubles the list.
    ASSERT_TRUE(ReadInto(path, loaded, loadedGlobals));
    EXPECT_EQ(loaded.GetCount(), 6u);
}

// Each case takes a header from the real writer, shortens or patches it and wraps it as the single
// chunk of a new form. As no other chunk comes along, what the track holds afterwards comes from
// the header or from defaults.
TEST_F(MixFileTest, HeaderEdgeValues)
{
    struct Case {
        const char* name;
        UINT headerBytes;
        LONG storedTempo; // tempo x 1000 put in the header; 0 keeps what the writer stored
        float expectTempo;
        DWORD expectBlend;
        LONG expectKey1;
    };
    // The 40-byte header ends right after the mode field, so key adjustment, blend and both lanes
    // are absent. They are expected as 0, not as the 1 and -2 a new track starts with, which shows
    // that the reader fills them in.
    const Case cases[] = {
        {"full header keeps the tempo to 1/1000", 56, 0, 127.999f, 1, -2},
        {"40-byte header zero-fills blend and lane", 40, 128000, 128.0f, 0, 0},
        // Library and analysis tempos are stored unclamped and read back as stored.
        {"tempo above the settable range", 56, 300000, 300.0f, 1, -2},
        {"tempo below the settable range", 56, 30000, 30.0f, 1, -2},
        {"tempo 250.001", 56, 250001, 250.001f, 1, -2},
        {"tempo 39.999", 56, 39999, 39.999f, 1, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackPtr source(new CTrackInfo);
        // The header stores the tempo times 1000, cut to a whole number: 127.9999 becomes 127999
        // and reads as 127.999. Rounding would give 128.0, so the first case tells the two apart.
        ASSERT_EQ(source->SetTempo(127.9999f), S_OK);
        const Bytes riff = WriteRiff([&](IRiffStream* w) {
            ASSERT_EQ(CTrackInfoChunks::WriteChunks(source.get(), w, FALSE), S_OK);
        });
        // Cut the TRKH body (the form's first child) to the case's length.
        Bytes header(riff.begin() + 20, riff.begin() + 20 + c.headerBytes);
        // Overwrites the tempo field at offset 24 in little-endian order. For 300000, which is
        // 0x000493E0, the bytes are E0, 93, 04 and 00. A stored tempo of 0 skips the loop and
        // leaves the writer's value.
        for (int i = 0; i < 4 && c.storedTempo != 0; ++i)
            header[24 + size_t(i)] = BYTE(DWORD(c.storedTempo) >> (8 * i));
        TrackPtr read(new CTrackInfo);
        CRiffFile file;
        const Bytes cut = RiffWithChunk("TRKH", header);
        Bytes copy = cut;
        ASSERT_TRUE(file.OpenMemory(copy.data(), UINT(copy.size())));
        ASSERT_EQ(CTrackInfoChunks::ReadChunks(0, &file, read.get()), S_OK);
        EXPECT_EQ(read->GetTempo(), c.expectTempo);
        // The outputs start at 99, a value no case expects, so a getter that stores nothing cannot
        // pass by accident.
        DWORD blend = 99;
        read->GetBlendMode(&blend);
        EXPECT_EQ(blend, c.expectBlend);
        LONG k1 = 99;
        LONG k2 = 99;
        read->GetAutomationLane(&k1, &k2);
        EXPECT_EQ(k1, c.expectKey1);
        EXPECT_EQ(k2, 0);
        EXPECT_TRUE(read->IsIntroApplied());
        EXPECT_EQ(read->GetNeedsRecalculation(), 1);
    }
}

// Every stored tempo survives save -> open -> save unchanged, to the byte: a reopened tempo is
// the float nearest the stored thousandths, which for about half of them lies just below
// (99.991 reads as 99.99099...), and must save as the value it was read from. The ranges hold
// 99.991 and cross 128, where the float spacing doubles; each file holds a hundred of them, a
// track per value.
TEST_F(MixFileTest, StoredTempoSurvivesSaveOpenCycles)
{
    // The two ranges give 2000 values. Their number must stay a multiple of kPerFile, because the
    // loop below takes full slices of 100 and would otherwise run past the end of the vector.
    std::vector<LONG> values;
    for (LONG v = 99000; v <= 99999; ++v)
        values.push_back(v);
    for (LONG v = 127500; v <= 128499; ++v)
        values.push_back(v);
    Bytes gbin;
    PutWord(gbin, 8);
    PutWord(gbin, 0);
    PutFloat(gbin, 0.0f);
    Bytes cvvr;
    PutWord(cvvr, 12);
    PutWord(cvvr, 0);
    PutDword(cvvr, 0x70000);
    PutDword(cvvr, 0x40001);
    // The tempo field of every TRKH in a file, in order.
    auto storedTempos = [](const Bytes& file) {
        std::vector<LONG> tempos;
        // Looks for the tag at every byte offset instead of walking the chunks. The bound leaves
        // room for the 8-byte chunk head and the 28 header bytes up to the end of the tempo. A
        // chance match elsewhere would add an entry and fail the count check made on the result.
        for (size_t at = 0; at + 8 + 28 <= file.size(); ++at) {
            if (std::memcmp(file.data() + at, "TRKH", 4) == 0) {
                const BYTE* p = file.data() + at + 8 + 24;
                tempos.push_back(LONG(DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24));
            }
        }
        return tempos;
    };

    constexpr size_t kPerFile = 100;
    for (size_t begin = 0; begin < values.size(); begin += kPerFile) {
        const std::vector<LONG> stored(values.begin() + ptrdiff_t(begin), values.begin() + ptrdiff_t(begin + kPerFile));
        SCOPED_TRACE("tempos from " + std::to_string(stored.front()));
        std::vector<Bytes> tracks;
        for (LONG v : stored)
            tracks.push_back(List("LIST", "TRKI", {Chunk("TRKH", TrkhBody(v, 0))}));
        std::string from = File("first.cvp");
        WriteAll(from, List("RIFF", "CVXP", {List("LIST", "TRKL", tracks), List("LIST", "GLBL", {Chunk("GBIN", gbin)}),
                                             Chunk("CVVR", cvvr)}));
        Bytes saved;
        // Each cycle opens what the previous one saved. The target alternates between two names,
        // so a file is never saved over the one just read, and a drift of one thousandth per save
        // would have ten chances to appear.
        for (int cycle = 1; cycle <= 10; ++cycle) {
            CTrackInfoContainer loaded;
            MIX_GLOBALS globals;
            ASSERT_TRUE(ReadInto(from, loaded, globals));
            ASSERT_EQ(loaded.GetCount(), stored.size());
            MIXFILE_VERSIONINFO info;
            InitMixFileVersionInfo(&info);
            const std::string to = File(cycle % 2 ? "odd.cvp" : "even.cvp");
            ASSERT_TRUE(WriteMixFile(&info, PathOf(to), &loaded, &globals, nullptr));
            const Bytes bytes = ReadAll(to);
            // The first save is checked value by value against the input tempos and then becomes
            // the reference. Later saves are compared with it and not with the input file, since
            // the writer adds lists that the sparse input lacks.
            if (cycle == 1) {
                const std::vector<LONG> tempos = storedTempos(bytes);
                ASSERT_EQ(tempos.size(), stored.size());
                for (size_t i = 0; i < stored.size(); ++i)
                    ASSERT_EQ(tempos[i], stored[i]) << "stored " << stored[i] << " saves as " << tempos[i];
                saved = bytes;
            } else {
                ASSERT_TRUE(bytes == saved) << "save " << cycle << " differs from the first one";
            }
            from = to;
        }
    }
}

// An analysis result with a tempo and a measure grid every `period` frames from `first`.
class GridResult : public ITrackAnalysisResult {
public:
    GridResult(float tempo, INT64 first, INT64 period, int count)
        : m_tempo(tempo), m_first(first), m_period(period), m_count(count)
    {
    }
    BOOL IsValid() const override { return TRUE; }
    float GetTempo() const override { return m_tempo; }
    // Bound 0 is the first grid line and bound 1 the last, m_count - 1 periods later. Other values
    // of which return FALSE, although the position has by then been set to the last line.
    BOOL GetBeatBound(INT64* position, short which) const override
    {
        *position = which == 0 ? m_first : m_first + m_period * (m_count - 1);
        return which == 0 || which == 1;
    }
    BOOL GetPositionAt(WORD, INT64*, int*) const override { return FALSE; }
    // The grid is computed, not stored: with first 4410 and period 35280, index 2 lies at 4410 +
    // 70560 = 74970. An index below 0 or from m_count upwards returns FALSE and leaves the
    // position alone, which marks the end of the list.
    BOOL GetGridListAt(INT64* position, int index) const override
    {
        if (index < 0 || index >= m_count)
            return FALSE;
        *position = m_first + m_period * index;
        return TRUE;
    }
    CCVString GetPath() const override { return CCVString(u"/cache/a.cva"); }

private:
    float m_tempo;
    INT64 m_first;
    INT64 m_period;
    int m_count;
};

// A 30-s library track at 44100 Hz (tempo 0: unknown to the library).
CTrackInfo* LibraryTrack()
{
    // The item is needed only while the track initialises itself from it, and the reference held
    // here is released right after. The format gives 30 * 44100 = 1323000 frames.
    CTestCatItem* item = new CTestCatItem(CCVString(u"/music/a.wav"));
    item->SetCatalogId(3);
    item->SetFormat(30 * 44100, 44100);
    CTrackInfo* t = new CTrackInfo;
    EXPECT_EQ(t->InitFromCatalogItem(item), S_OK);
    item->Release();
    return t;
}

// Save -> reopen keeps the tempo as it was (also outside the range SetTempo clamps to) and
// gives a track that compares equal and converts music time to source time the same, whether
// the tempo came before or after the objects.
TEST_F(MixFileTest, ReopenedTrackKeepsItsTempoAndBeatMap)
{
    struct Case {
        const char* name;
        float tempo;
        std::function<CTrackInfo*()> build;
        LONGLONG expectAtTwoMeasures; // source time of music time 2.0
    };
    // This builder and the next make the same track in opposite order. A tempo set last has to act
    // on a segment already present, while a tempo set first has to hold for a segment added later;
    // both must reopen with the same beat map.
    auto segmentThenTempo = [](float bpm) {
        CTrackInfo* t = new CTrackInfo;
        Add(*t->GetCurrentObjects(), NewSegment(0, 30000000, 0));
        EXPECT_EQ(t->SetTempo(bpm), S_OK);
        return t;
    };
    auto tempoThenSegment = [](float bpm) {
        CTrackInfo* t = new CTrackInfo;
        EXPECT_EQ(t->SetTempo(bpm), S_OK);
        Add(*t->GetCurrentObjects(), NewSegment(0, 30000000, 0));
        return t;
    };
    // Analysis at 300 (or 30) BPM: a grid every measure from 0.1 s.
    auto analysed = [](float bpm, bool objectAfter) {
        CTrackInfo* t = LibraryTrack();
        // A measure is four beats, so it lasts 240 / bpm seconds. At 300 BPM that is 35280 frames
        // and at 30 BPM 352800; adding 0.5 rounds to the nearest frame. The count passed below, 37
        // or 3 lines, keeps the grid inside the 30 seconds.
        const INT64 measure = INT64(44100.0 * 240.0 / double(bpm) + 0.5);
        GridResult result(bpm, 4410, measure, int((30 * 44100 - 4410) / measure));
        EXPECT_EQ(t->ApplyAnalysis(result, TRUE, TRUE), S_OK);
        if (objectAfter)
            Add(*t->GetCurrentObjects(), NewSegment(30000001, 40000000, 0));
        return t;
    };
    // Expected times are in microseconds. At 128 BPM two measures last 3.75 s, and the value is
    // one unit less, within the tolerance of 1. The analysed grids start at 0.1 s, so two measures
    // end at 0.1 + 1.6 = 1.7 s at 300 BPM and at 0.1 + 16 = 16.1 s at 30 BPM.
    const Case cases[] = {
        {"objects, then tempo 128", 128.0f, [&] { return segmentThenTempo(128.0f); }, 3749999},
        {"tempo 128, then objects", 128.0f, [&] { return tempoThenSegment(128.0f); }, 3749999},
        {"analysed at 300 BPM", 300.0f, [&] { return analysed(300.0f, false); }, 1700000},
        {"analysed at 30 BPM, then objects", 30.0f, [&] { return analysed(30.0f, true); }, 16100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTrackInfoContainer tracks;
        ASSERT_TRUE(tracks.Add(c.build()));
        CTrackInfo* a = FirstOf(tracks);
        MIX_GLOBALS globals;
        MIXFILE_VERSIONINFO info;
        InitMixFileVersionInfo(&info);
        const std::string path = File("tempo.cvp");
        ASSERT_TRUE(WriteMixFile(&info, PathOf(path), &tracks, &globals, nullptr));
        CTrackInfoContainer loaded;
        ASSERT_TRUE(ReadInto(path, loaded, globals));
        CTrackInfo* b = FirstOf(loaded);
        ASSERT_NE(b, nullptr);
        LONG serial = -1;
        b->GetLoadSerial(&serial);
        // Only the reloaded track was given a serial by the reader, so the source track takes it
        // over before the comparisons.
        a->SetLoadSerial(serial);

        EXPECT_EQ(b->GetTempo(), c.tempo);
        EXPECT_TRUE(a->GetLayers().IsEqual(b->GetLayers()));
        EXPECT_TRUE(a->GetTemplate().GetObjects().IsEqual(b->GetTemplate().GetObjects()));
        EXPECT_EQ(a->GetTemplate().GetGridPeriod(), b->GetTemplate().GetGridPeriod());
        EXPECT_TRUE(a->GetBeatMap().IsEqual(b->GetBeatMap()));
        // The whole record, given what a read sets, when nothing came from the library or the
        // analysis (their ids and bookkeeping are not in the file).
        a->SetIntroApplied(TRUE);
        a->SetOutroApplied(TRUE);
        if (!a->IsAnalysisApplied())
            EXPECT_TRUE(CTrackInfo::IsEqual(a, b));
        for (double m : {0.0, 0.5, 2.0, 3.25}) {
            CMusicTime music(m);
            LONGLONG sa = -1;
            LONGLONG sb = -1;
            EXPECT_EQ(a->MusicTimeToSourceTime(&music, &sa), S_OK) << m;
            EXPECT_EQ(b->MusicTimeToSourceTime(&music, &sb), S_OK) << m;
            EXPECT_EQ(sa, sb) << m;
            if (m == 2.0)
                EXPECT_NEAR(double(sb), double(c.expectAtTwoMeasures), 1.0);
        }
        // The opposite direction compares the return codes of the two tracks with each other, not
        // with S_OK. What counts is that saving and reopening does not change the answer, whatever
        // it is for that source time.
        for (LONGLONG source : {0LL, 1234567LL, 20000000LL}) {
            CMusicTime ma;
            CMusicTime mb;
            EXPECT_EQ(a->SourceTimeToMusicTime(source, &ma), b->SourceTimeToMusicTime(source, &mb));
            EXPECT_EQ(ma.GetMeasures(), mb.GetMeasures()) << source;
        }
    }
}

// An analysed library track opens as it was saved, once it went through what opening a mix
// does to it: the library gives it its catalog id and format again, and its analysis is applied
// again (the file keeps no "applied" mark). Its tempo has no exact thousandths, its layer holds
// the measure marks of the first analysis, and its template's full-length segment comes first.
TEST_F(MixFileTest, AnalysedTrackOpensAsItWasSaved)
{
    const float tempo = 124.006958f;
    // Guards the choice of test value: cut to thousandths, this tempo would read as 124.006. If
    // someone picks a value that survives the cut, the later check for the exact tempo would no
    // longer prove anything.
    ASSERT_NE(float(std::trunc(double(tempo) * 1000.0) / 1000.0), tempo) << "a tempo without exact thousandths";
    // A measure at this tempo comes to 85350 frames, and the grid starts at frame 11025, a quarter
    // of a second in. That leaves room for 15 grid lines within the 1323000 frames.
    const INT64 measure = INT64(44100.0 * 240.0 / double(tempo) + 0.5);
    const GridResult result(tempo, 11025, measure, int((30 * 44100 - 11025) / measure));
    CTrackInfoContainer tracks;
    ASSERT_TRUE(tracks.Add(LibraryTrack()));
    CTrackInfo* a = FirstOf(tracks);
    ASSERT_EQ(a->ApplyAnalysis(result, FALSE, TRUE), S_OK);
    ASSERT_EQ(a->GetTempo(), tempo);
    // These two checks confirm the state the test depends on: measure marks in the layer and a
    // segment at the head of the template. Without them the comparison after reopening could pass
    // on a track that never had the difficult content.
    ASSERT_GT(a->GetCurrentObjects()->CountMatching(TRACKOBJ_TYPEMASK_MARKERS, MARKER_KIND_MEASURE), 0);
    ASSERT_EQ(a->GetTemplate().GetObjects().GetAt(0)->GetType(), TRACKOBJ_TYPE_SEGMENT);

    MIX_GLOBALS globals;
    MIXFILE_VERSIONINFO info;
    InitMixFileVersionInfo(&info);
    const std::string path = File("analysed.cvp");
    ASSERT_TRUE(WriteMixFile(&info, PathOf(path), &tracks, &globals, nullptr));
    CTrackInfoContainer loaded;
    ASSERT_TRUE(ReadInto(path, loaded, globals));
    CTrackInfo* b = FirstOf(loaded);
    ASSERT_NE(b, nullptr);
    // The header alone could give only 124.006, so equality here shows that the exact tempo also
    // comes back from the file. It is checked before the analysis is applied again, which would
    // set the tempo anyway.
    EXPECT_EQ(b->GetTempo(), tempo);

    CTestCatItem* item = new CTestCatItem(CCVString(u"/music/a.wav"));
    item->SetCatalogId(3);
    item->SetFormat(30 * 44100, 44100);
    // The catalog id is set before the item is applied, and the analysis follows last, as it did
    // on the source track. Only after these steps do both tracks have the same history and can be
    // compared as whole records.
    b->SetCatalogId(3);
    EXPECT_EQ(b->UpdateFromCatalogItem(item), S_OK);
    item->Release();
    EXPECT_EQ(b->ApplyAnalysis(result, FALSE, TRUE), S_OK);

    LONG serial = -1;
    b->GetLoadSerial(&serial);
    a->SetLoadSerial(serial);
    a->SetIntroApplied(TRUE);
    a->SetOutroApplied(TRUE);
    EXPECT_TRUE(a->GetTemplate().IsEqual(b->GetTemplate()));
    EXPECT_TRUE(a->GetLayers().IsEqual(b->GetLayers()));
    EXPECT_TRUE(CTrackInfo::IsEqual(a, b));

    // A file whose header tempo was changed by a writer that keeps no exact tempo opens with
    // the header's tempo.
    Bytes bytes = ReadAll(path);
    bool patched = false;
    // Finds the header by its tag and overwrites the tempo at offset 24 of its body with 125000,
    // which is 48, E8, 01, 00 in bytes. No size changes, so the rest of the file stays valid.
    for (size_t at = 0; at + 8 + 28 <= bytes.size(); ++at) {
        if (std::memcmp(bytes.data() + at, "TRKH", 4) == 0) {
            const DWORD stored = 125000;
            for (int i = 0; i < 4; ++i)
                bytes[at + 8 + 24 + size_t(i)] = BYTE(stored >> (8 * i));
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    WriteAll(path, bytes);
    CTrackInfoContainer rewritten;
    ASSERT_TRUE(ReadInto(path, rewritten, globals));
    // The header now says 125.000 while the rest of the file was saved for 124.006958. The header
    // has to win when the two disagree, or an edit made by another writer would be lost.
    EXPECT_EQ(FirstOf(rewritten)->GetTempo(), 125.0f);
}

// A track with markers (one labelled) and both kinds of segment, volume transitions and a
// modified time: its TRKI body against the bytes laid out by hand.
TEST_F(MixFileTest, TrackChunksMatchHandComputedBytes)
{
    TrackPtr t(new CTrackInfo);
    t->SetFilePath(CCVString(u"x.mp3"));
    t->SetStyleFlagsWord(0x10002);
    SYSTEMTIME st{2024, 5, 3, 17, 12, 30, 45, 123};
    t->SetModifiedTime(st);
    ASSERT_EQ(t->SetVolumeTransitions(3, 0.25f, -1, 0.75f), S_OK); // value 2 stored as 0 (id -1)
    CTrackObjContainer* first = t->GetCurrentObjects();
    Add(*first, NewSegment(0, 30000000, 1000));
    CSegment* overlay = NewSegment(1000000, 2000000, 250);
    overlay->SetKind(SEGMENT_KIND_OVERLAY);
    overlay->SetRatio(1.25);
    // Music time is stored as whole measures and a fraction, so 2.5 appears in the expected bytes
    // as 2 and 0.5. Index 2 is the entry that the segment record writes.
    overlay->GetExtension()->musicTimes[2].SetMeasures(2.5);
    Add(*first, overlay);
    CMarker* intro = NewMarker(500000, MARKER_KIND_INTRO);
    ASSERT_EQ(intro->SetLabel(TRACKMARKER_LABEL_TEXT, CCVString(u"A")), S_OK);
    Add(*first, intro);
    Add(*first, NewMarker(2500000, MARKER_KIND_LEVEL_FIRST, -3.5f, 7));
    Add(t->GetTemplate().GetObjects(), NewMarker(0, MARKER_KIND_MEASURE));

    const Bytes riff = WriteRiff([&](IRiffStream* w) { ASSERT_EQ(CTrackInfoChunks::WriteChunks(t.get(), w, FALSE), S_OK); });
    // Skips the 12 bytes of the RIFF head (tag, size and form type), so that only the track's
    // chunks are compared.
    const Bytes body(riff.begin() + 12, riff.end());

    // The modified time is eight 16-bit words in the field order of SYSTEMTIME, 16 bytes in all.
    Bytes dmct;
    for (WORD v : {2024, 5, 3, 17, 12, 30, 45, 123})
        PutWord(dmct, v);
    Bytes tkvt;
    // The record is 20 bytes: its size word, a zero word, then two pairs of id and float. The
    // second pair holds -1 and 0.0, although 0.75 was passed in above.
    PutWord(tkvt, 20);
    PutWord(tkvt, 0);
    PutDword(tkvt, 3);
    PutFloat(tkvt, 0.25f);
    PutDword(tkvt, DWORD(-1));
    PutFloat(tkvt, 0.0f);
    Bytes tkth;
    PutInt64(tkth, 0);
    Bytes expected;
    // The order of the parts is the order the writer must keep: header, path, modified time,
    // volume transitions, template, effects and then the layer list. Within the layer the objects
    // follow by type, both segments before the markers, even though the intro starts before the
    // overlay.
    for (const Bytes& part :
         {Chunk("TRKH", TrkhBody(0, 0x10002)), Chunk("TRKF", Utf16z(u"x.mp3")), Chunk("DMCT", dmct), Chunk("TKVT", tkvt),
          List("LIST", "TKTM", {Chunk("TKTH", tkth), Chunk("TRKM", TrkmBody(MARKER_KIND_MEASURE, 0, 0, 0.0f))}),
          List("LIST", "TKEL", {}),
          List("LIST", "TKLY",
               {Chunk("TRKS", TrksBody(SEGMENT_KIND_PLAIN, 0, 30000000, 1000)),
                Chunk("TRKS", TrksBody(SEGMENT_KIND_OVERLAY, 1000000, 2000000, 250, 2, 0.5f, 1.25)),
                Chunk("TRKM", TrkmBody(MARKER_KIND_INTRO, 500000, 0, 0.0f, u"A")),
                Chunk("TRKM", TrkmBody(MARKER_KIND_LEVEL_FIRST, 2500000, 7, -3.5f))})})
        expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(dmct.size(), 16u);
    EXPECT_EQ(tkvt.size(), 20u);
    EXPECT_EQ(body, expected);

    // And the hand-made bytes read back into the same track.
    Bytes form = List("RIFF", "TEST", {});
    form.insert(form.end(), expected.begin(), expected.end());
    // The form was built empty, so its size has to be set again once the chunks are appended. It
    // counts everything after the first 8 bytes. Only the two low bytes are written, which holds
    // for forms below 64 KB; the upper two are still 0.
    form[4] = BYTE(form.size() - 8);
    form[5] = BYTE((form.size() - 8) >> 8);
    CRiffFile file;
    ASSERT_TRUE(file.OpenMemory(form.data(), UINT(form.size())));
    TrackPtr back(new CTrackInfo);
    ASSERT_EQ(CTrackInfoChunks::ReadChunks(0, &file, back.get()), S_OK);
    EXPECT_TRUE(back->GetLayers().IsEqual(t->GetLayers()));
    EXPECT_TRUE(back->GetTemplate().IsEqual(t->GetTemplate()));
    const SYSTEMTIME& time = back->GetModifiedTime();
    EXPECT_EQ(std::memcmp(&time, &st, sizeof st), 0);
    int id1 = 0;
    int id2 = 0;
    float v1 = 0.0f;
    // Starts at 1.0 so that the 0.0 expected below can come only from the getter.
    float v2 = 1.0f;
    back->GetVolumeTransitions(&id1, &v1, &id2, &v2);
    EXPECT_EQ(id1, 3);
    EXPECT_EQ(v1, 0.25f);
    EXPECT_EQ(id2, -1);
    EXPECT_EQ(v2, 0.0f);
}

// Files laid out by hand as older writers left them: 0x40000 opens its tracks with "TRKB" and
// keeps no objects we read; 0x40005 has one layer whose objects stand directly in TRKI;
// 0x50000 and later keep one TKLY list per layer and ignore objects directly in TRKI.
TEST_F(MixFileTest, OlderVersionsAndDuplicateLists)
{
    const Bytes seg = Chunk("TRKS", TrksBody(SEGMENT_KIND_PLAIN, 0, 10000000, 0));
    const Bytes overlaySeg = Chunk("TRKS", TrksBody(SEGMENT_KIND_OVERLAY, 2000000, 3000000, 500, 1, 0.25f, 0.5));
    const Bytes intro = Chunk("TRKM", TrkmBody(MARKER_KIND_INTRO, 1, 0, 0.0f));
    const Bytes outro = Chunk("TRKM", TrkmBody(MARKER_KIND_OUTRO, 10000001, 0, 0.0f));
    const Bytes level = Chunk("TRKM", TrkmBody(MARKER_KIND_LEVEL_FIRST, 4000000, 2, -6.0f, u"drop"));
    Bytes tkth;
    // 1875000 is one measure at 128 BPM in microseconds (240 / 128 = 1.875 s), which matches the
    // tempo in the headers below.
    PutInt64(tkth, 1875000);
    const Bytes tktm = List("LIST", "TKTM", {Chunk("TKTH", tkth)});
    const Bytes tkel = List("LIST", "TKEL", {});
    // 0x40005: header, path, template and effects, then the objects directly in TRKI.
    const Bytes noLayers = List("LIST", "TRKI",
                                {Chunk("TRKH", TrkhBody(128000, 0x10002)), Chunk("TRKF", Utf16z(u"old.mp3")), tktm,
                                 tkel, seg, intro, outro, level});
    // The same with a stray TKLY list, which a 0x40005 reader ignores.
    const Bytes noLayersWithList =
        List("LIST", "TRKI",
             {Chunk("TRKH", TrkhBody(128000, 0x10002)), tktm, tkel, seg, intro, List("LIST", "TKLY", {overlaySeg})});
    // 0x40000: an old header chunk first; objects after it are not read.
    Bytes trkb;
    PutDword(trkb, 0x40000);
    PutDword(trkb, 128000);
    const Bytes oldest = List("LIST", "TRKI", {Chunk("TRKB", trkb), Chunk("TRKF", Utf16z(u"oldest.mp3")), seg, intro});
    // 0x50000: two layers; objects directly in TRKI are ignored.
    const Bytes layers = List("LIST", "TRKI",
                              {Chunk("TRKH", TrkhBody(128000, 0x20002)), tktm, tkel,
                               List("LIST", "TKLY", {seg, intro, outro}), List("LIST", "TKLY", {overlaySeg, level}),
                               seg});

    struct Case {
        const char* name;
        Bytes file;
        DWORD expectVersion;
        size_t expectTracks;
        std::vector<std::vector<Obj>> expectLayers; // of the first track
        const char16_t* expectPath;
    };
    // Expected objects, matching the chunks above one by one. Both sides are compared as lists, so
    // the order of the objects within a layer counts too.
    const Obj segObj = Seg(0, 10000000, 0);
    const Obj introObj = Mark(1, MARKER_KIND_INTRO);
    const Obj outroObj = Mark(10000001, MARKER_KIND_OUTRO);
    const Obj levelObj = Mark(4000000, MARKER_KIND_LEVEL_FIRST, -1, 2);
    const Obj overlayObj = Seg(2000000, 3000000, 500, -1, SEGMENT_KIND_OVERLAY);
    // Without a CVVR chunk the version has to be told from the first chunk of a track: TRKH means
    // 0x40005, TRKB means 0x40000. With one, the stored number is reported as it is, even 0x60009.
    // The oldest form still yields one layer, an empty one. The 3-byte JUNK chunk checks that
    // unknown, padded chunks are passed over.
    const Case cases[] = {
        {"no CVVR, TRKH first: 0x40005, objects directly in TRKI",
         List("RIFF", "CVXP", {List("LIST", "TRKL", {noLayers}), GlblList(1.0f)}), MIXFILE_VERSION_NOLAYERS, 1,
         {{segObj, introObj, outroObj, levelObj}}, u"old.mp3"},
        {"CVVR 0x40005: a TKLY list is ignored",
         List("RIFF", "CVXP", {List("LIST", "TRKL", {noLayersWithList}), GlblList(1.0f), CvvrChunk(0x40005)}),
         MIXFILE_VERSION_NOLAYERS, 1, {{segObj, introObj}}, u""},
        {"no CVVR, TRKB first: 0x40000, no objects",
         List("RIFF", "CVXP", {List("LIST", "TRKL", {oldest}), GlblList(1.0f)}), MIXFILE_VERSION_OLDEST, 1, {{}},
         u"oldest.mp3"},
        {"CVVR 0x50000: one layer per TKLY, direct objects ignored",
         List("RIFF", "CVXP", {List("LIST", "TRKL", {layers}), GlblList(1.0f), CvvrChunk(0x50000)}),
         MIXFILE_VERSION_LAYERS, 1, {{segObj, introObj, outroObj}, {overlayObj, levelObj}}, u""},
        {"two TRKL lists: only the first is read",
         List("RIFF", "CVXP",
              {List("LIST", "TRKL", {layers}), List("LIST", "TRKL", {noLayers, noLayers}), GlblList(1.0f),
               CvvrChunk(0x60009), Chunk("JUNK", Bytes(3, 0xEE))}),
         0x60009, 1, {{segObj, introObj, outroObj}, {overlayObj, levelObj}}, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = File("old.cvp");
        WriteAll(path, c.file);
        CTrackInfoContainer tracks;
        MIX_GLOBALS globals;
        DWORD version = 0;
        ASSERT_TRUE(ReadInto(path, tracks, globals, &version));
        EXPECT_EQ(version, c.expectVersion);
        ASSERT_EQ(tracks.GetCount(), c.expectTracks);
        CTrackInfo* first = FirstOf(tracks);
        ASSERT_EQ(first->GetLayers().GetCount(), c.expectLayers.size());
        for (unsigned i = 0; i < c.expectLayers.size(); ++i) {
            CTrackLayer* layer = nullptr;
            ASSERT_TRUE(first->GetLayers().GetLayer(i, &layer));
            EXPECT_EQ(Picture(layer->GetObjects()), c.expectLayers[i]) << "layer " << i;
        }
        EXPECT_EQ(first->GetFilePath(), CCVString(c.expectPath));
        EXPECT_EQ(globals.masterGainDb, 1.0f);
    }

    // The values of the hand-laid 0x40005 objects come through: the label, the level value, the
    // overlay's music time and ratio.
    CTrackInfoContainer tracks;
    // The layer comparison covers only the positions and kinds put into the expected objects, so
    // files 0 and 3 are read again to check individual values. The indices refer to the order of
    // the cases table and must follow it if rows are moved.
    MIX_GLOBALS globals;
    WriteAll(File("old.cvp"), cases[0].file);
    ASSERT_TRUE(ReadInto(File("old.cvp"), tracks, globals));
    CTrackInfo* t = FirstOf(tracks);
    EXPECT_EQ(t->GetTempo(), 128.0f);
    EXPECT_EQ(t->GetTemplate().GetGridPeriod(), 1875000);
    CMarker* marker = nullptr;
    // Index 3 is the level marker: the list holds the segment, the intro, the outro and then this
    // one.
    ASSERT_TRUE(t->GetCurrentObjects()->GetAt(3)->GetMarker(&marker));
    CCVString label;
    ASSERT_EQ(marker->GetLabel(TRACKMARKER_LABEL_TEXT, &label), S_OK);
    EXPECT_EQ(label, CCVString(u"drop"));
    float value = 0.0f;
    ASSERT_EQ(marker->GetValue(TRACKMARKER_VALUE_GAIN, &value), S_OK);
    EXPECT_EQ(value, -6.0f);
    WriteAll(File("old.cvp"), cases[3].file);
    CTrackInfoContainer layered;
    ASSERT_TRUE(ReadInto(File("old.cvp"), layered, globals));
    CTrackLayer* second = nullptr;
    ASSERT_TRUE(FirstOf(layered)->GetLayers().GetLayer(1, &second));
    CSegment* s = nullptr;
    ASSERT_TRUE(second->GetObjects().GetAt(0)->GetSegment(&s));
    // The record holds 1 whole measure and a fraction of 0.25, which the reader joins to 1.25.
    EXPECT_EQ(s->GetExtension()->musicTimes[2].GetMeasures(), 1.25);
    EXPECT_EQ(s->GetExtension()->ratio, 0.5);
}

// Every cut of a good file and a batch of garbage: a failed read appends nothing and leaves
// the globals alone.
TEST_F(MixFileTest, TruncatedAndGarbageFilesLeaveNothingBehind)
{
    CTrackInfoContainer tracks;
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(tracks.Add(MakeTrack(i + 1, true)));
    MIX_GLOBALS globals;
    MIXFILE_VERSIONINFO info;
    InitMixFileVersionInfo(&info);
    const std::string good = File("good.cvp");
    ASSERT_TRUE(WriteMixFile(&info, PathOf(good), &tracks, &globals, nullptr));
    const Bytes bytes = ReadAll(good);

    std::vector<Bytes> inputs;
    // Cuts are taken every 7 bytes, starting with the empty file, so they fall inside ids, sizes
    // and bodies as well as between chunks.
    for (size_t n = 0; n < bytes.size(); n += 7)
        inputs.emplace_back(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
    // The fixed seed makes the garbage the same on every run, so a failing input can be
    // reproduced.
    std::mt19937 rng(1234);
    for (int i = 0; i < 40; ++i) {
        Bytes g(size_t(rng() % 600));
        for (BYTE& b : g)
            b = BYTE(rng());
        // Half of the random inputs, when long enough, get the first 12 bytes of the good file.
        // The reader then gets past the form check and meets the garbage deeper in, with a stored
        // size that does not fit.
        if (i % 2 && g.size() >= 12)
            std::copy(bytes.begin(), bytes.begin() + 12, g.begin()); // a plausible header
        inputs.push_back(g);
    }
    // Flipped bytes inside the good file.
    for (size_t pos = 8; pos < bytes.size(); pos += 13) {
        Bytes f = bytes;
        f[pos] ^= 0x5A;
        inputs.push_back(f);
    }

    int failures = 0;
    const std::string path = File("bad.cvp");
    for (const Bytes& in : inputs) {
        WriteAll(path, in);
        CTrackInfoContainer read;
        ASSERT_EQ(read.AddCopy(tracks.GetCount() ? FirstOf(tracks) : nullptr), S_OK);
        MIX_GLOBALS g;
        g.masterGainDb = 42.0f;
        // Success is allowed, because a flipped byte inside a number or a text can still leave a
        // readable file. Only a failed read is held to the rule: the list keeps its one earlier
        // track and the globals keep the gain of 42 and no effects.
        if (!ReadInto(path, read, g)) {
            ++failures;
            EXPECT_EQ(read.GetCount(), 1u);
            EXPECT_EQ(g.masterGainDb, 42.0f);
            EXPECT_EQ(g.effects.GetCount(), 0u);
        }
    }
    // Makes sure the checks above ran at all: if the reader accepted nearly everything, the loop
    // would pass without having tested a failure.
    EXPECT_GT(failures, 40);
    // Cut before the globals list: always a failure.
    WriteAll(path, Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2)));
    CTrackInfoContainer read;
    MIX_GLOBALS g;
    EXPECT_FALSE(ReadInto(path, read, g));
    EXPECT_EQ(read.GetCount(), 0u);
    EXPECT_FALSE(ReadInto(File("missing.cvp"), read, g));
}

// A video module that records what it is asked and can fail its track writer.
class FakeVideo : public IVideoMixFile {
public:
    // The object lives on the stack of the test, so the reference counting is a dummy: AddRef and
    // Release return 1 and nothing deletes it.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // Goes through the children until GetChildId returns false and notes the serial once per VIDT
    // chunk. The length of serials thus tells how many tracks brought their video data back.
    HRESULT ReadTrackChunks(IRiffStream* stream, LONG serial) override
    {
        DWORD id = 0;
        for (int n = 0; stream->GetChildId(n, &id); ++n) {
            if (id == CvFourCC("VIDT"))
                serials.push_back(serial);
        }
        return S_OK;
    }
    HRESULT ReadMixChunks(IRiffStream*) override
    {
        ++mixReads;
        return failMixRead ? E_FAIL : S_OK;
    }
    // Writes one VIDT chunk with a single byte. The chunk has to be closed before returning, so
    // that what the mix writer adds next does not end up inside it.
    HRESULT WriteTrackChunks(LONG, IRiffStream* stream) override
    {
        if (failTrackWrite)
            return E_FAIL;
        IArchive* a = nullptr;
        if (!stream->CreateChunk(CvFourCC("VIDT"), &a))
            return E_FAIL;
        a->Write("v", 1);
        stream->CloseChunk();
        return S_OK;
    }
    HRESULT WriteMixChunks(IRiffStream*) override { return S_OK; }

    bool failTrackWrite = false;
    bool failMixRead = false;
    int mixReads = 0;
    std::vector<LONG> serials;
};

TEST_F(MixFileTest, VideoModuleDataAndFailures)
{
    CTrackInfoContainer tracks;
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(tracks.Add(MakeTrack(i + 1, true)));
    MIX_GLOBALS globals;
    MIXFILE_VERSIONINFO info;
    InitMixFileVersionInfo(&info);
    FakeVideo video;
    const std::string path = File("video.cvp");

    video.failTrackWrite = true;
    // A failure in the video module must fail the whole save. The folder was empty before, so no
    // entries afterwards means that neither the target nor a temporary file was left.
    EXPECT_FALSE(WriteMixFile(&info, PathOf(path), &tracks, &globals, &video));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(EntriesInDir(), 0u);

    video.failTrackWrite = false;
    ASSERT_TRUE(WriteMixFile(&info, PathOf(path), &tracks, &globals, &video));
    CTrackInfoContainer read;
    MIX_GLOBALS g;
    ASSERT_TRUE(ReadInto(path, read, g, nullptr, &video));
    // Two tracks with one VIDT chunk each give two serials, while the chunks of the mix as a whole
    // are read once.
    EXPECT_EQ(video.serials.size(), 2u);
    EXPECT_EQ(video.mixReads, 1);
    ASSERT_EQ(read.GetCount(), 2u);

    // The file is the good one that was just read, so the failure comes from the module alone. The
    // tracks must then not be added to the list, even though they could be read.
    video.failMixRead = true;
    CTrackInfoContainer again;
    EXPECT_FALSE(ReadInto(path, again, g, nullptr, &video));
    EXPECT_EQ(again.GetCount(), 0u);
}

TEST_F(MixFileTest, FailedSaveKeepsTheOldFile)
{
    CTrackInfoContainer tracks;
    ASSERT_TRUE(tracks.Add(MakeTrack(1, true)));
    MIX_GLOBALS globals;
    MIXFILE_VERSIONINFO info;
    InitMixFileVersionInfo(&info);
    const std::string path = File("keep.cvp");
    ASSERT_TRUE(WriteMixFile(&info, PathOf(path), &tracks, &globals, nullptr));
    const Bytes before = ReadAll(path);
    // The second track makes the next save differ from the first. Without it, a save that did
    // replace the file would write the same bytes and the comparison below could not tell.
    ASSERT_TRUE(tracks.Add(MakeTrack(2, true)));

    for (RiffIoStep step : {RiffIoStep::Write, RiffIoStep::Sync, RiffIoStep::Rename}) {
        SCOPED_TRACE(int(step));
        // The hook is asked at each step of the save: 0 lets the step go on, an errno value makes
        // it fail. Here only the chosen step reports a full disk, so the write, the sync and the
        // rename are each tried as the point of failure.
        const RiffFaultHook hook = [step](RiffIoStep s) { return s == step ? ENOSPC : 0; };
        EXPECT_FALSE(WriteMixFile(&info, PathOf(path), &tracks, &globals, nullptr, hook));
        // The old content must survive in all three cases, including the rename, where the new
        // data has already been written. The one entry counted next is keep.cvp itself.
        EXPECT_EQ(ReadAll(path), before);
        EXPECT_EQ(EntriesInDir(), 1u); // no temporary file left behind
    }
}

} // namespace
