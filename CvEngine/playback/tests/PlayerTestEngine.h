// A stand-in for the engine object in the player and play manager tests: the outer object
// that aggregates the player and a UI update queue, as the engine does, with the settings key
// in a scratch folder and helpers for the sound server and the queue.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "CPlayer.h"
#include "CUiUpdateQueue.h"
#include "NullDeviceOutput.h"
#include "SettingsStore.h"
#include "Utf.h"

namespace playertest {

inline std::filesystem::path Scratch(const std::string& name)
{
    const char* base = std::getenv("CV_TEST_TMP");
    std::filesystem::path folder =
        std::filesystem::path(base ? base : "/tmp") / ("PlayerTests-" + std::to_string(getpid())) / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline CCVString ToCv(const std::string& text)
{
    return CCVString(Utf8ToUtf16(text).c_str());
}

// Opens a settings key of its own in a scratch configuration folder.
inline void OpenScratchSettings(const std::string& name)
{
    const std::filesystem::path folder = Scratch("config-" + name);
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    ASSERT_EQ(OpenSettingsKey(u"Corvantide Engine Test\\Settings"), 0);
}

// The main stream on a device without hardware (NullDeviceConfig). Loads the stored
// configuration first.
inline void UseNullDeviceOutput(CPlayer* player)
{
    player->LoadOutputConfig(nullptr);
    const PLAYER_OUTPUTCONFIG config = NullDeviceConfig();
    player->SetOutputConfig(&config);
}

class CTestEngine final : public IUnknown {
public:
    CTestEngine() : m_player(new CPlayer(this)), m_queue(new CUiUpdateQueue(this)) {}
    ~CTestEngine()
    {
        m_player->NondelegatingRelease();
        m_queue->NondelegatingRelease();
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualGUID(riid, IID_IPlayerEngine) || IsEqualGUID(riid, IID_IPlayer))
            return m_player->NondelegatingQueryInterface(riid, ppv);
        if (IsEqualGUID(riid, IID_IUiUpdateQueue))
            return m_queue->NondelegatingQueryInterface(riid, ppv);
        if (IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the test's stack.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    CPlayer* Player() { return m_player; }
    // The codes posted since the last call.
    std::vector<LONG> TakeCodes(bool withPositions = false)
    {
        std::vector<LONG> codes;
        UIUPDATE_MSG msg{};
        while (m_queue->GetMessageW(&msg.code, &msg.value) == S_OK)
            if (withPositions || msg.code != UIUPDATE_POSITION_CHANGED)
                codes.push_back(msg.code);
        return codes;
    }

private:
    CPlayer* m_player;
    CUiUpdateQueue* m_queue;
};

} // namespace playertest
