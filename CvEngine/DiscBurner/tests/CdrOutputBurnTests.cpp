// The program's CD-R output writing a mix through the component it loads by class id
// (DiscBurner.so from the program folder) to the image drive: the disc read back has the
// output's tracks, their texts and the rendered PCM.
#include <gtest/gtest.h>

#include "BurnTestSupport.h"
#include "CPlayerOutputCdr.h"
#include "CRecorderSet.h"
#include "DeviceTestSupport.h"
#include "Utf.h"

using namespace burntest;

namespace {

constexpr ULONGLONG kSecond = 44100 * 4;

CCVString ToCv(const std::string& text)
{
    return CCVString(Utf8ToUtf16(text).c_str());
}

TEST(CdrOutputBurn, TheMixReachesTheImageThroughTheComponent)
{
    const fs::path images = Scratch("output-images"), temp = Scratch("output-temp");
    ScopedEnv env(CRecorderSet::kImageFolderVariable, images.string());
    CTestPlayerInput input(2, 12 * kSecond);
    auto* tracks = new CPlayerOutputExportInfo();
    tracks->AddItem(5000000, ToCv("Caf\xc3\xa9"), ToCv("First Artist"), CCVString());
    tracks->AddItem(12000000, ToCv("Second"), ToCv("Second Artist"), CCVString());
    auto* out = new CPlayerOutputCdr();
    out->SetInput(&input, 0);
    out->SetLists(tracks, nullptr);
    tracks->Release();
    const CCVString folder = ToCv(temp.string());
    out->SetTempFolder(&folder);
    out->SetTestWrite(FALSE);
    ASSERT_EQ(out->Open(), S_OK);
    ASSERT_TRUE(devicetest::WaitFor([&] { return out->IsDriveReady() == S_OK; }, 20000));
    // The image drive is the last drive listed.
    int last = 0;
    CCVString name;
    while (out->GetDriveName(last + 1, &name) == S_OK)
        ++last;
    ASSERT_EQ(out->GetDriveName(last, &name), S_OK);
    EXPECT_EQ(name.ToUtf8(), "Image drive (" + images.string() + ")");
    if (last != 0)
        ASSERT_EQ(out->SelectDrive(last), S_OK);
    int speed = 0;
    EXPECT_EQ(out->GetSupportedSpeed(0, &speed), S_OK);
    EXPECT_EQ(speed, 48);

    ASSERT_EQ(out->StartBurn(), S_OK);
    ASSERT_TRUE(devicetest::WaitFor([&] { return out->GetBurnState() != S_FALSE; }, 60000));
    EXPECT_EQ(out->GetBurnState(), S_OK);
    float fraction = 0;
    out->GetProgress(&fraction);
    EXPECT_FLOAT_EQ(fraction, 1.001f);
    EXPECT_EQ(out->Close(), S_OK);
    out->Release();

    const std::vector<unsigned> lengths = CPlayerOutputCdr::TrackLengths({5000000, 12000000});
    const CUE_IMAGE image = ReadCue(images / "disc-001.cue");
    ASSERT_GT(image.result, 0);
    ASSERT_EQ(image.tracks.size(), 2u);
    EXPECT_EQ(image.tracks[0].sectors, int(lengths[0] / 2352));
    EXPECT_EQ(image.tracks[1].sectors, int(lengths[1] / 2352));
    EXPECT_EQ(image.tracks[0].title, "Caf\xe9");
    EXPECT_EQ(image.tracks[1].performer, "Second Artist");
    const std::vector<BYTE> bin = ReadFile(images / "disc-001.bin");
    EXPECT_EQ(bin, input.Render(0, lengths[0] + lengths[1]));
    // The track files were the output's temporary files: gone with the burner.
    EXPECT_TRUE(fs::is_empty(temp));
}

} // namespace
