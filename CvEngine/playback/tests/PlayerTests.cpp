// The player's output configuration: the stored 1092-byte record field by field (and an older,
// shorter one read with defaults), buffer rounding, the device lists of the PulseAudio null
// sink, ALSA and JACK, a stored device that is gone, and the lists of components that are not
// there (webcast formats, further export types).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CCVData.h"
#include "CLocalCoCreate.h"
#include "CPlayerOutput.h"
#include "PlayerTestEngine.h"

using playertest::CTestEngine;

namespace {

const WCHAR kConfigValue[] = u"Output Configuration";

std::vector<BYTE> StoredBytes()
{
    std::vector<BYTE> bytes;
    if (CCVData* data = ReadSettingBinary(kConfigValue)) {
        bytes.assign(data->GetBytes(), data->GetBytes() + data->GetSize());
        data->Release();
    }
    return bytes;
}

LONG I32(const std::vector<BYTE>& b, size_t at)
{
    LONG v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
WORD U16(const std::vector<BYTE>& b, size_t at)
{
    return WORD(b[at] | b[at + 1] << 8);
}

void WriteStored(const void* bytes, ULONG size)
{
    const CCVData data(size, static_cast<const BYTE*>(bytes));
    ASSERT_EQ(WriteSettingBinary(kConfigValue, data), 0);
}

TEST(PlayerConfigTest, BufferSizesAreClampedAndRounded)
{
    const struct {
        LONG asked;
        DWORD stored;
    } cases[] = {{14112, 14080}, {352800, 352800 - 32}, {100000, 100000 - 160}, {1000, 14080},
                 {-5, 14080},     {400000, 352768},     {14336, 14336},         {14335, 14080}};
    for (const auto& c : cases)
        EXPECT_EQ(CPlayer::StoredBufferSize(c.asked), c.stored) << c.asked;
}

TEST(PlayerConfigTest, RecordIsWrittenAndReadFieldByField)
{
    playertest::OpenScratchSettings("record");
    // Without the webcast component (the program folder has it).
    g_localCoCreate.SetModuleFolder(playertest::Scratch("no-modules").c_str());
    {
        CTestEngine engine;
        CPlayer* player = engine.Player();
        ASSERT_EQ(player->LoadOutputConfig(nullptr), 1);
        // No stored value: the defaults were applied and written.
        std::vector<BYTE> bytes = StoredBytes();
        ASSERT_EQ(bytes.size(), 1092u);
        EXPECT_EQ(I32(bytes, 0), 0);
        EXPECT_EQ(I32(bytes, 4), 1);
        EXPECT_EQ(I32(bytes, 8), 1);
        EXPECT_EQ(I32(bytes, 12), 1);
        EXPECT_EQ(I32(bytes, 24), 52480);

        PLAYER_OUTPUTCONFIG config;
        config.mode = 2;
        config.driverType = 2;
        config.sampleFormat = 2;
        config.bufferBytes = 100000;
        config.mainDevice = 3;
        config.previewDevice = 5;
        config.webcastFormat = 7;
        ASSERT_EQ(player->SetOutputConfig(&config), S_OK);
        bytes = StoredBytes();
        ASSERT_EQ(bytes.size(), 1092u);
        EXPECT_EQ(I32(bytes, 4), 2);
        EXPECT_EQ(I32(bytes, 8), 2);
        EXPECT_EQ(I32(bytes, 12), 2);
        EXPECT_EQ(I32(bytes, 16), 0);  // no webcast component: no kind
        EXPECT_EQ(I32(bytes, 20), 7);  // the index stands as the profile when no list entry takes it
        EXPECT_EQ(I32(bytes, 24), 99840);
        EXPECT_EQ(U16(bytes, 28), 3);
        EXPECT_EQ(U16(bytes, 30), 0);
        EXPECT_EQ(U16(bytes, 48), 5);
        EXPECT_EQ(U16(bytes, 50), 0);
        for (size_t at = 68; at < 1092; ++at)
            ASSERT_EQ(bytes[at], 0) << at;

        PLAYER_OUTPUTCONFIG back;
        ASSERT_EQ(player->GetOutputConfig(&back), S_OK);
        EXPECT_EQ(back.cbSize, 36);
        EXPECT_EQ(back.mode, 2);
        EXPECT_EQ(back.driverType, 2);
        EXPECT_EQ(back.sampleFormat, 2);
        EXPECT_EQ(back.bufferBytes, 99840);
        EXPECT_EQ(back.mainDevice, 3);
        EXPECT_EQ(back.previewDevice, 5);
        EXPECT_EQ(back.webcastFormat, 0);
    }
    // The next start reads what was stored, not the defaults.
    {
        CTestEngine engine;
        engine.Player()->LoadOutputConfig(nullptr);
        PLAYER_OUTPUTCONFIG back;
        engine.Player()->GetOutputConfig(&back);
        EXPECT_EQ(back.mode, 2);
        EXPECT_EQ(back.mainDevice, 3);
        EXPECT_EQ(back.bufferBytes, 99840);
    }
    g_localCoCreate.SetModuleFolder(nullptr);
}

TEST(PlayerConfigTest, OlderShorterRecordKeepsDefaultsForTheRest)
{
    playertest::OpenScratchSettings("short");
    // A record of a version that ended before the driver names: 68 bytes, laid out by hand.
    BYTE old[68] = {};
    const LONG mode = 2, driver = 2, format = 2;
    std::memcpy(old + 4, &mode, 4);
    std::memcpy(old + 8, &driver, 4);
    std::memcpy(old + 12, &format, 4);
    const DWORD buffer = 30720;
    std::memcpy(old + 24, &buffer, 4);
    old[28] = 1;
    old[48] = 2;
    WriteStored(old, sizeof(old));
    CTestEngine engine;
    engine.Player()->LoadOutputConfig(nullptr);
    const PLAYER_STOREDCONFIG& stored = engine.Player()->GetStoredConfig();
    EXPECT_EQ(stored.mode, 2);
    EXPECT_EQ(stored.driverType, 2);
    EXPECT_EQ(stored.bufferBytes, 30720u);
    EXPECT_EQ(stored.mainDeviceId, 1);
    EXPECT_EQ(stored.previewDeviceId, 2);
    EXPECT_EQ(stored.mainAsioName[0], 0);
    // Shorter still: only mode and driver; the rest are the defaults.
    PLAYER_STOREDCONFIG parsed;
    CPlayer::ParseStoredConfig(old, 12, &parsed);
    EXPECT_EQ(parsed.mode, 2);
    EXPECT_EQ(parsed.driverType, 2);
    EXPECT_EQ(parsed.sampleFormat, 1);
    EXPECT_EQ(parsed.bufferBytes, 52480u);
    // A value that is not a binary value gives the defaults.
    WriteSettingDword(kConfigValue, 5);
    CTestEngine second;
    second.Player()->LoadOutputConfig(nullptr);
    EXPECT_EQ(second.Player()->GetStoredConfig().mode, 1);
    EXPECT_EQ(second.Player()->GetStoredConfig().bufferBytes, 52480u);
}

TEST(PlayerConfigTest, DeviceListsOfTheSoundServers)
{
    playertest::OpenScratchSettings("lists");
    // The engine lists the JACK server JACK_DEFAULT_SERVER names: the test server when it runs.
    if (const char* jack = std::getenv("CV_TEST_JACK"))
        setenv("JACK_DEFAULT_SERVER", jack, 1);
    CTestEngine engine;
    CPlayer* player = engine.Player();
    player->LoadOutputConfig(nullptr);
    PLAYER_OUTPUTCONFIG config;
    config.mode = 1;
    config.sampleFormat = 1;
    config.bufferBytes = 52480;

    // PulseAudio: the default sink first, then the server's sinks.
    config.driverType = 1;
    player->SetOutputConfig(&config);
    int id = -1;
    CCVString name;
    ASSERT_EQ(player->GetOutputDevice(0, &id, &name), S_OK);
    EXPECT_EQ(id, 0);
    int count = 0;
    while (player->GetOutputDevice(count, &id, &name) == S_OK)
        ++count;
    EXPECT_EQ(player->GetOutputDevice(count, &id, &name), E_FAIL);
    if (std::getenv("CV_TEST_PULSE"))
        EXPECT_GE(count, 2) << "the null sink is listed after the default";

    // ALSA: the null device is among the playback devices.
    config.driverType = 2;
    player->SetOutputConfig(&config);
    const int nullIndex = playertest::AlsaNullIndex();
    ASSERT_GE(nullIndex, 0);
    std::vector<ALSA_PCM_DEVICE> devices;
    AlsaListPlaybackDevices(&devices);
    int alsaCount = 0;
    for (; player->GetOutputDevice(alsaCount, &id, &name) == S_OK; ++alsaCount) {
        EXPECT_EQ(id, alsaCount);
        EXPECT_EQ(name.ToUtf8(), devices[size_t(alsaCount)].description);
    }
    EXPECT_EQ(size_t(alsaCount), devices.size());
    EXPECT_GT(alsaCount, nullIndex);
    EXPECT_EQ(player->GetOutputDevice(-1, &id, &name), E_FAIL);

    // JACK: channel pairs; past the last one S_FALSE, not E_FAIL.
    config.driverType = 3;
    player->SetOutputConfig(&config);
    PLAYER_OUTPUTCONFIG back;
    player->GetOutputConfig(&back);
    int pairs = 0;
    while (player->GetOutputDevice(pairs, &id, &name) == S_OK)
        ++pairs;
    EXPECT_EQ(player->GetOutputDevice(pairs, &id, &name), S_FALSE);
    if (std::getenv("CV_TEST_JACK")) {
        EXPECT_EQ(back.asioAvailable, 1);
        EXPECT_GE(pairs, 1);
    }
    // Unknown driver types list nothing.
    config.driverType = 9;
    player->SetOutputConfig(&config);
    EXPECT_EQ(player->GetOutputDevice(0, &id, &name), E_FAIL);
}

// A stream in 16-bit samples gets at most 176128 bytes of device buffer (a second of 16-bit
// stereo, as multiples of 256), whatever is stored; a float stream gets what is stored.
TEST(PlayerConfigTest, SixteenBitStreamsHaveTheirBufferCapped)
{
    playertest::OpenScratchSettings("cap");
    const int alsaNull = playertest::AlsaNullIndex();
    ASSERT_GE(alsaNull, 0);
    struct CapCase {
        LONG sampleFormat, asked;
        DWORD stored, device;
    };
    static constexpr CapCase kCases[] = {
        {1, 352800, 352768, 176128}, {1, 176640, 176640, 176128}, {1, 176400, 176384, 176384},
        {1, 52480, 52480, 52480},    {2, 352800, 352768, 352768},
    };
    for (const CapCase& c : kCases) {
        SCOPED_TRACE(c.asked);
        CTestEngine engine;
        CPlayer* player = engine.Player();
        player->LoadOutputConfig(nullptr);
        PLAYER_OUTPUTCONFIG config;
        config.mode = 1;
        config.driverType = 2;
        config.mainDevice = alsaNull;
        config.sampleFormat = c.sampleFormat;
        config.bufferBytes = c.asked;
        player->SetOutputConfig(&config);
        EXPECT_EQ(player->GetStoredConfig().bufferBytes, c.stored);
        CMixEngine* mixEngine = nullptr;
        CEfxChain* chain = nullptr;
        CFinalMix* mix = nullptr;
        ASSERT_EQ(player->CreateStream(0, nullptr, &mixEngine, &chain, &mix), 1);
        PLAYERSTREAM_MAPITEM item;
        ASSERT_EQ(player->FindStream(0, &item), 1);
        auto* output = dynamic_cast<CPlayerOutput*>(item.output);
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(output->GetBufferSize(), c.device);
        player->RemoveStream(0, mixEngine, chain);
    }
}

TEST(PlayerConfigTest, ComponentsListTheirTypesAndMissingOnesNothing)
{
    playertest::OpenScratchSettings("components");
    int id = 0, extra = 0;
    CCVString name, extension;
    {
        // The program folder: the Windows Media writer's type is listed (beside the MP3
        // encoder's when that module is built too), its profiles lowest bit rate first.
        CTestEngine engine;
        CPlayer* player = engine.Player();
        player->LoadOutputConfig(nullptr);
        int index = 1;
        while (player->GetExportType(index, &id, &name, &extension) == S_OK && id != 2)
            ++index;
        ASSERT_EQ(id, 2) << "no Windows Media export type listed";
        EXPECT_EQ(name.ToUtf8(), "Mixed WMA File");
        EXPECT_EQ(extension.ToUtf8(), "wma");
        ASSERT_EQ(player->GetExportFormat(2, 0, &id, &name, &extra), S_OK);
        EXPECT_EQ(extra, 24000);
    }
    // A module folder without the program folder's modules.
    g_localCoCreate.SetModuleFolder(playertest::Scratch("no-modules").c_str());
    CTestEngine engine;
    CPlayer* player = engine.Player();
    player->LoadOutputConfig(nullptr);
    // No webcast component: no webcast formats.
    EXPECT_EQ(player->GetWebcastFormat(0, &id, &name), E_FAIL);
    // The wave types only: no MP3 encoder, no Windows Media writer, no video module.
    ASSERT_EQ(player->GetExportType(0, &id, &name, &extension), S_OK);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(name.ToUtf8(), "Mixed Wave File");
    EXPECT_EQ(extension.ToUtf8(), "wav");
    EXPECT_EQ(player->GetExportType(1, &id, &name, &extension), E_FAIL);
    EXPECT_EQ(player->GetExportType(-1, &id, &name, &extension), E_FAIL);
    EXPECT_EQ(player->GetExportFormat(2, 0, &id, &name, &extra), E_FAIL);
    ASSERT_EQ(player->GetExportFormat(1, 1, &id, &name, &extra), S_OK);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(extra, 2822400);
    EXPECT_EQ(player->GetExportFormat(1, 2, &id, &name, &extra), E_FAIL);
    EXPECT_EQ(player->GetExportFormat(3, 0, &id, &name, &extra), E_FAIL);
    EXPECT_EQ(player->GetExportDevice(0, &id, nullptr, &name, nullptr, nullptr), E_FAIL);
    // Webcast mode has no output for the main stream.
    PLAYER_OUTPUTCONFIG config;
    config.mode = 3;
    config.driverType = 1;
    config.sampleFormat = 1;
    config.bufferBytes = 52480;
    player->SetOutputConfig(&config);
    CMixEngine* mixEngine = nullptr;
    CEfxChain* chain = nullptr;
    CFinalMix* mix = nullptr;
    EXPECT_EQ(player->CreateStream(0, nullptr, &mixEngine, &chain, &mix), 0);
    PLAYERSTREAM_MAPITEM item;
    ASSERT_EQ(player->FindStream(0, &item), 1);
    EXPECT_EQ(item.output, nullptr);
    EXPECT_EQ(player->RemoveStream(0, mixEngine, chain), 1);
    EXPECT_EQ(player->FindStream(0, &item), 0);
    g_localCoCreate.SetModuleFolder(nullptr);
}

TEST(PlayerConfigTest, WebcastModeBroadcastsOnTheSetPortOfTheLoopback)
{
    playertest::OpenScratchSettings("webcast");
    // A port free now; the player's component listens on it.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    const unsigned port = ntohs(address.sin_port);
    ::close(probe);
    ASSERT_EQ(WriteSettingDword(u"Webcast Port", port), 0);

    CTestEngine engine;
    CPlayer* player = engine.Player();
    player->LoadOutputConfig(nullptr);
    int id = 0;
    CCVString name;
    ASSERT_EQ(player->GetWebcastFormat(0, &id, &name), S_OK);
    EXPECT_EQ(name.ToUtf8(), "Windows Media - WMA 2 - 320 kbps, 44 kHz, stereo CBR");
    PLAYER_OUTPUTCONFIG config;
    config.mode = 3;
    config.driverType = 1;
    config.sampleFormat = 1;
    config.bufferBytes = 52480;
    config.webcastFormat = 0;
    ASSERT_EQ(player->SetOutputConfig(&config), S_OK);
    CMixEngine* mixEngine = nullptr;
    CEfxChain* chain = nullptr;
    CFinalMix* mix = nullptr;
    ASSERT_EQ(player->CreateStream(0, nullptr, &mixEngine, &chain, &mix), 1);
    PLAYERSTREAM_MAPITEM item;
    ASSERT_EQ(player->FindStream(0, &item), 1);
    ASSERT_NE(item.output, nullptr);
    EXPECT_EQ(item.output->IsOpen(), S_OK);
    CCVString url;
    ASSERT_EQ(player->GetWebcastURL(&url), S_OK);
    EXPECT_EQ(url.ToUtf8(), "mms://127.0.0.1:" + std::to_string(port));
    // Listening on the loopback address only, unless the user sets another.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sin_port = htons(uint16_t(port));
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(client);
    EXPECT_EQ(player->RemoveStream(0, mixEngine, chain), 1);
}

TEST(PlayerConfigTest, StoredSinkThatIsGoneFallsBack)
{
    if (!std::getenv("CV_TEST_PULSE"))
        GTEST_SKIP() << "PulseAudio is not running (test.sh starts it)";
    playertest::OpenScratchSettings("gone");
    PLAYER_STOREDCONFIG stored;
    stored.mainGuid = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
    stored.previewGuid = stored.mainGuid;
    WriteStored(&stored, sizeof(stored));
    CTestEngine engine;
    CPlayer* player = engine.Player();
    player->LoadOutputConfig(nullptr);
    // The options show the first entry (the default sink) for a device that is not listed ...
    PLAYER_OUTPUTCONFIG back;
    player->GetOutputConfig(&back);
    EXPECT_EQ(back.mainDevice, 0);
    EXPECT_EQ(back.previewDevice, 0);
    // ... and the stream exists without an output until the next configuration.
    CMixEngine* mixEngine = nullptr;
    CEfxChain* chain = nullptr;
    CFinalMix* mix = nullptr;
    EXPECT_EQ(player->CreateStream(0, nullptr, &mixEngine, &chain, &mix), 0);
    PLAYERSTREAM_MAPITEM item;
    ASSERT_EQ(player->FindStream(0, &item), 1);
    EXPECT_EQ(item.output, nullptr);
    // Choosing the listed device again gives the stream its output.
    back.mainDevice = 1;
    player->SetOutputConfig(&back);
    ASSERT_EQ(player->FindStream(0, &item), 1);
    EXPECT_NE(item.output, nullptr);
    player->RemoveStream(0, mixEngine, chain);
}

} // namespace
