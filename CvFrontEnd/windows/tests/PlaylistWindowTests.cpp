// The playlist pane over the fake engine and a real engine manager: rows and their texts, the
// UI codes, remote browsing and keyboard moves, edit commands, drops, menus and print texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QFileInfo>
#include <QMimeData>
#include <QPrinter>
#include <QProcess>
#include <QPainter>
#include <QUrl>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CCvEngineMgr.h"
#include "CItemIdList2.h"
#include "CCatPrint.h"
#include "CPlaylistWindow.h"
#include "CPrintWnd.h"
#include "TrackDialogs.h"
#include "CTrackInfo.h"
#include "CatFields.h"
#include "ClipboardFormatNames.h"
#include "ConfirmPlaylistSize.h"
#include "DialogFactory.h"
#include "EngineFakes.h"
#include "FakeEngine.h"
#include "FrontEndFolders.h"
#include "ListCtrl.h"
#include "SettingsStore.h"
#include "Skin.h"
#include "ToolBar.h"
#include "UiUpdateMsg.h"
#include "seams/UiPrompts.h"
#include "seams/UrlOpener.h"

namespace {

// One row of the pretend mix. Start and end are positions on the mix's own timeline, and in the
// default data each track starts where the one before it ends, so a single position can touch two
// rows.
struct Track {
    LONG id;
    LONG catalogId;
    LONGLONG start;
    LONGLONG end;
    const char16_t* title;
};

// Copies an id list into a vector so it can be compared with EXPECT_EQ. The loop ends at the first
// GetAt that does not return S_OK, and a null list gives an empty vector, so callers can pass on
// whatever the mix callback received.
std::vector<LONG> Ids(IItemIdList* list)
{
    std::vector<LONG> out;
    LONG id = 0;
    for (LONG i = 0; list && list->GetAt(i, &id) == S_OK; ++i)
        out.push_back(id);
    return out;
}

// Builds a fresh object on each call and copies just the two ids. Start, end and title are not set
// here: spans come from onGetTrackSpan and titles from onGetFieldText, so a test that needs those
// must change the tracks vector.
CTrackInfo* NewTrack(const Track& t)
{
    auto* track = new CTrackInfo();
    track->SetTrackId(t.id);
    track->SetCatalogId(t.catalogId);
    return track;
}

// A started engine manager over a three-track mix and the pane reading it.
class PlaylistTest : public ::testing::Test {
protected:
    // Sets up in a fixed order: fakes are registered and given callbacks before CreateEngine runs,
    // and the manager exists before the pane is attached to it. The callbacks read the tracks
    // vector when called, so a test can edit it later and then call MixChanged.
    PlaylistTest()
    {
        EXPECT_EQ(OpenSettingsKey(u"Corvantide Playlist Tests"), 0);
        engine.Register(IID_IMixManager, static_cast<IMixManager*>(&mix));
        engine.Register(IID_IPlayManagerTransport, static_cast<IPlayManager*>(&transport));
        engine.Register(IID_ICatDisplayItemMgr, static_cast<ICatDisplayItemMgr*>(&view));
        engine.Register(IID_ICatalog, static_cast<ICatalog*>(&catalog));
        // The comma operator stores the out value and then yields S_OK as the result. The same
        // one-line form is used by many of the callbacks below.
        mix.onGetTrackCount = [this](LONG* count) { return *count = LONG(tracks.size()), S_OK; };
        // Index checks come first because enumeration may run past the end. An index outside the
        // vector gives E_FAIL and leaves the out values untouched.
        mix.onGetPlaylistEntry = [this](LONG index, LONG* trackId, DWORD* flags, LONG*) {
            if (index < 0 || size_t(index) >= tracks.size())
                return E_FAIL;
            *trackId = tracks[size_t(index)].id;
            *flags = 0;
            return S_OK;
        };
        mix.onGetTrackSpan = [this](LONG index, LONGLONG* start, LONGLONG* end, LONG* trackId, LONG* catalogId) {
            if (index < 0 || size_t(index) >= tracks.size())
                return E_FAIL;
            const Track& t = tracks[size_t(index)];
            *start = t.start, *end = t.end, *trackId = t.id, *catalogId = t.catalogId;
            return S_OK;
        };
        mix.onGetPlaylistTrack = [this](LONG index, CTrackInfo** out) {
            if (index < 0 || size_t(index) >= tracks.size())
                return E_FAIL;
            *out = NewTrack(tracks[size_t(index)]);
            return S_OK;
        };
        // Looks up by track id, such as 12, and not by row or by catalog id. An id that is not in
        // the vector gives E_FAIL, which is what happens to a track removed by the test.
        mix.onFindTrack = [this](LONG id, CTrackInfo** out, BOOL) {
            for (const Track& t : tracks)
                if (t.id == id)
                    return *out = NewTrack(t), S_OK;
            return E_FAIL;
        };
        // One shared item stands for all catalog ids. The id asked for last is kept in
        // currentItem, and the field text callback uses it to choose the track, so a text read
        // belongs to the most recent GetItemById. The AddRef is the reference handed to the
        // receiver, and the destructor checks that it was given back.
        view.onGetItemById = [this](ULONG catalogId, ICatDisplayItem** out) {
            currentItem = LONG(catalogId);
            item.AddRef();
            *out = &item;
            return S_OK;
        };
        // The song title field gives the current track's title and other fields give the fixed
        // word "field", which lets tests tell a title column from the rest. With no matching track
        // the text is left as it came in.
        item.onGetFieldText = [this](unsigned long field, CCVString* text) {
            for (const Track& t : tracks)
                if (t.catalogId == currentItem)
                    *text = field == CATFIELD_SONG_TITLE ? CCVString(reinterpret_cast<const WCHAR*>(t.title))
                                                         : CCVString(u"field");
            return 1;
        };
        // The factory callback returns the address of the fixture's own engine, so the manager
        // works on the fake and the fixture keeps the object's storage. The engine member
        // therefore has to outlive the manager.
        mgr = std::make_unique<CCvEngineMgr>(prompts, urls, dialogs, [this] { return static_cast<ICvEngine*>(&engine); });
        int error = -1;
        EXPECT_TRUE(mgr->CreateEngine(nullptr, &error, FALSE));
        pane = std::make_unique<CPlaylistWindow>(nullptr, nullptr, &dialogs);
        pane->SetEngineMgr(mgr.get());
        pane->resize(400, 300);
        pane->show();
        // Fills the pane from the three default tracks. The call log is cleared right after it, so
        // Logged sees only calls made by the test body and not those made during set-up.
        MixChanged();
        engine.Log().Clear();
    }
    // The pane goes first because it holds a plain pointer to the manager, then the manager. Only
    // after both are gone can the reference counts be expected to be zero; a count left over means
    // that one of them kept an interface. The clipboard belongs to the whole application, so it is
    // emptied for the next test.
    ~PlaylistTest() override
    {
        pane.reset();
        mgr.reset();
        EXPECT_EQ(mix.References(), 0);
        EXPECT_EQ(view.References(), 0);
        EXPECT_EQ(item.References(), 0);
        EXPECT_EQ(catalog.References(), 0);
        QApplication::clipboard()->clear();
    }

    // The manager has to rebuild its entry list before the pane gets the code, since the pane
    // reads its rows from the manager. In the other order the pane would show the old entries.
    void MixChanged()
    {
        mgr->RebuildEntryList();
        pane->OnUiUpdate(UIUPDATE_MIX_CHANGED, 0);
    }
    // A range of one row with FALSE as the last argument replaces the selection instead of adding
    // to it: after rows 0 to 2 were selected, Select(1) leaves only row 1.
    void Select(int row) { pane->List().SelectRange(row, row, FALSE); }
    // Asks the manager for the text the pane is expected to show, so tests need not repeat its
    // formatting. The row indexes the tracks vector unchecked and must be in range.
    QString Title(int row)
    {
        QString text;
        mgr->GetTrackTitle(tracks[size_t(row)].id, &text);
        return text;
    }
    // Compares whole log entries, not parts of them, so the argument must be exactly the logged
    // call text.
    bool Logged(const std::string& call)
    {
        const auto& calls = engine.Log().Calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    FrontEndFolders folders{"playlist"};
    // Must be declared before the fakes below it, because their initializers take its log. The
    // manager and the pane come last, so they would also be destroyed before the objects they use.
    FakeEngine engine;
    FakeMixManager mix{engine.Log()};
    FakePlayManager transport{engine.Log()};
    FakeCatDisplayItemMgr view{engine.Log()};
    FakeCatalog catalog{engine.Log()};
    FakeCatDisplayItem item{engine.Log()};
    // Starts at -1, which matches none of the catalog ids, so a text read before the first
    // GetItemById finds no track.
    LONG currentItem = -1;
    // Three touching spans with lengths 1000, 2000 and 1000. Track ids (11 to 13) and catalog ids
    // (501 to 503) are kept apart so that a mix-up between the two fails a comparison.
    std::vector<Track> tracks = {{11, 501, 0, 1000, u"One"}, {12, 502, 1000, 3000, u"Two"}, {13, 503, 3000, 4000, u"Three"}};
    ScriptedUiPrompts prompts;
    // The callback just reports success, so nothing is opened while the tests run.
    UrlOpener urls{QString(), [](const QUrl&) { return true; }};
    DialogFactory dialogs;
    std::unique_ptr<CCvEngineMgr> mgr;
    std::unique_ptr<CPlaylistWindow> pane;
};

// The list control and the row cache must stay the same length, so both are checked after a track
// is taken away. Row 1 checks the span and both ids, row 2 the index into the entry list.
TEST_F(PlaylistTest, RowsFollowTheEntryListAndTheirSpans)
{
    ASSERT_EQ(pane->List().GetItemCount(), 3);
    ASSERT_EQ(pane->Rows().size(), 3u);
    EXPECT_EQ(pane->Rows()[1].start, 1000);
    EXPECT_EQ(pane->Rows()[1].end, 3000);
    EXPECT_EQ(pane->Rows()[1].trackId, 12);
    EXPECT_EQ(pane->Rows()[1].catalogId, 502);
    EXPECT_EQ(pane->Rows()[2].entryIndex, 2);
    tracks.pop_back();
    MixChanged();
    EXPECT_EQ(pane->List().GetItemCount(), 2);
    EXPECT_EQ(pane->Rows().size(), 2u);
}

TEST_F(PlaylistTest, TwoLineCellsAndTheLastRowHasNoSecondLine)
{
    // Succeeds for each track, the last one included. The empty second line pair of row 2 checked
    // below can therefore not come from the mix refusing to answer.
    mix.onGetTrackTransition = [](LONG, CCVString* name, LONG* index, LONG* flags) {
        *name = CCVString(u"Crossfade");
        *index = 0;
        *flags = 0;
        return S_OK;
    };
    // Only track 12 has a sound effect; E_FAIL for the others makes the cell fall back to its
    // prompt text.
    mix.onGetTrackSoundEffect = [](LONG id, CCVString* name, LONG* catalogId) {
        if (id != 12)
            return E_FAIL;
        *name = CCVString(u"Horn");
        *catalogId = 900;
        return S_OK;
    };
    QString text, second;
    DWORD flags = 0;
    // The arguments are column, row and line pair. Pair 0 holds the title above the tempo, pair 1
    // the transition above the sound effect.
    ASSERT_TRUE(pane->GetCellText(1, 0, 0, &text, &second, nullptr, &flags));
    EXPECT_EQ(text, Title(0));
    EXPECT_TRUE(text.contains("One"));
    QString tempo;
    mgr->GetTrackTempoText(11, &tempo);
    EXPECT_EQ(second, tempo);
    EXPECT_EQ(flags, LCF_TEXT);

    // Row 0: a transition, no sound effect (the box offers to add one).
    text.clear(), second.clear(), flags = 0;
    ASSERT_TRUE(pane->GetCellText(1, 0, 1, &text, &second, nullptr, &flags));
    EXPECT_FALSE(text.isEmpty());
    EXPECT_EQ(second, "Add Sound Effect...");
    // The second box is highlighted only while it shows the prompt. Row 1, which has a real
    // effect, gets LCF_BOXES alone.
    EXPECT_EQ(flags, LCF_BOXES | LCF_BOX2HIGHLIGHT);
    // Row 1 has its sound effect.
    text.clear(), second.clear(), flags = 0;
    ASSERT_TRUE(pane->GetCellText(1, 1, 1, &text, &second, nullptr, &flags));
    EXPECT_EQ(second, "Horn");
    EXPECT_EQ(flags, LCF_BOXES);
    // The last row: nothing after it.
    text.clear(), second.clear(), flags = LCF_BOXES;
    // The flags went in as LCF_BOXES and must come back as 0, which shows that the call writes
    // them even when there is nothing to draw.
    ASSERT_TRUE(pane->GetCellText(1, 2, 1, &text, &second, nullptr, &flags));
    EXPECT_TRUE(text.isEmpty());
    EXPECT_TRUE(second.isEmpty());
    EXPECT_EQ(flags, 0u);
    // Without an engine manager there is nothing to show.
    pane->SetEngineMgr(nullptr);
    EXPECT_FALSE(pane->GetCellText(1, 0, 0, &text, &second, nullptr, &flags));
}

// One code and the marks it should set. A case with both flags false expects the code to leave the
// marks unset and cause no repaint.
struct MarkCase {
    const char* name;
    LONG code;
    bool analysis;  // the code sets the analysis mark
    bool proxy;     // the code sets the proxy mark
};

class PlaylistMarks : public PlaylistTest, public ::testing::WithParamInterface<MarkCase> {};

// The code carries the percentage as an offset from its base constant, and the value carries the
// catalog id. Code 1100 with 502 sets the analysis mark on 502, while 1101 leaves both ids at -1
// and the repaint count unchanged.
TEST_P(PlaylistMarks, ProgressCodesSetTheirMarkOnlyInsideTheirRange)
{
    const MarkCase& c = GetParam();
    const int before = pane->RepaintCount();
    pane->OnUiUpdate(c.code, 502);
    EXPECT_EQ(pane->AnalysisId(), c.analysis ? 502 : -1);
    EXPECT_EQ(pane->ProxyId(), c.proxy ? 502 : -1);
    EXPECT_EQ(pane->RepaintCount(), before + (c.analysis || c.proxy ? 1 : 0));
    if (c.analysis)
        EXPECT_EQ(pane->AnalysisPercent(), c.code - UIUPDATE_PROFILE_PROGRESS);
    if (c.proxy)
        EXPECT_EQ(pane->ProxyPercent(), c.code - UIUPDATE_PROXY_PROGRESS);
}

// The cases sit on both sides of each range end, so a comparison that is off by one fails: 1000
// and 1100 belong to the analysis range, 999 and 1101 do not, and 1200 and 1300 belong to the
// proxy range.
INSTANTIATE_TEST_SUITE_P(
    Codes, PlaylistMarks,
    ::testing::Values(MarkCase{"BelowAnalysis", 999, false, false}, MarkCase{"AnalysisStart", 1000, true, false},
                      MarkCase{"AnalysisEnd", 1100, true, false}, MarkCase{"PastAnalysis", 1101, false, false},
                      MarkCase{"ProxyStart", 1200, false, true}, MarkCase{"ProxyEnd", 1300, false, true},
                      MarkCase{"PastProxy", 1301, false, false}),
    [](const ::testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

// The two marks are set on different items, 502 and 503, so that each can be seen to clear without
// touching the other.
TEST_F(PlaylistTest, MarksShowInTheCellsAndClearOnTheirIdleCodes)
{
    pane->OnUiUpdate(UIUPDATE_PROFILE_PROGRESS + 40, 502);
    pane->OnUiUpdate(UIUPDATE_PROXY_PROGRESS + 77, 503);
    QString text, second;
    DWORD flags = 0;
    // An analysis mark shows up twice in its row: as the second line of the title cell in place of
    // the tempo, and in brackets in the tempo column. The proxy mark is checked in the tempo
    // column of row 2.
    pane->GetCellText(1, 1, 0, &text, &second, nullptr, &flags);
    EXPECT_EQ(second, "Scanning... 40%");
    pane->GetCellText(CPlaylistWindow::kTempoColumn, 1, 0, &text, &second, nullptr, &flags);
    EXPECT_EQ(text, "(40%)");
    pane->GetCellText(CPlaylistWindow::kTempoColumn, 2, 0, &text, &second, nullptr, &flags);
    EXPECT_EQ(text, "(77%)");

    int before = pane->RepaintCount();
    // This code ends the analysis mark although it carries 0 and not the item's id. The proxy mark
    // on 503 has to survive it and goes only with its own ready code.
    pane->OnUiUpdate(UIUPDATE_PROFILE_QUEUE_IDLE, 0);
    EXPECT_EQ(pane->AnalysisId(), -1);
    EXPECT_EQ(pane->AnalysisPercent(), 0);
    EXPECT_EQ(pane->ProxyId(), 503);
    pane->OnUiUpdate(UIUPDATE_PROXY_READY, 503);
    EXPECT_EQ(pane->ProxyId(), -1);
    EXPECT_EQ(pane->ProxyPercent(), 0);
    // One repaint for each of the two codes that cleared a mark.
    EXPECT_EQ(pane->RepaintCount(), before + 2);
    before = pane->RepaintCount();
    // A change to one library item repaints the pane once even though no mark is involved.
    pane->OnUiUpdate(UIUPDATE_CATITEM_CHANGED, 501);
    EXPECT_EQ(pane->RepaintCount(), before + 1);
}

// Progress is the position's share of the row's span. At 2000, row 1 runs from 1000 to 3000, so it
// shows (2000 - 1000) / 2000 = 0.5, and row 0 shows none.
TEST_F(PlaylistTest, PositionCodesMoveOnlyTheProgressBars)
{
    LONGLONG position = 2000;
    HRESULT answer = S_OK;
    // Position and answer are captured by reference, so assigning to the locals below changes what
    // the mix reports on the next call.
    mix.onGetPlayPosition = [&](LONGLONG* out) { return *out = position, answer; };
    for (LONG code : {UIUPDATE_POSITION_CHANGED, UIUPDATE_PLAY_STOPPED}) {
        const int before = pane->RepaintCount();
        pane->OnUiUpdate(code, 0);
        // Position codes can arrive often, so they must not count as a repaint of the whole pane.
        // The same holds for the play-stopped code while a position is still available.
        EXPECT_EQ(pane->RepaintCount(), before) << code;
        EXPECT_FLOAT_EQ(pane->List().Item(1)->progress, 0.5f) << code;
        EXPECT_EQ(pane->List().Item(0)->progress, 0.0f) << code;
        EXPECT_EQ(Logged("GetTrackSpan"), false) << "the progress comes from the row cache";
    }
    // On a boundary both tracks touching it show it.
    position = 1000;
    pane->OnUiUpdate(UIUPDATE_POSITION_CHANGED, 0);
    // Position 1000 is both the end of row 0 and the start of row 1: row 0 gives 1000 / 1000 = 1
    // and row 1 gives 0 / 2000 = 0.
    EXPECT_FLOAT_EQ(pane->List().Item(0)->progress, 1.0f);
    EXPECT_FLOAT_EQ(pane->List().Item(1)->progress, 0.0f);
    // Stopped (no position): every bar goes.
    position = 3500;
    pane->OnUiUpdate(UIUPDATE_POSITION_CHANGED, 0);
    EXPECT_FLOAT_EQ(pane->List().Item(2)->progress, 0.5f);
    // The position stays at 3500 and only the result changes to S_FALSE. The bar must still go, so
    // the pane has to look at the result and not just at the value. S_FALSE counts as success for
    // SUCCEEDED, so it needs its own test.
    answer = S_FALSE;
    const int before = pane->RepaintCount();
    pane->OnUiUpdate(UIUPDATE_TRACK_CHANGED, 13);
    EXPECT_EQ(pane->List().Item(2)->progress, 0.0f);
    EXPECT_EQ(pane->RepaintCount(), before + 1);
}

// The manager's list is rebuilt without telling the pane, which leaves the pane one row behind.
// Whether it catches up shows whether the performed code caused a rebuild: three rows remain while
// the mix answers S_OK, and two are left once it answers S_FALSE.
TEST_F(PlaylistTest, PerformedChangesRebuildOnlyWhilePerformedTracksAreHidden)
{
    HRESULT shown = S_OK;
    mix.onGetShowPerformedTracks = [&] { return shown; };
    tracks.pop_back();
    mgr->RebuildEntryList();
    pane->OnUiUpdate(UIUPDATE_PERFORMED_CHANGED, 0);
    EXPECT_EQ(pane->List().GetItemCount(), 3);
    EXPECT_EQ(pane->Rows().size(), 3u);
    shown = S_FALSE;
    pane->OnUiUpdate(UIUPDATE_PERFORMED_CHANGED, 0);
    EXPECT_EQ(pane->List().GetItemCount(), 2);
    EXPECT_EQ(pane->Rows().size(), 2u);
}

// The same code is sent for both switches, so it is the mix's answer that decides the layout and
// not the code. The first seven items stay; the two after them give way to three when a preview
// play manager exists.
TEST_F(PlaylistTest, PreviewStreamDecidesTheTransportButtons)
{
    auto ids = [this] {
        std::vector<int> out;
        for (const auto& item : pane->ToolBar().Items())
            out.push_back(item->commandId);
        return out;
    };
    EXPECT_TRUE(pane->NoPreview());
    EXPECT_EQ(ids(), (std::vector<int>{40060, 40062, 41164, 41166, 41109, 0, 1, 40110, 40033}));
    mix.answers["HasPreviewPlayManager"] = 1;
    pane->OnUiUpdate(UIUPDATE_PREVIEW_STREAM_REMOVED, 0);
    EXPECT_FALSE(pane->NoPreview());
    EXPECT_EQ(ids(), (std::vector<int>{40060, 40062, 41164, 41166, 41109, 0, 1, 42012, 42014, 41129}));
    // Item 6 is also resized with the layout: 40 wide with a preview and 47 without. A change to
    // the button set has to keep this width in step.
    EXPECT_EQ(pane->ToolBar().Items()[6]->width, 40);
    mix.answers["HasPreviewPlayManager"] = 0;
    pane->OnUiUpdate(UIUPDATE_PREVIEW_STREAM_REMOVED, 0);
    EXPECT_EQ(ids().size(), 9u);
    EXPECT_EQ(pane->ToolBar().Items()[6]->width, 47);
}

// The range is given from row 2 up to row 0, yet the ids come out from top to bottom. The commands
// rely on this order when they pass the selection to the mix.
TEST_F(PlaylistTest, SelectionKeepsTrackIdsInRowOrder)
{
    pane->List().SelectRange(2, 0, FALSE);
    EXPECT_EQ(pane->SelectedTrackIds(), (std::vector<LONG>{11, 12, 13}));
    Select(1);
    EXPECT_EQ(pane->SelectedTrackIds(), (std::vector<LONG>{12}));
    EXPECT_EQ(pane->GetSelectedCatalogIds(), (std::vector<LONG>{502}));
    pane->List().ClearSelection();
    EXPECT_TRUE(pane->SelectedTrackIds().empty());
}

// Play has to be logged before the preview is closed, which is checked by comparing positions in
// the log. Both searches are asserted first, since comparing with the end iterator would prove
// nothing. The reference count shows that the previewer was released after use.
TEST_F(PlaylistTest, ActivatingARowPlaysFromTheCursorAndClosesThePreview)
{
    FakeCatPreviewer previewer(engine.Log());
    engine.Register(IID_ICatPreviewer, static_cast<ICatPreviewer*>(&previewer));
    pane->OnItemActivate(1);
    const auto& calls = engine.Log().Calls();
    const auto play = std::find(calls.begin(), calls.end(), "PlayFromCursor");
    const auto close = std::find(calls.begin(), calls.end(), "Close");
    ASSERT_NE(play, calls.end());
    ASSERT_NE(close, calls.end());
    EXPECT_LT(play, close);
    EXPECT_EQ(previewer.References(), 0);
}

// A starting selection (-1 for none), a series of codes with their values, and the expected
// outcome. The movedTo value is compared only when movedIds is not empty.
struct BrowseCase {
    const char* name;
    int selected;
    std::vector<std::pair<LONG, ULONG>> codes;
    int expectSelected;
    std::vector<LONG> movedIds;  // empty: nothing moved
    LONG movedTo;                // playlist position handed to the mix
};

class PlaylistBrowse : public PlaylistTest, public ::testing::WithParamInterface<BrowseCase> {};

// The fake mix records the move but does not reorder its tracks, so the expected row after a move
// is the one the pane selects by itself. The final checks hold for all cases: no move mode and no
// insertion line may be left over.
TEST_P(PlaylistBrowse, RemoteCodesSelectAndMove)
{
    const BrowseCase& c = GetParam();
    std::vector<LONG> moved;
    LONG position = -1;
    mix.onMoveTracks = [&](IItemIdList* ids, LONG to) {
        moved = Ids(ids);
        position = to;
        return S_OK;
    };
    if (c.selected >= 0)
        Select(c.selected);
    for (const auto& [code, value] : c.codes)
        pane->OnUiUpdate(code, value);
    EXPECT_EQ(pane->List().GetFirstSelectedIndex(), c.expectSelected);
    EXPECT_EQ(moved, c.movedIds);
    if (!c.movedIds.empty())
        EXPECT_EQ(position, c.movedTo);
    EXPECT_FALSE(pane->MoveMode());
    EXPECT_EQ(pane->List().InsertMark(), -1);
}

// The position handed to the mix counts rows as they were before the move. MoveDownOne takes row 0
// to position 2, meaning before the old row 2, and the track then sits in row 1, the expected
// selection. Steps beyond either end are clamped, so MoveToTheEnd stays at 3 and MoveUpToTheTop at
// 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlaylistBrowse,
    ::testing::Values(
        BrowseCase{"UpPastTheTop", 1, {{UIUPDATE_PLAYLIST_UP, 3}}, 0, {}, 0},
        BrowseCase{"UpOne", 2, {{UIUPDATE_PLAYLIST_UP, 1}}, 1, {}, 0},
        BrowseCase{"DownPastTheEnd", 1, {{UIUPDATE_PLAYLIST_DOWN, 5}}, 2, {}, 0},
        BrowseCase{"DownWithoutSelection", -1, {{UIUPDATE_PLAYLIST_DOWN, 1}}, 0, {}, 0},
        // Move mode: the first step down from row 0 puts the line below row 1.
        BrowseCase{"MoveDownOne", 0, {{UIUPDATE_MOVE_BEGIN, 0}, {UIUPDATE_PLAYLIST_DOWN, 1}, {UIUPDATE_MOVE_END, 0}},
                   1, {11}, 2},
        BrowseCase{"MoveToTheEnd", 0,
                   {{UIUPDATE_MOVE_BEGIN, 0}, {UIUPDATE_PLAYLIST_DOWN, 1}, {UIUPDATE_PLAYLIST_DOWN, 1},
                    {UIUPDATE_PLAYLIST_DOWN, 1}, {UIUPDATE_MOVE_END, 0}},
                   2, {11}, 3},
        BrowseCase{"MoveUpToTheTop", 2,
                   {{UIUPDATE_MOVE_BEGIN, 0}, {UIUPDATE_PLAYLIST_UP, 1}, {UIUPDATE_PLAYLIST_UP, 1},
                    {UIUPDATE_PLAYLIST_UP, 1}, {UIUPDATE_PLAYLIST_UP, 1}, {UIUPDATE_MOVE_END, 0}},
                   0, {13}, 0},
        // Target directly below the source: moved after itself, the order stays.
        BrowseCase{"MoveRightBelowItself", 1,
                   {{UIUPDATE_MOVE_BEGIN, 0}, {UIUPDATE_PLAYLIST_DOWN, 1}, {UIUPDATE_PLAYLIST_UP, 1},
                    {UIUPDATE_MOVE_END, 0}},
                   1, {12}, 2},
        // Target on the source: nothing moves.
        BrowseCase{"MoveOntoItself", 1,
                   {{UIUPDATE_MOVE_BEGIN, 0}, {UIUPDATE_PLAYLIST_UP, 1}, {UIUPDATE_MOVE_END, 0}}, 1, {}, 0},
        BrowseCase{"MoveWithoutSteps", 1, {{UIUPDATE_MOVE_BEGIN, 0}, {UIUPDATE_MOVE_END, 0}}, 1, {}, 0}),
    [](const ::testing::TestParamInfo<BrowseCase>& info) { return std::string(info.param.name); });

TEST_F(PlaylistTest, MoveModeShowsTheInsertionLine)
{
    Select(0);
    pane->OnUiUpdate(UIUPDATE_MOVE_BEGIN, 0);
    EXPECT_TRUE(pane->MoveMode());
    EXPECT_EQ(pane->MoveSource(), 0);
    // The line starts below the source row, at source + 1, and not on it. That is why one step
    // down from row 0 gives target 2 and not 1.
    EXPECT_EQ(pane->List().InsertMark(), 1);
    pane->OnUiUpdate(UIUPDATE_PLAYLIST_DOWN, 1);
    EXPECT_EQ(pane->MoveTarget(), 2);
    EXPECT_EQ(pane->List().InsertMark(), 2);
    pane->OnUiUpdate(UIUPDATE_PLAYLIST_DOWN, 1);
    pane->OnUiUpdate(UIUPDATE_PLAYLIST_DOWN, 1);
    // Two more steps from 2 would give 4. With three rows the largest valid position is 3, which
    // stands for after the last row.
    EXPECT_EQ(pane->MoveTarget(), 3) << "the line stops below the last row";
}

// Cut is a copy followed by a delete of the same ids. The fake does not remove the tracks, so the
// empty selection afterwards comes from the pane, which must not keep ids of deleted tracks.
TEST_F(PlaylistTest, CutCopyDeleteActOnTheSelectedTracks)
{
    std::vector<LONG> copied, deleted;
    mix.onCopyTracks = [&](IItemIdList* ids) { return copied = Ids(ids), S_OK; };
    mix.onDeleteTracks = [&](IItemIdList* ids) { return deleted = Ids(ids), S_OK; };
    pane->OnCommand(cmd::kEditCopy);
    EXPECT_TRUE(copied.empty()) << "nothing selected";
    pane->List().SelectRange(1, 0, FALSE);
    pane->OnCommand(cmd::kEditCopy);
    EXPECT_EQ(copied, (std::vector<LONG>{11, 12}));
    EXPECT_TRUE(deleted.empty());
    // Emptied so that the next check proves that the cut did its own copy and does not pass on the
    // ids left from the copy command.
    copied.clear();
    pane->OnCommand(cmd::kEditCut);
    EXPECT_EQ(copied, (std::vector<LONG>{11, 12}));
    EXPECT_EQ(deleted, (std::vector<LONG>{11, 12}));
    EXPECT_TRUE(pane->SelectedTrackIds().empty());
    EXPECT_TRUE(pane->List().GetSelectedIndexes().empty());
    Select(2);
    pane->OnCommand(cmd::kEditClear);
    EXPECT_EQ(deleted, (std::vector<LONG>{13}));
    EXPECT_TRUE(pane->SelectedTrackIds().empty());
    EXPECT_EQ(std::count(pane->Calls().begin(), pane->Calls().end(), QStringLiteral("Cut")), 1);
}

// The mix says from the start that pasting is possible, so the first paste does nothing purely
// because no row is selected. With row 1 selected the paste position is 1, in front of that row.
TEST_F(PlaylistTest, PasteNeedsARowAndLandsBeforeIt)
{
    std::vector<LONG> pastedAt;
    mix.onCanPasteTracks = [] { return S_OK; };
    mix.onPasteTracks = [&](LONG position) { return pastedAt.push_back(position), S_OK; };
    pane->OnCommand(cmd::kEditPaste);
    EXPECT_TRUE(pastedAt.empty());
    Select(1);
    pane->OnCommand(cmd::kEditPaste);
    EXPECT_EQ(pastedAt, (std::vector<LONG>{1}));

    // Library items on the clipboard go in before the row instead.
    std::vector<LONG> inserted;
    LONG insertedAt = -1;
    mix.onInsertCatalogItems = [&](IItemIdList* ids, LONG position) {
        inserted = Ids(ids);
        insertedAt = position;
        return S_OK;
    };
    CItemIdList2 items(kCatalogItemIdsFormat);
    items.SetFromVector({700, 701});
    // From here the clipboard holds library items while the mix would still accept a paste. The
    // items must win: they are inserted at position 1 and the number of mix pastes stays at one.
    ASSERT_TRUE(items.CopyToClipboard());
    EXPECT_TRUE(pane->CanPaste());
    pane->OnCommand(cmd::kEditPaste);
    EXPECT_EQ(inserted, (std::vector<LONG>{700, 701}));
    EXPECT_EQ(insertedAt, 1);
    EXPECT_EQ(pastedAt.size(), 1u);
}

// The clipboard is cleared first, because item ids left on it could make a paste possible without
// the mix being asked. S_FALSE has to count as no, although it is a success code.
TEST_F(PlaylistTest, CanPasteAsksTheMixWithoutClipboardData)
{
    QApplication::clipboard()->clear();
    HRESULT can = S_FALSE;
    mix.onCanPasteTracks = [&] { return can; };
    EXPECT_FALSE(pane->CanPaste());
    can = S_OK;
    EXPECT_TRUE(pane->CanPaste());
    pane->SetEngineMgr(nullptr);
    EXPECT_FALSE(pane->CanPaste());
}

// A drag's data with n local files.
std::unique_ptr<QMimeData> FileDrag(int n)
{
    // Only the URLs are put in, and the files need not exist. The pane's drag methods take a plain
    // pointer, so the caller has to keep the returned object alive for the whole call.
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (int i = 0; i < n; ++i)
        urls.append(QUrl::fromLocalFile(QStringLiteral("/music/track%1.mp3").arg(i)));
    data->setUrls(urls);
    return data;
}

TEST_F(PlaylistTest, DroppingMoreThanTheWarningCountAsksFirst)
{
    int asked = 0;
    // Answer 1 goes ahead and 2 declines. The skip value in the result stays false, so the
    // question comes back on the next large drop.
    int answer = 2;
    dialogs.Register(QString::fromLatin1(kDialogPlaylistSizeWarn), [&](QWidget*, const QVariantMap&) {
        ++asked;
        return DialogResult{answer, {{"skip", false}}};
    });
    std::vector<LONG> insertedCounts;
    // The list is counted by reading until GetAt stops returning S_OK. The position check runs on
    // each insertion and confirms that the drop point was resolved to row 1.
    mix.onInsertFiles = [&](IBstrList* paths, LONG position) {
        LONG n = 0;
        CCVString text;
        while (paths->GetAt(n, &text) == S_OK)
            ++n;
        insertedCounts.push_back(n);
        EXPECT_EQ(position, 1);
        return S_OK;
    };
    // A point in pane coordinates: the list's top, its header, one full double row, and 2 pixels
    // more, which lands just inside row 1.
    const QPoint overRow1(20, pane->List().geometry().top() + CCvListCtrl::kHeaderHeight +
                                  CCvListCtrl::kDoubleRowHeight + 2);
    // The drag-over call comes first because it sets the insertion line that the drop then uses as
    // its position. The same point is passed to both, as in a real drag.
    auto drop = [&](int n) {
        auto data = FileDrag(n);
        EXPECT_EQ(pane->OnDragOver(pane.get(), data.get(), 0, overRow1), DROPEFFECT_COPY);
        return pane->OnDrop(pane.get(), data.get(), DROPEFFECT_COPY, overRow1);
    };
    // Exactly the warning count goes in without a question.
    EXPECT_TRUE(drop(kPlaylistSizeWarnCount));
    EXPECT_EQ(asked, 0);
    // One more asks; declining adds none of them.
    EXPECT_TRUE(drop(kPlaylistSizeWarnCount + 1));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(insertedCounts, (std::vector<LONG>{kPlaylistSizeWarnCount}));
    answer = 1;
    EXPECT_TRUE(drop(kPlaylistSizeWarnCount + 1));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(insertedCounts, (std::vector<LONG>{kPlaylistSizeWarnCount, kPlaylistSizeWarnCount + 1}));
    EXPECT_EQ(pane->List().InsertMark(), -1);
}

// The first call asks and stores the skip choice as 1, and the second returns true without asking.
// The setting is then put back to 0 so that the last check, without a dialog factory, cannot pass
// because of the stored choice.
TEST_F(PlaylistTest, SizeWarningCanBeSkippedForGood)
{
    int asked = 0;
    dialogs.Register(QString::fromLatin1(kDialogPlaylistSizeWarn), [&](QWidget*, const QVariantMap&) {
        ++asked;
        return DialogResult{1, {{"skip", true}}};
    });
    EXPECT_TRUE(ConfirmPlaylistSize(&dialogs, nullptr));
    EXPECT_EQ(ReadSettingDword(u"Skip Playlist Size Warning", 0), 1u);
    EXPECT_TRUE(ConfirmPlaylistSize(&dialogs, nullptr));
    EXPECT_EQ(asked, 1);
    // Without anybody to ask, a large insertion is refused unless skipped.
    ASSERT_EQ(WriteSettingDword(u"Skip Playlist Size Warning", 0), 0);
    EXPECT_FALSE(ConfirmPlaylistSize(nullptr, nullptr));
}

// Leaving clears the insertion line, and no drag-over follows to set it again. The drop has a
// point, but a point alone does not give a position, so it returns false and the mix is not
// called.
TEST_F(PlaylistTest, DropsWithoutAnInsertionRowInsertNothing)
{
    auto data = FileDrag(1);
    pane->OnDragLeave(pane.get());
    EXPECT_FALSE(pane->OnDrop(pane.get(), data.get(), DROPEFFECT_COPY, QPoint(20, 60)));
    EXPECT_FALSE(Logged("InsertFiles"));
}

// Each accepted format is offered alone. The insertion line must appear for accepted data and must
// not appear for refused data, since a later drop acts on that line.
TEST_F(PlaylistTest, DragOverAcceptsOnlyTheFormatsThePlaylistTakes)
{
    const QPoint point(20, 80);
    auto make = [](const WCHAR* format) {
        auto data = std::make_unique<QMimeData>();
        CItemIdList2 list(format);
        list.SetFromVector({1});
        list.WriteTo(data.get());
        return data;
    };
    for (const WCHAR* format : {kCatalogItemIdsFormat, kTrackIdsFormat, kSoundEffectIdsFormat})
        EXPECT_EQ(pane->OnDragOver(pane.get(), make(format).get(), 0, point), DROPEFFECT_COPY);
    EXPECT_EQ(pane->OnDragOver(pane.get(), FileDrag(1).get(), 0, point), DROPEFFECT_COPY);
    EXPECT_GE(pane->List().InsertMark(), 0);
    // The line is removed here so that the check at the end shows that the two refused drags did
    // not bring one back.
    pane->OnDragLeave(pane.get());
    EXPECT_EQ(pane->List().InsertMark(), -1);
    EXPECT_EQ(pane->OnDragOver(pane.get(), make(kTrackPresetIdsFormat).get(), 0, point), DROPEFFECT_NONE);
    QMimeData text;
    text.setText("hello");
    EXPECT_EQ(pane->OnDragOver(pane.get(), &text, 0, point), DROPEFFECT_NONE);
    EXPECT_EQ(pane->List().InsertMark(), -1);
}

TEST_F(PlaylistTest, DroppedTrackIdsMoveAndASoundEffectGoesToTheRowsTrack)
{
    std::vector<LONG> moved;
    LONG movedTo = -1;
    mix.onMoveTracks = [&](IItemIdList* ids, LONG to) { return moved = Ids(ids), movedTo = to, S_OK; };
    std::vector<LONG> effectTracks;
    LONG effect = -1;
    mix.onSetTrackSoundEffect = [&](IItemIdList* ids, LONG catalogId) {
        return effectTracks = Ids(ids), effect = catalogId, S_OK;
    };
    // The insertion line is set directly instead of through a drag-over, which is why an empty
    // point is enough for the drop.
    pane->List().SetInsertMark(2);
    CItemIdList2 tracksDrag(kTrackIdsFormat);
    tracksDrag.SetFromVector({11});
    QMimeData data;
    tracksDrag.WriteTo(&data);
    EXPECT_TRUE(pane->OnDrop(pane.get(), &data, DROPEFFECT_COPY, QPoint()));
    EXPECT_EQ(moved, (std::vector<LONG>{11}));
    EXPECT_EQ(movedTo, 2);

    // Row 0 is selected while the line is at row 1. The effect must go to row 1's track, 12, and
    // the selection must follow it there. Of the two ids dropped only the first, 900, is used.
    Select(0);
    pane->List().SetInsertMark(1);
    CItemIdList2 effects(kSoundEffectIdsFormat);
    effects.SetFromVector({900, 901});
    QMimeData effectData;
    effects.WriteTo(&effectData);
    EXPECT_FALSE(pane->OnDrop(pane.get(), &effectData, DROPEFFECT_COPY, QPoint())) << "not reported as done";
    EXPECT_EQ(effectTracks, (std::vector<LONG>{12}));
    EXPECT_EQ(effect, 900);
    EXPECT_EQ(pane->SelectedTrackIds(), (std::vector<LONG>{12}));
    EXPECT_EQ(pane->List().GetSelectedIndexes(), (std::vector<int>{1}));
}

// A tweak command is the base number plus an index into the presets of the selected item. The
// presets are looked up by catalog id (502), but loading uses the track id (12) with the preset id
// (71).
TEST_F(PlaylistTest, FirstTweakInTheMenuAppliesTheFirstPreset)
{
    catalog.onGetTrackPresetIds = [](ULONG catalogId, IItemIdList* ids) {
        EXPECT_EQ(catalogId, 502u);
        ids->Add(71);
        ids->Add(72);
        return S_OK;
    };
    catalog.onGetTrackPresetName = [](LONG id, CCVString* name) {
        *name = id == 71 ? CCVString(u"Warm") : CCVString(u"Bright");
        return S_OK;
    };
    std::vector<std::pair<LONG, LONG>> loaded;
    mix.onLoadTweak = [&](LONG track, LONG preset) { return loaded.emplace_back(track, preset), S_OK; };
    pane->show();
    Select(1);
    pane->OnUiUpdate(UIUPDATE_TWEAK_MENU_DOWN, 0);
    QMenu* menu = pane->OpenPopup();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Warm");
    EXPECT_EQ(menu->actions()[1]->text(), "Bright");
    // While the menu is open its commands wait for it to close.
    pane->OnCommand(CPlaylistWindow::kFirstTweak);
    EXPECT_TRUE(loaded.empty());
    // The action is fetched before hiding, because OpenPopup returns null once the menu is closed.
    // It is triggered afterwards, so the menu object has to outlive its hiding.
    QAction* first = menu->actions()[0];
    menu->hide();
    EXPECT_EQ(pane->OpenPopup(), nullptr);
    first->trigger();
    EXPECT_EQ(loaded, (std::vector<std::pair<LONG, LONG>>{{12, 71}}));
    // Past the item's presets nothing is loaded.
    pane->OnCommand(CPlaylistWindow::kFirstTweak + 2);
    EXPECT_EQ(loaded.size(), 1u);
}

TEST_F(PlaylistTest, PartClicksOpenTheTransitionAndSoundEffectMenus)
{
    // The end of the list is reported with S_FALSE here and with E_FAIL for the sound effects
    // below, so the menus have to stop at anything other than S_OK.
    mix.onGetTransitionName = [](LONG index, CCVString* name) {
        if (index > 1)
            return S_FALSE;
        *name = index == 0 ? CCVString(u"Beatmix") : CCVString(u"Fade");
        return S_OK;
    };
    mix.onGetSoundEffect = [](LONG index, CCVString* name, LONG* catalogId) {
        if (index > 0)
            return E_FAIL;
        *name = CCVString(u"Horn");
        *catalogId = 900;
        return S_OK;
    };
    std::vector<LONG> applied;
    LONG transition = -1;
    mix.onApplyTransition = [&](IItemIdList* ids, LONG index) { return applied = Ids(ids), transition = index, S_OK; };
    std::vector<LONG> effectCalls;
    mix.onSetTrackSoundEffect = [&](IItemIdList*, LONG catalogId) { return effectCalls.push_back(catalogId), S_OK; };
    pane->show();
    EXPECT_TRUE(pane->TransitionMenuNames().isEmpty()) << "no track selected";
    Select(0);
    EXPECT_EQ(pane->TransitionMenuNames(), (QStringList{"Beatmix", "Fade"}));
    // The last argument is the part of the row that was clicked: 1 opens the transition menu and 2
    // the sound effect menu. The rectangle is that part's box.
    pane->OnItemPartClick(0, RECT{10, 10, 60, 20}, 1);
    QMenu* menu = pane->OpenPopup();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[1]->text(), "Fade");
    QAction* fade = menu->actions()[1];
    menu->hide();
    fade->trigger();
    EXPECT_EQ(applied, (std::vector<LONG>{11}));
    EXPECT_EQ(transition, 1);

    pane->OnItemPartClick(0, RECT{60, 10, 90, 20}, 2);
    menu = pane->OpenPopup();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[0]->text(), "No Sound Effect");
    EXPECT_TRUE(menu->actions()[1]->isSeparator());
    EXPECT_EQ(menu->actions()[2]->text(), "Horn");
    QAction* horn = menu->actions()[2];
    QAction* none = menu->actions()[0];
    menu->hide();
    horn->trigger();
    none->trigger();
    // Choosing no effect passes -1 as the catalog id, so removing an effect goes through the same
    // mix call as setting one.
    EXPECT_EQ(effectCalls, (std::vector<LONG>{900, -1}));
}

TEST_F(PlaylistTest, ContextMenuEnablesBySelectionAndTheMixAnswers)
{
    // Builds a new menu on each call and reduces it to command number and enabled state. The
    // caller owns the returned menu, hence the unique_ptr. A command that is not in the menu reads
    // as false through operator[].
    auto states = [this] {
        std::map<int, bool> out;
        std::unique_ptr<QMenu> menu(pane->BuildContextMenu());
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                out[action->data().toInt()] = action->isEnabled();
        return out;
    };
    mix.onCanPasteTracks = [] { return S_FALSE; };
    mix.onIsPrimaryTrack = [](IItemIdList*) { return S_OK; };
    mix.onCanAdjustTracks = [](IItemIdList*) { return S_FALSE; };
    auto none = states();
    EXPECT_FALSE(none[cmd::kEditCut]);
    EXPECT_FALSE(none[cmd::kEditPaste]);
    EXPECT_TRUE(none[cmd::kEditSelectAll]);
    EXPECT_FALSE(none[CPlaylistWindow::kPlayNextCommand]);
    // With one row selected the editing and library commands turn on, while 40023 stays off under
    // the answers the mix gives here.
    Select(1);
    auto one = states();
    EXPECT_TRUE(one[cmd::kEditCut]);
    EXPECT_TRUE(one[cmd::kEditCopy]);
    EXPECT_TRUE(one[cmd::kEditClear]);
    EXPECT_TRUE(one[40021]);
    EXPECT_TRUE(one[40041]);
    EXPECT_TRUE(one[41176]);
    EXPECT_TRUE(one[CPlaylistWindow::kPlayNextCommand]);
    EXPECT_FALSE(one[40023]);
    // Select All depends on there being rows and not on a selection: it was enabled with nothing
    // selected and must go off once the list is empty.
    tracks.clear();
    MixChanged();
    EXPECT_FALSE(states()[cmd::kEditSelectAll]);
    pane->SetEngineMgr(nullptr);
    EXPECT_EQ(pane->BuildContextMenu(), nullptr);
}

// The range is given from row 2 to row 1, but the dialogs must get track 12, because first means
// the topmost selected row and not the one where the selection began.
TEST_F(PlaylistTest, TrackDialogsOpenThroughTheFactoryForTheFirstSelectedTrack)
{
    QVariantMap settings, tweaks;
    dialogs.Register(kDialogTrackSettings, [&](QWidget*, const QVariantMap& v) { return settings = v, DialogResult{}; });
    dialogs.Register(kDialogTweaks, [&](QWidget*, const QVariantMap& v) { return tweaks = v, DialogResult{}; });
    pane->OnCommand(40023);
    EXPECT_TRUE(settings.isEmpty()) << "nothing selected";
    pane->List().SelectRange(2, 1, FALSE);
    pane->OnCommand(40023);
    pane->OnCommand(40093);
    EXPECT_EQ(settings.value("trackId").toInt(), 12);
    EXPECT_EQ(settings.value("title").toString(), Title(1));
    EXPECT_EQ(tweaks.value("trackId").toInt(), 12);
    EXPECT_EQ(tweaks.value("catalogId").toInt(), 502);
}

// Quick save uses a fixed name and always asks for the tweak to become the default; the callback
// checks both. Each command passes on the selected track id, 13.
TEST_F(PlaylistTest, QuickSaveAndNextPerformanceTrackTakeTheSelection)
{
    std::vector<LONG> saved, next;
    mix.onQuickSaveTweak = [&](const CCVString& name, IItemIdList* ids, BOOL makeDefault) {
        EXPECT_EQ(QString::fromUtf16(name.GetText(), name.GetLength()), "Quick Save");
        EXPECT_TRUE(makeDefault);
        return saved = Ids(ids), S_OK;
    };
    mix.onSetAsNextPerformanceTrack = [&](IItemIdList* ids) { return next = Ids(ids), S_OK; };
    Select(2);
    pane->OnCommand(42020);
    pane->OnCommand(CPlaylistWindow::kPlayNextCommand);
    EXPECT_EQ(saved, (std::vector<LONG>{13}));
    EXPECT_EQ(next, (std::vector<LONG>{13}));
}

// Thirty rows are far more than the 300-pixel pane can show, so there is room to scroll. One call
// moves the list by exactly one row, and the result is zero when nothing moved.
TEST_F(PlaylistTest, DragScrollMovesOneLineOnlyInTheEdgeRows)
{
    tracks.clear();
    for (LONG i = 0; i < 30; ++i)
        tracks.push_back({100 + i, 600 + i, i * 1000, (i + 1) * 1000, u"Many"});
    MixChanged();
    CCvListCtrl& list = pane->List();
    // The row rectangles are in list coordinates while OnDragScroll takes pane coordinates, so the
    // list's origin is added to each point.
    const QPoint listOrigin = list.geometry().topLeft();
    RECT bottom;
    ASSERT_TRUE(list.GetBottomRowRect(&bottom));
    const QPoint inBottom = listOrigin + QPoint(bottom.left + 5, bottom.top + 3);
    EXPECT_EQ(list.FirstVisible(), 0);
    EXPECT_EQ(pane->OnDragScroll(pane.get(), 0, inBottom), DROPEFFECT_SCROLL);
    EXPECT_EQ(list.FirstVisible(), 1);
    RECT top;
    ASSERT_TRUE(list.GetTopRowRect(&top));
    const QPoint inTop = listOrigin + QPoint(top.left + 5, top.top + 3);
    EXPECT_EQ(pane->OnDragScroll(pane.get(), 0, inTop), DROPEFFECT_SCROLL);
    EXPECT_EQ(list.FirstVisible(), 0);
    // The middle of the list does not scroll, nor does the top row with nothing above it.
    const QPoint middle = listOrigin + QPoint(20, list.height() / 2);
    EXPECT_EQ(pane->OnDragScroll(pane.get(), 0, middle), 0u);
    // The same point that scrolled up before now gives 0, because the first row is already
    // visible.
    EXPECT_EQ(pane->OnDragScroll(pane.get(), 0, inTop), 0u);
    EXPECT_EQ(list.FirstVisible(), 0);
}

TEST_F(PlaylistTest, DropPrefersFilesOverLibraryItems)
{
    bool files = false, items = false;
    mix.onInsertFiles = [&](IBstrList*, LONG) { return files = true, S_OK; };
    mix.onInsertCatalogItems = [&](IItemIdList*, LONG) { return items = true, S_OK; };
    // One data object carries both files and library ids. Only the files may be inserted, or a
    // single drop would add two sets of tracks.
    auto data = FileDrag(2);
    CItemIdList2 library(kCatalogItemIdsFormat);
    library.SetFromVector({700});
    library.WriteTo(data.get());
    pane->List().SetInsertMark(0);
    EXPECT_TRUE(pane->OnDrop(pane.get(), data.get(), DROPEFFECT_COPY, QPoint()));
    EXPECT_TRUE(files);
    EXPECT_FALSE(items);
    QMimeData only;
    library.WriteTo(&only);
    // The line is set again because a finished drop clears it, and without it the second drop
    // would have no position.
    pane->List().SetInsertMark(0);
    EXPECT_TRUE(pane->OnDrop(pane.get(), &only, DROPEFFECT_COPY, QPoint()));
    EXPECT_TRUE(items);
}

TEST_F(PlaylistTest, RemoteCodesBrowseAndChooseInAnOpenTransitionMenu)
{
    mix.onGetTransitionName = [](LONG index, CCVString* name) {
        if (index > 2)
            return S_FALSE;
        *name = CCVString(index == 0 ? u"Beatmix" : index == 1 ? u"Fade" : u"Cut");
        return S_OK;
    };
    mix.onGetTrackTransition = [](LONG, CCVString* name, LONG* index, LONG* flags) {
        *name = CCVString(u"Beatmix");
        *index = 0;
        *flags = 0;
        return S_OK;
    };
    // Stays -1 until the mix is asked to apply something, so index 0 could not be mistaken for no
    // call.
    LONG transition = -1;
    mix.onApplyTransition = [&](IItemIdList*, LONG index) { return transition = index, S_OK; };
    pane->activateWindow();
    Select(0);
    // Painting lays out the rows' boxes.
    QImage image(pane->List().size(), QImage::Format_ARGB32);
    QPainter painter(&image);
    pane->List().Render(painter);
    painter.end();
    // Without an open menu the code opens the first selected row's transition menu.
    pane->OnUiUpdate(UIUPDATE_TRANSITION_MENU_DOWN, 1);
    QMenu* menu = pane->OpenPopup();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 3);
    // The first step down highlights the first item: three down and one up end on the second.
    pane->OnUiUpdate(UIUPDATE_TRANSITION_MENU_DOWN, 3);
    pane->OnUiUpdate(UIUPDATE_TRANSITION_MENU_UP, 1);
    // Queued events are handled before the highlight is read, and again after the choice before
    // the menu is expected to be closed.
    QCoreApplication::processEvents();
    ASSERT_NE(menu->activeAction(), nullptr);
    EXPECT_EQ(menu->activeAction()->text(), "Fade");
    pane->OnUiUpdate(UIUPDATE_TRANSITION_CHOOSE, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(transition, 1);
    EXPECT_EQ(pane->OpenPopup(), nullptr);
}

TEST_F(PlaylistTest, ColumnLayoutIsStoredWhenThePaneGoes)
{
    // Taken before the pane is destroyed, because the list goes with it and the comparison needs
    // the bytes it would have stored.
    const QByteArray layout = pane->List().SaveColumnLayout();
    ASSERT_FALSE(layout.isEmpty());
    pane.reset();
    CCVData* stored = ReadSettingBinary(u"Playlist Window Settings");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(stored->GetBytes()), int(stored->GetSize())), layout);
    // ReadSettingBinary hands over a reference that the caller has to give back.
    stored->Release();
    // A stored value longer than the layout block is not read.
    const QByteArray tooLong(1025, '\x01');
    CCVData big(ULONG(tooLong.size()), reinterpret_cast<const BYTE*>(tooLong.constData()));
    ASSERT_EQ(WriteSettingBinary(u"Playlist Window Settings", big), 0);
    pane = std::make_unique<CPlaylistWindow>(nullptr, nullptr, &dialogs);
    // The new pane ignores the 1025-byte value and comes up with the same layout as the first pane
    // had.
    EXPECT_EQ(pane->List().SaveColumnLayout(), layout);
}

// The skin is loaded before the window is made, and a second window is used because the fixture's
// pane was built earlier.
TEST_F(PlaylistTest, FrameAroundTheListIsPaintedFromTheSkin)
{
    LoadSkin(QCoreApplication::applicationDirPath());
    CPlaylistWindow skinned(nullptr, nullptr, &dialogs);
    skinned.resize(300, 200);
    skinned.show();
    QImage corner, left, bottomRight;
    GetSkinBitmap(8, corner);
    GetSkinBitmap(13, left);
    GetSkinBitmap(11, bottomRight);
    ASSERT_FALSE(corner.isNull());
    ASSERT_FALSE(left.isNull());
    ASSERT_FALSE(bottomRight.isNull());
    QImage image(skinned.size(), QImage::Format_RGB32);
    // Magenta is a marker: a pixel that the pane fails to paint keeps this colour and does not
    // match the skin.
    image.fill(Qt::magenta);
    skinned.render(&image);
    EXPECT_EQ(image.pixel(0, 0), corner.convertToFormat(QImage::Format_RGB32).pixel(0, 0));
    // The corner piece is aligned to the far edge, so the last pixel of the 300 by 200 pane must
    // equal the last pixel of the bitmap.
    EXPECT_EQ(image.pixel(299, 199), bottomRight.convertToFormat(QImage::Format_RGB32).pixel(bottomRight.width() - 1,
                                                                                            bottomRight.height() - 1));
    const QImage leftRgb = left.convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(image.pixel(1, 100), leftRgb.pixel(1, leftRgb.height() / 2));
    // The list keeps its own rectangle, inside the six-pixel frame and below the tool bar.
    const QRect list = skinned.List().geometry();
    EXPECT_EQ(list.left(), CPlaylistWindow::kBorder);
    EXPECT_EQ(list.top(), skinned.ToolBar().BarHeight() + CPlaylistWindow::kBorder);
    // QRect::right and bottom give the last pixel inside, hence the extra 1. The bottom margin is
    // 7: 200 - 7 - 1 = 192.
    EXPECT_EQ(list.right(), 300 - CPlaylistWindow::kBorder - 1);
    EXPECT_EQ(list.bottom(), 200 - 7 - 1);
    EXPECT_EQ(skinned.ToolBar().geometry().top(), CPlaylistWindow::kBorder);
}

// At a width of 600 the spacer, item 5 with command 0, takes up the space the buttons do not need.
// Its width is the distance from its own left edge to that of item 6, and the check for more than
// 20 makes sure that it really grew.
TEST_F(PlaylistTest, TheToolBarsGrownSpacerShowsTheBarsFaceNotBlack)
{
    LoadSkin(QCoreApplication::applicationDirPath());
    CPlaylistWindow skinned(nullptr, nullptr, &dialogs);
    // Wider than the buttons: the spacer between the transport buttons and the rest grows.
    skinned.resize(600, 200);
    skinned.show();
    const CCvToolBar& bar = skinned.ToolBar();
    ASSERT_TRUE(skinned.NoPreview());
    ASSERT_EQ(bar.Items()[5]->commandId, 0);
    const int spacerLeft = bar.ItemX(5);
    const int spacerWidth = bar.ItemX(6) - spacerLeft;
    ASSERT_GT(spacerWidth, 20);
    QImage face;
    GetSkinBitmap(24, face);
    ASSERT_FALSE(face.isNull());
    const QRgb expected = face.convertToFormat(QImage::Format_RGB32).pixel(bar.Items()[5]->faceX, bar.BarHeight() / 2);
    // If the skin's own face were black here, the comparisons below could not tell a painted
    // spacer from a black one.
    ASSERT_NE(expected, qRgb(0, 0, 0));
    QImage image(skinned.size(), QImage::Format_RGB32);
    image.fill(Qt::magenta);
    skinned.render(&image);
    const int y = bar.y() + bar.BarHeight() / 2;
    // The first, middle and last pixels of the spacer are tested, so a face that covers only part
    // of the width is noticed. Item positions are relative to the bar, so bar.x() is added.
    for (const int x : {spacerLeft, spacerLeft + spacerWidth / 2, spacerLeft + spacerWidth - 1}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(image.pixel(bar.x() + x, y), expected);
    }
}

TEST_F(PlaylistTest, PrintJobToAPdfHoldsTheTitles)
{
    const QString pdf = QString::fromStdString(folders.Root()) + "/playlist.pdf";
    // Takes the place of the print dialog: it points the printer at a PDF file, and returning true
    // lets the job go on.
    pane->SetPrintDialog([&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    });
    pane->PrintAll();
    ASSERT_TRUE(QFileInfo::exists(pdf));
    QProcess text;
    // The final "-" sends the extracted text to standard output, where it is read below. If the
    // tool cannot be started the test is skipped, but by then the file is known to exist.
    text.start("pdftotext", {"-layout", pdf, "-"});
    if (!text.waitForStarted(30000))
        GTEST_SKIP() << "pdftotext is not installed";
    ASSERT_TRUE(text.waitForFinished(60000));
    const QString out = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(out.contains("TITLE")) << out.toStdString();
    for (const char* title : {"One", "Two", "Three"})
        EXPECT_TRUE(out.contains(QString::fromLatin1(title))) << title;
}

// These commands work on catalog ids, so rows 1 and 2 must arrive as 502 and 503 and not as track
// ids 12 and 13.
TEST_F(PlaylistTest, LibraryCommandsTakeTheSelectionsLibraryItems)
{
    FakeCategoryManager categories(engine.Log());
    engine.Register(IID_ICategoryManager, static_cast<ICategoryManager*>(&categories));
    std::vector<std::pair<std::vector<LONG>, ULONG>> added;
    categories.onAddItemsToCategory = [&](IItemIdList* ids, ULONG category) {
        return added.emplace_back(Ids(ids), category), S_OK;
    };
    // The new category's id, 44, has to be the one used for adding afterwards. The expected list
    // below checks that: 9 comes from the chosen category and 44 from the created one.
    categories.onCreateCategory = [](const CCVString& name, ULONG* id) {
        EXPECT_EQ(QString::fromUtf16(name.GetText(), name.GetLength()), "Night");
        return *id = 44, S_OK;
    };
    std::vector<LONG> similar;
    view.onShowSimilarItems = [&](IItemIdList* ids) { return similar = Ids(ids), S_OK; };
    int committed = 0;
    view.onCommitItem = [&](ICatDisplayItem* committedItem) {
        EXPECT_EQ(committedItem, static_cast<ICatDisplayItem*>(&item));
        return ++committed, S_OK;
    };
    dialogs.Register(kDialogCategoryAddTo, [](QWidget*, const QVariantMap&) { return DialogResult{1, {{"categoryId", 9}}}; });
    dialogs.Register(kDialogCategoryNew, [](QWidget*, const QVariantMap&) { return DialogResult{1, {{"name", "Night"}}}; });
    // The tag dialog returns this value: 2 cancels and 1 accepts. It is captured by reference, so
    // one registration serves both runs.
    int tagAnswer = 2;
    dialogs.Register(kDialogEditTag, [&](QWidget*, const QVariantMap& v) {
        EXPECT_EQ(v.value("catalogId").toInt(), 502);
        return DialogResult{tagAnswer, {}};
    });
    pane->List().SelectRange(2, 1, FALSE);
    pane->OnCommand(41176);
    pane->OnCommand(41170);
    pane->OnCommand(40041);
    EXPECT_EQ(added, (std::vector<std::pair<std::vector<LONG>, ULONG>>{{{502, 503}, 9}, {{502, 503}, 44}}));
    EXPECT_EQ(similar, (std::vector<LONG>{502, 503}));
    pane->OnCommand(40021);
    EXPECT_EQ(committed, 0) << "Cancel commits nothing";
    tagAnswer = 1;
    pane->OnCommand(40021);
    EXPECT_EQ(committed, 1);
    EXPECT_EQ(categories.References(), 0);
}

// The count is the size of a text cell including its terminator, so at most count - 1 characters
// can come back.
struct PrintCase {
    const char* name;
    int count;
    const char* expect;
};

class PlaylistPrintText : public PlaylistTest, public ::testing::WithParamInterface<PrintCase> {};

// Row 2 is titled "Three". A count of 4 leaves room for three characters and gives "Thr", 6 is
// just enough for the whole title, and 1, 0 or less give an empty text instead of a failure.
TEST_P(PlaylistPrintText, CutToTheCellAndEmptyWithoutRoom)
{
    const PrintCase& c = GetParam();
    EXPECT_EQ(pane->GetPrintText(2, CATFIELD_SONG_TITLE, c.count), QString::fromLatin1(c.expect));
}

INSTANTIATE_TEST_SUITE_P(
    Counts, PlaylistPrintText,
    ::testing::Values(PrintCase{"Zero", 0, ""}, PrintCase{"Negative", -3, ""}, PrintCase{"TerminatorOnly", 1, ""},
                      PrintCase{"OneCharacter", 2, "T"}, PrintCase{"Cut", 4, "Thr"}, PrintCase{"Whole", 6, "Three"},
                      PrintCase{"Roomy", 40, "Three"}),
    [](const ::testing::TestParamInfo<PrintCase>& info) { return std::string(info.param.name); });

TEST_F(PlaylistTest, PrintedRowsHoldTitleArtistAndTempo)
{
    // The rows are numbered 0 to 2, so 3 is the first one outside and must give an empty text.
    EXPECT_TRUE(pane->GetPrintText(3, CATFIELD_SONG_TITLE, 20).isEmpty()) << "past the last row";
    const std::vector<PRINT_COLUMN> columns = CPlaylistWindow::PrintColumns();
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[2].columnId, CPlaylistWindow::kTempoColumn);
    const std::vector<int> widths =
        CCatPrint::ColumnWidths({columns[0].widthFraction, columns[1].widthFraction, columns[2].widthFraction});
    ASSERT_EQ(widths.size(), 3u);
    EXPECT_GT(widths[0], widths[1]) << "the title takes the widest share";
    EXPECT_GT(widths[1], widths[2]);
    QImage page(850, 1100, QImage::Format_RGB32);
    QPainter painter(&page);
    CPrintInfo info;
    info.pageRect = QRect(0, 0, 850, 1100);
    CCatPrint print;
    // Opens the print job that the calls below depend on and fills in the page count. Three rows
    // fit on one page, so maxPage becomes 1. It is closed by EndPrinting while the painter still
    // exists.
    print.BeginPrinting(painter, 3, columns, info);
    EXPECT_EQ(info.maxPage, 1);
    const QString row = print.FormatRow(1, *pane);
    EXPECT_TRUE(row.startsWith("Two")) << row.toStdString();
    // Widths are counted in characters, so the second column starts at index widths[0]. The word
    // "field" is the fake's text for fields other than the title.
    EXPECT_EQ(row.mid(widths[0], 5), "field") << "the artist column starts after the title's share";
    QString tempo;
    mgr->GetTrackTempoText(12, &tempo);
    ASSERT_FALSE(tempo.isEmpty());
    // The tempo is cut to two characters less than its column before comparing, and both sides are
    // trimmed so that padding does not matter.
    EXPECT_EQ(row.mid(widths[0] + widths[1]).trimmed(), tempo.left(widths[2] - 2).trimmed());
    EXPECT_TRUE(print.HeaderText().startsWith("TITLE"));
    EXPECT_TRUE(print.HeaderText().contains("ARTIST"));
    EXPECT_TRUE(print.HeaderText().contains("BPM"));
    print.EndPrinting();
}

}  // namespace
