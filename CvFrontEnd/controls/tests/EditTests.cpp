/*
 * Drives the decimal text functions, a numeric edit field and a search field through typed keys,
 * synthesized mouse events and real focus changes, then reads back values, text and rendered
 * pixels. Two window fixtures put a field inside a shown, active parent, because committing a
 * value, selecting on a click and hiding the cue text all depend on focus moving between field and
 * parent. Mouse drags go through a fake pointer service, so hiding, parking and restoring the
 * pointer can be observed without touching the real one.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <cmath>

#include "ControlFixtures.h"
#include "CvEditCtrl.h"
#include "DecimalText.h"
#include "FloatEdit.h"

// The parser takes the longest leading number and ignores the rest: "1e" has no exponent digits
// and gives 1, "0x10" stops at the x and gives 0, "1,5" stops at the comma. Text without a finite
// number gives 0.
TEST(DecimalText, ReadsOnlyFiniteCLocaleDecimals)
{
    struct Case {
        const char* text;
        float value;
    };
    // "-1e39" would fit a double but not a float, whose limit is about 3.4e38, so the range check
    // has to be made for float; overflow gives 0, not the largest value.
    const Case cases[] = {
        {"150", 150.0f}, {" -2.5", -2.5f}, {"+3", 3.0f},   {".5", 0.5f},     {"5.", 5.0f},      {"1e2", 100.0f},
        {"1e", 1.0f},    {"2E-1x", 0.2f},  {"12abc", 12.0f}, {"1,5", 1.0f},    {"0x10", 0.0f},    {"nan", 0.0f},
        {"-inf", 0.0f},  {"infinity", 0.0f}, {"1e999", 0.0f}, {"-1e39", 0.0f}, {"", 0.0f},        {"-", 0.0f},
        {".", 0.0f},     {"abc", 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseDecimal(QString::fromLatin1(c.text)), c.value) << c.text;
    EXPECT_EQ(FormatDecimal(100.0, 2), QStringLiteral("100.00"));
    EXPECT_EQ(FormatDecimal(-1.5, 0), QStringLiteral("-2"));
}

namespace {

// A shown, active window holding a field, so that focus moves for real.
struct FieldWindow {
    FieldWindow()
    {
        window.resize(200, 60);
        window.setFocusPolicy(Qt::StrongFocus);
        // The window is the Qt parent and deletes the field, so the raw pointer needs no cleanup.
        edit = new CFloatEdit(&window);
        edit->setGeometry(10, 10, 80, 20);
        edit->Drag().SetPointerService(&pointer);
        window.show();
        window.activateWindow();
        // ASSERT macros return from the enclosing function and cannot be used in a constructor, so
        // the result is kept for the test to assert.
        active = QTest::qWaitForWindowActive(&window);
    }
    QWidget window;
    CFloatEdit* edit;
    FakePointerService pointer;
    bool active = false;
};

}  // namespace

TEST(FloatEdit, TypedTextIsReadClampedAndRewrittenWhenLeft)
{
    struct Case {
        const char* typed;
        float value;
        const char* shown;
    };
    // 7.125 is exact in binary, so "7.13" pins rounding of a tie away from zero; rounding to even
    // would show "7.12".
    const Case cases[] = {
        {"150", 100.0f, "100.00"}, {"-250", -100.0f, "-100.00"}, {"nan", 0.0f, "0.00"}, {"1e999", 0.0f, "0.00"},
        {"0x10", 0.0f, "0.00"},    {"1,5", 1.0f, "1.00"},        {"7.125", 7.125f, "7.13"},
    };
    for (const Case& c : cases) {
        FieldWindow f;
        ASSERT_TRUE(f.active);
        f.edit->setFocus();
        f.edit->clear();
        // Created after the field took the focus and was emptied, so the count covers just the
        // typing and the leaving.
        QSignalSpy left(f.edit, &CFloatEdit::editingLeft);
        QTest::keyClicks(f.edit, QString::fromLatin1(c.typed));
        // The value is already clamped while the field still has the focus; the text is rewritten
        // later, on focus loss.
        EXPECT_EQ(f.edit->Value(), c.value) << c.typed;
        EXPECT_TRUE(std::isfinite(f.edit->Value()));
        f.window.setFocus();
        EXPECT_EQ(left.count(), 1);
        EXPECT_EQ(f.edit->text(), QString::fromLatin1(c.shown)) << c.typed;
    }
}

TEST(FloatEdit, TabEnterAndEscapeCommitThroughTheFocus)
{
    // Qt reports the main Enter key as Key_Return and the keypad one as Key_Enter, so both are
    // needed.
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        FieldWindow f;
        ASSERT_TRUE(f.active);
        f.edit->setFocus();
        f.edit->clear();
        QTest::keyClicks(f.edit, QStringLiteral("42.5"));
        QSignalSpy left(f.edit, &CFloatEdit::editingLeft);
        QTest::keyClick(f.edit, key);
        EXPECT_TRUE(f.window.hasFocus()) << key;
        EXPECT_EQ(left.count(), 1) << key;
        EXPECT_EQ(f.edit->text(), QStringLiteral("42.50")) << "the key's character is swallowed";
        EXPECT_EQ(f.edit->Value(), 42.5f);
    }
}

TEST(FloatEdit, SetValueClampsAndOwnerTextStaysUntilTheNextValue)
{
    CFloatEdit edit;
    edit.SetRange(40.0f, 250.0f);
    QSignalSpy edited(&edit, &CFloatEdit::valueEdited);
    edit.SetValue(300.0f);
    EXPECT_EQ(edit.Value(), 250.0f);
    EXPECT_EQ(edit.text(), QStringLiteral("250.00"));
    edit.SetText(QStringLiteral("---"));
    EXPECT_EQ(edit.text(), QStringLiteral("---"));
    EXPECT_EQ(edit.Value(), 250.0f) << "the owner's text is not read as a value";
    // NaN falls to the lower limit, 40 here, because 0 would lie outside the range. Typed "nan"
    // differs: the parser turns it into 0 before clamping.
    edit.SetValue(std::nanf(""));
    EXPECT_EQ(edit.Value(), 40.0f);
    EXPECT_EQ(edit.text(), QStringLiteral("40.00"));
    EXPECT_EQ(edited.count(), 0) << "the field's own writing is no edit";
}

TEST(FloatEdit, DragStartsAfterTwoPixelsAndStepsByRangeOverDragRange)
{
    FieldWindow f;
    ASSERT_TRUE(f.active);
    QSignalSpy left(f.edit, &CFloatEdit::editingLeft);
    // The first point is local to the field, the second global. The steps below keep the local
    // point still while the global one moves, so the drag follows global positions.
    SendMouse(f.edit, QEvent::MouseButtonPress, {20, 10}, {100, 100});
    SendMouse(f.edit, QEvent::MouseMove, {20, 8}, {100, 98});
    EXPECT_FALSE(f.edit->IsDragging()) << "2 pixels are not yet a drag";
    SendMouse(f.edit, QEvent::MouseMove, {20, 6}, {100, 96});
    ASSERT_TRUE(f.edit->IsDragging());
    EXPECT_TRUE(f.pointer.hidden);
    EXPECT_EQ(f.edit->Value(), 0.0f) << "the move that starts the drag changes nothing";
    SendMouse(f.edit, QEvent::MouseMove, {20, 6}, f.pointer.park - QPoint(0, 4));
    EXPECT_FLOAT_EQ(f.edit->Value(), 2.0f);  // 200 x 4 / 400
    EXPECT_EQ(f.edit->text(), QStringLiteral("2.00"));
    // 400 pixels down are worth -200, which would take 2 to -198, so the lower limit holds.
    SendMouse(f.edit, QEvent::MouseMove, {20, 6}, f.pointer.park + QPoint(0, 400));
    EXPECT_EQ(f.edit->Value(), -100.0f);
    SendMouse(f.edit, QEvent::MouseButtonRelease, {20, 6}, f.pointer.park);
    EXPECT_FALSE(f.edit->IsDragging());
    EXPECT_EQ(f.pointer.restores, 1);
    EXPECT_TRUE(f.window.hasFocus()) << "the parent takes the focus and commits";
    EXPECT_FALSE(f.edit->isReadOnly());
}

TEST(FloatEdit, ClickWithoutMovingSelectsAllAndEnterLeaves)
{
    FieldWindow f;
    ASSERT_TRUE(f.active);
    f.edit->SetValue(12.0f);
    SendMouse(f.edit, QEvent::MouseButtonPress, {20, 10});
    // One pixel each way stays under the drag threshold, so the release counts as a click and the
    // pointer is never hidden.
    SendMouse(f.edit, QEvent::MouseMove, {21, 11});
    SendMouse(f.edit, QEvent::MouseButtonRelease, {21, 11});
    EXPECT_TRUE(f.edit->hasFocus());
    EXPECT_EQ(f.edit->selectedText(), QStringLiteral("12.00"));
    EXPECT_EQ(f.pointer.hides, 0);
    QTest::keyClick(f.edit, Qt::Key_Return);
    EXPECT_TRUE(f.window.hasFocus());
}

namespace {

// Three pure, distinct colours, so one matching pixel proves which part was painted.
constexpr COLORREF kCueText = RGB(255, 0, 0);
constexpr COLORREF kCueBack = RGB(0, 0, 255);
constexpr COLORREF kBack = RGB(0, 255, 0);

struct SearchWindow {
    SearchWindow()
    {
        window.resize(200, 60);
        window.setFocusPolicy(Qt::StrongFocus);
        edit = new CCvEditCtrl(&window);
        edit->SetCueText(QStringLiteral("Search"));
        edit->SetCueColours(kCueText, kCueBack);
        edit->SetColours(RGB(0, 0, 0), kBack);
        edit->setGeometry(10, 10, 100, 20);
        window.show();
        window.activateWindow();
        active = QTest::qWaitForWindowActive(&window);
    }
    QWidget window;
    CCvEditCtrl* edit;
    bool active = false;
};

// Counts exact matches only; blended edge pixels of smoothed text are left out, so callers test
// for more than zero instead of a fixed number.
int CountPixels(const QImage& image, QRgb colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixel(x, y) == colour;
    return n;
}

}  // namespace

TEST(SearchField, CueTextShowsOnlyWhileEmptyAndUnfocused)
{
    SearchWindow f;
    ASSERT_TRUE(f.active);
    const QRgb cueText = ToQColor(kCueText).rgb();
    const QRgb cueBack = ToQColor(kCueBack).rgb();
    const QRgb back = ToQColor(kBack).rgb();
    struct Step {
        const char* name;
        bool focus;
        const char* text;
        bool cue;
    };
    // The steps share one window and run in order. The last one shows that the cue returns after
    // text has been entered and removed.
    const Step steps[] = {
        {"empty, unfocused", false, "", true},
        {"empty, focused", true, "", false},
        {"one character typed", true, "a", false},
        {"text, unfocused", false, "a", false},
        {"emptied again, unfocused", false, "", true},
    };
    for (const Step& s : steps) {
        if (s.focus)
            f.edit->setFocus();
        else
            f.window.setFocus();
        f.edit->setText(QString::fromLatin1(s.text));
        EXPECT_EQ(f.edit->ShowsCue(), s.cue) << s.name;
        const QImage image = GrabWidget(*f.edit);
        EXPECT_EQ(CountPixels(image, cueText) > 0, s.cue) << s.name;
        // This point is near the lower right corner of the 100 by 20 field, beyond the short cue
        // word, so it samples the background.
        EXPECT_EQ(image.pixel(95, 15) == cueBack, s.cue) << s.name;
        EXPECT_EQ(image.pixel(95, 15) == back, !s.cue) << s.name;
    }
}

TEST(SearchField, FirstClickSelectsAllLaterClicksPlaceTheCaret)
{
    SearchWindow f;
    ASSERT_TRUE(f.active);
    f.edit->setText(QStringLiteral("hello world"));
    f.window.setFocus();
    // The first click is special because it brings the focus, so the field must start without it.
    ASSERT_FALSE(f.edit->hasFocus());
    QTest::mouseClick(f.edit, Qt::LeftButton, Qt::NoModifier, QPoint(30, 10));
    EXPECT_TRUE(f.edit->hasFocus());
    EXPECT_EQ(f.edit->selectedText(), QStringLiteral("hello world"));
    QTest::mouseClick(f.edit, Qt::LeftButton, Qt::NoModifier, QPoint(30, 10));
    EXPECT_TRUE(f.edit->selectedText().isEmpty());
}
