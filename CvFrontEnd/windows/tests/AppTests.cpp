// The application object's start-up and exit against a fake frame: which playlist is loaded
// first, the start count, the splash, the logging flag; the recent-file commands; the
// version texts; the other-instance check; the splash window's shape.
#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QTimerEvent>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "CCvFrontEndApp.h"
#include "CSplashWnd.h"
#include "FakeAppFrame.h"
#include "GdiTypes.h"
#include "FrontEndFolders.h"
#include "OtherInstance.h"
#include "ProgramVersion.h"
#include "SettingsStore.h"
#include "Skin.h"
#include "StringTable.h"

namespace {

using Calls = std::vector<std::string>;

// Runs each test on the process's one application object, which outlives them all. The constructor
// hands it scratch folders, scripted prompts and a factory for fake frames. The lambdas read the
// fixture's fields when they are called, so a test sets otherInstance and configure before
// InitInstance.
class AppTest : public ::testing::Test {
protected:
    AppTest() : app(*CCvFrontEndApp::Instance())
    {
        // Put back by the destructor, so that a change of directory in one test does not reach the
        // next.
        m_cwd = QDir::currentPath();
        app.SetProgramFolder(QString::fromStdString(folders.Root()));
        app.SetPrompts(&prompts);
        app.SetOtherInstanceCheck([this] { return otherInstance; });
        app.SetFrameFactory([this](const FrontEndServices& services) {
            auto made = std::make_unique<FakeAppFrame>(services, calls);
            // The pointer only observes: ownership leaves with the return. configure runs before
            // that, so the fake's answers are set before its first recorded call, CreateFrame.
            frame = made.get();
            if (configure)
                configure(*made);
            return made;
        });
    }
    ~AppTest() override
    {
        // Runs while the prompts, folders and call list still exist, since members go after this
        // body. AppStartTest has already called ExitInstance by then, so a second call has to
        // work.
        app.ExitInstance();
        app.SetPrompts(nullptr);
        QDir::setCurrent(m_cwd);
    }
    // Writes a setting before the application object opens the key.
    void Seed(const WCHAR* name, DWORD value)
    {
        // A failed ASSERT returns from Seed only; the calling test goes on, with the failure
        // recorded.
        ASSERT_EQ(OpenSettingsKey(kSettingsProductName), 0);
        ASSERT_EQ(WriteSettingDword(name, value), 0);
        CloseSettingsKey();
    }

    FrontEndFolders folders{"app"};
    CCvFrontEndApp& app;
    ScriptedUiPrompts prompts;
    bool otherInstance = false;
    // Left empty, the fake frame keeps its default answers.
    std::function<void(FakeAppFrame&)> configure;
    FakeAppFrame* frame = nullptr;
    Calls calls;

private:
    QString m_cwd;
};

// One start of the program: the stored count, arguments and answers that go in, and what must come
// out. choice holds only the calls expected between ShowFrame and CheckStartupError, as the calls
// around them are the same in each case.
struct StartCase {
    const char* name;
    QStringList arguments;
    std::optional<DWORD> startCount;  // the stored count before the start; none on a first start
    bool otherInstance;
    std::optional<PromptAnswer> recoverAnswer;  // the answer to the recovery question, when asked
    // The fake frame's answer to opening a file. The old-playlist case uses 1, a success code
    // other than S_OK, and expects RunSavePlaylistAs to follow the opening.
    HRESULT openResult;
    Calls choice;  // the frame calls that choose the first playlist
    bool splash;
    int logging;
};

class AppStartTest : public AppTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(AppStartTest, ChoosesTheFirstPlaylistAndCountsTheStart)
{
    const StartCase& c = GetParam();
    // Without a stored count the setting is left unwritten, which is how a first start looks.
    if (c.startCount)
        Seed(kStartCountSetting, *c.startCount);
    otherInstance = c.otherInstance;
    configure = [&](FakeAppFrame& f) { f.openResult = c.openResult; };
    // Scripted only where the question is expected; the prompt log below is compared whole, so a
    // question in another case fails the test.
    if (c.recoverAnswer)
        prompts.Script(*c.recoverAnswer);
    ASSERT_TRUE(app.InitInstance(c.arguments));

    // The whole list is compared, so order counts too: logging is set before the frame is made,
    // and the playlist is chosen only once the frame shows. No window attributes are seeded here,
    // which gives the maximised window.
    Calls expected{"SetLoggingFlag " + std::to_string(c.logging), "CreateFrame", "InitMenusAndTimer",
                   "ShowFrame maximised"};
    expected.insert(expected.end(), c.choice.begin(), c.choice.end());
    expected.insert(expected.end(), {"CheckStartupError", "CheckForUpdatesAtStart"});
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(prompts.Log(), c.recoverAnswer ? QStringList{"message: " + FrontEndString(IDS_RECOVER_LAST_PLAYLIST)}
                                             : QStringList{});
    EXPECT_EQ(CSplashWnd::IsEnabled(), c.splash);
    EXPECT_EQ(app.Frame(), frame);
    // The default of 99 tells a missing value from a stored one. A first start must store 1, and a
    // stored 4 must become 5.
    EXPECT_EQ(ReadSettingDword(kStartCountSetting, 99), c.startCount.value_or(0) + 1);
    app.ExitInstance();
    EXPECT_EQ(app.Frame(), nullptr);
    // A clean exit sets the count back to 0, so a count above 0 at the next start means that the
    // last run did not get this far.
    EXPECT_EQ(ReadSettingDword(kStartCountSetting, 99), 0u);
}

// The recovery question needs a count above 0, no playlist argument and no other instance. Counts
// 1 and 4 ask; count 2 beside another instance neither asks nor loads, as that running instance
// may account for it; count 3 with a playlist just opens the file. A playlist or -nosplash turns
// the splash off. Only an argument that is exactly "logfile" sets the flag:
// "/music/logfile-set.cvp" is a playlist.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppStartTest,
    ::testing::Values(
        StartCase{"FirstStart", {}, std::nullopt, false, {}, S_OK, {"OpenMostRecentPlaylist"}, true, 0},
        StartCase{"CleanLastExit", {}, 0u, true, {}, S_OK, {"OpenMostRecentPlaylist"}, true, 0},
        StartCase{"CrashRecoverYes", {}, 1u, false, PromptAnswer::Yes, S_OK, {"RecoverLastPlaylist"}, true, 0},
        StartCase{"CrashRecoverNo", {}, 4u, false, PromptAnswer::No, S_OK, {}, true, 0},
        StartCase{"CrashWithAnotherInstance", {}, 2u, true, {}, S_OK, {}, true, 0},
        StartCase{"CommandLinePlaylist", {"/music/set.cvp"}, 3u, false, {}, S_OK,
                  {"OpenPlaylistFile /music/set.cvp"}, false, 0},
        StartCase{"CommandLineOldPlaylistKeepsACopy", {"/music/old.cvp"}, std::nullopt, false, {}, 1,
                  {"OpenPlaylistFile /music/old.cvp", "RunSavePlaylistAs"}, false, 0},
        StartCase{"NoSplashSwitch", {"-nosplash"}, std::nullopt, false, {}, S_OK, {"OpenMostRecentPlaylist"},
                  false, 0},
        StartCase{"LogFlagAloneIsNoFile", {"logfile"}, std::nullopt, false, {}, S_OK, {"OpenMostRecentPlaylist"},
                  true, 1},
        StartCase{"PathHoldingLogWordIsAPlaylist", {"/music/logfile-set.cvp"}, std::nullopt, false, {}, S_OK,
                  {"OpenPlaylistFile /music/logfile-set.cvp"}, false, 0},
        StartCase{"LogFlagAndPlaylist", {"logfile", "/music/a.cvp"}, std::nullopt, false, {}, S_OK,
                  {"OpenPlaylistFile /music/a.cvp"}, false, 1}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST_F(AppTest, NormalWindowWhenTheSavedStyleIsNotMaximised)
{
    Seed(kWindowAttributesSetting, 0x10000);
    ASSERT_TRUE(app.InitInstance({}));
    // Index 3 is the ShowFrame call, after SetLoggingFlag, CreateFrame and InitMenusAndTimer.
    EXPECT_EQ(calls.at(3), "ShowFrame normal");
}

TEST_F(AppTest, FrameThatCannotBeMadeEndsTheProgramSilently)
{
    configure = [](FakeAppFrame& f) { f.createResult = false; };
    EXPECT_FALSE(app.InitInstance({}));
    // Nothing follows the failed CreateFrame: no menus, no playlist and no startup check.
    EXPECT_EQ(calls, (Calls{"SetLoggingFlag 0", "CreateFrame"}));
    EXPECT_EQ(app.Frame(), nullptr);
    EXPECT_TRUE(prompts.Log().isEmpty());
}

TEST_F(AppTest, EngineStartFailureSkipsTheUpdateCheck)
{
    configure = [](FakeAppFrame& f) { f.startupError = true; };
    ASSERT_TRUE(app.InitInstance({}));
    // The start still succeeds, but the list ends one call earlier than usual, without
    // CheckForUpdatesAtStart.
    EXPECT_EQ(calls.back(), "CheckStartupError");
}

TEST_F(AppTest, RecentEntryThatNoLongerOpensLeavesTheList)
{
    ASSERT_TRUE(app.InitInstance({}));
    CRecentFileListX& recent = app.RecentFiles();
    recent.Add("/music/b.cvp");
    recent.Add("/music/a.cvp");  // entries: a, b
    frame->openResult = E_FAIL;
    // Command kFirstCommand + 1 stands for entry 1, which is b. The command counts as handled
    // although the file fails to open, and b is dropped from the list.
    EXPECT_TRUE(app.OnCommand(CRecentFileListX::kFirstCommand + 1));
    EXPECT_EQ(recent.Entry(0), "/music/a.cvp");
    EXPECT_EQ(recent.Entry(1), "");
    frame->openResult = S_OK;
    EXPECT_TRUE(app.OnCommand(CRecentFileListX::kFirstCommand));
    EXPECT_EQ(recent.Entry(0), "/music/a.cvp");
    EXPECT_EQ(calls.back(), "OpenPlaylistFile /music/a.cvp");
    // Stored for the next run.
    CRecentFileListX reread;
    // A second list object sees only what was stored, so the list must be written during the run,
    // before ExitInstance.
    reread.ReadList();
    EXPECT_EQ(reread.Entry(0), "/music/a.cvp");
}

TEST_F(AppTest, RecentCommandsGreyedWhilePerformingOrWithoutEntries)
{
    ASSERT_TRUE(app.InitInstance({}));
    // Entry 2 of an empty list: the router finds a handler for the command, and that handler
    // disables it.
    CCmdUIState state(CRecentFileListX::kFirstCommand + 2);
    ASSERT_TRUE(app.Router().Update(state));
    EXPECT_FALSE(state.IsEnabled());  // empty list
    app.RecentFiles().Add("/music/a.cvp");
    CCmdUIState enabled(CRecentFileListX::kFirstCommand);
    app.Router().Update(enabled);
    EXPECT_TRUE(enabled.IsEnabled());
    // The same entry that was enabled a moment ago is now greyed by the performance alone.
    frame->performing = true;
    CCmdUIState greyed(CRecentFileListX::kFirstCommand);
    app.Router().Update(greyed);
    EXPECT_FALSE(greyed.IsEnabled());
    // One past the last recent-file command is not the application object's to update, so it
    // answers false.
    CCmdUIState other(CRecentFileListX::kLastCommand + 1);
    EXPECT_FALSE(app.OnUpdateCommandUI(other));
}

TEST(RecentFileList, DisplayNames)
{
    CRecentFileListX list;
    list.Add("/home/dj/sets/very long folder name/another level/Friday night.cvp");
    // Added last, so this is entry 0 and the long path is entry 1.
    list.Add("/home/dj/sets/Opening.cvp");
    QString text;
    // Within the given folder only the file name is left, without its .cvp extension.
    EXPECT_TRUE(list.GetDisplayName(&text, 0, "/home/dj/sets", true));
    EXPECT_EQ(text, "Opening");
    EXPECT_TRUE(list.GetDisplayName(&text, 0, "/HOME/dj/SETS", true));  // the folder compares without case
    EXPECT_EQ(text, "Opening");
    EXPECT_TRUE(list.GetDisplayName(&text, 0, "/elsewhere", true));
    // Outside the folder the path stays; at 21 characters it needs no shortening.
    EXPECT_EQ(text, "/home/dj/sets/Opening");
    EXPECT_TRUE(list.GetDisplayName(&text, 1, "/elsewhere", true));
    // The long path has 62 characters without its extension. It must come out exactly
    // kDisplayLength long, with the file name kept whole at the end.
    EXPECT_EQ(text.size(), CRecentFileListX::kDisplayLength);
    EXPECT_TRUE(text.endsWith("/Friday night"));
    // Only entries 0 and 1 are filled, so index 2 has no name to give.
    EXPECT_FALSE(list.GetDisplayName(&text, 2, "/elsewhere", true));
}

TEST(RecentFileList, AddMovesAnExistingEntryUpAndKeepsFour)
{
    CRecentFileListX list;
    for (const char* path : {"/a.cvp", "/b.cvp", "/c.cvp", "/d.cvp", "/e.cvp"})
        list.Add(path);
    // Five additions leave e, d, c, b, as a drops off the end. "/C.CVP" matches "/c.cvp" without
    // regard to case, so it replaces that entry at the top with the new spelling and b keeps its
    // place.
    list.Add("/C.CVP");
    EXPECT_EQ(QStringList({list.Entry(0), list.Entry(1), list.Entry(2), list.Entry(3)}),
              QStringList({"/C.CVP", "/e.cvp", "/d.cvp", "/b.cvp"}));
}

// A version text with the parser's expected result and the text shown for it. high packs the first
// two numbers and low the last two, 16 bits each: 7, 0, 1, 5 gives 0x70000 and 0x10005.
struct VersionCase {
    const char* name;
    const char* text;
    HRESULT result;
    DWORD high;
    DWORD low;
    const char* shown;
};

class VersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionTest, ParsesAndFormats)
{
    const VersionCase& c = GetParam();
    // Start at 1 so that the failing cases prove that the parser sets both to 0, not that it
    // leaves them alone.
    DWORD high = 1;
    DWORD low = 1;
    EXPECT_EQ(ParseFileVersion(c.text, &high, &low), c.result);
    EXPECT_EQ(high, c.high);
    EXPECT_EQ(low, c.low);
    EXPECT_EQ(FormatVersionText(high, low), c.shown);
}

// A fourth number of 0 is left out and the text has a colon; any other is shown, without the
// colon. 65536 fails because a 16-bit half holds at most 65535.
INSTANTIATE_TEST_SUITE_P(Cases, VersionTest,
                         ::testing::Values(VersionCase{"FourthZero", "7, 0, 1, 0", S_OK, 0x70000, 0x10000, "Version: 7.0.1"},
                                           VersionCase{"FourthSet", "7,0,1,5", S_OK, 0x70000, 0x10005, "Version 7.0.1.5"},
                                           VersionCase{"ThreeNumbers", "7, 0, 1", E_FAIL, 0, 0, "Version: 0.0.0"},
                                           VersionCase{"NotANumber", "7, 0, x, 1", E_FAIL, 0, 0, "Version: 0.0.0"},
                                           VersionCase{"Above16Bits", "7, 0, 1, 65536", E_FAIL, 0, 0, "Version: 0.0.0"}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

TEST(ProgramVersion, TheBuildGivesAVersion)
{
    DWORD high = 0;
    DWORD low = 0;
    EXPECT_EQ(GetProgramVersion(&high, &low), S_OK);
    // Only the upper half is checked: the build's first two numbers must not both be 0.
    EXPECT_NE(high, 0u);
}

TEST(OtherInstance, ASecondProcessOfThisProgramCounts)
{
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    // The forked child runs the same executable under its own process id, which makes it a second
    // instance.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The same executable, waiting until the test closes the pipe.
        char byte;
        // The child must drop its copy of the write end, or its read would never see the end of
        // the pipe.
        close(gate[1]);
        (void)!read(gate[0], &byte, 1);
        // Leaves without running the exit handlers and destructors that the child copied from the
        // test process.
        _exit(0);
    }
    close(gate[0]);
    // An EXPECT, so that a failure still goes on to release and reap the child.
    EXPECT_TRUE(IsAnotherInstanceRunning());
    close(gate[1]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
}

TEST(OtherInstance, OnlyTheSameExecutableCounts)
{
    namespace fs = std::filesystem;
    FrontEndFolders folders("proc");
    const fs::path proc = fs::path(folders.Root()) / "proc";
    // Builds a process entry as /proc has it, with exe as a link to the program. The target need
    // not exist, since a link can be read without following it.
    auto process = [&](const std::string& pid, const std::string& exe) {
        fs::create_directories(proc / pid);
        fs::create_symlink(exe, proc / pid / "exe");
    };
    // This process's own entry gives the path to compare with and must not count as another
    // instance.
    process(std::to_string(getpid()), "/opt/cv/bin/CvFrontEnd");
    process("1", "/sbin/init");
    // Shares the start of the path, so only a comparison of the whole path rejects it.
    process("77", "/opt/cv/bin/CvFrontEnd-old");
    fs::create_directories(proc / "78");  // a process whose executable cannot be read
    process("self", "/opt/cv/bin/CvFrontEnd");  // not a process id
    const QString root = QString::fromStdString(proc.string());
    EXPECT_FALSE(IsAnotherInstanceRunning(root));
    process("4242", "/opt/cv/bin/CvFrontEnd");
    EXPECT_TRUE(IsAnotherInstanceRunning(root));
}

TEST(SplashWindow, RoundedCornersAndVersionText)
{
    const int w = 420, h = 160;
    const QRegion region = CSplashWnd::RoundedRegion(w, h);
    EXPECT_FALSE(region.contains(QPoint(0, 0)));
    EXPECT_FALSE(region.contains(QPoint(w - 1, h - 1)));
    // Three pixels in from both edges is still cut off, while eight pixels in, below, is inside:
    // the curve crosses the corner's diagonal between the two.
    EXPECT_FALSE(region.contains(QPoint(3, h - 4)));
    // The straight parts of the edges reach the window's border.
    EXPECT_TRUE(region.contains(QPoint(w / 2, 0)));
    EXPECT_TRUE(region.contains(QPoint(0, h / 2)));
    EXPECT_TRUE(region.contains(QPoint(8, 8)));  // inside the corner's circle
    EXPECT_TRUE(region.contains(QPoint(w - 9, h - 9)));
}

TEST(SplashWindow, ShownOnlyWhenEnabledAndItsPictureLoads)
{
    CSplashWnd::Enable(false, "Version: 7.0.1");
    QWidget owner;
    // Switched off, Show must not create a window, whatever skin is loaded.
    CSplashWnd::Show(&owner);
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
    CSplashWnd::Enable(true, "Version: 7.0.1");
    // No program folder picture in a scratch folder: nothing is shown, nothing fails.
    FrontEndFolders folders("splash");
    LoadSkin(QString::fromStdString(folders.Root()));
    CSplashWnd::Show(&owner);
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
    CSplashWnd::Hide();
}

TEST(SplashWindow, DrawsThePictureAndTheVersionInItsColour)
{
    // The build writes the program folder's pictures beside the test.
    LoadSkin(QCoreApplication::applicationDirPath());
    CSplashWnd::Enable(true, "Version: 7.0.1");
    CSplashWnd::Show(nullptr);
    CSplashWnd* splash = CSplashWnd::Current();
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->size(), QSize(420, 160));
    // Neither image is filled before painting, so the comparison below relies on Paint covering
    // every pixel.
    QImage withText(splash->size(), QImage::Format_RGB32);
    {
        QPainter painter(&withText);
        splash->Paint(painter);
    }
    // The same splash is painted again without its text, so the two images differ only where the
    // text was drawn.
    CSplashWnd::Enable(true, QString());
    QImage without(splash->size(), QImage::Format_RGB32);
    {
        QPainter painter(&without);
        splash->Paint(painter);
    }
    // The text sits in the band below y 138, from x 6, in skin colour 25.
    const QRgb textColour = ToQColor(GetSkinColor(25)).rgb();
    int changed = 0;
    int outside = 0;
    for (int y = 0; y < withText.height(); ++y) {
        for (int x = 0; x < withText.width(); ++x) {
            if (withText.pixel(x, y) == without.pixel(x, y))
                continue;
            const bool inBand = y >= 138 && x >= 6;
            (inBand ? changed : outside) += 1;
        }
    }
    // A floor above 0 makes sure that real text was drawn, not a few stray pixels.
    EXPECT_GT(changed, 20);
    EXPECT_EQ(outside, 0);
    bool hasTextColour = false;
    // Smoothed glyph edges mix colours, so one pixel in the exact text colour is enough. It must
    // differ in the image without text, or a picture pixel of that colour would pass.
    for (int y = 138; y < withText.height() && !hasTextColour; ++y)
        for (int x = 6; x < 120 && !hasTextColour; ++x)
            hasTextColour = withText.pixel(x, y) == textColour && without.pixel(x, y) != textColour;
    EXPECT_TRUE(hasTextColour);
    CSplashWnd::Hide();
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
}

TEST(SplashWindow, AHiddenSplashsTimerLeavesTheNextOneShown)
{
    // The first splash is hidden and waits for its deletion; when its timer comes due before
    // that (a busy event loop), it must not take the next splash away.
    LoadSkin(QCoreApplication::applicationDirPath());
    CSplashWnd::Enable(true, "Version: 7.0.1");
    QWidget owner;
    CSplashWnd::Show(&owner);
    QPointer<CSplashWnd> first = CSplashWnd::Current();
    ASSERT_NE(first, nullptr);
    // Read while the first splash is still shown, to build its timer event later.
    const int firstTimer = first->TimerId();
    CSplashWnd::Hide();
    CSplashWnd::Show(&owner);
    CSplashWnd* second = CSplashWnd::Current();
    ASSERT_NE(second, nullptr);
    // The first splash still exists here, as the event loop has not run since Hide, so the second
    // cannot have taken its address.
    ASSERT_NE(second, first.data());
    QTimerEvent due(firstTimer);
    // sendEvent delivers at once, without the event loop, so the pending deletion cannot come
    // before the timer event.
    QCoreApplication::sendEvent(first.data(), &due);
    EXPECT_EQ(CSplashWnd::Current(), second);
    EXPECT_TRUE(second->isVisible());
    CSplashWnd::Hide();
}

TEST(SplashWindow, ItsTimerHidesIt)
{
    LoadSkin(QCoreApplication::applicationDirPath());
    CSplashWnd::Enable(true, "Version: 7.0.1");
    QWidget owner;
    CSplashWnd::Show(&owner);
    // Turns null when the splash is deleted, so the wait below is for its deletion and not just
    // for its hiding.
    QPointer<CSplashWnd> splash = CSplashWnd::Current();
    ASSERT_NE(splash, nullptr);
    CSplashWnd::Show(&owner);  // one at a time
    EXPECT_EQ(CSplashWnd::Current(), splash.data());
    // The event loop runs until the splash's own timer has removed it (bounded).
    QTRY_VERIFY_WITH_TIMEOUT(splash.isNull(), 30000);
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
}

}  // namespace
