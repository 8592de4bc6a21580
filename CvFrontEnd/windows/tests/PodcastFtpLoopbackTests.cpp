// The FTP page's "Test" through the real engine and the real publishing module (Publish.so
// beside the test program) against an FTP server of the test's own on 127.0.0.1 (pyftpdlib),
// with the right and with a wrong password. The server speaks plain FTP, which the test's own
// settings allow.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CCvEngineMgr.h"
#include "CPublishFtpDlg.h"
#include "FrontEndFolders.h"
#include "SettingsStore.h"
#include "seams/UiPrompts.h"
#include "seams/UrlOpener.h"

extern char** environ;

namespace {

constexpr const char* kUser = "dj";
constexpr const char* kPassword = "Right-Pass-2718";
// How long the server may take to report its port, and how long it lives at most.
constexpr int kServerStartMs = 30000;
constexpr const char* kServerLifetimeS = "300";

// The server: started with its port reported on its standard output; it ends when the test
// closes its standard input (or when its lifetime runs out, should the test die).
class LoopbackFtpServer {
public:
    explicit LoopbackFtpServer(const std::string& home)
    {
        std::filesystem::create_directories(home);
        std::vector<std::string> args = {"/usr/bin/python3", CV_FTP_SERVER_SCRIPT, "--home", home, "--user", kUser,
                                         "--password", kPassword, "--lifetime", kServerLifetimeS};
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerStartMs);
        while (m_pid > 0 && line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            pollfd p{out[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
                break;
            char buffer[64];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            line.append(buffer, size_t(n));
        }
        ::close(out[0]);
        m_port = std::atoi(line.c_str());
    }
    ~LoopbackFtpServer()
    {
        if (m_stdin >= 0)
            ::close(m_stdin);
        // The server leaves as soon as its input closes; its lifetime bounds the wait.
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    int Port() const { return m_port; }

private:
    pid_t m_pid = 0;
    int m_stdin = -1;
    int m_port = 0;
};

class RecordingPrompts final : public IUiPrompts {
public:
    PromptAnswer MessageBox(QWidget*, const QString& text, const QString&, PromptButtons, PromptIcon icon) override
    {
        texts << text;
        icons.push_back(icon);
        return PromptAnswer::Ok;
    }
    QStringList FileDialog(QWidget*, const FileDialogRequest&) override { return {}; }
    int RunModal(QDialog*) override { return 2; }
    QStringList texts;
    std::vector<PromptIcon> icons;
};

TEST(PodcastFtpLoopback, TestButtonTellsRightFromWrongPassword)
{
    FrontEndFolders folders("ftploopback");
    ASSERT_EQ(OpenSettingsKey(u"Corvantide Engine Sprint 7"), 0);
    ASSERT_EQ(WriteSettingBool(u"FTP Allow Unencrypted", true), 0);
    LoopbackFtpServer server(folders.Root() + "/ftp-home");
    ASSERT_GT(server.Port(), 0) << "the FTP server did not start (python3-pyftpdlib)";
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server.Port());

    CSmartPtr<ICvEngine> engine(CCvEngineMgr::DefaultEngineFactory()());
    ASSERT_NE(engine.Get(), nullptr);
    UrlOpener urls(QDir::tempPath(), [](const QUrl&) { return false; });
    struct Case {
        const char* password;
        QString message;
        PromptIcon icon;
    };
    const Case cases[] = {
        {kPassword, QStringLiteral("Corvantide has successfully tested your FTP settings."), PromptIcon::Information},
        {"Wrong-Pass", QStringLiteral("Corvantide was unable to complete the FTP test. Please check your settings and "
                                      "try again. Error code: 80041003."),
         PromptIcon::Warning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        RecordingPrompts prompts;
        CPublishFtpDlg page(engine.Get(), prompts, urls);
        page.OnInitDialog();
        page.findChild<QLineEdit*>(QString::number(CPublishFtpDlg::kIdServer))->setText(address);
        page.findChild<QLineEdit*>(QString::number(CPublishFtpDlg::kIdUser))->setText(QString::fromLatin1(kUser));
        page.findChild<QLineEdit*>(QString::number(CPublishFtpDlg::kIdPassword))
            ->setText(QString::fromLatin1(c.password));
        page.findChild<QPushButton*>(QString::number(CPublishFtpDlg::kIdTest))->click();
        ASSERT_EQ(prompts.texts.size(), 1);
        EXPECT_EQ(prompts.texts[0], c.message);
        EXPECT_EQ(prompts.icons[0], c.icon);
    }
}

} // namespace
