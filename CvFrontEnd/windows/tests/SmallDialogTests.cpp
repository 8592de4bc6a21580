// The small dialogs against the engine fakes: the iTunes import choice and the import it
// starts, the smart playlist record and its number checks, the save dialog with its copy
// choice, the playlist size warning with its lasting answer, the about box and its licence
// viewer, the tutorial window (scroll position, links), the video notice, and the record
// dialog against a recorder stand-in (its calls and their failures).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTextBrowser>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CAboutDlg.h"
#include "CCvEngineMgr.h"
#include "CFrameWindow.h"
#include "CPlaylistSaveAsDlg.h"
#include "CRecentFileListX.h"
#include "CRecordDlg.h"
#include "CTextViewerDlg.h"
#include "CTutorialHtmlFrameDlg.h"
#include "CVideoBadPerfDlg.h"
#include "ConfirmPlaylistSize.h"
#include "DialogFactory.h"
#include "EngineFakes.h"
#include "FakeComObject.h"
#include "FrameCommandIds.h"
#include "FrontEndFolders.h"
#include "IProgressStatus.h"
#include "IRecorder.h"
#include "ImportFromiTunes.h"
#include "SettingsStore.h"
#include "SmallDialogs.h"
#include "SmartPlaylistDlg.h"
#include "SoundPlayer.h"
#include "seams/Clock.h"
#include "seams/UiPrompts.h"
#include "seams/UrlOpener.h"

namespace {

namespace fs = std::filesystem;

// Looks the control up by Qt object name at any depth below the dialog. A miss is recorded as a
// test failure but not fatal, and null comes back: Click and Type check for that, while tests that
// use the pointer directly rely on the control being there.
template <typename T>
T* Control(QWidget& dialog, const QString& name)
{
    T* control = dialog.findChild<T*>(name);
    EXPECT_NE(control, nullptr) << "control " << name.toStdString();
    return control;
}

// Controls with a number carry that number, in decimal, as their object name. Id 1128 is therefore
// found as "1128", and the same lookup serves both numbered and named controls.
template <typename T>
T* Control(QWidget& dialog, int id)
{
    return Control<T>(dialog, QString::number(id));
}

// Presses a button as a user would, so a disabled button does nothing. In these dialogs "1" is the
// OK button and "2" is Cancel, the same numbers the dialog runners report as the button of a
// DialogResult.
void Click(QWidget& dialog, const QString& name)
{
    if (auto* button = Control<QAbstractButton>(dialog, name))
        button->click();
}

// Replaces the whole text of an edit. QLineEdit::setText does not run a validator, so text that
// could not be typed key by key, such as "12x" in a number field, still reaches the dialog's own
// check on OK.
void Type(QWidget& dialog, int id, const QString& text)
{
    if (auto* edit = Control<QLineEdit>(dialog, id))
        edit->setText(text);
}

// Turns engine text into a QString for comparison. The length is passed along, so the conversion
// does not look for a terminator.
QString Text(const CCVString& text)
{
    return QString::fromUtf16(text.GetText(), text.GetLength());
}

// Questions answered from a script; a modal dialog is handed to onModal, which works it as a
// user would and answers its result code.
class DrivenPrompts final : public IUiPrompts {
public:
    // Takes one answer from the front of the script for each question, so the answers must be
    // queued in the order the questions come. An empty script answers Cancel, which keeps a test
    // that expects no question from agreeing to anything.
    PromptAnswer MessageBox(QWidget*, const QString& text, const QString&, PromptButtons, PromptIcon) override
    {
        log.push_back("message: " + text.toStdString());
        if (answers.empty())
            return PromptAnswer::Cancel;
        const PromptAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    QStringList FileDialog(QWidget*, const FileDialogRequest& request) override
    {
        log.push_back("file: " + request.title.toStdString());
        return files;
    }
    // No event loop is started and the dialog is not shown: onModal runs to its end at once, and
    // whatever result it left on the dialog is returned. A dialog that onModal leaves open still
    // has the result 0, which equals Rejected. Without a handler the run is logged and counts as
    // cancelled.
    int RunModal(QDialog* dialog) override
    {
        log.push_back("modal: " + dialog->objectName().toStdString());
        if (!onModal)
            return QDialog::Rejected;
        onModal(dialog);
        return dialog->result();
    }
    // Messages shown, in order.
    std::vector<std::string> Messages() const
    {
        // Picks the message boxes out of the mixed log. The prefix "message: " is nine characters
        // long, so substr(9) leaves just the text; matching at position 0 keeps out other entries
        // that merely contain the word.
        std::vector<std::string> out;
        for (const std::string& line : log)
            if (line.rfind("message: ", 0) == 0)
                out.push_back(line.substr(9));
        return out;
    }

    // Works the dialog in place of the user. It returns void, which gtest's ASSERT macros require
    // of the function they stand in; a failed ASSERT inside it leaves only the handler, and the
    // test goes on with the dialog's result as it is.
    std::function<void(QDialog*)> onModal;
    // Used up from the front, one for each message box.
    std::deque<PromptAnswer> answers;
    // Handed out unchanged for each file dialog and not used up, unlike the answers.
    QStringList files;
    // One line for each prompt in the order they came, with the kind in front. Tests compare the
    // whole list, so an extra or missing prompt fails them as well as a wrong one.
    std::vector<std::string> log;
};

// Keeps web addresses and help pages in one list and reports success for both, so a test can tell
// what would have been opened without starting a browser.
class RecordingUrls final : public IUrlOpener {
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

// A folder of the test's own, removed at the end.
class Scratch {
public:
    // The process id keeps test programs running side by side apart, and the name keeps the tests
    // within one process apart. CV_TEST_TMP is used only when it is set and not empty. The folder
    // is emptied first, since an earlier process with the same id may have left files that would
    // change a test such as the one for a missing licence.
    explicit Scratch(const std::string& name)
    {
        const char* base = std::getenv("CV_TEST_TMP");
        m_path = (base && *base ? fs::path(base) : fs::temp_directory_path()) /
                 ("SmallDialogs-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    // The error_code form is used because a destructor must not throw; a folder that cannot be
    // removed is left behind without failing the test.
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    QString Folder() const { return QString::fromStdString(m_path.string()); }
    // The stream is a temporary, so it is flushed and closed at the end of its statement and the
    // file is complete before its path is returned. Binary mode keeps the byte count exact, which
    // the viewer's size limit test depends on. Folders within the name must exist already.
    QString Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(m_path / name, std::ios::binary) << text;
        return QString::fromStdString((m_path / name).string());
    }

private:
    fs::path m_path;
};

// ---- iTunes import

struct ITunesCase {
    const char* name;
    std::vector<const char16_t*> playlists;  // empty: iTunes cannot be reached
    // Chooses the playlist button before OK. When false, the test leaves the button for all music
    // as it found it and pick is not used.
    bool fromPlaylist;
    int pick;
    bool categories;
    // Empty stands for the whole library, both when all music is chosen and when there is no
    // playlist to choose.
    const char* expectedName;
};

class ITunesChoice : public ::testing::TestWithParam<ITunesCase> {};

// Runs the dialog without a frame. The playlist answer has to be set before the dialog is built,
// because the box is expected to be full as soon as the constructor returns.
TEST_P(ITunesChoice, ReturnsTheChosenPlaylistAndFlag)
{
    const ITunesCase& c = GetParam();
    FakeEngineLog log;
    FakeCatalog catalog(log);
    catalog.onGetITunesPlaylists = [&c](IBstrList* names) {
        if (c.playlists.empty())
            return E_FAIL;
        for (const char16_t* name : c.playlists)
            names->Add(CCVString(name));
        return S_OK;
    };
    ImportFromiTunes dialog(&catalog);
    auto* box = Control<QComboBox>(dialog, ImportFromiTunes::kIdPlaylists);
    ASSERT_EQ(box->count(), int(c.playlists.size()));
    for (size_t i = 0; i < c.playlists.size(); ++i)
        EXPECT_EQ(box->itemText(int(i)), QString::fromUtf16(c.playlists[i]));
    // QComboBox reports index -1 when it has no entries; with entries the first is preselected, so
    // choosing the playlist button and pressing OK straight away gives "Road".
    EXPECT_EQ(box->currentIndex(), c.playlists.empty() ? -1 : 0);
    EXPECT_TRUE(Control<QRadioButton>(dialog, ImportFromiTunes::kIdAll)->isChecked());
    EXPECT_FALSE(box->isEnabled());

    // With no playlists this still presses the button and sets index -1, which leaves nothing
    // selected. OK then yields an empty name, and that means the whole library.
    if (c.fromPlaylist) {
        Click(dialog, QString::number(ImportFromiTunes::kIdPlaylist));
        EXPECT_TRUE(box->isEnabled());
        box->setCurrentIndex(c.pick);
    }
    Control<QCheckBox>(dialog, ImportFromiTunes::kIdCategories)->setChecked(c.categories);
    Click(dialog, QStringLiteral("1"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_playlistName, QString::fromUtf8(c.expectedName));
    EXPECT_EQ(dialog.m_createCategories, c.categories ? TRUE : FALSE);
    // Checked while the dialog still exists, so the dialog may not hold on to a catalog reference
    // until it is destroyed.
    EXPECT_EQ(catalog.References(), 0);
}

// The second case has a first playlist selected but leaves the all music button on, so the name
// must stay empty while the category box still counts. The lambda gives each case its own name in
// the test report; gtest wants these unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ITunesChoice,
    ::testing::Values(ITunesCase{"NoITunesImportsTheWholeLibrary", {}, true, -1, false, ""},
                      ITunesCase{"AllMusicIgnoresTheSelectedPlaylist", {u"Road", u"Club"}, false, 0, true, ""},
                      ITunesCase{"SecondPlaylistWithCategories", {u"Road", u"Club"}, true, 1, true, "Club"},
                      ITunesCase{"FirstPlaylistPreselected", {u"Road", u"Club"}, true, 0, false, "Road"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the frame commands that open these dialogs

class SmallDialogFrame : public ::testing::Test {
protected:
    // Builds a whole frame over the fakes. The interfaces and dialogs are registered before
    // CreateFrame and InitMenusAndTimer, so both find them, and the log is cleared last so that a
    // test sees only the calls caused by its own command.
    SmallDialogFrame()
    {
        EXPECT_EQ(OpenSettingsKey(u"Corvantide Small Dialog Tests"), 0);
        engine.Register(IID_IMixManager, static_cast<IMixManager*>(&mix));
        engine.Register(IID_IPlayManagerTransport, static_cast<IPlayManager*>(&transport));
        engine.Register(IID_IPlayManagerPerformance, static_cast<IPlayManager*>(&main));
        engine.Register(IID_ICatPreviewer, static_cast<ICatPreviewer*>(&previewer));
        engine.Register(IID_IMasterBeatMap, static_cast<IMasterBeatMap*>(&beats));
        engine.Register(IID_ICatalog, static_cast<ICatalog*>(&catalog));
        engine.Register(IID_ICategoryManager, static_cast<ICategoryManager*>(&categories));
        mix.onGetTotalTrackCount = [](LONG* count) {
            *count = 3;
            return S_OK;
        };
        // The services are passed as functions that fetch them when they are needed. The last
        // member is left empty, so the smart playlist runs the real generator;
        // RunnerGeneratesOnlyAfterOK passes its own function there to see the record.
        RegisterSmallDialogs(dialogs, {[this]() -> ICvEngine* { return &engine; },
                                       [this]() -> IUiPrompts& { return prompts; },
                                       [this]() -> IUrlOpener& { return urls; }, QCoreApplication::applicationDirPath(),
                                       {}});
        FrontEndServices services{prompts, urls, dialogs, sounds, clock, router, recent,
                                  [this] { return static_cast<ICvEngine*>(&engine); },
                                  QCoreApplication::applicationDirPath()};
        frame = std::make_unique<CFrameWindow>(services);
        EXPECT_TRUE(frame->CreateFrame());
        frame->InitMenusAndTimer();
        engine.Log().Clear();
    }
    // The frame goes first, while the engine, prompts and other members it was built from still
    // exist.
    ~SmallDialogFrame() override { frame.reset(); }

    // Compares the complete entry, so a call logged with its argument, such as "SelectDevice:1",
    // is not found by its bare name. The cast is there because the log is reached through a
    // non-const engine.
    bool Logged(const std::string& call) const
    {
        const auto& calls = const_cast<FakeEngine&>(engine).Log().Calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    FrontEndFolders folders{"small-dialogs"};
    // Declared before the fakes below, because each of them takes the engine's log in its
    // initialiser and members are built in the order of declaration. Sharing one log also puts the
    // calls to different fakes into one sequence.
    FakeEngine engine;
    FakeMixManager mix{engine.Log()};
    // Two separate objects answer the same C++ interface, IPlayManager, under two interface ids:
    // this one as the transport and the next one as the performance.
    FakePlayManager transport{engine.Log()};
    FakePlayManager main{engine.Log()};
    FakeCatPreviewer previewer{engine.Log()};
    FakeMasterBeatMap beats{engine.Log()};
    FakeCatalog catalog{engine.Log()};
    FakeCategoryManager categories{engine.Log()};
    DrivenPrompts prompts;
    RecordingUrls urls;
    DialogFactory dialogs;
    LoggingSoundPlayer sounds;
    ManualClock clock;
    CommandRouter router;
    CRecentFileListX recent;
    std::unique_ptr<CFrameWindow> frame;
};

// Follows the command from the choice to the import and on to the progress dialog. The user asks
// for a playlist although none could be read, so the import is called with an empty name.
TEST_F(SmallDialogFrame, ITunesImportWithoutITunesImportsTheWholeLibraryAndShowsItsProgress)
{
    catalog.onGetITunesPlaylists = [](IBstrList*) { return E_FAIL; };
    QString importedName = QStringLiteral("(not called)");
    // Neither TRUE nor FALSE, so the check below also fails when the import was not called at all.
    BOOL importedFlag = -1;
    catalog.onImportFromITunes = [&](IProgressStatus** progress, const CCVString& name, BOOL flag) {
        importedName = Text(name);
        importedFlag = flag;
        *progress = nullptr;
        return S_OK;
    };
    QString progressTitle;
    // Replaces the progress dialog by a function that only notes its title. The import above hands
    // back no progress object, and the dialog is still expected to be run.
    dialogs.Register(QStringLiteral("Progress"), [&](QWidget*, const QVariantMap& values) {
        progressTitle = values.value(QStringLiteral("title")).toString();
        return DialogResult{2, {}};
    });
    prompts.onModal = [](QDialog* dialog) {
        Click(*dialog, QString::number(ImportFromiTunes::kIdPlaylist));
        Click(*dialog, QStringLiteral("1"));
    };
    ASSERT_TRUE(frame->OnCommand(frame_cmd::kImportFromITunes));
    EXPECT_EQ(importedName, QString());
    EXPECT_EQ(importedFlag, FALSE);
    EXPECT_EQ(progressTitle, QStringLiteral("Adding Files To The Library"));
}

TEST_F(SmallDialogFrame, ITunesImportCancelledStartsNothing)
{
    prompts.onModal = [](QDialog* dialog) { Click(*dialog, QStringLiteral("2")); };
    ASSERT_TRUE(frame->OnCommand(frame_cmd::kImportFromITunes));
    EXPECT_FALSE(Logged("ImportFromITunes"));
}

// Covers both ways out of the save dialog. The name is given as "set", without an extension, and
// must arrive at the engine as "set.cvp" in the chosen folder, together with the copy flag.
TEST_F(SmallDialogFrame, SaveAsPassesTheCopyChoiceAndCancelAsksNothingMore)
{
    Scratch scratch("save-as");
    prompts.onModal = [&](QDialog* dialog) {
        auto* save = qobject_cast<CPlaylistSaveAsDlg*>(dialog);
        ASSERT_NE(save, nullptr);
        Control<QCheckBox>(*dialog, CPlaylistSaveAsDlg::kIdCopyMusicFiles)->setChecked(true);
        save->FileDialog()->setDirectory(scratch.Folder());
        save->FileDialog()->selectFile(QStringLiteral("set"));
        // QFileDialog::accept is protected while QDialog::accept is public. The cast makes the
        // call possible, and since the function is virtual the file dialog's own version still
        // runs, with its handling of names and extensions.
        static_cast<QDialog*>(save->FileDialog())->accept();  // its Save button
    };
    ASSERT_TRUE(frame->OnCommand(frame_cmd::kSavePlaylistAs));
    EXPECT_EQ(Text(engine.lastPath), QDir(scratch.Folder()).filePath(QStringLiteral("set.cvp")));
    EXPECT_EQ(engine.lastFlag, TRUE);

    // Cancel: no save and no second, plain file dialog.
    prompts.log.clear();
    // The first save left its own call in the log; without clearing it the check for no
    // SavePlayList call would see that one.
    engine.Log().Clear();
    prompts.onModal = [](QDialog* dialog) { dialog->reject(); };
    ASSERT_TRUE(frame->OnCommand(frame_cmd::kSavePlaylistAs));
    EXPECT_FALSE(Logged("SavePlayList"));
    // Exactly one entry: a "file: " line after it would mean that the cancelled dialog was
    // followed by the plain file dialog.
    EXPECT_EQ(prompts.log, (std::vector<std::string>{"modal: 3028"}));
}

// The counterpart of the test above: the box is left alone, so the flag must be FALSE, and a name
// that already ends in .cvp must not get the extension twice.
TEST_F(SmallDialogFrame, SaveAsWithoutTheBoxSavesWithoutCopying)
{
    Scratch scratch("save-as-plain");
    prompts.onModal = [&](QDialog* dialog) {
        auto* save = qobject_cast<CPlaylistSaveAsDlg*>(dialog);
        ASSERT_NE(save, nullptr);
        save->FileDialog()->setDirectory(scratch.Folder());
        save->FileDialog()->selectFile(QStringLiteral("plain.cvp"));
        static_cast<QDialog*>(save->FileDialog())->accept();  // its Save button
    };
    ASSERT_TRUE(frame->OnCommand(frame_cmd::kSavePlaylistAs));
    EXPECT_EQ(Text(engine.lastPath), QDir(scratch.Folder()).filePath(QStringLiteral("plain.cvp")));
    EXPECT_EQ(engine.lastFlag, FALSE);
}

// The file dialog is a child widget of the save dialog, not a window of its own. That needs Qt's
// own file dialog, since the system's native one cannot be placed inside another widget.
TEST(PlaylistSaveAs, TheFileDialogIsShownInsideWithTheCopyBox)
{
    CPlaylistSaveAsDlg dialog(QStringLiteral("Save Playlist As"), QStringLiteral("Playlists (*.cvp)"), QStringLiteral("cvp"));
    dialog.show();
    EXPECT_TRUE(dialog.FileDialog()->isVisible());
    EXPECT_FALSE(dialog.FileDialog()->isWindow());
    EXPECT_TRUE(dialog.FileDialog()->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog.FileDialog()->acceptMode(), QFileDialog::AcceptSave);
    // The option is a negative one, so false means that the question before overwriting a file is
    // still asked.
    EXPECT_FALSE(dialog.FileDialog()->testOption(QFileDialog::DontConfirmOverwrite));
    auto* box = Control<QCheckBox>(dialog, CPlaylistSaveAsDlg::kIdCopyMusicFiles);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), QStringLiteral("Copy music files to the same directory"));
    // Cancelling the inner file dialog has to close the outer one too, otherwise an empty frame
    // with only the copy box would stay on the screen.
    static_cast<QDialog*>(dialog.FileDialog())->reject();  // its Cancel button
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
}

// Runs the command from the menu down to the real generator. The count 12 lies within 1 to 999, so
// the dialog closes without a message and its own run is the only prompt in the log.
TEST_F(SmallDialogFrame, SmartPlaylistGeneratesFromTheDialogsRecord)
{
    categories.onGetCategoryList = [](IIdBstrList* out, IItemIdList*) {
        out->Add(4, CCVString(u"Warm-up"));
        return S_OK;
    };
    prompts.onModal = [](QDialog* dialog) {
        Control<QCheckBox>(*dialog, SmartPlaylistDlg::kIdUseLimit)->setChecked(true);
        Type(*dialog, SmartPlaylistDlg::kIdLimit, QStringLiteral("12"));
        Click(*dialog, QStringLiteral("1"));
    };
    ASSERT_TRUE(frame->OnCommand(frame_cmd::kSmartPlaylist));
    // The real generator ran: it found no library (the fake is not the engine's own) and so
    // left the playlist alone.
    EXPECT_FALSE(Logged("ClearPlayList"));
    EXPECT_EQ(prompts.log, (std::vector<std::string>{"modal: 3038"}));
}

// The fixture registers no IRecorder. The command still counts as handled, but neither a dialog
// nor a message appears.
TEST_F(SmallDialogFrame, RecordClipWithoutARecorderShowsNothing)
{
    ASSERT_TRUE(frame->OnCommand(frame_cmd::kRecordClip));
    EXPECT_TRUE(prompts.log.empty());
}

// No onModal is set, so each dialog is logged and at once treated as cancelled; the test only
// shows which dialog each command reaches.
TEST_F(SmallDialogFrame, AboutAndTutorialOpenFromTheirCommands)
{
    ASSERT_TRUE(frame->OnCommand(frame_cmd::kAbout));
    ASSERT_TRUE(frame->OnCommand(frame_cmd::kTutorials));
    EXPECT_EQ(prompts.log, (std::vector<std::string>{"modal: 400", "modal: 430"}));
}

// ---- smart playlist

class SmartPlaylist : public ::testing::Test {
protected:
    // The names come in neither alphabetical order nor order of id, so a list that is not sorted,
    // or that confuses index and id, is noticed. Sorted they are Ambient 9, House 3 and Zydeco 7.
    SmartPlaylist()
    {
        engine.Register(IID_ICategoryManager, static_cast<ICategoryManager*>(&categories));
        categories.onGetCategoryList = [](IIdBstrList* out, IItemIdList*) {
            out->Add(7, CCVString(u"Zydeco"));
            out->Add(9, CCVString(u"Ambient"));
            out->Add(3, CCVString(u"House"));
            return S_OK;
        };
    }
    FakeEngine engine;
    FakeCategoryManager categories{engine.Log()};
    DrivenPrompts prompts;
};

TEST_F(SmartPlaylist, StartsWithSortedCategoriesFieldsAndDefaults)
{
    SmartPlaylistDlg dialog(&engine, prompts);
    auto* box = Control<QComboBox>(dialog, SmartPlaylistDlg::kIdCategory);
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(0), QStringLiteral("Ambient"));
    // The id travels with the entry through the sort. The row number alone would not do: row 0
    // here is category 9.
    EXPECT_EQ(box->itemData(0).toInt(), 9);
    EXPECT_EQ(box->itemText(2), QStringLiteral("Zydeco"));
    EXPECT_EQ(box->currentIndex(), 0);
    auto* fields = Control<QComboBox>(dialog, SmartPlaylistDlg::kIdTextField);
    ASSERT_EQ(fields->count(), 4);
    EXPECT_EQ(fields->itemText(3), QStringLiteral("Genre"));
    EXPECT_EQ(Control<QLineEdit>(dialog, SmartPlaylistDlg::kIdTempoLow)->text(), QStringLiteral("100"));
    EXPECT_EQ(Control<QLineEdit>(dialog, SmartPlaylistDlg::kIdTempoHigh)->text(), QStringLiteral("120"));
    EXPECT_EQ(Control<QLineEdit>(dialog, SmartPlaylistDlg::kIdText)->text(), QString());
    EXPECT_EQ(Control<QLineEdit>(dialog, SmartPlaylistDlg::kIdLimit)->text(), QStringLiteral("25"));
    // The three spin buttons share the limits that OK enforces, so stepping alone cannot reach a
    // number that would be refused.
    for (int spin : {SmartPlaylistDlg::kIdTempoLowSpin, SmartPlaylistDlg::kIdTempoHighSpin, SmartPlaylistDlg::kIdLimitSpin}) {
        EXPECT_EQ(Control<QSpinBox>(dialog, spin)->minimum(), 1);
        EXPECT_EQ(Control<QSpinBox>(dialog, spin)->maximum(), 999);
    }
    // The spin buttons step the number in the edit.
    Control<QSpinBox>(dialog, SmartPlaylistDlg::kIdLimitSpin)->stepUp();
    EXPECT_EQ(Control<QLineEdit>(dialog, SmartPlaylistDlg::kIdLimit)->text(), QStringLiteral("26"));
}

// OK must write each flag from its box, not only switch on the ticked ones. The limit flag is set
// beforehand to show this: a dialog that only added flags would leave it true. The default numbers
// are valid, so OK goes through.
TEST_F(SmartPlaylist, NothingTickedFillsEveryFlagFalse)
{
    SmartPlaylistDlg dialog(&engine, prompts);
    dialog.m_options.limitCount = true;  // whatever was there before OK
    Click(dialog, QStringLiteral("1"));
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.m_options.limitCount);
    EXPECT_FALSE(dialog.m_options.useCategory);
    EXPECT_FALSE(dialog.m_options.useTempoRange);
    EXPECT_FALSE(dialog.m_options.useText);
}

// Gives every part a value other than its default, so a part that is not read shows up. Row 1 of
// the sorted categories is House and must come out as id 3, whereas the text field is passed on as
// its row, 2.
TEST_F(SmartPlaylist, EveryTickedBoxFillsItsPartOfTheRecord)
{
    SmartPlaylistDlg dialog(&engine, prompts);
    Control<QCheckBox>(dialog, SmartPlaylistDlg::kIdUseCategory)->setChecked(true);
    Control<QComboBox>(dialog, SmartPlaylistDlg::kIdCategory)->setCurrentIndex(1);  // House
    Control<QCheckBox>(dialog, SmartPlaylistDlg::kIdUseTempo)->setChecked(true);
    Type(dialog, SmartPlaylistDlg::kIdTempoLow, QStringLiteral("124"));
    Type(dialog, SmartPlaylistDlg::kIdTempoHigh, QStringLiteral("128"));
    Control<QCheckBox>(dialog, SmartPlaylistDlg::kIdUseText)->setChecked(true);
    Control<QComboBox>(dialog, SmartPlaylistDlg::kIdTextField)->setCurrentIndex(2);  // Year
    Type(dialog, SmartPlaylistDlg::kIdText, QStringLiteral("1999"));
    Control<QCheckBox>(dialog, SmartPlaylistDlg::kIdUseLimit)->setChecked(true);
    Type(dialog, SmartPlaylistDlg::kIdLimit, QStringLiteral("40"));
    Click(dialog, QStringLiteral("1"));
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    const GeneratePlaylistOptions& o = dialog.m_options;
    EXPECT_TRUE(o.useCategory);
    EXPECT_EQ(o.categoryId, 3);
    EXPECT_TRUE(o.useTempoRange);
    EXPECT_EQ(o.tempoLow, 124);
    EXPECT_EQ(o.tempoHigh, 128);
    EXPECT_TRUE(o.useText);
    EXPECT_EQ(o.textField, 2);
    EXPECT_EQ(Text(o.text), QStringLiteral("1999"));
    EXPECT_TRUE(o.limitCount);
    EXPECT_EQ(o.count, 40u);
}

// One number field, the text put into it and whether OK may then close the dialog. The other two
// fields keep their valid defaults, so the outcome depends on this one alone.
struct NumberCase {
    const char* name;
    int field;
    const char* typed;
    bool accepted;
};

// WithParamInterface is used in place of TestWithParam because SmartPlaylist already derives from
// ::testing::Test, and a second copy of that base would not work.
class SmartPlaylistNumbers : public SmartPlaylist, public ::testing::WithParamInterface<NumberCase> {};

// No box is ticked here, yet a bad number is still refused. All three fields are therefore checked
// on OK whether or not their part is in use: a tempo of 1000 keeps the dialog from being accepted
// even with the tempo box off.
TEST_P(SmartPlaylistNumbers, OutOfRangeIsRefusedAndTheDialogStaysOpen)
{
    const NumberCase& c = GetParam();
    SmartPlaylistDlg dialog(&engine, prompts);
    Type(dialog, c.field, QString::fromUtf8(c.typed));
    Click(dialog, QStringLiteral("1"));
    if (c.accepted) {
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(prompts.Messages().empty());
    } else {
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        // Exactly one message, even though OK looks at several fields.
        EXPECT_EQ(prompts.Messages(), (std::vector<std::string>{"Please enter an integer between 1 and 999."}));
    }
}

// Tests both sides of the limits: 0 and 1 at the bottom, 999 and 1000 at the top. Text with a
// trailing letter is not cut down to 12, and an empty field is not taken as a default; both get
// the same message as a number out of range.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmartPlaylistNumbers,
    ::testing::Values(NumberCase{"LowZero", SmartPlaylistDlg::kIdTempoLow, "0", false},
                      NumberCase{"LowOne", SmartPlaylistDlg::kIdTempoLow, "1", true},
                      NumberCase{"HighThousand", SmartPlaylistDlg::kIdTempoHigh, "1000", false},
                      NumberCase{"High999", SmartPlaylistDlg::kIdTempoHigh, "999", true},
                      NumberCase{"LimitZero", SmartPlaylistDlg::kIdLimit, "0", false},
                      NumberCase{"LimitThousand", SmartPlaylistDlg::kIdLimit, "1000", false},
                      NumberCase{"LimitNotANumber", SmartPlaylistDlg::kIdLimit, "12x", false},
                      NumberCase{"LimitEmpty", SmartPlaylistDlg::kIdLimit, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses the factory without a frame and puts a collecting function in the generator's place. Cancel
// must leave the list empty; OK must add one record and also return its values to the caller of
// Run.
TEST_F(SmartPlaylist, RunnerGeneratesOnlyAfterOK)
{
    DialogFactory factory;
    std::vector<GeneratePlaylistOptions> generated;
    RecordingUrls urls;
    RegisterSmallDialogs(factory, {[this]() -> ICvEngine* { return &engine; }, [this]() -> IUiPrompts& { return prompts; },
                                   [&urls]() -> IUrlOpener& { return urls; }, QString(),
                                   [&generated](ICvEngine&, const GeneratePlaylistOptions& o) { generated.push_back(o); }});
    prompts.onModal = [](QDialog* dialog) { Click(*dialog, QStringLiteral("2")); };
    EXPECT_EQ(factory.Run(QStringLiteral("SmartPlaylist"), nullptr, {}).button, 2);
    EXPECT_TRUE(generated.empty());

    prompts.onModal = [](QDialog* dialog) {
        Control<QCheckBox>(*dialog, SmartPlaylistDlg::kIdUseTempo)->setChecked(true);
        Click(*dialog, QStringLiteral("1"));
    };
    const DialogResult result = factory.Run(QStringLiteral("SmartPlaylist"), nullptr, {});
    EXPECT_EQ(result.button, 1);
    ASSERT_EQ(generated.size(), 1u);
    EXPECT_TRUE(generated[0].useTempoRange);
    // Ticking the box without typing passes on the numbers the dialog starts with, 100 and 120.
    EXPECT_EQ(generated[0].tempoLow, 100);
    EXPECT_EQ(generated[0].tempoHigh, 120);
    EXPECT_EQ(result.values.value(QStringLiteral("tempoHigh")).toInt(), 120);
}

// ---- the playlist size warning

class SizeWarning : public ::testing::Test {
protected:
    // The warning needs no engine, so that function is left empty. The settings key is opened
    // because the lasting answer is kept there.
    SizeWarning()
    {
        EXPECT_EQ(OpenSettingsKey(u"Corvantide Size Warning Tests"), 0);
        RegisterSmallDialogs(factory, {{}, [this]() -> IUiPrompts& { return prompts; },
                                       [this]() -> IUrlOpener& { return urls; }, QString(), {}});
    }
    // Counts how often the warning was run, by its object name 431. Other prompts do not disturb
    // the count.
    int Asked() const
    {
        return int(std::count(prompts.log.begin(), prompts.log.end(), std::string("modal: 431")));
    }
    FrontEndFolders folders{"size-warning"};
    DrivenPrompts prompts;
    RecordingUrls urls;
    DialogFactory factory;
};

struct SizeCase {
    const char* name;
    bool tick;
    bool ok;
    BOOL answer;
    // What a read with the default 7 gives after the first answer. The dialog itself writes 0 or
    // 1, so 7 means that nothing was stored.
    DWORD stored;
    int askedAgain;  // questions on the next large addition
};

// Joins the fixture and the parameter in the same way as SmartPlaylistNumbers.
class SizeWarningCases : public SizeWarning, public ::testing::WithParamInterface<SizeCase> {};

// Asks twice with the same handler. With the box ticked and OK, 1 is stored and the second call
// agrees without asking, so the count is 1 + 0; with plain OK, 0 is stored and the count is 1 + 1.
TEST_P(SizeWarningCases, AnswerAndWhetherItLasts)
{
    const SizeCase& c = GetParam();
    prompts.onModal = [&c](QDialog* dialog) {
        Control<QCheckBox>(*dialog, 1128)->setChecked(c.tick);
        Click(*dialog, QString::fromLatin1(c.ok ? "1" : "2"));
    };
    EXPECT_EQ(ConfirmPlaylistSize(&factory, nullptr), c.answer);
    EXPECT_EQ(ReadSettingDword(u"Skip Playlist Size Warning", 7), c.stored);
    (void)ConfirmPlaylistSize(&factory, nullptr);
    EXPECT_EQ(Asked(), 1 + c.askedAgain);
}

// The last case ticks the box but cancels. The tick must not be stored then, because a lasting
// answer would let later large additions through although the user has just refused one.
INSTANTIATE_TEST_SUITE_P(Cases, SizeWarningCases,
                         ::testing::Values(SizeCase{"TickedOkSkipsLaterWarnings", true, true, TRUE, 1, 0},
                                           SizeCase{"PlainOkAsksAgain", false, true, TRUE, 0, 1},
                                           SizeCase{"CancelRefusesAndKeepsAsking", true, false, FALSE, 7, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The limit itself is still allowed: that count returns TRUE without a question, and one more
// asks. The handler cancels, so FALSE also shows that the second result came from the dialog.
TEST_F(SizeWarning, OnlyMoreThanTheLimitIsAskedAbout)
{
    prompts.onModal = [](QDialog* dialog) { Click(*dialog, QStringLiteral("2")); };
    EXPECT_EQ(ConfirmPlaylistSizeFor(kPlaylistSizeWarnCount, &factory, nullptr), TRUE);
    EXPECT_EQ(Asked(), 0);
    EXPECT_EQ(ConfirmPlaylistSizeFor(kPlaylistSizeWarnCount + 1, &factory, nullptr), FALSE);
    EXPECT_EQ(Asked(), 1);
}

// ---- about box and licence

TEST(AboutBox, VersionLineHasTheFourParts)
{
    // Each 32-bit value holds two parts, the upper 16 bits first: 0x0002000B gives 2 and 11, and
    // 0xFFFF0003 gives 65535 and 3. The 65535 also shows that the parts are read as unsigned
    // numbers, since a signed one would print -1.
    EXPECT_EQ(CAboutDlg::VersionLine(0x00070000, 0x00010000), QStringLiteral("Corvantide Sprint Version: 7.0.1.0"));
    EXPECT_EQ(CAboutDlg::VersionLine(0x0002000B, 0xFFFF0003), QStringLiteral("Corvantide Sprint Version: 2.11.65535.3"));
    DrivenPrompts prompts;
    CAboutDlg dialog(QString(), prompts);
    // The build's version.
    EXPECT_EQ(Control<QLabel>(dialog, CAboutDlg::kIdVersion)->text(), QStringLiteral("Corvantide Sprint Version: 7.0.1.0"));
}

// The licence is looked for in the folder given to the about box, here one written by the test.
// Its text has a letter stored as two UTF-8 bytes, so reading the file in a single-byte encoding
// would show two characters and fail the comparison.
TEST(AboutBox, LicenseOpensTheProgramFoldersLicenceInTheViewer)
{
    Scratch scratch("about");
    scratch.Write("license.txt", "Our licence.\nSecond line \xc3\xa9.\n");
    DrivenPrompts prompts;
    QString shown;
    prompts.onModal = [&shown](QDialog* dialog) {
        if (auto* text = dialog->findChild<QPlainTextEdit*>(QStringLiteral("text")))
            shown = text->toPlainText();
    };
    CAboutDlg dialog(scratch.Folder(), prompts);
    Click(dialog, QString::number(CAboutDlg::kIdLicense));
    EXPECT_EQ(prompts.log, (std::vector<std::string>{"modal: TextViewer"}));
    EXPECT_EQ(shown, QString::fromUtf8("Our licence.\nSecond line \xc3\xa9.\n"));
}

// The only entry must be a message, so no empty viewer is opened. Only its beginning is compared,
// as the rest is not fixed by this test.
TEST(AboutBox, MissingLicenceIsReportedNotShown)
{
    Scratch scratch("about-missing");
    DrivenPrompts prompts;
    CAboutDlg dialog(scratch.Folder(), prompts);
    Click(dialog, QString::number(CAboutDlg::kIdLicense));
    ASSERT_EQ(prompts.log.size(), 1u);
    EXPECT_EQ(prompts.log[0].rfind("message: The file ", 0), 0u) << prompts.log[0];
}

TEST(TextViewer, RefusesFilesAboveItsLimit)
{
    Scratch scratch("viewer");
    CTextViewerDlg viewer;
    // 1 MiB of 64-byte lines is still shown; one byte more is refused.
    constexpr size_t kOneMiB = 1024 * 1024;
    std::string text;
    // Each turn adds 63 letters and a line end. Since 64 divides 1048576 evenly, the loop ends
    // after 16384 turns at exactly the limit and does not overshoot it.
    while (text.size() < kOneMiB)
        text += std::string(63, 'a') + "\n";
    EXPECT_TRUE(viewer.Load(scratch.Write("limit.txt", text)));
    EXPECT_EQ(size_t(viewer.Text().size()), kOneMiB);
    EXPECT_FALSE(viewer.Load(scratch.Write("big.txt", text + "b")));
    // A refused file also clears the text of the one loaded before, so the viewer cannot show old
    // text under a new file.
    EXPECT_TRUE(viewer.Text().isEmpty());
}

TEST(TextViewer, TheShippedLicenceIsBesideTheProgram)
{
    CTextViewerDlg viewer;
    ASSERT_TRUE(viewer.Load(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("license.txt"))));
    EXPECT_TRUE(viewer.Text().startsWith(QStringLiteral("Corvantide Sprint 7 - Licence")));
}

// ---- tutorial window

std::string TallPage(const std::string& extra = "")
{
    // The table is far wider and the 200 paragraphs far taller than the window used in the test,
    // so both scroll bars get a range to move in.
    std::string page = "<html><body><table width=\"3000\"><tr><td>wide</td></tr></table>";
    for (int i = 0; i < 200; ++i)
        page += "<p>line " + std::to_string(i) + "</p>";
    return page + extra + "</body></html>";
}

// The page is loaded before the window has its size and the scroll bars their range. The position
// must therefore still be right once the dialog has been resized and shown, not only at the time
// of loading.
TEST(Tutorial, LoadedPageIsCentredAcrossAndStartsSixteenPixelsDown)
{
    Scratch scratch("tutorial");
    scratch.Write("tutorial.htm", TallPage());
    RecordingUrls urls;
    CTutorialHtmlFrameDlg dialog(scratch.Folder(), urls);
    dialog.m_pageName = QStringLiteral("tutorial.htm");
    ASSERT_TRUE(dialog.LoadPage());
    dialog.resize(400, 300);
    dialog.show();
    QScrollBar* down = dialog.Browser()->verticalScrollBar();
    QScrollBar* across = dialog.Browser()->horizontalScrollBar();
    // A scroll bar limits its value to its maximum, so the next check would mean nothing on a page
    // with less than 16 pixels to scroll. The same holds for the horizontal bar, where half of
    // zero would be zero.
    ASSERT_GT(down->maximum(), 16);
    EXPECT_EQ(down->value(), 16);
    ASSERT_GT(across->maximum(), 0);
    EXPECT_EQ(across->value(), across->maximum() / 2);
    dialog.reject();
    EXPECT_EQ(dialog.m_showWindow, FALSE);
}

// Goes through the factory, where the page name is passed as a value and not set on the dialog.
// Title and text are copied while the dialog is being run, because the test holds no pointer to it
// afterwards.
TEST(Tutorial, PageWithoutShowWindowLoadsAndClosesThroughTheRunner)
{
    Scratch scratch("tutorial-runner");
    scratch.Write("page.htm", "<html><body><h1>Lesson</h1></body></html>");
    DrivenPrompts prompts;
    RecordingUrls urls;
    DialogFactory factory;
    RegisterSmallDialogs(factory, {{}, [&prompts]() -> IUiPrompts& { return prompts; },
                                   [&urls]() -> IUrlOpener& { return urls; }, scratch.Folder(), {}});
    QString title;
    QString body;
    prompts.onModal = [&](QDialog* dialog) {
        title = dialog->windowTitle();
        body = dialog->findChild<QTextBrowser*>(QStringLiteral("browser"))->toPlainText();
        dialog->reject();
    };
    const DialogResult result = factory.Run(QStringLiteral("Tutorial"), nullptr, {{"page", "page.htm"}});
    EXPECT_EQ(result.button, 2);
    EXPECT_EQ(result.values.value(QStringLiteral("showWindow")).toBool(), false);
    EXPECT_EQ(title, QStringLiteral("Corvantide Tutorials"));
    EXPECT_TRUE(body.contains(QStringLiteral("Lesson")));
}

TEST(Tutorial, TheShippedPageIsBesideTheProgram)
{
    RecordingUrls urls;
    CTutorialHtmlFrameDlg dialog(QCoreApplication::applicationDirPath(), urls);
    dialog.m_pageName = QStringLiteral("tutorial.htm");
    ASSERT_TRUE(dialog.LoadPage());
    EXPECT_TRUE(dialog.Browser()->toPlainText().contains(QStringLiteral("Corvantide Sprint Tutorials")));
}

// One link followed from the start page, with what must happen outside the window and inside it.
struct LinkCase {
    const char* name;
    const char* link;
    const char* opened;      // what went to the URL opener, or ""
    const char* sourceFile;  // the page shown afterwards
};

class TutorialLinks : public ::testing::TestWithParam<LinkCase> {};

// Places outside.htm next to the program folder and not in it. The file really exists, so
// "../outside.htm" has to be turned down for where it lies and not for being absent.
TEST_P(TutorialLinks, WebGoesOutLocalStaysInsideTheFolderOthersAreIgnored)
{
    const LinkCase& c = GetParam();
    Scratch scratch("tutorial-links");
    fs::create_directories(fs::path(scratch.Folder().toStdString()) / "program" / "help");
    scratch.Write("program/tutorial.htm", "<html><body>start</body></html>");
    scratch.Write("program/help/index.html", "<html><body>help</body></html>");
    scratch.Write("outside.htm", "<html><body>outside</body></html>");
    RecordingUrls urls;
    CTutorialHtmlFrameDlg dialog(scratch.Folder() + QStringLiteral("/program"), urls);
    dialog.m_pageName = QStringLiteral("tutorial.htm");
    ASSERT_TRUE(dialog.LoadPage());
    dialog.OnLinkClicked(QUrl(QString::fromUtf8(c.link)));
    // An empty expectation means that nothing at all was handed to the opener, so links that are
    // ignored must not end up in the browser by another way.
    EXPECT_EQ(urls.opened, *c.opened ? QStringList{QString::fromUtf8(c.opened)} : QStringList{});
    // For a link that is not followed the browser must still be on the start page; only the file
    // name is compared, as the folder differs from run to run.
    EXPECT_EQ(QFileInfo(dialog.Browser()->source().toLocalFile()).fileName(), QString::fromUtf8(c.sourceFile));
}

// Only http and https go out, and only pages below the program folder are shown. An absolute file
// link is ignored although its scheme is a local one, and so are the script and mail links.
INSTANTIATE_TEST_SUITE_P(
    Cases, TutorialLinks,
    ::testing::Values(LinkCase{"Https", "https://www.corvantide.com/tutorials", "https://www.corvantide.com/tutorials", "tutorial.htm"},
                      LinkCase{"Http", "http://example.org/a", "http://example.org/a", "tutorial.htm"},
                      LinkCase{"LocalPage", "help/index.html", "", "index.html"},
                      LinkCase{"OutsideTheFolder", "../outside.htm", "", "tutorial.htm"},
                      LinkCase{"AbsoluteFile", "file:///etc/hostname", "", "tutorial.htm"},
                      LinkCase{"Script", "javascript:alert(1)", "", "tutorial.htm"},
                      LinkCase{"Mail", "mailto:a@b.c", "", "tutorial.htm"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- video notice

struct VideoCase {
    const char* name;
    bool tick;
    const char* button;
    int expectedButton;
};

class VideoNotice : public ::testing::TestWithParam<VideoCase> {};

// The tick is reported with either button, so the runner leaves it to its caller to decide what it
// means. ShowVideoPerformanceNotice is such a caller, and the test after this one shows what it
// does with the answer.
TEST_P(VideoNotice, ReportsTheBoxWhicheverButtonClosedIt)
{
    const VideoCase& c = GetParam();
    DrivenPrompts prompts;
    RecordingUrls urls;
    DialogFactory factory;
    RegisterSmallDialogs(factory, {{}, [&prompts]() -> IUiPrompts& { return prompts; },
                                   [&urls]() -> IUrlOpener& { return urls; }, QString(), {}});
    prompts.onModal = [&c](QDialog* dialog) {
        Control<QCheckBox>(*dialog, CVideoBadPerfDlg::kIdDontShowAgain)->setChecked(c.tick);
        Click(*dialog, QString::fromLatin1(c.button));
    };
    const DialogResult result = factory.Run(kDialogVideoBadPerformance, nullptr, {});
    EXPECT_EQ(result.button, c.expectedButton);
    EXPECT_EQ(result.values.value(QStringLiteral("dontShowAgain")).toBool(), c.tick);
    EXPECT_EQ(prompts.log, (std::vector<std::string>{"modal: 3036"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoNotice,
                         ::testing::Values(VideoCase{"CancelWithBox", true, "2", 2}, VideoCase{"CancelPlain", false, "2", 2},
                                           VideoCase{"OkWithBox", true, "1", 1}, VideoCase{"OkPlain", false, "1", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Shows the notice three times through one manager: OK without the box, Cancel with the box, and
// once more after it has been turned off. The steps build on each other, as the setting written by
// the second decides the third.
TEST(VideoNoticeThroughEngineMgr, OkOpensTheSupportPageCancelWithTheBoxTurnsItOff)
{
    FrontEndFolders folders("video-notice");
    ASSERT_EQ(OpenSettingsKey(u"Corvantide Video Notice Tests"), 0);
    FakeEngine engine;
    FakeMixManager mix(engine.Log());
    engine.Register(IID_IMixManager, static_cast<IMixManager*>(&mix));
    mix.answers["HasPreviewPlayManager"] = 0;
    DrivenPrompts prompts;
    RecordingUrls urls;
    DialogFactory dialogs;
    RegisterSmallDialogs(dialogs, {{}, [&prompts]() -> IUiPrompts& { return prompts; },
                                   [&urls]() -> IUrlOpener& { return urls; }, QString(), {}});
    {
        // Lives in a block of its own so that it is destroyed before the mix manager's references
        // are counted; by then it must have given all of them back.
        CCvEngineMgr mgr(prompts, urls, dialogs, [&engine] { return static_cast<ICvEngine*>(&engine); });
        int error = -1;
        ASSERT_TRUE(mgr.CreateEngine(nullptr, &error, FALSE));

        prompts.onModal = [](QDialog* dialog) { Click(*dialog, QStringLiteral("1")); };
        mgr.ShowVideoPerformanceNotice();
        EXPECT_EQ(urls.opened, QStringList{QStringLiteral("https://www.corvantide.com/support/video-performance")});
        // Reading gives the default 7, so pressing OK without the tick has stored nothing and the
        // notice stays on.
        EXPECT_EQ(ReadSettingDword(u"Show Video Bad Performance Dialog", 7), 7u);

        prompts.onModal = [](QDialog* dialog) {
            Control<QCheckBox>(*dialog, CVideoBadPerfDlg::kIdDontShowAgain)->setChecked(true);
            Click(*dialog, QStringLiteral("2"));
        };
        mgr.ShowVideoPerformanceNotice();
        // Still the one address from the first notice: Cancel opens no page.
        EXPECT_EQ(urls.opened.size(), 1);
        EXPECT_EQ(ReadSettingDword(u"Show Video Bad Performance Dialog", 7), 0u);
        mgr.ShowVideoPerformanceNotice();
        // Two runs after three calls. With the setting at 0 the third call returned without a
        // dialog.
        EXPECT_EQ(std::count(prompts.log.begin(), prompts.log.end(), std::string("modal: 3036")), 2);
    }
    EXPECT_EQ(mix.References(), 0);
}

// ---- record dialog

// The recorder as the dialog sees it: two devices, scripted results, and every call in order.
class FakeRecorder final : public IRecorder, public FakeComObject {
public:
    // The class has the recorder's interface from one base and the shared counting, logging and
    // scripted answers from the other. The three COM functions below only pass on to that second
    // base.
    explicit FakeRecorder(FakeEngineLog& log) : FakeComObject(log, IID_IRecorder) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return FakeQueryInterface(this, riid, ppv); }
    ULONG AddRef() override { return FakeAddRef(); }
    ULONG Release() override { return FakeRelease(); }

    HRESULT Start(int) override { return Call("Start"); }
    // The state follows the scripted result, so a refused recording is also reported as not
    // writing by GetRecordStatus. The buttons of the dialog are tested against this state.
    HRESULT Record() override
    {
        const HRESULT hr = Call("Record");
        writing = SUCCEEDED(hr);
        return hr;
    }
    HRESULT PauseRecording() override
    {
        writing = false;
        return Call("PauseRecording");
    }
    // Keeps the six arguments as text in the order title, artist, album, path, volume, noise
    // filter, so one list comparison covers them all; the path is entry 3. The four string
    // pointers are read without a check and must not be null.
    HRESULT Save(const CCVString* title, const CCVString* artist, const CCVString* album, const CCVString* path,
                 BOOL maximizeVolume, BOOL noiseFilter) override
    {
        saved = {Text(*title), Text(*artist), Text(*album), Text(*path), QString::number(maximizeVolume),
                 QString::number(noiseFilter)};
        return Call("Save");
    }
    HRESULT Discard() override { return Call("Discard"); }
    // Writes four values, left and right twice over, so the array passed in must have room for
    // four. They are the two peaks repeated: peaks[0], peaks[1], peaks[0], peaks[1].
    HRESULT GetLevels(float* levels, int) override
    {
        for (int i = 0; i < 4; ++i)
            levels[i] = peaks[i % 2];
        return S_OK;
    }
    // S_FALSE marks the end of the list. It counts as success for SUCCEEDED, so a caller that
    // walks the devices has to compare with S_OK, and must not read the outputs, which are left
    // untouched.
    HRESULT GetDevice(int index, int* id, CCVString* name) override
    {
        if (index < 0 || size_t(index) >= devices.size())
            return S_FALSE;
        *id = devices[size_t(index)].first;
        *name = CCVString(devices[size_t(index)].second);
        return S_OK;
    }
    // The id becomes part of the log entry, so a test sees which device was chosen and not just
    // that one was. The base is named explicitly because the recorder's own Record() hides the
    // base's function of that name.
    HRESULT SelectDevice(int id) override
    {
        FakeComObject::Record(("SelectDevice:" + std::to_string(id)).c_str());
        return Answer("SelectDevice", S_OK);
    }
    HRESULT GetSelectedDevice(int* id) override
    {
        *id = selected;
        return S_OK;
    }
    // Answers from the fields without writing to the log. The dialog asks on its tick, and logged
    // reads would mix with the calls the tests compare.
    HRESULT GetRecordStatus(int* s, int* w, int* reserved) override
    {
        *s = seconds;
        *w = writing ? 1 : 0;
        *reserved = 0;
        return Answer("GetRecordStatus", S_OK);
    }
    // Has two kinds of no: E_FAIL when there are no lines at all, and S_FALSE past the end of a
    // list that exists. The dialog disables its line and level controls in the first case.
    HRESULT GetInputLine(int index, int* id, CCVString* name) override
    {
        if (lines.empty())
            return E_FAIL;  // no mixer for the device
        if (index < 0 || size_t(index) >= lines.size())
            return S_FALSE;
        *id = lines[size_t(index)].first;
        *name = CCVString(lines[size_t(index)].second);
        return S_OK;
    }
    HRESULT SetInputLine(int id) override
    {
        FakeComObject::Record(("SetInputLine:" + std::to_string(id)).c_str());
        return S_OK;
    }
    HRESULT GetSelectedInputLine(int* id) override
    {
        *id = selectedLine;
        return lines.empty() ? E_FAIL : S_OK;
    }
    HRESULT GetRecordLevel(float* value) override
    {
        *value = level;
        return S_OK;
    }
    // Logged in whole percent. Rounding is used because a level such as 0.8 has no exact float
    // value, and cutting off could log one percent less.
    HRESULT SetRecordLevel(float value) override
    {
        FakeComObject::Record(("SetRecordLevel:" + std::to_string(int(std::lround(value * 100)))).c_str());
        return S_OK;
    }

    std::vector<std::pair<int, const char16_t*>> devices{{1, u"Default device"}, {5, u"Monitor of Null Output"}};
    // An id, not a position: 5 is the second device, so the dialog must select row 1.
    int selected = 5;
    std::vector<std::pair<int, const char16_t*>> lines;
    int selectedLine = 0;
    float level = 0;
    // In decibels, left and right. The start value lies far below the -60 where the meters begin,
    // so they show nothing until a test raises it.
    float peaks[2] = {-200.0f, -200.0f};
    int seconds = 0;
    bool writing = false;
    QStringList saved;

private:
    // Logs the call and returns the result scripted under the same name in answers, or S_OK when
    // there is none. A test makes a single function fail by setting its name there.
    HRESULT Call(const char* name)
    {
        FakeComObject::Record(name);
        return Answer(name, S_OK);
    }
};

class RecordDialog : public ::testing::Test {
protected:
    // The calls of the dialog, without the status reads of the tick.
    std::vector<std::string> Calls() const
    {
        // Copies the log as it stands. Nothing needs to be filtered out here, since
        // GetRecordStatus and GetLevels do not log in the first place.
        std::vector<std::string> out;
        for (const std::string& call : log.Calls())
            out.push_back(call);
        return out;
    }
    // Building the dialog already calls Start; clearing the log afterwards leaves only what the
    // test does. The dialog is returned as a pointer so that a test can destroy it midway and look
    // at the calls its destructor makes.
    std::unique_ptr<CRecordDlg> Open()
    {
        auto dialog = std::make_unique<CRecordDlg>(&recorder, prompts);
        log.Clear();
        return dialog;
    }
    // Fills in the texts and presses OK. The volume box is ticked and the noise filter left alone,
    // so the two flags arrive as 1 and 0 and cannot be swapped unnoticed.
    void FillAndSave(CRecordDlg& dialog, const QString& file)
    {
        Control<QLineEdit>(dialog, QStringLiteral("title"))->setText(QStringLiteral("Live take"));
        Control<QLineEdit>(dialog, QStringLiteral("artist"))->setText(QStringLiteral("The Band"));
        Control<QLineEdit>(dialog, QStringLiteral("show"))->setText(QStringLiteral("Friday show"));
        Control<QLineEdit>(dialog, QStringLiteral("fileName"))->setText(file);
        Control<QCheckBox>(dialog, QStringLiteral("maximizeVolume"))->setChecked(true);
        Click(dialog, QStringLiteral("1"));
    }

    FakeEngineLog log;
    FakeRecorder recorder{log};
    DrivenPrompts prompts;
    Scratch scratch{"record"};
};

// Builds the dialog directly and not through Open, which would clear the Start call this test is
// about. A take is opened at once, but recording waits for its button, so Record is enabled and
// Pause is not.
TEST_F(RecordDialog, OpensATakeOnTheSelectedDeviceAndListsTheDevices)
{
    CRecordDlg dialog(&recorder, prompts);
    EXPECT_EQ(log.Calls(), (std::vector<std::string>{"Start"}));
    auto* devices = Control<QComboBox>(dialog, QStringLiteral("device"));
    ASSERT_EQ(devices->count(), 2);
    EXPECT_EQ(devices->itemText(0), QStringLiteral("Default device"));
    EXPECT_EQ(devices->currentIndex(), 1);
    EXPECT_TRUE(Control<QPushButton>(dialog, QStringLiteral("record"))->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(dialog, QStringLiteral("pause"))->isEnabled());
    EXPECT_TRUE(prompts.log.empty());
}

TEST_F(RecordDialog, WithoutAMixerLineAndLevelAreDisabled)
{
    CRecordDlg dialog(&recorder, prompts);
    EXPECT_EQ(Control<QComboBox>(dialog, QStringLiteral("inputLine"))->count(), 0);
    EXPECT_FALSE(Control<QComboBox>(dialog, QStringLiteral("inputLine"))->isEnabled());
    EXPECT_FALSE(Control<QSlider>(dialog, QStringLiteral("level"))->isEnabled());
}

// The recorder is set up before Open because the dialog reads its lines and level while it is
// built. After that, row 0 of the list must be sent on as line id 3, and slider position 80 as the
// level 0.8.
TEST_F(RecordDialog, InputLineLevelAndMeters)
{
    recorder.lines = {{3, u"Line In"}, {4, u"Microphone"}};
    recorder.selectedLine = 4;
    recorder.level = 0.5f;
    auto dialog = Open();
    auto* lines = Control<QComboBox>(*dialog, QStringLiteral("inputLine"));
    ASSERT_EQ(lines->count(), 2);
    EXPECT_EQ(lines->currentText(), QStringLiteral("Microphone"));
    auto* level = Control<QSlider>(*dialog, QStringLiteral("level"));
    EXPECT_TRUE(level->isEnabled());
    EXPECT_EQ(level->value(), 50);
    EXPECT_TRUE(log.Calls().empty());  // showing the stored choices changes nothing

    dialog->OnInputLineChanged(0);
    level->setValue(80);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"SetInputLine:3", "SetRecordLevel:80"}));

    recorder.peaks[0] = -6.0f;
    recorder.peaks[1] = -90.0f;
    dialog->OnTick();
    // -6 dB lies 54 dB above the floor of -60, and 54 of 60 is 90 percent. The right channel at
    // -90 is below the floor and shows 0.
    EXPECT_EQ(Control<QProgressBar>(*dialog, QStringLiteral("meterLeft"))->value(), 90);
    EXPECT_EQ(Control<QProgressBar>(*dialog, QStringLiteral("meterRight"))->value(), 0);
}

// Exactly one of the two buttons can be pressed at a time: Record while paused and Pause while
// recording. Row 0 of the devices is sent as id 1, and 75 seconds read 1:15.
TEST_F(RecordDialog, DeviceRecordPauseAndTheLengthOnTheTick)
{
    auto dialog = Open();
    dialog->OnDeviceChanged(0);
    Click(*dialog, QStringLiteral("record"));
    EXPECT_FALSE(Control<QPushButton>(*dialog, QStringLiteral("record"))->isEnabled());
    EXPECT_TRUE(Control<QPushButton>(*dialog, QStringLiteral("pause"))->isEnabled());
    recorder.seconds = 75;
    dialog->OnTick();
    EXPECT_EQ(Control<QLabel>(*dialog, QStringLiteral("length"))->text(), QStringLiteral("1:15"));
    Click(*dialog, QStringLiteral("pause"));
    EXPECT_TRUE(Control<QPushButton>(*dialog, QStringLiteral("record"))->isEnabled());
    EXPECT_EQ(Calls(), (std::vector<std::string>{"SelectDevice:1", "Record", "PauseRecording"}));
}

TEST_F(RecordDialog, SaveHandsTheTextsFileAndChoicesToTheRecorder)
{
    auto dialog = Open();
    const QString file = scratch.Folder() + QStringLiteral("/take.mp3");
    FillAndSave(*dialog, file);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // The name was given as take.mp3 and arrives as take.wav: the extension is replaced, not added
    // to.
    EXPECT_EQ(recorder.saved, (QStringList{"Live take", "The Band", "Friday show", scratch.Folder() + "/take.wav", "1", "0"}));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Save"}));
    dialog.reset();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Save"}));  // a saved take is not discarded
    EXPECT_EQ(recorder.References(), 0);
}

// A result of Save, whether the dialog then closes, and what the user is told.
struct SaveCase {
    const char* name;
    HRESULT result;
    bool closes;
    const char* message;  // "" for none
};

class RecordSaveResults : public RecordDialog, public ::testing::WithParamInterface<SaveCase> {};

// Destroys the dialog at the end to see what becomes of the take. After a failed save the dialog
// is still open and the take still exists, so the user can try another name; only leaving without
// a save ends in Discard.
TEST_P(RecordSaveResults, EachResultIsReportedAndAFailureKeepsTheDialog)
{
    const SaveCase& c = GetParam();
    recorder.answers["Save"] = c.result;
    auto dialog = Open();
    FillAndSave(*dialog, scratch.Folder() + QStringLiteral("/take.wav"));
    EXPECT_EQ(dialog->result() == QDialog::Accepted, c.closes);
    EXPECT_EQ(prompts.Messages(), *c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    dialog.reset();
    // Only a dialog left without a save throws the take away.
    EXPECT_EQ(log.Calls().back(), c.closes ? "Save" : "Discard");
}

// The first three results are all success codes and close the dialog, because a file has been
// written; two of them still bring a message. E_FAIL alone keeps it open.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordSaveResults,
    ::testing::Values(
        SaveCase{"Saved", S_OK, true, ""},
        SaveCase{"NothingRecorded", S_FALSE, true, "Nothing was recorded. The file was saved but not added to the library."},
        SaveCase{"SavedUnprocessed", IRecorder::kHrSavedUnprocessed, true,
                 "The recording was saved, but the volume and noise filter could not be applied to it."},
        SaveCase{"Failed", E_FAIL, false,
                 "Corvantide was unable to save the recording.\nPlease try a different file name or location."}),
    [](const auto& info) { return std::string(info.param.name); });

// A name made only of spaces counts as empty. The check comes before the recorder is called, so
// the take is untouched and the user can still save it.
TEST_F(RecordDialog, NoFileNameAsksForOneAndSavesNothing)
{
    auto dialog = Open();
    FillAndSave(*dialog, QStringLiteral("  "));
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(prompts.Messages(), (std::vector<std::string>{"Please enter a file name for the recording."}));
    EXPECT_TRUE(log.Calls().empty());
}

// The name is typed without an extension, so it must be completed to old.wav before the dialog
// looks for an existing file; otherwise the clash would be missed. After No the texts are still
// there, and the second attempt needs just the OK button.
TEST_F(RecordDialog, AnExistingFileIsReplacedOnlyWhenTheUserAgrees)
{
    const QString existing = scratch.Write("old.wav", "keep me");
    auto dialog = Open();
    prompts.answers = {PromptAnswer::No};
    FillAndSave(*dialog, scratch.Folder() + QStringLiteral("/old"));
    EXPECT_TRUE(log.Calls().empty());
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    prompts.answers = {PromptAnswer::Yes};
    Click(*dialog, QStringLiteral("1"));
    EXPECT_EQ(log.Calls(), (std::vector<std::string>{"Save"}));
    EXPECT_EQ(recorder.saved.value(3), existing);
    ASSERT_EQ(prompts.Messages().size(), 2u);
    EXPECT_EQ(prompts.Messages()[0], existing.toStdString() + " already exists.\nDo you want to replace it?");
}

// Both Cancel and the destructor could throw the take away. The log must hold a single Discard
// after both have run.
TEST_F(RecordDialog, CancelDiscardsTheTakeOnce)
{
    auto dialog = Open();
    Click(*dialog, QStringLiteral("2"));
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    dialog.reset();
    EXPECT_EQ(log.Calls(), (std::vector<std::string>{"Discard"}));
}

// The two equal messages come from two places: the failed Start while the dialog is built and the
// failed Record after the click. The failed attempt leaves the button enabled, so the user can try
// again.
TEST_F(RecordDialog, AFailedStartOrRecordIsReported)
{
    recorder.answers["Start"] = E_FAIL;
    CRecordDlg dialog(&recorder, prompts);
    recorder.answers["Record"] = E_FAIL;
    Click(dialog, QStringLiteral("record"));
    EXPECT_EQ(prompts.Messages(), (std::vector<std::string>(2, "Corvantide could not start recording from this device.")));
    EXPECT_TRUE(Control<QPushButton>(dialog, QStringLiteral("record"))->isEnabled());
    // Without a take the tick leaves nothing to press.
    recorder.answers["GetRecordStatus"] = E_FAIL;
    dialog.OnTick();
    EXPECT_FALSE(Control<QPushButton>(dialog, QStringLiteral("record"))->isEnabled());
}

// The chosen path goes into the edit as it is, and nothing is saved until OK.
TEST_F(RecordDialog, BrowseFillsTheFileName)
{
    auto dialog = Open();
    prompts.files = {QStringLiteral("/music/new take.wav")};
    Click(*dialog, QStringLiteral("browse"));
    EXPECT_EQ(Control<QLineEdit>(*dialog, QStringLiteral("fileName"))->text(), QStringLiteral("/music/new take.wav"));
    EXPECT_EQ(prompts.log, (std::vector<std::string>{"file: Save Recording As"}));
}

TEST(RecordDialogText, LengthTargetPathAndMeter)
{
    // Meters run from -60 dB to full scale.
    EXPECT_EQ(CRecordDlg::MeterPercent(-61.0f), 0);
    // The percentage is (dB + 60) / 60 of 100, held between 0 and 100: -30 gives 50 and 3 is cut
    // to 100. Silence can arrive as minus infinity and must give 0, and so must NaN, which passes
    // no comparison and would slip through a plain range check.
    EXPECT_EQ(CRecordDlg::MeterPercent(-60.0f), 0);
    EXPECT_EQ(CRecordDlg::MeterPercent(-30.0f), 50);
    EXPECT_EQ(CRecordDlg::MeterPercent(0.0f), 100);
    EXPECT_EQ(CRecordDlg::MeterPercent(3.0f), 100);
    EXPECT_EQ(CRecordDlg::MeterPercent(-std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(CRecordDlg::MeterPercent(std::numeric_limits<float>::quiet_NaN()), 0);
    // Seconds take two digits and minutes as many as they need, so 600 seconds read 10:00.
    EXPECT_EQ(CRecordDlg::LengthText(0), QStringLiteral("0:00"));
    EXPECT_EQ(CRecordDlg::LengthText(59), QStringLiteral("0:59"));
    EXPECT_EQ(CRecordDlg::LengthText(600), QStringLiteral("10:00"));
    EXPECT_EQ(CRecordDlg::TargetPath(QStringLiteral("/a/take")), QStringLiteral("/a/take.wav"));
    EXPECT_EQ(CRecordDlg::TargetPath(QStringLiteral("/a/take.mp3")), QStringLiteral("/a/take.wav"));
    EXPECT_EQ(CRecordDlg::TargetPath(QStringLiteral("/a/take.wav")), QStringLiteral("/a/take.wav"));
    // The dot belongs to the folder, not to the file name. Cutting at the last dot of the whole
    // path would turn this into /a.wav.
    EXPECT_EQ(CRecordDlg::TargetPath(QStringLiteral("/a.b/take")), QStringLiteral("/a.b/take.wav"));
}

// The recorder is registered after the frame was built, which works because it is looked up when
// the command runs. It is a local object that ends before the engine does, so the command must
// have released each reference by the time it returns.
TEST_F(SmallDialogFrame, RecordClipWithARecorderRunsTheDialogAndCancelDiscards)
{
    FakeRecorder recorder(engine.Log());
    engine.Register(IID_IRecorder, static_cast<IRecorder*>(&recorder));
    prompts.onModal = [](QDialog* dialog) { Click(*dialog, QStringLiteral("2")); };
    ASSERT_TRUE(frame->OnCommand(frame_cmd::kRecordClip));
    EXPECT_EQ(prompts.log, (std::vector<std::string>{"modal: Record"}));
    EXPECT_TRUE(Logged("Start"));
    EXPECT_TRUE(Logged("Discard"));
    EXPECT_EQ(recorder.References(), 0);
}

} // namespace
