/*
 * Feeds a tool bar scripted command states, marked pictures and synthetic mouse events, and checks
 * its layout, painting, commands and tooltip. A click runs from the bar's mouse handlers through
 * posted events to the router's frame target, the bar's parent and the frame, so a test must call
 * sendPostedEvents() before it looks for results in the logs. States run the other way: an idle
 * update asks the bar itself and then the router, and the answers land in the items. Pixel checks
 * read a picture number and a source x out of the painted colours.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <map>

#include "ToolBar.h"
#include "ToolBarTables.h"

namespace {

// A window that records the tool-bar commands it takes.
class SinkWidget : public QWidget, public IToolBarCommandSink {
public:
    using QWidget::QWidget;
    void OnToolbarCommand(int id, int tag) override { received.emplace_back(id, tag); }
    std::vector<std::pair<int, int>> received;
};

// A command target with scripted states and a log of the commands it ran.
class ScriptedTarget : public ICommandTarget {
public:
    bool OnCommand(int id) override
    {
        ran.push_back(id);
        return true;
    }
    bool OnUpdateCommandUI(CCmdUIState& state) override
    {
        const auto it = states.find(state.GetID());
        // False for an id without a scripted state means that nobody handles it, which leaves the
        // item disabled after an idle update.
        if (it == states.end())
            return false;
        state.Enable(it->second.first);
        state.SetCheck(it->second.second);
        return true;
    }
    std::map<int, std::pair<bool, bool>> states;  // id -> enabled, checked
    std::vector<int> ran;
};

constexpr int kHeight = 20;

// State pictures whose pixels tell which picture and which source x they came from: red is
// the source x (mod 256), green the picture (0 normal .. 4 active).
CStateBitmaps MarkedPictures(bool withActive = true)
{
    // With withActive false, set.active stays a null image, which is how a test gets a bar without
    // that picture. Red wraps at 256: source x 294 is painted with red 38.
    CStateBitmaps set;
    QImage* pictures[5] = {&set.normal, &set.pressed, &set.hover, &set.disabled, &set.active};
    for (int p = 0; p < (withActive ? 5 : 4); ++p) {
        QImage image(600, kHeight, QImage::Format_RGB32);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < 600; ++x)
                image.setPixel(x, y, qRgb(x & 0xFF, p * 50, 0));
        *pictures[p] = image;
    }
    return set;
}

void Send(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons = Qt::NoButton)
{
    // In Qt a mouse move has no causing button, and buttons is what is still held after the event,
    // so a release is sent with none. sendEvent runs the handlers before it returns; only what
    // they post has to wait.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

QImage RenderBar(CCvToolBar& bar)
{
    QImage image(bar.width(), bar.BarHeight(), QImage::Format_RGB32);
    // White can't come from the marked pictures, whose blue is 0, so it shows the pixels that the
    // bar left alone.
    image.fill(Qt::white);
    QPainter painter(&image);
    bar.Render(painter, image.rect());
    return image;
}

// The bar sits on a pane inside the frame, so its parent and the frame are different receivers.
// The frame deletes the pane as its Qt child. Router and target are declared before the frame and
// so are destroyed after it.
struct Fixture {
    Fixture(int width = 300)
    {
        pane = new SinkWidget(&frame);
        bar = new CCvToolBar(pane, &router);
        bar->SetStateBitmaps(MarkedPictures());
        bar->SetItems(kLibraryToolBarFirst, 6, TRUE);
        bar->resize(width, kHeight);
        router.SetFrame(&frameTarget);
    }
    CommandRouter router;
    ScriptedTarget frameTarget;
    SinkWidget frame;
    SinkWidget* pane;
    CCvToolBar* bar;
};

}  // namespace

TEST(ToolBarLayout, TheLibraryBarSwitchesToCompactWidthsWhenNarrowerThanItsButtons)
{
    struct Case {
        int width;
        bool compact;
        int spacer;
        int buttons;
    };
    // The buttons' normal widths add up to 296.
    for (const Case c : {Case{300, false, 4, 296}, Case{296, false, 0, 296}, Case{295, true, 193, 102}, Case{290, true, 188, 102}}) {
        // At 300 the spacer takes 300 - 296 = 4, and at 296 nothing. One pixel less switches to
        // the compact widths, 102 in all, and the spacer takes 295 - 102 = 193. The two buttons
        // before the spacer already use up the 102, so those after it have no compact width.
        Fixture f(c.width);
        SCOPED_TRACE(c.width);
        EXPECT_EQ(f.bar->IsCompact(), c.compact ? TRUE : FALSE);
        EXPECT_EQ(f.bar->Items()[2]->width, c.spacer);
        EXPECT_EQ(f.bar->ItemX(2), 102);
        EXPECT_EQ(f.bar->GetButtonsWidth(), c.buttons);
        EXPECT_EQ(f.bar->ItemX(3), 102 + c.spacer);
    }
}

TEST(ToolBarPaint, FacesFollowTheItemState)
{
    // The add-files button lies at x 66..101 with face x 66.
    const QPoint on(70, 5);
    struct Case {
        const char* name;
        bool enabled;
        bool checked;
        bool withActive;
        bool pressed;
        bool hovered;
        int picture;
    };
    // Disabled wins over the other states, and pressed wins over checked and hovered. A checked
    // item falls back to the pressed picture when there is no active one.
    const Case cases[] = {
        {"disabled", false, true, true, true, true, 3},
        {"checked with an active picture", true, true, true, false, false, 4},
        {"checked without an active picture", true, true, false, false, false, 1},
        {"checked and pressed", true, true, true, true, false, 1},
        {"pressed", true, false, true, true, true, 1},
        {"hovered", true, false, true, false, true, 2},
        {"normal", true, false, true, false, false, 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.bar->SetStateBitmaps(MarkedPictures(c.withActive));
        f.bar->SetButtonChecked(ID_LIBRARY_ADD_FILES, c.checked);
        if (c.hovered)
            Send(f.bar, QEvent::MouseMove, on);
        if (c.pressed)
            Send(f.bar, QEvent::MouseButtonPress, on, Qt::LeftButton);
        // Disabling comes after the mouse events because a disabled button takes no press, and the
        // first case needs a button that was hovered and pressed before.
        f.bar->SetButtonEnabled(ID_LIBRARY_ADD_FILES, c.enabled);
        const QImage image = RenderBar(*f.bar);
        EXPECT_EQ(image.pixel(on), qRgb(70, c.picture * 50, 0)) << c.name;
    }
}

TEST(ToolBarPaint, SpacersTileTheNormalPictureAndDimDarkens)
{
    Fixture f;
    QImage image = RenderBar(*f.bar);
    // The spacer (face x 100, tile 2) at x 102..105: tiles start again every 2 pixels.
    EXPECT_EQ(image.pixel(102, 3), qRgb(100, 0, 0));
    EXPECT_EQ(image.pixel(103, 3), qRgb(101, 0, 0));
    EXPECT_EQ(image.pixel(104, 3), qRgb(100, 0, 0));
    // The item after it starts at 106 with face x 294.
    EXPECT_EQ(image.pixel(106, 3), qRgb(294 & 0xFF, 0, 0));

    // An exclusion rectangle (a child control on the bar) keeps the target's pixels.
    f.bar->AddExcludeRect(RECT{70, 0, 80, kHeight});
    image = RenderBar(*f.bar);
    EXPECT_EQ(image.pixel(70, 3), 0xFFFFFFFFu);
    EXPECT_EQ(image.pixel(79, 3), 0xFFFFFFFFu);
    // The rectangle's right edge is exclusive: column 79 is spared and column 80 is painted.
    EXPECT_EQ(image.pixel(80, 3), qRgb(80, 0, 0));
    f.bar->ClearExcludeRects();
    EXPECT_EQ(RenderBar(*f.bar).pixel(70, 3), qRgb(70, 0, 0));

    f.bar->SetDim(0.5f);
    image = RenderBar(*f.bar);
    // 0.5 -> 127 of black over (100, 0, 0): 100 x 128 / 255.
    EXPECT_EQ(image.pixel(102, 3), qRgb(50, 0, 0));
}

TEST(ToolBarPaint, ASpacerWithoutATileStretchesItsFacesFirstColumnAcrossTheRoomItTakes)
{
    // Button faces follow one another in the picture, the spacer's 5 pixels among them; the
    // spacer's face may hold the edge of its neighbour, so only its first column is used.
    CCvToolBarItem items[3];
    items[0].commandId = 1;
    items[0].width = items[0].compactWidth = 10;
    // The spacer is the item given no command id. Its face is 5 pixels wide from x 10, and it
    // takes 60 - 20 = 40 pixels on the bar, x 10 to 49.
    items[1].faceX = items[1].altFaceX = 10;
    items[1].width = items[1].compactWidth = 5;
    items[2].commandId = 2;
    items[2].faceX = items[2].altFaceX = 15;
    items[2].width = items[2].compactWidth = 10;
    SinkWidget pane;
    auto* bar = new CCvToolBar(&pane, nullptr);
    bar->SetStateBitmaps(MarkedPictures());
    bar->SetItems(items, 3, FALSE);
    bar->resize(60, kHeight);
    const QImage image = RenderBar(*bar);
    ASSERT_EQ(bar->Items()[1]->width, 40);
    // A face repeated every 5 pixels would give red 14 at x 34 and 49, so these samples tell
    // stretching from tiling.
    for (const int x : {10, 30, 34, 45, 49}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(image.pixel(x, 3), qRgb(10, 0, 0));
    }
    EXPECT_EQ(image.pixel(50, 3), qRgb(15, 0, 0));
    EXPECT_EQ(image.pixel(59, 3), qRgb(24, 0, 0));
}

TEST(ToolBarMouse, CommandsArePostedOnReleaseOverTheButtonOnly)
{
    // The three buttons are 36 wide and lie at 0, 36 and 72: one with a plain command, one with a
    // further command for the release, and one that fires on the press.
    CCvToolBarItem items[2] = {kLibraryToolBarFirst[1], kLibraryToolBarFirst[1]};
    items[1].commandId = 500;
    items[1].releaseCommandId = 501;
    items[1].faceX = 0;
    CCvToolBarItem pressItem = kLibraryToolBarFirst[1];
    pressItem.commandId = 600;
    pressItem.fireOnRelease = FALSE;

    struct Case {
        const char* name;
        int item;
        QPoint release;
        std::vector<int> posted;
    };
    // The release id is posted wherever the mouse button comes up, after the normal command if
    // that is posted too. Row kHeight still counts as on the button, kHeight + 1 doesn't.
    const Case cases[] = {
        {"released over itself", 0, {10, 5}, {ID_LIBRARY_ADD_FILES}},
        {"dragged off", 0, {200, 5}, {}},
        {"below the bar", 0, {10, kHeight + 1}, {}},
        {"on the bar's last row", 0, {10, kHeight}, {ID_LIBRARY_ADD_FILES}},
        {"release id when dragged off", 1, {5, 5}, {501}},
        {"release id over itself", 1, {40, 5}, {500, 501}},
        {"fires on press", 2, {200, 5}, {600}},
    };
    for (const Case& c : cases) {
        Fixture f;
        const CCvToolBarItem table[3] = {items[0], items[1], pressItem};
        f.bar->SetItems(table, 3, FALSE);
        const int x = f.bar->ItemX(size_t(c.item)) + 3;
        Send(f.bar, QEvent::MouseButtonPress, {x, 5}, Qt::LeftButton);
        Send(f.bar, QEvent::MouseButtonRelease, c.release);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(f.frameTarget.ran, c.posted) << c.name;
    }

    // A bar hidden while a button is held drops the press: the later release posts nothing.
    {
        Fixture hidden;
        // Qt sends a hide event only to a widget that was visible, so the frame has to be shown
        // before the bar is hidden.
        hidden.frame.show();
        Send(hidden.bar, QEvent::MouseButtonPress, {70, 5}, Qt::LeftButton);
        hidden.bar->hide();
        Send(hidden.bar, QEvent::MouseButtonRelease, {70, 5});
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(hidden.frameTarget.ran.empty());
    }

    // A disabled button takes no click.
    Fixture f;
    f.bar->SetButtonEnabled(ID_LIBRARY_ADD_FILES, FALSE);
    Send(f.bar, QEvent::MouseButtonPress, {70, 5}, Qt::LeftButton);
    Send(f.bar, QEvent::MouseButtonRelease, {70, 5});
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(f.frameTarget.ran.empty());
}

TEST(ToolBarMouse, ABarInAChildPostsToTheRouterTheFrameAndItsParentAfterTheClick)
{
    Fixture f;
    // The tag reaches the widgets together with the id, while the router's target gets the id
    // alone.
    f.bar->SetTag(7);
    Send(f.bar, QEvent::MouseButtonPress, {70, 5}, Qt::LeftButton);
    Send(f.bar, QEvent::MouseButtonRelease, {70, 5});
    // Nothing ran inside the mouse handlers.
    EXPECT_TRUE(f.frameTarget.ran.empty());
    EXPECT_TRUE(f.frame.received.empty());
    EXPECT_TRUE(f.pane->received.empty());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(f.frameTarget.ran, std::vector<int>{ID_LIBRARY_ADD_FILES});
    EXPECT_EQ(f.frame.received, (std::vector<std::pair<int, int>>{{ID_LIBRARY_ADD_FILES, 7}}));
    EXPECT_EQ(f.pane->received, (std::vector<std::pair<int, int>>{{ID_LIBRARY_ADD_FILES, 7}}));

    // A bar straight on the frame posts once to it.
    SinkWidget frame;
    CommandRouter router;
    CCvToolBar bar(&frame, &router);
    bar.SetStateBitmaps(MarkedPictures());
    bar.SetItems(kLibraryToolBarFirst, 6, FALSE);
    bar.resize(300, kHeight);
    Send(&bar, QEvent::MouseButtonPress, {70, 5}, Qt::LeftButton);
    Send(&bar, QEvent::MouseButtonRelease, {70, 5});
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(frame.received.size(), 1u);
}

namespace {

class OwnHandlerBar : public CCvToolBar {
public:
    using CCvToolBar::CCvToolBar;

protected:
    // False passes the question on to the router; true settles the state for this id.
    bool OnUpdateOwnCommand(CCvToolBarCmdUI& state) override
    {
        if (state.GetID() != ID_LIBRARY_CLEAR_SEARCH)
            return false;
        state.Enable(true);
        return true;
    }
};

}  // namespace

TEST(ToolBarIdleUpdate, RouterStatesApplyAndArtworkItemsStayDisabled)
{
    CommandRouter router;
    ScriptedTarget frameTarget;
    router.SetFrame(&frameTarget);
    frameTarget.states[ID_LIBRARY_ADD_FILES] = {true, true};
    SinkWidget frame;
    OwnHandlerBar bar(&frame, &router);
    bar.SetStateBitmaps(MarkedPictures());
    // The library table is used by other tests too, so the change goes into a copy.
    std::vector<CCvToolBarItem> table(kLibraryToolBarFirst, kLibraryToolBarFirst + 6);
    // Starting from TRUE lets the check below show that the update clears the alternate face.
    table[1].alternateFace = TRUE;
    bar.SetItems(table.data(), 6, TRUE);
    bar.resize(300, kHeight);
    router.RequestIdleUpdate();

    const auto& items = bar.Items();
    EXPECT_FALSE(items[0]->enabled);  // id 1: no handler anywhere
    EXPECT_FALSE(items[3]->enabled);
    EXPECT_TRUE(items[1]->enabled);
    EXPECT_TRUE(items[1]->checked);
    EXPECT_FALSE(items[1]->alternateFace);
    EXPECT_TRUE(items[4]->enabled);  // the bar's own handler answers first

    // A focus change asks for an idle update too.
    frameTarget.states[ID_LIBRARY_ADD_FILES] = {true, false};
    // The new state counts only once an update asks for it, and nothing in this step calls
    // RequestIdleUpdate, so the focus change has to bring it in. The edit gets the focus only in
    // an active window, hence the activation. The wait ends as soon as the item changes.
    router.WatchFocusChanges();
    frame.show();
    QLineEdit edit(&frame);
    edit.show();
    frame.activateWindow();
    edit.setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(!items[1]->checked, 10000);

    // A bar without idle update keeps its states.
    CCvToolBar still(&frame, &router);
    still.SetItems(kLibraryToolBarFirst, 6, FALSE);
    router.RequestIdleUpdate();
    EXPECT_TRUE(still.Items()[0]->enabled);
}

TEST(ToolBarTip, TheHoveredItemsTextShowsAfterTheDelayAndFollowsTheHover)
{
    Fixture f;
    f.bar->SetStringLookup([](int id) {
        return id == ID_LIBRARY_ADD_FILES ? QString("Add Files to the Library")
               : id == ID_LIBRARY_CLEAR_SEARCH ? QString("Clear the Search Field") : QString();
    });
    f.frame.resize(320, 40);
    f.frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.frame));

    Send(f.bar, QEvent::MouseMove, {70, 5});
    // The second move stays on the same button and must not cancel the wait.
    Send(f.bar, QEvent::MouseMove, {71, 5});
    EXPECT_EQ(f.bar->ToolTip().PendingDelayMs(), CCvToolTipCtrl::kInitialDelayMs);
    EXPECT_FALSE(f.bar->ToolTip().IsShown());
    QTRY_VERIFY_WITH_TIMEOUT(f.bar->ToolTip().IsShown(), 10000);
    EXPECT_EQ(f.bar->ToolTip().ShownText(), "Add Files to the Library");

    // Over the clear-search button (x 106 + 167 = 273 .. 290) the tip follows.
    Send(f.bar, QEvent::MouseMove, {280, 5});
    // Changing buttons hides the tip at once; the text for the new button comes only after another
    // wait.
    EXPECT_FALSE(f.bar->ToolTip().IsShown());
    EXPECT_EQ(f.bar->ToolTip().ToolRect(), QRect(273, 0, 18, kHeight));
    QTRY_VERIFY_WITH_TIMEOUT(f.bar->ToolTip().IsShown(), 10000);
    EXPECT_EQ(f.bar->ToolTip().ShownText(), "Clear the Search Field");

    f.bar->ToolTip().Reset();
    EXPECT_FALSE(f.bar->ToolTip().IsShown());
    // A pending delay of -1 means that no wait is running.
    EXPECT_EQ(f.bar->ToolTip().PendingDelayMs(), -1);
}

TEST(ToolBarTip, NoTipIsPendingUntilThePointerMovesOverTheOwner)
{
    Fixture f;
    CCvToolTipCtrl& tip = f.bar->ToolTip();
    // A tool at the owner's corner holds the (0, 0) no pointer has been at.
    tip.SetToolText("Corner", f.bar);
    // The rectangle contains (0, 0), so a tip that took its initial position for a real pointer
    // would start a delay here.
    tip.SetToolRect(f.bar, QRect(0, 0, 10, 10));
    EXPECT_EQ(tip.PendingDelayMs(), -1);

    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), f.bar->mapToGlobal(QPointF(5, 5)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    tip.RelayEvent(&move);
    EXPECT_EQ(tip.PendingDelayMs(), CCvToolTipCtrl::kInitialDelayMs);

    // Once the pointer has left, moving the tool under its last position starts nothing.
    QEvent leave(QEvent::Leave);
    tip.RelayEvent(&leave);
    EXPECT_EQ(tip.PendingDelayMs(), -1);
    // The larger rectangle still holds the last position (5, 5), but the leave event has ended the
    // hover.
    tip.SetToolRect(f.bar, QRect(0, 0, 20, 20));
    EXPECT_EQ(tip.PendingDelayMs(), -1);
}

TEST(ToolBarSkin, TheLibraryBarPaintsPiecesOfTheGeneratedSkin)
{
    CSkin skin;
    skin.LoadSkin(QCoreApplication::applicationDirPath());
    SinkWidget frame;
    CommandRouter router;
    CCvToolBar bar(&frame, &router);
    const CStateBitmaps set = skin.GetStateBitmaps(24);
    bar.SetStateBitmaps(set);
    std::vector<CCvToolBarItem> table(kLibraryToolBarFirst, kLibraryToolBarFirst + 6);
    table[0].caption = "Library";
    bar.SetItems(table.data(), 6, FALSE);
    // A width of 320 leaves 320 - 296 = 24 pixels for the spacer. With a tile of 2, x 103 is the
    // tile's second column, source x 101.
    bar.resize(320, 36);
    EXPECT_EQ(bar.BarHeight(), 36);
    Send(&bar, QEvent::MouseMove, {70, 5});
    const QImage image = RenderBar(bar);
    EXPECT_EQ(image.pixel(10, 4), set.normal.pixel(10, 4));
    // The caption is drawn in white from (17, 8), clipped to 46 pixels (the art of the first
    // button has no light pixels of its own).
    int white = 0;
    // A pixel counts when its darkest channel is above 160, which takes in light glyph edges as
    // well as pure white. The scan ends at 66, where the next button begins; the caption's room
    // ends at 17 + 46 = 63.
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 66; ++x)
            if (std::min({qRed(image.pixel(x, y)), qGreen(image.pixel(x, y)), qBlue(image.pixel(x, y))}) > 160) {
                ++white;
                EXPECT_TRUE(x >= 17 && x < 63 && y >= 8) << x << "," << y;
            }
    EXPECT_GT(white, 0);
    EXPECT_EQ(image.pixel(70, 10), set.hover.pixel(70, 10));
    // The spacer at 102 tiles the normal picture from x 100.
    EXPECT_EQ(image.pixel(103, 10), set.normal.pixel(101, 10));
    // The picture is saved only when the variable is set, and no check depends on it.
    const QByteArray tmp = qgetenv("CV_TEST_TMP");
    if (!tmp.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(tmp));
        image.save(QString::fromLocal8Bit(tmp) + "/library-toolbar.png");
    }
}
