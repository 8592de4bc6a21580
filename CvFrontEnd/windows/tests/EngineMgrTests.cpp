// The engine manager against the fake engine: the UI pump (order, entry list, the codes it
// acts on), the playlist file results and their questions, a failed engine start, and the
// entry services' positions.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <deque>
#include <memory>

#include "CCvEngineMgr.h"
#include "CItemIdList.h"
#include "CTrackInfo.h"
#include "CTrackInfoContainer.h"
#include "Clipboard.h"
#include "CatFields.h"
#include "DialogFactory.h"
#include "EngineFakes.h"
#include "FrontEndFolders.h"
#include "ICvEngineMgrCallback.h"
#include "SettingsStore.h"
#include "StringTable.h"
#include "UiUpdateMsg.h"
#include "seams/UiPrompts.h"
#include "seams/UrlOpener.h"

namespace {

using Calls = std::vector<std::string>;

// Writes the manager's notifications into the log the fakes also use, so one expected list can
// prove how callbacks and engine calls interleave.
class LoggingCallback final : public ICvEngineMgrCallback {
public:
    explicit LoggingCallback(FakeEngineLog& log) : m_log(log) {}
    void OnUiUpdate(LONG code, ULONG value) override
    {
        // The code and value are logged as plain decimals, so an expected line such as "OnUiUpdate
        // 60 7" also pins the numeric value of the message code.
        m_log.Add("OnUiUpdate " + std::to_string(code) + " " + std::to_string(value));
        if (m_mgr)
            entriesSeen.push_back(m_mgr->Entries().size());
    }
    // A null path is logged as "(none)", which tells a cleared name apart from an empty but
    // non-null string, logged as nothing after the space.
    void SetPlayListName(const QString& path) override
    {
        m_log.Add("SetPlayListName " + (path.isNull() ? std::string("(none)") : path.toStdString()));
    }
    void SetModified(BOOL modified) override { m_log.Add("SetModified " + std::to_string(modified)); }
    void Watch(CCvEngineMgr* mgr) { m_mgr = mgr; }
    // The number of entries the manager held at the moment of each OnUiUpdate. It shows whether
    // the entry list was rebuilt before or after the callback, which the log alone cannot show.
    std::vector<size_t> entriesSeen;

private:
    FakeEngineLog& m_log;
    // Borrowed, and null until Watch is called; until then OnUiUpdate only logs and records no
    // entry count.
    CCvEngineMgr* m_mgr = nullptr;
};

// A started manager over the fake engine with a mix manager, a transport play manager and the
// default library view with its queue.
class EngineMgrTest : public ::testing::Test {
protected:
    EngineMgrTest()
    {
        // The casts hand over the address of the interface itself, since a QueryInterface caller
        // gets an untyped pointer and casts it straight to that interface.
        engine.Register(IID_IMixManager, static_cast<IMixManager*>(&mix));
        engine.Register(IID_IPlayManagerTransport, static_cast<IPlayManager*>(&transport));
        engine.Register(IID_ICatDisplayItemMgr, static_cast<ICatDisplayItemMgr*>(&view));
        view.Attach(IID_IUiUpdateQueue, &queue);
        // Plays the engine's message queue from the messages member: each call hands out and
        // removes the front pair, and S_FALSE says the queue is empty. A pump over n messages
        // therefore logs GetMessageW n + 1 times.
        queue.onGetMessageW = [this](LONG* code, ULONG* value) {
            if (messages.empty())
                return S_FALSE;
            *code = messages.front().first;
            *value = messages.front().second;
            messages.pop_front();
            return S_OK;
        };
        // Builds the mix from entryFlags alone: the track at index i has id 100 + i and the flags
        // stored there, so index 3 is track 103. An index outside the vector fails, and the last
        // output is left untouched.
        mix.onGetPlaylistEntry = [this](LONG index, LONG* trackId, DWORD* flags, LONG*) {
            if (index < 0 || size_t(index) >= entryFlags.size())
                return E_FAIL;
            *trackId = 100 + index;
            *flags = entryFlags[size_t(index)];
            return S_OK;
        };
        mix.onGetTrackCount = [this](LONG* count) {
            *count = LONG(entryFlags.size());
            return S_OK;
        };
        Make();
    }
    // The manager has to go first, because it holds references to the fakes until it is destroyed.
    // Only then does a count of 0 on each fake prove that every reference it took was given back.
    ~EngineMgrTest() override
    {
        mgr.reset();
        EXPECT_EQ(mix.References(), 0);
        EXPECT_EQ(transport.References(), 0);
        EXPECT_EQ(view.References(), 0);
        EXPECT_EQ(queue.References(), 0);
    }

    // Builds a manager that has no engine yet; the factory passed in hands out the fixture's fake
    // engine when CreateEngine asks for one. A test may call this again to replace the manager
    // after changing something its constructor reads, and the callback is then tied to the new
    // one.
    void Make()
    {
        mgr = std::make_unique<CCvEngineMgr>(prompts, urls, dialogs, [this] { return static_cast<ICvEngine*>(&engine); });
        mgr->SetCallback(&callback);
        callback.Watch(mgr.get());
    }
    // Starts the engine and then empties the log, so the expected call lists of the tests begin
    // after start-up. The error is preset to -1 so that the check for 0 proves CreateEngine wrote
    // it.
    void Start()
    {
        int error = -1;
        ASSERT_TRUE(mgr->CreateEngine(nullptr, &error, FALSE));
        ASSERT_EQ(error, 0);
        engine.Log().Clear();
    }
    // The log without the engine's QueryInterface lines.
    Calls Log()
    {
        Calls out;
        for (const std::string& call : engine.Log().Calls())
            if (call != "QueryInterface")
                out.push_back(call);
        return out;
    }

    FrontEndFolders folders{"enginemgr"};
    // Declared before the other fakes because they are built with its log; sharing that one log is
    // what gives a single order of calls across all of them.
    FakeEngine engine;
    FakeMixManager mix{engine.Log()};
    FakePlayManager transport{engine.Log()};
    FakeCatDisplayItemMgr view{engine.Log()};
    FakeUiUpdateQueue queue{engine.Log()};
    LoggingCallback callback{engine.Log()};
    std::deque<std::pair<LONG, ULONG>> messages;
    // One flag word per track of the fake mix, in mix order; its size is the track count the mix
    // reports. Changing it does not touch the manager's entry list until a mix message is pumped
    // or RebuildEntryList is called.
    std::vector<DWORD> entryFlags;
    ScriptedUiPrompts prompts;
    std::vector<QUrl> opened;
    // Records the address instead of opening it, and reports success.
    UrlOpener urls{QString(), [this](const QUrl& url) {
                       opened.push_back(url);
                       return true;
                   }};
    DialogFactory dialogs;
    // Declared last, so it is also destroyed before the fakes, prompts and dialogs it was given.
    std::unique_ptr<CCvEngineMgr> mgr;
};

TEST_F(EngineMgrTest, BurstIsHandledInOneTickInQueueOrder)
{
    Start();
    // Seven messages, so eight GetMessageW calls are expected below. The two UIUPDATE_MODIFIED
    // messages must both arrive: nothing merges or skips repeated codes.
    messages = {{UIUPDATE_PROXY_READY, 7},      {UIUPDATE_PROFILE_READY, 5}, {UIUPDATE_CATITEM_COMMITTED, 6},
                {UIUPDATE_MARKPLAY_END, 0},     {UIUPDATE_MODIFIED, 1},      {UIUPDATE_MODIFIED, 0},
                {UIUPDATE_TRACK_CHANGED, 3}};
    LONG analysed = 0;
    LONG tempo = 0;
    // The comma expression stores the id and then returns S_OK; the id shows that the message's
    // value is passed on to the engine.
    mix.onRefreshCatalogItemAnalysis = [&](LONG id) { return analysed = id, S_OK; };
    mix.onRefreshCatalogItemTempo = [&](LONG id) { return tempo = id, S_OK; };
    mgr->ProcessUiUpdates();
    const std::string changed = std::to_string(UIUPDATE_TRACK_CHANGED);
    // For each message the callback is told first and the manager's own action follows, for
    // example "OnUiUpdate 60 7" and then Refresh. The track change has no action of its own, so
    // the next GetMessageW follows it directly.
    EXPECT_EQ(Log(), (Calls{"GetMessageW", "OnUiUpdate 60 7", "Refresh", "GetMessageW", "OnUiUpdate 100 5",
                            "RefreshCatalogItemAnalysis", "GetMessageW", "OnUiUpdate 101 6", "RefreshCatalogItemTempo",
                            "GetMessageW", "OnUiUpdate 102 0", "PauseAfterLastTrack", "GetMessageW",
                            "OnUiUpdate 201 1", "SetModified 1", "GetMessageW", "OnUiUpdate 201 0", "SetModified 0",
                            "GetMessageW", "OnUiUpdate " + changed + " 3", "GetMessageW"}));
    EXPECT_EQ(analysed, 5);
    EXPECT_EQ(tempo, 6);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(prompts.Log().size(), 0);
}

TEST_F(EngineMgrTest, MixChangesRebuildTheEntriesBeforeThePanesHearOfThem)
{
    Start();
    // Entry 1 is the sound effect attached to entry 0: not an entry of its own.
    entryFlags = {0, 0x80000, 0, 0x40};
    messages = {{UIUPDATE_MIX_CHANGED, 0}};
    mgr->ProcessUiUpdates();
    EXPECT_EQ(mgr->Entries(), (std::vector<LONG>{0, 2, 3}));
    entryFlags = {0};
    messages = {{UIUPDATE_PERFORMED_CHANGED, 0}, {UIUPDATE_MODIFIED, 1}};
    mgr->ProcessUiUpdates();
    // The first message sees 3 entries and the second already sees 1, so the list is rebuilt
    // before the callback runs. The third 1 belongs to UIUPDATE_MODIFIED, which finds the list as
    // it was.
    EXPECT_EQ(callback.entriesSeen, (std::vector<size_t>{3, 1, 1}));
    LONG index = -1;
    EXPECT_EQ(mgr->GetEntryTrackIndex(0, &index), S_OK);
    EXPECT_EQ(index, 0);
    // Only entry 0 is left, so entry 1 is just past the end and must fail.
    EXPECT_EQ(mgr->GetEntryTrackIndex(1, &index), E_FAIL);
}

TEST_F(EngineMgrTest, VideoUnavailableIsToldOncePerRun)
{
    Start();
    // Repeats are tried both within one pump and in a later one, while a single answer is scripted
    // and a single message is expected in the prompt log.
    messages = {{UIUPDATE_VIDEO_UNAVAILABLE, 0}, {UIUPDATE_VIDEO_UNAVAILABLE, 0}};
    prompts.Script(PromptAnswer::Ok);
    mgr->ProcessUiUpdates();
    messages = {{UIUPDATE_VIDEO_UNAVAILABLE, 0}};
    mgr->ProcessUiUpdates();
    EXPECT_EQ(prompts.Log(), QStringList{"message: " + FrontEndString(IDS_VIDEO_UNAVAILABLE)});
}

TEST_F(EngineMgrTest, SlowVideoNoticeOnlyWithoutPreviewStreamAndUntilTurnedOff)
{
    // The settings key has to be open before Make, since the manager built by the fixture's
    // constructor could not have read the notice setting from it.
    ASSERT_EQ(OpenSettingsKey(u"Corvantide Engine Sprint 7"), 0);
    Make();  // reads the notice setting from the open key
    Start();
    int shown = 0;
    // The second showing is answered with "dontShowAgain" set. Each showing returns result 1,
    // which makes the manager open the help address, hence two opened addresses for two notices.
    dialogs.Register(kDialogVideoBadPerformance, [&](QWidget*, const QVariantMap&) {
        ++shown;
        return DialogResult{1, {{"dontShowAgain", shown == 2}}};
    });
    // The scripted result is used as a yes or no here: 1 means the mix has a preview play manager,
    // 0 that it has none.
    mix.answers["HasPreviewPlayManager"] = 1;
    messages = {{UIUPDATE_VIDEO_SLOW, 0}};
    mgr->ProcessUiUpdates();
    EXPECT_EQ(shown, 0);  // a separate preview stream: no notice

    mix.answers["HasPreviewPlayManager"] = 0;
    messages = {{UIUPDATE_VIDEO_SLOW, 0}, {UIUPDATE_VIDEO_SLOW, 0}, {UIUPDATE_VIDEO_SLOW, 0}};
    mgr->ProcessUiUpdates();
    EXPECT_EQ(shown, 2);  // the second answer turned it off
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].toString(), FrontEndString(IDS_VIDEO_PERFORMANCE_URL));
    // The default passed is 1, so reading 0 proves that the choice was written to the settings and
    // not just kept in memory.
    EXPECT_EQ(ReadSettingDword(u"Show Video Bad Performance Dialog", 1), 0u);
}

// One engine answer to OpenPlayList and what the manager must make of it. The answer stays empty
// where no prompt may appear, and expected is the manager's own result, which can differ from the
// engine's.
struct OpenCase {
    const char* name;
    HRESULT engineResult;
    ULONG version;
    ULONG warnings;
    BOOL append;
    std::optional<PromptAnswer> answer;
    HRESULT expected;
    int question;  // string id asked or told, 0 for none
    bool named;    // the frame hears of the file
};

class EngineMgrOpenTest : public EngineMgrTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(EngineMgrOpenTest, ResultsAndQuestions)
{
    const OpenCase& c = GetParam();
    Start();
    engine.openResult = c.engineResult;
    engine.openVersion = c.version;
    engine.openWarnings = c.warnings;
    if (c.answer)
        prompts.Script(*c.answer);
    EXPECT_EQ(mgr->OpenPlayList("/music/set.cvp", c.append), c.expected);
    EXPECT_EQ(engine.lastPath.View(), u"/music/set.cvp");
    EXPECT_EQ(engine.lastFlag, c.append);
    QStringList asked;
    if (c.question)
        asked << "message: " + FrontEndString(c.question);
    EXPECT_EQ(prompts.Log(), asked);
    EXPECT_EQ(prompts.Unexpected(), 0);
    Calls expected{"OpenPlayList"};
    // Only a plain S_OK leads to further steps: the frame gets the name, unless the file was
    // appended, and then the cursor is set. After S_FALSE or a failure the engine's OpenPlayList
    // is the only call logged.
    if (c.engineResult == S_OK) {
        if (c.named)
            expected.push_back("SetPlayListName /music/set.cvp");
        expected.push_back("SetCursor");
    }
    EXPECT_EQ(Log(), expected);
}

// A version below 0x60009 brings question 2276, and Yes turns the result into 1. Version 0 asks
// nothing, and neither does appending an old file, even with warnings set to 1. From 0x60009 on, a
// warning brings message 2277, on append too. S_FALSE from the engine becomes E_FAIL without a
// prompt.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineMgrOpenTest,
    ::testing::Values(OpenCase{"OldVersionKeepCopy", S_OK, 0x60008, 0, FALSE, PromptAnswer::Yes, 1, 2276, true},
                      OpenCase{"OldVersionNoCopy", S_OK, 0x60008, 0, FALSE, PromptAnswer::No, S_OK, 2276, true},
                      OpenCase{"OldVersionAppendedAsksNothing", S_OK, 0x60008, 1, TRUE, {}, S_OK, 0, false},
                      OpenCase{"TrackListWithoutVersionAsksNothing", S_OK, 0, 0, FALSE, {}, S_OK, 0, true},
                      OpenCase{"CurrentVersionAsksNothing", S_OK, 0x60009, 0, FALSE, {}, S_OK, 0, true},
                      OpenCase{"MissingEffectsTold", S_OK, 0x60009, 1, FALSE, PromptAnswer::Ok, S_OK, 2277, true},
                      OpenCase{"MissingEffectsToldOnAppend", S_OK, 0x70000, 1, TRUE, PromptAnswer::Ok, S_OK, 2277,
                               false},
                      OpenCase{"NothingLoadedIsSilentFailure", S_FALSE, 0x60009, 0, FALSE, {}, E_FAIL, 0, false},
                      OpenCase{"EngineFailureIsSilent", E_FAIL, 0x60009, 0, FALSE, {}, E_FAIL, 0, false}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST_F(EngineMgrTest, SaveNamesTheFileOrSaysItFailed)
{
    Start();
    EXPECT_TRUE(mgr->SavePlayList("/music/out.cvp", TRUE));
    EXPECT_EQ(engine.lastFlag, TRUE);
    EXPECT_TRUE(mgr->SavePlayList(QString(), FALSE));  // the default playlist: no name change
    // The null name reaches the engine as an empty path, which stands for the default playlist.
    EXPECT_TRUE(engine.lastPath.IsEmpty());
    engine.saveResult = E_FAIL;
    prompts.Script(PromptAnswer::Ok);
    EXPECT_FALSE(mgr->SavePlayList("/music/out.cvp", FALSE));
    // Three saves but only one name change: neither the default playlist nor the failed save may
    // rename what the frame shows.
    EXPECT_EQ(Log(), (Calls{"SavePlayList", "SetPlayListName /music/out.cvp", "SavePlayList", "SavePlayList"}));
    EXPECT_EQ(prompts.Log(), QStringList{"message: " + FrontEndString(IDS_SAVE_PLAYLIST_FAILED)});
}

// The name is cleared with a null string, logged as "(none)", after the engine's playlist is
// cleared, and the cursor goes to 0 last with notification on.
TEST_F(EngineMgrTest, NewPlaylistClearsTheNameAndRewinds)
{
    Start();
    LONGLONG cursor = -1;
    transport.onSetCursor = [&](LONGLONG t, BOOL notify) {
        EXPECT_TRUE(notify);
        return cursor = t, S_OK;
    };
    mgr->NewPlayList();
    EXPECT_EQ(Log(), (Calls{"ClearPlayList", "SetPlayListName (none)", "SetCursor"}));
    EXPECT_EQ(cursor, 0);
}

TEST_F(EngineMgrTest, FailedStartReleasesTheEngineSoServicesSeeNone)
{
    // Start is not used here because it demands success and clears the log; this way Initialize
    // stays visible in the expected calls.
    engine.initializeResult = E_FAIL;
    int error = 0;
    EXPECT_FALSE(mgr->CreateEngine(nullptr, &error, TRUE));
    EXPECT_EQ(error, IDS_ENGINE_CONFIG_ERROR);
    EXPECT_EQ(engine.lastFlag, TRUE);  // the logging flag reached the engine
    EXPECT_EQ(mgr->Engine(), nullptr);
    // With no engine left the services answer by themselves: opening fails, the mix counts as
    // empty and the pump does nothing. None of these calls may appear in the log.
    EXPECT_EQ(mgr->OpenPlayList("/music/set.cvp", FALSE), E_FAIL);
    EXPECT_TRUE(mgr->IsMixEmpty());
    mgr->ProcessUiUpdates();
    mgr.reset();  // no second shut-down of an engine already shut down
    EXPECT_EQ(Log(), (Calls{"Initialize", "ShutDown"}));
}

// The manager shuts its engine down on destruction whether or not somebody already did so through
// Engine(), so the engine has to accept a second ShutDown.
TEST_F(EngineMgrTest, DestructionShutsTheEngineDownOnceMore)
{
    Start();
    ASSERT_EQ(mgr->Engine()->ShutDown(), S_OK);  // the frame's own shut-down
    mgr.reset();
    EXPECT_EQ(Log(), (Calls{"ShutDown", "ShutDown"}));
}

TEST_F(EngineMgrTest, EntryPastTheEndInsertsAtTheEndOfTheMix)
{
    Start();
    entryFlags = {0, 0x80000, 0};
    mgr->RebuildEntryList();  // entries: indexes 0 and 2
    std::vector<LONG> positions;
    mix.onInsertCatalogItems = [&](IItemIdList*, LONG position) { return positions.push_back(position), S_OK; };
    mix.onPasteTracks = [&](LONG position) { return positions.push_back(position), S_OK; };
    CItemIdList ids;
    EXPECT_EQ(mgr->InsertItemsAtEntry(&ids, 1), S_OK);
    EXPECT_EQ(mgr->InsertItemsAtEntry(&ids, 2), S_OK);
    EXPECT_EQ(mgr->PasteTracksAtEntry(7), S_OK);
    // Entry 1 is mix index 2, because the sound effect at index 1 is no entry. Entries 2 and 7 lie
    // past the two entries, so both become the track count, 3, which appends after the last track.
    EXPECT_EQ(positions, (std::vector<LONG>{2, 3, 3}));
}

TEST_F(EngineMgrTest, PasteTakesTracksCopiedOnTheDesktopIntoTheEngineClipboardFirst)
{
    Start();
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    const UINT format = CClipboard::RegisterFormat(kTrackInfoContainerFormatName);
    const QByteArray copied("tracks of another instance");
    auto* data = new QMimeData;
    data->setData(QString::fromUtf16(kTrackInfoContainerFormatName), copied);
    clipboard->setMimeData(data);
    // Emptied after the desktop clipboard is filled, so bytes found in the engine clipboard later
    // can only have been brought over by the paste itself.
    CClipboard::Empty();

    QByteArray seen;
    // The engine clipboard is read inside the engine's own paste call. That proves the order: the
    // tracks must already be there when the engine starts to paste, not merely afterwards.
    mix.onPasteTracks = [&](LONG) {
        std::vector<BYTE> bytes;
        if (CClipboard::GetData(format, bytes))
            seen = QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        return S_OK;
    };
    EXPECT_EQ(mgr->PasteTracksAtEntry(0), S_OK);
    EXPECT_EQ(seen, copied);
}

TEST_F(EngineMgrTest, MovedTracksTakeTheirSoundEffectAlong)
{
    Start();
    entryFlags = {0, 0x80000, 0, 0};  // track 101 is 100's sound effect
    mgr->RebuildEntryList();
    std::vector<LONG> moved;
    LONG position = -1;
    mix.onMoveTracks = [&](IItemIdList* list, LONG at) {
        LONG id = 0;
        // Walks the list until GetAt stops returning S_OK, so the order of the ids is checked
        // along with their number.
        for (LONG i = 0; list->GetAt(i, &id) == S_OK; ++i)
            moved.push_back(id);
        return position = at, S_OK;
    };
    CItemIdList ids;
    ids.m_ids = {100, 103};
    EXPECT_EQ(mgr->MoveTracksToEntry(&ids, 1), S_OK);
    // Track 101 was not asked for but is slipped in directly behind 100, the track it is attached
    // to, while 103 has no effect and travels alone. Entry 1 as the target becomes mix index 2.
    EXPECT_EQ(moved, (std::vector<LONG>{100, 101, 103}));
    EXPECT_EQ(position, 2);
}

// The engine's answer for one track's transition and the text it must lead to. With set false the
// call returns FALSE and the caller's text stays as it was.
struct TransitionCase {
    const char* name;
    HRESULT result;
    LONG introMode;
    LONG value;
    bool set;
    int textId;  // 0: the transition's own name
};

class EngineMgrTransitionTest : public EngineMgrTest, public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(EngineMgrTransitionTest, EntryTransitionText)
{
    const TransitionCase& c = GetParam();
    Start();
    entryFlags = {0};
    mgr->RebuildEntryList();
    mix.onGetTrackTransition = [&](LONG trackId, CCVString* name, LONG* intro, LONG* value) {
        EXPECT_EQ(trackId, 100);
        *name = u"Crossfade";
        *intro = c.introMode;
        *value = c.value;
        return c.result;
    };
    QString text = "before";
    LONG value = -1;
    EXPECT_EQ(mgr->GetEntryTransitionText(0, &text, &value), c.set ? TRUE : FALSE);
    EXPECT_EQ(text, c.set ? (c.textId ? FrontEndString(c.textId) : QString("Crossfade")) : QString("before"));
}

// S_OK takes the transition's own name. With S_FALSE a value other than 0 decides first: intro
// mode 1 with value 4 gives the pause text 2249, not 2250. With value 0, intro mode 1 gives 2250
// and mode 0 gives 2251.
INSTANTIATE_TEST_SUITE_P(Cases, EngineMgrTransitionTest,
                         ::testing::Values(TransitionCase{"Named", S_OK, 1, 0, true, 0},
                                           TransitionCase{"BeatmixCustom", S_FALSE, 1, 0, true, 2250},
                                           TransitionCase{"SimpleCustom", S_FALSE, 0, 0, true, 2251},
                                           TransitionCase{"Pause", S_FALSE, 1, 4, true, 2249},
                                           TransitionCase{"Failure", E_FAIL, 0, 0, false, 0}),
                         [](const ::testing::TestParamInfo<TransitionCase>& info) { return std::string(info.param.name); });


// The playlist's title and number columns from a real track object and a fake library item.
struct TitleCase {
    const char* name;
    DWORD style;
    // Picks the letter behind the number when the style has 0x20000; the cases with other styles
    // leave it at 0 and expect no letter.
    LONG overlayIndex;
    const char16_t* title;
    const char16_t* artist;
    const char* text;
    const char* number;  // nullptr: no number column text
};

class EngineMgrTitleTest : public EngineMgrTest, public ::testing::WithParamInterface<TitleCase> {
protected:
    EngineMgrTitleTest() : item(engine.Log()) {}
    FakeCatDisplayItem item;
};

TEST_P(EngineMgrTitleTest, TitleAndNumberTexts)
{
    const TitleCase& c = GetParam();
    Start();
    auto* track = new CTrackInfo();
    track->SetStyleFlagsWord(c.style);
    track->SetCatalogId(42);
    track->SetPlayOrderNumbers(3, c.overlayIndex);
    mix.onFindTrack = [&](LONG id, CTrackInfo** out, BOOL previewFirst) {
        EXPECT_EQ(id, 7);
        EXPECT_FALSE(previewFirst);
        // A track handed out through an output parameter carries a reference for the receiver, so
        // the manager has to release it after building the text.
        track->AddRef();
        *out = track;
        return S_OK;
    };
    view.onGetItemById = [&](ULONG catalogId, ICatDisplayItem** out) {
        EXPECT_EQ(catalogId, 42u);
        item.AddRef();
        *out = &item;
        return S_OK;
    };
    // Any field other than the song title is answered with the artist.
    item.onGetFieldText = [&](unsigned long field, CCVString* text) {
        *text = field == CATFIELD_SONG_TITLE ? c.title : c.artist;
        return 1;
    };
    QString text;
    ASSERT_TRUE(mgr->GetTrackTitle(7, &text));
    EXPECT_EQ(text, QString::fromUtf8(c.text));
    QString number = "before";
    EXPECT_EQ(mgr->GetTrackNumberText(7, &number), c.number ? TRUE : FALSE);
    EXPECT_EQ(number, c.number ? QString(c.number) : QString("before"));
    // Only the reference from new is left if the manager released each track it was given, so this
    // last Release must reach 0. The library item starts without a reference and must be back at 0
    // too.
    EXPECT_EQ(track->Release(), 0);
    EXPECT_EQ(item.References(), 0);
}

// One pair of quotes around a title is removed before the text adds its own, but a title that is
// just one quote stays. An empty artist reads "unknown". Overlay index 1 gives b, 3 gives e rather
// than d, so the letter cannot be computed by counting from a, and 40 stops at z. The 0x80000
// style drops number, quotes and artist.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineMgrTitleTest,
    ::testing::Values(
        TitleCase{"Primary", 0, 0, u"Song", u"Artist", "3 - \"Song\" by Artist", "3"},
        TitleCase{"QuotesRemovedAndUnknownArtist", 0, 0, u"\"Song\"", u"", "3 - \"Song\" by unknown", "3"},
        TitleCase{"LoneQuoteKept", 0, 0, u"\"", u"A", "3 - \"\"\" by A", "3"},
        TitleCase{"Overlay", 0x20000, 1, u"Horn", u"A", "3b - \"Horn\" by A", "3b"},
        TitleCase{"OverlayLettersAsStored", 0x20000, 3, u"Horn", u"A", "3e - \"Horn\" by A", "3e"},
        TitleCase{"OverlayPastTheLastLetter", 0x20000, 40, u"Horn", u"A", "3z - \"Horn\" by A", "3z"},
        TitleCase{"SoundEffectTitleAlone", 0x80000, 0, u"Applause", u"A", "Applause", nullptr}),
    [](const ::testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.name); });

TEST_F(EngineMgrTest, TempoTextBeforeAnalysisSaysScanningOrNone)
{
    Start();
    FakeCatDisplayItem item(engine.Log());
    auto* track = new CTrackInfo();
    // Without applied analysis there is no tempo to show, so the text depends on the library
    // item's file type alone.
    track->SetAnalysisApplied(0);
    mix.onFindTrack = [&](LONG, CTrackInfo** out, BOOL) {
        track->AddRef();
        *out = track;
        return S_OK;
    };
    view.onGetItemById = [&](ULONG, ICatDisplayItem** out) {
        item.AddRef();
        *out = &item;
        return S_OK;
    };
    unsigned long fileType = 1;
    // Reads fileType by reference, so changing the variable below switches the item's type without
    // scripting a new answer.
    item.onGetFlags = [&](unsigned long* out) {
        *out = fileType;
        return S_OK;
    };
    QString text;
    ASSERT_TRUE(mgr->GetTrackTempoText(7, &text));
    EXPECT_EQ(text, FrontEndString(IDS_SCANNING));
    fileType = 2;  // a file type without a tempo
    ASSERT_TRUE(mgr->GetTrackTempoText(7, &text));
    EXPECT_EQ(text, FrontEndString(IDS_NO_TEMPO));
    EXPECT_EQ(track->Release(), 0);
}

}  // namespace
