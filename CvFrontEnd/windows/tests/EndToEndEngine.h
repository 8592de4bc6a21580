// Engine-side helpers of the tests that drive the main program on an X server of their own:
// the settings a run starts from, and the mix the program kept at close, measured by an engine
// of the test's own process with the same settings and library.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "../../../CvEngine/playback/tests/NullDeviceOutput.h"
#include "CCatalog.h"
#include "CCvEngineMain.h"
#include "EngineFolders.h"
#include "IMixManager.h"
#include "IPlayer.h"
#include "PlayerTypes.h"
#include "SettingsStore.h"
#include "Utf.h"

namespace e2e {

namespace fs = std::filesystem;

// The engine's output on the ALSA device of that index (written by the engine itself), no
// demo library.
inline void SeedAlsaOutput(const WCHAR* product, LONG deviceIndex)
{
    ASSERT_EQ(OpenSettingsKey(product), 0);
    ASSERT_EQ(WriteSettingDword(CCatalog::kSettingPreloadDemo, 0), 0);
    CloseSettingsKey();
    auto* engine = new CCvEngineMain();
    ASSERT_EQ(engine->Initialize(nullptr, nullptr, 0), S_OK);
    void* player = nullptr;
    ASSERT_EQ(engine->QueryInterface(IID_IPlayer, &player), S_OK);
    PLAYER_OUTPUTCONFIG config;
    config.mode = 1;
    config.driverType = 2;
    config.sampleFormat = 1;
    config.bufferBytes = 52480;
    config.mainDevice = deviceIndex;
    EXPECT_EQ(static_cast<IPlayer*>(player)->SetOutputConfig(&config), S_OK);
    static_cast<IPlayer*>(player)->Release();
    EXPECT_EQ(engine->ShutDown(), S_OK);
    engine->Release();
    CloseSettingsKey();
}

// The engine's output on ALSA's null device, no demo library.
inline void SeedNullDeviceOutput(const WCHAR* product)
{
    const int index = playertest::AlsaNullIndex();
    ASSERT_GE(index, 0) << "ALSA does not list its null device";
    SeedAlsaOutput(product, index);
}

// The length in frames of the mix the program kept at close (its default playlist), as an
// engine of this process measures it with the same library and settings.
inline int64_t KeptMixFrames(const WCHAR* product, int rate)
{
    EXPECT_EQ(OpenSettingsKeyReadOnly(product), 0);
    CCVString dataFolder;
    GetEngineDataFolder(&dataFolder);
    CloseSettingsKey();
    const fs::path kept = fs::path(Utf16ToUtf8(std::u16string(dataFolder.View()))) / "defaultplaylist.cvp";
    EXPECT_TRUE(fs::exists(kept));
    auto* engine = new CCvEngineMain();
    int64_t frames = -1;
    if (engine->Initialize(nullptr, nullptr, 0) == S_OK) {
        ULONG version = 0;
        ULONG warnings = 0;
        const std::u16string path = Utf8ToUtf16(kept.string());
        void* mix = nullptr;
        LONGLONG length = 0;
        if (engine->OpenPlayList(CCVString(path.c_str()), 0, &version, &warnings) == S_OK &&
            engine->QueryInterface(IID_IMixManager, &mix) == S_OK) {
            if (static_cast<IMixManager*>(mix)->GetMixLength(&length) == S_OK)
                frames = length * rate / 1000000;
            static_cast<IMixManager*>(mix)->Release();
        }
    }
    EXPECT_EQ(engine->ShutDown(), S_OK);
    engine->Release();
    CloseSettingsKey();
    return frames;
}

// Waits (bounded) until the running program's library has no analysis work left: no row in
// its database's work items, read through a connection of our own. The playlist says
// "Scanning..." for a track until the analysis is idle, even after the library shows its
// tempo (an item can have more than one job). Whether the work ran out in time.
inline bool WaitForNoAnalysisWork(const WCHAR* product, std::chrono::seconds bound)
{
    EXPECT_EQ(OpenSettingsKeyReadOnly(product), 0);
    CCVString dataFolder;
    GetEngineDataFolder(&dataFolder);
    CloseSettingsKey();
    const fs::path database = fs::path(Utf16ToUtf8(std::u16string(dataFolder.View()))) / "catalog.db";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, 5000);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool idle = false;
    while (!idle && std::chrono::steady_clock::now() < deadline) {
        sqlite3_stmt* count = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM [Profile Work Items]", -1, &count, nullptr) == SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW)
            idle = sqlite3_column_int(count, 0) == 0;
        sqlite3_finalize(count);
        if (!idle)  // the next look a moment later
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    sqlite3_close(db);
    return idle;
}

}  // namespace e2e
