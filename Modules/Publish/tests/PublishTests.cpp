// The podcast publish against real FTP servers on 127.0.0.1 (pyftpdlib, started per test with a
// bounded lifetime; explicit FTPS with certificates of an authority the test makes): the show,
// feed and page stored as the module wrote them, the feed as an aggregator reads it, a second
// show added before the first, the failures that must never look like success, cancel, the
// names that never reach the server unchecked, the module loaded by class id with its options
// from the settings, and a settings folder that never holds the password.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CFtpSession.h"
#include "CItemIdList.h"
#include "CLocalCoCreate.h"
#include "CPodcastFeed.h"
#include "CProgressStatus.h"
#include "CPublisher.h"
#include "SettingsStore.h"
#include "TestTools.h"
#include "Utf.h"

// Handed to posix_spawn, so that the server process runs with the environment of the test.
extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kUser = "dj";
// Holds an ä as its two UTF-8 bytes, so the password is changed by the trip through UTF-16 and
// FolderHolds has to look for more than one form of it.
constexpr const char* kPassword = "S3cret-p\xc3\xa4ss-4711";
constexpr const char* kWeb = "https://podcast.example.test/shows";
// Bounds of the waits: the server's start, a publish, a failure that must come in time.
constexpr int kServerStartMs = 30000;
constexpr int kPublishMs = 120000;
// Several times the 10 s timeouts of TestOptions, so a case may run into more than one of them and
// still be in time.
constexpr auto kFailureBound = std::chrono::seconds(60);

// Gives an empty folder for name: leftovers are removed first, and the process id in the path
// keeps test runs that go on side by side apart.
fs::path Scratch(const std::string& name)
{
    const char* base = std::getenv("CV_TEST_TMP");
    fs::path folder = fs::path(base ? base : "/tmp") / ("PublishTests-" + std::to_string(getpid())) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Reads in binary, without changing line ends. A file that cannot be opened reads as an empty
// string, so a missing file differs from any text that is not empty.
std::string ReadText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary) << text;
}

CCVString Cv(const std::string& utf8)
{
    return CCVString(Utf8ToUtf16(utf8).c_str());
}

// A test authority and a server certificate for 127.0.0.1 signed by it, made by openssl.
struct Certificates {
    fs::path ca, serverCert, serverKey;
};

bool MakeAuthority(const fs::path& folder, const std::string& name, fs::path* cert, fs::path* key)
{
    *cert = folder / (name + ".pem");
    *key = folder / (name + ".key");
    // -x509 makes the certificate self-signed, which is what an authority's own certificate is,
    // and -nodes leaves the key without a passphrase, so openssl has nothing to ask for.
    return testtools::RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                  "-nodes", "-keyout", key->string(), "-out", cert->string(), "-days", "2", "-subj",
                                  "/CN=" + name});
}

// Makes the authority, then a key and a signing request for the server, then the server's
// certificate signed with the authority's key. The checks are EXPECT because ASSERT needs a
// function returning void; after a failed openssl run the test is marked failed and goes on with
// files that may be missing.
Certificates MakeCertificates(const fs::path& folder, const std::string& authority)
{
    Certificates c;
    fs::path caKey;
    EXPECT_TRUE(MakeAuthority(folder, authority, &c.ca, &caKey));
    c.serverKey = folder / (authority + "-server.key");
    c.serverCert = folder / (authority + "-server.pem");
    const fs::path csr = folder / (authority + "-server.csr"), ext = folder / "ext.cnf";
    // The server is reached by its IP address, and clients look for that in an IP entry of
    // subjectAltName rather than among the DNS names.
    WriteText(ext, "subjectAltName=IP:127.0.0.1\n");
    EXPECT_TRUE(testtools::RunProgram({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                       "-nodes", "-keyout", c.serverKey.string(), "-out", csr.string(), "-subj",
                                       "/CN=127.0.0.1"}));
    EXPECT_TRUE(testtools::RunProgram({"openssl", "x509", "-req", "-in", csr.string(), "-CA", c.ca.string(), "-CAkey",
                                       caKey.string(), "-CAcreateserial", "-out", c.serverCert.string(), "-days", "2",
                                       "-extfile", ext.string()}));
    return c;
}

// A pyftpdlib server of the test: it reports its port, serves one user and ends when the test
// closes its standard input (or at its own lifetime's end, should the test die).
class FtpServer {
public:
    // A constructor cannot use ASSERT, so a start that fails just leaves the port at 0. Tests must
    // check Port() before they use Address().
    FtpServer(const fs::path& home, const Certificates* tls, const fs::path& log,
              const std::vector<std::string>& extra = {})
    {
        fs::create_directories(home);
        std::vector<std::string> args = {"/usr/bin/python3", CV_FTP_SERVER_SCRIPT, "--home", home.string(), "--user",
                                         kUser, "--password", kPassword, "--log", log.string(), "--lifetime", "600"};
        // Without certificates the server gets no TLS options; that is the plain server of the
        // tests.
        if (tls) {
            args.insert(args.end(), {"--cert", tls->serverCert.string(), "--key", tls->serverKey.string()});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        // in becomes the child's standard input and out its standard output. O_CLOEXEC matters
        // when several servers run: a later child would otherwise inherit the write end of this
        // one's input, and closing m_stdin would no longer give the first server its end of file.
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        // These pointers lead into the strings of args, so args must not be changed from here
        // until the spawn. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copies made by dup2 do not carry the close-on-exec flag, so descriptors 0 and 1 stay
        // open in the server while the pipe's original ends close.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawn does not search PATH, which is why the first argument is a full path.
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        // The child's two ends are closed next in this process. With out[1] still open here, a
        // server that died early would never show as an end of file, and the loop below would run
        // to its deadline.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        if (rc != 0) {
            // The pid is unspecified after a failed spawn; 0 makes the destructor skip waitpid and
            // kill, which would otherwise go to a process that is not ours.
            m_pid = 0;
            ::close(out[0]);
            return;
        }
        // The port line, waited for with a bound.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerStartMs);
        // The line may arrive in pieces, so bytes are collected until the line break. Each poll
        // waits 200 ms at most, so the deadline is looked at even when the server writes nothing.
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            char buffer[64];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            // An end of file here means that the server ended, or closed its output, before it
            // reported a whole line.
            if (n <= 0)
                break;
            line.append(buffer, size_t(n));
        }
        ::close(out[0]);
        // "2121\n" gives 2121. An empty line or one without leading digits gives 0, the value that
        // stands for a server that did not start.
        m_port = std::atoi(line.c_str());
    }
    // Closing the input asks the server to end; it then has 200 looks 50 ms apart, about 10 s,
    // before it is killed. The waitpid calls also collect the child, so no zombie is left behind.
    ~FtpServer()
    {
        if (m_stdin >= 0)
            ::close(m_stdin);
        if (m_pid <= 0)
            return;
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    int Port() const { return m_port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    pid_t m_pid = 0;
    int m_stdin = -1;
    int m_port = 0;
};

// A socket that takes connections (the system completes them) and never says a word.
class SilentServer {
public:
    SilentServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port in the zeroed address is 0, so the system picks a free one, and getsockname
        // writes it back into a. Nothing calls accept: connections stay in the backlog, and a
        // client waits in vain for the greeting. On failure m_port stays 0.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
    }
    ~SilentServer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The wizard's values as the front end hands them over.
CIdBstrList* NewSettings(const std::string& server, const std::string& showTitle, const std::string& password = kPassword,
                         const std::map<LONG, std::string>& changes = {})
{
    // Several defaults need care on their way out: the &, the <b>, the curly quotes, the line
    // break in the description and the trailing '/' of the web address. The caller owns the list
    // returned and deletes it.
    std::map<LONG, std::string> values = {
        {PUBLISH_CHANNEL_TITLE, "Friday Mixes"},
        {PUBLISH_CHANNEL_DESCRIPTION, "House & techno, \xe2\x80\x9clive\xe2\x80\x9d"},
        {PUBLISH_CHANNEL_LINK, "https://podcast.example.test/"},
        {PUBLISH_COPYRIGHT, "(c) 2026 DJ"},
        {PUBLISH_EMAIL, "dj@example.test"},
        {PUBLISH_SHOW_TITLE, showTitle},
        {PUBLISH_SHOW_DESCRIPTION, "Line one <b>\nLine two"},
        {PUBLISH_STAGING_FOLDER, "/home/dj/Podcast"},
        {PUBLISH_AUDIO_FILE_NAME, "show.mp3"},
        {PUBLISH_FEED_FILE_NAME, "feed.xml"},
        {PUBLISH_PAGE_FILE_NAME, "show.html"},
        {PUBLISH_WEB_URL, std::string(kWeb) + "/"},
        {PUBLISH_FTP_SERVER, server},
        {PUBLISH_FTP_FOLDER, "podcast"},
        {PUBLISH_FTP_USER, kUser},
        {PUBLISH_FTP_PASSWORD, password},
    };
    // A change replaces the value of its id or adds a new one. It cannot take an entry out, only
    // empty it, as the case with an empty PUBLISH_WEB_URL does.
    for (const auto& [id, text] : changes)
        values[id] = text;
    auto* list = new CIdBstrList();
    for (const auto& [id, text] : values)
        list->Add(id, Cv(text));
    return list;
}

// Trusts only the authority in ca and shortens the timeouts to 10 s, so that the server that never
// answers fails well inside kFailureBound. The setting for plain FTP keeps its default.
FTP_OPTIONS TestOptions(const fs::path& ca)
{
    FTP_OPTIONS o;
    o.caFile = ca.string();
    o.connectTimeoutS = 10;
    o.replyTimeoutS = 10;
    o.stallTimeoutS = 10;
    return o;
}

// A rendered show: random bytes of the given size.
fs::path MakeShow(const fs::path& folder, size_t bytes)
{
    // The fixed seed gives the same bytes for the same size on each run. A second call for the
    // same folder overwrites the first show.
    std::mt19937 random(7);
    std::string data(bytes, '\0');
    for (char& c : data)
        c = char(random());
    const fs::path p = folder / "show.mp3";
    WriteText(p, data);
    return p;
}

// The starting values say failed and not finished, so a result that was never filled in cannot
// pass for a success. When PublishFile refuses, only error is set and completion stays S_FALSE.
struct PublishResult {
    HRESULT error = E_UNEXPECTED;
    HRESULT completion = S_FALSE;
    bool cancelled = false;
};

// Publishes path with the settings once the render (already complete, or failed with
// renderError) is done; waits (bounded) for the publish to end.
PublishResult Publish(CPublisher* publisher, const fs::path& path, CIdBstrList* settings, HRESULT renderError = S_OK,
                      const std::function<void(IProgressStatus*)>& during = {})
{
    PublishResult r;
    CProgressStatus* render = new CProgressStatus();
    // The render's error and completion are set before the publisher sees the object, so its first
    // look already finds the final state.
    if (FAILED(renderError))
        render->SetError(renderError);
    render->SetProgress(1.0f);
    render->SetComplete();
    const HRESULT hr = publisher->PublishFile(Cv(path.string()), settings, Cv("/opt/program"), render);
    // The test gives up its reference while the publish may still be looking at the render, so the
    // publisher has to hold one of its own.
    render->Release();
    if (FAILED(hr)) {
        r.error = hr;
        return r;
    }
    IProgressStatus* progress = nullptr;
    EXPECT_EQ(publisher->GetProgress(&progress), S_OK);
    // Runs on the test's thread while the publish is under way on its own, which is how a test can
    // cancel in the middle.
    if (during)
        during(progress);
    // S_FALSE means still running. 12000 rounds of 10 ms make the 120 s of kPublishMs, so a
    // publish that hangs fails the test instead of blocking it.
    for (int i = 0; i < kPublishMs / 10 && progress->GetCompletion() == S_FALSE; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r.completion = progress->GetCompletion();
    EXPECT_NE(r.completion, S_FALSE) << "the publish did not end";
    // Read after the wait, when the publish has ended and its error no longer changes.
    progress->GetError(&r.error);
    r.cancelled = progress->IsCancelRequested() == S_OK;
    progress->Release();
    return r;
}

// Has a script read the feed independently of CPodcastFeed and turns its name=value lines into a
// map. A name the script did not print reads as an empty string through operator[], so a
// comparison with a real value fails.
std::map<std::string, std::string> CheckFeed(const fs::path& feed)
{
    std::string out;
    EXPECT_EQ(testtools::RunToolOutput({"/usr/bin/python3", CV_FEED_CHECK_SCRIPT, feed.string()}, &out), 0) << out;
    std::map<std::string, std::string> values;
    size_t start = 0;
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        const std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Splits at the first '=' only, so a value may contain more of them; lines without one are
        // passed over.
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
        // A last line without a line break has been taken by now, and end + 1 would wrap to 0 and
        // start the text over.
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return values;
}

// The publisher adds the page's address to the caller's list when it accepts a publish. An empty
// result therefore means that none was handed back.
std::string PageUrlOf(CIdBstrList* list)
{
    for (const auto& [id, text] : list->m_entries)
        if (id == PUBLISH_PAGE_URL)
            return Utf16ToUtf8(text.View());
    return {};
}

class PublishTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is named after the running test, so the tests of this class share no files.
        m_folder = Scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The publisher reads its options from the engine's settings: a key of the test's own.
        const fs::path config = m_folder / "config";
        fs::create_directories(config);
        // Must be set before a CPublisher is made or the settings key is opened, since both go to
        // the settings found through this variable.
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        m_certs = MakeCertificates(m_folder, "Test CA");
    }
    fs::path m_folder;
    Certificates m_certs;
};

TEST_F(PublishTest, ShowFeedAndPageStoredAsWrittenAndASecondShowKeepsTheFirst)
{
    const fs::path home = m_folder / "home";
    FtpServer server(home, &m_certs, m_folder / "server.log");
    ASSERT_GT(server.Port(), 0);
    // An odd size, so the last block of a transfer is a partial one whatever even block size is
    // used.
    const fs::path show = MakeShow(m_folder, 300001);
    // Taken before the publish; together with the clock read afterwards it encloses the date the
    // feed may carry.
    const time_t before = std::time(nullptr);

    CPublisher* first = new CPublisher();
    // Has to come before the publish starts, because the publisher's thread works with these
    // options.
    first->SetOptions(TestOptions(m_certs.ca));
    // The literal is split because a hex escape takes all hex digits that follow: unsplit, the 1
    // would become part of \x96.
    CIdBstrList* settings = NewSettings(server.Address(), "Show \xe2\x84\x96" "1 & friends");
    const PublishResult r1 = Publish(first, show, settings);
    EXPECT_EQ(r1.error, S_OK);
    EXPECT_EQ(r1.completion, S_OK);
    // NewSettings gives the web address with a trailing '/', yet the result has a single one
    // before the name, since ReadPublishRequest strips it.
    EXPECT_EQ(PageUrlOf(settings), std::string(kWeb) + "/show.html");
    const fs::path remote = home / "podcast";
    // Compared inside EXPECT_TRUE, so that a failure does not print 300001 random bytes.
    EXPECT_TRUE(ReadText(remote / "show.mp3") == ReadText(show)) << "the show on the server differs";
    EXPECT_EQ(ReadText(remote / "feed.xml"), first->GetSentFeed());
    EXPECT_EQ(ReadText(remote / "show.html"), first->GetSentPage());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(remote))
        names.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"feed.xml", "show.html", "show.mp3"})); // no partial file left

    std::map<std::string, std::string> feed = CheckFeed(remote / "feed.xml");
    EXPECT_EQ(feed["root"], "rss");
    EXPECT_EQ(feed["version"], "2.0");
    EXPECT_EQ(feed["channel.title"], "Friday Mixes");
    EXPECT_EQ(feed["channel.link"], "https://podcast.example.test/");
    EXPECT_EQ(feed["channel.description"], "House & techno, \xe2\x80\x9clive\xe2\x80\x9d");
    EXPECT_EQ(feed["items"], "1");
    EXPECT_EQ(feed["item0.title"], "Show \xe2\x84\x96" "1 & friends");
    EXPECT_EQ(feed["item0.enclosure.url"], std::string(kWeb) + "/show.mp3");
    EXPECT_EQ(feed["item0.enclosure.length"], std::to_string(fs::file_size(show)));
    EXPECT_EQ(feed["item0.enclosure.type"], "audio/mpeg");
    EXPECT_EQ(feed["item0.guid.isPermaLink"], "false");
    // rfind with position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(feed["item0.guid"].rfind("urn:uuid:", 0), 0u);
    EXPECT_GE(std::stol(feed["item0.pubDate"]), long(before));
    EXPECT_LE(std::stol(feed["item0.pubDate"]), long(std::time(nullptr)));
    const std::string page = ReadText(remote / "show.html");
    EXPECT_NE(page.find("<h1>Show \xe2\x84\x96" "1 &amp; friends</h1>"), std::string::npos);
    EXPECT_NE(page.find("<p>Line one &lt;b&gt;</p>"), std::string::npos);
    EXPECT_NE(page.find("src=\"" + std::string(kWeb) + "/show.mp3\""), std::string::npos);
    first->Release();
    delete settings;

    // Something of the channel's own that the system does not manage must survive the update.
    std::string stored = ReadText(remote / "feed.xml");
    const size_t at = stored.find("<generator>");
    // Has to stop the test: insert at npos would throw.
    ASSERT_NE(at, std::string::npos);
    // The server's home is a local folder, so the feed can be changed directly on disk. The image
    // goes in just before <generator>, among the channel's own elements.
    stored.insert(at, "<image><url>https://podcast.example.test/cover.jpg</url></image>\n");
    WriteText(remote / "feed.xml", stored);

    CPublisher* second = new CPublisher();
    second->SetOptions(TestOptions(m_certs.ca));
    settings = NewSettings(server.Address(), "Show 2");
    const PublishResult r2 = Publish(second, show, settings);
    EXPECT_EQ(r2.error, S_OK);
    EXPECT_EQ(ReadText(remote / "feed.xml"), second->GetSentFeed());
    feed = CheckFeed(remote / "feed.xml");
    EXPECT_EQ(feed["items"], "2");
    // The new show comes first and the earlier one moves from item0 to item1.
    EXPECT_EQ(feed["item0.title"], "Show 2");
    EXPECT_EQ(feed["item1.title"], "Show \xe2\x84\x96" "1 & friends");
    // Both shows use the same audio file, so the guid is what lets a feed reader tell them apart.
    EXPECT_NE(feed["item0.guid"], feed["item1.guid"]);
    EXPECT_NE(ReadText(remote / "feed.xml").find("<url>https://podcast.example.test/cover.jpg</url>"), std::string::npos);
    second->Release();
    delete settings;
}

// Each failure reaches the progress object as its error, within a bounded time, and the
// connection test answers the same failure.
TEST_F(PublishTest, FailuresAreNeverReportedAsSuccess)
{
    const fs::path otherFolder = m_folder / "other";
    fs::create_directories(otherFolder);
    // A second authority, which the publisher is not told to trust: the foreign server's
    // certificate is properly signed and must still be refused.
    const Certificates other = MakeCertificates(otherFolder, "Other CA");
    FtpServer good(m_folder / "home", &m_certs, m_folder / "good.log");
    FtpServer foreign(m_folder / "foreign", &other, m_folder / "foreign.log");
    FtpServer plain(m_folder / "plain", nullptr, m_folder / "plain.log");
    // Keeps 64 KiB of each upload and still answers that the transfer completed.
    FtpServer cutting(m_folder / "cut", &m_certs, m_folder / "cut.log", {"--store-at-most", "65536"});
    SilentServer silent;
    ASSERT_GT(good.Port(), 0);
    ASSERT_GT(foreign.Port(), 0);
    ASSERT_GT(plain.Port(), 0);
    ASSERT_GT(cutting.Port(), 0);
    const fs::path show = MakeShow(m_folder, 100000);
    // A feed on the server that is not a feed: never replaced, nothing else sent.
    fs::create_directories(m_folder / "home" / "damaged");
    WriteText(m_folder / "home" / "damaged" / "feed.xml", "<rss version=\"2.0\"><channel><item>cut off");
    // Well-formed feeds at the size bound (8 MiB) and one byte over it (padded with white space).
    constexpr size_t kFeedBound = size_t(8) << 20;
    // Fills the space between head and tail with blanks so that the whole is exactly bytes long.
    // bytes must not be less than head and tail together, or the subtraction wraps. The bound is
    // 8388608 bytes, and the huge feed has 8388609.
    const auto paddedFeed = [](size_t bytes) {
        const std::string head = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><image><url>https://big.example.test/c.jpg</url></image>";
        const std::string tail = "</channel></rss>\n";
        return head + std::string(bytes - head.size() - tail.size(), ' ') + tail;
    };
    fs::create_directories(m_folder / "home" / "huge");
    fs::create_directories(m_folder / "home" / "big");
    const std::string hugeFeed = paddedFeed(kFeedBound + 1);
    WriteText(m_folder / "home" / "huge" / "feed.xml", hugeFeed);
    WriteText(m_folder / "home" / "big" / "feed.xml", paddedFeed(kFeedBound));

    // testsConnection marks the failures that appear while connecting or logging in, which the
    // connection test meets as well. A failed render, a bad feed or a short store shows only in a
    // publish. changes replaces settings of NewSettings, mostly the folder, so that cases on the
    // same server do not disturb each other.
    struct FailureCase {
        const char* name;
        std::string server;
        const char* password;
        std::map<LONG, std::string> changes;
        HRESULT render;
        HRESULT expected;
        bool testsConnection;
    };
    const FailureCase kCases[] = {
        {"wrong password", good.Address(), "wrong", {}, S_OK, CFtpSession::kHrLoginDenied, true},
        {"certificate of another authority", foreign.Address(), kPassword, {}, S_OK, CFtpSession::kHrCertificate, true},
        {"server that never answers", silent.Address(), kPassword, {}, S_OK, CFtpSession::kHrTimeout, true},
        {"server without TLS", plain.Address(), kPassword, {}, S_OK, CFtpSession::kHrTlsRequired, true},
        {"nothing listening", "127.0.0.1:1", kPassword, {}, S_OK, CFtpSession::kHrConnect, true},
        {"damaged feed on the server", good.Address(), kPassword, {{PUBLISH_FTP_FOLDER, "damaged"}}, S_OK,
         CPodcastFeed::kHrFeedDamaged, false},
        {"render failed", good.Address(), kPassword, {{PUBLISH_FTP_FOLDER, "never"}}, E_OUTOFMEMORY, E_OUTOFMEMORY, false},
        {"feed over the size bound on the server", good.Address(), kPassword, {{PUBLISH_FTP_FOLDER, "huge"}}, S_OK,
         CFtpSession::kHrTooLarge, false},
        {"server that stores only part of the show", cutting.Address(), kPassword, {}, S_OK,
         CFtpSession::kHrShortStore, false},
    };
    // Each case gets a publisher of its own, so no error or progress is carried over from the case
    // before.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CPublisher* publisher = new CPublisher();
        publisher->SetOptions(TestOptions(m_certs.ca));
        CIdBstrList* settings = NewSettings(c.server, "Show", c.password, c.changes);
        const auto start = std::chrono::steady_clock::now();
        const PublishResult r = Publish(publisher, show, settings, c.render);
        EXPECT_LT(std::chrono::steady_clock::now() - start, kFailureBound);
        // E_FAIL is the completion of a publish that ended with an error; S_FALSE would mean that
        // it is still running.
        EXPECT_EQ(r.completion, E_FAIL);
        EXPECT_EQ(r.error, c.expected);
        if (c.testsConnection) {
            // A value the test would not get as a reply, so the check below shows that the reply
            // is written on a failure too.
            ULONG reply = 12345;
            const auto testStart = std::chrono::steady_clock::now();
            EXPECT_EQ(publisher->TestFtpConnection(Cv(c.server), Cv("podcast"), Cv(kUser), Cv(c.password), &reply),
                      c.expected);
            EXPECT_LT(std::chrono::steady_clock::now() - testStart, kFailureBound);
            EXPECT_NE(reply, 12345u);
        }
        publisher->Release();
        delete settings;
    }
    // The folder "never" is used only by the case with the failed render. That it does not exist
    // shows that the publish ended before it touched the server.
    EXPECT_FALSE(fs::exists(m_folder / "home" / "never"));
    EXPECT_FALSE(fs::exists(m_folder / "home" / "damaged" / "show.mp3"));
    EXPECT_EQ(ReadText(m_folder / "home" / "damaged" / "feed.xml"), "<rss version=\"2.0\"><channel><item>cut off");
    // The folder was not even made on the server without TLS, so the publish stopped before that
    // step.
    EXPECT_FALSE(fs::exists(m_folder / "plain" / "podcast"));
    EXPECT_FALSE(fs::exists(m_folder / "home" / "huge" / "show.mp3"));
    // Compared inside EXPECT_TRUE, as a failure would otherwise print more than 8 MiB.
    EXPECT_TRUE(ReadText(m_folder / "home" / "huge" / "feed.xml") == hugeFeed);
    // The cut-off show was neither put in place nor left behind, and nothing followed it.
    EXPECT_TRUE(fs::exists(m_folder / "cut" / "podcast"));
    // The folder exists, so the upload had begun; that it is empty shows that neither the show's
    // name, nor a partial file, nor the feed or page is there.
    EXPECT_TRUE(fs::is_empty(m_folder / "cut" / "podcast"));

    // A feed at the bound is read and updated.
    {
        CPublisher* publisher = new CPublisher();
        publisher->SetOptions(TestOptions(m_certs.ca));
        CIdBstrList* settings = NewSettings(good.Address(), "Show", kPassword, {{PUBLISH_FTP_FOLDER, "big"}});
        EXPECT_EQ(Publish(publisher, show, settings).error, S_OK);
        // The padded feed had no item, so the new show is the only one. at() throws when the
        // script printed no such line, rather than comparing an empty string.
        EXPECT_EQ(CheckFeed(m_folder / "home" / "big" / "feed.xml").at("items"), "1");
        EXPECT_NE(ReadText(m_folder / "home" / "big" / "feed.xml").find("<url>https://big.example.test/c.jpg</url>"),
                  std::string::npos);
        publisher->Release();
        delete settings;
    }

    CPublisher* publisher = new CPublisher();
    publisher->SetOptions(TestOptions(m_certs.ca));
    ULONG reply = 0;
    // Same trusted authority and account as in the failing cases, so it shows that those fail for
    // their own reason and not because of the setup.
    EXPECT_EQ(publisher->TestFtpConnection(Cv(good.Address()), Cv(""), Cv(kUser), Cv(kPassword), &reply), S_OK);
    EXPECT_EQ(reply, 226u); // the listing was sent
    publisher->Release();
}

TEST_F(PublishTest, CancelStopsTheUploadAndNothingIsPublished)
{
    const fs::path home = m_folder / "home";
    FtpServer server(home, &m_certs, m_folder / "server.log");
    ASSERT_GT(server.Port(), 0);
    // 64 MiB, so that the transfer is still under way when the cancel arrives; a small show could
    // be finished first.
    const fs::path show = MakeShow(m_folder, 64 << 20);
    CPublisher* publisher = new CPublisher();
    publisher->SetOptions(TestOptions(m_certs.ca));
    CIdBstrList* settings = NewSettings(server.Address(), "Show");
    // The render is already complete, so progress above kRenderShare (0.6) can only come from the
    // upload. The loop also stops when the publish has ended, so an early failure does not cost
    // the full 120 s.
    const PublishResult r = Publish(publisher, show, settings, S_OK, [](IProgressStatus* progress) {
        // Once the upload has begun (its share of the progress moves), the user cancels.
        for (int i = 0; i < kPublishMs / 5; ++i) {
            float f = 0;
            progress->GetProgress(&f);
            if (f > CPublisher::kRenderShare || progress->GetCompletion() != S_FALSE)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        progress->RequestCancel();
    });
    // A cancelled publish ends with completion S_OK and no error, just like a finished one; only
    // the cancel request tells the two apart.
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.completion, S_OK);
    EXPECT_EQ(r.error, S_OK);
    // The show must not appear under its final name, and as the feed is sent after the show it
    // must not be there either.
    EXPECT_FALSE(fs::exists(home / "podcast" / "show.mp3"));
    EXPECT_FALSE(fs::exists(home / "podcast" / "feed.xml"));
    publisher->Release();
    delete settings;
}

// Texts that would end an FTP command early, names that are not single names and addresses
// that are not web addresses are refused before anything is sent; names with spaces and
// non-ASCII letters are escaped in the URL and arrive as they are.
TEST_F(PublishTest, RemoteNamesAreCheckedAndEscaped)
{
    struct NameCase {
        const char* name;
        HRESULT expected;
    };
    // '#' and '?' are accepted, since escaping keeps them from ending the path in a URL. "..", a
    // '/' and a line break are refused: the first two lead out of the folder, the last would start
    // a second FTP command.
    static const NameCase kNames[] = {
        {"show.mp3", S_OK},           {"my show #1 ?.mp3", S_OK}, {"", CFtpSession::kHrBadName},
        {"..", CFtpSession::kHrBadName}, {"a/b.mp3", CFtpSession::kHrBadName}, {"a\r\nDELE x", CFtpSession::kHrBadName},
    };
    for (const auto& c : kNames)
        EXPECT_EQ(CFtpSession::CheckFileName(c.name), c.expected) << c.name;
    // Built with its length, because a plain literal would end at the null byte and be checked as
    // the good name "a".
    EXPECT_EQ(CFtpSession::CheckFileName(std::string("a\0b", 3)), CFtpSession::kHrBadName);

    CFtpSession session;
    // The server is given with its scheme and a trailing '/', both of which are accepted.
    ASSERT_EQ(session.SetAccount({"ftp://127.0.0.1:2121/", "/pub/my shows/", "u", "p"}, {}), S_OK);
    // The folder's leading '/' becomes %2F, which in an FTP URL means a path from the server's
    // root instead of the login folder. Its trailing '/' is dropped, and the other slashes stay as
    // separators.
    EXPECT_EQ(session.UrlOf("show #1 \xc3\xa9.mp3"), "ftp://127.0.0.1:2121/%2Fpub/my%20shows/show%20%231%20%C3%A9.mp3");
    const FTP_ACCOUNT kBadAccounts[] = {
        {"host\r\n", "", "u", "p"}, {"host", "a\nb", "u", "p"}, {"host", "", "u\r", "p"},
        {"host", "", "u", std::string("p\0q", 3)}, {"user@host", "", "u", "p"}, {"host/x", "", "u", "p"},
        {"ftps://host", "", "u", "p"}, {"", "", "u", "p"},
    };
    for (const auto& a : kBadAccounts)
        EXPECT_EQ(session.SetAccount(a, {}), CFtpSession::kHrBadName) << a.server << "|" << a.folder;

    // Refused by PublishFile: nothing starts, no page address is handed back.
    const fs::path show = MakeShow(m_folder, 1000);
    // Each entry spoils a single setting and leaves the other defaults good, so the refusal must
    // come from that one. The empty web address is refused because an upload needs it for the
    // links in the feed and the page.
    const std::map<LONG, std::string> kBadSettings[] = {
        {{PUBLISH_FEED_FILE_NAME, "feed.xml\r\nDELE show.mp3"}},
        {{PUBLISH_AUDIO_FILE_NAME, "../show.mp3"}},
        {{PUBLISH_FTP_PASSWORD, "pw\nQUIT"}},
        {{PUBLISH_WEB_URL, "javascript:alert(1)"}},
        {{PUBLISH_WEB_URL, ""}},
    };
    for (const auto& changes : kBadSettings) {
        CPublisher* publisher = new CPublisher();
        // Nothing is expected to listen at this address, and it need not: PublishFile itself has
        // to return the failure, before any connection.
        CIdBstrList* settings = NewSettings("127.0.0.1:1", "Show", kPassword, changes);
        CProgressStatus* render = new CProgressStatus();
        EXPECT_TRUE(FAILED(publisher->PublishFile(Cv(show.string()), settings, Cv("/opt"), render)));
        IProgressStatus* progress = nullptr;
        // No publish was started, so there is no progress object to hand out.
        EXPECT_EQ(publisher->GetProgress(&progress), E_FAIL);
        EXPECT_TRUE(PageUrlOf(settings).empty());
        render->Release();
        publisher->Release();
        delete settings;
    }

    const fs::path home = m_folder / "home";
    FtpServer server(home, &m_certs, m_folder / "server.log");
    ASSERT_GT(server.Port(), 0);
    CPublisher* publisher = new CPublisher();
    publisher->SetOptions(TestOptions(m_certs.ca));
    // The folder has two levels and the file name an ü, blanks, '#' and '?', so one publish covers
    // both the escaping and the making of nested folders.
    CIdBstrList* settings = NewSettings(server.Address(), "Show", kPassword,
                                        {{PUBLISH_AUDIO_FILE_NAME, "Fr\xc3\xbch #1 ?.mp3"},
                                         {PUBLISH_FTP_FOLDER, "my podcast/2026"}});
    EXPECT_EQ(Publish(publisher, show, settings).error, S_OK);
    // On the server's disk the name stands unescaped: the percent signs belong to the URL and must
    // not reach the file name.
    EXPECT_TRUE(ReadText(home / "my podcast" / "2026" / "Fr\xc3\xbch #1 ?.mp3") == ReadText(show));
    // ü gives %C3%BC, the blank %20, '#' %23 and '?' %3F. The FTP folder is not part of the
    // address, which is made from the web address and the name alone.
    EXPECT_EQ(CheckFeed(home / "my podcast" / "2026" / "feed.xml")["item0.enclosure.url"],
              std::string(kWeb) + "/Fr%C3%BCh%20%231%20%3F.mp3");
    publisher->Release();
    delete settings;
}

// Every file under folder, searched for text as UTF-8 and as UTF-16 (both byte orders).
bool FolderHolds(const fs::path& folder, const std::string& text)
{
    const std::u16string wide = Utf8ToUtf16(text);
    std::string le, be;
    // Splits each UTF-16 unit into its two bytes: 'S' (0053) is 53 00 in le and 00 53 in be, and ä
    // is the single unit 00E4.
    for (char16_t c : wide) {
        le += char(c & 0xFF);
        le += char(c >> 8);
        be += char(c >> 8);
        be += char(c & 0xFF);
    }
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file())
            continue;
        const std::string bytes = ReadText(e.path());
        // A plain byte search, so the text is found at any offset in a file, also in the middle of
        // other data.
        if (bytes.find(text) != std::string::npos || bytes.find(le) != std::string::npos ||
            bytes.find(be) != std::string::npos)
            return true;
    }
    return false;
}

// The module as the engine loads it: its options come from the settings (plain FTP only when
// "FTP Allow Unencrypted" says so, the authorities from "FTP Certificate Authorities"), and
// nothing it does puts the password into the settings.
TEST_F(PublishTest, ModuleLoadedByClassIdTakesItsOptionsFromTheSettings)
{
    const fs::path config = m_folder / "config";
    ASSERT_EQ(OpenSettingsKey(u"Corvantide Engine Sprint 7"), 0);
    // Without this the system's authorities would be used, which do not know the test's own, and
    // the TLS cases would fail.
    ASSERT_EQ(WriteSettingString(CPublisher::kCaFileSetting, Cv(m_certs.ca.string()).GetText()), 0);
    // Server and user are stored the way an account would be, but the password is not. This also
    // gives the last search of the test something it must find.
    ASSERT_EQ(WriteSettingString(u"FTP Server", u"127.0.0.1"), 0);
    ASSERT_EQ(WriteSettingString(u"FTP Username", Cv(kUser).GetText()), 0);

    FtpServer tls(m_folder / "tls", &m_certs, m_folder / "tls.log");
    FtpServer plain(m_folder / "plain", nullptr, m_folder / "plain.log");
    ASSERT_GT(tls.Port(), 0);
    ASSERT_GT(plain.Port(), 0);
    // Goes through the class id, so the test holds only an IPublisher, which has no SetOptions:
    // the options can come from nowhere but the settings. On failure the pointer stays null.
    const auto create = [] {
        void* object = nullptr;
        EXPECT_EQ(g_localCoCreate.CreateInstance(CLSID_Publisher, IID_IPublisher, &object), S_OK);
        return static_cast<IPublisher*>(object);
    };
    struct OptionCase {
        bool allowPlain;
        const FtpServer* server;
        HRESULT expected;
    };
    // The last case shows that allowing plain FTP does not shut out a server that offers TLS.
    const OptionCase kCases[] = {
        {false, &tls, S_OK},
        {false, &plain, CFtpSession::kHrTlsRequired},
        {true, &plain, S_OK},
        {true, &tls, S_OK},
    };
    for (const auto& c : kCases) {
        // Written before create(), because the publisher reads its options when it is constructed;
        // an existing object would not see the change.
        ASSERT_EQ(WriteSettingBool(CPublisher::kAllowPlainSetting, c.allowPlain), 0);
        IPublisher* publisher = create();
        ASSERT_NE(publisher, nullptr);
        ULONG reply = 0;
        EXPECT_EQ(publisher->TestFtpConnection(Cv(c.server->Address()), Cv(""), Cv(kUser), Cv(kPassword), &reply),
                  c.expected)
            << "allow plain " << c.allowPlain << ", port " << c.server->Port();
        publisher->Release();
    }

    IPublisher* publisher = create();
    CIdBstrList* settings = NewSettings(tls.Address(), "Show");
    CProgressStatus* render = new CProgressStatus();
    // Half done and not complete, so the publish has to stay in its wait for the render.
    render->SetProgress(0.5f);
    const fs::path show = MakeShow(m_folder, 5000);
    ASSERT_EQ(publisher->PublishFile(Cv(show.string()), settings, Cv("/opt"), render), S_OK);
    IProgressStatus* progress = nullptr;
    ASSERT_EQ(publisher->GetProgress(&progress), S_OK);
    // The render is the first 60 % of the publish: half of it done is 30 % of the whole.
    float fraction = 0;
    // The fraction is 0 until the publisher's thread has looked at the render for the first time,
    // so the test polls for the first value above 0.
    for (int i = 0; i < kPublishMs / 10 && fraction == 0; ++i) {
        progress->GetProgress(&fraction);
        if (fraction == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // 0.5 of the render times its share of 0.6 is 0.3, compared with a float tolerance because the
    // product need not be exact.
    EXPECT_FLOAT_EQ(fraction, 0.3f);
    // The render is still running: nothing is uploaded before it is done.
    EXPECT_EQ(progress->GetCompletion(), S_FALSE);
    EXPECT_FALSE(fs::exists(m_folder / "tls" / "podcast" / "show.mp3"));
    // Lets the waiting publish go on: the thread looks at the render every 50 ms and starts the
    // upload once it is complete.
    render->SetProgress(1.0f);
    render->SetComplete();
    for (int i = 0; i < kPublishMs / 10 && progress->GetCompletion() == S_FALSE; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(progress->GetCompletion(), S_OK);
    progress->GetProgress(&fraction);
    // Compared exactly, so a finished publish must report 1 itself and not a sum of shares that
    // comes close to it.
    EXPECT_EQ(fraction, 1.0f);
    EXPECT_TRUE(ReadText(m_folder / "tls" / "podcast" / "show.mp3") == ReadText(show));
    progress->Release();
    render->Release();
    publisher->Release();
    delete settings;

    // Looks through all files of the settings folder after a full publish and several connection
    // tests, each of which was given the password.
    EXPECT_FALSE(FolderHolds(config, kPassword));
    EXPECT_TRUE(FolderHolds(config, "127.0.0.1")); // the search finds what is there
    CloseSettingsKey();
}

} // namespace
