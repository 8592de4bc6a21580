// The uploader's dialog and program, driven headless against loopback FTP servers; messages are
// answered by a recording prompt.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "CCVString.h"
#include "CCrashPostApp.h"
#include "CCrashPostDlg.h"
#include "CrashPostConfig.h"
#include "CrashPostTestSupport.h"
#include "EngineFolders.h"
#include "ICredentialStore.h"
#include "SettingsStore.h"
#include "Utf.h"

// fontconfig, loaded by Qt's offscreen platform, keeps caches it never frees.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer calls this hook by its fixed name and drops leaks whose stack matches the
    // pattern; other leaks are still reported.
    return "leak:libfontconfig.so\n";
}

namespace {

using namespace crashposttest;

// WaitUntil returns as soon as its condition holds, so a long bound costs time only when a test
// fails.
constexpr int kWaitMs = 60000; // bound on an upload's end or a failure's message

// Gives each test a fresh temporary home with a sendable dump in it, a credential store and a
// prompt that records. Tests either build the dialog themselves from Config, or write settings and
// run CCrashPostApp as the program does.
class CrashPostDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override
    {
        m_certs = SharedCertificates();
        // A fatal failure in SetUp keeps the test body from running, so the bodies use m_certs
        // without checking it.
        ASSERT_NE(m_certs, nullptr) << "openssl could not make the test certificates";
        m_root = m_home.Dir() + "/ftproot";
        fs::create_directories(m_root);
        CCVString dumps;
        GetCrashDumpFolder(&dumps);
        m_dumps = Utf16ToUtf8(dumps.View());
        fs::create_directories(m_dumps);
        // Spaces and '#' would need escaping in a URL; StoredFile expects the same name,
        // unchanged, on the server.
        m_dump = m_dumps + "/CvMix 2026-12-17 #1.dmp";
        // 204803 bytes: the odd length leaves a short last block for a buffer of any even size.
        m_bytes = PatternBytes(200 * 1024 + 3);
        WriteFile(m_dump, m_bytes);
    }

    // Starts a server that works in m_root. The caller must hold the pointer for as long as it
    // needs the server, since destroying it ends the process.
    std::unique_ptr<FtpTestServer> StartServer(FTP_SERVER_OPTIONS options)
    {
        if (options.mode == "tls")
            options.certPem = m_certs->serverPem;
        options.root = m_root;
        auto server = std::make_unique<FtpTestServer>(options, m_home.Dir() + "/server.log");
        // The port is 0 when the server did not start. EXPECT is used because ASSERT needs a
        // function that returns void.
        EXPECT_NE(server->Port(), 0u);
        return server;
    }
    // Starts from the settings, so values not replaced here keep their defaults when none were
    // written: user "corvantide", plain FTP not allowed. It also stores the password for that
    // user, so a test that changes the user afterwards has no password.
    CRASHPOST_CONFIG Config(unsigned port)
    {
        CRASHPOST_CONFIG config = ReadCrashPostConfig();
        config.upload.host = "127.0.0.1";
        config.upload.port = port;
        config.upload.caFile = m_certs->caFile;
        config.upload.connectTimeoutS = 20;
        config.upload.responseTimeoutS = 20;
        config.upload.lowSpeedTimeS = 40;
        config.supportEmail = "support@corvantide.example";
        m_credentials.Store("127.0.0.1", config.upload.user, "7secretpassword");
        return config;
    }
    std::string StoredFile() const { return m_root + "/CvMix 2026-12-17 #1.dmp"; }

    const TestCertificates* m_certs = nullptr;
    // Built before SetUp runs, so HOME and the XDG folders already point into the temporary home
    // when the dump folder is asked for. It also outlives the servers and dialogs local to a test
    // body.
    TempHome m_home;
    CMemoryCredentialStore m_credentials;
    CRecordingPrompt m_prompt;
    std::string m_root, m_dumps, m_dump, m_bytes;
};


// Finds the dialog that CCrashPostApp makes inside Run, to which the test holds no pointer. NULL
// when no such dialog is visible, so timer callbacks must check for it.
CCrashPostDlg* OpenDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<CCrashPostDlg*>(widget); dialog != nullptr && dialog->isVisible())
            return dialog;
    return nullptr;
}

TEST_F(CrashPostDialogTest, ProgramSendsOverFtpsShowsSuccessAndExitsZero)
{
    auto server = StartServer({});
    // The connection values come from the engine's settings; the password only from the store.
    ASSERT_EQ(OpenSettingsKey(u"Corvantide Engine Sprint 7"), 0);
    WriteSettingString(u"Crash Report Server", u"127.0.0.1");
    WriteSettingDword(u"Crash Report Port", server->Port());
    WriteSettingString(u"Crash Report CA File", Utf8ToUtf16(m_certs->caFile).c_str());
    WriteSettingDword(u"Crash Report Timeout", 20);
    CloseSettingsKey();
    // No user name was written above, so the default "corvantide" must be the key here for the
    // lookup to match.
    m_credentials.Store("127.0.0.1", "corvantide", "7secretpassword");

    bool clicked = false;
    QTimer clicker;
    // Run blocks while the dialog is open, so the click has to come from a timer inside its event
    // loop. The flag stops later ticks from clicking again while the dialog is still visible.
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        if (CCrashPostDlg* dialog = OpenDialog(); dialog != nullptr && !clicked) {
            clicked = true;
            EXPECT_EQ(dialog->PathEdit()->text().toStdString(), m_dump);
            dialog->SendButton()->click();
        }
    });
    clicker.start(10);
    std::string arg0 = "CrashPost", arg1 = m_dump, arg2 = "ignored";
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    CCrashPostApp app(&m_credentials, &m_prompt);
    EXPECT_EQ(app.Run(3, argv), 0);
    clicker.stop();

    EXPECT_TRUE(clicked);
    ASSERT_EQ(m_prompt.messages.size(), 1u);
    EXPECT_EQ(m_prompt.messages[0].kind, CRASHPOST_MESSAGE::Information);
    EXPECT_EQ(m_prompt.messages[0].text, CCrashPostDlg::SuccessText());
    // Compared inside EXPECT_TRUE so that a mismatch does not print 200 KB of binary data.
    EXPECT_TRUE(ReadFile(StoredFile()) == m_bytes);
    // IndexOf gives -1 for an absent entry, which would pass the order check below, so AUTH must
    // be shown to exist first. AUTH before USER means TLS was requested before the user name was
    // sent.
    ASSERT_GE(server->IndexOf("AUTH"), 0);
    EXPECT_LT(server->IndexOf("AUTH"), server->IndexOf("USER"));
}

// The server runs in plain mode and the configuration does not allow plain FTP, so each Send fails
// before login: no USER in the log and no file stored. The second round shows that Send works
// again after a failure.
TEST_F(CrashPostDialogTest, FailureMessageShowsOncePerSend)
{
    FTP_SERVER_OPTIONS options;
    options.mode = "plain";
    auto server = StartServer(options);
    CCrashPostDlg dialog(Config(server->Port()), m_dump, &m_credentials, &m_prompt);
    dialog.show();
    for (size_t attempt = 1; attempt <= 2; ++attempt) {
        ASSERT_TRUE(dialog.SendButton()->isEnabled());
        dialog.SendButton()->click();
        ASSERT_TRUE(WaitUntil([&] { return m_prompt.messages.size() >= attempt; }, kWaitMs));
        // Further timer ticks after the failure show nothing more.
        const int ticks = 5;
        for (int i = 0; i < ticks; ++i)
            dialog.OnTimer();
        ASSERT_EQ(m_prompt.messages.size(), attempt);
        EXPECT_EQ(m_prompt.messages.back().kind, CRASHPOST_MESSAGE::Failure);
        EXPECT_TRUE(m_prompt.messages.back().text.contains(QStringLiteral("support@corvantide.example")));
        EXPECT_TRUE(dialog.SendButton()->isEnabled());
        EXPECT_TRUE(dialog.isVisible());
    }
    EXPECT_FALSE(server->Logged("USER"));
    EXPECT_FALSE(fs::exists(StoredFile()));
}

TEST_F(CrashPostDialogTest, CancelDuringAThrottledUploadReenablesSendWithoutAMessage)
{
    FTP_SERVER_OPTIONS options;
    options.mode = "plain";
    options.throttleBytesPerS = 16 * 1024; // the 200 KB dump would take over ten seconds
    auto server = StartServer(options);
    CRASHPOST_CONFIG config = Config(server->Port());
    config.upload.allowPlainFtp = true;
    CCrashPostDlg dialog(config, m_dump, &m_credentials, &m_prompt);
    dialog.show();
    dialog.SendButton()->click();
    EXPECT_FALSE(dialog.SendButton()->isEnabled());
    // Three conditions place the cancel in mid-transfer: bytes have gone out, the bar has moved
    // from 0, so its return to 0 means something, and the upload has not finished.
    ASSERT_TRUE(WaitUntil([&] { return dialog.Uploader().GetSent() > 0; }, kWaitMs));
    ASSERT_TRUE(WaitUntil([&] { return dialog.ProgressBar()->value() > 0; }, kWaitMs));
    ASSERT_FALSE(dialog.Uploader().IsDone());

    dialog.CancelButton()->click();
    EXPECT_EQ(dialog.ProgressBar()->value(), 0);
    // One second is far less than the 12.5 seconds that 204803 bytes take at 16384 per second, so
    // a finished upload cannot be what enables the button.
    EXPECT_TRUE(WaitUntil([&] { return dialog.SendButton()->isEnabled(); }, 1000));
    // Past the point where a result would have been shown.
    for (int i = 0; i < 3; ++i)
        dialog.OnTimer();
    EXPECT_TRUE(m_prompt.messages.empty());
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(CrashPostDialogTest, SilentServerFailsWithinTheTimeoutAndCancelWorksWhileConnecting)
{
    FTP_SERVER_OPTIONS options;
    options.mode = "mute";
    auto server = StartServer(options);
    CRASHPOST_CONFIG config = Config(server->Port());
    config.upload.connectTimeoutS = 2;
    config.upload.responseTimeoutS = 2;
    {
        CCrashPostDlg dialog(config, m_dump, &m_credentials, &m_prompt);
        dialog.show();
        dialog.SendButton()->click();
        ASSERT_TRUE(WaitUntil([&] { return !m_prompt.messages.empty(); }, kWaitMs));
        EXPECT_EQ(m_prompt.messages[0].kind, CRASHPOST_MESSAGE::Failure);
    }
    m_prompt.messages.clear();
    // At 600 seconds neither limit can run out within the 60 seconds of kWaitMs, so a timeout of
    // either kind cannot stand in for the cancel.
    config.upload.connectTimeoutS = 600;
    config.upload.responseTimeoutS = 600;
    CCrashPostDlg dialog(config, m_dump, &m_credentials, &m_prompt);
    dialog.show();
    dialog.SendButton()->click();
    // The log still holds what the first dialog's attempt left there, so a single line would not
    // show that the second one has connected.
    ASSERT_TRUE(WaitUntil([&] { return server->Log().size() >= 2; }, kWaitMs));
    dialog.CancelButton()->click();
    EXPECT_TRUE(WaitUntil([&] { return dialog.SendButton()->isEnabled(); }, kWaitMs));
    EXPECT_TRUE(m_prompt.messages.empty());
}

TEST_F(CrashPostDialogTest, RefusedPathsKeepSendDisabledAndConnectNowhere)
{
    auto server = StartServer({});
    const CRASHPOST_CONFIG config = Config(server->Port());
    // The file really exists, so the refusal is due to the line break in its name and not to a
    // missing file.
    WriteFile(m_dumps + "/a\r\nb.dmp", "x");
    fs::create_symlink(m_dump, m_dumps + "/link.dmp");
    WriteFile(m_home.Dir() + "/outside.dmp", "x");
    // The quoted path is taken literally: its folder part begins with a quote character, cannot be
    // resolved, and the check gives OutsideFolder.
    const std::string refused[] = {m_dumps + "/a\r\nb.dmp", m_dumps + "/link.dmp", m_home.Dir() + "/outside.dmp", "",
                                   "\"" + m_dump + "\""};
    for (const std::string& path : refused) {
        CCrashPostDlg dialog(config, path, &m_credentials, &m_prompt);
        dialog.show();
        EXPECT_NE(dialog.PathCheck(), CRASHDUMP_PATH::Accepted) << path;
        EXPECT_FALSE(dialog.SendButton()->isEnabled());
        EXPECT_FALSE(dialog.ProblemLabel()->isHidden());
        EXPECT_FALSE(dialog.ProblemLabel()->text().isEmpty());
        // Called directly because click() does nothing on a disabled button; OnSend itself must
        // refuse the path too.
        dialog.OnSend();
        dialog.OnTimer();
        EXPECT_FALSE(dialog.Uploader().IsBusy());
        EXPECT_FALSE(dialog.SendButton()->isEnabled());
    }
    EXPECT_TRUE(m_prompt.messages.empty());
    EXPECT_FALSE(server->Logged("CONNECT"));
}

TEST_F(CrashPostDialogTest, NoServerOrNoPasswordSaysSoAndSendsNothing)
{
    auto server = StartServer({});
    CRASHPOST_CONFIG noServer = Config(server->Port());
    noServer.upload.host.clear();
    CRASHPOST_CONFIG noPassword = Config(server->Port());
    // Config stored a password only for the default user, so the lookup for this name finds none.
    noPassword.upload.user = "someone-else";
    for (const CRASHPOST_CONFIG& config : {noServer, noPassword}) {
        m_prompt.messages.clear();
        CCrashPostDlg dialog(config, m_dump, &m_credentials, &m_prompt);
        dialog.show();
        dialog.SendButton()->click();
        // Checked right after the click with no wait: the message must come from the click itself,
        // before any upload starts.
        ASSERT_EQ(m_prompt.messages.size(), 1u);
        EXPECT_EQ(m_prompt.messages[0].kind, CRASHPOST_MESSAGE::Information);
        EXPECT_FALSE(dialog.Uploader().IsBusy());
        EXPECT_TRUE(dialog.SendButton()->isEnabled());
    }
    EXPECT_FALSE(server->Logged("CONNECT"));
}

TEST_F(CrashPostDialogTest, ClosingMidUploadEndsTheProgram)
{
    FTP_SERVER_OPTIONS options;
    options.mode = "plain";
    options.throttleBytesPerS = 16 * 1024;
    auto server = StartServer(options);
    ASSERT_EQ(OpenSettingsKey(u"Corvantide Engine Sprint 7"), 0);
    WriteSettingString(u"Crash Report Server", u"127.0.0.1");
    WriteSettingDword(u"Crash Report Port", server->Port());
    WriteSettingBool(u"Crash Report Allow Plain FTP", true);
    CloseSettingsKey();
    m_credentials.Store("127.0.0.1", "corvantide", "7secretpassword");

    // Each tick does at most one step, so the close comes on a later tick than the click and only
    // once bytes have been sent.
    enum { kOpen, kSent, kClosed } step = kOpen;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        CCrashPostDlg* dialog = OpenDialog();
        if (dialog == nullptr)
            return;
        if (step == kOpen) {
            dialog->SendButton()->click();
            step = kSent;
        } else if (step == kSent && dialog->Uploader().GetSent() > 0) {
            dialog->close();
            step = kClosed;
        }
    });
    driver.start(10);
    std::string arg0 = "CrashPost", arg1 = m_dump;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    CCrashPostApp app(&m_credentials, &m_prompt);
    // Run returns only if closing the dialog also ends the event loop while the upload is
    // unfinished; the exit code is still 0 and no message is shown.
    EXPECT_EQ(app.Run(2, argv), 0);
    driver.stop();
    EXPECT_EQ(step, kClosed);
    EXPECT_TRUE(m_prompt.messages.empty());
}

} // namespace
