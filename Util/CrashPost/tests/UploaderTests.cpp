// The uploader on its own: names, URLs, progress, the dump-path check, the credential store,
// and uploads against loopback FTP servers (FTPS with a test authority, plain-only, silent).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>

#include "CFtpUploader.h"
#include "CrashDumpPath.h"
#include "CrashPostTestSupport.h"
#include "ICredentialStore.h"

namespace {

using namespace crashposttest;

constexpr int kDoneWaitMs = 60000; // bound on any upload's end in these tests

// Both kinds of slash separate, whichever comes last: "/a\b/c\d.dmp" gives "d.dmp". An empty name,
// "." and ".." name no file to store, and a carriage return or line feed would end an FTP command
// line early, so those paths are refused.
TEST(CrashPostNames, RemoteNameIsTheTextAfterTheLastSlashOrBackslash)
{
    struct CASE {
        const char* path;
        bool accepted;
        const char* name;
    };
    const CASE cases[] = {
        {"/home/u/crash/CvMix 1.dmp", true, "CvMix 1.dmp"},
        {"C:\\dumps\\mix.dmp", true, "mix.dmp"},
        {"/a\\b/c\\d.dmp", true, "d.dmp"},
        {"plain.dmp", true, "plain.dmp"},
        {"/crash/", false, ""},
        {"/crash/..", false, ""},
        {"/crash/.", false, ""},
        {"/crash/a\rb.dmp", false, ""},
        {"/crash/a\nb.dmp", false, ""},
    };
    for (const CASE& c : cases) {
        std::string name;
        EXPECT_EQ(CFtpUploader::RemoteNameOf(c.path, &name), c.accepted) << c.path;
        if (c.accepted)
            EXPECT_EQ(name, c.name);
    }
    std::string name;
    // The explicit length keeps the NUL inside the string. Built from a plain char pointer the
    // path would end as "/crash/a", whose name "a" gives no reason to refuse it.
    EXPECT_FALSE(CFtpUploader::RemoteNameOf(std::string("/crash/a\0b.dmp", 15), &name));
}

TEST(CrashPostNames, UrlEscapesTheNameAndRefusesBadHosts)
{
    // A bare '#' would start a fragment and cut the name to "a b", and a bare '%' would be read as
    // the start of an escape, so "c%d" has to go out as "c%25d".
    EXPECT_EQ(CFtpUploader::UrlOf("127.0.0.1", 2121, "a b#c%d\"e'.dmp"),
              "ftp://127.0.0.1:2121/a%20b%23c%25d%22e%27.dmp");
    EXPECT_EQ(CFtpUploader::UrlOf("crash.example.org", 21, "x.dmp"), "ftp://crash.example.org:21/x.dmp");
    EXPECT_EQ(CFtpUploader::UrlOf("", 21, "x.dmp"), "");
    // A refused host or port gives an empty URL. A '/' would end the host early, an '@' would turn
    // the text before it into a user name, and a line break could carry a second command. Ports 0
    // and 65536 lie just outside 1 to 65535.
    EXPECT_EQ(CFtpUploader::UrlOf("evil.org/other", 21, "x.dmp"), "");
    EXPECT_EQ(CFtpUploader::UrlOf("user@evil.org", 21, "x.dmp"), "");
    EXPECT_EQ(CFtpUploader::UrlOf("host\r\nDELE x", 21, "x.dmp"), "");
    EXPECT_EQ(CFtpUploader::UrlOf("127.0.0.1", 0, "x.dmp"), "");
    EXPECT_EQ(CFtpUploader::UrlOf("127.0.0.1", 65536, "x.dmp"), "");
}

TEST(CrashPostProgress, SixtyFourBitSizesAndSentCounts)
{
    // The size is 4294968296, whose low 32 bits are only 1000. Results round down: 2^31 bytes on a
    // range of 10000 is 4999.99, so 4999, and one byte short of the end is still 999 of 1000. More
    // sent than the size stays at 1000, and a size of 0 gives 0 where a plain division would fail.
    constexpr uint64_t kBig = (uint64_t(1) << 32) + 1000;
    struct CASE {
        uint64_t sent, size;
        int range, position;
    };
    const CASE cases[] = {
        {uint64_t(1) << 31, kBig, 10000, 4999}, // 49.99%: the low 32 bits alone would give 2^31 / 1000
        {uint64_t(1) << 31, kBig, 1000, 499},
        {kBig - 1, kBig, 1000, 999},
        {kBig, kBig, 1000, 1000},
        {kBig + 5, kBig, 1000, 1000},
        {10, 0, 1000, 0},
        {0, 100, 1000, 0},
        {50, 100, 1000, 500},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(CFtpUploader::ProgressPosition(c.sent, c.size, c.range), c.position) << c.sent << "/" << c.size;
}

// Server and user together are the key. A second Store for the same pair replaces the first ("one"
// becomes "three"), the same user on another server has a separate secret, and a failed Lookup
// leaves the caller's string alone.
TEST(CrashPostCredentials, MemoryStoreKeepsOneSecretPerServerAndUser)
{
    CMemoryCredentialStore store;
    std::string secret = "unchanged";
    EXPECT_FALSE(store.Lookup("a.org", "u", &secret));
    EXPECT_EQ(secret, "unchanged");
    ASSERT_TRUE(store.Store("a.org", "u", "one"));
    ASSERT_TRUE(store.Store("b.org", "u", "two"));
    ASSERT_TRUE(store.Store("a.org", "u", "three"));
    EXPECT_TRUE(store.Lookup("a.org", "u", &secret));
    EXPECT_EQ(secret, "three");
    EXPECT_FALSE(store.Lookup("a.org", "v", &secret));
    EXPECT_TRUE(store.Clear("a.org", "u"));
    EXPECT_FALSE(store.Lookup("a.org", "u", &secret));
    EXPECT_TRUE(store.Lookup("b.org", "u", &secret));
    EXPECT_EQ(secret, "two");
    EXPECT_TRUE(store.Clear("nobody.org", "u"));
}

class CrashDumpPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dumps = m_home.Dir() + "/dumps";
        fs::create_directories(m_dumps);
        WriteFile(m_dumps + "/CvMix 1.dmp", "dump");
        WriteFile(m_home.Dir() + "/outside.dmp", "dump");
    }
    TempHome m_home;
    std::string m_dumps;
};

TEST_F(CrashDumpPathTest, OnlyRegularFilesDirectlyInTheDumpFolder)
{
    // This link points to a file that would itself be accepted, and it is refused all the same:
    // the check judges the link, not its target.
    fs::create_symlink(m_dumps + "/CvMix 1.dmp", m_dumps + "/link.dmp");
    fs::create_symlink(m_home.Dir() + "/outside.dmp", m_dumps + "/out-link.dmp");
    fs::create_directories(m_dumps + "/sub");
    WriteFile(m_dumps + "/sub/deeper.dmp", "dump");
    // Opening a FIFO for reading waits for a writer, so a check that simply opened the path would
    // hang here.
    ASSERT_EQ(mkfifo((m_dumps + "/fifo.dmp").c_str(), 0600), 0);
    // The file really exists, so only its name can be the reason for UnsendableName.
    WriteFile(m_dumps + "/a\rb.dmp", "dump");

    struct CASE {
        std::string path;
        CRASHDUMP_PATH result;
    };
    // The folder is compared after the path is resolved, so "/../dumps/" is accepted. Only direct
    // children count, so "sub/deeper.dmp" is outside although it lies below the dump folder.
    const CASE cases[] = {
        {m_dumps + "/CvMix 1.dmp", CRASHDUMP_PATH::Accepted},
        {m_dumps + "/../dumps/CvMix 1.dmp", CRASHDUMP_PATH::Accepted},
        {"\"" + m_dumps + "/CvMix 1.dmp\"", CRASHDUMP_PATH::OutsideFolder}, // quotes are kept: not found
        {"", CRASHDUMP_PATH::Missing},
        {m_dumps + "/none.dmp", CRASHDUMP_PATH::Missing},
        {m_home.Dir() + "/outside.dmp", CRASHDUMP_PATH::OutsideFolder},
        {m_dumps + "/sub/deeper.dmp", CRASHDUMP_PATH::OutsideFolder},
        {"/etc/passwd", CRASHDUMP_PATH::OutsideFolder},
        {m_dumps + "/link.dmp", CRASHDUMP_PATH::NotRegularFile},
        {m_dumps + "/out-link.dmp", CRASHDUMP_PATH::NotRegularFile},
        {m_dumps + "/sub", CRASHDUMP_PATH::NotRegularFile},
        {m_dumps + "/fifo.dmp", CRASHDUMP_PATH::NotRegularFile},
        {m_dumps + "/a\rb.dmp", CRASHDUMP_PATH::UnsendableName},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(CheckCrashDumpPath(c.path, m_dumps), c.result) << c.path;
    // With no dump folder given nothing can lie in it: the file accepted in the table is now
    // outside.
    EXPECT_EQ(CheckCrashDumpPath(m_dumps + "/CvMix 1.dmp", ""), CRASHDUMP_PATH::OutsideFolder);
    EXPECT_FALSE(DescribeCrashDumpPath(CRASHDUMP_PATH::OutsideFolder, m_dumps).empty());
}

// Uploads against loopback servers. The authority and certificates are made once.
class CrashPostUploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_certs = SharedCertificates();
        ASSERT_NE(m_certs, nullptr) << "openssl could not make the test certificates";
        m_root = m_home.Dir() + "/ftproot";
        m_dumps = m_home.Dir() + "/dumps";
        fs::create_directories(m_root);
        fs::create_directories(m_dumps);
    }

    // The options come by value, since the root and, for "tls", the certificate are filled in
    // here. EXPECT is used because ASSERT needs a function that returns nothing, so a caller gets
    // the server object even when the start failed.
    std::unique_ptr<FtpTestServer> StartServer(FTP_SERVER_OPTIONS options)
    {
        if (options.mode == "tls")
            options.certPem = m_certs->serverPem;
        options.root = m_root;
        auto server = std::make_unique<FtpTestServer>(options, m_home.Dir() + "/server.log");
        EXPECT_NE(server->Port(), 0u) << "the test server did not start";
        return server;
    }
    // Settings that suit the test server; a test takes a copy and changes just what it is about.
    // caFile names the test authority, without which the server's certificate could not be
    // verified.
    FTPUPLOAD_SETTINGS Settings(unsigned port) const
    {
        FTPUPLOAD_SETTINGS s;
        s.host = "127.0.0.1";
        s.port = port;
        s.password = "7secretpassword";
        s.caFile = m_certs->caFile;
        s.connectTimeoutS = 20;
        s.responseTimeoutS = 20;
        s.lowSpeedTimeS = 40;
        return s;
    }
    // Waits until done is set and busy is cleared as well, because a test may start the same
    // uploader again afterwards, and Start refuses while a worker is still running.
    static bool Finished(const CFtpUploader& uploader)
    {
        return WaitUntil([&] { return uploader.IsDone() && !uploader.IsBusy(); }, kDoneWaitMs);
    }

    const TestCertificates* m_certs = nullptr;
    TempHome m_home;
    std::string m_root;
    std::string m_dumps;
};


// Abort and destruction from the owner's thread while the worker runs: these also run under
// ThreadSanitizer (the dialog's tests drive the same calls through Qt, whose own threads
// ThreadSanitizer cannot follow).
class CrashPostUploadConcurrencyTest : public CrashPostUploadTest {};

TEST_F(CrashPostUploadTest, FtpsStoresTheFileByteIdenticalAfterAuthTls)
{
    auto server = StartServer({});
    const std::string bytes = PatternBytes(300 * 1024 + 7);
    // The blank, '#', '%' and quotes are escaped in the URL and must be plain again on the server,
    // since the stored file is read back under the original name.
    const std::string names[] = {"CvMix 2026-12-17.dmp", "a #1 100%.dmp", "quote\"s and 'more'.dmp"};
    for (const std::string& name : names) {
        WriteFile(m_dumps + "/" + name, bytes);
        CFtpUploader uploader;
        ASSERT_TRUE(uploader.Start((m_dumps + "/" + name).c_str(), Settings(server->Port())));
        ASSERT_TRUE(Finished(uploader));
        EXPECT_FALSE(uploader.HadError()) << name << ": " << uploader.GetFailureText();
        EXPECT_EQ(uploader.GetSent(), bytes.size());
        EXPECT_EQ(uploader.GetSize(), bytes.size());
        const std::string stored = ReadFile(m_root + "/" + name);
        EXPECT_EQ(stored.size(), bytes.size()) << name;
        EXPECT_TRUE(stored == bytes) << name;
    }
    const int auth = server->IndexOf("AUTH");
    const int user = server->IndexOf("USER");
    // Checked before the comparison, because a negative index for a missing AUTH would also be
    // less than the index of USER.
    ASSERT_GE(auth, 0);
    EXPECT_LT(auth, user);
    EXPECT_TRUE(server->Logged("PROT"));
    EXPECT_TRUE(server->Logged("TYPE"));
    EXPECT_TRUE(server->Logged("STOR"));
}

TEST_F(CrashPostUploadTest, PlainOnlyServerFailsBeforeTheUserNameUnlessAllowed)
{
    FTP_SERVER_OPTIONS options;
    options.mode = "plain";
    auto server = StartServer(options);
    WriteFile(m_dumps + "/mix.dmp", "dump bytes");
    {
        CFtpUploader uploader;
        ASSERT_TRUE(uploader.Start((m_dumps + "/mix.dmp").c_str(), Settings(server->Port())));
        ASSERT_TRUE(Finished(uploader));
        EXPECT_TRUE(uploader.HadError());
        EXPECT_FALSE(uploader.GetFailureText().empty());
        // The client asked for TLS and, when it could not have it, stopped: neither the user name
        // nor the password crossed the connection in the clear.
        EXPECT_TRUE(server->Logged("AUTH"));
        EXPECT_FALSE(server->Logged("USER"));
        EXPECT_FALSE(server->Logged("PASS"));
        EXPECT_FALSE(fs::exists(m_root + "/mix.dmp"));
    }
    // The setting that allows plain FTP decides.
    FTPUPLOAD_SETTINGS settings = Settings(server->Port());
    settings.allowPlainFtp = true;
    CFtpUploader uploader;
    ASSERT_TRUE(uploader.Start((m_dumps + "/mix.dmp").c_str(), settings));
    ASSERT_TRUE(Finished(uploader));
    EXPECT_FALSE(uploader.HadError()) << uploader.GetFailureText();
    EXPECT_EQ(ReadFile(m_root + "/mix.dmp"), "dump bytes");
}

TEST_F(CrashPostUploadTest, WrongPasswordOrForeignAuthorityStoresNothing)
{
    auto server = StartServer({});
    WriteFile(m_dumps + "/mix.dmp", "dump bytes");
    FTPUPLOAD_SETTINGS wrongPassword = Settings(server->Port());
    wrongPassword.password = "8wrongpassword";
    FTPUPLOAD_SETTINGS foreignCa = Settings(server->Port());
    // The password is right here, but the server's certificate does not verify against this
    // authority, so the upload ends before any login.
    foreignCa.caFile = m_certs->otherCaFile;
    for (const FTPUPLOAD_SETTINGS& settings : {wrongPassword, foreignCa}) {
        CFtpUploader uploader;
        ASSERT_TRUE(uploader.Start((m_dumps + "/mix.dmp").c_str(), settings));
        ASSERT_TRUE(Finished(uploader));
        EXPECT_TRUE(uploader.HadError());
        EXPECT_FALSE(fs::exists(m_root + "/mix.dmp"));
    }
    EXPECT_EQ(server->IndexOf("PASS"), server->IndexOf("USER") + 1); // one login: the wrong password's
    EXPECT_FALSE(server->Logged("STOR"));
}

TEST_F(CrashPostUploadConcurrencyTest, SilentServerTimesOutAndAbortEndsAConnectAtOnce)
{
    FTP_SERVER_OPTIONS options;
    options.mode = "mute";
    auto server = StartServer(options);
    WriteFile(m_dumps + "/mix.dmp", "dump bytes");
    FTPUPLOAD_SETTINGS settings = Settings(server->Port());
    settings.connectTimeoutS = 2;
    settings.responseTimeoutS = 2;
    {
        CFtpUploader uploader;
        ASSERT_TRUE(uploader.Start((m_dumps + "/mix.dmp").c_str(), settings));
        ASSERT_TRUE(Finished(uploader));
        EXPECT_TRUE(uploader.HadError());
        EXPECT_EQ(uploader.GetResult(), 28 /* CURLE_OPERATION_TIMEDOUT */);
    }
    // With long timeouts, Abort ends the wait for the greeting.
    settings.connectTimeoutS = 600;
    // Ten minutes is ten times as long as Finished waits, so only Abort can end the upload in
    // time.
    settings.responseTimeoutS = 600;
    CFtpUploader uploader;
    ASSERT_TRUE(uploader.Start((m_dumps + "/mix.dmp").c_str(), settings));
    // An earlier Abort could hit the worker before it connects, and the wait for the greeting
    // would go untested. The first upload already left one log entry, hence two.
    ASSERT_TRUE(WaitUntil([&] { return server->Log().size() >= 2; }, kDoneWaitMs)); // the second connection
    EXPECT_FALSE(uploader.IsDone());
    uploader.Abort();
    ASSERT_TRUE(Finished(uploader));
    EXPECT_TRUE(uploader.IsAborted());
    EXPECT_EQ(uploader.GetSize(), 0u);
}

TEST_F(CrashPostUploadConcurrencyTest, AbortOrDestructionMidTransferEndsTheWorker)
{
    FTP_SERVER_OPTIONS options;
    options.mode = "plain";
    options.throttleBytesPerS = 16 * 1024; // 256 KB would take sixteen seconds
    auto server = StartServer(options);
    WriteFile(m_dumps + "/big.dmp", PatternBytes(256 * 1024));
    WriteFile(m_dumps + "/small.dmp", "small");
    FTPUPLOAD_SETTINGS settings = Settings(server->Port());
    settings.allowPlainFtp = true;

    CFtpUploader uploader;
    ASSERT_TRUE(uploader.Start((m_dumps + "/big.dmp").c_str(), settings));
    // Once bytes have gone out the worker is inside the transfer, which the refused Start and the
    // Abort below depend on.
    ASSERT_TRUE(WaitUntil([&] { return uploader.GetSent() > 0; }, kDoneWaitMs));
    EXPECT_FALSE(uploader.Start((m_dumps + "/small.dmp").c_str(), settings)); // one worker at a time
    uploader.Abort();
    // Read straight after Abort, without waiting for the worker, so the size must be zero at once.
    EXPECT_EQ(uploader.GetSize(), 0u);
    ASSERT_TRUE(Finished(uploader));
    EXPECT_TRUE(uploader.IsAborted());
    // The same uploader sends again after an abort.
    ASSERT_TRUE(uploader.Start((m_dumps + "/small.dmp").c_str(), settings));
    ASSERT_TRUE(Finished(uploader));
    EXPECT_FALSE(uploader.HadError()) << uploader.GetFailureText();
    EXPECT_EQ(ReadFile(m_root + "/small.dmp"), "small");

    // Destroyed mid-transfer: the destructor aborts and joins.
    auto doomed = std::make_unique<CFtpUploader>();
    ASSERT_TRUE(doomed->Start((m_dumps + "/big.dmp").c_str(), settings));
    ASSERT_TRUE(WaitUntil([&] { return doomed->GetSent() > 0; }, kDoneWaitMs));
    // This must not return while the worker runs, since the worker would go on using the destroyed
    // object.
    doomed.reset();
}

TEST_F(CrashPostUploadTest, MissingFileAndBadSettingsFailWithoutAConnection)
{
    auto server = StartServer({});
    WriteFile(m_dumps + "/mix.dmp", "x");
    FTPUPLOAD_SETTINGS badHost = Settings(server->Port());
    badHost.host = "127.0.0.1/other";
    FTPUPLOAD_SETTINGS badUser = Settings(server->Port());
    // The line break would put a second command on the control connection.
    badUser.user = "corvantide\r\nDELE x";
    const std::pair<std::string, FTPUPLOAD_SETTINGS> cases[] = {
        {m_dumps + "/none.dmp", Settings(server->Port())},
        {m_dumps, Settings(server->Port())},
        {m_dumps + "/mix.dmp", badHost},
        {m_dumps + "/mix.dmp", badUser},
    };
    for (const auto& [path, settings] : cases) {
        CFtpUploader uploader;
        // Start returns TRUE even for these cases; the failure comes later through HadError and
        // the failure text. A caller must not take TRUE from Start as a sign that the upload will
        // work.
        ASSERT_TRUE(uploader.Start(path.c_str(), settings));
        ASSERT_TRUE(Finished(uploader));
        EXPECT_TRUE(uploader.HadError()) << path;
        EXPECT_FALSE(uploader.GetFailureText().empty());
    }
    EXPECT_FALSE(server->Logged("CONNECT"));
}

} // namespace
