// The parked pointer on a real X server: a knob and a numeric field are dragged with xdotool
// (real pointer events through the xcb platform), and the pointer must sit at the screen
// centre during the drag and go back where it was afterwards. Run on an X server of its own (tests/own-x-server.sh); without a
// display every test is skipped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <cstdlib>

#include "FloatEdit.h"
#include "KnobCtrl.h"

namespace {

constexpr int kWaitMs = 5000;

bool HaveDisplay()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Runs one xdotool command to its end.
bool XDo(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(kWaitMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QPoint ScreenCentre(QWidget* w)
{
    return w->screen()->geometry().center();
}

CBitmapDraw Strip()
{
    QImage image(2328, 144, QImage::Format_ARGB32_Premultiplied);
    image.fill(qRgba(90, 90, 90, 255));
    return CBitmapDraw(image);
}

struct Window {
    Window()
    {
        window.setGeometry(100, 100, 300, 200);
        window.show();
        window.activateWindow();
        exposed = QTest::qWaitForWindowExposed(&window, kWaitMs);
    }
    QWidget window;
    bool exposed = false;
};

bool MoveTo(QPoint global)
{
    if (!XDo({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())}))
        return false;
    return QTest::qWaitFor([&] { return QCursor::pos() == global; }, kWaitMs);
}

bool MoveBy(int dx, int dy)
{
    return XDo({QStringLiteral("mousemove_relative"), QStringLiteral("--"), QString::number(dx), QString::number(dy)});
}

}  // namespace

TEST(PointerParkX11, KnobDragKeepsThePointerAtTheCentreAndPutsItBack)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no X display";
    Window w;
    ASSERT_TRUE(w.exposed);
    auto* knob = new CCvKnobCtrl(&w.window);
    const CBitmapDraw strip = Strip();
    knob->SetBitmaps(&strip, nullptr);
    knob->setGeometry(20, 20, 40, 45);
    knob->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window, kWaitMs));

    const QPoint start = knob->mapToGlobal(QPoint(20, 30));
    ASSERT_TRUE(MoveTo(start));
    ASSERT_TRUE(XDo({QStringLiteral("mousedown"), QStringLiteral("1")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return knob->IsDragging(); }, kWaitMs));
    const QPoint centre = ScreenCentre(knob);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == centre; }, kWaitMs)) << "parked at the centre";

    ASSERT_TRUE(MoveBy(0, -20));
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(knob->Value() - 4.0f) < 1e-3f; }, kWaitMs)) << knob->Value();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == centre; }, kWaitMs)) << "parked again";

    ASSERT_TRUE(XDo({QStringLiteral("mouseup"), QStringLiteral("1")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !knob->IsDragging(); }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == start; }, kWaitMs)) << "put back";
    EXPECT_NEAR(knob->Value(), 4.0f, 1e-3f);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(PointerParkX11, FloatEditDragKeepsThePointerAtTheCentreAndPutsItBack)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no X display";
    Window w;
    ASSERT_TRUE(w.exposed);
    w.window.setFocusPolicy(Qt::StrongFocus);
    auto* edit = new CFloatEdit(&w.window);
    edit->setGeometry(20, 100, 80, 20);
    edit->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window, kWaitMs));

    const QPoint start = edit->mapToGlobal(QPoint(20, 10));
    ASSERT_TRUE(MoveTo(start));
    ASSERT_TRUE(XDo({QStringLiteral("mousedown"), QStringLiteral("1")}));
    // More than 2 pixels starts the drag; that move changes nothing.
    ASSERT_TRUE(MoveBy(0, -5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->IsDragging(); }, kWaitMs));
    const QPoint centre = ScreenCentre(edit);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == centre; }, kWaitMs));
    EXPECT_EQ(edit->Value(), 0.0f);

    ASSERT_TRUE(MoveBy(0, -4));
    EXPECT_TRUE(QTest::qWaitFor([&] { return edit->Value() == 2.0f; }, kWaitMs)) << edit->Value();
    ASSERT_TRUE(XDo({QStringLiteral("mouseup"), QStringLiteral("1")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !edit->IsDragging(); }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == start - QPoint(0, 5); }, kWaitMs)) << "put back";
    EXPECT_EQ(edit->text(), QStringLiteral("2.00"));
}

int main(int argc, char** argv)
{
    // A real X server when there is one; the tests skip otherwise.
    if (!getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    else
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
