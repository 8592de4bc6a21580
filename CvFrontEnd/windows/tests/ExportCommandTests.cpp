// The engine manager's file and device export commands against the fake engine: the questions
// and messages in order with the engine calls, the size limits where they decide, what is
// handed to the export and what is kept in the settings.
#include <gtest/gtest.h>

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "CCvEngineMgr.h"
#include "CProgressStatus.h"
#include "CTrackInfo.h"
#include "DialogFactory.h"
#include "EngineFakes.h"
#include "ExportFakes.h"
#include "FrontEndFolders.h"
#include "PlayerTypes.h"
#include "SettingsStore.h"
#include "StringTable.h"
#include "seams/UiPrompts.h"
#include "seams/UrlOpener.h"

namespace {

using Calls = std::vector<std::string>;

// Mix lengths are counted in microseconds, so a length in seconds is multiplied by this before it
// goes into mixLength.
constexpr LONGLONG kSecond = 1000000;
// Bits a second, not bytes: 44,100 samples of 16 bits on 2 channels. Divided by 8 this gives the
// 176,400 bytes a second that the expected sizes are built from.
constexpr ULONG kCdRate = 1411200;

// Scripted answers; every question goes into the engine's call log as "prompt: <text>".
class LoggedPrompts final : public IUiPrompts {
public:
    // The log belongs to the fake engine and is only referred to here, so the engine has to
    // outlive this object.
    explicit LoggedPrompts(FakeEngineLog& log) : m_log(log) {}
    ScriptedUiPrompts script;
    PromptAnswer MessageBox(QWidget* parent, const QString& text, const QString& caption, PromptButtons buttons,
                            PromptIcon icon) override
    {
        // Logged before the script answers, and into the same list as the engine calls, so a test
        // can tell whether a question came before or after a call such as ExportMix.
        m_log.Add("prompt: " + text.toStdString());
        icons.push_back(icon);
        return script.MessageBox(parent, text, caption, buttons, icon);
    }
    // File dialogs and modal dialogs go straight to the script and leave no entry in the log.
    QStringList FileDialog(QWidget* parent, const FileDialogRequest& request) override
    {
        return script.FileDialog(parent, request);
    }
    int RunModal(QDialog* dialog) override { return script.RunModal(dialog); }
    std::vector<PromptIcon> icons;

private:
    FakeEngineLog& m_log;
};

// Builds the entry that LoggedPrompts writes for a string id. The text comes from the string
// table, so a changed wording does not break the tests that use it.
std::string Text(int id)
{
    return "prompt: " + FrontEndString(id).toStdString();
}

// How the progress dialog sees the export end.
enum class Ending { Complete, Error, Cancel };

// A test sets the fields at the bottom and the dialog answers, runs one command, then compares
// Log() and the recorded export. The handlers read those fields when they are called, so values
// set after the constructor still count.
class ExportCommandTest : public ::testing::Test {
protected:
    ExportCommandTest()
    {
        EXPECT_EQ(OpenSettingsKey(u"Corvantide Export Command Tests"), 0);
        engine.Register(IID_IMixManager, static_cast<IMixManager*>(&mix));
        engine.Register(IID_IPlayer, static_cast<IPlayer*>(&player));
        mix.onGetMixLength = [this](LONGLONG* length) {
            *length = mixLength;
            return S_OK;
        };
        mix.onGetPlaylistTrack = [this](LONG index, CTrackInfo** track) {
            // The size of analysed is the length of the playlist: with {1, 1} the indexes 0 and 1
            // give a track and index 2 fails.
            if (index < 0 || size_t(index) >= analysed.size())
                return E_FAIL;
            auto* t = new CTrackInfo();
            t->SetAnalysisApplied(analysed[size_t(index)]);
            *track = t;
            return S_OK;
        };
        mix.onExportMix = [this](const CCVString& path, const PLAYER_EXPORTSETTINGS* settings, IProgressStatus** out) {
            exportedPath = frontend::ToQString(path);
            // A copy of the record, because the pointer is the caller's and the checks run after
            // the command has returned.
            exported = *settings;
            // Path and settings are recorded before this, so they are filled even when the start
            // fails. No progress object is handed out then.
            if (FAILED(exportResult))
                return exportResult;
            progress.CreateNew();
            // This reference is for the caller. The fixture keeps its own in progress, which the
            // destructor releases.
            progress->AddRef();
            *out = progress.Get();
            return exportResult;
        };
        mix.onGetEngineDataFolder = [](CCVString* folder) {
            *folder = CCVString(u"/data/engine");
            return S_OK;
        };
        // Stands in for the progress dialog and brings the status to its end before it returns, so
        // the manager finds a finished, failed or cancelled export without any waiting.
        dialogs.Register(QStringLiteral("Progress"), [this](QWidget*, const QVariantMap& values) {
            engine.Log().Add("progress: " + values.value(QStringLiteral("title")).toString().toStdString());
            // The pointer travels as void*, so the cast back has to name exactly the interface
            // type it was stored as.
            auto* status = static_cast<IProgressStatus*>(values.value(QStringLiteral("progress")).value<void*>());
            if (ending == Ending::Cancel)
                status->RequestCancel();
            else if (ending == Ending::Error)
                status->SetError(E_FAIL);
            else
                status->SetComplete();
            // The same button for all three endings: the message that follows can only depend on
            // the status object, not on how the dialog was closed.
            return DialogResult{1, {}};
        });
        mgr = std::make_unique<CCvEngineMgr>(prompts, urls, dialogs, [this] { return static_cast<ICvEngine*>(&engine); });
        mgr->SetDiskSpaceCheck([this](const QString& path, ULONGLONG bytes) {
            checkedPath = path;
            checkedBytes = bytes;
            // TRUE means that space is short, not that there is enough.
            return diskLow ? TRUE : FALSE;
        });
        int error = -1;
        EXPECT_TRUE(mgr->CreateEngine(nullptr, &error, FALSE));
        // Calls made while the engine is created are dropped, so the log of a test starts with the
        // command itself.
        engine.Log().Clear();
    }
    ~ExportCommandTest() override
    {
        // The manager goes first, then the progress object. Members are otherwise destroyed only
        // after this body, and the reference counts below would be read while the manager still
        // held the interfaces.
        mgr.reset();
        progress.Release();
        EXPECT_EQ(mix.References(), 0);
        EXPECT_EQ(player.References(), 0);
    }

    // The save dialog answers OK with these values.
    void ChooseFile(const QString& path, int type, int format, ULONG bitRate, bool perTrack = false,
                    bool atMarkers = false)
    {
        // The values are captured by copy because the handler runs later, when the arguments of
        // this call are gone.
        dialogs.Register(QStringLiteral("ExportToFile"), [=, this](QWidget*, const QVariantMap& preset) {
            // The preset goes into the log, so "save dialog 3 8" shows that the dialog was offered
            // type 3 and format 8 before it answered.
            engine.Log().Add("save dialog " + std::to_string(preset.value(QStringLiteral("type")).toInt()) + " " +
                             std::to_string(preset.value(QStringLiteral("format")).toInt()));
            DialogResult r{1, {}};
            r.values = {{QStringLiteral("path"), path},
                        {QStringLiteral("type"), type},
                        {QStringLiteral("format"), format},
                        {QStringLiteral("bitRate"), uint(bitRate)},
                        {QStringLiteral("perTrack"), perTrack},
                        {QStringLiteral("atMarkers"), atMarkers}};
            return r;
        });
    }
    void ChooseDevice(int id, int format, ULONG bitRate)
    {
        // Unlike the save dialog's entry, this one leaves out the preset values.
        dialogs.Register(QStringLiteral("ExportToDevice"), [=, this](QWidget*, const QVariantMap&) {
            engine.Log().Add("device dialog");
            DialogResult r{1, {}};
            r.values = {{QStringLiteral("device"), id},
                        {QStringLiteral("format"), format},
                        {QStringLiteral("bitRate"), uint(bitRate)},
                        {QStringLiteral("artist"), QStringLiteral("DJ Test")},
                        {QStringLiteral("title"), QStringLiteral("Friday")}};
            return r;
        });
    }
    Calls Log()
    {
        Calls out;
        // Lookups are filtered out. How often the manager asks for an interface, a track or the
        // length is not what these tests fix, only the order of questions, dialogs and export
        // calls.
        for (const std::string& call : engine.Log().Calls())
            if (call != "QueryInterface" && call != "GetPlaylistTrack" && call != "GetMixLength" &&
                call != "GetEngineDataFolder")
                out.push_back(call);
        return out;
    }

    FrontEndFolders folders{"exportcommands"};
    // Declared before the mix, the player and the prompts, which all take a reference to its log
    // in their initialisers.
    FakeEngine engine;
    FakeMixManager mix{engine.Log()};
    ListedExportsPlayer player{engine.Log()};
    LoggedPrompts prompts{engine.Log()};
    UrlOpener urls{QString(), [](const QUrl&) { return true; }};
    DialogFactory dialogs;
    std::unique_ptr<CCvEngineMgr> mgr;
    // One minute: 10,584,000 bytes at CD rate, 960,000 bytes at 128,000 bit/s.
    LONGLONG mixLength = 60 * kSecond;
    std::vector<LONG> analysed{1, 1};
    HRESULT exportResult = S_OK;
    CSmartPtr<CProgressStatus> progress;
    PLAYER_EXPORTSETTINGS exported;
    // Stays empty until ExportMix is called, so an empty path means that no export was started and
    // exported holds nothing of interest.
    QString exportedPath;
    Ending ending = Ending::Complete;
    bool diskLow = false;
    QString checkedPath;
    ULONGLONG checkedBytes = 0;
};

TEST(ExportSize, SecondsTimesBitRateInSixtyFourBits)
{
    EXPECT_EQ(EstimatedExportSize(0, kCdRate), 0u);
    // Whole seconds only.
    EXPECT_EQ(EstimatedExportSize(kSecond * 60 + 999999, kCdRate), 60u * 176400u);
    // Two hours at CD rate: the bit count passes 2^32 long before that.
    EXPECT_EQ(EstimatedExportSize(7200 * kSecond, kCdRate), 7200ull * 176400ull);
    // A negative length must not turn into a huge unsigned size.
    EXPECT_EQ(EstimatedExportSize(-5, kCdRate), 0u);
}

TEST(ExportSettingsRecord, StartsEmptyWithItsFullSize)
{
    PLAYER_EXPORTSETTINGS settings;
    // Some fields are filled first, so that the checks show them being cleared and not just
    // happening to be zero.
    settings.typeId = 3;
    settings.title = CCVString(u"x");
    settings.publish = 1;
    InitExportSettings(settings);
    // The size is written out as a number, so a change to the layout of the record shows up here.
    EXPECT_EQ(settings.cbSize, 88u);
    EXPECT_EQ(settings.typeId, 0);
    EXPECT_EQ(settings.publish, 0);
    EXPECT_EQ(settings.title.GetLength(), 0);
    EXPECT_EQ(settings.publishArg, nullptr);
}

TEST_F(ExportCommandTest, ProfilingQuestionComesAtTheFirstUnanalysedTrack)
{
    // Two tracks are not analysed, yet only one question is expected: the search ends at the first
    // of them.
    analysed = {1, 0, 0};
    prompts.script.Script(PromptAnswer::Cancel);
    EXPECT_FALSE(mgr->ConfirmExportWhileProfiling());
    EXPECT_EQ(Log(), (Calls{Text(IDS_EXPORT_STILL_PROFILING)}));

    prompts.script.Script(PromptAnswer::Ok);
    EXPECT_TRUE(mgr->ConfirmExportWhileProfiling());

    engine.Log().Clear();
    // No answer is scripted for this call, since with every track analysed it must return true
    // without asking.
    analysed = {1, 1};
    EXPECT_TRUE(mgr->ConfirmExportWhileProfiling());
    EXPECT_EQ(Log(), Calls{});
}

TEST_F(ExportCommandTest, CancelledProfilingQuestionOpensNothing)
{
    analysed = {0};
    // The save dialog is ready to answer, so "save dialog" would appear in the log if the command
    // went on after the cancel.
    ChooseFile(QStringLiteral("/out/mix.wav"), 1, 1, kCdRate);
    prompts.script.Script(PromptAnswer::Cancel);
    mgr->ExportToFile();
    EXPECT_EQ(Log(), (Calls{Text(IDS_EXPORT_STILL_PROFILING)}));
}

TEST_F(ExportCommandTest, FileExportRunsAndKeepsTheChoices)
{
    // Stored choices that differ from the dialog's answer: 3 and 8 must arrive as the preset, and
    // 1 and 2 must have replaced them afterwards.
    ASSERT_EQ(WriteSettingDword(u"Export Type", 3), 0);
    ASSERT_EQ(WriteSettingDword(u"Export Format", 8), 0);
    ChooseFile(QStringLiteral("/out/mix.wav"), 1, 2, kCdRate);
    prompts.script.Script(PromptAnswer::Ok);
    mgr->ExportToFile();
    // EndExport comes last, after the user has closed the message and not right after the progress
    // dialog.
    EXPECT_EQ(Log(), (Calls{"save dialog 3 8", "ExportMix", "progress: " + FrontEndString(IDS_EXPORT_PROGRESS_TITLE).toStdString(),
                            Text(IDS_EXPORT_DONE), "EndExport"}));
    EXPECT_EQ(exportedPath, QStringLiteral("/out/mix.wav"));
    EXPECT_EQ(exported.cbSize, 88u);
    EXPECT_EQ(exported.typeId, 1);
    EXPECT_EQ(exported.formatId, 2);
    EXPECT_EQ(exported.perTrack, 0);
    EXPECT_EQ(checkedPath, QStringLiteral("/out/mix.wav"));
    // The disk check gets the estimate for the whole mix, 60 s at 176,400 bytes, together with the
    // path that was chosen.
    EXPECT_EQ(checkedBytes, 60u * 176400u);
    EXPECT_EQ(ReadSettingDword(u"Export Type", 0), 1u);
    EXPECT_EQ(ReadSettingDword(u"Export Format", 0), 2u);
    EXPECT_EQ(prompts.icons, std::vector<PromptIcon>{PromptIcon::Information});
}

// One way for a started export to end, with the split choices that decide between the two messages
// for success.
struct EndingCase {
    const char* name;
    Ending ending;
    bool perTrack;
    bool atMarkers;
    int message;  // 0: none
};

class FileExportEnding : public ExportCommandTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(FileExportEnding, MessageAfterTheProgressThenEndExport)
{
    const EndingCase& c = GetParam();
    ending = c.ending;
    ChooseFile(QStringLiteral("/out/mix.wav"), 1, 1, kCdRate, c.perTrack, c.atMarkers);
    prompts.script.Script(PromptAnswer::Ok);
    mgr->ExportToFile();
    // A preset of -1 -1 is what the dialog gets when no type or format has been stored. The title
    // is spelled out here, which fixes its wording as well.
    Calls expected{"save dialog -1 -1", "ExportMix", "progress: Export Playlist to File(s)"};
    if (c.message != 0)
        expected.push_back(Text(c.message));
    // Expected for all endings, failure and cancel included: an export that was started is also
    // ended.
    expected.push_back("EndExport");
    EXPECT_EQ(Log(), expected);
    EXPECT_EQ(exported.perTrack, c.perTrack ? 1 : 0);
    EXPECT_EQ(exported.splitAtMarkers, c.atMarkers ? 1 : 0);
}

// Either split choice leads to the other success message. After a cancel nothing is said, and the
// scripted answer stays unused.
INSTANTIATE_TEST_SUITE_P(
    Table, FileExportEnding,
    ::testing::Values(EndingCase{"Done", Ending::Complete, false, false, IDS_EXPORT_DONE},
                      EndingCase{"DonePerSong", Ending::Complete, true, false, IDS_EXPORT_DONE_SPLIT},
                      EndingCase{"DoneAtMarkers", Ending::Complete, false, true, IDS_EXPORT_DONE_SPLIT},
                      EndingCase{"Failed", Ending::Error, false, false, IDS_EXPORT_FAILED},
                      EndingCase{"Cancelled", Ending::Cancel, true, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A mix length and a disk state, with the refusal they lead to.
struct LimitCase {
    const char* name;
    LONGLONG seconds;
    bool diskLow;
    int message;  // 0: the export starts
};

class FileExportLimit : public ExportCommandTest, public ::testing::WithParamInterface<LimitCase> {};

// The limits are checked between the save dialog and ExportMix, so a refused export has asked for
// a file name but has not reached the engine. A mix of length 0 is not refused.
TEST_P(FileExportLimit, RefusedBeforeAnyFile)
{
    const LimitCase& c = GetParam();
    mixLength = c.seconds * kSecond;
    diskLow = c.diskLow;
    ChooseFile(QStringLiteral("/out/mix.wav"), 1, 1, kCdRate);
    prompts.script.Script(PromptAnswer::Ok);
    mgr->ExportToFile();
    if (c.message == 0) {
        EXPECT_EQ(Log(), (Calls{"save dialog -1 -1", "ExportMix", "progress: Export Playlist to File(s)",
                                Text(IDS_EXPORT_DONE), "EndExport"}));
    } else {
        EXPECT_EQ(Log(), (Calls{"save dialog -1 -1", Text(c.message)}));
        // 77 is only the default passed to the read. Getting it back shows that a refused export
        // stored no choice.
        EXPECT_EQ(ReadSettingDword(u"Export Type", 77), 77u);
    }
}

// 176,400 bytes a second: 24,347 s stay below 0xFFFFFFFF bytes, 24,348 s do not.
INSTANTIATE_TEST_SUITE_P(
    Table, FileExportLimit,
    ::testing::Values(LimitCase{"EmptyMixStarts", 0, false, 0}, LimitCase{"JustBelowFourGiB", 24347, false, 0},
                      LimitCase{"FourGiB", 24348, false, IDS_EXPORT_TOO_LARGE},
                      LimitCase{"LowDisk", 60, true, IDS_EXPORT_DISK_SPACE_LOW}),
    [](const auto& info) { return std::string(info.param.name); });

// When ExportMix fails there is no progress object, so no progress dialog opens. EndExport is not
// called either, because nothing was started.
TEST_F(ExportCommandTest, FailedStartIsReportedWithoutEndExport)
{
    exportResult = E_FAIL;
    ChooseFile(QStringLiteral("/out/mix.wav"), 1, 1, kCdRate);
    prompts.script.Script(PromptAnswer::Ok);
    mgr->ExportToFile();
    EXPECT_EQ(Log(), (Calls{"save dialog -1 -1", "ExportMix", Text(IDS_EXPORT_FAILED)}));
}

TEST_F(ExportCommandTest, CancelledSaveDialogExportsNothing)
{
    // No save dialog is registered in this test, and the command has to come back without a
    // message, an engine call or a stored choice.
    mgr->ExportToFile();
    EXPECT_EQ(Log(), Calls{});
    EXPECT_EQ(ReadSettingDword(u"Export Type", 77), 77u);
}

TEST_F(ExportCommandTest, NoDevicesNoDialog)
{
    // The device dialog could answer, but the empty device list is noticed first and the log holds
    // the message alone.
    ChooseDevice(0x20000001, 5, 128000);
    prompts.script.Script(PromptAnswer::Ok);
    mgr->ExportToDevice();
    EXPECT_EQ(Log(), (Calls{Text(IDS_EXPORT_NO_DEVICES)}));
}

// Capacity and free space in bytes, and the log and delete flag that follow from them.
struct DeviceCase {
    const char* name;
    ULONGLONG capacity;
    ULONGLONG freeSpace;
    PromptAnswer answer;  // to the delete question, when asked
    Calls expected;
    DWORD deleteFlag;
};

class DeviceExport : public ExportCommandTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceExport, SpaceOnTheDeviceDecides)
{
    const DeviceCase& c = GetParam();
    // 60 s at 128,000 bit/s: 960,000 bytes.
    player.devices = {{0x20000001, QStringLiteral("Other"), 0, 0},
                      {0x20000002, QStringLiteral("Player"), c.capacity, c.freeSpace}};
    ChooseDevice(0x20000002, 5, 128000);
    // The first answer goes to whichever question comes first. Where the delete question is not
    // asked it is used up by the message at the end, and the second one is left over.
    prompts.script.Script(c.answer);
    prompts.script.Script(PromptAnswer::Ok);
    mgr->ExportToDevice();
    EXPECT_EQ(Log(), c.expected);
    // In the refused cases no export has been recorded and there is nothing to compare.
    if (!exportedPath.isEmpty()) {
        EXPECT_EQ(exportedPath, QStringLiteral("/data/engine/deviceexport"));
        // The id of the device is handed over in exportFlags, and the answer to the delete
        // question in deviceSubId. The type stays 0, as the record was initialised.
        EXPECT_EQ(exported.exportFlags, 0x20000002u);
        EXPECT_EQ(exported.formatId, 5);
        EXPECT_EQ(exported.typeId, 0);
        EXPECT_EQ(frontend::ToQString(exported.title), QStringLiteral("Friday"));
        EXPECT_EQ(frontend::ToQString(exported.artist), QStringLiteral("DJ Test"));
        EXPECT_EQ(exported.deviceSubId, c.deleteFlag);
        EXPECT_EQ(checkedBytes, 960000u);
    }
}

// Built during static initialisation, so FrontEndString has to work before main has run.
const std::string kDone = "prompt: " + FrontEndString(IDS_EXPORT_DEVICE_DONE).toStdString();
const std::string kProgress = "progress: Export Playlist to File(s)";

// The export needs 960,000 bytes, and exactly that much is enough. A capacity one byte short is
// refused at once, since deleting files could not help. If only the free space is one byte short,
// the user is asked, and Yes sets the flag to 1. A capacity of 0 skips both checks.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceExport,
    ::testing::Values(
        DeviceCase{"NoCapacityAsksNothing", 0, 0, PromptAnswer::Ok,
                   {"device dialog", "ExportMix", kProgress, kDone, "EndExport"}, 0},
        DeviceCase{"Fits", 960000, 960000, PromptAnswer::Ok, {"device dialog", "ExportMix", kProgress, kDone, "EndExport"}, 0},
        DeviceCase{"TooSmall", 959999, 959999, PromptAnswer::Ok,
                   {"device dialog", "prompt: " + FrontEndString(IDS_EXPORT_DEVICE_TOO_SMALL).toStdString()}, 0},
        DeviceCase{"FullKept", 2000000, 959999, PromptAnswer::No,
                   {"device dialog", "prompt: " + FrontEndString(IDS_EXPORT_DEVICE_DELETE_FILES).toStdString()}, 0},
        DeviceCase{"FullEmptied", 2000000, 959999, PromptAnswer::Yes,
                   {"device dialog", "prompt: " + FrontEndString(IDS_EXPORT_DEVICE_DELETE_FILES).toStdString(),
                    "ExportMix", kProgress, kDone, "EndExport"},
                   1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExportCommandTest, DeviceExportNeedsRoomForItsTemporaryFile)
{
    player.devices = {{0x20000002, QStringLiteral("Player"), 0, 0}};
    // The device reports a capacity of 0 and so raises no question itself. Only the check of the
    // local disk, where the file is first written, can stop this export.
    diskLow = true;
    ChooseDevice(0x20000002, 5, 128000);
    mgr->ExportToDevice();
    EXPECT_EQ(Log(), (Calls{"device dialog", Text(IDS_EXPORT_DEVICE_TEMP_SPACE)}));
    EXPECT_EQ(checkedPath, QStringLiteral("/data/engine/deviceexport"));
}

TEST_F(ExportCommandTest, CancelledDeviceExportStillEnds)
{
    player.devices = {{0x20000002, QStringLiteral("Player"), 0, 0}};
    ending = Ending::Cancel;
    ChooseDevice(0x20000002, 5, 128000);
    mgr->ExportToDevice();
    // As with files, a cancel brings no message, but EndExport still follows.
    EXPECT_EQ(Log(), (Calls{"device dialog", "ExportMix", kProgress, "EndExport"}));
}

}  // namespace
