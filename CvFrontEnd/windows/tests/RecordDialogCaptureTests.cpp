// The record dialog on the real engine and its recorder, on the PulseAudio server test.sh
// starts: the take records the null sink's monitor while the test plays a tone into the sink;
// Record, the length the dialog shows on its tick, Pause, then Save with a title and an
// artist make a new library item and a playlist entry as long as what was recorded.
#include <gtest/gtest.h>

#include <pulse/simple.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "CCatItem.h"
#include "CCatalog.h"
#include "CCvEngineMain.h"
#include "CDbStatement.h"
#include "CRecordDlg.h"
#include "CatFields.h"
#include "EngineQuery.h"
#include "FrontEndFolders.h"
#include "IMixManager.h"
#include "IRecorder.h"
#include "PulseSources.h"
#include "SettingsStore.h"
#include "seams/UiPrompts.h"

namespace {

constexpr WCHAR kProduct[] = u"Corvantide Record Dialog Tests";
// How long the test records, and how far the kept length may be from it: the dialog's tick
// shows whole seconds and Pause follows the tick that showed them.
constexpr int kRecordSeconds = 2;
constexpr double kToleranceSeconds = 0.3;

// Plays a 440 Hz stereo tone to the sink "null" in 0.1 s blocks until stop is set (at most
// 30 s, so a test that fails early never leaves it running).
void PlayTone(std::atomic<bool>* stop)
{
    pa_sample_spec format{PA_SAMPLE_S16LE, 44100, 2};
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "record dialog test", PA_STREAM_PLAYBACK, "null", "tone", &format,
                                      nullptr, nullptr, &error);
    if (!stream)
        return;
    std::vector<int16_t> block(4410 * 2);
    for (int b = 0; b < 300 && !stop->load(); ++b) {
        for (int i = 0; i < 4410; ++i) {
            const double t = double(b * 4410 + i) / 44100.0;
            block[size_t(i) * 2] = block[size_t(i) * 2 + 1] = int16_t(8000.0 * std::sin(2.0 * M_PI * 440.0 * t));
        }
        if (pa_simple_write(stream, block.data(), block.size() * sizeof(int16_t), &error) < 0)
            break;
    }
    pa_simple_free(stream);
}

// Seconds of sound in a 16-bit PCM WAV file, from its "fmt " and "data" chunks, and the
// largest sample; -1 when the file is not one.
double WaveSeconds(const std::string& path, int* peak)
{
    *peak = 0;
    std::ifstream in(path, std::ios::binary);
    char riff[12];
    if (!in.read(riff, 12) || std::string(riff, 4) != "RIFF" || std::string(riff + 8, 4) != "WAVE")
        return -1;
    uint32_t byteRate = 0;
    for (;;) {
        char header[8];
        if (!in.read(header, 8))
            return -1;
        uint32_t size = 0;
        for (int i = 0; i < 4; ++i)
            size |= uint32_t(uint8_t(header[4 + i])) << (8 * i);
        const std::string id(header, 4);
        if (id == "fmt ") {
            std::vector<char> fmt(size);
            if (size < 16 || !in.read(fmt.data(), size))
                return -1;
            for (int i = 0; i < 4; ++i)
                byteRate |= uint32_t(uint8_t(fmt[8 + size_t(i)])) << (8 * i);
        } else if (id == "data") {
            std::vector<char> data(size);
            if (!in.read(data.data(), size))
                return -1;
            for (size_t i = 0; i + 1 < data.size(); i += 2)
                *peak = std::max(*peak, std::abs(int(int16_t(uint16_t(uint8_t(data[i])) | uint16_t(uint8_t(data[i + 1])) << 8))));
            return byteRate ? double(size) / byteRate : -1;
        } else {
            in.seekg(size + (size & 1), std::ios::cur);
        }
    }
}

QString Text(const CCVString& text)
{
    return QString::fromUtf16(text.GetText(), text.GetLength());
}

TEST(RecordDialogCapture, RecordedToneBecomesALibraryItemAndAPlaylistEntry)
{
    if (!std::getenv("CV_TEST_PULSE"))
        GTEST_SKIP() << "the PulseAudio server is not running (CV_TEST_PULSE unset: test.sh starts it, and reports "
                        "when it cannot)";
    FrontEndFolders folders("record-capture");
    const QString take = QString::fromStdString(folders.Home()) + QStringLiteral("/tone take");

    // The take records the null sink's monitor: the recorder's stored device.
    ASSERT_EQ(OpenSettingsKey(kProduct), 0);
    ASSERT_EQ(WriteSettingDword(CCatalog::kSettingPreloadDemo, 0), 0);
    BYTE device[16];
    CDbStatement::GuidToBytes(PulseSourceId("null.monitor"), device);
    ASSERT_EQ(WriteSettingBinary(u"Record Device", CCVData(16, device)), 0);
    CloseSettingsKey();

    auto* engine = new CCvEngineMain();
    ASSERT_EQ(engine->Initialize(nullptr, nullptr, 0), S_OK);
    {
        CSmartPtr<IRecorder> recorder = frontend::Query<IRecorder>(engine, IID_IRecorder);
        ASSERT_TRUE(recorder.Get());
        ScriptedUiPrompts prompts;
        CRecordDlg dialog(recorder.Get(), prompts);
        EXPECT_EQ(prompts.Log(), QStringList{}) << "the take did not start";

        std::atomic<bool> stop{false};
        std::thread tone(PlayTone, &stop);
        dialog.findChild<QPushButton*>(QStringLiteral("record"))->click();
        // The dialog's own tick shows the length GetRecordStatus reports.
        auto* length = dialog.findChild<QLabel*>(QStringLiteral("length"));
        const bool reached = QTest::qWaitFor([&] { return length->text() == CRecordDlg::LengthText(kRecordSeconds); }, 20000);
        dialog.findChild<QPushButton*>(QStringLiteral("pause"))->click();
        stop.store(true);
        tone.join();
        ASSERT_TRUE(reached) << "length shown: " << length->text().toStdString();

        dialog.findChild<QLineEdit*>(QStringLiteral("title"))->setText(QStringLiteral("Tone take"));
        dialog.findChild<QLineEdit*>(QStringLiteral("artist"))->setText(QStringLiteral("Test Sink"));
        dialog.findChild<QLineEdit*>(QStringLiteral("fileName"))->setText(take);
        dialog.findChild<QPushButton*>(QStringLiteral("1"))->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << prompts.Log().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(prompts.Log(), QStringList{});
    }

    const std::string saved = (take + QStringLiteral(".wav")).toStdString();
    int peak = 0;
    const double seconds = WaveSeconds(saved, &peak);
    EXPECT_NEAR(seconds, kRecordSeconds, kToleranceSeconds);
    // The tone was heard (played at 8000; neither maximised nor filtered).
    EXPECT_NEAR(peak, 8000, 400);

    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(engine, &catalog);
    ASSERT_TRUE(catalog.Get() != nullptr);
    CCatItem* found = nullptr;
    ASSERT_TRUE(catalog->FindItemByFileName(frontend::ToCv(QString::fromStdString(saved)), &found));
    CSmartPtr<CCatItem> item(found);
    CCVString title;
    CCVString artist;
    item->GetFieldText(CATFIELD_SONG_TITLE, &title);
    item->GetFieldText(CATFIELD_ARTIST_NAME, &artist);
    EXPECT_EQ(Text(title), QStringLiteral("Tone take"));
    EXPECT_EQ(Text(artist), QStringLiteral("Test Sink"));
    INT64 microseconds = 0;
    ASSERT_EQ(item->GetDuration(&microseconds), S_OK);
    EXPECT_NEAR(double(microseconds) / 1e6, kRecordSeconds, kToleranceSeconds);

    CSmartPtr<IMixManager> mix = frontend::Query<IMixManager>(engine, IID_IMixManager);
    ASSERT_TRUE(mix.Get());
    LONG tracks = 0;
    ASSERT_EQ(mix->GetTrackCount(&tracks), S_OK);
    EXPECT_EQ(tracks, 1);

    item = CSmartPtr<CCatItem>();
    catalog = CSmartPtr<CCatalog>();
    mix = CSmartPtr<IMixManager>();
    EXPECT_EQ(engine->ShutDown(), S_OK);
    engine->Release();
}

} // namespace
