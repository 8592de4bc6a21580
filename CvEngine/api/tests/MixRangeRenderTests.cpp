// A range deleted from an overlay, heard through the renderer: the overlay goes silent for the
// length of the range and plays on after it, where it played before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "CCatalog.h"
#include "CMixManager.h"
#include "MixEditTestSupport.h"
#include "MixFileRender.h"
#include "TestTools.h"
#include "Utf.h"
#include "VectorItemIdList.h"

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

// The samples of a 16-bit stereo wave file written by the renderer (44-byte header).
std::vector<int16_t> ReadWaveData(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> data;
    if (bytes.size() < 44)
        return data;
    data.resize((bytes.size() - 44) / 2);
    std::memcpy(data.data(), bytes.data() + 44, data.size() * 2);
    return data;
}

size_t FrameAt(LONGLONG us)
{
    return size_t(us * LONGLONG(kRate) / kSecond);
}

// The loudest sample of the frames [from, to).
int Peak(const std::vector<int16_t>& pcm, size_t from, size_t to)
{
    int peak = 0;
    for (size_t f = from; f < to && 2 * f + 1 < pcm.size(); ++f)
        peak = std::max({peak, std::abs(int(pcm[2 * f])), std::abs(int(pcm[2 * f + 1]))});
    return peak;
}

class MixRangeRenderTest : public MixEditFixture {
protected:
    MixRangeRenderTest() : MixEditFixture("rangerender") {}
};

TEST_F(MixRangeRenderTest, ARangeDeletedFromAnOverlayIsSilentInTheRender)
{
    AddTracks(1); // silence under the overlay
    const fs::path tone = m_folders->Root() / "tone.wav";
    ASSERT_TRUE(testtools::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                       "sine=frequency=440:sample_rate=44100:duration=20", "-ac", "2", "-c:a",
                                       "pcm_s16le", tone.string()}));
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(m_engine, &catalog);
    ASSERT_TRUE(catalog);
    CCatItem* item = nullptr;
    ASSERT_TRUE(catalog->AddFile(CCVString(Utf8ToUtf16(tone.string()).c_str()), &item, FALSE, FALSE, FALSE));
    VectorItemIdList items({item->GetCatalogId()});
    item->Release();
    const CMusicTime at(2.0);
    ASSERT_EQ(m_mix->InsertOverlayItems(&items, &at), S_OK);
    ASSERT_EQ(m_mix->GetTracks().GetCount(), 2u);
    CTrackInfo* overlay = Track(1);
    ASSERT_FALSE(overlay->IsPrimary());
    LONGLONG start = 0;
    ASSERT_EQ(overlay->GetMixStart(&start), S_OK);
    const LONGLONG cutFrom = start + 5 * kSecond;
    const LONGLONG cutTo = start + 8 * kSecond;
    VectorItemIdList ids({overlay->GetTrackId()});
    ASSERT_EQ(m_mix->DeleteTimeRange(&ids, cutFrom, cutTo), S_OK);
    ASSERT_EQ(m_mix->GetTracks().GetCount(), 2u);

    const fs::path out = m_folders->Root() / "render.wav";
    MIXRENDER_RESULT result;
    ASSERT_EQ(RenderTracks(m_mix->GetTracks(), CCVString(Utf8ToUtf16(out.string()).c_str()), &result), S_OK);
    const std::vector<int16_t> pcm = ReadWaveData(out);
    ASSERT_GT(pcm.size(), 2 * FrameAt(cutTo + 2 * kSecond));

    // The silent run around the middle of the range.
    size_t first = FrameAt((cutFrom + cutTo) / 2);
    size_t last = first;
    ASSERT_EQ(Peak(pcm, first, first + 1), 0);
    while (first > 0 && Peak(pcm, first - 1, first) == 0)
        --first;
    while (Peak(pcm, last + 1, last + 2) == 0)
        ++last;
    const double msPerFrame = 1000.0 / kRate;
    EXPECT_NEAR(double(first) * msPerFrame, double(cutFrom) / 1000.0, 1.0);
    EXPECT_NEAR(double(last) * msPerFrame, double(cutTo) / 1000.0, 1.0);
    // The overlay sounds on both sides of it.
    EXPECT_GT(Peak(pcm, FrameAt(start + kSecond), FrameAt(cutFrom - 10000)), 1000);
    EXPECT_GT(Peak(pcm, FrameAt(cutTo + 10000), FrameAt(cutTo + kSecond)), 1000);
}

} // namespace
