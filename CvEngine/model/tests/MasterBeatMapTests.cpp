/*
 * Checks that a beat map loads and saves its snap settings, converts between time and music time,
 * and is kept alive by its reference count. The fixture points XDG_CONFIG_HOME at a fresh folder
 * and opens the settings key before a test body runs, because the map reads and writes its
 * settings through that store, which all code in the process shares. Each test creates its map
 * with new and ends it by releasing the last reference, not with delete.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CMasterBeatMap.h"
#include "SettingsStore.h"

namespace {

namespace fs = std::filesystem;

// Every test runs against its own settings folder.
class MasterBeatMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("CV_TEST_TMP");
        const fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        std::string templ = (root / "masterbeatmap-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so templ holds the real folder name only
        // after this call.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_dir = templ;
        const char* old = std::getenv("XDG_CONFIG_HOME");
        m_oldXdg = old ? old : "";
        m_hadXdg = old != nullptr;
        setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
        ASSERT_EQ(OpenSettingsKey(u"Corvantide Engine Sprint 7"), 0);
    }
    void TearDown() override
    {
        // The key is closed while the redirected variable and its folder are still in place; only
        // then is the environment put back and the folder deleted.
        CloseSettingsKey();
        if (m_hadXdg)
            setenv("XDG_CONFIG_HOME", m_oldXdg.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    std::string m_dir, m_oldXdg;
    bool m_hadXdg = false;
};

TEST_F(MasterBeatMapTest, StartsAtOneEighthWhateverWasStored)
{
    ASSERT_EQ(WriteSettingDword(u"Snap Position Type", 4), 0);
    ASSERT_EQ(WriteSettingDword(u"Snap Enabled", 0), 0);
    auto* map = new CMasterBeatMap(nullptr);
    int code = 0;
    EXPECT_EQ(map->GetSnapPositionType(&code), S_OK);
    EXPECT_EQ(code, 11);
    EXPECT_EQ(map->GetSnapUnit().GetMeasures(), 0.125);
    // The stored 4 has been replaced by 11 in the settings as well as in the map, and 11 selects a
    // unit of 0.125 measures.
    EXPECT_EQ(ReadSettingDword(u"Snap Position Type", 0), 11u);
    // "Snap Enabled" is read back once at construction.
    EXPECT_EQ(map->IsSnapEnabled(), S_FALSE);
    map->NondelegatingRelease();
}

TEST_F(MasterBeatMapTest, SnapSettingsAreStoredAsGiven)
{
    auto* map = new CMasterBeatMap(nullptr);
    EXPECT_EQ(map->IsSnapEnabled(), S_OK); // default on
    EXPECT_EQ(map->SetSnapEnabled(5), S_OK);
    EXPECT_EQ(ReadSettingDword(u"Snap Enabled", 9), 1u);
    EXPECT_EQ(map->IsSnapEnabled(), S_OK);
    EXPECT_EQ(map->SetSnapEnabled(FALSE), S_OK);
    EXPECT_EQ(ReadSettingDword(u"Snap Enabled", 9), 0u);
    EXPECT_EQ(map->IsSnapEnabled(), S_FALSE);

    EXPECT_EQ(map->SetSnapPositionType(10), S_OK);
    EXPECT_EQ(map->GetSnapUnit().GetMeasures(), 0.25);
    // An unknown code is stored and saved but keeps the previous unit.
    EXPECT_EQ(map->SetSnapPositionType(7), S_OK);
    int code = 0;
    map->GetSnapPositionType(&code);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(ReadSettingDword(u"Snap Position Type", 0), 7u);
    EXPECT_EQ(map->GetSnapUnit().GetMeasures(), 0.25);
    map->NondelegatingRelease();
}

TEST_F(MasterBeatMapTest, ConversionsOnEmptyAndBuiltMaps)
{
    auto* map = new CMasterBeatMap(nullptr);
    CMusicTime out(3.0);
    EXPECT_EQ(map->TimeToMusicTime(1000000, &out), E_FAIL);
    // A failed conversion to music time resets its output from 3.0 to 0.0, while the failed
    // opposite conversion below leaves 42 as it was.
    EXPECT_EQ(out.GetMeasures(), 0.0);
    CMusicTime in(1.0);
    LONGLONG mix = 42;
    EXPECT_EQ(map->MusicTimeToTime(&in, &mix), E_FAIL);
    EXPECT_EQ(mix, 42);

    // 120 BPM from music 0, stepping to 60 BPM at music 4.
    map->AddSegment(CMusicTime(0.0), 0, 120.0);
    map->AddSegment(CMusicTime(4.0), 1, 60.0);
    map->Rebuild();
    EXPECT_EQ(map->TimeToMusicTime(1000000, &out), S_OK);
    // At 120 BPM a measure of four beats lasts 2000000 units, so 1000000 is half a measure. For
    // music 5, the first four measures take 8000000 and the fifth, at 60 BPM, takes 4000000.
    EXPECT_EQ(out.GetMeasures(), 0.5);
    CMusicTime five(5.0);
    EXPECT_EQ(map->MusicTimeToTime(&five, &mix), S_OK);
    EXPECT_EQ(mix, 8000000 + 4000000);
    map->NondelegatingRelease();
}

TEST_F(MasterBeatMapTest, AnswersItsInterfaceThroughTheOuterObject)
{
    auto* map = new CMasterBeatMap(nullptr);
    IMasterBeatMap* itf = nullptr;
    ASSERT_EQ(map->NondelegatingQueryInterface(IID_IMasterBeatMap, reinterpret_cast<void**>(&itf)), S_OK);
    EXPECT_EQ(itf, static_cast<IMasterBeatMap*>(map));
    EXPECT_EQ(map->GetRefCount(), 2);
    void* unk = nullptr;
    ASSERT_EQ(itf->QueryInterface(IID_IUnknown, &unk), S_OK);
    EXPECT_EQ(unk, map->GetNondelegatingUnknown());
    static_cast<IUnknown*>(unk)->Release();
    itf->Release();
    EXPECT_EQ(map->GetRefCount(), 1);
    itf->Release(); // the last reference deletes the whole object
}

} // namespace
