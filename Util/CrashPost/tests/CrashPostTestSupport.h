// What the uploader's tests share: a temporary home with its XDG folders and dump folder, a test
// certificate authority made with openssl, a loopback FTP server with a bounded lifetime, a
// prompt that records its messages, and bounded waits.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QString>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "CFtpUploader.h"
#include "ICrashPostPrompt.h"
#include "TestTools.h"

namespace crashposttest {

namespace fs = std::filesystem;

// One QApplication for the whole test program, on the offscreen platform.
inline void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "CrashPostTests";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static QApplication* app = new QApplication(argc, argv);
        (void)app;
    }
}

// Processes events (when a QApplication exists) until done() holds or timeoutMs passes; the
// last answer of done().
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        if (QApplication::instance() != nullptr)
            QTest::qWait(10);
        else
            usleep(10 * 1000);
    }
    return true;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Bytes that differ from position to position, so a shifted or truncated copy shows.
inline std::string PatternBytes(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    return bytes;
}

// A new folder under the test temporary folder; "" when it cannot be made.
inline std::string MakeTempFolder()
{
    const char* base = std::getenv("CV_TEST_TMP");
    const fs::path parent = base && *base ? fs::path(base) : fs::temp_directory_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    std::string templ = (parent / "crashpost.XXXXXX").string();
    return mkdtemp(templ.data()) ? templ : std::string();
}

// A fresh folder under the test temporary folder, removed with everything in it at the end;
// HOME and the XDG folders point into it while it exists.
class TempHome {
public:
    TempHome()
    {
        m_dir = MakeTempFolder();
        Save("HOME");
        Save("XDG_DATA_HOME");
        Save("XDG_CONFIG_HOME");
        setenv("HOME", (m_dir + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_dir + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_dir + "/config").c_str(), 1);
        fs::create_directories(m_dir + "/home");
    }
    ~TempHome()
    {
        for (const auto& [name, value] : m_saved) {
            if (value.first)
                setenv(name.c_str(), value.second.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        std::error_code ec;
        if (!m_dir.empty())
            fs::remove_all(m_dir, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& Dir() const { return m_dir; }

private:
    void Save(const char* name)
    {
        const char* value = std::getenv(name);
        m_saved.push_back({name, {value != nullptr, value ? value : ""}});
    }

    std::string m_dir;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_saved;
};

// A certificate authority, a server certificate for 127.0.0.1 that it signed, and a second
// authority that signed nothing, all made by openssl in folder.
struct TestCertificates {
    std::string caFile;      // the authority that signed the server's certificate
    std::string otherCaFile; // an authority the server's certificate does not chain to
    std::string serverPem;   // the server's certificate and key

    bool Make(const std::string& folder)
    {
        using testtools::RunProgram;
        caFile = folder + "/ca.pem";
        otherCaFile = folder + "/other-ca.pem";
        serverPem = folder + "/server.pem";
        const std::string ext = folder + "/server.ext";
        WriteFile(ext, "subjectAltName=IP:127.0.0.1\n");
        const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        auto req = [&](std::vector<std::string> head, const std::vector<std::string>& tail) {
            head.insert(head.end(), ecKey.begin(), ecKey.end());
            head.insert(head.end(), tail.begin(), tail.end());
            return RunProgram(head);
        };
        if (!req({"openssl", "req", "-x509"}, {"-keyout", folder + "/ca.key", "-out", caFile, "-days", "2", "-subj",
                                               "/CN=Crash Test CA"}) ||
            !req({"openssl", "req", "-x509"}, {"-keyout", folder + "/other-ca.key", "-out", otherCaFile, "-days", "2",
                                               "-subj", "/CN=Other Test CA"}) ||
            !req({"openssl", "req"}, {"-keyout", folder + "/server.key", "-out", folder + "/server.csr", "-subj",
                                      "/CN=127.0.0.1"}) ||
            !RunProgram({"openssl", "x509", "-req", "-in", folder + "/server.csr", "-CA", caFile, "-CAkey",
                         folder + "/ca.key", "-CAcreateserial", "-out", folder + "/server.crt", "-days", "2",
                         "-extfile", ext}))
            return false;
        WriteFile(serverPem, ReadFile(folder + "/server.crt") + ReadFile(folder + "/server.key"));
        return true;
    }
};

// The certificates every test of the program shares, made once in their own folder (removed
// at exit); NULL when openssl could not make them.
inline const TestCertificates* SharedCertificates()
{
    struct HOLDER {
        HOLDER() : dir(MakeTempFolder()) { made = !dir.empty() && certs.Make(dir); }
        ~HOLDER()
        {
            std::error_code ec;
            if (!dir.empty())
                fs::remove_all(dir, ec);
        }
        std::string dir;
        TestCertificates certs;
        bool made = false;
    };
    static HOLDER holder;
    return holder.made ? &holder.certs : nullptr;
}

struct FTP_SERVER_OPTIONS {
    std::string mode = "tls"; // "tls", "plain" or "mute"
    std::string root;
    std::string password = "7secretpassword";
    std::string certPem;
    int throttleBytesPerS = 0;
    int lifetimeS = 120;
};

// The loopback FTP server (tests/ftp_test_server.py), ended when this object goes.
class FtpTestServer {
public:
    explicit FtpTestServer(const FTP_SERVER_OPTIONS& options, const std::string& logPath) : m_log(logPath)
    {
        std::vector<std::string> args = {"/usr/bin/python3", CV_FTP_TEST_SERVER, "--mode", options.mode,
                                         "--root", options.root.empty() ? "." : options.root,
                                         "--password", options.password, "--lifetime",
                                         std::to_string(options.lifetimeS), "--log", logPath};
        if (!options.certPem.empty())
            args.insert(args.end(), {"--cert", options.certPem});
        if (options.throttleBytesPerS > 0)
            args.insert(args.end(), {"--throttle", std::to_string(options.throttleBytesPerS)});
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            m_pid = -1;
            close(out[0]);
            return;
        }
        // The server prints its port once it listens; wait for that line (bounded).
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0)
                continue;
            char buffer[64];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            line.append(buffer, size_t(n));
        }
        close(out[0]);
        m_port = unsigned(std::atoi(line.c_str()));
    }
    ~FtpTestServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    FtpTestServer(const FtpTestServer&) = delete;
    FtpTestServer& operator=(const FtpTestServer&) = delete;

    unsigned Port() const { return m_port; }
    // The log: "CONNECT" per accepted connection and each command's name, in order.
    std::vector<std::string> Log() const
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(m_log));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    bool Logged(const std::string& entry) const
    {
        for (const std::string& line : Log())
            if (line == entry)
                return true;
        return false;
    }
    // The position of entry's first appearance in the log; -1 when absent.
    int IndexOf(const std::string& entry) const
    {
        const std::vector<std::string> lines = Log();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == entry)
                return int(i);
        return -1;
    }

private:
    std::string m_log;
    pid_t m_pid = -1;
    unsigned m_port = 0;
};

struct SHOWN_MESSAGE {
    CRASHPOST_MESSAGE kind;
    QString text;
};

// Records each message and returns at once, as if OK were clicked.
class CRecordingPrompt final : public ICrashPostPrompt {
public:
    void ShowMessage(QWidget*, CRASHPOST_MESSAGE kind, const QString&, const QString& text) override
    {
        messages.push_back({kind, text});
    }
    std::vector<SHOWN_MESSAGE> messages;
};

} // namespace crashposttest
