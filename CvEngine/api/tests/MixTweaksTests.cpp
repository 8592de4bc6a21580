// Transitions, tweaks and analysis refresh through the mix manager, on click tracks the
// engine's own library analyses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "CCatalog.h"
#include "CMarker.h"
#include "CMixManager.h"
#include "CTrackInfo.h"
#include "CTrackObjContainer.h"
#include "MixTestTracks.h"
#include "SettingsStore.h"
#include "TestTools.h"
#include "TransitionApply.h"
#include "VectorItemIdList.h"

namespace {

using namespace enginetest;

constexpr double kClickSeconds = 30.0;
// The shipped transitions file, in its order.
const char* const kTransitionNames[] = {"Beat mix", "Beat mix with bass swap", "Echo out", "Quick cut",
                                        "Fade out, fade in", "Pause"};
constexpr LONG kFadeIndex = 4;
constexpr LONG kPauseIndex = 5;

class BstrList final : public IBstrList {
public:
    HRESULT Add(const CCVString& text) override
    {
        texts.push_back(text.ToUtf8());
        return S_OK;
    }
    HRESULT GetAt(LONG index, CCVString* text) override
    {
        if (index < 0 || size_t(index) >= texts.size())
            return S_FALSE;
        *text = Wide(texts[size_t(index)]);
        return S_OK;
    }
    std::vector<std::string> texts;
};

// Library items of click tracks at these tempi, analysed before the test goes on.
std::vector<LONG> AnalysedItems(MixEngineTest& test, CCvEngineMain* engine, const fs::path& root,
                                const std::vector<double>& tempi, bool* ok)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(engine, &catalog);
    std::vector<LONG> ids;
    *ok = false;
    if (!catalog)
        return ids;
    const fs::path music = root / "music";
    fs::create_directories(music);
    for (double bpm : tempi) {
        const std::string path = (music / ("click" + std::to_string(int(bpm)) + ".wav")).string();
        if (!WriteClickTrack(path, bpm, kClickSeconds))
            return ids;
        CCatItem* item = nullptr;
        if (!catalog->AddFile(Wide(path), &item, FALSE, FALSE, FALSE))
            return ids;
        ids.push_back(LONG(item->GetCatalogId()));
        item->Release();
    }
    (void)test;
    *ok = true;
    return ids;
}

class MixTweaksTest : public MixEngineTest {
protected:
    MixTweaksTest() : MixEngineTest("tweaks") {}
    // Analysed click items at 120, 124, 128 BPM, inserted in that order (the library items
    // enter as tracks with their default tweaks and the default transition).
    void InsertAnalysed(std::vector<LONG> order = {0, 1, 2})
    {
        bool ok = false;
        m_items = AnalysedItems(*this, m_engine, m_folders->Root(), {120.0, 124.0, 128.0}, &ok);
        ASSERT_TRUE(ok);
        ASSERT_TRUE(WaitForAnalysis(m_items));
        std::vector<LONG> ids;
        for (LONG k : order)
            ids.push_back(m_items[size_t(k)]);
        VectorItemIdList list(ids);
        ASSERT_EQ(m_mix->InsertCatalogItems(&list, 0), S_OK);
        ASSERT_EQ(m_mix->GetTracks().GetCount(), order.size());
    }
    CTrackInfo* Track(unsigned i) { return m_mix->GetTracks().At(i); }
    LONG Id(unsigned i) { return Track(i)->GetTrackId(); }
    std::string OutName(unsigned i)
    {
        CCVString name;
        (void)Track(i)->GetTransitionOutName(&name);
        return name.ToUtf8();
    }
    std::string InName(unsigned i)
    {
        CCVString name;
        (void)Track(i)->GetTransitionInName(&name);
        return name.ToUtf8();
    }
    std::vector<LONG> m_items;
};

TEST_F(MixTweaksTest, TransitionTableAndDefaultOnInsert)
{
    LONG count = 0;
    ASSERT_EQ(m_mix->GetTransitionCount(&count), S_OK);
    ASSERT_EQ(count, 6);
    for (LONG i = 0; i < count; ++i) {
        CCVString name;
        ASSERT_EQ(m_mix->GetTransitionName(i, &name), S_OK);
        EXPECT_EQ(name.ToUtf8(), kTransitionNames[i]);
    }
    CCVString past;
    EXPECT_EQ(m_mix->GetTransitionName(count, &past), S_FALSE);
    EXPECT_EQ(m_mix->GetTransitionName(-1, &past), S_FALSE);

    InsertAnalysed();
    // Each inserted analysed track takes the default ("Beat mix", marked default in the file)
    // on its outro, with the automatic tempo point.
    for (unsigned i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(Track(i)->IsOutroApplied());
        EXPECT_TRUE(Track(i)->IsOutroBeatmix());
        EXPECT_EQ(OutName(i), "Beat mix");
        ITrackMarker* point = nullptr;
        ASSERT_EQ(Track(i)->GetMarker(0, kTransitionTempoKind, &point), S_OK);
        point->Release();
        // Its outro fades from unchanged to silent (levels in dB).
        std::vector<float> levels;
        for (int k = 0; Track(i)->GetMarker(k, 0x100, &point) == S_OK; ++k) {
            float value = 1.0f;
            ASSERT_EQ(point->GetValue(TRACKMARKER_VALUE_GAIN, &value), S_OK);
            levels.push_back(value);
            point->Release();
        }
        EXPECT_EQ(levels, (std::vector<float>{0.0f, MARKER_SILENT_DB}));
        CCVString name;
        LONG beatmix = -1, pause = -1;
        EXPECT_EQ(m_mix->GetTrackTransition(Id(i), &name, &beatmix, &pause), S_OK);
        EXPECT_EQ(name.ToUtf8(), "Beat mix");
        EXPECT_EQ(beatmix, 1);
        EXPECT_EQ(pause, 0);
    }
}

TEST_F(MixTweaksTest, ApplyTransitionShapesOutroAndNextIntroAndOnlyTheOutroOfTheLast)
{
    InsertAnalysed();
    const LONG last = Id(2);
    VectorItemIdList lastOnly({last});
    ASSERT_EQ(m_mix->ApplyTransition(&lastOnly, kFadeIndex), S_OK);
    EXPECT_EQ(OutName(2), "Fade out, fade in");
    EXPECT_TRUE(Track(2)->IsOutroSimple());
    EXPECT_EQ(InName(2), "");
    EXPECT_EQ(OutName(1), "Beat mix");

    VectorItemIdList first({Id(0)});
    ASSERT_EQ(m_mix->ApplyTransition(&first, kPauseIndex), S_OK);
    EXPECT_EQ(OutName(0), "Pause");
    EXPECT_EQ(InName(1), "Pause");
    EXPECT_TRUE(Track(0)->HasStyleBit20());
    EXPECT_TRUE(Track(0)->IsOutroSimple());
    // Without overlap the next track starts where this one ends.
    LONGLONG end0 = 0, start1 = 0;
    ASSERT_EQ(Track(0)->GetMixEnd(&end0), S_OK);
    ASSERT_EQ(Track(1)->GetMixStart(&start1), S_OK);
    EXPECT_LE(std::llabs(start1 - end0), kOneSample);
    CCVString name;
    LONG beatmix = -1, pause = -1;
    EXPECT_EQ(m_mix->GetTrackTransition(Id(0), &name, &beatmix, &pause), S_OK);
    EXPECT_EQ(pause, 1);
    EXPECT_EQ(beatmix, 0);

    // An index past the templates changes nothing.
    const std::string before = OutName(1);
    VectorItemIdList second({Id(1)});
    ASSERT_EQ(m_mix->ApplyTransition(&second, 6), S_OK);
    EXPECT_EQ(OutName(1), before);

    // A custom outro has no name to show; an overlay and a missing track have no transition.
    Track(1)->SetOutroCustom(TRUE);
    EXPECT_EQ(m_mix->GetTrackTransition(Id(1), &name, &beatmix, &pause), S_FALSE);
    VectorItemIdList overlay({Id(1)});
    ASSERT_EQ(m_mix->MakeOverlayTracks(&overlay), S_OK);
    EXPECT_EQ(m_mix->GetTrackTransition(overlay.Ids()[0], &name, &beatmix, &pause), E_FAIL);
    EXPECT_EQ(m_mix->GetTrackTransition(999, &name, &beatmix, &pause), E_FAIL);
    EXPECT_EQ(m_mix->ContainsOverlayTrack(&overlay), S_OK);
    EXPECT_EQ(m_mix->ContainsPrimaryTrack(&overlay), S_FALSE);
    EXPECT_EQ(m_mix->IsPrimaryTrack(&first), S_OK);
    EXPECT_EQ(m_mix->CanAdjustTracks(&overlay), S_OK);
    VectorItemIdList none({999});
    EXPECT_EQ(m_mix->CanAdjustTracks(&none), S_FALSE);
    EXPECT_EQ(m_mix->ContainsCatalogItem(m_items[0]), S_OK);
    EXPECT_EQ(m_mix->ContainsCatalogItem(999999), S_FALSE);
}

TEST_F(MixTweaksTest, SetDefaultTransitionRefusesIndexesOutsideTheTemplates)
{
    const LONG before = m_mix->GetTransitions().GetDefaultIndex();
    for (LONG bad : {-2, 6, 1000}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(m_mix->SetDefaultTransition(bad), E_INVALIDARG);
        EXPECT_EQ(m_mix->GetTransitions().GetDefaultIndex(), before);
        EXPECT_EQ(LONG(ReadSettingDword(CMixManager::kSettingDefaultTransition, DWORD(77))), 77);
    }
    for (LONG good : {5, -1, 0}) {
        SCOPED_TRACE(good);
        EXPECT_EQ(m_mix->SetDefaultTransition(good), S_OK);
        EXPECT_EQ(m_mix->GetTransitions().GetDefaultIndex(), good);
        EXPECT_EQ(LONG(ReadSettingDword(CMixManager::kSettingDefaultTransition, DWORD(77))), good);
    }
    // None: inserted tracks keep their outros as the analysis placed them.
    ASSERT_EQ(m_mix->SetDefaultTransition(-1), S_OK);
    InsertAnalysed({0});
    EXPECT_FALSE(Track(0)->IsOutroApplied());
}

TEST_F(MixTweaksTest, AutoSetBeatmixTempoSetting)
{
    BYTE on = 7;
    ASSERT_EQ(m_mix->GetAutoSetBeatmixTempo(&on), S_OK);
    EXPECT_EQ(on, 1);
    ASSERT_EQ(m_mix->SetAutoSetBeatmixTempo(0x100), S_OK); // the low byte counts
    ASSERT_EQ(m_mix->GetAutoSetBeatmixTempo(&on), S_OK);
    EXPECT_EQ(on, 0);
    EXPECT_FALSE(ReadSettingBool(CMixManager::kSettingAutoSetTempo, true));
    InsertAnalysed({0});
    ITrackMarker* point = nullptr;
    EXPECT_NE(Track(0)->GetMarker(0, kTransitionTempoKind, &point), S_OK);
    EXPECT_TRUE(Track(0)->IsOutroApplied());
}

TEST_F(MixTweaksTest, AnalysisRefreshKeepsTheModifiedFlag)
{
    InsertAnalysed({0});
    for (BOOL modified : {TRUE, FALSE}) {
        m_mix->SetModified(modified);
        ASSERT_EQ(m_mix->RefreshCatalogItemAnalysis(m_items[0]), S_OK);
        EXPECT_EQ(m_mix->IsModified(), modified);
        ASSERT_EQ(m_mix->RefreshCatalogItemTempo(m_items[0]), S_OK);
        EXPECT_EQ(m_mix->IsModified(), modified);
    }
    // An item no track refers to changes nothing.
    EXPECT_EQ(m_mix->RefreshCatalogItemAnalysis(999999), S_OK);
    VectorItemIdList ids({Id(0)});
    ASSERT_EQ(m_mix->ResetTracksFromAnalysis(&ids), S_OK);
    EXPECT_NEAR(Track(0)->GetTempo(), 120.0, 0.3);
}

TEST_F(MixTweaksTest, TweaksSavedAndLoadedInTheLibrary)
{
    InsertAnalysed({0, 0});
    const LONG a = Id(0), b = Id(1);
    // The first track's outro gets another transition and its own volume hand-over.
    VectorItemIdList firstOnly({a});
    ASSERT_EQ(m_mix->ApplyTransition(&firstOnly, 2), S_OK); // "Echo out"
    ASSERT_EQ(Track(0)->SetVolumeTransitions(-1, 0.0f, 3, -4.5f), S_OK);
    LONG warm = 0;
    ASSERT_EQ(m_mix->SaveTweakAs(a, Wide("Warm"), &warm), S_OK);
    EXPECT_GT(warm, 0);
    LONG other = 0;
    ASSERT_EQ(m_mix->SaveTweakAs(b, Wide("Cool"), &other), S_OK);
    EXPECT_EQ(m_mix->SaveTweakAs(999, Wide("X"), &other), E_FAIL);

    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    BstrList names;
    VectorItemIdList both({a, b});
    ASSERT_EQ(m_mix->GetTweakNames(&both, &names), S_OK);
    EXPECT_EQ(sorted(names.texts), (std::vector<std::string>{"Cool", "Warm"}));

    // (Each name once, though both tracks' item lists both.)
    // Another track of the same file takes the saved settings and keeps its id.
    ASSERT_EQ(m_mix->LoadTweak(b, warm), S_OK);
    ASSERT_EQ(Id(1), b);
    EXPECT_EQ(OutName(1), "Echo out");
    int id1 = 0, id2 = 0;
    float v1 = 0, v2 = 0;
    ASSERT_EQ(Track(1)->GetVolumeTransitions(&id1, &v1, &id2, &v2), S_OK);
    EXPECT_EQ(id2, 3);
    EXPECT_EQ(v2, -4.5f);
    TRACKINFO_SETTINGS sa{}, sb{};
    sa.size = sb.size = sizeof(TRACKINFO_SETTINGS);
    ASSERT_EQ(Track(0)->GetSettings(&sa), S_OK);
    ASSERT_EQ(Track(1)->GetSettings(&sb), S_OK);
    EXPECT_EQ(sa.modeFlags & TRACKMODE_OUTRO_MASK, sb.modeFlags & TRACKMODE_OUTRO_MASK);
    EXPECT_NEAR(sa.tempo, sb.tempo, 1e-3);
    EXPECT_EQ(Track(0)->GetFirstOutroAnchor(), Track(1)->GetFirstOutroAnchor());

    // By name, and overwriting a tweak.
    ASSERT_EQ(Track(0)->SetVolumeTransitions(-1, 0.0f, 4, -9.0f), S_OK);
    ASSERT_EQ(m_mix->SaveTweak(a, warm), S_OK);
    VectorItemIdList second({b});
    ASSERT_EQ(m_mix->LoadTweakByName(Wide("Warm"), &second), S_OK);
    ASSERT_EQ(Track(1)->GetVolumeTransitions(&id1, &v1, &id2, &v2), S_OK);
    EXPECT_EQ(id2, 4);
    EXPECT_EQ(v2, -9.0f);
    EXPECT_EQ(m_mix->SaveTweak(999, warm), E_FAIL);

    // The built-in "no transition" tweak: the settings the library builds from the analysis.
    ASSERT_EQ(m_mix->LoadTweak(b, -14), S_OK);
    EXPECT_EQ(Id(1), b);
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(m_engine, &catalog);
    CSmartPtr<CTrackInfo> expected(new CTrackInfo());
    expected->SetCatalogId(m_items[0]);
    (void)catalog->ApplyTrackPreset(expected.Get(), -14);
    m_mix->PrepareTrack(expected.Get());
    EXPECT_FALSE(Track(1)->IsOutroApplied());
    EXPECT_EQ(OutName(1), "");
    EXPECT_EQ(Track(1)->GetTempo(), expected->GetTempo());
    // (The intro follows the beatmixed outro before it once the tweak is in the mix.)
    EXPECT_EQ(Track(1)->GetModeFlags() & TRACKMODE_OUTRO_MASK, expected->GetModeFlags() & TRACKMODE_OUTRO_MASK);
    EXPECT_EQ(Track(1)->GetLastIntroAnchor(), expected->GetLastIntroAnchor());
    EXPECT_EQ(Track(1)->GetFirstOutroAnchor(), expected->GetFirstOutroAnchor());

    // Quick save: S_FALSE when every save went through, the default made when asked.
    ASSERT_EQ(m_mix->QuickSaveTweak(Wide("Quick"), &both, TRUE), S_FALSE);
    LONG defaultId = 0;
    ASSERT_EQ(catalog->GetDefaultTrackPresetId(ULONG(m_items[0]), &defaultId), S_OK);
    CCVString defaultName;
    ASSERT_EQ(catalog->GetTrackPresetName(defaultId, &defaultName), S_OK);
    EXPECT_EQ(defaultName.ToUtf8(), "Quick");

    // A library that cannot be written: the failure is reported, not S_FALSE.
    CDatabaseWrapper* db = catalog->GetDatabase()->GetConnection();
    ASSERT_EQ(db->Execute("PRAGMA query_only = ON"), 0);
    const HRESULT hr = m_mix->QuickSaveTweak(Wide("Lost"), &both, FALSE);
    ASSERT_EQ(db->Execute("PRAGMA query_only = OFF"), 0);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    names.texts.clear();
    ASSERT_EQ(m_mix->GetTweakNames(&both, &names), S_OK);
    EXPECT_EQ(sorted(names.texts), (std::vector<std::string>{"Cool", "Quick", "Warm"}));
}

TEST_F(MixTweaksTest, KeyNameOfATrack)
{
    InsertAnalysed({0});
    CCVString name;
    EXPECT_EQ(m_mix->GetTrackKeyName(999, 2560, &name), E_FAIL);
    ASSERT_EQ(m_mix->GetTrackKeyName(Id(0), 2560, &name), S_OK);
    EXPECT_FALSE(name.ToUtf8().empty());
    // The track's key adjustment shows beside the name.
    Track(0)->SetKeyAdjustment(2.0f);
    ASSERT_EQ(m_mix->GetTrackKeyName(Id(0), 2560, &name), S_OK);
    EXPECT_NE(name.ToUtf8().find("(+2)"), std::string::npos) << name.ToUtf8();
}

// A "Default Transition" stored while the transitions file had more templates names none.
TEST(MixDefaultTransitionSetting, StoredIndexPastTheTemplatesMeansNone)
{
    EngineFolders folders("storeddefault");
    folders.NoDemoLibrary();
    folders.PresetDword(CMixManager::kSettingDefaultTransition, 40);
    CCvEngineMain* engine = new CCvEngineMain();
    ASSERT_EQ(engine->Initialize(nullptr, nullptr, 0), S_OK);
    auto* mix = static_cast<CMixManager*>(Query<IMixManager>(engine, IID_CMixManager));
    ASSERT_NE(mix, nullptr);
    CSmartPtr<CTransTemplate> t;
    EXPECT_FALSE(mix->GetTransitions().GetDefault(&t));
    CSmartPtr<CTrackInfo> track(MakeTrack(120.0f, 30, kSecond, 20 * kSecond));
    mix->ApplyDefaultTransition(track.Get());
    EXPECT_FALSE(track->IsOutroApplied());
    static_cast<IMixManager*>(mix)->Release();
    EXPECT_TRUE(SUCCEEDED(engine->ShutDown()));
    engine->Release();
}

} // namespace

namespace {

using namespace enginetest;

// An item with a default tweak enters the mix with the tweak, not the default transition, and
// its automatic tempo points are placed afresh for both sides.
TEST_F(MixTweaksTest, DefaultTweakWinsOverTheDefaultTransitionOnInsert)
{
    InsertAnalysed({0});
    VectorItemIdList first({Id(0)});
    ASSERT_EQ(m_mix->ApplyTransition(&first, 2), S_OK); // "Echo out"
    // A stray tempo point the saved tweak carries: the insert places the points afresh.
    ASSERT_EQ(Track(0)->AddMarkerAtSourceTime(Track(0)->GetLastIntroAnchor() + kSecond, kTransitionTempoKind, nullptr),
              S_OK);
    LONG tweak = 0;
    ASSERT_EQ(m_mix->SaveTweakAs(Id(0), Wide("Echo"), &tweak), S_OK); // the item's first: its default
    VectorItemIdList again({m_items[0]});
    ASSERT_EQ(m_mix->InsertCatalogItems(&again, 1), S_OK);
    ASSERT_EQ(m_mix->GetTracks().GetCount(), 2u);
    CTrackInfo& added = *Track(1);
    EXPECT_EQ(OutName(1), "Echo out");
    ASSERT_TRUE(added.IsIntroBeatmix());
    ASSERT_TRUE(added.IsOutroBeatmix());
    std::vector<LONGLONG> points;
    ITrackMarker* point = nullptr;
    for (int k = 0; added.GetMarker(k, kTransitionTempoKind, &point) == S_OK; ++k) {
        LONGLONG t = 0;
        ASSERT_EQ(point->GetTime(&t), S_OK);
        points.push_back(t);
        point->Release();
    }
    std::sort(points.begin(), points.end());
    const LONGLONG intro = added.GetLastIntroAnchor();
    const LONGLONG outro = added.GetFirstOutroAnchor();
    const LONGLONG mid = intro / 2 + outro / 2 + (intro % 2 + outro % 2) / 2;
    // The intro side's point, unless it sits on the middle the outro side clears; then the
    // outro side's.
    std::vector<LONGLONG> expected;
    const LONGLONG introPoint = std::min(intro + kAutoTempoDistance, mid);
    if (introPoint < mid)
        expected.push_back(introPoint);
    expected.push_back(std::max(outro - kAutoTempoDistance, mid));
    EXPECT_EQ(points, expected);
}

} // namespace
