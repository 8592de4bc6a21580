// The offered profile list, its display names and combined entries, the listener URL, and the
// component as the program creates it from its folder.
#include <gtest/gtest.h>

#include <vector>

#include "CLocalCoCreate.h"
#include "CPlayerOutputAsfCast.h"
#include "WebcastProfileList.h"

namespace {

TEST(WebcastProfiles, HighestRateFirstWithoutCombinedEntries)
{
    CPlayerOutputAsfCast output;
    std::vector<DWORD> rates;
    for (int i = 0;; ++i) {
        DWORD number = 0, rate = 0;
        CCVString name(u"left over");
        const HRESULT hr = output.GetProfile(i, &number, &name, &rate);
        if (hr != S_OK) {
            EXPECT_EQ(hr, E_FAIL);
            break;
        }
        // Every entry is a single stream of a table profile, named in the caller's string.
        ASSERT_EQ(WebcastProfileList::SecondIndex(number), WebcastProfileList::kNoSecondStream) << i;
        const WMA_PROFILE* profile = WmaProfileTable::GetAt(WebcastProfileList::MainIndex(number));
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(rate, profile->bitRate);
        EXPECT_EQ(std::u16string(name.View()), std::u16string(profile->name));
        if (!rates.empty())
            EXPECT_LE(rate, rates.back()) << i;
        rates.push_back(rate);
    }
    EXPECT_EQ(rates.size(), WmaProfileTable::GetCount());
    EXPECT_EQ(output.GetProfile(-1, nullptr, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(output.GetProfile(int(rates.size()), nullptr, nullptr, nullptr), E_FAIL);
}

TEST(WebcastProfiles, LaterProfileOfEqualRateComesFirst)
{
    const std::vector<WEBCAST_PROFILE> list = WebcastProfileList::BuildFromTable();
    // 64 kbit/s: mono is index 5, stereo index 6 in the table.
    size_t stereo = list.size(), mono = list.size();
    for (size_t i = 0; i < list.size(); ++i) {
        if (WebcastProfileList::MainIndex(list[i].number) == 6)
            stereo = i;
        if (WebcastProfileList::MainIndex(list[i].number) == 5)
            mono = i;
    }
    ASSERT_LT(mono, list.size());
    EXPECT_EQ(mono, stereo + 1);
}

TEST(WebcastProfiles, DisplayNameRule)
{
    const struct {
        const char16_t* name;
        const char16_t* shown;
    } cases[] = {
        {u"Stereo music (64 kbps)", u"64 kbps"},
        {u"Audio for radio (Stereo, 64 kbps)", u"64 kbps, Stereo"},
        // The character after the comma is taken as its space, whatever it is.
        {u"Voice (a,bc)", u"c, a"},
        {u"Odd (x,)", u", x"},
        {u"WMA 2 - 64 kbps, 44 kHz, stereo CBR", u"WMA 2 - 64 kbps, 44 kHz, stereo CBR"},
        {u"Closing first ) then (open", u"Closing first ) then (open"},
        {u"Two (first) (second)", u"first"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebcastProfileList::DisplayName(c.name), std::u16string(c.shown));
}

WMA_PROFILE Profile(const char16_t* name, DWORD rate)
{
    return WMA_PROFILE{0, name, rate, 2, 44100};
}

TEST(WebcastProfiles, CombinedEntriesWhenLowRatesExist)
{
    // Table order: 20k, 96k, 64k, 32k, 16k → sorted 96k, 64k, 32k, 20k, 16k; the first below
    // 24000 is at 3, so the combined entries pair 96k and 64k with 32k and 20k.
    const WMA_PROFILE p0 = Profile(u"a", 20000), p1 = Profile(u"b", 96000), p2 = Profile(u"c", 64000),
                      p3 = Profile(u"d", 32000), p4 = Profile(u"e", 16000);
    const std::vector<WEBCAST_PROFILE> list = WebcastProfileList::Build({&p0, &p1, &p2, &p3, &p4});
    ASSERT_EQ(list.size(), 5u + 4u);
    EXPECT_EQ(std::u16string(list[5].name), u"96kbps + 32kbps");
    EXPECT_EQ(list[5].number, (list[2].number << 16) | 1u);
    EXPECT_EQ(list[5].bitRate, 96000u);
    EXPECT_EQ(std::u16string(list[6].name), u"96kbps + 20kbps");
    EXPECT_EQ(list[6].number, (list[3].number << 16) | 1u);
    EXPECT_EQ(std::u16string(list[7].name), u"64kbps + 32kbps");
    EXPECT_EQ(std::u16string(list[8].name), u"64kbps + 20kbps");
}

TEST(WebcastProfiles, NoCombinedEntriesAtTheEdges)
{
    const WMA_PROFILE high = Profile(u"h", 64000), mid = Profile(u"m", 32000), low = Profile(u"l", 16000),
                      atLimit = Profile(u"t", WebcastProfileList::kCombinedBelowBitRate);
    // All at or above the limit (the system table's case).
    EXPECT_EQ(WebcastProfileList::Build({&high, &mid, &atLimit}).size(), 3u);
    // The highest is already below it.
    EXPECT_EQ(WebcastProfileList::Build({&low}).size(), 1u);
    // Only one profile above it: lo would be 0.
    EXPECT_EQ(WebcastProfileList::Build({&high, &low}).size(), 2u);
}

TEST(WebcastUrl, HttpBecomesMms)
{
    const struct {
        const char* host;
        const char* listener;
    } cases[] = {
        {"http://127.0.0.1:7007", "mms://127.0.0.1:7007"},
        {"HTTP://box:8000", "mms://box:8000"},
        {"rtsp://box:554", "rtsp://box:554"},
        {"htt", "htt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPlayerOutputAsfCast::ListenerUrl(c.host), c.listener);
}

TEST(WebcastComponent, CreatedFromTheProgramFolder)
{
    void* object = nullptr;
    ASSERT_EQ(g_localCoCreate.CreateInstance(CLSID_AsfCaster, IID_IPlayerOutput, &object), S_OK);
    auto* output = static_cast<IPlayerOutput*>(object);
    void* cast = nullptr;
    ASSERT_EQ(output->QueryInterface(IID_IPlayerOutputAsfCast, &cast), S_OK);
    auto* caster = static_cast<IPlayerOutputAsfCast*>(cast);
    unsigned port = 0;
    EXPECT_EQ(caster->GetPort(&port), S_OK);
    EXPECT_EQ(port, CPlayerOutputAsfCast::kDefaultPort);
    DWORD number = 0, rate = 0;
    CCVString name;
    EXPECT_EQ(output->GetProfile(0, &number, &name, &rate), S_OK);
    EXPECT_EQ(rate, 320000u);
    EXPECT_EQ(output->ToggleSharedRender(), E_NOTIMPL);
    EXPECT_EQ(output->SetBufferSize(4096), S_FALSE);
    EXPECT_EQ(output->IsOpen(), S_FALSE);
    caster->Release();
    output->Release();
}

} // namespace
