// Proxy files end to end over a real catalog: FLAC and Ogg files made by their encoders are
// decoded ahead into "proxy<id>.wav" with progress and a ready message, while MP3/wave items
// need none; use counts and the pending queue; a remove before rendering; and what the manager
// must do better than a plain reading: proxies written under a temporary name and renamed only
// when complete (a stop or a failed write leaves no proxy), deleted when their track leaves the
// mix, and made again when truncated, deleted or older than their music file. Last, a mix
// rendered from a proxy sounds as from a direct decode of the same music.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "CTrackInfoContainer.h"
#include "MixFileRender.h"
#include "PlaybackTestTracks.h"
#include "TestTools.h"
#include "WaveFormat.h"
#include "ProxyTestSupport.h"

using namespace proxytest;

namespace {

LONG Le32(const std::vector<char>& b, size_t at)
{
    return LONG(uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
                uint32_t(uint8_t(b[at + 3])) << 24);
}

int Le16(const std::vector<char>& b, size_t at)
{
    return int(uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8);
}

// ---- Decoded ahead ----

struct FormatCase {
    const char* extension;
    bool needsProxy;
};

class ProxyFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(ProxyFormats, DecodedAheadWithProgressThenReady)
{
    const FormatCase& c = GetParam();
    ProxyBench bench(std::string("formats_") + c.extension);
    const std::string music = bench.Music(std::string("track.") + c.extension);
    const std::string wave = music + ".source.wav";
    ASSERT_TRUE(WriteSourceWave(wave, 3.0));
    if (std::string(c.extension) == "wav")
        std::filesystem::copy_file(wave, music);
    else if (std::string(c.extension) == "mp3")
        ASSERT_TRUE(RunProgram({"lame", "--quiet", wave, music}));
    else
        ASSERT_TRUE(Encode(wave, music, c.extension));
    const LONG id = bench.Add(music);
    ASSERT_GE(id, 0);

    CProxyFileMgr& mgr = bench.Mgr();
    mgr.AddTrack(id);
    CCVString name(u"untouched");
    EXPECT_FALSE(mgr.GetFileName(id, &name));
    if (!c.needsProxy) {
        EXPECT_EQ(name, CCVString(u"untouched")); // no proxy item: the output stays
        EXPECT_EQ(mgr.GetPendingCount(), 0);
        mgr.Wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(bench.Queue().CodesFor(ULONG(id)).empty());
        EXPECT_TRUE(bench.ProxyFolderFiles().empty());
        return;
    }
    EXPECT_TRUE(name.IsEmpty()); // a proxy that is not ready empties the output
    EXPECT_EQ(mgr.GetPendingCount(), 1);
    mgr.Wake();
    ASSERT_TRUE(bench.Queue().WaitFor(UIUPDATE_PROXY_READY, ULONG(id)));

    // Progress runs from 1200 up to 1300, never back, and the ready message comes last.
    const std::vector<LONG> codes = bench.Queue().CodesFor(ULONG(id));
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes.front(), UIUPDATE_PROXY_PROGRESS);
    EXPECT_EQ(codes.back(), UIUPDATE_PROXY_READY);
    EXPECT_EQ(codes[codes.size() - 2], UIUPDATE_PROXY_PROGRESS + 100);
    for (size_t i = 0; i + 1 < codes.size(); ++i) {
        EXPECT_GE(codes[i], UIUPDATE_PROXY_PROGRESS);
        EXPECT_LE(codes[i], UIUPDATE_PROXY_PROGRESS + 100);
        if (i > 0)
            EXPECT_GE(codes[i], codes[i - 1]);
    }

    ASSERT_TRUE(mgr.GetFileName(id, &name));
    EXPECT_EQ(name, U(bench.ProxyPath(id)));
    EXPECT_EQ(name, CProxyFileMgr::MakeProxyFileName(U(bench.ProxyFolder()), id));
    EXPECT_EQ(mgr.GetPendingCount(), 0);
    // Only the finished proxy is in the folder.
    EXPECT_EQ(bench.ProxyFolderFiles(), std::vector<std::string>{"proxy" + std::to_string(id) + ".wav"});

    // A wave file of the decoder's format: 32-bit float stereo at 44100 Hz.
    const std::vector<char> proxy = ReadBytes(bench.ProxyPath(id));
    ASSERT_GE(proxy.size(), 44u);
    EXPECT_EQ(std::string(proxy.data(), 4), "RIFF");
    EXPECT_EQ(Le32(proxy, 4), LONG(proxy.size() - 8));
    EXPECT_EQ(Le16(proxy, 20), WAVE_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(Le16(proxy, 22), 2);
    EXPECT_EQ(Le32(proxy, 24), LONG(kRate));
    EXPECT_EQ(Le16(proxy, 34), 32);
    EXPECT_EQ(Le32(proxy, 40), LONG(proxy.size() - 44));
    const size_t frames = (proxy.size() - 44) / 8;
    if (std::string(c.extension) == "flac") {
        // Lossless: every sample is the source's 16-bit value over 32768.
        const std::vector<char> source = ReadBytes(wave);
        ASSERT_EQ(frames, (source.size() - 44) / 4);
        size_t differing = 0;
        for (size_t i = 0; i < frames * 2; ++i) {
            float v = 0;
            std::memcpy(&v, proxy.data() + 44 + 4 * i, 4);
            const int16_t s = int16_t(Le16(source, 44 + 2 * i));
            differing += v * 32768.0f != float(s) ? 1 : 0;
        }
        EXPECT_EQ(differing, 0u);
    } else {
        EXPECT_NEAR(double(frames), 3.0 * kRate, 0.01 * kRate);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ProxyFormats,
                         testing::Values(FormatCase{"flac", true}, FormatCase{"ogg", true}, FormatCase{"wav", false},
                                         FormatCase{"mp3", false}),
                         [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.extension); });

// ---- Use counts and the pending queue ----

TEST(ProxyFiles, SameIdTwiceCountsTwoQueuesOnceAndUnknownIdsAreIgnored)
{
    ProxyBench bench("counts");
    const std::string music = bench.Music("twice.flac");
    ASSERT_TRUE(MakeMusicFile(music, "flac", 1.0));
    const LONG id = bench.Add(music);
    ASSERT_GE(id, 0);
    CProxyFileMgr& mgr = bench.Mgr();

    mgr.AddTrack(987654);
    EXPECT_EQ(mgr.GetUseCount(987654), -1);
    EXPECT_EQ(mgr.GetPendingCount(), 0);

    mgr.AddTrack(id);
    mgr.AddTrack(id);
    EXPECT_EQ(mgr.GetUseCount(id), 2);
    EXPECT_EQ(mgr.GetPendingCount(), 1);
    mgr.RemoveTrack(id); // still used once: stays queued
    EXPECT_EQ(mgr.GetUseCount(id), 1);
    EXPECT_EQ(mgr.GetPendingCount(), 1);
    mgr.Wake();
    ASSERT_TRUE(bench.Queue().WaitFor(UIUPDATE_PROXY_READY, ULONG(id)));
    mgr.Wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(bench.Queue().Count(UIUPDATE_PROXY_READY, ULONG(id)), 1);
    EXPECT_EQ(bench.Queue().Count(UIUPDATE_PROXY_PROGRESS, ULONG(id)), 1);
}

TEST(ProxyFiles, RemoveToZeroBeforeRenderingKeepsItFromBeingRendered)
{
    ProxyBench bench("removed");
    const std::string a = bench.Music("a.flac"), b = bench.Music("b.flac");
    ASSERT_TRUE(MakeMusicFile(a, "flac", 1.0));
    ASSERT_TRUE(MakeMusicFile(b, "flac", 1.0, 1.5));
    const LONG idA = bench.Add(a), idB = bench.Add(b);
    ASSERT_GE(idA, 0);
    ASSERT_GE(idB, 0);
    CProxyFileMgr& mgr = bench.Mgr();
    mgr.AddTrack(idA); // queued first
    mgr.AddTrack(idB);
    mgr.RemoveTrack(idA);
    EXPECT_EQ(mgr.GetUseCount(idA), 0);
    EXPECT_EQ(mgr.GetPendingCount(), 1);
    mgr.Wake();
    ASSERT_TRUE(bench.Queue().WaitFor(UIUPDATE_PROXY_READY, ULONG(idB)));
    EXPECT_TRUE(bench.Queue().CodesFor(ULONG(idA)).empty());
    EXPECT_EQ(FileBytes(bench.ProxyPath(idA)), -1);
    CCVString name;
    EXPECT_FALSE(mgr.GetFileName(idA, &name));
}

// ---- Removed when the track leaves the mix ----

TEST(ProxyFiles, LeavingTheMixDeletesTheProxyAndComingBackMakesItAgain)
{
    ProxyBench bench("leave");
    const std::string music = bench.Music("leave.ogg");
    ASSERT_TRUE(MakeMusicFile(music, "ogg", 1.0));
    const LONG id = bench.Add(music);
    ASSERT_GE(id, 0);
    CProxyFileMgr& mgr = bench.Mgr();
    mgr.AddTrack(id);
    mgr.AddTrack(id);
    mgr.Wake();
    ASSERT_TRUE(bench.Queue().WaitFor(UIUPDATE_PROXY_READY, ULONG(id)));
    CCVString name;
    ASSERT_TRUE(mgr.GetFileName(id, &name));

    mgr.RemoveTrack(id); // one track still uses it
    EXPECT_GT(FileBytes(bench.ProxyPath(id)), 44);
    EXPECT_TRUE(mgr.GetFileName(id, &name));
    mgr.RemoveTrack(id); // the last one left the mix
    EXPECT_EQ(FileBytes(bench.ProxyPath(id)), -1);
    EXPECT_FALSE(mgr.GetFileName(id, &name));
    EXPECT_TRUE(name.IsEmpty());
    EXPECT_EQ(mgr.GetPendingCount(), 0);

    mgr.AddTrack(id);
    EXPECT_EQ(mgr.GetPendingCount(), 1);
    mgr.Wake();
    ASSERT_TRUE(bench.Queue().WaitFor(UIUPDATE_PROXY_READY, ULONG(id), 2));
    EXPECT_TRUE(mgr.GetFileName(id, &name));
    EXPECT_GT(FileBytes(bench.ProxyPath(id)), 44);
}

// ---- Stale or damaged proxies are made again ----

struct DamageCase {
    const char* name;
    // Damages the proxy or changes the music file.
    std::function<void(const std::string& proxy, const std::string& music)> damage;
};

class ProxyDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(ProxyDamage, IsNeverPlayedAndMadeAgain)
{
    ProxyBench bench(std::string("damage_") + GetParam().name);
    const std::string music = bench.Music("music.flac");
    ASSERT_TRUE(MakeMusicFile(music, "flac", 2.0));
    const LONG id = bench.Add(music);
    ASSERT_GE(id, 0);
    CProxyFileMgr& mgr = bench.Mgr();
    mgr.AddTrack(id);
    mgr.Wake();
    ASSERT_TRUE(bench.Queue().WaitFor(UIUPDATE_PROXY_READY, ULONG(id)));
    const std::string proxy = bench.ProxyPath(id);
    const LONGLONG fullBytes = FileBytes(proxy);
    CCVString name;
    ASSERT_TRUE(mgr.GetFileName(id, &name));

    GetParam().damage(proxy, music);
    EXPECT_FALSE(mgr.GetFileName(id, &name));
    EXPECT_TRUE(name.IsEmpty());
    ASSERT_TRUE(bench.Queue().WaitFor(UIUPDATE_PROXY_READY, ULONG(id), 2));
    ASSERT_TRUE(mgr.GetFileName(id, &name));
    EXPECT_EQ(FileBytes(proxy), fullBytes);

    // The proxy holds the music file as it is now.
    const std::vector<char> now = ReadBytes(proxy);
    const std::vector<char> source = ReadBytes(music + ".source.wav");
    ASSERT_EQ((now.size() - 44) / 8, (source.size() - 44) / 4);
    size_t differing = 0;
    for (size_t i = 0; i < (now.size() - 44) / 4; ++i) {
        float v = 0;
        std::memcpy(&v, now.data() + 44 + 4 * i, 4);
        differing += v * 32768.0f != float(int16_t(Le16(source, 44 + 2 * i))) ? 1 : 0;
    }
    EXPECT_EQ(differing, 0u);
}

void Truncate(const std::string& path, LONGLONG bytes)
{
    std::filesystem::resize_file(path, std::uintmax_t(bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Stale, ProxyDamage,
    testing::Values(
        DamageCase{"Truncated", [](const std::string& proxy, const std::string&) { Truncate(proxy, FileBytes(proxy) / 2); }},
        DamageCase{"HeaderOnly", [](const std::string& proxy, const std::string&) { Truncate(proxy, 44); }},
        DamageCase{"Deleted", [](const std::string& proxy, const std::string&) { std::filesystem::remove(proxy); }},
        DamageCase{"Lengthened",
                   [](const std::string& proxy, const std::string&) { Truncate(proxy, FileBytes(proxy) + 8); }},
        DamageCase{"MusicFileReplaced",
                   [](const std::string&, const std::string& music) {
                       // Another take of the same length; its time moves on even on coarse clocks.
                       const auto before = std::filesystem::last_write_time(music);
                       ASSERT_TRUE(MakeMusicFile(music, "flac", 2.0, 1.25));
                       std::filesystem::last_write_time(music, before + std::chrono::seconds(2));
                   }},
        DamageCase{"MusicFileTouched", [](const std::string&, const std::string& music) {
                       std::filesystem::last_write_time(music, std::filesystem::last_write_time(music) +
                                                                   std::chrono::seconds(2));
                   }}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// ---- Written atomically ----

// Holds the worker at its first progress message while holdWhile() answers true (10 s at the
// most), so what the test does next lands in the middle of a render.
void HoldAtFirstProgress(ProxyBench& bench, std::function<bool()> holdWhile)
{
    auto held = std::make_shared<std::atomic<bool>>(false);
    bench.Queue().SetHook([held, holdWhile = std::move(holdWhile)](LONG code, ULONG) {
        if (code < UIUPDATE_PROXY_PROGRESS || held->exchange(true))
            return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (holdWhile() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
}

TEST(ProxyFiles, StopDuringRenderingLeavesNoProxy)
{
    ProxyBench bench("stop");
    const std::string music = bench.Music("long.flac");
    ASSERT_TRUE(MakeMusicFile(music, "flac", 20.0));
    const LONG id = bench.Add(music);
    ASSERT_GE(id, 0);
    CProxyFileMgr& mgr = bench.Mgr();
    // The worker is held at its first progress message until the stop has been asked for, so
    // the stop lands in the middle of the file.
    HoldAtFirstProgress(bench, [&mgr] { return mgr.IsRunning(); });
    mgr.AddTrack(id);
    mgr.Wake();
    ASSERT_TRUE(bench.Queue().WaitFor(UIUPDATE_PROXY_PROGRESS, ULONG(id)));
    EXPECT_EQ(mgr.Stop(), S_OK);
    EXPECT_EQ(bench.Queue().Count(UIUPDATE_PROXY_READY, ULONG(id)), 0);
    EXPECT_LT(bench.Queue().CodesFor(ULONG(id)).size(), 10u);
    EXPECT_TRUE(bench.ProxyFolderFiles().empty());
    CCVString name;
    EXPECT_FALSE(mgr.GetFileName(id, &name));
}

TEST(ProxyFiles, RemoveToZeroDuringRenderingCancelsIt)
{
    ProxyBench bench("cancel");
    const std::string music = bench.Music("cancel.flac");
    ASSERT_TRUE(MakeMusicFile(music, "flac", 20.0));
    const LONG id = bench.Add(music);
    ASSERT_GE(id, 0);
    CProxyFileMgr& mgr = bench.Mgr();
    // Held at the first progress message until the track has left the mix.
    HoldAtFirstProgress(bench, [&mgr, id] { return mgr.GetUseCount(id) != 0; });
    mgr.AddTrack(id);
    mgr.Wake();
    ASSERT_TRUE(bench.Queue().WaitFor(UIUPDATE_PROXY_PROGRESS, ULONG(id)));
    mgr.RemoveTrack(id);
    // The worker stops at its next step and goes back to waiting: the folder empties.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!bench.ProxyFolderFiles().empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(bench.ProxyFolderFiles().empty());
    EXPECT_LT(bench.Queue().CodesFor(ULONG(id)).size(), 10u);
    EXPECT_EQ(bench.Queue().Count(UIUPDATE_PROXY_READY, ULONG(id)), 0);
    EXPECT_EQ(mgr.GetPendingCount(), 0);

    mgr.AddTrack(id); // back in the mix: made from the start
    mgr.Wake();
    ASSERT_TRUE(bench.Queue().WaitFor(UIUPDATE_PROXY_READY, ULONG(id)));
    CCVString name;
    EXPECT_TRUE(mgr.GetFileName(id, &name));
    EXPECT_EQ(FileBytes(bench.ProxyPath(id)), 44 + LONGLONG(20 * kRate) * 8);
}

using testtools::FileSizeLimit;

bool WaitUntilIdle(CProxyFileMgr& mgr, int seconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (mgr.GetPendingCount() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return mgr.GetPendingCount() == 0;
}

TEST(ProxyFiles, FailedWriteLeavesNoProxyAndIsTriedAgainWhenAddedAgain)
{
    ProxyBench bench("diskfull");
    const std::string music = bench.Music("full.flac");
    ASSERT_TRUE(MakeMusicFile(music, "flac", 3.0));
    const LONG id = bench.Add(music);
    ASSERT_GE(id, 0);
    CProxyFileMgr& mgr = bench.Mgr();
    {
        FileSizeLimit limit(300000); // a third of the proxy
        mgr.AddTrack(id);
        mgr.Wake();
        // The worker takes the id off the queue only after it has cleaned up.
        ASSERT_TRUE(WaitUntilIdle(mgr));
    }
    EXPECT_EQ(bench.Queue().Count(UIUPDATE_PROXY_READY, ULONG(id)), 0);
    EXPECT_GE(bench.Queue().CodesFor(ULONG(id)).size(), 3u); // it failed part-way
    EXPECT_TRUE(bench.ProxyFolderFiles().empty());
    CCVString name;
    EXPECT_FALSE(mgr.GetFileName(id, &name));
    EXPECT_EQ(mgr.GetPendingCount(), 0); // a failure is not retried by itself

    mgr.AddTrack(id); // the next play-list rebuild
    mgr.Wake();
    ASSERT_TRUE(bench.Queue().WaitFor(UIUPDATE_PROXY_READY, ULONG(id)));
    EXPECT_TRUE(mgr.GetFileName(id, &name));
}

TEST(ProxyFiles, LeftoversAreDeletedWhenTheWorkerStartsAndWhenTheManagerGoes)
{
    ProxyBench bench("leftovers");
    // A folder of its own: the bench's manager cleans the bench's folder.
    const std::string folder = bench.ProxyFolder() + "-second";
    std::filesystem::create_directories(folder);
    const auto put = [&](const std::string& name) { std::ofstream(folder + "/" + name) << "left over"; };
    put("proxy7.wav");
    put("proxy8.partial.wav");
    put("keep.wav");
    {
        CProxyFileMgr mgr;
        ASSERT_EQ(mgr.Start(bench.Catalog(), &bench.Queue(), U(folder)), S_OK);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (FolderFiles(folder).size() > 1 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(FolderFiles(folder), std::vector<std::string>{"keep.wav"});
        EXPECT_EQ(mgr.Stop(), S_OK);
        put("proxy9.wav");
    }
    EXPECT_EQ(FolderFiles(folder), std::vector<std::string>{"keep.wav"});
}

// ---- The mix plays from the proxy ----

TrackPtr MakeMixTrack(const std::string& path, LONG catalogId)
{
    TrackPtr t = NewTrack(4000000);
    t->SetStyleFlagsWord(TRACKSTYLE_PRIMARY_WORD);
    t->SetTrackId(1);
    t->SetCatalogId(catalogId);
    t->SetFilePath(U(path));
    CTrackLayer* layer = LayerOf(t.get(), 0);
    AddSegment(layer, 0, 3900000);
    PlaceGrid(layer, 120.0, 4000000, 0, 0, 1.0);
    return t;
}

// The 16-bit samples of the mix of one track rendered by the render tool's engine path.
std::vector<int16_t> RenderMix(const std::string& music, LONG catalogId, IPlayFileResolver* files,
                               const std::string& out, HRESULT expected = S_OK)
{
    CTrackInfoContainer tracks;
    tracks.Add(MakeMixTrack(music, catalogId).release());
    MIXRENDER_RESULT result;
    std::filesystem::remove(out);
    EXPECT_EQ(RenderTracks(tracks, U(out), &result, files), expected);
    const std::vector<char> bytes = ReadBytes(out);
    std::vector<int16_t> pcm(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
    if (!pcm.empty())
        std::memcpy(pcm.data(), bytes.data() + 44, pcm.size() * 2);
    return pcm;
}

int Peak(const std::vector<int16_t>& pcm)
{
    int peak = 0;
    for (int16_t v : pcm)
        peak = std::max(peak, std::abs(int(v)));
    return peak;
}

class ProxyRender : public testing::TestWithParam<const char*> {};

TEST_P(ProxyRender, MixPlaysFromTheProxyAsFromADirectDecode)
{
    const std::string format = GetParam();
    ProxyBench bench("render_" + format);
    const std::string music = bench.Music("mix." + format);
    ASSERT_TRUE(MakeMusicFile(music, format, 4.0));
    // The direct decode: the lossless source itself, or what ffmpeg decodes from the Ogg file.
    std::string direct = music + ".source.wav";
    if (format == "ogg") {
        direct = music + ".ffmpeg.wav";
        ASSERT_TRUE(RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", music, "-c:a", "pcm_f32le",
                                direct}));
    }
    const LONG id = bench.Add(music);
    ASSERT_GE(id, 0);
    const std::string out = bench.Music("out.wav");
    CProxyFileMgr& mgr = bench.Mgr();

    // The engine cannot open the file itself, and nothing plays before the proxy is ready: the
    // render refuses the track it cannot read and writes no file.
    EXPECT_TRUE(RenderMix(music, id, nullptr, out, kHrRenderUnreadableMusicFile).empty());
    mgr.AddTrack(id);
    EXPECT_TRUE(RenderMix(music, id, &mgr, out, kHrRenderUnreadableMusicFile).empty());

    mgr.Wake();
    ASSERT_TRUE(bench.Queue().WaitFor(UIUPDATE_PROXY_READY, ULONG(id)));
    const std::vector<int16_t> proxied = RenderMix(music, id, &mgr, out);
    const std::vector<int16_t> reference = RenderMix(direct, -1, nullptr, out);
    ASSERT_EQ(proxied.size(), reference.size());
    EXPECT_GT(Peak(reference), 15000);
    // 32-bit float proxies carry the decoded samples exactly: at most the rounding of the
    // 16-bit output differs.
    int worst = 0;
    for (size_t i = 0; i < proxied.size(); ++i)
        worst = std::max(worst, std::abs(int(proxied[i]) - int(reference[i])));
    EXPECT_LE(worst, 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, ProxyRender, testing::Values("flac", "ogg"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
