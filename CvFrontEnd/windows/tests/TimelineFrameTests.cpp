// The timeline pane against the fake engine with real edit copies of tracks: what it shows of
// the mix (tracks, segments, the marker table row by row), how it keeps that in step across
// rebuilds and gives every copy and plot back, how edits in the timeline land in the copies
// and reach the mix manager in one commit, the UI update codes and the status line.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <QAction>
#include <QApplication>
#include <QWheelEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>

#include <algorithm>
#include <map>
#include <memory>

#include "CCvEngineMgr.h"
#include "CItemIdList.h"
#include "CItemIdList2.h"
#include "ClipboardFormatNames.h"
#include "CTimelineFrame.h"
#include "CTrackInfo.h"
#include "DialogFactory.h"
#include "TrackDialogs.h"
#include "EngineFakes.h"
#include "FloatEdit.h"
#include "ConfirmPlaylistSize.h"
#include "FrontEndFolders.h"
#include "IEfxManager.h"
#include "KnobCtrl.h"
#include "Skin.h"
#include "SliderCtrl.h"
#include "TestCatItem.h"
#include "TrackObjTestUtil.h"
#include "UiUpdateMsg.h"
#include "VuMeters.h"
#include "seams/UiPrompts.h"
#include "seams/UrlOpener.h"

namespace {

using Calls = std::vector<std::string>;

// At 120 BPM a beat lasts half a second, so a measure of four beats is 2,000,000 microseconds.
// Expected times below follow from it: 0.25 measures is 500000 and 1.5 measures is 3000000.
constexpr LONGLONG kMeasureUs = 2000000;  // the fake master map: 120 BPM from mix time 0

// A plot that answers one level everywhere and counts its references.
class FakePlot final : public ITrackPlot {
public:
    // Clears the out pointer before refusing, as COM asks, so a caller that ignores the result
    // finds null and not a stale pointer.
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        if (ppv)
            *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++refs); }
    // Never deletes: the plot is a member of the fixture, and the count is there to be compared.
    ULONG Release() override { return ULONG(--refs); }
    // The span asked for plays no part in the answer, so every level a caller collects is the same
    // and can be checked without any audio.
    HRESULT GetLevel(INT64, INT64, BOOL, BYTE* out, BOOL* crossed) override
    {
        *out = level;
        *crossed = FALSE;
        return S_OK;
    }
    HRESULT GetCatalogId(ULONG* out) override
    {
        *out = 0;
        return S_OK;
    }
    // Starts at 0 and not at 1, because the fixture owns the object without counting itself. Zero
    // therefore means that every reference handed out has come back.
    int refs = 0;
    // On the 0..1 scale of the segment plot this is 51 / 255 = 0.2.
    BYTE level = 51;
};

// An effect chain that logs what the pane asks of it: its instances are listed, a new one
// gets the next number.
class FakeEffectChain final : public IEfxManager {
public:
    // Keeps only a reference to the log, so the log must outlive the chain. The tests pass the
    // fixture's engine log, which puts chain calls and mix manager calls in one sequence.
    explicit FakeEffectChain(FakeEngineLog& log) : m_log(log) {}
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        if (ppv)
            *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override { return ULONG(--refs); }
    HRESULT GetAvailableEffect(int, int*, CCVString*, CCVString*) override { return E_NOTIMPL; }
    // Position is an index into the list, not an instance number. A position past the end fails
    // and leaves the out value alone, which ends a caller's walk over the chain.
    HRESULT EnumEffectInstances(int position, CCVString*, int* instance, int) override
    {
        m_log.Add("EnumEffectInstances");
        if (position < 0 || size_t(position) >= instances.size())
            return E_FAIL;
        *instance = instances[size_t(position)];
        return S_OK;
    }
    // Hands out the number and lists it at once, so a later enumeration finds it. The first effect
    // added becomes 40, the second 41.
    HRESULT AddEffect(int plugin, IEfxSettings*, int* instance) override
    {
        m_log.Add("AddEffect " + std::to_string(plugin));
        *instance = next;
        instances.push_back(next++);
        return S_OK;
    }
    HRESULT RemoveEffect(int) override { return E_NOTIMPL; }
    BOOL MoveEffect(int, int) override { return FALSE; }
    HRESULT SyncFromHost() override { return E_NOTIMPL; }
    HRESULT ReapplyEffects() override { return E_NOTIMPL; }
    HRESULT IsModified() override { return E_NOTIMPL; }
    HRESULT SetEffectOption(int) override { return E_NOTIMPL; }
    // The state is only logged, not kept; tests read it back as text such as "SetEffectState 41
    // 0".
    HRESULT SetEffectState(int instance, int state) override
    {
        m_log.Add("SetEffectState " + std::to_string(instance) + " " + std::to_string(state));
        return S_OK;
    }
    HRESULT GetEffectValues(int, int*, int*) override { return E_NOTIMPL; }
    HRESULT SetEffectValues(int, int) override { return E_NOTIMPL; }
    HRESULT CommitEffects() override { return E_NOTIMPL; }
    HRESULT SetEffectMode(int) override { return E_NOTIMPL; }
    HRESULT SetEffectRange(int, int, int, int, int, int) override { return E_NOTIMPL; }
    HRESULT SetEffectParameter(int, int, float, int, int) override { return E_NOTIMPL; }
    HRESULT SetEffectParameters(int, int, int, int) override { return E_NOTIMPL; }
    HRESULT GetEffectParameter(int, int, float*, CCVString*, CCVString*, CCVString*) override { return E_NOTIMPL; }

    std::vector<int> instances;
    int next = 40;
    int refs = 0;

private:
    FakeEngineLog& m_log;
};

// Walks by index until GetAt stops answering S_OK, so the list's order is kept. A null list gives
// an empty vector.
std::vector<LONG> Ids(IItemIdList* list)
{
    std::vector<LONG> out;
    LONG id = 0;
    for (LONG i = 0; list && list->GetAt(i, &id) == S_OK; ++i)
        out.push_back(id);
    return out;
}

// A 10 s, 120 BPM track whose first layer plays source time at mix time + offset, with no
// markers of its own.
CTrackInfo* MakeTrack(LONG trackId, LONG editId, LONG catalogId, LONGLONG offset = 0)
{
    // Created with one reference, which is given back below once the track has been initialised
    // from the item.
    auto* item = new CTestCatItem(CCVString(u"/music/a.wav"));
    item->SetCatalogId(catalogId);
    // 441000 samples at 44100 a second make the 10 s, which are 5 measures on the fake master map.
    item->SetFormat(441000, 44100);
    item->SetBpm(120.0f);
    // The caller receives the track with its first reference. MakeCopy passes it on, and the
    // fixture's list of copies keeps it until the destructor.
    auto* track = new CTrackInfo;
    EXPECT_EQ(track->InitFromCatalogItem(item), S_OK);
    item->Release();
    CTrackLayer* layer = nullptr;
    EXPECT_TRUE(track->GetFirstLayer(&layer));
    std::vector<LONGLONG> none;
    // With an empty beat list the map is laid out from the measure length alone, so the beats fall
    // at regular places that a test can work out by hand.
    layer->GetBeatMap().BuildFromBeatList(none, 0, track->GetDuration(), MeasureLengthFromBpm(120.0f), 0);
    // Rate 1.0 keeps mix time and source time equally long; only the offset separates them. With
    // 250000, mix time 600000 is source time 350000.
    layer->GetBeatMap().PlaceAtRate(offset, 0, 1.0);
    // The track's own musical time: a measure every 2 s from the file's start.
    track->GetBeatMap().BuildFromBeatList(none, 0, track->GetDuration(), MeasureLengthFromBpm(120.0f), 0);
    // Leaves no markers but those a test adds, so the marker lists and object numbers can be
    // predicted.
    track->RemoveAllMarkers();
    track->SetTrackId(trackId);
    track->SetEditId(editId);
    track->SetStyleFlagsWord(TRACKSTYLE_PRIMARY | 1);
    return track;
}

// Source is a time in the track's own file, not in the mix. The marker has no predictable id until
// MakeCopy numbers the objects, so ids are looked up afterwards with MarkerId.
void AddMarker(CTrackInfo& track, LONGLONG source, DWORD kind, float value, DWORD property = 0)
{
    trackobjtest::Add(*track.GetCurrentObjects(), trackobjtest::NewMarker(source, kind, value, property));
}

// The id of the index-th marker of the kinds.
LONG MarkerId(CTrackInfo& track, DWORD kinds, int index = 0)
{
    ITrackMarker* marker = nullptr;
    // The cast selects the edit interface of the track. A successful call hands out a reference,
    // which is released below once the id has been read; no match gives -1.
    if (static_cast<ITrackEditItem&>(track).GetMarker(index, kinds, &marker) != S_OK)
        return -1;
    LONG id = -1;
    marker->GetId(&id);
    marker->Release();
    return id;
}

// Finds the object by id and then asks it for the marker interface. An unknown id records a
// failure without stopping, and the pointer returned is then null. The lookup's own reference is
// released once the marker interface has been obtained.
CSmartPtr<ITrackMarker> Marker(CTrackInfo& track, LONG id)
{
    IUnknown* object = nullptr;
    EXPECT_EQ(static_cast<ITrackEditItem&>(track).FindObjectById(id, &object), S_OK);
    void* raw = nullptr;
    if (object) {
        object->QueryInterface(IID_ITrackMarker, &raw);
        object->Release();
    }
    return CSmartPtr<ITrackMarker>(static_cast<ITrackMarker*>(raw));
}

// Each test drives a real pane and a real engine manager over fakes. The fakes answer from the
// fixture's plain fields (ids, failing, offsets, dress, unchanged, snap), read at the time of the
// call, so a test changes a field and then calls Rebuild. What the pane did shows in the engine
// log, the pane's own call list, the copies in made and the commits.
class TimelineFrameTest : public ::testing::Test {
protected:
    // The fakes must be registered and their answers set before the manager creates the engine and
    // the pane is attached, since both may ask for interfaces and values straight away.
    TimelineFrameTest()
    {
        engine.Register(IID_IMixManager, static_cast<IMixManager*>(&mix));
        engine.Register(IID_IMasterBeatMap, static_cast<IMasterBeatMap*>(&beats));
        engine.Register(IID_ICatalog, static_cast<ICatalog*>(&catalog));
        engine.Register(IID_IPlayManagerTransport, static_cast<IPlayManager*>(&transport));
        // Two play managers stand under different interface ids. This one writes to a log of its
        // own, so its calls never appear in Log() and cannot disturb the counts and order checks
        // there.
        engine.Register(IID_IPlayManagerPerformance, static_cast<IPlayManager*>(&main));
        // The map is linear from zero: 600000 becomes 0.3 measures.
        beats.onTimeToMusicTime = [](LONGLONG t, IMusicTime* out) {
            static_cast<CMusicTime*>(out)->SetMeasures(double(t) / double(kMeasureUs));
            return S_OK;
        };
        // Rounds to the nearest microsecond, because a product such as 0.3 * 2000000 may fall just
        // under the whole number and would lose one if cut off.
        beats.onMusicTimeToTime = [](IMusicTime* in, LONGLONG* out) {
            *out = LONGLONG(std::llround(static_cast<CMusicTime*>(in)->GetMeasures() * double(kMeasureUs)));
            return S_OK;
        };
        // Captures the fixture and not the value, so setting snap later in a test takes effect at
        // the next question.
        beats.onIsSnapEnabled = [this] { return snap ? S_OK : S_FALSE; };
        beats.onGetSnapPositionType = [](int* code) {
            *code = 10;  // a quarter of a measure
            return S_OK;
        };
        // Hands out the same plot each time with one more reference, so plot.refs tells how many
        // plots the pane holds at the moment.
        catalog.onGetTrackPlot = [this](ULONG, ITrackPlot** out) {
            plot.AddRef();
            *out = &plot;
            return S_OK;
        };
        // S_FALSE past the last index ends the pane's walk over the mix. The order of ids is the
        // order of the tracks.
        mix.onGetTrackIdAt = [this](LONG index, LONG* id) {
            if (index < 0 || size_t(index) >= ids.size())
                return S_FALSE;
            *id = ids[size_t(index)];
            return S_OK;
        };
        // S_OK lets a rebuild keep the copies it has; S_FALSE makes it give them back and ask for
        // new ones. The answer is the same for every track.
        mix.onIsEditTrackUnchanged = [this](LONG, LONG) { return unchanged; };
        mix.onCreateEditTrack = [this](LONG id, CTrackInfo** out) {
            *out = nullptr;
            CTrackInfo* copy = MakeCopy(id);
            if (!copy)
                return E_FAIL;
            // A copy carries two references from here: the first belongs to made, the added one
            // goes to the pane. Copies can thus still be inspected after the pane has given them
            // back.
            made.push_back(copy);
            copy->AddRef();
            *out = copy;
            return S_OK;
        };
        // Reads the ids during the call, so nothing depends on how long the list lives afterwards.
        // Each inner vector is one commit, and every commit is expected to ask for undo.
        mix.onCommitEditTracks = [this](IItemIdList* list, BOOL undo) {
            std::vector<LONG> got;
            LONG id = 0;
            for (LONG i = 0; list->GetAt(i, &id) == S_OK; ++i)
                got.push_back(id);
            commits.push_back(got);
            EXPECT_TRUE(undo);
            return S_OK;
        };
        mgr = std::make_unique<CCvEngineMgr>(prompts, urls, dialogs, [this] { return static_cast<ICvEngine*>(&engine); });
        int error = -1;
        EXPECT_TRUE(mgr->CreateEngine(nullptr, &error, FALSE));
        // A function static loads the skin once for the whole run and not once for each test.
        static const bool skinLoaded = [] {
            LoadSkin(QCoreApplication::applicationDirPath());
            return true;
        }();
        EXPECT_TRUE(skinLoaded);
        pane = std::make_unique<CTimelineFrame>();
        pane->SetEngineMgr(mgr.get());
        // Tests that check positions from the right edge, such as 900 - 96, count on this width.
        pane->resize(900, 300);
        // Shown (off screen) so that the pane and its timeline window are laid out.
        pane->show();
        // Drops what start-up logged, so a test sees only the calls it causes itself.
        engine.Log().Clear();
        pane->ClearCalls();
    }
    // The pane goes first, because it was given a plain pointer to the manager. Only then can the
    // counts be judged: nobody but the test may still hold a plot, a copy or an engine interface.
    ~TimelineFrameTest() override
    {
        pane.reset();
        mgr.reset();
        EXPECT_EQ(plot.refs, 0);
        // Releases the reference kept in made. A result of 0 shows it was the last one, so the
        // pane gave back its own.
        for (CTrackInfo* copy : made)
            EXPECT_EQ(copy->Release(), 0u) << "the pane keeps no copy past its life";
        EXPECT_EQ(mix.References(), 0);
        EXPECT_EQ(beats.References(), 0);
        EXPECT_EQ(catalog.References(), 0);
        EXPECT_EQ(transport.References(), 0);
    }

    // The copy the mix manager makes of a track: a fresh track with the test's markers.
    CTrackInfo* MakeCopy(LONG id)
    {
        // An id listed as failing yields null, which the mix manager's answer turns into E_FAIL.
        if (std::find(failing.begin(), failing.end(), id) != failing.end())
            return nullptr;
        // Edit and catalog ids are derived from the track id so that they cannot be confused:
        // track 7 has edit id 1007 and catalog id 507. An entry in offsets wins over the common
        // layerOffset.
        CTrackInfo* copy = MakeTrack(id, 1000 + id, 500 + id, offsets.count(id) ? offsets[id] : layerOffset);
        // Must come before the numbering, or the test's own markers would get no ids.
        if (dress)
            dress(*copy);
        // Numbers start afresh at 100 for each copy. In the marker table test the segment takes
        // 100 and the markers follow from 101 in the order added.
        int next = 100;
        copy->NumberObjects(&next);
        return copy;
    }
    // The newest copy of the track.
    CTrackInfo* Copy(LONG id)
    {
        // Searches from the end, since made also keeps the copies that a rebuild has replaced.
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if ((*it)->GetTrackId() == id)
                return *it;
        return nullptr;
    }
    // Leaves out QueryInterface, which says nothing about the order of work. A filter must equal
    // the whole entry, arguments included, so "AddEffect 3" does not match "AddEffect 30".
    Calls Log(const std::string& only = std::string())
    {
        Calls out;
        for (const std::string& call : engine.Log().Calls())
            if (call != "QueryInterface" && (only.empty() || call == only))
                out.push_back(call);
        return out;
    }
    // Matches by the start of the entry, unlike Log, since the pane's calls carry their arguments
    // in the text.
    Calls PaneCalls(const QString& prefix)
    {
        Calls out;
        for (const QString& call : pane->Calls())
            if (call.startsWith(prefix))
                out.push_back(call.toStdString());
        return out;
    }
    // Goes through the same update code that announces a changed mix, so the status text,
    // positions and volumes are refreshed along with the tracks.
    void Rebuild() { pane->OnUiUpdate(UIUPDATE_MIX_CHANGED, 0); }

    FrontEndFolders folders{"timelineframe"};
    // Declared before the fakes below, because they take its log by reference. Members are
    // destroyed in reverse order, so the log also outlives them.
    FakeEngine engine;
    FakeMixManager mix{engine.Log()};
    FakeMasterBeatMap beats{engine.Log()};
    FakeCatalog catalog{engine.Log()};
    FakePlayManager transport{engine.Log()};
    FakeEngineLog mainLog;
    FakePlayManager main{mainLog};
    FakePlot plot;
    bool snap = false;
    LONGLONG layerOffset = 0;
    // Offsets for single tracks by id, in microseconds of mix time.
    std::map<LONG, LONGLONG> offsets;
    HRESULT unchanged = S_OK;
    std::vector<LONG> ids;
    std::vector<LONG> failing;
    // Run on each new copy, so a copy made after a rebuild carries the same markers as the one
    // before it.
    std::function<void(CTrackInfo&)> dress;
    std::vector<CTrackInfo*> made;
    std::vector<std::vector<LONG>> commits;
    ScriptedUiPrompts prompts;
    // Answers success without opening anything.
    UrlOpener urls{QString(), [](const QUrl&) { return true; }};
    DialogFactory dialogs;
    std::unique_ptr<CCvEngineMgr> mgr;
    std::unique_ptr<CTimelineFrame> pane;
};

}  // namespace

// Compares chosen palette entries with the skin colour each should be filled from.
TEST(TimelineFramePalette, EntriesComeFromTheirSkinColours)
{
    LoadSkin(QCoreApplication::applicationDirPath());
    CColor palette[kTlPaletteSize];
    CTimelineFrame::FillPalette(palette);
    const struct {
        int entry, skin;
    } cases[] = {{0, 50}, {13, 90}, {50, 98}, {77, 102}, {64, 154}, {72, 84}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(COLORREF(palette[c.entry]), GetSkinColor(c.skin));
    }
    // The skin's colours differ, so a run starting one colour off would show.
    EXPECT_NE(GetSkinColor(50), GetSkinColor(51));
}

TEST_F(TimelineFrameTest, MarkerTableIsLoadedRowByRowAndOtherLanesAreHidden)
{
    // One marker for each row of the table, with times chosen so that the measures come out as
    // short numbers.
    dress = [](CTrackInfo& t) {
        // Selects the lane that is shown. Its pair matches the property word (11 << 12) | 3: the
        // instance in the upper bits, the parameter in the low 12.
        t.SetAutomationLane(11, 3);
        AddMarker(t, 1000000, 0x1, 0.0f);                           // intro anchor
        AddMarker(t, 2000000, 0x80, -6.0f);                         // volume kind 0x80
        AddMarker(t, 2500000, 0x20, -3.0f);                         // another volume kind
        AddMarker(t, 3000000, 0x10000, 2.0f);                       // treble
        AddMarker(t, 4000000, 0x100000, 128.0f);                    // tempo: read as value 2
        AddMarker(t, 5000000, MARKER_KIND_EFFECT, 0.25f, (11u << 12) | 3u);
        AddMarker(t, 5500000, MARKER_KIND_EFFECT, 0.75f, (12u << 12) | 3u);  // another lane
        t.AddMarkerAtSourceTime(6000000, MARKER_KIND_LABEL, nullptr);
    };
    ids = {7};
    Rebuild();
    ASSERT_NE(Copy(7), nullptr);
    EXPECT_EQ(PaneCalls("SetMarkers"),
              Calls({"SetMarkers 7 0x1 101@0.5=0", "SetMarkers 7 0x200 104@1.5=2",
                           "SetMarkers 7 0x40000 105@2=128", "SetMarkers 7 0x100 103@1.25=-3",
                           "SetMarkers 7 0x10000100 102@1=-6", "SetMarkers 7 0x1000 108@3=0'1'",
                           "SetMarkers 7 0x100000 106@2.5=0.25[11/3]"}));
    EXPECT_EQ(PaneCalls("AddTrack").size(), 1);
    // Segment 100 on layer 0 runs from measure 0 to 5, the whole 10 s.
    EXPECT_EQ(PaneCalls("AddSegment"), Calls({"AddSegment 7 0 100 0 5 8"}));
}

// Three rebuilds cover the cases one by one: first load with a failing track, nothing changed,
// then one track changed while another has left the mix.
TEST_F(TimelineFrameTest, RebuildKeepsUnchangedCopiesReplacesChangedOnesAndGivesBackTheRest)
{
    ids = {7, 8, 9};
    failing = {9};
    Rebuild();
    EXPECT_EQ(pane->ShownTracks().size(), 2u) << "a track without an edit copy is not shown";
    // Track 9 is asked for as well; its failure costs only that track.
    EXPECT_EQ(Log("CreateEditTrack").size(), 3u);
    // A plot is held for each track shown, so the failed one has none.
    EXPECT_EQ(plot.refs, 2);

    engine.Log().Clear();
    Rebuild();
    EXPECT_TRUE(Log("CreateEditTrack").size() == 1u) << "only the track that failed is asked again";
    EXPECT_TRUE(Log("ReleaseEditTrack").empty());

    engine.Log().Clear();
    failing.clear();
    ids = {8};
    unchanged = S_FALSE;
    pane->ClearCalls();
    Rebuild();
    // 8 changed: its copy is given back and made afresh; 7 left the mix.
    EXPECT_EQ(Log("ReleaseEditTrack").size(), 2u);
    // One new copy for track 8. Track 7 is no longer listed and is not asked for.
    EXPECT_EQ(Log("CreateEditTrack").size(), 1u);
    // Only track 7's plot goes back. Track 8 keeps its plot although its copy is replaced, which
    // leaves one reference at the end.
    EXPECT_EQ(Log("ReleaseTrackPlot").size(), 1u);
    const Calls removed = PaneCalls("RemoveTrack");
    // Searches the list and does not compare it whole, since replacing track 8 may remove and add
    // it again.
    EXPECT_NE(std::find(removed.begin(), removed.end(), "RemoveTrack 7"), removed.end());
    EXPECT_EQ(pane->ShownTracks().size(), 1u);
    EXPECT_EQ(plot.refs, 1);

    // Destroying the pane here and not in the destructor lets the log show that the last copy and
    // plot are returned through the mix manager.
    engine.Log().Clear();
    pane.reset();
    EXPECT_EQ(Log("ReleaseEditTrack").size(), 1u);
    EXPECT_EQ(Log("ReleaseTrackPlot").size(), 1u);
}

TEST_F(TimelineFrameTest, AnchorMoveSnapsInTheTracksOwnTimeOnlyWithSnapping)
{
    dress = [](CTrackInfo& t) { AddMarker(t, 1000000, 0x1, 0.0f); };
    // The track starts 250 ms into the mix, so its grid is not the mix's grid.
    layerOffset = 250000;
    ids = {7};
    // The first pass snaps, the second does not; both begin with the anchor at 1000000 in a fresh
    // copy.
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        snap = on;
        Rebuild();
        CTrackInfo* copy = Copy(7);
        ASSERT_NE(copy, nullptr);
        const LONG id = MarkerId(*copy, 0x1);
        const CMusicTime dropped(0.3);  // mix 600 ms = source 350 ms; the grid is every 500 ms
        pane->OnItemValueChanged(id, &dropped, 0.0f, nullptr);
        LONGLONG t = 0;
        Marker(*copy, id)->GetTime(&t);
        // Source 350000 goes to the nearest half second, 500000. Snapping on the mix's grid would
        // have moved 600000 to 500000 there, which is source 250000 and a different place in the
        // file.
        EXPECT_EQ(t, on ? 500000 : 350000);
        // Moving the anchor also sets its parameter word to 1, with or without snapping.
        LONG word = 0;
        Marker(*copy, id)->GetParam(TRACKMARKER_PARAM_WORD, &word);
        EXPECT_EQ(word, 1);
        // Finishes the edit before the rebuild of the next pass replaces the copy.
        pane->OnEditsDone();
        unchanged = S_FALSE;  // the next rebuild makes a fresh copy
    }
}

TEST_F(TimelineFrameTest, ValueEditsLandInTheCopyAndReachTheMixInOneCommit)
{
    // One marker of each sort that stores its value differently: a gain, an effect parameter and a
    // label with text.
    dress = [](CTrackInfo& t) {
        t.SetAutomationLane(11, 3);
        AddMarker(t, 2000000, 0x80, -6.0f);
        AddMarker(t, 5000000, MARKER_KIND_EFFECT, 0.25f, (11u << 12) | 3u);
        t.AddMarkerAtSourceTime(6000000, MARKER_KIND_LABEL, nullptr);
    };
    ids = {7};
    Rebuild();
    CTrackInfo* copy = Copy(7);
    ASSERT_NE(copy, nullptr);
    const LONG volume = MarkerId(*copy, 0x80), effect = MarkerId(*copy, MARKER_KIND_EFFECT),
               label = MarkerId(*copy, MARKER_KIND_LABEL);
    // A null time marks an edit of the value alone. Numbers travel in the float, while a label
    // uses the text pointer and its float is ignored.
    pane->OnItemValueChanged(volume, nullptr, -4.0f, nullptr);
    pane->OnItemValueChanged(effect, nullptr, 0.75f, nullptr);
    QString text = QStringLiteral("Chorus");
    pane->OnItemValueChanged(label, nullptr, 0.0f, &text);
    pane->OnItemValueChanged(4242, nullptr, 1.0f, nullptr);  // nobody holds it: ignored
    EXPECT_TRUE(commits.empty()) << "nothing reaches the mix before the drag ends";

    float value = 0.0f;
    Marker(*copy, volume)->GetValue(TRACKMARKER_VALUE_GAIN, &value);
    EXPECT_FLOAT_EQ(value, -4.0f);
    Marker(*copy, effect)->GetValue(TRACKMARKER_VALUE_EFFECT, &value);
    EXPECT_FLOAT_EQ(value, 0.75f);
    CCVString stored;
    Marker(*copy, label)->GetLabel(TRACKMARKER_LABEL_TEXT, &stored);
    EXPECT_EQ(QString::fromUtf16(stored.GetText(), stored.GetLength()), text);
    LONGLONG t = 0;
    Marker(*copy, volume)->GetTime(&t);
    EXPECT_EQ(t, 2000000) << "a value edit without a time leaves the time";

    // The second call finds nothing left to send, so ending a drag twice still makes one commit.
    pane->OnEditsDone();
    pane->OnEditsDone();
    ASSERT_EQ(commits.size(), 1u);
    // The list holds the edit id, 1000 + 7, not the track id.
    EXPECT_EQ(commits[0], std::vector<LONG>({1007}));

    // The value editor offers the gain range; an effect parameter stays within 0..1.
    pane->OnItemValueChanged(effect, nullptr, 5.0f, nullptr);
    // 5.0 is cut to the upper limit before it is stored in the copy.
    Marker(*copy, effect)->GetValue(TRACKMARKER_VALUE_EFFECT, &value);
    EXPECT_FLOAT_EQ(value, 1.0f);
}

// Cropping the left edge by 0.25 measures moves the segment's start and the file offset by the
// same 500000. If only the start moved, the remaining audio would slide to the right.
TEST_F(TimelineFrameTest, LeftEdgeCropMovesStartAndFileOffsetAlike)
{
    ids = {7};
    Rebuild();
    CTrackInfo* copy = Copy(7);
    ASSERT_NE(copy, nullptr);
    ITrackRange* range = nullptr;
    ASSERT_EQ(static_cast<ITrackEditItem*>(copy)->GetRange(0, 3, &range), S_OK);
    LONG id = 0;
    range->GetId(&id);
    const CMusicTime start(0.25), end(2.5), zero, shift(0.25);
    // The last four values are changes to the segment's own settings; only the third is not zero,
    // and it arrives as the file offset checked below.
    pane->OnSegmentChanged(id, &start, &end, nullptr, &zero, &zero, &shift, &zero);
    LONGLONG s = 0, e = 0, offset = 0;
    range->GetStart(&s);
    range->GetEnd(&e);
    range->GetTime(TRACKRANGE_TIME_FILEOFFSET, &offset);
    range->Release();
    EXPECT_EQ(s, 500000);
    EXPECT_EQ(e, 5000000);
    EXPECT_EQ(offset, 500000) << "the audio under the rest of the segment stays in place";
    pane->OnEditsDone();
    ASSERT_EQ(commits.size(), 1u);
}

// The slider runs against the code's value: 0 puts it at 1 and 127 at 0. The zoom level runs
// against the slider, from 0 at the top to 14 at the bottom.
TEST_F(TimelineFrameTest, ZoomCodesMoveTheSlider)
{
    const struct {
        LONG code;
        ULONG value;
        float slider;
        float level;
    } cases[] = {
        {UIUPDATE_ZOOM_SET, 0, 1.0f, 0.0f},
        {UIUPDATE_ZOOM_SET, 127, 0.0f, 14.0f},
        {UIUPDATE_ZOOM_SET, 200, 1.0f, 0.0f},  // the unsigned difference is huge: clamped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // With 200 the difference 127 - 200 wraps in unsigned arithmetic to a number above four
        // billion, so the slider ends at 1 and not at 0.
        pane->OnUiUpdate(c.code, c.value);
        EXPECT_FLOAT_EQ(pane->ZoomSliderPos(), c.slider);
        EXPECT_FLOAT_EQ(pane->Timeline().GetZoomLevel(), c.level);
    }
    pane->OnUiUpdate(UIUPDATE_ZOOM_SET, 127);
    pane->OnUiUpdate(UIUPDATE_ZOOM_STEP, 1);
    // Starting from slider 0, one step up leaves it at exactly one step, within float rounding.
    EXPECT_NEAR(pane->ZoomSliderPos(), CTimelineFrame::kZoomStep, 1e-4);
    pane->OnUiUpdate(UIUPDATE_ZOOM_STEP, 0);
    // The first step back already reaches 0; this one would go below and must be held there.
    pane->OnUiUpdate(UIUPDATE_ZOOM_STEP, 0);
    EXPECT_FLOAT_EQ(pane->ZoomSliderPos(), 0.0f);
    pane->Timeline().SetZoomLevel(7.0f);
    // Here the timeline's level leads and the slider follows: 7 is half of 14, so the slider
    // stands at 0.5.
    pane->OnUiUpdate(UIUPDATE_ZOOMCHANGED, 0);
    EXPECT_FLOAT_EQ(pane->ZoomSliderPos(), 0.5f);
}

TEST_F(TimelineFrameTest, LayingOutThePaneOpensNoTipWithoutThePointerOverIt)
{
    // The zoom slider's and the knobs' tools cover their whole controls, (0, 0) included;
    // being laid out and shown must not start their tips.
    pane->resize(1000, 320);
    // Delivers the events queued by the new size now, so a tip they might start would be seen by
    // the checks below.
    QCoreApplication::sendPostedEvents();
    for (CCvToolTipCtrl* tip : {&pane->ZoomSlider()->ToolTip(), &pane->MasterKnob()->ToolTip()}) {
        // A delay of -1 means that no tip is waiting, which is checked apart from whether one is
        // already open.
        EXPECT_EQ(tip->PendingDelayMs(), -1);
        EXPECT_FALSE(tip->IsShown());
    }
}

TEST_F(TimelineFrameTest, ScrollCodesMoveOneTenthOfTheView)
{
    // A long mix at a high zoom level leaves room on both sides of position 500, so the steps are
    // not cut short at an end.
    pane->Timeline().SetZoomLevel(10.0f);
    CMusicTime length(400.0);
    pane->Timeline().SetLength(&length);
    pane->Timeline().SetScrollPos(500);
    // Taken from the laid-out view and not written as a number, because the track area's width
    // depends on the skin and the layout.
    const int line = pane->Timeline().View().trackArea.Width() / 10;
    ASSERT_GT(line, 0);
    pane->OnUiUpdate(UIUPDATE_SCROLL_FORWARD, 0);
    EXPECT_EQ(pane->Timeline().View().scroll, 500 + line);
    pane->OnUiUpdate(UIUPDATE_SCROLL_BACK, 0);
    pane->OnUiUpdate(UIUPDATE_SCROLL_BACK, 0);
    // One step forward and two back leave the view one step before the start: 500 + line - 2 *
    // line.
    EXPECT_EQ(pane->Timeline().View().scroll, 500 - line);
}

TEST_F(TimelineFrameTest, CursorMovedSnapsTheTransportCursorOnlyWithSnapping)
{
    // Sets the pane's own grid and switch, not the snap field that the fake master map answers
    // from.
    pane->SetSnapGrid(10);
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        pane->SetSnapEnabled(on);
        LONGLONG cursor = -1;
        transport.onGetCursor = [](LONGLONG* out) {
            *out = 600000;  // 0.3 measures; the grid is a quarter measure
            return S_OK;
        };
        // With snapping off this is never called and cursor stays -1. The snapped time is written
        // back without notification, unlike a move made in the timeline, which notifies.
        transport.onSetCursor = [&](LONGLONG t, BOOL notify) {
            cursor = t;
            EXPECT_FALSE(notify);
            return S_OK;
        };
        pane->OnUiUpdate(UIUPDATE_CURSOR_MOVED, 0);
        // 0.3 measures lie nearer to 0.25 than to 0.5, so the transport is put at 500000. Without
        // snapping the timeline shows 0.3 and the transport is left alone.
        EXPECT_EQ(cursor, on ? 500000 : -1);
        EXPECT_DOUBLE_EQ(pane->Timeline().GetEditCursor().GetMeasures(), on ? 0.25 : 0.3);
    }
}

TEST_F(TimelineFrameTest, PositionCodesSetCursorsAndStopClearsThePlayCursor)
{
    bool playing = true;
    transport.onIsPlaying = [&](BOOL countPreview) {
        EXPECT_FALSE(countPreview);
        return playing ? S_OK : S_FALSE;
    };
    transport.onGetPlayPosition = [](LONGLONG* out) {
        *out = 3000000;
        return S_OK;
    };
    main.onGetPerformancePosition = [](LONGLONG* out) {
        *out = 1000000;
        return S_OK;
    };
    main.answers["IsPerforming"] = S_OK;
    pane->OnUiUpdate(UIUPDATE_POSITION_CHANGED, 0);
    EXPECT_EQ(pane->Timeline().PlayCursor()->m_state, 1);
    EXPECT_DOUBLE_EQ(pane->Timeline().PlayCursor()->m_time.GetMeasures(), 1.5);
    EXPECT_EQ(pane->Timeline().PerformanceCursor()->m_state, 1);
    EXPECT_DOUBLE_EQ(pane->Timeline().PerformanceCursor()->m_time.GetMeasures(), 0.5);
    playing = false;
    pane->OnUiUpdate(UIUPDATE_PLAY_STOPPED, 0);
    EXPECT_EQ(pane->Timeline().PlayCursor()->m_state, 0);
}

TEST_F(TimelineFrameTest, MixChangedRefreshesInOrder)
{
    mix.onGetMasterVolume = [](float* dB) {
        *dB = -3.0f;
        return S_OK;
    };
    pane->OnUiUpdate(UIUPDATE_MIX_CHANGED, 0);
    const Calls calls = Log();
    // Gives the place of the first call with that name, or the size of the list if there is none.
    const auto at = [&](const char* name) {
        return std::find(calls.begin(), calls.end(), name) - calls.begin();
    };
    // Status text, rebuild, positions, master tempo, volumes.
    EXPECT_LT(at("GetTotalTrackCount"), at("GetTrackIdAt"));
    EXPECT_LT(at("GetTrackIdAt"), at("IsPlaying"));
    EXPECT_LT(at("IsPlaying"), at("GetTempoAt"));
    EXPECT_LT(at("GetTempoAt"), at("GetMasterVolume"));
    // Rules out a missing call. As the places rise through the checks above, this last one being
    // in range means that the others are too.
    EXPECT_LT(at("GetMasterVolume"), std::ptrdiff_t(calls.size()));
    EXPECT_FLOAT_EQ(pane->MasterKnob()->Value(), -3.0f);
}

TEST_F(TimelineFrameTest, StatusLineOfAnEmptyMixAndPastTheEnd)
{
    // The comma expression stores the value and then returns S_OK; the short fakes below work the
    // same way.
    mix.onGetMixLength = [](LONGLONG* out) { return *out = 0, S_OK; };
    mix.onGetTotalTrackCount = [](LONG* out) { return *out = 0, S_OK; };
    // S_FALSE says that there is no play position, so the line is built from the transport's
    // cursor.
    mix.onGetPlayPosition = [](LONGLONG* out) { return *out = 0, S_FALSE; };
    transport.onGetCursor = [](LONGLONG* out) { return *out = 0, S_OK; };
    mix.onFindTrackAtTime = [](LONGLONG, LONG*, LONG*) { return E_FAIL; };
    EXPECT_EQ(pane->BuildStatusText(),
              QStringLiteral("CURRENT 00:00:00 (0)     REMAINING: 00:00:00 (0)     TOTAL 00:00:00 (0)"));

    // 3725.999999 s: fractions are dropped and not rounded, so it reads 1:02:05 and not 1:02:06.
    mix.onGetMixLength = [](LONGLONG* out) { return *out = 3725999999LL, S_OK; };  // 1:02:05
    mix.onGetTotalTrackCount = [](LONG* out) { return *out = 3, S_OK; };
    // 9000 s lie far past the end, and the track index below exceeds the three tracks. Both are
    // held at the mix's limits, so nothing remains and no negative time appears.
    mix.onGetPlayPosition = [](LONGLONG* out) { return *out = 9000000000LL, S_OK; };
    mix.onFindTrackAtTime = [](LONGLONG, LONG* id, LONG* index) { return *id = 1, *index = 5, S_OK; };
    EXPECT_EQ(pane->BuildStatusText(),
              QStringLiteral("CURRENT 01:02:05 (3)     REMAINING: 00:00:00 (0)     TOTAL 01:02:05 (3)"));
}

TEST_F(TimelineFrameTest, PreviewStreamGivesTheCueKnobAndSecondMeterAPlace)
{
    LONG preview = 1;
    mix.onHasPreviewPlayManager = [&] { return preview; };
    pane->OnUiUpdate(UIUPDATE_PREVIEW_STREAM_REMOVED, 0);
    EXPECT_FALSE(pane->CueKnob()->geometry().isEmpty());
    EXPECT_FALSE(pane->MainMeter()->geometry().isEmpty());
    // With the second meter shown the transport meter starts 96 pixels from the right edge; alone
    // it moves to 51. Hidden controls are recognised by their empty geometry.
    EXPECT_EQ(pane->TransportMeter()->geometry().left(), 900 - 96);
    preview = 0;
    pane->OnUiUpdate(UIUPDATE_PREVIEW_STREAM_REMOVED, 0);
    EXPECT_TRUE(pane->CueKnob()->geometry().isEmpty());
    EXPECT_TRUE(pane->MainMeter()->geometry().isEmpty());
    EXPECT_EQ(pane->TransportMeter()->geometry().left(), 900 - 51);
}

// The control codes are single bits, and the level bit is the code divided by 256: 256 gives 1 and
// 2048 gives 8. The code 4096 lies outside the four controls and must not reach the mix.
TEST_F(TimelineFrameTest, StripKnobsMapControlCodesToLevelBits)
{
    std::vector<LONG> controls;
    mix.onSetStripLevelAtPlayPosition = [&](DWORD flags, LONG strip, LONG control, float, LONG relative) {
        EXPECT_EQ(flags, 2u);
        EXPECT_EQ(strip, 1);
        EXPECT_EQ(relative, 0);
        controls.push_back(control);
        return S_OK;
    };
    for (int code : {256, 512, 1024, 2048, 4096})
        pane->OnKnobChanged(1, code, -2.0f);
    EXPECT_EQ(controls, std::vector<LONG>({1, 2, 4, 8}));
}

// ---- commands

TEST_F(TimelineFrameTest, VolumeKeyAddsAMarkerOnlyToTheSelectedTrackUnderTheCursor)
{
    // Track 7 covers 0 to 10 s and track 8 covers 20 to 30 s, so a cursor at 2 s can hit only one
    // of them.
    offsets[8] = 20000000;  // track 8 plays from 20 s
    ids = {7, 8};
    Rebuild();
    // Leaves the copies made by the rebuild out of the counts below.
    engine.Log().Clear();
    pane->Timeline().View().selectedTracks = {7, 8};
    pane->Timeline().SetEditCursor(CMusicTime(1.0));  // 2 s: inside track 7 only
    ASSERT_TRUE(pane->OnCommand(tl_cmd::kAddVolumeMarker));
    // The command makes working copies of both selected tracks in order to find out which one lies
    // under the cursor.
    EXPECT_EQ(Log("CreateEditTrack").size(), 2u);
    EXPECT_EQ(Log("ReleaseEditTrack").size(), 2u) << "every copy made for the command is given back";
    ASSERT_EQ(commits, std::vector<std::vector<LONG>>({{1007}}));
    // The copies were made in the order of the selection, 7 then 8, so track 7's is the last but
    // one.
    CTrackInfo* committed = made[made.size() - 2];
    ASSERT_EQ(committed->GetTrackId(), 7);
    ITrackMarker* marker = nullptr;
    ASSERT_EQ(static_cast<ITrackEditItem*>(committed)->GetMarker(0, 0x8000, &marker), S_OK);
    LONGLONG t = 0;
    marker->GetTime(&t);
    marker->Release();
    // Track 7 has no offset, so the marker's source time equals the mix time of the cursor.
    EXPECT_EQ(t, 2000000);
}

TEST_F(TimelineFrameTest, EffectMarkerNeedsTheLanesEffectInTheTracksChain)
{
    FakeEffectChain chain(engine.Log());
    // The pane receives the chain with a reference of its own. The pointer travels as void, so it
    // is cast to the exact interface first.
    mix.onGetEffectChain = [&](LONG, void** out) {
        chain.AddRef();
        *out = static_cast<IEfxManager*>(&chain);
        return S_OK;
    };
    dress = [](CTrackInfo& t) { t.SetAutomationLane(40, 2); };
    ids = {7};
    Rebuild();
    pane->Timeline().View().selectedTracks = {7};
    pane->Timeline().SetEditCursor(CMusicTime(1.0));
    pane->OnCommand(tl_cmd::kAddEffectMarker);
    EXPECT_TRUE(commits.empty()) << "the chain holds no instance 40 yet";
    // Instance 40 comes second, so the search has to go on past the first instance to find it.
    chain.instances = {39, 40};
    pane->OnCommand(tl_cmd::kAddEffectMarker);
    ASSERT_EQ(commits.size(), 1u);
    ITrackMarker* marker = nullptr;
    ASSERT_EQ(static_cast<ITrackEditItem*>(made.back())->GetMarker(0, MARKER_KIND_EFFECT, &marker), S_OK);
    // The marker's word is built from the lane: instance 40 in the upper 20 bits and parameter 2
    // in the lower 12.
    LONG key1 = 0, key2 = 0;
    marker->GetParam(TRACKMARKER_PARAM_HIGH20, &key1);
    marker->GetParam(TRACKMARKER_PARAM_LOW12, &key2);
    marker->Release();
    EXPECT_EQ(key1, 40);
    EXPECT_EQ(key2, 2);
    // Both commands have given the chain back, including the one that stopped without adding a
    // marker.
    EXPECT_EQ(chain.refs, 0);
}

TEST_F(TimelineFrameTest, DeleteAndReverseWithTracksOrNothingSelected)
{
    std::vector<std::string> calls;
    mix.onDeleteTracks = [&](IItemIdList* list) {
        calls.push_back("DeleteTracks " + std::to_string(Ids(list).size()));
        return S_OK;
    };
    mix.onReverseTimeRange = [&](IItemIdList* list, LONGLONG a, LONGLONG b) {
        calls.push_back("ReverseTimeRange " + std::to_string(Ids(list).size()) + " " + std::to_string(a) + " " +
                        std::to_string(b));
        return S_OK;
    };
    // Without a selection the commands return before any list is made for the mix.
    pane->OnCommand(cmd::kEditClear);
    pane->OnCommand(tl_cmd::kReverse);
    EXPECT_TRUE(calls.empty()) << "nothing selected: nothing happens";
    pane->Timeline().View().selectedTracks = {7, 8};
    pane->OnCommand(cmd::kEditClear);
    pane->OnCommand(tl_cmd::kReverse);
    pane->OnCommand(cmd::kEditCut);  // nothing to copy: the tracks go
    // Reverse is given 0 and 0 when tracks are selected without a range. Cut falls back to
    // deleting the tracks, so nothing is copied first.
    EXPECT_EQ(calls, Calls({"DeleteTracks 2", "ReverseTimeRange 2 0 0", "DeleteTracks 2"}));
    EXPECT_TRUE(Log("CopyTimeRange").empty());
}

TEST_F(TimelineFrameTest, TrackDialogsOpenForTheFirstSelectedTrack)
{
    ids = {7, 8};
    Rebuild();
    QVariantMap settings, tweaks;
    // Storing the arguments is what shows that a dialog opened; an empty map means that it did
    // not.
    dialogs.Register(kDialogTrackSettings, [&](QWidget*, const QVariantMap& v) { return settings = v, DialogResult{}; });
    dialogs.Register(kDialogTweaks, [&](QWidget*, const QVariantMap& v) { return tweaks = v, DialogResult{}; });
    pane->OnCommand(tl_cmd::kTrackSettings);
    pane->OnCommand(tl_cmd::kTweaks);
    EXPECT_TRUE(settings.isEmpty() && tweaks.isEmpty()) << "nothing selected";
    // Track 8 is selected first but comes second in the mix, which separates the order of
    // selection from the order of tracks.
    pane->Timeline().View().selectedTracks = {8, 7};
    pane->OnCommand(tl_cmd::kTrackSettings);
    pane->OnCommand(tl_cmd::kTweaks);
    EXPECT_EQ(settings.value("trackId").toInt(), 8);
    EXPECT_EQ(tweaks.value("trackId").toInt(), 8);
    // The catalog id comes from the track's copy: 500 + 8.
    EXPECT_EQ(tweaks.value("catalogId").toInt(), 508);
}

TEST_F(TimelineFrameTest, RangeCommandsUseTheRangeInMixTime)
{
    ids = {7};
    Rebuild();
    CCvTimelineCtrl& tl = pane->Timeline();
    // Drag out a range over the track's strip.
    const RECT strip = tl.Strip(0)->GetRect();
    int x0 = 0, x1 = 0;
    ASSERT_TRUE(tl.TimeToX(CMusicTime(0.5), &x0));
    ASSERT_TRUE(tl.TimeToX(CMusicTime(1.5), &x1));
    const int y = (strip.top + strip.bottom) / 2;
    tl.OnLButtonDown(0, x0, y);
    tl.OnMouseMove(x0 + 20, y);
    tl.OnMouseMove(x1, y);
    tl.OnLButtonUp(0, x1, y);
    CMusicTime s, e;
    // Reads back the range really selected. Whole pixels need not fall exactly on 0.5 and 1.5
    // measures, so the expected times are worked out from this range.
    ASSERT_TRUE(tl.GetRange(&s, &e));
    LONGLONG from = -1, to = -1;
    std::vector<LONG> tracks;
    mix.onDeleteTimeRange = [&](IItemIdList* list, LONGLONG a, LONGLONG b) {
        tracks = Ids(list);
        from = a;
        to = b;
        return S_OK;
    };
    mix.onCopyTimeRange = [](IItemIdList*, LONGLONG, LONGLONG) { return S_OK; };
    engine.Log().Clear();
    // Cut copies the range and then deletes it, and both the copy and the delete are checked.
    pane->OnCommand(cmd::kEditCut);
    EXPECT_EQ(Log("CopyTimeRange").size(), 1u);
    EXPECT_EQ(from, LONGLONG(std::llround(s.GetMeasures() * kMeasureUs)));
    EXPECT_EQ(to, LONGLONG(std::llround(e.GetMeasures() * kMeasureUs)));
    EXPECT_LT(from, to);
    EXPECT_EQ(tracks, std::vector<LONG>(tl.View().selectedTracks.begin(), tl.View().selectedTracks.end()));
    EXPECT_FALSE(tl.GetRange(&s, &e)) << "the deleted range is no longer selected";
}

// Each condition is withheld in turn while the other holds, so that neither can stand in for the
// other.
TEST_F(TimelineFrameTest, PasteNeedsAnEditCursorAndTrackObjectsOnTheClipboard)
{
    pane->Timeline().View().selectedTracks = {7};
    LONGLONG at = -1;
    mix.onPasteTrackObjects = [&](IItemIdList*, LONGLONG t) { return at = t, S_OK; };
    mix.answers["CanPasteTrackObjects"] = S_OK;
    pane->OnCommand(cmd::kEditPaste);
    EXPECT_EQ(at, -1) << "no edit cursor";
    pane->Timeline().SetEditCursor(CMusicTime(2.0));
    mix.answers["CanPasteTrackObjects"] = S_FALSE;
    pane->OnCommand(cmd::kEditPaste);
    EXPECT_EQ(at, -1) << "nothing to paste";
    mix.answers["CanPasteTrackObjects"] = S_OK;
    pane->OnCommand(cmd::kEditPaste);
    // The cursor at 2.0 measures reaches the mix as 4000000.
    EXPECT_EQ(at, 4000000);
}

TEST_F(TimelineFrameTest, RulerMenusOfferTempoItemsOrTheMarksEditAndDelete)
{
    std::vector<std::vector<int>> shown;
    // Takes the place of showing the menu, so nothing waits for a user. Each action carries its
    // command code as data, which identifies it without the menu text.
    pane->runMenu = [&](QMenu* menu, const QPoint&) {
        std::vector<int> items;
        for (QAction* a : menu->actions())
            items.push_back(a->data().toInt());
        shown.push_back(items);
        // Triggers the last item only in the menu for a mark, so the tempo menu is looked at
        // without effect.
        if (items.back() == tl_cmd::kDeleteRulerMark)
            menu->actions().back()->trigger();
    };
    std::vector<LONG> deleted;
    mix.onDeleteTrackObjects = [&](IItemIdList* list) { return deleted = Ids(list), S_OK; };
    const CMusicTime at(3.0);
    // Mark id 0 stands for an empty place on the ruler and brings the tempo items; 57 is a mark,
    // and the same id must arrive in the delete list.
    pane->OnRulerContextMenu(10, 10, &at, 0);
    pane->OnRulerContextMenu(10, 10, &at, 57);
    EXPECT_EQ(shown, std::vector<std::vector<int>>({{tl_cmd::kAddTempoMarker, tl_cmd::kAddOriginalTempoMarker},
                                                    {tl_cmd::kEditRulerMark, tl_cmd::kDeleteRulerMark}}));
    EXPECT_EQ(deleted, std::vector<LONG>({57}));
}

TEST_F(TimelineFrameTest, TrackMenuEnablesItemsBySelectionAndClipboard)
{
    std::map<int, bool> enabled;
    pane->runMenu = [&](QMenu* menu, const QPoint&) {
        for (QAction* a : menu->actions())
            enabled[a->data().toInt()] = a->isEnabled();
    };
    mix.answers["CanPasteTrackObjects"] = S_OK;
    // The last argument chooses the menu: FALSE for a plain place on the track, TRUE for one
    // inside a range.
    pane->OnTrackContextMenu(10, 10, 7, FALSE);
    EXPECT_FALSE(enabled[cmd::kEditCut]);
    EXPECT_TRUE(enabled[cmd::kEditPaste]);
    EXPECT_TRUE(enabled[tl_cmd::kAddVolumeMarker]);
    EXPECT_TRUE(enabled[tl_cmd::kSplit]);
    // Forgets the first menu, so its entries cannot be taken for those of the range menu.
    enabled.clear();
    pane->OnTrackContextMenu(10, 10, 7, TRUE);
    EXPECT_FALSE(enabled[tl_cmd::kReverse]) << "range menu items wait for a selection";
    EXPECT_FALSE(enabled[tl_cmd::kDeleteVolumeMarkers]);
    pane->Timeline().View().selectedTracks = {7};
    pane->OnTrackContextMenu(10, 10, 7, TRUE);
    EXPECT_TRUE(enabled[tl_cmd::kReverse]);
    EXPECT_TRUE(enabled[cmd::kEditCopy]);
}

// Cancel discards the copies although the mix manager reports them as unchanged; a plain rebuild
// would have kept them, along with any edits not yet committed.
TEST_F(TimelineFrameTest, EscapeGivesBackEveryCopyAndShowsTheMixAfresh)
{
    ids = {7, 8};
    Rebuild();
    engine.Log().Clear();
    pane->OnCommand(tl_cmd::kCancel);
    EXPECT_EQ(Log("ReleaseEditTrack").size(), 2u);
    EXPECT_EQ(Log("ReleaseTrackPlot").size(), 2u);
    EXPECT_EQ(Log("CreateEditTrack").size(), 2u);
    EXPECT_EQ(pane->ShownTracks().size(), 2u);
    // Two plots were returned and two fetched again, so the balance is the same as before.
    EXPECT_EQ(plot.refs, 2);
}

TEST_F(TimelineFrameTest, LibraryItemsAppendAndPastAHundredAskFirst)
{
    // The count doubles as the insert position: with 12 tracks in the mix, index 12 is the place
    // after the last.
    mix.onGetTrackCount = [](LONG* n) { return *n = 12, S_OK; };
    std::vector<std::pair<size_t, LONG>> inserted;
    mix.onInsertCatalogItems = [&](IItemIdList* list, LONG at) {
        inserted.emplace_back(Ids(list).size(), at);
        return S_OK;
    };
    int asked = 0;
    bool agree = false;
    pane->confirmPlaylistSize = [&](LONG count) {
        ++asked;
        EXPECT_EQ(count, 101);
        return agree;
    };
    // Sets the drop mode before the drops. Without the control flag the items are appended, which
    // is mode 1.
    pane->DragOverItems(true, false, 200, 100);
    EXPECT_EQ(pane->DropMode(), 1);
    // 100 items need no answer; 101 are declined once, then agreed to.
    const struct {
        LONG n;
        bool answer;
    } drops[] = {{100, false}, {101, false}, {101, true}};
    for (const auto& d : drops) {
        CItemIdList list;
        for (LONG i = 0; i < d.n; ++i)
            list.Add(i);
        agree = d.answer;
        // The result is false even when the items went in; true is kept for a drop that makes
        // overlays.
        EXPECT_FALSE(pane->DropCatalogItems(&list));
    }
    // The drop of exactly 100 stays within the limit and is not asked about, although its answer
    // would have been no.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(inserted, (std::vector<std::pair<size_t, LONG>>{{100, 12}, {101, 12}}));
}

TEST_F(TimelineFrameTest, LargeDropAsksThePlaylistSizeWarningUntilItIsTurnedOff)
{
    ASSERT_EQ(OpenSettingsKey(u"Corvantide Timeline Size Tests"), 0);
    mix.onGetTrackCount = [](LONG* n) { return *n = 0, S_OK; };
    int inserted = 0;
    mix.onInsertCatalogItems = [&](IItemIdList*, LONG) { return ++inserted, S_OK; };
    int asked = 0;
    // The pane's own confirmPlaylistSize is left in place, so the question goes through the dialog
    // factory. The result accepts the drop and also sets the skip option.
    dialogs.Register(QString::fromLatin1(kDialogPlaylistSizeWarn), [&](QWidget*, const QVariantMap&) {
        ++asked;
        return DialogResult{1, {{"skip", true}}};
    });
    pane->DragOverItems(true, false, 200, 100);
    for (int drop = 0; drop < 2; ++drop) {
        CItemIdList list;
        for (LONG i = 0; i < 101; ++i)
            list.Add(i);
        (void)pane->DropCatalogItems(&list);
    }
    EXPECT_EQ(asked, 1);  // the first answer said "don't show this warning again"
    // Turning the warning off counts as agreement from then on: the second drop goes in without a
    // question.
    EXPECT_EQ(inserted, 2);
}

TEST_F(TimelineFrameTest, ControlDropMakesOverlaysAtTheDropTime)
{
    CMusicTime at;
    std::vector<LONG> items;
    mix.onInsertOverlayItems = [&](IItemIdList* list, const CMusicTime* t) {
        items = Ids(list);
        at = *t;
        return S_OK;
    };
    // The control flag switches the drop to overlays, mode 0.
    pane->DragOverItems(true, true, 400, 100);
    EXPECT_EQ(pane->DropMode(), 0);
    // Must be read before the drop, which sets the line back to -1. Using the line and not the
    // pointer's x allows for any adjustment made during the drag.
    const CMusicTime expected = pane->Timeline().XToTime(pane->Timeline().DropLineX());
    CItemIdList list;
    list.Add(5);
    list.Add(6);
    EXPECT_TRUE(pane->DropCatalogItems(&list));
    EXPECT_EQ(items, std::vector<LONG>({5, 6}));
    EXPECT_DOUBLE_EQ(at.GetMeasures(), expected.GetMeasures());
    EXPECT_GT(at.GetMeasures(), 0.0);
    EXPECT_EQ(pane->Timeline().DropLineX(), -1) << "the drop feedback is cleared";
    EXPECT_TRUE(Log("InsertCatalogItems").empty());
}

// Without a range the new effect is simply switched on. With a range it starts switched off, and
// markers turn it on at the start and off at the end.
TEST_F(TimelineFrameTest, PluginDropOnATrackAddsSwitchMarkersOnlyForARange)
{
    FakeEffectChain chain(engine.Log());
    mix.onGetEffectChain = [&](LONG id, void** out) {
        EXPECT_EQ(id, 7);
        chain.AddRef();
        *out = static_cast<IEfxManager*>(&chain);
        return S_OK;
    };
    ids = {7};
    Rebuild();
    CCvTimelineCtrl& tl = pane->Timeline();
    for (bool ranged : {false, true}) {
        SCOPED_TRACE(ranged);
        commits.clear();
        engine.Log().Clear();
        // Sets the drop target directly in the view, which saves a drag at exact pixel positions.
        tl.View().dropTrack = 7;
        tl.View().dropInRange = ranged ? 1 : 0;
        tl.View().rangeStart = CMusicTime(0.5);
        tl.View().rangeEnd = CMusicTime(1.5);
        pane->DropPlugin(3);
        EXPECT_EQ(Log("AddEffect 3").size(), 1u);
        ASSERT_EQ(commits, std::vector<std::vector<LONG>>({{1007}}));
        std::vector<std::string> points;
        ITrackMarker* marker = nullptr;
        // Reads the newest copy of track 7 until no further effect marker is found.
        for (int i = 0; static_cast<ITrackEditItem*>(Copy(7))->GetMarker(i, MARKER_KIND_EFFECT, &marker) == S_OK;
             ++i) {
            LONGLONG t = 0;
            float value = 0.0f;
            LONG parameter = 0, instance = 0;
            marker->GetTime(&t);
            marker->GetValue(TRACKMARKER_VALUE_EFFECT, &value);
            marker->GetParam(TRACKMARKER_PARAM_LOW12, &parameter);
            marker->GetParam(TRACKMARKER_PARAM_HIGH20, &instance);
            marker->Release();
            points.push_back(std::to_string(t) + "=" + std::to_string(int(value)) + " " + std::to_string(parameter) +
                             "/" + std::to_string(instance));
        }
        if (ranged)
            EXPECT_EQ(points, Calls({"1000000=0 4095/41", "1000000=1 4095/41", "3000000=1 4095/41",
                                     "3000000=0 4095/41"}));
        else
            EXPECT_TRUE(points.empty());
        // The chain numbers its effects from 40, so the pass without a range gets 40 and the
        // ranged one gets 41.
        EXPECT_EQ(Log("SetEffectState " + std::to_string(ranged ? 41 : 40) + (ranged ? " 0" : " 1")).size(), 1u);
        unchanged = S_OK;
    }
    EXPECT_EQ(chain.refs, 0);
}

TEST_F(TimelineFrameTest, KeysTypedIntoTheTempoEditNeverAddMarkers)
{
    ids = {7};
    Rebuild();
    pane->Timeline().View().selectedTracks = {7};
    pane->Timeline().SetEditCursor(CMusicTime(1.0));
    pane->show();
    // Key events need a window that is exposed and active, or the focus set below would not take
    // effect.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    pane->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
    // Cleared after the waits, so anything logged while the window came up is not counted.
    engine.Log().Clear();
    pane->BpmEdit()->setFocus();
    // Typed into the edit field these letters must stay there and not run the pane's key commands.
    for (Qt::Key key : {Qt::Key_V, Qt::Key_T, Qt::Key_M})
        QTest::keyClick(pane->BpmEdit(), key);
    EXPECT_TRUE(Log("CreateEditTrack").empty());
    pane->setFocus();
    QTest::keyClick(pane.get(), Qt::Key_V);
    EXPECT_EQ(Log("CreateEditTrack").size(), 1u) << "the same key on the pane adds a marker";
}

// The drag's data format decides whether a drop is possible, and the Control key decides between
// overlays and appending. The bytes are only trusted after the list has been read in full.
TEST_F(TimelineFrameTest, DragDataDecidesTheEffectAndDamagedListsDropNothing)
{
    QMimeData items, plugins, text, damaged;
    CItemIdList2 catalog(kCatalogItemIdsFormat);
    catalog.SetFromVector({5, 6});
    ASSERT_TRUE(catalog.WriteTo(&items));
    CItemIdList2 plugin(kPluginCatIdsFormat);
    plugin.SetFromVector({3});
    ASSERT_TRUE(plugin.WriteTo(&plugins));
    text.setText(QStringLiteral("5"));
    // A count of three ids over the bytes of one.
    damaged.setData(MimeTypeForFormatName(kCatalogItemIdsFormat), QByteArray("\x03\x00\x05\x00\x00\x00", 6));

    // Control gives mode 0; the same items without it give mode 1 just below.
    EXPECT_EQ(pane->OnDragOver(pane.get(), &items, MK_LBUTTON | MK_CONTROL, QPoint(400, 100)), DROPEFFECT_COPY);
    EXPECT_EQ(pane->DropMode(), 0);
    EXPECT_EQ(pane->OnDragEnter(pane.get(), &items, MK_LBUTTON, QPoint(400, 100)), DROPEFFECT_COPY);
    EXPECT_EQ(pane->DropMode(), 1);
    EXPECT_EQ(pane->OnDragOver(pane.get(), &plugins, MK_LBUTTON, QPoint(400, 100)), DROPEFFECT_COPY);
    // Plain text is refused even though its content, "5", would read as an id.
    EXPECT_EQ(pane->OnDragOver(pane.get(), &text, MK_LBUTTON, QPoint(400, 100)), DROPEFFECT_NONE);
    EXPECT_EQ(pane->OnDragScroll(pane.get(), MK_LBUTTON, QPoint(2, 2)), DROPEFFECT_NONE);

    std::vector<LONG> inserted;
    mix.onGetTrackCount = [](LONG* n) { return *n = 2, S_OK; };
    mix.onInsertCatalogItems = [&](IItemIdList* list, LONG) { return inserted = Ids(list), S_OK; };
    // The damaged data has the right format name, so only reading the list can show that ids are
    // missing. The drop then ends without inserting those that could be read.
    EXPECT_FALSE(pane->OnDrop(pane.get(), &damaged, DROPEFFECT_COPY, QPoint(400, 100)));
    EXPECT_TRUE(inserted.empty());
    // Drags over the pane again, as a real drop would, before the good list is dropped.
    pane->OnDragOver(pane.get(), &items, MK_LBUTTON, QPoint(400, 100));
    EXPECT_FALSE(pane->OnDrop(pane.get(), &items, DROPEFFECT_COPY, QPoint(400, 100))) << "appending is no overlay";
    EXPECT_EQ(inserted, std::vector<LONG>({5, 6}));
}

TEST_F(TimelineFrameTest, SplitCodeSplitsTheSelectedTracksAtTheEditCursor)
{
    std::vector<LONG> tracks;
    LONGLONG at = -1;
    mix.onSplitAtTime = [&](IItemIdList* list, LONGLONG t) {
        tracks = Ids(list);
        at = t;
        return S_OK;
    };
    pane->Timeline().View().selectedTracks = {8, 7};
    pane->Timeline().SetEditCursor(CMusicTime(1.5));
    pane->OnUiUpdate(UIUPDATE_SPLIT, 0);
    // The ids arrive in the order of selection, not sorted.
    EXPECT_EQ(tracks, std::vector<LONG>({8, 7}));
    EXPECT_EQ(at, 3000000);
}

TEST_F(TimelineFrameTest, StatusStripIsPaintedFromItsSkinPiecesWithTheText)
{
    mix.onGetMixLength = [](LONGLONG* out) { return *out = 0, S_OK; };
    mix.onGetTotalTrackCount = [](LONG* out) { return *out = 0, S_OK; };
    // Has the status text built from the empty mix before the pane is painted.
    pane->OnUiUpdate(UIUPDATE_POSITION_CHANGED, 0);
    // Paints the pane into an image, so the check does not depend on what is visible on the
    // screen.
    const QImage image = pane->grab().toImage();
    const QRect strip = pane->StatusRect();
    ASSERT_FALSE(strip.isEmpty());
    QImage left, middle;
    GetSkinBitmap(44, left);
    GetSkinBitmap(45, middle);
    ASSERT_FALSE(left.isNull());
    // Compares the lower left corner, where the strip's left piece lies and no text is drawn.
    EXPECT_EQ(image.pixelColor(strip.left(), strip.bottom()), left.pixelColor(0, strip.height() - 1));
    // The text's pixels are in the status colour, right of its left margin.
    const COLORREF c = GetSkinColor(87);
    // A COLORREF holds red in its lowest byte, then green, then blue, so the channels are taken
    // apart in that order.
    const QColor text(int(c & 0xff), int((c >> 8) & 0xff), int((c >> 16) & 0xff));
    // Counts pixels of exactly the text colour on both sides of a margin of 19 pixels. Looking at
    // the first 300 columns is enough to meet the beginning of the text.
    int textPixels = 0, leftOfMargin = 0;
    for (int y = strip.top(); y <= strip.bottom(); ++y)
        for (int x = strip.left(); x < strip.left() + 300; ++x)
            if (image.pixelColor(x, y) == text)
                (x < strip.left() + 19 ? leftOfMargin : textPixels)++;
    EXPECT_GT(textPixels, 0);
    EXPECT_EQ(leftOfMargin, 0);
}

TEST_F(TimelineFrameTest, SegmentPlotGivesOneLevelPerStepAndStopsAtTheCap)
{
    ids = {7};
    Rebuild();
    std::vector<float> values;
    const CMusicTime start(0.0), end(1.0), step(0.25);
    ASSERT_TRUE(pane->GetSegmentPlot(7, 0, &start, &end, &step, values));
    // Points at 0, 0.25 ... 1 (while below end + step): one level between each pair.
    ASSERT_EQ(values.size(), 4u);
    EXPECT_FLOAT_EQ(values[0], 51.0f / 255.0f);
    values.clear();
    EXPECT_TRUE(pane->GetSegmentPlot(99, 0, &start, &end, &step, values)) << "a track not shown has no samples";
    EXPECT_TRUE(values.empty());
    EXPECT_FALSE(pane->GetSegmentPlot(7, 5, &start, &end, &step, values)) << "no such layer";
    // A tiny step over a long span: the point count is capped.
    const CMusicTime tiny(1.0 / 65536.0), far(4.0);
    ASSERT_TRUE(pane->GetSegmentPlot(7, 0, &start, &far, &tiny, values));
    // The span would need 4 * 65536 = 262144 steps. The cap applies to the points, so again there
    // is one level fewer.
    EXPECT_EQ(values.size(), size_t(CTimelineFrame::kMaxPlotPoints - 1));
}

TEST_F(TimelineFrameTest, EditCursorMoveSetsTheTransportAndTheCurrentTracksCursor)
{
    offsets[7] = 1000000;  // the track plays from 1 s
    ids = {7};
    Rebuild();
    LONGLONG cursor = -1, trackCursor = -1;
    transport.onSetCursor = [&](LONGLONG t, BOOL notify) {
        // A move made in the timeline is announced to others, so notify is set here.
        EXPECT_TRUE(notify);
        return cursor = t, S_OK;
    };
    mix.onGetCurrentTrack = [](LONG* id) { return *id = 7, S_OK; };
    mix.onSetTrackCursor = [&](LONGLONG t) { return trackCursor = t, S_OK; };
    pane->OnEditCursorMoved(CMusicTime(1.5));  // 3 s into the mix
    EXPECT_EQ(cursor, 3000000);
    // The mix time 3000000 less the track's start at 1000000 gives 2000000 in the file.
    EXPECT_EQ(trackCursor, 2000000) << "the file position under the cursor";
}

TEST_F(TimelineFrameTest, KnobsAndWheelReachTheMixAndTheZoom)
{
    float master = 0.0f;
    mix.onSetMasterVolume = [&](float dB) { return master = dB, S_OK; };
    // The knob reports fixed-point numbers with 1048576 to the decibel, so this is -3 dB.
    emit pane->MasterKnob()->knobChanged(CTimelineFrame::kMasterKnobId, -3 * 1048576);
    EXPECT_FLOAT_EQ(master, -3.0f);

    pane->Timeline().SetZoomLevel(8.0f);
    const auto wheel = [&](int delta) {
        // A full wheel notch is 120 units of angle, so 60 is half a notch and must not change the
        // zoom by itself.
        QWheelEvent event(QPointF(300, 100), QPointF(300, 100), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(pane.get(), &event);
    };
    wheel(60);
    EXPECT_FLOAT_EQ(pane->Timeline().GetZoomLevel(), 8.0f) << "half a notch is kept for the next";
    wheel(60);
    // The two halves add up to one notch, and turning the wheel forward lowers the zoom level.
    EXPECT_LT(pane->Timeline().GetZoomLevel(), 8.0f);
}

TEST_F(TimelineFrameTest, TempoMarkerTakesTheMixTempoOrTheTracksOwn)
{
    ids = {7};
    // Differs from the 120 BPM of the track, so the marker's value shows which tempo was taken.
    mix.onGetTempoAt = [](LONGLONG, float* bpm) { return *bpm = 126.0f, S_OK; };
    mix.onFindTrackAtTime = [](LONGLONG, LONG* id, LONG* index) { return *id = 7, *index = 0, S_OK; };
    pane->runMenu = [](QMenu* menu, const QPoint&) { menu->actions().front()->trigger(); };
    const CMusicTime at(1.0);
    for (bool own : {false, true}) {
        SCOPED_TRACE(own);
        // The first action uses the mix's tempo, the second the track's own.
        pane->runMenu = [own](QMenu* menu, const QPoint&) { menu->actions()[own ? 1 : 0]->trigger(); };
        pane->OnRulerContextMenu(5, 5, &at, 0);
        ITrackMarker* marker = nullptr;
        // The command makes its own working copy, which is the newest one in made.
        ASSERT_EQ(static_cast<ITrackEditItem*>(made.back())->GetMarker(0, 0x1000000, &marker), S_OK);
        float bpm = 0.0f;
        marker->GetValue(TRACKMARKER_VALUE_PARAM, &bpm);
        marker->Release();
        EXPECT_FLOAT_EQ(bpm, own ? 120.0f : 126.0f);
    }
    // One commit for each pass, and the copy of each command is given back.
    EXPECT_EQ(commits.size(), 2u);
    EXPECT_EQ(Log("ReleaseEditTrack").size(), 2u);
}

TEST_F(TimelineFrameTest, TempoButtonsStepTheMasterTempoAtTheEditCursor)
{
    std::vector<std::pair<LONGLONG, float>> set;
    // With no play position the edit cursor decides where the tempo is set: 2.0 measures, or
    // 4000000.
    mix.onGetPlayPosition = [](LONGLONG*) { return S_FALSE; };
    mix.onSetTempoAt = [&](LONGLONG t, float bpm) { return set.emplace_back(t, bpm), S_OK; };
    pane->Timeline().SetEditCursor(CMusicTime(2.0));
    pane->BpmEdit()->SetValue(128.0f);
    pane->OnToolbarCommand(tl_cmd::kBpmUp, 0);
    pane->OnToolbarCommand(tl_cmd::kBpmDown, 0);
    // The second step starts from the 129 left by the first, so up and down bring the tempo back
    // to 128.
    EXPECT_EQ(set, (std::vector<std::pair<LONGLONG, float>>{{4000000, 129.0f}, {4000000, 128.0f}}));
}

TEST_F(TimelineFrameTest, ClicksOnThePaneOrAMeterLeaveNoTrackCurrent)
{
    std::vector<std::string> calls;
    mix.onSetCurrentTrack = [&](LONG id, BOOL notify, BOOL selected) {
        calls.push_back(std::to_string(id) + " " + std::to_string(notify) + " " + std::to_string(selected));
        return S_OK;
    };
    QTest::mouseClick(pane.get(), Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    QTest::mouseClick(pane->TransportMeter(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseClick(pane->TransportMeter(), Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    // Three clicks give two calls, because the right button on a meter does nothing here. The id
    // -1 stands for no track.
    EXPECT_EQ(calls, Calls({"-1 0 1", "-1 0 1"}));
}

TEST_F(TimelineFrameTest, LoadedPlotRedrawsOnlyTheTracksOfThatLibraryItem)
{
    ids = {7, 8};
    Rebuild();
    // The rebuild may refresh tracks itself, so its calls are dropped before the plot is reported.
    pane->ClearCalls();
    pane->OnUiUpdate(UIUPDATE_TRACKPLOT_LOADED, 508);  // the catalog id of track 8's copy
    EXPECT_EQ(PaneCalls("RefreshTrack"), Calls({"RefreshTrack 8"}));
}
