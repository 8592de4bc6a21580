// Id lists between two processes through a real X server's clipboard (tests/own-x-server.sh runs this
// test): the registered names must survive as selection targets and the record must arrive
// byte for byte, also when it is too large for one transfer, and the clipboard bridge must
// notice another program taking the clipboard. The same executable is the peer
// process ("--peer-paste" or "--peer-copy").
//
// Every wait is bounded and waits on an event: the peer's output or its exit, while this
// process keeps serving the selection it owns.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CItemIdList2.h"
#include "Clipboard.h"
#include "ClipboardBridge.h"
#include "ClipboardFormatNames.h"

namespace {

// Longest a peer may take; it quits by itself after that.
constexpr int kPeerLimitMs = 60000;

// One line that names a list: count, first, last and the sum of the ids modulo 2^32.
std::string Describe(const std::vector<LONG>& ids)
{
    uint32_t sum = 0;
    for (LONG id : ids)
        sum += uint32_t(id);
    char line[128];
    std::snprintf(line, sizeof line, "%zu %d %d %u", ids.size(), ids.empty() ? 0 : int(ids.front()),
                  ids.empty() ? 0 : int(ids.back()), unsigned(sum));
    return line;
}

std::vector<LONG> LargeList()
{
    // Past the short count and larger than one X request.
    std::vector<LONG> ids(0x10000 + 3);
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = LONG(i * 2654435761u);
    return ids;
}

const std::vector<LONG> kPeerList = {3, -7, 3, 0x7FFFFFFF};

// Pastes the track ids the other process copied; prints what it got and whether the library's
// format is also offered (it must not be).
int PeerPaste()
{
    CItemIdList2 tracks(kTrackIdsFormat);
    CItemIdList2 catalog(kCatalogItemIdsFormat);
    if (!tracks.IsOnClipboard() || !tracks.PasteFromClipboard()) {
        std::printf("no list\n");
        return 1;
    }
    std::printf("%s %s\n", Describe(tracks.GetIds()).c_str(), catalog.IsOnClipboard() ? "catalog" : "tracks-only");
    return 0;
}

// Copies library item ids and serves them until standard input closes.
int PeerCopy(QApplication& app)
{
    CItemIdList2 catalog(kCatalogItemIdsFormat);
    catalog.SetFromVector(kPeerList);
    if (!catalog.CopyToClipboard())
        return 1;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app] {
        char buffer[64];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    QTimer::singleShot(kPeerLimitMs, &app, &QApplication::quit);
    std::printf("copied\n");
    std::fflush(stdout);
    return app.exec();
}

// Starts the peer in its role; its errors go to this test's output.
void StartPeer(QProcess& peer, const char* role)
{
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(role)});
    peer.waitForStarted(kPeerLimitMs);
}

} // namespace

TEST(IdListDesktopTest, ListCopiedHereIsPastedInAnotherProcess)
{
    CItemIdList2 copied(kTrackIdsFormat);
    copied.SetFromVector(LargeList());
    ASSERT_TRUE(copied.CopyToClipboard());

    QProcess peer;
    StartPeer(peer, "--peer-paste");
    ASSERT_EQ(peer.state(), QProcess::Running);
    // The event loop runs while waiting so that this process answers the peer's requests.
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.state() == QProcess::NotRunning; }, kPeerLimitMs));
    EXPECT_EQ(peer.exitCode(), 0);
    const std::string out = peer.readAllStandardOutput().toStdString();
    EXPECT_EQ(out, Describe(copied.GetIds()) + " tracks-only\n");
}

TEST(IdListDesktopTest, ListCopiedInAnotherProcessIsPastedHere)
{
    // This process's engine copied last and the bridge mirrored it.
    ClipboardBridge bridge;
    CClipboard::Empty();
    const BYTE engineRecord[] = {0x01, 0x00, 0x05, 0x00, 0x00, 0x00};
    CItemIdList2 tracks(kTrackIdsFormat);
    ASSERT_TRUE(CClipboard::SetData(tracks.GetFormat(), engineRecord, sizeof engineRecord));
    ASSERT_TRUE(bridge.AfterEngineCopy());
    EXPECT_EQ(bridge.BeforeEnginePaste(), 0);

    QProcess peer;
    StartPeer(peer, "--peer-copy");
    ASSERT_EQ(peer.state(), QProcess::Running);
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.canReadLine() || peer.state() == QProcess::NotRunning; },
                                kPeerLimitMs));
    ASSERT_EQ(peer.readLine().toStdString(), "copied\n");

    CItemIdList2 pasted(kCatalogItemIdsFormat);
    // The new owner's announcement reaches this process through its event loop; the bridge
    // learns of it the same way and hands the peer's list to the engine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pasted.IsOnClipboard(); }, kPeerLimitMs));
    EXPECT_FALSE(tracks.IsOnClipboard());
    EXPECT_TRUE(pasted.PasteFromClipboard());
    EXPECT_EQ(pasted.GetIds(), kPeerList);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bridge.BeforeEnginePaste() == 1; }, kPeerLimitMs));
    EXPECT_FALSE(CClipboard::IsFormatAvailable(tracks.GetFormat()));
    std::vector<BYTE> engineBytes;
    ASSERT_TRUE(CClipboard::GetData(pasted.GetFormat(), engineBytes));
    QByteArray expected;
    ASSERT_TRUE(CItemIdList2::EncodeRecord(kPeerList, expected));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(engineBytes.data()), qsizetype(engineBytes.size())), expected);

    peer.closeWriteChannel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.state() == QProcess::NotRunning; }, kPeerLimitMs));
    EXPECT_EQ(peer.exitCode(), 0);
}

int main(int argc, char** argv)
{
    // The X server of tests/own-x-server.sh; never the off-screen platform, whose clipboard is in-process.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--peer-paste") == 0)
        return PeerPaste();
    if (argc > 1 && std::strcmp(argv[1], "--peer-copy") == 0)
        return PeerCopy(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
