// The frame window against the fake engine: pane layout from the settings and by dragging, an
// off-desktop layout, the painted margins, UI update dispatch to the focused pane, title and
// most-recent playlist, every command's enabled and checked state over engine states with the
// calls it makes, the jog buttons' repeat, the update check, keys for text fields and media
// keys, and the close order with its questions.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QDialog>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QEventLoop>

#include <cstring>
#include <memory>

#include "CCatalogWindow.h"
#include "CFrameClient.h"
#include "CFrameWindow.h"
#include "CPlaylistWindow.h"
#include "CRecentFileListX.h"
#include "CTimelineFrame.h"
#include "DialogFactory.h"
#include "EngineFakes.h"
#include "FrontEndFolders.h"
#include "SettingsStore.h"
#include "Skin.h"
#include "SoundPlayer.h"
#include "UiUpdateMsg.h"
#include "seams/Clock.h"
#include "seams/UiPrompts.h"
#include "seams/UrlOpener.h"

namespace {

using Calls = std::vector<std::string>;
using namespace frame_cmd;

// The scripted prompts, each question also written into the engine's call log so that a test
// sees questions and engine calls in one order.
class LoggedPrompts final : public IUiPrompts {
public:
    explicit LoggedPrompts(FakeEngineLog& log) : m_log(log) {}
    ScriptedUiPrompts script;
    // The entry is written before the script is asked, so a question nobody scripted still shows
    // at its place among the engine calls. The "prompt" and "file" prefixes are what the fixture's
    // Only filter matches.
    PromptAnswer MessageBox(QWidget* parent, const QString& text, const QString& caption, PromptButtons buttons,
                            PromptIcon icon) override
    {
        m_log.Add("prompt: " + text.toStdString());
        return script.MessageBox(parent, text, caption, buttons, icon);
    }
    QStringList FileDialog(QWidget* parent, const FileDialogRequest& request) override
    {
        m_log.Add("file: " + request.title.toStdString());
        return script.FileDialog(parent, request);
    }
    // A handler set in onModal replaces the script completely and gets the real dialog, so a test
    // can look inside it. Neither path writes to the engine log.
    int RunModal(QDialog* dialog) override
    {
        if (onModal)
            return onModal(dialog);
        return script.RunModal(dialog);
    }
    std::function<int(QDialog*)> onModal;

private:
    // Belongs to the fixture's fake engine, which is declared before the prompts and therefore
    // outlives them.
    FakeEngineLog& m_log;
};

// Reports success for each address or help page and keeps both kinds in one list, in the order
// they were opened. These do not appear in the engine log, so their order against engine calls
// cannot be checked here.
class LoggedUrls final : public IUrlOpener {
public:
    bool OpenUrl(const QString& text) override
    {
        opened.append(text);
        return true;
    }
    bool OpenHelpPage(const QString& fileName) override
    {
        opened.append(fileName);
        return true;
    }
    QStringList opened;
};

// The situations that SetMix turns into answers of the fakes. Performing also counts as playing
// and has a preview stream; PreviewStopped has that stream but nothing running. Previewing means
// that the catalog previewer is active while the mix itself stands still.
enum class Mix { Empty, Stopped, Playing, Performing, PreviewStopped, Previewing };

// These words become part of test names, where the test library accepts letters, digits and
// underscores only. A new enumerator therefore needs its own case, since the fallback "?" would
// not make a valid name.
const char* Name(Mix m)
{
    switch (m) {
    case Mix::Empty: return "Empty";
    case Mix::Stopped: return "Stopped";
    case Mix::Playing: return "Playing";
    case Mix::Performing: return "Performing";
    case Mix::PreviewStopped: return "PreviewStopped";
    case Mix::Previewing: return "Previewing";
    }
    return "?";
}

// Runs a CFrameWindow over fake engine interfaces. A test first writes settings and chooses engine
// answers, then calls Make, then drives the frame and reads the log. Settings that the frame reads
// while it is created have no effect if written after Make.
class FrameTest : public ::testing::Test {
protected:
    FrameTest()
    {
        // Opened here and not in Make, because tests write settings before the frame exists.
        EXPECT_EQ(OpenSettingsKey(u"Corvantide Sprint Frame Tests"), 0);
        engine.Register(IID_IMixManager, static_cast<IMixManager*>(&mix));
        // Both play managers have the same interface type and differ only by the identifier they
        // are registered under. Two separate fakes let the transport play while the performance
        // side answers something else.
        engine.Register(IID_IPlayManagerTransport, static_cast<IPlayManager*>(&transport));
        engine.Register(IID_IPlayManagerPerformance, static_cast<IPlayManager*>(&main));
        engine.Register(IID_ICatPreviewer, static_cast<ICatPreviewer*>(&previewer));
        engine.Register(IID_IMasterBeatMap, static_cast<IMasterBeatMap*>(&beats));
        engine.Register(IID_ICatalog, static_cast<ICatalog*>(&catalog));
        engine.Register(IID_ICategoryManager, static_cast<ICategoryManager*>(&categories));
        // Reads snapCode at the time of the call, so a test may change the field after the frame
        // was made.
        beats.onGetSnapPositionType = [this](int* code) {
            *code = snapCode;
            return S_OK;
        };
        // Slot 2 alone holds an overlay, and it is not active. That is why the state table expects
        // kOverlay2 enabled but unchecked and kOverlay1 disabled.
        mix.onGetOverlaySlot = [](LONG slot, BOOL* assigned, BOOL* active) {
            *assigned = slot == 2;
            *active = FALSE;
            return S_OK;
        };
        SetMix(Mix::Stopped);
    }
    // The frame has to go before the counts are read, since it may hold interface pointers for as
    // long as it lives. A count above zero afterwards means that a reference was taken and not
    // released, and it fails whichever test was running.
    ~FrameTest() override
    {
        frame.reset();
        EXPECT_EQ(mix.References(), 0);
        EXPECT_EQ(transport.References(), 0);
        EXPECT_EQ(main.References(), 0);
        EXPECT_EQ(previewer.References(), 0);
        EXPECT_EQ(beats.References(), 0);
        EXPECT_EQ(catalog.References(), 0);
    }

    // Creates the frame and, unless init is false, its menus and timer. A failed assertion returns
    // from this function only, not from the test that called it.
    void Make(bool init = true)
    {
        FrontEndServices services{prompts, urls, dialogs, sounds, clock, router, recent,
                                  [this] { return static_cast<ICvEngine*>(&engine); },
                                  QCoreApplication::applicationDirPath()};
        frame = std::make_unique<CFrameWindow>(services);
        ASSERT_TRUE(frame->CreateFrame());
        if (init)
            frame->InitMenusAndTimer();
        // Start-up calls are dropped, so a test's expected list holds only what its own steps
        // cause.
        engine.Log().Clear();
    }

    // Sets the answers on the fakes themselves, so it works before Make and also later, when a
    // test changes the state under a living frame. Each call sets this same group of answers
    // again, so nothing of the earlier state remains in them.
    void SetMix(Mix state)
    {
        const bool empty = state == Mix::Empty;
        const bool playing = state == Mix::Playing || state == Mix::Performing;
        const bool performing = state == Mix::Performing;
        // This is the mix's own preview stream, which performing needs. It is not the catalog
        // previewer, whose activity is answered separately through IsActive for Mix::Previewing.
        const bool preview = state == Mix::Performing || state == Mix::PreviewStopped;
        mix.onGetTotalTrackCount = [empty](LONG* count) {
            *count = empty ? 0 : 3;
            return S_OK;
        };
        transport.answers["IsPlaying"] = playing ? S_OK : S_FALSE;
        transport.answers["IsPlayingNormal"] = playing ? S_OK : S_FALSE;
        main.answers["IsPerforming"] = performing ? S_OK : S_FALSE;
        // A performance can start only with a preview stream and while none is running:
        // PreviewStopped answers S_OK, Performing answers S_FALSE.
        main.answers["CanStartPerformance"] = preview && !performing ? S_OK : S_FALSE;
        mix.answers["HasPreviewPlayManager"] = preview ? 1 : 0;
        mix.answers["IsPlaying"] = playing ? S_OK : S_FALSE;
        mix.answers["CanUndo"] = empty ? S_FALSE : S_OK;
        mix.answers["CanRedo"] = S_FALSE;
        mix.answers["GetShowPerformedTracks"] = S_FALSE;
        mix.onCanMixNow = [playing](BOOL) { return playing ? S_OK : S_FALSE; };
        previewer.answers["IsActive"] = state == Mix::Previewing ? S_OK : S_FALSE;
        beats.answers["IsSnapEnabled"] = S_OK;
    }

    // The engine log without QueryInterface lines.
    Calls Log()
    {
        Calls out;
        for (const std::string& call : engine.Log().Calls())
            if (call != "QueryInterface")
                out.push_back(call);
        return out;
    }
    // Only the listed calls, in order.
    Calls Only(std::initializer_list<const char*> names)
    {
        Calls out;
        // A name matches a whole entry or the part before a colon. "prompt" therefore finds each
        // question whatever its text, while "Stop" does not pick up "StopAndCueNext". A name
        // listed twice would add its calls twice.
        for (const std::string& call : engine.Log().Calls())
            for (const char* name : names)
                if (call == name || call.rfind(std::string(name) + ":", 0) == 0)
                    out.push_back(call);
        return out;
    }

    // Declared first, so it is built before the constructor opens the settings key and is
    // destroyed after the other members.
    FrontEndFolders folders{"frame"};
    // Must come before the fakes and the prompts below, because their initialisers take its log.
    FakeEngine engine;
    FakeMixManager mix{engine.Log()};
    FakePlayManager transport{engine.Log()};
    FakePlayManager main{engine.Log()};
    FakeCatPreviewer previewer{engine.Log()};
    FakeMasterBeatMap beats{engine.Log()};
    FakeCatalog catalog{engine.Log()};
    FakeCategoryManager categories{engine.Log()};
    int snapCode = 4;
    LoggedPrompts prompts{engine.Log()};
    LoggedUrls urls;
    DialogFactory dialogs;
    LoggingSoundPlayer sounds;
    ManualClock clock;
    CommandRouter router;
    CRecentFileListX recent;
    // Declared last because it uses nearly everything above; the destructor resets it early all
    // the same, to be able to count the references.
    std::unique_ptr<CFrameWindow> frame;
};

// The default text tells a missing value from an empty one. A test that expects an empty string
// therefore proves that an empty string was stored.
QString ReadString(const WCHAR* name)
{
    const CCVString text = ReadSettingString(name, u"(missing)");
    return QString::fromUtf16(text.GetText(), text.GetLength());
}

// Stores the edges in the order left, top, right, bottom, with right and bottom exclusive: edges
// 20 and 420 give a width of 400. The values are taken as they lie in memory, which is
// little-endian on Windows.
void WriteLayout(int left, int top, int right, int bottom)
{
    const int32_t r[4] = {left, top, right, bottom};
    CCVData block(sizeof r, reinterpret_cast<const BYTE*>(r));
    ASSERT_EQ(WriteSettingBinary(u"Window Layout", block), 0);
}

// Delivers the event directly and before returning, so the widget need not be visible and no event
// loop has to run. The buttons argument is the state after the event: the left button for a press
// or a drag, none for a release or a plain hover.
void SendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// ---- layout

TEST_F(FrameTest, StoredRatiosAreClampedAndDragsAreKept)
{
    // Ratios are stored as ten-thousandths, so 500 stands for 0.05 and 9500 for 0.95.
    ASSERT_EQ(WriteSettingDword(u"Catalog Width", 500), 0);       // 0.05: below the lowest kept
    ASSERT_EQ(WriteSettingDword(u"Timeline Height", 9500), 0);    // 0.95: above the highest
    Make();
    CFrameClient* client = frame->Client();
    EXPECT_FLOAT_EQ(client->LibrarySplitter().GetRatio(), 0.1f);
    EXPECT_FLOAT_EQ(client->TimelineSplitter().GetRatio(), 0.9f);

    // With a margin of 8 on each side this leaves a work area of 400 by 300, which keeps the
    // expected positions easy to work out.
    client->resize(416, 316);
    client->RecalcLayout();
    // Work area (8, 8, 408, 308): the timeline bar at 0.9 of 300, the library bar at 0.1 of 400.
    EXPECT_EQ(frame->CatalogPane()->geometry(), QRect(QPoint(8, 8), QPoint(44, 274)));
    // The library bar's centre is 8 + 0.1 * 400 = 48. Being 7 thick it covers 45 to 51, so the
    // catalog ends at 44 and the playlist starts at 52. A QRect made from two points includes both
    // corners.
    EXPECT_EQ(frame->PlaylistPane()->geometry(), QRect(QPoint(52, 8), QPoint(407, 274)));
    // The timeline bar's centre is 8 + 0.9 * 300 = 278, covering 275 to 281. The upper panes thus
    // end at 274 and the timeline begins at 282.
    EXPECT_EQ(frame->TimelinePane()->geometry(), QRect(QPoint(8, 282), QPoint(407, 307)));

    // Drag the library bar close to the left edge: the ratio is kept as dragged.
    const RECT bar = client->LibrarySplitter().GetBarRect();
    // The middle of the bar, (45 + 52) / 2 = 48 in whole numbers, at a height where the library
    // bar runs.
    const QPoint grab((bar.left + bar.right) / 2, 100);
    SendMouse(client, QEvent::MouseButtonPress, grab, Qt::LeftButton);
    EXPECT_TRUE(client->IsDragging());
    SendMouse(client, QEvent::MouseMove, QPoint(12, 100), Qt::LeftButton);
    EXPECT_EQ(client->HoverCode(), CFrameClient::kHoverLibrary);
    // With the pointer at 12 the bar covers 9 to 15, which leaves 8 as the catalog's last column.
    EXPECT_EQ(frame->CatalogPane()->geometry().right(), 8);  // the pane follows during the drag
    SendMouse(client, QEvent::MouseButtonRelease, QPoint(12, 100), Qt::NoButton);
    EXPECT_FALSE(client->IsDragging());
    EXPECT_FLOAT_EQ(client->LibrarySplitter().GetRatio(), 4.5f / 400.0f);  // bar centre 12.5 - 8

    // Closing is what writes the ratios to the settings, so they are read only after it.
    ASSERT_TRUE(frame->close());
    EXPECT_EQ(ReadSettingDword(u"Catalog Width", 0), 112u);  // 112.5 truncated
    // The clamped ratio is written back, not the 9500 that was stored before.
    EXPECT_EQ(ReadSettingDword(u"Timeline Height", 0), 9000u);
}

TEST_F(FrameTest, HoverOverBarsSetsTheCode)
{
    Make();
    CFrameClient* client = frame->Client();
    client->resize(416, 316);
    client->RecalcLayout();
    const RECT timelineBar = client->TimelineSplitter().GetBarRect();
    const RECT libraryBar = client->LibrarySplitter().GetBarRect();
    // No button is held, so this is a hover and not a drag.
    SendMouse(client, QEvent::MouseMove, QPoint(200, timelineBar.top + 1), Qt::NoButton);
    EXPECT_EQ(client->HoverCode(), CFrameClient::kHoverTimeline);
    EXPECT_EQ(client->cursor().shape(), Qt::SizeVerCursor);
    // Height 50 lies above the timeline bar, in the part of the client that the library bar
    // divides.
    SendMouse(client, QEvent::MouseMove, QPoint(libraryBar.left, 50), Qt::NoButton);
    EXPECT_EQ(client->HoverCode(), CFrameClient::kHoverLibrary);
    EXPECT_EQ(client->cursor().shape(), Qt::SizeHorCursor);
    // The point lies inside the outer margin of 8, where there is no bar.
    SendMouse(client, QEvent::MouseMove, QPoint(2, 2), Qt::NoButton);
    EXPECT_EQ(client->HoverCode(), CFrameClient::kHoverNone);
}

TEST_F(FrameTest, SavedLayoutOnTheDesktopIsUsedAndOffItIgnored)
{
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    WriteLayout(desktop.left() + 20, desktop.top() + 30, desktop.left() + 420, desktop.top() + 330);
    Make();
    EXPECT_EQ(frame->geometry(), QRect(desktop.left() + 20, desktop.top() + 30, 400, 300));
    // The old frame goes before the next one is made. Make alone would build the new frame while
    // the old one still lived, as the pointer is replaced only after construction.
    frame.reset();

    // The whole rectangle lies to the right of the primary screen, beginning 100 pixels past its
    // edge.
    WriteLayout(desktop.right() + 100, desktop.top() + 30, desktop.right() + 500, desktop.top() + 330);
    Make();
    EXPECT_NE(frame->geometry().left(), desktop.right() + 100);
    frame.reset();

    // A damaged rectangle (edges past int) is ignored as well.
    WriteLayout(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
    Make();
    EXPECT_LT(frame->geometry().width(), 100000);
    frame.reset();

    // Ignored or missing, the window takes most of the screen (a first start without a window
    // manager cannot maximise it): the screen less a twentieth on each side.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    WriteLayout(desktop.right() + 100, desktop.top() + 30, desktop.right() + 500, desktop.top() + 330);
    Make();
    // The twentieth is a whole-number division, done here just as the frame must do it. A screen
    // 1920 wide gives 1920 - 2 * 96 = 1728.
    EXPECT_EQ(frame->geometry().width(), available.width() - 2 * (available.width() / 20));
    EXPECT_EQ(frame->geometry().height(), available.height() - 2 * (available.height() / 20));
}

TEST_F(FrameTest, PaintsTheMarginsAndBarsInTheirSkinColours)
{
    LoadSkin(QCoreApplication::applicationDirPath());
    const QColor top = ToQColor(GetSkinColor(118));
    const QColor bar = ToQColor(GetSkinColor(122));
    const QColor bottom = ToQColor(GetSkinColor(125));
    const QColor margin = ToQColor(GetSkinColor(120));
    const QColor untouched(255, 0, 255);
    // If the skin gave neighbouring areas the same colour, the checks below could not tell one
    // from the other, so the test stops here.
    ASSERT_NE(top, bar);
    ASSERT_NE(bar, bottom);
    ASSERT_NE(top, untouched);

    CFrameClient client;
    // The stack widgets are declared after their parent and are destroyed before it. In the other
    // order the parent would try to delete objects that it does not own on the heap.
    QWidget library(&client), playlist(&client), timeline(&client);
    client.resize(400, 300);
    client.SetPanes(&library, &playlist, &timeline);
    // The image starts in a colour that the top margin is known not to use. Where that colour is
    // still found afterwards, nothing was painted.
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(untouched);
    {
        // The inner block ends the painter before pixels are read from the image.
        QPainter painter(&image);
        client.PaintBackground(painter, QRect(0, 0, 400, 300));
    }
    // Allows a difference of 2 in each channel instead of asking for the exact skin colour.
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    };
    const RECT tBar = client.TimelineSplitter().GetBarRect();
    EXPECT_TRUE(near(image.pixelColor(200, 0), top));
    EXPECT_TRUE(near(image.pixelColor(200, (tBar.top + tBar.bottom) / 2), bar));
    EXPECT_TRUE(near(image.pixelColor(0, (tBar.top + tBar.bottom) / 2), bar));  // across the whole width
    EXPECT_TRUE(near(image.pixelColor(0, 8), margin));
    EXPECT_TRUE(near(image.pixelColor(399, 8), margin));
    // In a client 300 high, row 292 is the first row of the bottom margin.
    EXPECT_TRUE(near(image.pixelColor(200, 292), bottom));
    // The panes' own rectangles are left to the panes.
    EXPECT_EQ(image.pixelColor(library.geometry().center()), untouched);
    EXPECT_EQ(image.pixelColor(timeline.geometry().center()), untouched);
}

// ---- UI updates, focus and title

struct EditCase {
    LONG code;
    const char* command;
};

class FrameEditDispatch : public FrameTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(FrameEditDispatch, ReachesThePaneHoldingTheFocus)
{
    Make();
    frame->show();
    // A widget gets the real keyboard focus only in an active window, so the test has to wait for
    // exposure and activation before it sets the focus.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    // The focus goes to a child of the pane and not to the pane itself, so the frame has to find
    // the pane from the focused control. The pane owns the field and deletes it.
    auto* field = new QLineEdit(frame->PlaylistPane());
    field->show();
    field->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(frame->ActivePane(), frame->PlaylistPane());
    // Showing the window and moving the focus may already have recorded calls in the panes.
    frame->CatalogPane()->ClearCalls();
    frame->PlaylistPane()->ClearCalls();

    frame->OnUiUpdate(GetParam().code, 7);
    const QString update = QStringLiteral("OnUiUpdate %1 7").arg(GetParam().code);
    // The pane with the focus runs the edit command first and then gets the general update. The
    // catalog gets the update alone. The 7 shows that the second argument is passed on unchanged.
    EXPECT_EQ(frame->PlaylistPane()->Calls(), QStringList({QString::fromLatin1(GetParam().command), update}));
    EXPECT_EQ(frame->CatalogPane()->Calls(), QStringList({update}));
}

INSTANTIATE_TEST_SUITE_P(Codes, FrameEditDispatch,
                         ::testing::Values(EditCase{UIUPDATE_EDIT_CUT, "Cut"}, EditCase{UIUPDATE_EDIT_COPY, "Copy"},
                                           EditCase{UIUPDATE_EDIT_PASTE, "Paste"},
                                           EditCase{UIUPDATE_EDIT_DELETE, "Delete"}));

TEST_F(FrameTest, EveryUpdateReachesThePanesInOrderAndUndoRunsTheFramesUndo)
{
    Make();
    frame->OnUiUpdate(UIUPDATE_EDIT_UNDO, 0);
    // Exactly one undo reaches the engine, although the update is also passed on to three panes.
    EXPECT_EQ(Log(), Calls({"Undo"}));
    // The casts give the list one common element type, which a braced list in a range-based loop
    // needs.
    for (CFramePane* pane : {static_cast<CFramePane*>(frame->CatalogPane()), static_cast<CFramePane*>(frame->PlaylistPane()),
                             static_cast<CFramePane*>(frame->TimelinePane())}) {
        EXPECT_EQ(pane->Calls().last(), QStringLiteral("OnUiUpdate 405 0"));
    }
}

TEST_F(FrameTest, TitleAndMostRecentPlaylistFollowNameAndModifiedFlag)
{
    Make();
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Corvantide Sprint - Untitled"));
    frame->SetPlayListName(QStringLiteral("/music/lists/Friday Night.cvp"));
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Corvantide Sprint - Friday Night.cvp"));
    EXPECT_EQ(ReadString(u"Most Recent PlayList"), QStringLiteral("/music/lists/Friday Night.cvp"));
    frame->SetModified(TRUE);
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Corvantide Sprint - Friday Night.cvp *"));
    // While there are changes an empty value is stored, not a missing one, as ReadString would
    // give its default text for the latter. Clearing the flag below puts the path back.
    EXPECT_EQ(ReadString(u"Most Recent PlayList"), QString());
    frame->SetModified(FALSE);
    EXPECT_EQ(ReadString(u"Most Recent PlayList"), QStringLiteral("/music/lists/Friday Night.cvp"));
}

// ---- commands

struct StateCase {
    int id;
    Mix mix;
    bool enabled;
    bool checked;
};

// The command number and the state together form the test's name, and names must be unique. The
// table can therefore hold only one row for a command in a given state.
std::string StateName(const ::testing::TestParamInfo<StateCase>& info)
{
    return std::to_string(info.param.id) + "_" + Name(info.param.mix);
}

class FrameCommandState : public FrameTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(FrameCommandState, EnabledAndChecked)
{
    const StateCase& c = GetParam();
    // The state is set before the frame exists, so whatever the frame asks during creation already
    // gets the same answers as the later query.
    SetMix(c.mix);
    Make();
    const CCmdUIState state = frame->CommandState(c.id);
    EXPECT_EQ(state.IsEnabled(), c.enabled);
    EXPECT_EQ(state.IsChecked(), c.checked);
}

// The rows are chosen to show what a command depends on. For kPerform, Playing has no preview
// stream and disables it, PreviewStopped can start a performance and enables it, and Performing
// leaves it enabled and checked. The second snap entry is checked because the fixture's snapCode
// is 4.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameCommandState,
    ::testing::Values(
        // File
        StateCase{kNewPlaylist, Mix::Empty, true, false}, StateCase{kNewPlaylist, Mix::Performing, false, false},
        StateCase{kOpenPlaylist, Mix::Stopped, true, false}, StateCase{kOpenPlaylist, Mix::Performing, false, false},
        StateCase{kAppendPlaylist, Mix::Performing, true, false},
        StateCase{kSavePlaylist, Mix::Empty, false, false}, StateCase{kSavePlaylist, Mix::Performing, true, false},
        StateCase{kSavePlaylistAs, Mix::Empty, false, false}, StateCase{kSavePlaylistAs, Mix::Stopped, true, false},
        StateCase{kExportToFile, Mix::Empty, false, false}, StateCase{kExportToFile, Mix::Stopped, true, false},
        StateCase{kExportToFile, Mix::Performing, false, false},
        StateCase{kExportToDevice, Mix::Performing, false, false}, StateCase{kExportButton, Mix::Stopped, true, false},
        StateCase{kBurnCd, Mix::Performing, false, false}, StateCase{kBurnCd, Mix::Stopped, true, false},
        StateCase{kExit, Mix::Stopped, true, false}, StateCase{kExit, Mix::Performing, false, false},
        StateCase{kPrintLibrary, Mix::Empty, true, false},
        // Edit
        StateCase{kUndo, Mix::Empty, false, false}, StateCase{kUndo, Mix::Stopped, true, false},
        StateCase{kRedo, Mix::Stopped, false, false},
        // View
        StateCase{kLibraryMode, Mix::Empty, true, true}, StateCase{kSoundEffectsMode, Mix::Empty, true, false},
        // Transport
        StateCase{kPlayPause, Mix::Empty, false, false}, StateCase{kPlayPause, Mix::Stopped, true, false},
        StateCase{kPlayPause, Mix::Playing, true, true}, StateCase{kPlayPauseKey, Mix::Empty, true, false},
        StateCase{kPause, Mix::Empty, false, false}, StateCase{kPause, Mix::Playing, true, false},
        StateCase{kStop, Mix::Empty, false, false}, StateCase{kStop, Mix::Previewing, true, false},
        StateCase{kStop, Mix::Stopped, true, false},
        StateCase{kMixNow, Mix::Stopped, false, false}, StateCase{kMixNow, Mix::Playing, true, false},
        StateCase{kPreviousTrack, Mix::Empty, false, false}, StateCase{kNextTrack, Mix::Stopped, true, false},
        StateCase{kJogBackward, Mix::Empty, false, false}, StateCase{kJogForward, Mix::Stopped, true, false},
        StateCase{kNudgeBack, Mix::Empty, true, false},
        // Performance commands need a preview stream.
        StateCase{kPerform, Mix::Playing, false, false}, StateCase{kPerform, Mix::PreviewStopped, true, false},
        StateCase{kPerform, Mix::Performing, true, true},
        StateCase{kPerformToggle, Mix::Stopped, true, false}, StateCase{kPerformToggle, Mix::Performing, true, true},
        StateCase{kPausePerformance, Mix::PreviewStopped, false, false},
        StateCase{kPausePerformance, Mix::Performing, true, false},
        StateCase{kMixNowPreview, Mix::Playing, false, false}, StateCase{kMixNowPreview, Mix::Performing, true, false},
        StateCase{kStopAndCueNext, Mix::Playing, false, false}, StateCase{kStopAndCueNext, Mix::Performing, true, false},
        StateCase{kRewindPerformance, Mix::Stopped, false, false},
        StateCase{kRewindPerformance, Mix::PreviewStopped, true, false},
        StateCase{kShowPerformed, Mix::Stopped, true, false},
        StateCase{kOverlay1, Mix::Stopped, false, false}, StateCase{kOverlay2, Mix::Stopped, true, false},
        // Tools
        StateCase{kSnapToBeat, Mix::Empty, true, true}, StateCase{kFirstSnapType, Mix::Empty, true, false},
        StateCase{kFirstSnapType + 1, Mix::Empty, true, true},  // "4 Measures" is code 4
        StateCase{kOutputConfig, Mix::Performing, false, false}, StateCase{kOutputConfig2, Mix::Performing, true, false},
        StateCase{kRulerTime, Mix::Empty, true, false}, StateCase{kRulerMeasures, Mix::Empty, true, true},
        StateCase{kFirstTransition, Mix::Stopped, false, false},  // no pane fills the transitions
        // The playlist pane asks the mix about its selected tracks: with none selected Play Next
        // stays off; Clear Search stays off while the library's search box is empty.
        StateCase{kPlayNext, Mix::Stopped, false, false}, StateCase{kClearSearch, Mix::Stopped, false, false},
        // Help
        StateCase{kCheckForUpdates, Mix::Stopped, false, false}, StateCase{kPublish, Mix::Empty, false, false},
        StateCase{kPublish, Mix::Stopped, true, false}),
    StateName);

// One command in one state, with the complete list of engine calls and questions expected from it.
struct RunCase {
    int id;
    Mix mix;
    Calls calls;
};

std::string RunName(const ::testing::TestParamInfo<RunCase>& info)
{
    return std::to_string(info.param.id) + "_" + Name(info.param.mix);
}

class FrameCommandRun : public FrameTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(FrameCommandRun, CallsTheEngine)
{
    SetMix(GetParam().mix);
    Make();
    // OnCommand runs the command without asking whether it is enabled. That is why kRedo can
    // appear in the table below for Stopped, where the state table has it disabled. RunCommand is
    // the entry that refuses disabled commands.
    ASSERT_TRUE(frame->OnCommand(GetParam().id));
    EXPECT_EQ(Log(), GetParam().calls);
}

// The lists are compared whole, so one added engine query in a command fails its row. For
// kPlayPause the answer to IsPlaying decides the next call: TogglePlay when playing,
// PlayFromCursor when not. The Close that follows goes to the previewer.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameCommandRun,
    ::testing::Values(
        RunCase{kPlayPause, Mix::Stopped, {"IsPlaying", "PlayFromCursor", "Close"}},
        RunCase{kPlayPause, Mix::Playing, {"IsPlaying", "TogglePlay", "Close"}},
        RunCase{kPlayPauseKey, Mix::Stopped, {"IsPlaying", "PlayFromCursor", "Close"}},
        RunCase{kPause, Mix::Playing, {"TogglePlay", "Close"}},
        RunCase{kStop, Mix::Playing, {"Stop", "Close", "Stop"}},
        RunCase{kPreviousTrack, Mix::Playing, {"PreviousTrack"}},
        RunCase{kNextTrack, Mix::Playing, {"NextTrack"}},
        RunCase{kMixNow, Mix::Playing, {"MixNow"}},
        RunCase{kJogBackward, Mix::Playing, {"Jog"}},
        RunCase{kNudgeForward, Mix::Playing, {"NudgePlayPosition"}},
        RunCase{kPerform, Mix::PreviewStopped, {"IsPerforming", "StartPerformance"}},
        RunCase{kPerform, Mix::Performing, {"IsPerforming", "PausePerformance"}},
        RunCase{kPausePerformance, Mix::Performing, {"PausePerformance"}},
        RunCase{kRewindPerformance, Mix::PreviewStopped, {"SetPerformancePosition"}},
        RunCase{kStopAndCueNext, Mix::Performing, {"StopAndCueNext"}},
        RunCase{kShowPerformed, Mix::Stopped, {"GetShowPerformedTracks", "SetShowPerformedTracks"}},
        RunCase{kOverlay5, Mix::Playing, {"TriggerOverlay"}},
        RunCase{kUndo, Mix::Stopped, {"Undo"}},
        RunCase{kRedo, Mix::Stopped, {"Redo"}},
        RunCase{kSnapToBeat, Mix::Stopped, {"IsSnapEnabled", "SetSnapEnabled"}},
        RunCase{kFirstSnapType + 4, Mix::Stopped, {"SetSnapPositionType"}},
        RunCase{kNewPlaylist, Mix::Stopped, {"ClearPlayList", "SetCursor"}},
        RunCase{kBurnCd, Mix::Stopped, {"BurnCd", "prompt: Unable to load the CD-R engine. Please make sure that the software is installed correctly."}},
        RunCase{kCheckForUpdates, Mix::Stopped, {"prompt: There are no updates available at this time."}}),
    RunName);

TEST_F(FrameTest, CommandsReachTheirPanes)
{
    Make();
    mix.answers["BurnCd"] = E_FAIL;
    frame->OnCommand(kSnapToBeat);  // snapping was on: now off, and the timeline shows it
    EXPECT_FALSE(frame->TimelinePane()->SnapEnabled());
    frame->OnCommand(kFirstSnapType + 6);  // "Eighth Note"
    // The position in the menu is not the snap code: entry 1 has code 4 and entry 6 has code 11.
    // The timeline must receive the code.
    EXPECT_EQ(frame->TimelinePane()->SnapGrid(), 11);
    frame->OnCommand(kRulerTime);
    EXPECT_EQ(frame->TimelinePane()->GetDisplayType(), 1);
    // The display type is stored at once, without waiting for the window to close.
    EXPECT_EQ(ReadSettingDword(u"Timeline Display Type", 0), 1u);
    frame->OnCommand(kSoundEffectsMode);
    EXPECT_FALSE(frame->CatalogPane()->GetMode());
    EXPECT_TRUE(frame->CommandState(kSoundEffectsMode).IsChecked());
    // The playlist's print job starts; its printer dialog is answered with Cancel.
    bool printDialogShown = false;
    // The comma operator sets the flag and then returns false, which stands for Cancel. No printer
    // is needed.
    frame->PlaylistPane()->SetPrintDialog([&](QPrinter&) { return printDialogShown = true, false; });
    frame->OnCommand(kPrintPlaylist);
    EXPECT_TRUE(frame->PlaylistPane()->Calls().contains(QStringLiteral("PrintAll")));
    EXPECT_TRUE(printDialogShown);
    frame->OnCommand(kGetMoreMusic);
    frame->OnCommand(kPublishHelp);
    EXPECT_EQ(urls.opened, QStringList({QStringLiteral("https://www.corvantide.com/music"),
                                        QStringLiteral("https://www.corvantide.com/help/publishing")}));
}

TEST_F(FrameTest, HelpShowsTheProgramsHelpPage)
{
    Make();
    QString shown;
    // Takes the place of the modal loop, so the test does not block. The title stays empty, and
    // the check fails, if the dialog contains no text browser.
    prompts.onModal = [&shown](QDialog* dialog) {
        if (auto* browser = dialog->findChild<QTextBrowser*>())
            shown = browser->documentTitle();
        return 0;
    };
    ASSERT_TRUE(frame->RunCommand(kHelp));
    EXPECT_EQ(shown, QStringLiteral("Corvantide Sprint Help"));
}

TEST_F(FrameTest, ColumnsMenuIsRebuiltFromTheLibraryListEachTime)
{
    Make();
    QMenu* library = frame->Menus().at(3);
    // The columns submenu hangs on the first entry of the fourth menu, so moving either one breaks
    // this lookup.
    QMenu* columns = library->actions().first()->menu();
    ASSERT_NE(columns, nullptr);
    // Emitting the signal runs the code that fills the menu without opening a popup, which would
    // wait for the user.
    emit columns->aboutToShow();
    ASSERT_EQ(columns->actions().size(), 16);
    EXPECT_TRUE(columns->actions().at(0)->isChecked());
    EXPECT_FALSE(columns->actions().at(5)->isChecked());
    // Entries are looked up by position again after the next rebuild, because a rebuild may
    // replace the action objects.
    columns->actions().at(5)->trigger();  // "YEAR" becomes visible
    emit columns->aboutToShow();
    // Still 16 and not 32: the rebuild clears the old entries before it adds the new ones.
    ASSERT_EQ(columns->actions().size(), 16);
    EXPECT_TRUE(columns->actions().at(5)->isChecked());
    EXPECT_TRUE(frame->CatalogPane()->Calls().contains(QStringLiteral("ShowColumn 5 1")));
}

TEST_F(FrameTest, RecentFilesMenuListsTheRecentPlaylists)
{
    // Added before the frame is made, older one first; the menu has to show them in the opposite
    // order.
    recent.Add(QStringLiteral("/lists/older.cvp"));
    recent.Add(QStringLiteral("/lists/newer.cvp"));
    Make();
    QMenu* file = frame->Menus().at(0);
    QMenu* recentMenu = nullptr;
    // Finds the recent files menu as the entry of the File menu that has a submenu. With more than
    // one submenu the last would be taken.
    for (QAction* a : file->actions())
        if (a->menu())
            recentMenu = a->menu();
    ASSERT_NE(recentMenu, nullptr);
    emit recentMenu->aboutToShow();
    ASSERT_EQ(recentMenu->actions().size(), 2);
    // The command number travels in the action's data, and the newest file gets the first number
    // of the range.
    EXPECT_EQ(recentMenu->actions().at(0)->data().toInt(), CRecentFileListX::kFirstCommand);
    EXPECT_TRUE(recentMenu->actions().at(0)->text().contains(QStringLiteral("newer")));
    EXPECT_TRUE(recentMenu->actions().at(1)->text().contains(QStringLiteral("older")));
}

TEST_F(FrameTest, OpeningMenusGreysPlaylistCommandsWhilePerforming)
{
    SetMix(Mix::Performing);
    Make();
    QMenu* file = frame->Menus().at(0);
    // The actions are brought up to date when their menu is about to open, so the signal has to
    // come before the checks.
    emit file->aboutToShow();
    EXPECT_FALSE(frame->ActionFor(kOpenPlaylist)->isEnabled());
    EXPECT_FALSE(frame->ActionFor(kNewPlaylist)->isEnabled());
    EXPECT_FALSE(frame->ActionFor(kExit)->isEnabled());
    EXPECT_TRUE(frame->ActionFor(kAppendPlaylist)->isEnabled());
    // A disabled command's shortcut does nothing either.
    EXPECT_FALSE(frame->RunCommand(kOpenPlaylist));
    // The refusal comes before any question or file dialog.
    EXPECT_TRUE(prompts.script.Log().isEmpty());
}

TEST_F(FrameTest, AddFilesImportsEachChosenFileAndRemembersTheirFolder)
{
    Make();
    // Answers the dialog that asks what to add: button 1 with the choice "files" leads on to the
    // file dialog, whose answer is scripted below.
    dialogs.Register(QStringLiteral("CatAddFiles"), [](QWidget*, const QVariantMap&) {
        DialogResult r;
        r.button = 1;
        r.values.insert(QStringLiteral("choice"), QStringLiteral("files"));
        return r;
    });
    prompts.script.Script(QStringList({QStringLiteral("/music/new/one.mp3"), QStringLiteral("/music/new/two.wav")}));
    frame->OnCommand(kAddFilesToLibrary);
    // Each file is added on its own, but the category is asked for once and the import is started
    // once for the whole group.
    EXPECT_EQ(Only({"file", "AddImportFile", "GetActiveCategory", "StartImport"}),
              Calls({"file: Add Music Files to the Library", "AddImportFile", "AddImportFile", "GetActiveCategory",
                     "StartImport"}));
    EXPECT_EQ(ReadString(u"Catalog Import Directory"), QStringLiteral("/music/new"));
}

TEST_F(FrameTest, EngineTimerTicksInsideAModalLoop)
{
    Make();
    bool ticked = false;
    // Captures locals by reference, which works because OnCommand does not return before the
    // dialog handler has ended.
    dialogs.Register(QStringLiteral("About"), [&](QWidget*, const QVariantMap&) {
        // A modal loop of its own, as a dialog runs: it ends when the engine was ticked, or
        // after a bound that only a stopped timer reaches.
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            // Make emptied the log, so an UpdateEngine entry found here comes from after the
            // frame's start-up.
            for (const std::string& call : engine.Log().Calls())
                ticked = ticked || call == "UpdateEngine";
            if (ticked)
                loop.quit();
        });
        poll.start(5);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        return DialogResult{};
    });
    frame->OnCommand(kAbout);
    EXPECT_TRUE(ticked);
}

// ---- jog buttons

struct JogCase {
    const char* name;
    int64_t heldMs;
    int jogs;
};

// One tick may stand for several periods. The number of jogs comes from the time held, not from
// the number of ticks: 120 ms at 50 ms per jog gives 2, and 40 ms gives none.
class FrameJog : public FrameTest, public ::testing::WithParamInterface<JogCase> {};

TEST_P(FrameJog, RepeatsOncePerPeriodHeld)
{
    Make();
    // Sent through the router, as the button's own down and up messages; the argument true below
    // means the forward timer.
    router.Dispatch(kJogForwardDown);
    EXPECT_TRUE(frame->JogTimerActive(true));
    clock.Advance(GetParam().heldMs);
    // Called by hand, since no event loop runs here to let the real timer fire. Only the manual
    // clock decides how much time has passed.
    frame->OnJogTimer(true);
    router.Dispatch(kJogForwardUp);
    EXPECT_FALSE(frame->JogTimerActive(true));
    frame->OnJogTimer(true);  // a tick already queued when the button came up does nothing
    int jogs = 0;
    for (const std::string& call : Log())
        jogs += call == "Jog";
    EXPECT_EQ(jogs, GetParam().jogs);
}

// The repeat period is CFrameWindow::kJogRepeatMs (50 ms).
INSTANTIATE_TEST_SUITE_P(Holds, FrameJog,
                         ::testing::Values(JogCase{"Click40", 40, 0}, JogCase{"Exactly50", 50, 1},
                                           JogCase{"Hold120", 120, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameTest, JogBackwardButtonUsesItsOwnTimer)
{
    Make();
    router.Dispatch(kJogBackwardDown);
    EXPECT_TRUE(frame->JogTimerActive(false));
    EXPECT_FALSE(frame->JogTimerActive(true));
    router.Dispatch(kJogBackwardUp);
    EXPECT_FALSE(frame->JogTimerActive(false));
}

// ---- update check

QDateTime ReadNextCheck()
{
    // The caller owns the returned block, hence the smart pointer. A missing value or one of the
    // wrong size gives an invalid date, which the tests use to see that nothing was written.
    std::unique_ptr<CCVData> stored(ReadSettingBinary(u"Next Update Check Date"));
    if (!stored || stored->GetSize() != 16)
        return {};
    WORD t[8];
    // Copied and not cast, because the byte buffer need not be aligned for 16-bit values.
    std::memcpy(t, stored->GetBytes(), sizeof t);
    // Fields 2 and 7, the weekday and the milliseconds, are left out as they do not help to name
    // the second.
    return QDateTime(QDate(t[0], t[1], t[3]), QTime(t[4], t[5], t[6]), Qt::UTC);
}

// The weekday is written as 0 whatever the date is. The frame must still accept such a block, or
// it would treat a date in the future as damaged and write a new one.
void WriteNextCheck(const QDateTime& when)
{
    const WORD t[8] = {WORD(when.date().year()), WORD(when.date().month()), 0, WORD(when.date().day()),
                       WORD(when.time().hour()), WORD(when.time().minute()), WORD(when.time().second()), 0};
    CCVData block(sizeof t, reinterpret_cast<const BYTE*>(t));
    ASSERT_EQ(WriteSettingBinary(u"Next Update Check Date", block), 0);
}

TEST_F(FrameTest, UpdateCheckWritesTheNextDateFourteenDaysOn)
{
    Make();
    // The manual clock moves only when told to, so this value stays the current time for the whole
    // test.
    const QDateTime now = clock.NowUtc();
    // No date has been stored yet, and that counts as due.
    frame->CheckForUpdatesAtStart();
    EXPECT_EQ(ReadNextCheck(), now.addDays(CFrameWindow::kUpdateCheckDays));

    // Not yet due: one second before the stored date nothing is written.
    WriteNextCheck(now.addSecs(1));
    frame->CheckForUpdatesAtStart();
    EXPECT_EQ(ReadNextCheck(), now.addSecs(1));

    // Due (the stored date has passed): written again.
    WriteNextCheck(now.addSecs(-1));
    frame->CheckForUpdatesAtStart();
    // Counted from now and not from the date that has passed, so a long pause does not leave the
    // next check in the past.
    EXPECT_EQ(ReadNextCheck(), now.addDays(14));

    // A damaged date counts as due.
    const WORD damaged[8] = {2026, 14, 0, 40, 0, 0, 0, 0};
    ASSERT_EQ(WriteSettingBinary(u"Next Update Check Date", CCVData(sizeof damaged, reinterpret_cast<const BYTE*>(damaged))), 0);
    frame->CheckForUpdatesAtStart();
    EXPECT_EQ(ReadNextCheck(), now.addDays(14));
}

TEST_F(FrameTest, UpdateCheckTurnedOffWritesNothing)
{
    // The switch wins over the missing date, which would otherwise make the check due.
    ASSERT_EQ(WriteSettingDword(u"Check for Updates", 0), 0);
    Make();
    frame->CheckForUpdatesAtStart();
    EXPECT_FALSE(ReadNextCheck().isValid());
}

// ---- keys

class FrameKeys : public FrameTest {
protected:
    // Key tests need a shown and active window, or the focus and the key events would not reach
    // the intended widget. As in Make, a failed assertion leaves only this function.
    void Show()
    {
        Make();
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    }
};

TEST_F(FrameKeys, SpacePlaysFromAPaneButTypesIntoATextField)
{
    Show();
    frame->TimelinePane()->setFocus();
    // The mix is stopped and has tracks, so the play key starts from the cursor and does not
    // toggle.
    QTest::keyClick(frame->TimelinePane(), Qt::Key_Space);
    EXPECT_EQ(Only({"PlayFromCursor"}), Calls({"PlayFromCursor"}));

    auto* field = new QLineEdit(frame->PlaylistPane());
    field->show();
    field->setFocus();
    // Drops the play call made above, so the emptiness check below covers only the keys typed into
    // the field.
    engine.Log().Clear();
    QTest::keyClick(field, Qt::Key_Space);
    QTest::keyClick(field, Qt::Key_BracketLeft);
    // Both characters must arrive in the field, which shows that the frame did not take them as
    // shortcuts before the field saw them.
    EXPECT_EQ(field->text(), QStringLiteral(" ["));
    EXPECT_TRUE(Only({"PlayFromCursor", "TogglePlay", "NudgePlayPosition"}).empty());
    // Chords the field does not use itself still reach the frame.
    QTest::keyClick(field, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(Only({"PreviousTrack"}), Calls({"PreviousTrack"}));
}

TEST_F(FrameKeys, ActivePaneFollowsPaneFocusOnlyAndRoutesEditCommands)
{
    Show();
    frame->TimelinePane()->setFocus();
    EXPECT_EQ(frame->ActivePane(), frame->TimelinePane());
    // A control outside the panes takes the focus: the active pane stays.
    auto* outside = new QLineEdit(frame->Client());
    outside->show();
    outside->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), outside);
    EXPECT_EQ(frame->ActivePane(), frame->TimelinePane());
    // Edit commands go to the active pane first; the timeline cuts only while it has a selection.
    frame->TimelinePane()->ClearCalls();
    // RunCommand reports false when the command is not enabled, and the pane's call list shows
    // that nothing was tried.
    EXPECT_FALSE(frame->RunCommand(cmd::kEditCut));
    EXPECT_TRUE(frame->TimelinePane()->Calls().isEmpty());
    // One selected track is enough to enable Cut in the timeline; the number itself does not
    // matter.
    frame->TimelinePane()->Timeline().View().selectedTracks = {7};
    EXPECT_TRUE(frame->RunCommand(cmd::kEditCut));
    EXPECT_EQ(frame->TimelinePane()->Calls(), QStringList({QStringLiteral("Cut")}));
    ASSERT_TRUE(frame->close());
    // The frame object still exists after closing, but it must no longer point to a pane.
    EXPECT_EQ(frame->ActivePane(), nullptr);
}

TEST_F(FrameKeys, MediaKeysRunTransportWhileAPaneHasTheFocus)
{
    // While the mix plays, the play key leads to TogglePlay; in the stopped state it would be
    // PlayFromCursor.
    SetMix(Mix::Playing);
    Show();
    frame->PlaylistPane()->setFocus();
    // Media keys have no text; they are sent as such (the ASCII helpers know none of them).
    for (Qt::Key key : {Qt::Key_MediaTogglePlayPause, Qt::Key_MediaNext, Qt::Key_MediaStop}) {
        QTest::sendKeyEvent(QTest::Press, frame->PlaylistPane(), key, QString(), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, frame->PlaylistPane(), key, QString(), Qt::NoModifier);
    }
    // Stop stops the transport, then closes and stops the previewer.
    EXPECT_EQ(Only({"TogglePlay", "NextTrack", "Stop"}), Calls({"TogglePlay", "NextTrack", "Stop", "Stop"}));
}

// ---- playlists and close

TEST_F(FrameTest, OpenPlaylistAsksOnceAndKeepsChangesWhenTheDialogIsCancelled)
{
    Make();
    frame->SetPlayListName(QStringLiteral("/lists/a.cvp"));
    frame->SetModified(TRUE);
    // The scripted answers are used in the order given here, so they must match the order in which
    // the frame asks.
    prompts.script.Script(PromptAnswer::No);
    prompts.script.Script(QStringList());  // the file dialog is cancelled
    frame->OnCommand(kOpenPlaylist);
    // Answering No does not drop the changes by itself. They stay marked until another playlist is
    // really opened, so cancelling the file dialog loses nothing.
    EXPECT_TRUE(frame->IsModified());
    EXPECT_EQ(Only({"prompt", "file", "OpenPlayList"}),
              Calls({"prompt: Would you like to save your changes to the a.cvp playlist?", "file: Open Playlist"}));

    engine.Log().Clear();
    prompts.script.Script(PromptAnswer::No);
    prompts.script.Script(QStringList({QStringLiteral("/lists/b.cvp")}));
    frame->OnCommand(kOpenPlaylist);
    // One question for the whole command, although OpenPlaylistFile asks by itself when it is
    // called directly.
    EXPECT_EQ(Only({"prompt", "file", "OpenPlayList"}),
              Calls({"prompt: Would you like to save your changes to the a.cvp playlist?", "file: Open Playlist",
                     "OpenPlayList"}));
    EXPECT_EQ(recent.Entry(0), QStringLiteral("/lists/b.cvp"));
    // Nothing was asked beyond what the test had scripted.
    EXPECT_EQ(prompts.script.Unexpected(), 0);
}

TEST_F(FrameTest, OpenPlaylistCancelledAtTheQuestionOpensNothing)
{
    Make();
    frame->SetModified(TRUE);
    prompts.script.Script(PromptAnswer::Cancel);
    frame->OnCommand(kOpenPlaylist);
    EXPECT_EQ(Only({"prompt", "file", "OpenPlayList"}),
              Calls({"prompt: Would you like to save your changes to the Untitled playlist?"}));
    // The value 1 is S_FALSE. A caller that checks only for failure codes would take this for an
    // opened playlist.
    EXPECT_EQ(frame->OpenPlaylistFile(QStringLiteral("/lists/c.cvp")), 1);  // asks again: cancelled again
}

TEST_F(FrameTest, NoQuestionWithoutChangesOrForAnEmptyMix)
{
    Make();
    EXPECT_TRUE(frame->PromptSaveChanges());
    frame->SetModified(TRUE);
    // Changing the state under the living frame is enough, because the track count is asked for at
    // the time of the question. A mix without tracks has nothing to save even when it is marked as
    // modified.
    SetMix(Mix::Empty);
    EXPECT_TRUE(frame->PromptSaveChanges());
    EXPECT_TRUE(prompts.script.Log().isEmpty());
}

TEST_F(FrameTest, CloseRunsInOrder)
{
    Make();
    frame->SetPlayListName(QStringLiteral("/lists/a.cvp"));
    frame->SetModified(TRUE);
    int tagRounds = 0;
    // Reports one locked file each time and would succeed only in the third round. The dialog
    // below gives up after the second, so the third never comes.
    catalog.onWritePendingTagUpdates = [&tagRounds](IBstrList* failed) {
        failed->Add(CCVString(u"/music/locked.mp3"));
        return ++tagRounds < 3 ? S_FALSE : S_OK;
    };
    QStringList shownFiles;
    int dialogRuns = 0;
    dialogs.Register(QStringLiteral("MusicFileNoAccess"), [&](QWidget*, const QVariantMap& values) {
        shownFiles = values.value(QStringLiteral("files")).toStringList();
        DialogResult r;
        // Retry once, then give the changes up.
        r.button = dialogRuns++ == 0 ? 40072 : 1;
        r.values.insert(QStringLiteral("giveUp"), true);
        return r;
    });
    prompts.script.Script(PromptAnswer::No);
    EXPECT_TRUE(frame->close());
    // The playlist is saved before the engine shuts down, and the tags are written after it. The
    // two write rounds are the first attempt and the one retry.
    EXPECT_EQ(Only({"prompt", "SavePlayList", "DetachIFindMusicFile", "ShutDown", "WritePendingTagUpdates",
                    "ClearPendingTagUpdates"}),
              Calls({"prompt: Would you like to save your changes to the a.cvp playlist?", "SavePlayList",
                     "DetachIFindMusicFile", "ShutDown", "WritePendingTagUpdates", "WritePendingTagUpdates",
                     "ClearPendingTagUpdates"}));
    // The save happens although the answer was No, but under an empty path, so the file a.cvp is
    // not touched.
    EXPECT_TRUE(engine.lastPath.IsEmpty());  // the default playlist
    EXPECT_EQ(shownFiles, QStringList({QStringLiteral("/music/locked.mp3")}));
    // Answered No: the next clean start opens the default playlist, which holds the changes.
    EXPECT_EQ(ReadString(u"Most Recent PlayList"), QString());
    std::unique_ptr<CCVData> layout(ReadSettingBinary(u"Window Layout"));
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->GetSize(), 16u);
    // No ratios were stored beforehand, so these are the defaults: 0.5 for the library and 0.3 for
    // the timeline.
    EXPECT_EQ(ReadSettingDword(u"Catalog Width", 0), 5000u);
    EXPECT_EQ(ReadSettingDword(u"Timeline Height", 0), 3000u);
    EXPECT_NE(ReadSettingDword(u"Window Attributes", 0), 0u);
}

TEST_F(FrameTest, CloseIsRefusedWhilePerformingOrWhenCancelled)
{
    SetMix(Mix::Performing);
    Make();
    // Performing refuses the close outright; the playlist has no changes here, so the save
    // question cannot be the reason.
    EXPECT_FALSE(frame->close());
    SetMix(Mix::Stopped);
    frame->SetModified(TRUE);
    prompts.script.Script(PromptAnswer::Cancel);
    EXPECT_FALSE(frame->close());
    // Covers both attempts: neither may have saved or shut down anything, since the window goes on
    // being used.
    EXPECT_TRUE(Only({"SavePlayList", "ShutDown"}).empty());
}

TEST_F(FrameTest, FailedSaveInTheQuestionKeepsTheWindowAndTheChanges)
{
    Make();
    frame->SetPlayListName(QStringLiteral("/lists/a.cvp"));
    frame->SetModified(TRUE);
    // Changes only the result of saving, so the question itself still runs as usual.
    engine.saveResult = E_FAIL;
    prompts.script.Script(PromptAnswer::Yes);
    prompts.script.Script(PromptAnswer::Ok);  // the save failure's message
    // A failed save has to count as a cancelled close. Going on would shut the engine down and
    // lose the changes.
    EXPECT_FALSE(frame->close());
    EXPECT_TRUE(frame->IsModified());
    EXPECT_TRUE(Only({"ShutDown"}).empty());
}

TEST_F(FrameTest, SaveInTheQuestionWithoutANameAsksForOne)
{
    Make();
    frame->SetModified(TRUE);
    // Yes, then the name dialog is cancelled: the changes stay and so does the window.
    prompts.script.Script(PromptAnswer::Yes);
    // An empty list is how the script tells that a file dialog was cancelled.
    prompts.script.Script(QStringList());
    EXPECT_FALSE(frame->PromptSaveChanges());
    EXPECT_TRUE(frame->IsModified());

    // Yes, then a name: saved under it (with the playlist extension) and no longer modified.
    engine.Log().Clear();
    prompts.script.Script(PromptAnswer::Yes);
    prompts.script.Script(QStringList({QStringLiteral("/lists/new")}));
    // Saving under the new name also updates the recent list, the title and the modified flag,
    // each checked below.
    EXPECT_TRUE(frame->PromptSaveChanges());
    EXPECT_FALSE(frame->IsModified());
    EXPECT_EQ(Only({"file", "SavePlayList"}), Calls({"file: Save Playlist As", "SavePlayList"}));
    EXPECT_EQ(QString::fromUtf16(engine.lastPath.GetText(), engine.lastPath.GetLength()), QStringLiteral("/lists/new.cvp"));
    EXPECT_EQ(recent.Entry(0), QStringLiteral("/lists/new.cvp"));
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Corvantide Sprint - new.cvp"));
}

TEST_F(FrameTest, FailedEngineStartReportsOnceAndCloses)
{
    // Set before Make, because the engine is started while the frame is created. Creation itself
    // still succeeds, and the error is kept until CheckStartupError shows it.
    engine.initializeResult = E_FAIL;
    Make();
    EXPECT_NE(frame->StartupErrorId(), 0);
    prompts.script.Script(PromptAnswer::Ok);
    EXPECT_TRUE(frame->CheckStartupError());
    EXPECT_TRUE(frame->close());
    // One message: the start-up error; the close saves nothing and asks nothing more.
    EXPECT_EQ(prompts.script.Log().size(), 1);
    EXPECT_TRUE(Only({"SavePlayList"}).empty());
}

TEST_F(FrameTest, CreationPlaysTheSplashSoundOnlyWhenItExists)
{
    // The services name the test program's own folder as the program folder, and that is where
    // this test expects no sound to be found.
    Make();
    EXPECT_TRUE(sounds.Played().isEmpty());  // no sound ships in the program folder
}

}  // namespace
