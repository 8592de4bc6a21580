// The podcast publishing wizard and command: the four pages on their own (fields, buttons, the
// format box, automatic upload and the FTP page, the FTP test), the publish command against the
// fake engine with scripted pages (the wizard's order, what the run is handed, the settings
// written back, the outcome messages), and the FTP password kept in a secret store, never in the
// settings: a memory store here, the desktop keyring in the cases CTest runs inside a private
// D-Bus session (PublishKeyring.*) or with no session at all (PublishNoKeyring.*).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "CCvEngineMgr.h"
#include "CCvFrontEndApp.h"
#include "CItemIdList.h"
#include "CProgressStatus.h"
#include "CPublishChannelDlg.h"
#include "CPublishFtpDlg.h"
#include "CPublishPublishingDlg.h"
#include "CPublishShowDlg.h"
#include "EngineFakes.h"
#include "EngineQuery.h"
#include "FrameStrings.h"
#include "FrontEndFolders.h"
#include "IPlayer.h"
#include "IPublisher.h"
#include "ISecretStore.h"
#include "KeyringSecretStore.h"
#include "PlayerTypes.h"
#include "PublishDialogs.h"
#include "SettingsStore.h"
#include "StringTable.h"
#include "seams/SecretStore.h"
#include "seams/UiPrompts.h"
#include "seams/UrlOpener.h"

namespace {

using frontend::ToCv;
using frontend::ToQString;

// Controls carry their numeric id as object name, so an id of 1167 is looked up as a child named
// "1167" of type T, nested children included. A miss only records a test failure with the id and
// hands back null. The failure text is therefore out before the caller uses the pointer.
template <typename T>
T* Child(QWidget& parent, int id)
{
    T* child = parent.findChild<T*>(QString::number(id));
    EXPECT_NE(child, nullptr) << "no control " << id;
    return child;
}

// Message boxes answered from a script (Ok when it runs out), each recorded with its icon.
class RecordingPrompts final : public IUiPrompts {
public:
    // One entry keeps text, buttons and icon of the same box together, so tests can check them by
    // one index. The box title is not recorded.
    struct Message {
        QString text;
        PromptButtons buttons;
        PromptIcon icon;
    };
    PromptAnswer MessageBox(QWidget*, const QString& text, const QString&, PromptButtons buttons,
                            PromptIcon icon) override
    {
        // The record is made before an answer is chosen, so a box nobody scripted still shows up
        // in the count. Tests that expect silence rely on this.
        messages.push_back({text, buttons, icon});
        if (answers.empty())
            return PromptAnswer::Ok;
        const PromptAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    QStringList FileDialog(QWidget*, const FileDialogRequest&) override { return {}; }
    // Answers 2, the number the pages here use for Cancel.
    int RunModal(QDialog*) override { return 2; }

    std::deque<PromptAnswer> answers;
    std::vector<Message> messages;
};

// The real address checks with a launcher that only records.
struct RecordingUrls {
    QStringList opened;
    // The launcher runs only for addresses that UrlOpener lets through, so an address missing from
    // the list was either refused or never asked for. The lambda captures this, so an instance
    // must stay where it was built. The list is declared before the opener, so it exists whenever
    // the launcher can run.
    UrlOpener opener{QDir::tempPath(), [this](const QUrl& url) {
                         opened << url.toString();
                         return true;
                     }};
};

// The player's export formats of one type.
class ScriptedPlayer final : public IPlayer, public FakeComObject {
public:
    // The id is what settings and export requests carry; the index is only the position in the
    // list. The two differ on purpose in the default formats below, where id 9 sits at index 2, so
    // code that mixes them up fails a test.
    struct Format {
        int id;
        QString name;
        int bitRate;
    };
    // Takes the log of the engine it is registered with, so calls on the player and on the engine
    // land in the same record.
    explicit ScriptedPlayer(FakeEngineLog& log) : FakeComObject(log, IID_IPlayer) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return FakeQueryInterface(static_cast<IPlayer*>(this), riid, ppv);
    }
    ULONG AddRef() override { return FakeAddRef(); }
    ULONG Release() override { return FakeRelease(); }

    HRESULT GetExportType(int, int*, CCVString*, CCVString*) override { return E_NOTIMPL; }
    // Follows the enumeration pattern: the caller counts the index up from 0 until a call fails.
    // With the three default formats, 0 to 2 succeed and 3 returns E_FAIL. On failure the output
    // arguments are left untouched. A type other than MP3 has no formats at all. The last output
    // is the bit rate, which the disk space test depends on.
    HRESULT GetExportFormat(int typeId, int index, int* formatId, CCVString* name, int* extra) override
    {
        Record("GetExportFormat");
        if (typeId != CPublishPublishingDlg::kExportTypeMp3 || index < 0 || size_t(index) >= formats.size())
            return E_FAIL;
        *formatId = formats[size_t(index)].id;
        *name = ToCv(formats[size_t(index)].name);
        *extra = formats[size_t(index)].bitRate;
        return S_OK;
    }
    HRESULT GetOutputDevice(int, int*, CCVString*) override { return E_NOTIMPL; }
    HRESULT GetWebcastFormat(int, int*, CCVString*) override { return E_NOTIMPL; }
    HRESULT GetOutputConfig(PLAYER_OUTPUTCONFIG*) override { return E_NOTIMPL; }
    HRESULT SetOutputConfig(const PLAYER_OUTPUTCONFIG*) override { return E_NOTIMPL; }
    HRESULT GetWebcastURL(CCVString*) override { return E_NOTIMPL; }
    HRESULT GetExportDevice(int, int*, int*, CCVString*, ULONGLONG*, ULONGLONG*) override { return E_NOTIMPL; }

    std::vector<Format> formats{{4, QStringLiteral("64 kbps"), 64000}, {8, QStringLiteral("128 kbps"), 128000},
                                {9, QStringLiteral("192 kbps"), 192000}};
};

// A dialog seam that answers the FTP page and the folder browser from scripted results and
// records what they were given.
struct ScriptedDialogs {
    // The handlers registered with this factory capture this, so the struct must not be copied or
    // moved while the factory can still run them.
    DialogFactory factory;
    std::vector<std::pair<QString, QVariantMap>> runs;
    std::deque<DialogResult> answers;
    ScriptedDialogs()
    {
        // The name is captured by value, because the loop variable refers to an element of a
        // temporary list that is gone once the loop ends. One handler body serves both dialogs, so
        // their runs and answers share one queue in the order the dialogs open.
        for (const QString& name : {kDialogPublishFtp, QStringLiteral("FolderBrowser")})
            factory.Register(name, [this, name](QWidget*, const QVariantMap& values) {
                runs.emplace_back(name, values);
                // With no scripted answer left, the dialog returns a default result instead of
                // failing. Tests notice an unplanned dialog through the length of runs.
                DialogResult result;
                if (!answers.empty()) {
                    result = answers.front();
                    answers.pop_front();
                }
                return result;
            });
    }
};

// Used in both directions: as the scripted reply of the FTP page and as the map the page is
// expected to receive. Comparing whole maps means exactly these four keys must be present, so an
// extra or missing key fails too.
QVariantMap FtpValues(const QString& server, const QString& folder, const QString& user, const QString& password)
{
    return {{kPublishFtpServerValue, server},
            {kPublishFtpFolderValue, folder},
            {kPublishFtpUserValue, user},
            {kPublishFtpPasswordValue, password}};
}

// ---- the pages

TEST(PublishPages, ChannelPageTakesTheEditsOnNextOnly)
{
    RecordingUrls urls;
    // A new page is built for each button, so edits from the Next round can't be mistaken for
    // values the Cancel round took.
    for (const bool next : {true, false}) {
        SCOPED_TRACE(next ? "Next" : "Cancel");
        CPublishChannelDlg page(urls.opener);
        page.m_channelTitle = QStringLiteral("Night Shift");
        page.m_channelDescription = QStringLiteral("Two lines\nof text");
        page.m_email = QStringLiteral("dj@example.org");
        page.OnInitDialog();
        EXPECT_EQ(Child<QLineEdit>(page, CPublishChannelDlg::kIdTitle)->text(), QStringLiteral("Night Shift"));
        EXPECT_EQ(Child<QPlainTextEdit>(page, CPublishChannelDlg::kIdDescription)->toPlainText(),
                  QStringLiteral("Two lines\nof text"));
        EXPECT_EQ(Child<QLineEdit>(page, CPublishChannelDlg::kIdEmail)->text(), QStringLiteral("dj@example.org"));

        Child<QLineEdit>(page, CPublishChannelDlg::kIdTitle)->setText(QStringLiteral("Day Shift"));
        Child<QLineEdit>(page, CPublishChannelDlg::kIdLink)->setText(QStringLiteral("https://example.org/"));
        Child<QLineEdit>(page, CPublishChannelDlg::kIdCopyright)->setText(QStringLiteral("(c) me"));
        // Button 1 is Next and 2 is Cancel. The click goes through the page's own handler, which
        // has to copy the controls to the members before the dialog closes; setting the result
        // directly would skip that.
        Child<QPushButton>(page, next ? 1 : 2)->click();
        EXPECT_EQ(page.result(), next ? 1 : 2);
        EXPECT_EQ(page.m_channelTitle, next ? QStringLiteral("Day Shift") : QStringLiteral("Night Shift"));
        EXPECT_EQ(page.m_channelLink, next ? QStringLiteral("https://example.org/") : QString());
        EXPECT_EQ(page.m_copyright, next ? QStringLiteral("(c) me") : QString());
        // The description was never edited, so it must come back the same on both ways out, line
        // break included. A control that dropped or rewrote the break would show here.
        EXPECT_EQ(page.m_channelDescription, QStringLiteral("Two lines\nof text"));
    }
}

// Each row gives the button to click, the dialog result it must produce and whether the edits
// survive. Back has its own result, distinct from 1 and 2, so the wizard can tell going back from
// cancelling, and it takes the fields just as Next does.
TEST(PublishPages, ShowPageBackKeepsTheEdits)
{
    RecordingUrls urls;
    const std::tuple<int, int, bool> cases[] = {
        {kPublishBackButton, kPublishBackButton, true}, {1, 1, true}, {2, 2, false}};
    for (const auto& [button, result, kept] : cases) {
        SCOPED_TRACE(button);
        CPublishShowDlg page(urls.opener);
        page.m_showTitle = QStringLiteral("Episode 1");
        page.OnInitDialog();
        EXPECT_EQ(Child<QLineEdit>(page, CPublishShowDlg::kIdTitle)->text(), QStringLiteral("Episode 1"));
        Child<QLineEdit>(page, CPublishShowDlg::kIdTitle)->setText(QStringLiteral("Episode 2"));
        Child<QPlainTextEdit>(page, CPublishShowDlg::kIdDescription)->setPlainText(QStringLiteral("Deep cuts"));
        Child<QPushButton>(page, button)->click();
        EXPECT_EQ(page.result(), result);
        EXPECT_EQ(page.m_showTitle, kept ? QStringLiteral("Episode 2") : QStringLiteral("Episode 1"));
        EXPECT_EQ(page.m_showDescription, kept ? QStringLiteral("Deep cuts") : QString());
    }
}

// The pages are built but never initialised or shown, so Help must work from construction on and
// without an engine on the publishing page. The four clicks go through one opener in loop order,
// which is why a single list comparison covers both the addresses and their pairing with the
// pages.
TEST(PublishPages, HelpOpensEachPagesSectionOfTheWebHelp)
{
    RecordingUrls urls;
    FakeEngine engine;
    ScriptedDialogs dialogs;
    RecordingPrompts prompts;
    CPublishChannelDlg channel(urls.opener);
    CPublishShowDlg show(urls.opener);
    CPublishPublishingDlg publishing(nullptr, dialogs.factory, urls.opener);
    CPublishFtpDlg ftp(&engine, prompts, urls.opener);
    for (QDialog* page : std::initializer_list<QDialog*>{&channel, &show, &publishing, &ftp})
        Child<QPushButton>(*page, 1167)->click();
    const QString base = FrontEndString(IDS_PUBLISH_HELP_URL);
    EXPECT_EQ(urls.opened, QStringList({base + "#channel", base + "#show", base + "#publish", base + "#ftp"}));
}

// The format box lists the player's MP3 formats with their ids; the stored id selects its entry.
TEST(PublishPages, FormatBoxSelectsTheStoredFormat)
{
    // Each row separates the stored id from the box position. Id 9 is the third default format, so
    // index 2 is selected. Id 77 is in no entry, so index 0 is selected and the page's id changes
    // to 4 straight away. Without a player the box stays empty and the id remains 9, so a missing
    // player doesn't lose the user's setting.
    struct Case {
        const char* name;
        bool player;
        int stored;
        int selected;  // -1: nothing
        int formatId;  // the page's id afterwards
    };
    const Case cases[] = {
        {"listed", true, 9, 2, 9},
        {"not listed: the first entry", true, 77, 0, 4},
        {"no player: empty box, id kept", false, 9, -1, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine engine;
        ScriptedPlayer player(engine.Log());
        // Without this registration the engine has no player to offer, which is how the empty box
        // case is produced.
        if (c.player)
            engine.Register(IID_IPlayer, static_cast<IPlayer*>(&player));
        RecordingUrls urls;
        ScriptedDialogs dialogs;
        {
            // The page lives in an inner scope so that it is destroyed before the reference count
            // is read below.
            CPublishPublishingDlg page(&engine, dialogs.factory, urls.opener);
            page.m_formatId = c.stored;
            page.OnInitDialog();
            auto* box = Child<QComboBox>(page, CPublishPublishingDlg::kIdFormat);
            EXPECT_EQ(box->count(), c.player ? 3 : 0);
            EXPECT_EQ(box->currentIndex(), c.selected);
            EXPECT_EQ(page.m_formatId, c.formatId);
            if (c.player) {
                EXPECT_EQ(box->itemText(1), QStringLiteral("128 kbps"));
                // Choosing an entry stores its id.
                box->setCurrentIndex(1);
                // Changing the index from code does not emit activated, which Qt reserves for a
                // choice made by the user. The test sends the signal itself so that the page's
                // handler runs. Entry 1 has id 8, so the page must store 8 and not the index.
                QMetaObject::invokeMethod(box, "activated", Q_ARG(int, 1));
                EXPECT_EQ(page.m_formatId, 8);
            }
        }
        // Whatever references the page took on the player must have been given back by the time it
        // is gone. A count above 0 means one was kept.
        EXPECT_EQ(player.References(), 0);
    }
}

// Ticking automatic upload with no server opens the FTP page at once; with a server it only
// enables "Configure..."; unticking disables it again.
TEST(PublishPages, AutomaticUploadOpensTheFtpPageWhenNoServerIsSet)
{
    // The rows vary the server set beforehand and the button that closes the FTP page. After OK
    // the label shows the server from the page; after Cancel it shows "none", although the
    // scripted reply carries a server, because values that come with button 2 must be ignored.
    struct Case {
        const char* name;
        QString server;
        int ftpButton;
        int ftpRuns;
        QString shownServer;
    };
    const Case cases[] = {
        {"no server, FTP page OK", QString(), 1, 1, QStringLiteral("ftp.example.org")},
        {"no server, FTP page cancelled", QString(), 2, 1, QStringLiteral("none")},
        {"a server", QStringLiteral("old.example.org"), 1, 0, QStringLiteral("old.example.org")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingUrls urls;
        ScriptedDialogs dialogs;
        // Queued in every round, also where the FTP page must not open. There the answer simply
        // stays unused and ftpRuns is 0.
        dialogs.answers.push_back({c.ftpButton, FtpValues("ftp.example.org", "shows", "dj", "pw")});
        CPublishPublishingDlg page(nullptr, dialogs.factory, urls.opener);
        page.m_ftpServer = c.server;
        page.OnInitDialog();
        auto* box = Child<QCheckBox>(page, CPublishPublishingDlg::kIdAutoUpload);
        auto* configure = Child<QPushButton>(page, CPublishPublishingDlg::kIdConfigure);
        auto* server = Child<QLabel>(page, CPublishPublishingDlg::kIdFtpServer);
        EXPECT_FALSE(box->isChecked());
        EXPECT_FALSE(configure->isEnabled());
        EXPECT_FALSE(server->isEnabled());

        box->click();
        // Enabled even when the FTP page was cancelled: the tick stays, and "Configure..." is then
        // the way to enter a server later.
        EXPECT_TRUE(configure->isEnabled());
        EXPECT_TRUE(server->isEnabled());
        EXPECT_EQ(int(dialogs.runs.size()), c.ftpRuns);
        EXPECT_EQ(server->text(), c.shownServer);

        box->click();
        EXPECT_FALSE(configure->isEnabled());
        EXPECT_FALSE(server->isEnabled());
        // The second click unticks the box, so the number of runs must not have grown. Only
        // ticking may open the FTP page.
        EXPECT_EQ(int(dialogs.runs.size()), c.ftpRuns);
    }
}

// Both rounds script the same new account and differ only in the button, so the Cancel round shows
// that the button decides and not the presence of values. The publishing page holds the account in
// its members between the two dialogs; the label has to follow the server member in either case.
TEST(PublishPages, ConfigureHandsTheAccountToTheFtpPageAndTakesItBackOnOk)
{
    for (const int button : {1, 2}) {
        SCOPED_TRACE(button);
        RecordingUrls urls;
        ScriptedDialogs dialogs;
        dialogs.answers.push_back({button, FtpValues("new.example.org", "pod", "me", "secret2")});
        CPublishPublishingDlg page(nullptr, dialogs.factory, urls.opener);
        page.m_autoUpload = TRUE;
        page.m_ftpServer = QStringLiteral("old.example.org");
        page.m_ftpFolder = QStringLiteral("shows");
        page.m_ftpUser = QStringLiteral("dj");
        page.m_ftpPassword = QStringLiteral("secret1");
        page.OnInitDialog();
        EXPECT_TRUE(Child<QCheckBox>(page, CPublishPublishingDlg::kIdAutoUpload)->isChecked());
        EXPECT_TRUE(Child<QPushButton>(page, CPublishPublishingDlg::kIdConfigure)->isEnabled());
        Child<QPushButton>(page, CPublishPublishingDlg::kIdConfigure)->click();
        ASSERT_EQ(dialogs.runs.size(), 1u);
        EXPECT_EQ(dialogs.runs[0].first, kDialogPublishFtp);
        // The stored account goes in whole, password included, so the FTP page can open filled in
        // and the user need not type it again.
        EXPECT_EQ(dialogs.runs[0].second, FtpValues("old.example.org", "shows", "dj", "secret1"));
        const bool ok = button == 1;
        EXPECT_EQ(page.m_ftpServer, ok ? "new.example.org" : "old.example.org");
        EXPECT_EQ(page.m_ftpFolder, ok ? "pod" : "shows");
        EXPECT_EQ(page.m_ftpUser, ok ? "me" : "dj");
        EXPECT_EQ(page.m_ftpPassword, ok ? "secret2" : "secret1");
        EXPECT_EQ(Child<QLabel>(page, CPublishPublishingDlg::kIdFtpServer)->text(), page.m_ftpServer);
    }
}

TEST(PublishPages, BrowsePutsTheChosenFolderIntoTheStagingFolder)
{
    // The last row is the edge case: the browser closes with OK but names no folder. The empty
    // result must not wipe the field, so "/home/dj" stays, the same as after Cancel.
    const std::tuple<int, QString, QString> cases[] = {
        {1, QStringLiteral("/music/podcasts"), QStringLiteral("/music/podcasts")},
        {2, QStringLiteral("/music/podcasts"), QStringLiteral("/home/dj")},
        {1, QString(), QStringLiteral("/home/dj")},
    };
    for (const auto& [button, chosen, shown] : cases) {
        RecordingUrls urls;
        ScriptedDialogs dialogs;
        dialogs.answers.push_back({button, {{QStringLiteral("folder"), chosen}}});
        CPublishPublishingDlg page(nullptr, dialogs.factory, urls.opener);
        page.m_stagingFolder = QStringLiteral("/home/dj");
        page.OnInitDialog();
        Child<QPushButton>(page, CPublishPublishingDlg::kIdBrowse)->click();
        ASSERT_EQ(dialogs.runs.size(), 1u);
        EXPECT_EQ(dialogs.runs[0].first, QStringLiteral("FolderBrowser"));
        EXPECT_EQ(dialogs.runs[0].second.value("title").toString(),
                  QStringLiteral("Add Folder and Sub folders to the Library"));
        // The browser has to open at the folder currently in the page, not at some fixed place.
        EXPECT_EQ(dialogs.runs[0].second.value("folder").toString(), QStringLiteral("/home/dj"));
        // The edit control is checked rather than m_stagingFolder, because the page moves its
        // fields to the members only when it is left with Next or Back.
        EXPECT_EQ(Child<QLineEdit>(page, CPublishPublishingDlg::kIdStagingFolder)->text(), shown);
    }
}

// Next and Back both copy the four edited controls to the members, so returning to an earlier page
// does not cost the user what was typed here. Only button 2 leaves the members as they were before
// the page opened.
TEST(PublishPages, PublishingPageTakesItsFieldsOnNextAndBack)
{
    for (const int button : {1, kPublishBackButton, 2}) {
        SCOPED_TRACE(button);
        RecordingUrls urls;
        ScriptedDialogs dialogs;
        CPublishPublishingDlg page(nullptr, dialogs.factory, urls.opener);
        page.m_stagingFolder = QStringLiteral("/home/dj");
        page.m_audioFileName = QStringLiteral("show.mp3");
        page.OnInitDialog();
        Child<QLineEdit>(page, CPublishPublishingDlg::kIdStagingFolder)->setText(QStringLiteral("/srv/pod"));
        Child<QLineEdit>(page, CPublishPublishingDlg::kIdAudioFile)->setText(QStringLiteral("ep2.mp3"));
        Child<QLineEdit>(page, CPublishPublishingDlg::kIdWebSite)->setText(QStringLiteral("https://pod.example.org"));
        Child<QCheckBox>(page, CPublishPublishingDlg::kIdAutoUpload)->setChecked(true);
        Child<QPushButton>(page, button)->click();
        EXPECT_EQ(page.result(), button);
        const bool kept = button != 2;
        EXPECT_EQ(page.m_stagingFolder, kept ? "/srv/pod" : "/home/dj");
        EXPECT_EQ(page.m_audioFileName, kept ? "ep2.mp3" : "show.mp3");
        EXPECT_EQ(page.m_webUrl, kept ? "https://pod.example.org" : "");
        EXPECT_EQ(page.m_autoUpload, kept ? TRUE : FALSE);
    }
}

// "Test" tries the account as typed (not as it was when the page opened) and reports the outcome.
TEST(PublishPages, FtpTestReportsTheEnginesAnswer)
{
    // The rows fix which number the user sees. S_OK is the only success, whatever the reply. A
    // failing result is shown itself, so 0x80041003 appears as "80041003" even though the server
    // replied 530. For any other success code the result would say nothing useful, so the reply is
    // shown: S_FALSE with 0x1f4 gives "1f4", in hex with no prefix or padding.
    struct Case {
        const char* name;
        HRESULT result;
        ULONG reply;
        const char* shownCode;  // nullptr: the success message
        PromptIcon icon;
    };
    const Case cases[] = {
        {"S_OK", S_OK, 226, nullptr, PromptIcon::Information},
        {"login denied", static_cast<HRESULT>(0x80041003u), 530, "80041003", PromptIcon::Warning},
        {"no connection", E_FAIL, 0, "80004005", PromptIcon::Warning},
        {"another success code", S_FALSE, 0x1f4, "1f4", PromptIcon::Warning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine engine;
        // The fake engine hands back this result and reply for the test call and keeps the account
        // it was given in ftpAccount.
        engine.ftpResult = c.result;
        engine.ftpReply = c.reply;
        RecordingPrompts prompts;
        RecordingUrls urls;
        CPublishFtpDlg page(&engine, prompts, urls.opener);
        // The members start with other values than the ones typed below. If the page tested its
        // members instead of the controls, "old.example.org" would reach the engine and the
        // account check would fail.
        page.m_server = QStringLiteral("old.example.org");
        page.m_password = QStringLiteral("old");
        page.OnInitDialog();
        EXPECT_EQ(Child<QLineEdit>(page, CPublishFtpDlg::kIdPassword)->echoMode(), QLineEdit::Password);
        Child<QLineEdit>(page, CPublishFtpDlg::kIdServer)->setText(QStringLiteral("127.0.0.1:2121"));
        Child<QLineEdit>(page, CPublishFtpDlg::kIdFolder)->setText(QStringLiteral("shows"));
        Child<QLineEdit>(page, CPublishFtpDlg::kIdUser)->setText(QStringLiteral("dj"));
        Child<QLineEdit>(page, CPublishFtpDlg::kIdPassword)->setText(QStringLiteral("pa ss"));
        Child<QPushButton>(page, CPublishFtpDlg::kIdTest)->click();

        // The order is server, folder, user, password. The port stays part of the server text, and
        // the space inside the password must arrive unchanged.
        const std::vector<CCVString> expected = {CCVString(u"127.0.0.1:2121"), CCVString(u"shows"), CCVString(u"dj"),
                                                 CCVString(u"pa ss")};
        EXPECT_EQ(engine.ftpAccount, expected);
        ASSERT_EQ(prompts.messages.size(), 1u);
        const QString text = c.shownCode
                                 ? QStringLiteral("Corvantide was unable to complete the FTP test. Please check your "
                                                  "settings and try again. Error code: %1.")
                                       .arg(QLatin1String(c.shownCode))
                                 : QStringLiteral("Corvantide has successfully tested your FTP settings.");
        EXPECT_EQ(prompts.messages[0].text, text);
        EXPECT_EQ(prompts.messages[0].icon, c.icon);
        // The test changes nothing the page returns.
        EXPECT_EQ(page.m_server, QStringLiteral("old.example.org"));
        EXPECT_EQ(page.m_password, QStringLiteral("old"));
    }
}

// With a null engine there is nothing to ask, so the click must neither crash nor claim an
// outcome: no message box at all.
TEST(PublishPages, FtpTestWithoutEngineDoesNothing)
{
    RecordingPrompts prompts;
    RecordingUrls urls;
    CPublishFtpDlg page(nullptr, prompts, urls.opener);
    page.OnInitDialog();
    Child<QPushButton>(page, CPublishFtpDlg::kIdTest)->click();
    EXPECT_TRUE(prompts.messages.empty());
}

// The user field is never edited and must come back as "dj" in both rounds. The password starts
// empty, so after Cancel it has to be empty again even though "pw" was typed.
TEST(PublishPages, FtpPageTakesTheEditsOnOkOnly)
{
    for (const int button : {1, 2}) {
        FakeEngine engine;
        RecordingPrompts prompts;
        RecordingUrls urls;
        CPublishFtpDlg page(&engine, prompts, urls.opener);
        page.m_server = QStringLiteral("a.example.org");
        page.m_user = QStringLiteral("dj");
        page.OnInitDialog();
        EXPECT_EQ(Child<QLineEdit>(page, CPublishFtpDlg::kIdServer)->text(), QStringLiteral("a.example.org"));
        Child<QLineEdit>(page, CPublishFtpDlg::kIdServer)->setText(QStringLiteral("b.example.org"));
        Child<QLineEdit>(page, CPublishFtpDlg::kIdPassword)->setText(QStringLiteral("pw"));
        Child<QPushButton>(page, button)->click();
        EXPECT_EQ(page.result(), button);
        EXPECT_EQ(page.m_server, button == 1 ? "b.example.org" : "a.example.org");
        EXPECT_EQ(page.m_password, button == 1 ? "pw" : "");
        EXPECT_EQ(page.m_user, QStringLiteral("dj"));
    }
}

// The registered pages exchange their values with the command under the settings' names.
TEST(PublishPages, RegisteredPagesAnswerCancelWithoutValues)
{
    FakeEngine engine;
    RecordingPrompts prompts;
    RecordingUrls urls;
    DialogFactory factory;
    // The engine is handed over as a callback rather than a pointer, so the pages can be
    // registered without an engine at hand.
    RegisterPublishDialogs(factory, [&engine]() -> IUnknown* { return &engine; }, prompts, urls.opener);
    // Each page is closed by the test as soon as it shows, with Cancel.
    for (const QString& name : {kDialogPublishChannel, kDialogPublishShow, kDialogPublishSettings, kDialogPublishFtp}) {
        SCOPED_TRACE(name.toStdString());
        QMetaObject::invokeMethod(
            qApp,
            [] {
                // The call is queued before Run and delivered once the dialog's own event loop is
                // going. By then the page is visible, so the search among the top level windows
                // finds it. Without the posted call Run would wait for a user who never comes.
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                        d->reject();
            },
            Qt::QueuedConnection);
        const DialogResult result = factory.Run(name, nullptr, FtpValues("s", "f", "u", "p"));
        // Rejecting a page yields button 2 and an empty map, although the page was opened with
        // four values. A caller that merges the returned map therefore changes nothing after
        // Cancel.
        EXPECT_EQ(result.button, 2);
        EXPECT_TRUE(result.values.isEmpty());
    }
}

// ---- the publish command

// Every file below the folder, as bytes.
std::vector<std::string> FileContents(const std::filesystem::path& folder)
{
    // The iterator is given an error code, so a folder that doesn't exist yields an empty list
    // instead of an exception.
    std::vector<std::string> contents;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec)) {
        if (!e.is_regular_file())
            continue;
        // Binary mode keeps the bytes as stored, which the search for encoded text needs.
        std::ifstream in(e.path(), std::ios::binary);
        contents.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return contents;
}

// True when a file below folder holds text in UTF-8 or in UTF-16 (either byte order).
bool FilesHold(const std::filesystem::path& folder, const QString& text)
{
    // The text is encoded three ways and looked for as raw bytes, at any offset. For the letter
    // U+00E9 that is C3 A9 in UTF-8, E9 00 in little endian and 00 E9 in big endian UTF-16.
    // Searching for only one form could miss a password written in another.
    const QByteArray utf8 = text.toUtf8();
    std::string le, be;
    for (const QChar c : text) {
        le += char(c.unicode() & 0xFF);
        le += char(c.unicode() >> 8);
        be += char(c.unicode() >> 8);
        be += char(c.unicode() & 0xFF);
    }
    // Files are searched one by one, so a match has to lie within a single file.
    for (const std::string& bytes : FileContents(folder))
        if (bytes.find(utf8.toStdString()) != std::string::npos || bytes.find(le) != std::string::npos ||
            bytes.find(be) != std::string::npos)
            return true;
    return false;
}

// One answer of a scripted wizard page: the page expected, its button and the values it edits.
struct PageStep {
    // The name is compared with the page that really opens, which makes the script a check of the
    // wizard's order as well as a source of answers.
    QString page;
    int button;
    QVariantMap edits;
};

// The engine manager over the fake engine with a mix manager and a player, the wizard's pages
// answered from a script, the progress dialog standing in for the user's wait, the settings in
// the test's own folders and the password in a memory store unless a case sets another.
class PublishCommandTest : public ::testing::Test {
protected:
    // Builds the manager last, once the settings key is open and the engine, pages and mix
    // callbacks are ready. Checks here are EXPECT and not ASSERT because ASSERT returns from the
    // function, which a constructor doesn't allow.
    PublishCommandTest()
    {
        EXPECT_EQ(OpenSettingsKey(u"Corvantide Engine Sprint 7"), 0);
        engine.Register(IID_IMixManager, static_cast<IMixManager*>(&mix));
        engine.Register(IID_IPlayer, static_cast<IPlayer*>(&player));
        for (const QString& name : {kDialogPublishChannel, kDialogPublishShow, kDialogPublishSettings})
            dialogs.Register(name, [this, name](QWidget*, const QVariantMap& values) { return Page(name, values); });
        // Stands in for the progress window. The status arrives as a void pointer and must be the
        // very object the export handed out. Running finish here plays the engine's part: the run
        // is complete, failed or cancelled before the dialog returns, so no test has to wait.
        dialogs.Register(QStringLiteral("Progress"), [this](QWidget*, const QVariantMap& values) {
            progressTitles << values.value("title").toString();
            auto* shown = static_cast<IProgressStatus*>(values.value("progress").value<void*>());
            EXPECT_EQ(shown, static_cast<IProgressStatus*>(status));
            if (finish)
                finish(*status);
            return DialogResult{1, {}};
        });
        mix.onGetMixLength = [this](LONGLONG* length) {
            *length = mixLength;
            return S_OK;
        };
        // Plays the export. It notes the path and settings, copies the entries of the publish list
        // and only then adds the page address, as the publishing run would. That order keeps
        // publishList to what the command passed in. A failing result returns before any status is
        // handed out, so no progress dialog can follow.
        mix.onExportMix = [this](const CCVString& path, const PLAYER_EXPORTSETTINGS* settings,
                                 IProgressStatus** progress) {
            exportPath = ToQString(path);
            exportSettings = *settings;
            publishList.clear();
            CIdBstrList* list = static_cast<CIdBstrList*>(settings->publishArg);
            if (list) {
                // Copied because the list belongs to the command and can't be relied on once the
                // call is over.
                publishList = list->m_entries;
                if (!pageUrl.isEmpty())
                    (void)list->Add(PUBLISH_PAGE_URL, ToCv(pageUrl));
            }
            // The settings are kept for later checks, so the copy must not hold on to a pointer
            // whose list may be gone by then.
            exportSettings.publishArg = nullptr;
            if (FAILED(exportResult))
                return exportResult;
            // The caller receives its own reference and has to release it. The fixture keeps a
            // separate one until its destructor, so the same status can serve several runs after a
            // Reset.
            status->AddRef();
            *progress = status;
            return exportResult;
        };
        mgr = std::make_unique<CCvEngineMgr>(prompts, urls.opener, dialogs, [this] { return static_cast<ICvEngine*>(&engine); });
        // The memory store replaces the keyring before any wizard run, so ordinary cases never
        // touch the desktop's real one.
        mgr->SetSecretStore(&secrets);
        int error = -1;
        EXPECT_TRUE(mgr->CreateEngine(nullptr, &error, FALSE));
        // Drops the calls made while the engine was being created, so the counts in a test begin
        // with its own actions.
        engine.Log().Clear();
    }
    ~PublishCommandTest() override
    {
        // The manager goes first, since it may hold references to the mix manager and the player.
        // Read any earlier, the counts below could still include them.
        mgr.reset();
        EXPECT_EQ(mix.References(), 0);
        EXPECT_EQ(player.References(), 0);
        status->Release();
        // Left over answers mean the wizard ended sooner than the script expected. Each test gets
        // this check without asking for it.
        EXPECT_TRUE(script.empty()) << script.size() << " page answers left";
    }

    // Records the page and the values it was opened with, then answers from the front of the
    // script. A page that is not the one expected records a failure and leaves the script as it
    // is, so the rest is reported again at the end of the test.
    DialogResult Page(const QString& name, const QVariantMap& values)
    {
        seen.emplace_back(name, values);
        DialogResult result;
        if (script.empty() || script.front().page != name) {
            ADD_FAILURE() << "unexpected page " << name.toStdString();
            return result;
        }
        result.button = script.front().button;
        result.values = script.front().edits;
        script.pop_front();
        return result;
    }
    void Script(const QString& page, int button, QVariantMap edits = {})
    {
        script.push_back({page, button, std::move(edits)});
    }
    // The three pages confirmed in turn, the publishing page with these edits.
    void ScriptThrough(QVariantMap publishingEdits = {})
    {
        // The edits travel with the last page only, even when they belong to another one. This
        // works because the command merges whatever a page returns into one set of values, so
        // tests can set any field in one place.
        Script(kDialogPublishChannel, 1);
        Script(kDialogPublishShow, 1);
        Script(kDialogPublishSettings, 1, std::move(publishingEdits));
    }
    // Counts exact matches of the recorded name; each comparison adds 0 or 1.
    int Calls(const std::string& name)
    {
        int n = 0;
        for (const std::string& call : engine.Log().Calls())
            n += call == name;
        return n;
    }
    QStringList MessageTexts() const
    {
        QStringList texts;
        for (const auto& m : prompts.messages)
            texts << m.text;
        return texts;
    }
    std::vector<LONG> ListIds() const
    {
        std::vector<LONG> ids;
        for (const auto& entry : publishList)
            ids.push_back(entry.first);
        return ids;
    }
    // A missing entry gives "(absent)", so it can be told from an entry whose text is empty.
    QString ListText(LONG id) const
    {
        for (const auto& entry : publishList)
            if (entry.first == id)
                return ToQString(entry.second);
        return QStringLiteral("(absent)");
    }
    // The fallback "(unset)" separates a setting that was never written from one written as empty.
    // The name is passed as its UTF-16 data, which stays valid for the length of the call.
    static QString Setting(const QString& name, const WCHAR* fallback = u"(unset)")
    {
        return ToQString(ReadSettingString(reinterpret_cast<const WCHAR*>(name.utf16()), fallback));
    }

    // First among the members, so the test's own folders are in place before the settings are
    // opened and outlast everything that writes to them.
    FrontEndFolders folders{"publish"};
    FakeEngine engine;
    FakeMixManager mix{engine.Log()};
    ScriptedPlayer player{engine.Log()};
    CProgressStatus* status = new CProgressStatus;
    // The default run simply succeeds; a test replaces this to make the upload fail or be
    // cancelled.
    std::function<void(IProgressStatus&)> finish = [](IProgressStatus& p) { p.SetComplete(); };
    DialogFactory dialogs;
    std::deque<PageStep> script;
    std::vector<std::pair<QString, QVariantMap>> seen;
    QStringList progressTitles;
    RecordingPrompts prompts;
    RecordingUrls urls;
    MemorySecretStore secrets;
    // One minute: the length counts in millionths of a second, as the space test's seconds times
    // 1000000 shows.
    LONGLONG mixLength = 60LL * 1000000;
    HRESULT exportResult = S_OK;
    QString pageUrl;
    QString exportPath;
    PLAYER_EXPORTSETTINGS exportSettings;
    std::vector<std::pair<LONG, CCVString>> publishList;
    // Declared last because it works on the prompts, the opener and the dialogs above, which must
    // exist before it and outlive it.
    std::unique_ptr<CCvEngineMgr> mgr;
};

// Walks every way of leaving the wizard early, also after going back. All walks share one settings
// store and one secret store, so something written by an early walk would still be found by a
// later one.
TEST_F(PublishCommandTest, CancelOnAnyPageWritesNothing)
{
    const std::vector<std::vector<std::pair<QString, int>>> walks = {
        {{kDialogPublishChannel, 2}},
        {{kDialogPublishChannel, 1}, {kDialogPublishShow, 2}},
        {{kDialogPublishChannel, 1}, {kDialogPublishShow, 1}, {kDialogPublishSettings, 2}},
        {{kDialogPublishChannel, 1}, {kDialogPublishShow, kPublishBackButton}, {kDialogPublishChannel, 2}},
        {{kDialogPublishChannel, 1}, {kDialogPublishShow, 1}, {kDialogPublishSettings, kPublishBackButton},
         {kDialogPublishShow, 2}},
    };
    for (size_t i = 0; i < walks.size(); ++i) {
        SCOPED_TRACE(i);
        // Each step returns edits, the cancelled one as well. That puts values in the wizard's
        // hands in every walk, so finding the settings unset proves they were dropped and not just
        // never entered.
        for (const auto& [page, button] : walks[i])
            Script(page, button,
                   {{kPublishChannelTitleValue, "Edited"}, {kPublishFtpServerValue, "ftp.example.org"},
                    {kPublishFtpPasswordValue, "pw"}});
        mgr->PublishPodcast();
        EXPECT_TRUE(script.empty());
        EXPECT_EQ(Calls("ExportMix"), 0);
        EXPECT_EQ(Setting(kPublishChannelTitleValue), QStringLiteral("(unset)"));
        EXPECT_EQ(Setting(kPublishFtpServerValue), QStringLiteral("(unset)"));
        QString kept;
        // The user is empty because no step enters one. S_FALSE is the store's answer for "nothing
        // kept", as opposed to an error.
        EXPECT_EQ(secrets.Lookup("ftp.example.org", "", &kept), S_FALSE);
        EXPECT_TRUE(prompts.messages.empty());
    }
}

// The pages start from the settings' defaults; going back and forth hands each page what was
// entered before.
TEST_F(PublishCommandTest, BackAndNextKeepTheFieldsEntered)
{
    // The script visits channel, show, settings, show, channel, show, settings. That is seven
    // pages, with seen[4] the second visit to the first page, after edits on three different
    // pages. Two of these edits were made on pages left with Back.
    Script(kDialogPublishChannel, 1, {{kPublishChannelTitleValue, "Night Shift"}});
    Script(kDialogPublishShow, 1, {{kPublishShowTitleValue, "Episode 7"}});
    Script(kDialogPublishSettings, kPublishBackButton, {{kPublishAudioFileValue, "ep7.mp3"}});
    Script(kDialogPublishShow, kPublishBackButton, {{kPublishShowDescriptionValue, "Deep cuts"}});
    Script(kDialogPublishChannel, 1);
    Script(kDialogPublishShow, 1);
    Script(kDialogPublishSettings, 1);
    mgr->PublishPodcast();
    ASSERT_EQ(seen.size(), 7u);

    // The first page already receives the values of all pages, not just its own, which is why
    // defaults of the publishing page such as the file names can be read here.
    const QVariantMap& first = seen[0].second;
    EXPECT_EQ(first.value(kPublishChannelTitleValue).toString(), QString());
    EXPECT_EQ(first.value(kPublishAudioFileValue).toString(), QStringLiteral("show.mp3"));
    EXPECT_EQ(first.value(kPublishFeedFileValue).toString(), QStringLiteral("feed.xml"));
    EXPECT_EQ(first.value(kPublishPageFileValue).toString(), QStringLiteral("show.html"));
    EXPECT_EQ(first.value(kPublishFormatValue).toInt(), 8);
    EXPECT_FALSE(first.value(kPublishAutoUploadValue).toBool());
    EXPECT_EQ(first.value(kPublishStagingFolderValue).toString(), GetMyDocumentsFolder());
    EXPECT_TRUE(QDir(GetMyDocumentsFolder()).exists());

    const QVariantMap& again = seen[4].second;
    EXPECT_EQ(again.value(kPublishChannelTitleValue).toString(), QStringLiteral("Night Shift"));
    EXPECT_EQ(again.value(kPublishShowTitleValue).toString(), QStringLiteral("Episode 7"));
    EXPECT_EQ(again.value(kPublishShowDescriptionValue).toString(), QStringLiteral("Deep cuts"));
    EXPECT_EQ(again.value(kPublishAudioFileValue).toString(), QStringLiteral("ep7.mp3"));
    // Going back and forth must still end in one export, started only when the last page is
    // confirmed.
    EXPECT_EQ(Calls("ExportMix"), 1);
    EXPECT_EQ(ListText(PUBLISH_CHANNEL_TITLE), QStringLiteral("Night Shift"));
    EXPECT_EQ(ListText(PUBLISH_AUDIO_FILE_NAME), QStringLiteral("ep7.mp3"));
}

// The run gets the twelve wizard values, and the FTP account only with automatic upload; the
// export request carries the show; the staging folder and file name of the same run make the path.
TEST_F(PublishCommandTest, RunIsHandedTheWizardsValues)
{
    // The round without upload comes first. It still enters an FTP account, so the absent entries
    // 13 to 16 follow from the upload choice and not from empty fields.
    for (const bool upload : {false, true}) {
        SCOPED_TRACE(upload);
        Script(kDialogPublishChannel, 1,
               {{kPublishChannelTitleValue, "Night Shift"}, {kPublishChannelDescriptionValue, "Mixes"},
                {kPublishChannelLinkValue, "https://pod.example.org"}, {kPublishCopyrightValue, "(c) DJ"},
                {kPublishEmailValue, "dj@example.org"}});
        Script(kDialogPublishShow, 1, {{kPublishShowTitleValue, "Episode 7"}, {kPublishShowDescriptionValue, "Deep"}});
        Script(kDialogPublishSettings, 1,
               {{kPublishStagingFolderValue, QString::fromStdString(folders.Root())},
                {kPublishAudioFileValue, "ep7.mp3"}, {kPublishFeedFileValue, "pod.xml"},
                {kPublishPageFileValue, "ep7.html"}, {kPublishWebUrlValue, "https://pod.example.org/"},
                {kPublishAutoUploadValue, upload}, {kPublishFormatValue, 9},
                {kPublishFtpServerValue, "ftp.example.org"}, {kPublishFtpFolderValue, "shows"},
                {kPublishFtpUserValue, "dj"}, {kPublishFtpPasswordValue, "s3cret"}});
        mgr->PublishPodcast();

        std::vector<LONG> ids;
        // Builds 1 to 12, or 1 to 16 with upload. Comparing the whole vector checks the order of
        // the entries and rules out duplicates as well as gaps.
        for (LONG id = 1; id <= (upload ? 16 : 12); ++id)
            ids.push_back(id);
        EXPECT_EQ(ListIds(), ids);
        const std::pair<LONG, const char*> texts[] = {
            {1, "Night Shift"}, {2, "Mixes"}, {3, "https://pod.example.org"}, {4, "(c) DJ"},
            {5, "dj@example.org"}, {6, "Episode 7"}, {7, "Deep"}, {9, "ep7.mp3"}, {10, "pod.xml"},
            {11, "ep7.html"}, {12, "https://pod.example.org/"}};
        for (const auto& [id, text] : texts)
            EXPECT_EQ(ListText(id), QString::fromUtf8(text)) << id;
        // Kept out of the table above because the folder is only known at run time.
        EXPECT_EQ(ListText(8), QString::fromStdString(folders.Root()));
        EXPECT_EQ(ListText(13), upload ? "ftp.example.org" : "(absent)");
        EXPECT_EQ(ListText(14), upload ? "shows" : "(absent)");
        EXPECT_EQ(ListText(15), upload ? "dj" : "(absent)");
        EXPECT_EQ(ListText(16), upload ? "s3cret" : "(absent)");

        EXPECT_EQ(exportPath, QString::fromStdString(folders.Root()) + "/ep7.mp3");
        EXPECT_EQ(exportSettings.cbSize, 88u);
        EXPECT_EQ(exportSettings.typeId, 3);
        EXPECT_EQ(exportSettings.formatId, 9);
        EXPECT_EQ(exportSettings.publish, 1);
        EXPECT_EQ(exportSettings.perTrack, 0);
        EXPECT_EQ(exportSettings.splitAtMarkers, 0);
        // The exported file is tagged from the wizard's fields: the show title becomes the title,
        // the channel title the artist and the show description the album.
        EXPECT_EQ(ToQString(exportSettings.title), QStringLiteral("Episode 7"));
        EXPECT_EQ(ToQString(exportSettings.artist), QStringLiteral("Night Shift"));
        EXPECT_EQ(ToQString(exportSettings.album), QStringLiteral("Deep"));
        EXPECT_EQ(progressTitles, QStringList{QStringLiteral("Publishing Your Podcast")});
        progressTitles.clear();

        // Written back whatever the upload choice, the FTP account included.
        EXPECT_EQ(Setting(kPublishChannelTitleValue), QStringLiteral("Night Shift"));
        EXPECT_EQ(Setting(kPublishAudioFileValue), QStringLiteral("ep7.mp3"));
        EXPECT_EQ(Setting(kPublishFtpServerValue), QStringLiteral("ftp.example.org"));
        EXPECT_EQ(Setting(kPublishFtpUserValue), QStringLiteral("dj"));
        EXPECT_EQ(ReadSettingDword(u"Publishing Format", 0), 9u);
        // The fallback is the opposite of the value expected, so a setting that was never written
        // can't pass. With upload on, a missing setting would read as false and fail.
        EXPECT_EQ(ReadSettingBool(u"Publishing Automatic Upload", !upload), upload ? TRUE : FALSE);
        QString kept;
        // The password is kept even in the round without upload, under the server and user entered
        // in the same run.
        EXPECT_EQ(secrets.Lookup("ftp.example.org", "dj", &kept), S_OK);
        EXPECT_EQ(kept, QStringLiteral("s3cret"));
        EXPECT_FALSE(FilesHold(folders.Config(), QStringLiteral("s3cret")));
    }
}

// A staging folder chosen in the wizard is the folder of the same run's export.
TEST_F(PublishCommandTest, StagingFolderOfTheWizardSetsTheExportPath)
{
    // An older folder is stored first, so the test can tell whether the path comes from the
    // settings read at the start or from the wizard's answer.
    ASSERT_EQ(WriteSettingString(u"Publishing Staging Folder", u"/old/place"), 0);
    ScriptThrough({{kPublishStagingFolderValue, QString::fromStdString(folders.Home()) + "/"}});
    mgr->PublishPodcast();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].second.value(kPublishStagingFolderValue).toString(), QStringLiteral("/old/place"));
    // The folder was entered with a trailing slash, and the path must still have a single one
    // before the file name. The setting keeps the text as entered, slash included.
    EXPECT_EQ(exportPath, QString::fromStdString(folders.Home()) + "/show.mp3");
    EXPECT_EQ(Setting(kPublishStagingFolderValue), QString::fromStdString(folders.Home()) + "/");
}

// The outcome of the run: what the user is told, what opens, and EndExport every time.
TEST_F(PublishCommandTest, OutcomeMessagesAndTheShowPage)
{
    // start is what the export call returns, finish is what happens while the progress dialog is
    // up, and visit answers the question about the show page. The file and script addresses get a
    // Yes too: the question appears, but the opener's address checks keep the launcher from being
    // called.
    struct Case {
        const char* name;
        HRESULT start;
        std::function<void(IProgressStatus&)> finish;
        QString pageUrl;
        PromptAnswer visit;
        QStringList messages;
        QStringList opened;
    };
    const auto complete = [](IProgressStatus& p) { p.SetComplete(); };
    const QString visit = FrontEndString(IDS_PUBLISH_DONE_VISIT);
    const Case cases[] = {
        {"done, visit", S_OK, complete, "https://pod.example.org/ep7.html", PromptAnswer::Yes, {visit},
         {"https://pod.example.org/ep7.html"}},
        {"done, no visit", S_OK, complete, "https://pod.example.org/ep7.html", PromptAnswer::No, {visit}, {}},
        {"done, no page address", S_OK, complete, QString(), PromptAnswer::Yes, {visit}, {}},
        {"done, a page address that is no web address", S_OK, complete, "file:///etc/passwd", PromptAnswer::Yes,
         {visit}, {}},
        {"done, a script address", S_OK, complete, "javascript:alert(1)", PromptAnswer::Yes, {visit}, {}},
        {"upload failed", S_OK, [](IProgressStatus& p) { p.SetError(static_cast<HRESULT>(0x80041003u)); }, QString(),
         PromptAnswer::Ok, {FrontEndFormat(IDS_PUBLISH_FAILED, 0x80041003u)}, {}},
        {"cancelled", S_OK, [](IProgressStatus& p) { p.RequestCancel(); p.SetError(E_ABORT); }, QString(),
         PromptAnswer::Ok, {}, {}},
        {"export did not start", E_FAIL, complete, QString(), PromptAnswer::Ok, {FrontEndString(IDS_EXPORT_FAILED)},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)status->Reset();
        engine.Log().Clear();
        prompts.messages.clear();
        urls.opened.clear();
        // These members are read by the callbacks installed in the constructor, so setting them
        // here is enough to shape the next run.
        exportResult = c.start;
        finish = c.finish;
        pageUrl = c.pageUrl;
        // Assigned and not appended, so an answer left unused by the round before, as after a
        // cancelled run, can't answer this one's box.
        prompts.answers = {c.visit};
        // The case name doubles as the show title, which gives every round a different value to
        // find in the settings. An old value from the round before would not match.
        ScriptThrough({{kPublishShowTitleValue, c.name}});
        mgr->PublishPodcast();
        EXPECT_EQ(MessageTexts(), c.messages);
        EXPECT_EQ(urls.opened, c.opened);
        // Exactly one call per run, even when the export did not start, so a failed start is
        // cleaned up as well and nothing is ended twice.
        EXPECT_EQ(Calls("EndExport"), 1);
        // The progress dialog belongs to a started export only. With E_FAIL from the start there
        // is no status to show, so its list stays empty.
        EXPECT_EQ(progressTitles.size(), SUCCEEDED(c.start) ? 1 : 0);
        progressTitles.clear();
        // The settings are written after every run, whatever its outcome.
        EXPECT_EQ(Setting(kPublishShowTitleValue), QString::fromUtf8(c.name));
    }
    ASSERT_FALSE(prompts.messages.empty());
}

// Covers the buttons and icons that the text comparison of the outcome test leaves out. The
// messages of both runs gather in one list, so index 0 is the success question and index 1 the
// warning.
TEST_F(PublishCommandTest, SuccessAsksWithInformationIconAndFailureWarns)
{
    prompts.answers = {PromptAnswer::No};
    ScriptThrough();
    mgr->PublishPodcast();
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].buttons, PromptButtons::YesNo);
    EXPECT_EQ(prompts.messages[0].icon, PromptIcon::Information);

    (void)status->Reset();
    finish = [](IProgressStatus& p) { p.SetError(E_FAIL); };
    ScriptThrough();
    mgr->PublishPodcast();
    ASSERT_EQ(prompts.messages.size(), 2u);
    EXPECT_EQ(prompts.messages[1].icon, PromptIcon::Warning);
}

// The disk space check uses the bit rate of the chosen format, or 131072 bit/s for a format the
// player does not list: the mix is long enough to fill the disk four times over at 16 times
// the default rate, and a quarter of it at the default rate.
TEST_F(PublishCommandTest, SpaceCheckUsesTheChosenFormatsBitRate)
{
    const std::filesystem::space_info space = std::filesystem::space(folders.Root());
    // Free bytes times 8, over 131072 bit/s, is the playing time that would fill the disk; a
    // quarter is used. With 64 GiB free that is 4194304 s, so 1048576 s. At the default rate the
    // export then needs 16 GiB and fits; at 16 times the rate it needs 256 GiB and does not.
    const ULONGLONG seconds = space.available * 8 / 131072 / 4;
    // The two bounds guard the arithmetic: at least 64 KiB must be free for a length above zero,
    // and the seconds must stay below the 32 bit limit, which holds up to 256 TiB of free space.
    ASSERT_GT(seconds, 0u);
    ASSERT_LT(seconds, 0xFFFFFFFFull);
    mixLength = LONGLONG(seconds) * 1000000;
    // Replaces the default formats, so 21 is listed at 2097152 bit/s and 22 is unknown to the
    // player and falls back to the default rate.
    player.formats = {{21, QStringLiteral("fast"), 131072 * 16}};
    struct Case {
        int format;
        bool low;
    };
    for (const Case c : {Case{21, true}, Case{22, false}}) {
        SCOPED_TRACE(c.format);
        engine.Log().Clear();
        prompts.messages.clear();
        (void)status->Reset();
        // No serves both cases: it declines to go on when space is low, which stops the export,
        // and declines the visit after a finished run.
        prompts.answers = {PromptAnswer::No};
        ScriptThrough({{kPublishStagingFolderValue, QString::fromStdString(folders.Root())},
                       {kPublishFormatValue, c.format}});
        mgr->PublishPodcast();
        EXPECT_EQ(Calls("ExportMix"), c.low ? 0 : 1);
        ASSERT_EQ(prompts.messages.size(), 1u);
        EXPECT_EQ(prompts.messages[0].text,
                  c.low ? FrontEndString(IDS_EXPORT_DISK_SPACE_LOW) : FrontEndString(IDS_PUBLISH_DONE_VISIT));
        // The chosen format is saved in both cases, also when the run stopped at the space
        // warning.
        EXPECT_EQ(ReadSettingDword(u"Publishing Format", 0), DWORD(c.format));
    }
}

// Uses a second manager over an engine with nothing registered and a dialog factory without pages.
// Both entry points are tried: the run itself has to report E_FAIL, and the command must return
// quietly before asking the user anything.
TEST_F(PublishCommandTest, RunWithoutMixManagerFails)
{
    FakeEngine bare;
    DialogFactory none;
    CCvEngineMgr other(prompts, urls.opener, none, [&bare] { return static_cast<ICvEngine*>(&bare); });
    int error = 0;
    ASSERT_TRUE(other.CreateEngine(nullptr, &error, FALSE));
    CIdBstrList list;
    EXPECT_EQ(other.RunPublish(8, "/tmp/show.mp3", &list, "t", "c", "d"), E_FAIL);
    other.PublishPodcast();  // no mix manager: no page opens
    EXPECT_TRUE(prompts.messages.empty());
}

// The password comes from the store by server and user, goes back there, never into the
// settings; an emptied password forgets the one kept.
TEST_F(PublishCommandTest, PasswordLivesInTheSecretStoreOnly)
{
    // Server and user are the key to the stored password, so both have to be in the settings for
    // the command to look it up when the wizard starts.
    ASSERT_EQ(WriteSettingString(u"FTP Server", u"ftp.example.org"), 0);
    ASSERT_EQ(WriteSettingString(u"FTP Username", u"dj"), 0);
    ASSERT_EQ(secrets.Store("ftp.example.org", "dj", "Kept-\u00e9-Password"), S_OK);
    // The user changes in the same run as the password. The new password must be filed under
    // "dj2", the name entered, and not under the "dj" the wizard began with. The accented letter
    // makes the three encodings searched for in the files differ.
    ScriptThrough({{kPublishFtpUserValue, "dj2"}, {kPublishFtpPasswordValue, "Typed-\u00e9-Password"}});
    mgr->PublishPodcast();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].second.value(kPublishFtpPasswordValue).toString(), QStringLiteral("Kept-\u00e9-Password"));
    QString kept;
    EXPECT_EQ(secrets.Lookup("ftp.example.org", "dj2", &kept), S_OK);
    EXPECT_EQ(kept, QStringLiteral("Typed-\u00e9-Password"));
    EXPECT_FALSE(FilesHold(folders.Config(), QStringLiteral("Typed-\u00e9-Password")));
    EXPECT_FALSE(FilesHold(folders.Config(), QStringLiteral("Kept-\u00e9-Password")));
    // The setting is checked both as binary and as text, so a password stored under this name in
    // either form would be noticed.
    EXPECT_EQ(ReadSettingBinary(u"FTP Password"), nullptr);
    EXPECT_EQ(Setting(QStringLiteral("FTP Password")), QStringLiteral("(unset)"));

    // The next run finds it under the new user; emptying it forgets it.
    seen.clear();
    // Only the password is edited; server and user come from the settings the first run wrote. An
    // empty password has to remove the entry, so the lookup then answers S_FALSE rather than S_OK
    // with empty text.
    ScriptThrough({{kPublishFtpPasswordValue, QString()}});
    mgr->PublishPodcast();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].second.value(kPublishFtpPasswordValue).toString(), QStringLiteral("Typed-\u00e9-Password"));
    EXPECT_EQ(secrets.Lookup("ftp.example.org", "dj2", &kept), S_FALSE);
    // One visit question for each run and nothing else: a store that works causes no notice about
    // the keyring.
    EXPECT_EQ(MessageTexts(), QStringList(2, FrontEndString(IDS_PUBLISH_DONE_VISIT)));
}

// A store that cannot keep secrets: nothing kept, the user told once, the wizard asks again.
class NoServiceStore final : public ISecretStoreUi {
public:
    HRESULT Store(const QString&, const QString&, const QString&) override
    {
        // Counts the attempts, so a test can tell "tried and failed" from "not tried again".
        ++stores;
        return ISecretStore::kHrNoSecretService;
    }
    HRESULT Lookup(const QString&, const QString&, QString* secret) override
    {
        // The output is emptied before the error is returned, so no earlier text in the caller's
        // string can pass for a password.
        secret->clear();
        return ISecretStore::kHrNoSecretService;
    }
    HRESULT Clear(const QString&, const QString&) override { return ISecretStore::kHrNoSecretService; }
    int stores = 0;
};

// Two runs under one manager, because the notice is limited to one for its lifetime and a single
// run could not show that. A failing store must not spoil the rest: both runs publish and the
// other FTP settings are still written.
TEST_F(PublishCommandTest, WithoutKeyringThePasswordIsNotKeptAndTheUserIsToldOnce)
{
    NoServiceStore none;
    mgr->SetSecretStore(&none);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        seen.clear();
        (void)status->Reset();
        prompts.answers = {PromptAnswer::No};
        ScriptThrough({{kPublishFtpServerValue, "ftp.example.org"}, {kPublishFtpUserValue, "dj"},
                       {kPublishFtpPasswordValue, "pw-4711"}});
        mgr->PublishPodcast();
        ASSERT_EQ(seen.size(), 3u);
        // In the second run this shows that the password typed in the first one was not carried
        // over in memory either; the user has to enter it again.
        EXPECT_EQ(seen[0].second.value(kPublishFtpPasswordValue).toString(), QString());
    }
    // Storing is tried in every run, although the user hears of the failure just once.
    EXPECT_EQ(none.stores, 2);
    int told = 0;
    for (const auto& m : prompts.messages)
        told += m.text.contains(QStringLiteral("keyring")) ? 1 : 0;
    EXPECT_EQ(told, 1);
    EXPECT_EQ(prompts.messages.size(), 3u);  // two "visit the page?" questions and one notice
    EXPECT_FALSE(FilesHold(folders.Config(), QStringLiteral("pw-4711")));
    EXPECT_EQ(Setting(kPublishFtpServerValue), QStringLiteral("ftp.example.org"));
}

// ---- the desktop keyring

// The real keyring store under the publish command: the manager opens it itself.
class PublishKeyring : public PublishCommandTest {
protected:
    // Runs after the fixture's constructor, so the manager already exists with the memory store.
    // Without the environment variable the test body is skipped. Passing null takes the memory
    // store away, and the manager then opens the keyring itself.
    void SetUp() override
    {
        if (std::getenv("CV_TEST_SECRET_SERVICE") == nullptr)
            GTEST_SKIP() << "no private secret service: run through run-with-keyring.sh (CTest does)";
        mgr->SetSecretStore(nullptr);
    }
};

// Goes through the whole round: the command stores the password, a second manager reads it back,
// and a separate store object confirms that it sits in the keyring under server and user and not
// in some state of the manager.
TEST_F(PublishKeyring, PasswordIsStoredAndReadBackThroughTheKeyring)
{
    const QString password = QStringLiteral("Keyring-\u00e9-Pass-9031");
    ScriptThrough({{kPublishFtpServerValue, "ftp.example.test"}, {kPublishFtpUserValue, "dj"},
                   {kPublishFtpPasswordValue, password}});
    mgr->PublishPodcast();
    EXPECT_EQ(prompts.messages.size(), 1u);  // only the "visit the page?" question

    // A later start of the program: a new manager finds it.
    mgr = std::make_unique<CCvEngineMgr>(prompts, urls.opener, dialogs, [this] { return static_cast<ICvEngine*>(&engine); });
    int error = 0;
    // The new manager is given no store at all, as in a normal start, so what it finds must come
    // from the keyring.
    ASSERT_TRUE(mgr->CreateEngine(nullptr, &error, FALSE));
    seen.clear();
    (void)status->Reset();
    // No edits: server and user come from the settings and the password from the keyring, which
    // needs both of them to find it.
    ScriptThrough();
    mgr->PublishPodcast();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].second.value(kPublishFtpPasswordValue).toString(), password);

    KeyringSecretStore keyring;
    QString kept;
    EXPECT_EQ(keyring.Lookup("ftp.example.test", "dj", &kept), S_OK);
    EXPECT_EQ(kept, password);
    EXPECT_FALSE(FilesHold(folders.Config(), password));
    // Removes the entry so that a repeated run in the same session doesn't find the password of
    // this one. S_OK also shows that the store can delete what it wrote.
    EXPECT_EQ(keyring.Clear("ftp.example.test", "dj"), S_OK);
}

// The counterpart of the fixture above: the same real store, but in a session where no secret
// service can be reached. It has its own environment variable, so neither group runs in the
// other's session by accident.
class PublishNoKeyring : public PublishCommandTest {
protected:
    void SetUp() override
    {
        if (std::getenv("CV_TEST_NO_SECRET_SERVICE") == nullptr)
            GTEST_SKIP() << "runs only with a bus address where nothing listens (CTest's PodcastWizardTests.WithoutKeyring)";
        mgr->SetSecretStore(nullptr);
    }
};

// The same expectations as with the scripted failing store, now with the error coming from the
// real keyring code.
TEST_F(PublishNoKeyring, PasswordIsNotKeptAndTheUserIsToldOnce)
{
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        seen.clear();
        (void)status->Reset();
        prompts.answers = {PromptAnswer::No};
        ScriptThrough({{kPublishFtpServerValue, "ftp.example.test"}, {kPublishFtpUserValue, "dj"},
                       {kPublishFtpPasswordValue, "NoKeyring-Pass-5521"}});
        mgr->PublishPodcast();
        ASSERT_EQ(seen.size(), 3u);
        // Nothing was kept by the run before, so the wizard opens with an empty password and no
        // error stops it.
        EXPECT_EQ(seen[0].second.value(kPublishFtpPasswordValue).toString(), QString());
    }
    // The order is visit question, notice, visit question: the notice follows the first run's
    // question, and the second run adds only its own. The notice names the error code, so a report
    // from a user tells why nothing was kept.
    ASSERT_EQ(prompts.messages.size(), 3u);
    EXPECT_TRUE(prompts.messages[1].text.contains(QStringLiteral("keyring")));
    EXPECT_TRUE(prompts.messages[1].text.contains(QStringLiteral("80040b01")));
    EXPECT_FALSE(FilesHold(folders.Config(), QStringLiteral("NoKeyring-Pass-5521")));
}

} // namespace
