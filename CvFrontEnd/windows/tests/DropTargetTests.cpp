// The drop target adapter: a widget's drag events reach the pane's slots with the key state and
// point, the pane's answers become Qt's drop actions, and a drag resting near an edge scrolls.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

#include "COleDropTargetCustom.h"

namespace {

// Stands in for the pane: it logs each callback in arrival order and returns an answer the test
// has set beforehand. The tests therefore check both directions, what the adapter passed on and
// what it made of the reply.
class RecordingOwner final : public IOleDropTargetCustom {
public:
    DROPEFFECT OnDragEnter(QWidget* window, const QMimeData* data, DWORD keyState, QPoint point) override
    {
        Record("enter", window, data, keyState, point);
        return enterEffect;
    }
    DROPEFFECT OnDragOver(QWidget* window, const QMimeData* data, DWORD keyState, QPoint point) override
    {
        Record("over", window, data, keyState, point);
        return overEffect;
    }
    BOOL OnDrop(QWidget* window, const QMimeData* data, DROPEFFECT effect, QPoint point) override
    {
        Record("drop", window, data, effect, point);
        return dropResult;
    }
    void OnDragLeave(QWidget* window) override { Record("leave", window, nullptr, 0, QPoint()); }
    DROPEFFECT OnDragScroll(QWidget* window, DWORD keyState, QPoint point) override
    {
        Record("scroll", window, nullptr, keyState, point);
        // Answers with the scroll bit and copy together, whatever a test has set for enter and
        // over.
        return DROPEFFECT_SCROLL | DROPEFFECT_COPY;
    }

    // One logged callback. The pointers are borrowed and serve only for comparison; data is null
    // for leave and scroll, which receive no mime data.
    struct Call {
        std::string what;
        QWidget* window;
        const QMimeData* data;
        DWORD value; // key state, or the effect of a drop
        QPoint point;
    };
    std::vector<Call> calls;
    // The three answers are read at the moment of each callback, so a test can change them between
    // two events of the same drag.
    DROPEFFECT enterEffect = DROPEFFECT_COPY;
    DROPEFFECT overEffect = DROPEFFECT_COPY;
    BOOL dropResult = TRUE;

private:
    void Record(const char* what, QWidget* window, const QMimeData* data, DWORD value, QPoint point)
    {
        calls.push_back({what, window, data, value, point});
    }
};

// The default offer allows all three actions, so a refusal in a test using it comes from the
// owner's answer and not from the source.
constexpr Qt::DropActions kAllActions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

// A widget, its owner and the adapter wired together, with helpers that send synthetic drag events
// straight to the widget. Each helper but Leave returns whether the event was accepted and keeps
// the resulting action in lastAction.
struct Pane {
    Pane()
    {
        // The edge cases of the scroll test are computed from this size, with 199 and 99 as the
        // last pixels, so the two must change together.
        widget.resize(200, 100);
        target.SetOwner(&owner);
        target.Register(&widget);
    }
    bool Enter(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::DropActions actions = kAllActions)
    {
        QDragEnterEvent e(p, actions, &data, Qt::LeftButton, mods);
        // Cleared first, so that a true result means the handling accepted the event and not that
        // it started out accepted.
        e.ignore();
        QCoreApplication::sendEvent(&widget, &e);
        lastAction = e.dropAction();
        return e.isAccepted();
    }
    bool Move(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::DropActions actions = kAllActions)
    {
        QDragMoveEvent e(p, actions, &data, Qt::LeftButton, mods);
        e.ignore();
        QCoreApplication::sendEvent(&widget, &e);
        lastAction = e.dropAction();
        return e.isAccepted();
    }
    bool Drop(QPoint p, Qt::DropActions actions = kAllActions)
    {
        // The event carries no button and no modifier, as the button is already up when a drop
        // arrives.
        QDropEvent e(QPointF(p), actions, &data, Qt::NoButton, Qt::NoModifier);
        e.ignore();
        QCoreApplication::sendEvent(&widget, &e);
        lastAction = e.dropAction();
        return e.isAccepted();
    }
    void Leave()
    {
        QDragLeaveEvent e;
        QCoreApplication::sendEvent(&widget, &e);
    }

    // Members are destroyed in reverse order, so the adapter goes before the owner and the widget
    // it was given. Keep target declared after both.
    QWidget widget;
    RecordingOwner owner;
    COleDropTargetCustom target;
    QMimeData data;
    Qt::DropAction lastAction = Qt::IgnoreAction;
};

} // namespace

TEST(DropTargetTest, KeyStateCarriesButtonsAndKeys)
{
    struct Case {
        Qt::KeyboardModifiers mods;
        Qt::MouseButtons buttons;
        DWORD keyState;
    };
    // Each row after the empty one pairs a different modifier with a different button, so a
    // mixed-up bit shows.
    const std::vector<Case> cases = {
        {Qt::NoModifier, Qt::NoButton, 0},
        {Qt::ControlModifier, Qt::LeftButton, MK_CONTROL | MK_LBUTTON},
        {Qt::ShiftModifier, Qt::RightButton, MK_SHIFT | MK_RBUTTON},
        {Qt::AltModifier, Qt::MiddleButton, MK_ALT | MK_MBUTTON},
    };
    for (const Case& c : cases)
        EXPECT_EQ(COleDropTargetCustom::KeyStateFrom(c.mods, c.buttons), c.keyState) << c.keyState;
    // The table compares the constants with themselves and would pass with any values; this pins
    // one to its number.
    EXPECT_EQ(MK_CONTROL, 8u);
}

TEST(DropTargetTest, EffectsBecomeActionsTheSourceAllows)
{
    struct Case {
        DROPEFFECT effect;
        Qt::DropActions allowed;
        Qt::DropAction action;
    };
    // Copy and move together against a source allowing only move gives move, and the scroll bit
    // does not disturb the choice. A link the source does not allow becomes no action instead of
    // falling back to copy.
    const std::vector<Case> cases = {
        {DROPEFFECT_COPY, kAllActions, Qt::CopyAction},
        {DROPEFFECT_MOVE, kAllActions, Qt::MoveAction},
        {DROPEFFECT_LINK, kAllActions, Qt::LinkAction},
        {DROPEFFECT_COPY | DROPEFFECT_MOVE, Qt::MoveAction, Qt::MoveAction},
        {DROPEFFECT_SCROLL | DROPEFFECT_MOVE, kAllActions, Qt::MoveAction},
        {DROPEFFECT_LINK, Qt::CopyAction | Qt::MoveAction, Qt::IgnoreAction},
        {DROPEFFECT_NONE, kAllActions, Qt::IgnoreAction},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(COleDropTargetCustom::ActionFromEffect(c.effect, c.allowed), c.action) << c.effect;
        // Converting the action back must give a bit that was in the effect. An ignored action has
        // no bit to look for and is checked after the loop.
        if (c.action != Qt::IgnoreAction)
            EXPECT_EQ(COleDropTargetCustom::EffectFromAction(c.action) & c.effect,
                      COleDropTargetCustom::EffectFromAction(c.action));
    }
    EXPECT_EQ(COleDropTargetCustom::EffectFromAction(Qt::IgnoreAction), DROPEFFECT_NONE);
}

TEST(DropTargetTest, DragEventsReachTheOwnerAndItsAnswersDecide)
{
    Pane pane;
    // Enter and over get different answers, so the resulting action shows which of them was used.
    pane.owner.enterEffect = DROPEFFECT_COPY;
    pane.owner.overEffect = DROPEFFECT_MOVE;
    // Control is held for the enter only; the move below must report the left button alone, which
    // shows that key state is taken afresh from each event.
    ASSERT_TRUE(pane.Enter(QPoint(100, 50), Qt::ControlModifier));
    EXPECT_EQ(pane.lastAction, Qt::CopyAction);
    ASSERT_TRUE(pane.Move(QPoint(120, 40)));
    EXPECT_EQ(pane.lastAction, Qt::MoveAction);
    ASSERT_TRUE(pane.Drop(QPoint(121, 41)));
    EXPECT_EQ(pane.lastAction, Qt::MoveAction);

    const auto& calls = pane.owner.calls;
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].what, "enter");
    EXPECT_EQ(calls[0].window, &pane.widget);
    EXPECT_EQ(calls[0].data, &pane.data);
    EXPECT_EQ(calls[0].value, MK_CONTROL | MK_LBUTTON);
    EXPECT_EQ(calls[0].point, QPoint(100, 50));
    EXPECT_EQ(calls[1].what, "over");
    EXPECT_EQ(calls[1].value, DWORD(MK_LBUTTON));
    EXPECT_EQ(calls[1].point, QPoint(120, 40));
    // The drop ends with the effect of the last move, at the drop point.
    EXPECT_EQ(calls[2].what, "drop");
    EXPECT_EQ(calls[2].value, DROPEFFECT_MOVE);
    EXPECT_EQ(calls[2].point, QPoint(121, 41));
}

TEST(DropTargetTest, RefusedPositionsAndDropsAreIgnored)
{
    Pane pane;
    pane.owner.enterEffect = DROPEFFECT_NONE;
    // The window stays the target so that a later move may still be accepted.
    EXPECT_TRUE(pane.Enter(QPoint(50, 50)));
    EXPECT_EQ(pane.lastAction, Qt::IgnoreAction);
    pane.owner.overEffect = DROPEFFECT_NONE;
    EXPECT_FALSE(pane.Move(QPoint(60, 50)));
    EXPECT_FALSE(pane.Drop(QPoint(60, 50)));
    // The two calls are the enter and the move.
    EXPECT_EQ(pane.owner.calls.size(), 2u) << "no drop call after a refusing move";

    // A new drag. Offered only what the source does not allow: refused.
    pane.owner.enterEffect = DROPEFFECT_COPY;
    EXPECT_TRUE(pane.Enter(QPoint(60, 50), Qt::NoModifier, Qt::CopyAction));
    // The owner wants a link but this drag offers only copy, so no common action is left.
    pane.owner.overEffect = DROPEFFECT_LINK;
    EXPECT_FALSE(pane.Move(QPoint(60, 50), Qt::NoModifier, Qt::CopyAction));

    pane.Leave();
    EXPECT_EQ(pane.owner.calls.back().what, "leave");

    // The owner refuses the drop itself.
    EXPECT_TRUE(pane.Enter(QPoint(60, 50)));
    pane.owner.overEffect = DROPEFFECT_COPY;
    pane.owner.dropResult = FALSE;
    // The move has to be accepted first, or the drop would not reach the owner and its FALSE would
    // go untested.
    EXPECT_TRUE(pane.Move(QPoint(70, 50)));
    EXPECT_FALSE(pane.Drop(QPoint(70, 50)));
    EXPECT_EQ(pane.owner.calls.back().what, "drop");
}

TEST(DropTargetTest, WithoutOwnerOrAfterRevokeNothingIsAccepted)
{
    Pane pane;
    pane.target.SetOwner(nullptr);
    EXPECT_FALSE(pane.Enter(QPoint(50, 50)));
    EXPECT_FALSE(pane.Drop(QPoint(50, 50)));

    pane.target.SetOwner(&pane.owner);
    // The Pane constructor has already registered this widget, so even the same one is refused a
    // second time.
    EXPECT_FALSE(pane.target.Register(&pane.widget)) << "one window per target";
    pane.target.Revoke();
    EXPECT_FALSE(pane.widget.acceptDrops());
    pane.Enter(QPoint(50, 50));
    // Covers the whole test: neither the events sent without an owner nor the enter after Revoke
    // may have reached it.
    EXPECT_TRUE(pane.owner.calls.empty());
    EXPECT_FALSE(pane.target.Register(nullptr));
}

TEST(DropTargetTest, DragRestingInTheEdgeBandScrolls)
{
    Pane pane;
    // The cases are built from the adapter's own constant and follow it if it changes. With an
    // inset of 10, for example, x = 9 and x = 190 would scroll while 10 and 189 would not.
    const int inset = COleDropTargetCustom::kScrollInsetPixels;
    struct Case {
        QPoint point;
        bool scrolls;
    };
    // The widget is 200 x 100: the band is inset pixels wide inside each edge.
    const std::vector<Case> cases = {
        {QPoint(100, 50), false},
        {QPoint(inset - 1, 50), true},
        {QPoint(inset, 50), false},
        {QPoint(199 - inset + 1, 50), true},
        {QPoint(199 - inset, 50), false},
        {QPoint(100, inset - 1), true},
        {QPoint(100, 99 - inset + 1), true},
        {QPoint(100, 99 - inset), false},
    };
    ASSERT_TRUE(pane.Enter(QPoint(100, 50)));
    // The owner answers plain copy to every move, so whether scrolling starts depends here on the
    // point alone.
    for (const Case& c : cases) {
        pane.Move(c.point);
        EXPECT_EQ(pane.target.IsScrolling(), c.scrolls) << c.point.x() << "," << c.point.y();
    }

    pane.Move(QPoint(3, 50), Qt::ControlModifier);
    ASSERT_TRUE(pane.target.IsScrolling());
    // Dropping the earlier enter and move calls leaves only what the tick adds. The tick has no
    // event of its own, so it must repeat the key state and point of the last move.
    pane.owner.calls.clear();
    pane.target.ScrollTick();
    ASSERT_EQ(pane.owner.calls.size(), 1u);
    EXPECT_EQ(pane.owner.calls[0].what, "scroll");
    EXPECT_EQ(pane.owner.calls[0].value, MK_CONTROL | MK_LBUTTON);
    EXPECT_EQ(pane.owner.calls[0].point, QPoint(3, 50));

    // The timer keeps calling while the drag rests there.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane.owner.calls.size() >= 3; }, 10000));
    pane.Leave();
    EXPECT_FALSE(pane.target.IsScrolling());
    // Entering inside the band starts scrolling without any move, and a drop must end it just as
    // leaving does.
    pane.Enter(QPoint(3, 50));
    ASSERT_TRUE(pane.target.IsScrolling());
    pane.Drop(QPoint(3, 50));
    EXPECT_FALSE(pane.target.IsScrolling());
}
