// The export and CD dialogs over the fake player and a scripted CD writer: file types, formats,
// split choices and the disk space of the save dialog; the device options and what they keep;
// the export choice; the CD write dialog tick by tick and its advanced options.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <memory>
#include <string>
#include <vector>

#include "CCdrWriteAdvDlg.h"
#include "CCdrWriteDlg.h"
#include "CExpToDevOptionsDlg.h"
#include "CExportOptionsDlg.h"
#include "CExtSaveAsDlg.h"
#include "DialogFactory.h"
#include "EngineFakes.h"
#include "ExportDialogs.h"
#include "ExportFakes.h"
#include "FrontEndFolders.h"
#include "SettingsStore.h"
#include "seams/UiPrompts.h"

namespace {

using Calls = std::vector<std::string>;
// Mix lengths are in microseconds here too.
constexpr LONGLONG kSecond = 1000000;

// Finds a control through its object name, which is the decimal form of its id. The result is null
// when no child has both that name and the type T.
template <typename T>
T* Control(QWidget& dialog, int id)
{
    return dialog.findChild<T*>(QString::number(id));
}

// The type and format tables below are shared by the save dialog and the device options. Tests
// change them, or mixLength, before the dialog reads them.
class ExportDialogTest : public ::testing::Test {
protected:
    ExportDialogTest()
    {
        EXPECT_EQ(OpenSettingsKey(u"Corvantide Export Dialog Tests"), 0);
        engine.Register(IID_IMixManager, static_cast<IMixManager*>(&mix));
        engine.Register(IID_IPlayer, static_cast<IPlayer*>(&player));
        mix.onGetMixLength = [this](LONGLONG* length) {
            *length = mixLength;
            return S_OK;
        };
        // Id, name and extension. The order of the rows is the order of the filters, and the first
        // row is the one that allows splitting.
        player.types = {{1, QStringLiteral("Wave"), QStringLiteral("wav")},
                        {2, QStringLiteral("Windows Media Audio"), QStringLiteral("wma")},
                        {3, QStringLiteral("MP3"), QStringLiteral("mp3")}};
        // Owning type, format id, name and bit rate. The ids are not positions: format 6 is the
        // second entry of type 2.
        player.formats = {{1, 1, QStringLiteral("CD quality 16 bit"), 1411200},
                          {1, 2, QStringLiteral("32 bit float"), 2822400},
                          {2, 5, QStringLiteral("WMA 128"), 128000},
                          {2, 6, QStringLiteral("WMA 192"), 192000},
                          {3, 8, QStringLiteral("MP3 128"), 128000}};
    }
    ~ExportDialogTest() override
    {
        // Dialogs that are local to a test are gone by now, so any count above 0 is a reference
        // that a dialog took and did not give back.
        EXPECT_EQ(mix.References(), 0);
        EXPECT_EQ(player.References(), 0);
    }

    FrontEndFolders folders{"exportdialogs"};
    FakeEngine engine;
    FakeMixManager mix{engine.Log()};
    ListedExportsPlayer player{engine.Log()};
    LONGLONG mixLength = 60 * kSecond;
};

// ---- save dialog

struct PresetCase {
    // A preset of type and format ids, with the list positions it should lead to. Here -1 stands
    // for no preset.
    const char* name;
    int type;
    int format;
    int filterIndex;
    int formatEntry;
    bool splitsEnabled;
};

class SaveAsPreset : public ExportDialogTest, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(SaveAsPreset, StartsAtThePresetTypeAndFormat)
{
    const PresetCase& c = GetParam();
    CExtSaveAsDlg dialog(&engine);
    // The preset has to be in place before BuildFilter, which picks the filter and the format
    // entry from it.
    dialog.m_typeId = c.type;
    dialog.m_formatId = c.format;
    dialog.BuildFilter();
    EXPECT_EQ(dialog.Filters(), (QStringList{QStringLiteral("Wave (*.wav)"), QStringLiteral("Windows Media Audio (*.wma)"),
                                             QStringLiteral("MP3 (*.mp3)")}));
    EXPECT_EQ(dialog.FilterIndex(), c.filterIndex);
    // The index kept by the dialog and the filter shown by the embedded file dialog have to name
    // the same type.
    EXPECT_EQ(dialog.FileDialog()->selectedNameFilter(), dialog.Filters().at(c.filterIndex));
    auto* format = Control<QComboBox>(dialog, CExtSaveAsDlg::kIdFormat);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->currentIndex(), c.formatEntry);
    EXPECT_EQ(Control<QCheckBox>(dialog, CExtSaveAsDlg::kIdPerSong)->isEnabled(), c.splitsEnabled);
    EXPECT_EQ(Control<QCheckBox>(dialog, CExtSaveAsDlg::kIdAtMarkers)->isEnabled(), c.splitsEnabled);
}

// An id that is not found falls back to the first entry. Type 9 does not exist, so its format 8 is
// ignored too. Format 8 does exist, but under type 3, so with type 1 it also gives entry 0.
INSTANTIATE_TEST_SUITE_P(Table, SaveAsPreset,
                         ::testing::Values(PresetCase{"None", -1, -1, 0, 0, true},
                                           PresetCase{"TypeGone", 9, 8, 0, 0, true},
                                           PresetCase{"SecondTypeSecondFormat", 2, 6, 1, 1, false},
                                           PresetCase{"FormatOfAnotherType", 1, 8, 0, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExportDialogTest, TypeChangeListsItsFormatsAndSplitsOnlyForTheFirst)
{
    CExtSaveAsDlg dialog(&engine);
    dialog.BuildFilter();
    auto* format = Control<QComboBox>(dialog, CExtSaveAsDlg::kIdFormat);
    EXPECT_EQ(format->count(), 2);
    dialog.FileDialog()->selectNameFilter(dialog.Filters().at(2));
    // Selecting the filter from code does not send this signal, so the test sends it as a user's
    // choice would.
    emit dialog.FileDialog()->filterSelected(dialog.Filters().at(2));
    EXPECT_EQ(dialog.m_typeId, 3);
    EXPECT_EQ(format->count(), 1);
    EXPECT_EQ(format->itemText(0), QStringLiteral("MP3 128"));
    // The new type replaces the format and the bit rate as well, so the three fields always
    // describe one row of the table.
    EXPECT_EQ(dialog.m_formatId, 8);
    EXPECT_EQ(dialog.m_bitRate, 128000u);
    EXPECT_FALSE(Control<QCheckBox>(dialog, CExtSaveAsDlg::kIdPerSong)->isEnabled());
    // The argument is a filter position, not a type id: position 0 gives type id 1.
    dialog.OnTypeChange(0);
    EXPECT_TRUE(Control<QCheckBox>(dialog, CExtSaveAsDlg::kIdAtMarkers)->isEnabled());
    EXPECT_EQ(dialog.m_typeId, 1);
}

TEST_F(ExportDialogTest, OneSplitClearsTheOtherAndNamesTheFilesItself)
{
    CExtSaveAsDlg dialog(&engine);
    dialog.BuildFilter();
    auto* perSong = Control<QCheckBox>(dialog, CExtSaveAsDlg::kIdPerSong);
    auto* atMarkers = Control<QCheckBox>(dialog, CExtSaveAsDlg::kIdAtMarkers);
    auto* name = Control<QLineEdit>(dialog, CExtSaveAsDlg::kIdFileName);
    ASSERT_NE(name, nullptr);
    name->setText(QStringLiteral("friday"));
    // A click is used because it also sends the clicked signal, as a user would; setChecked would
    // only change the state.
    perSong->click();
    EXPECT_TRUE(dialog.m_perSong);
    EXPECT_FALSE(name->isEnabled());
    EXPECT_EQ(name->text(), QStringLiteral("automatically created"));
    // Going straight from one split to the other clears the first box and its field, while the
    // name stays locked.
    atMarkers->click();
    EXPECT_FALSE(perSong->isChecked());
    EXPECT_FALSE(dialog.m_perSong);
    EXPECT_TRUE(dialog.m_atMarkers);
    EXPECT_FALSE(name->isEnabled());
    atMarkers->click();
    EXPECT_FALSE(dialog.m_atMarkers);
    EXPECT_TRUE(name->isEnabled());
    // The name typed before the split, "friday", is not brought back. The field is empty once
    // neither box is checked.
    EXPECT_EQ(name->text(), QString());
}

// A mix length in microseconds and a format of the first type, with the full text of the estimate.
struct SpaceCase {
    const char* name;
    LONGLONG length;
    int format;
    const char* text;
};

class SaveAsDiskSpace : public ExportDialogTest, public ::testing::WithParamInterface<SpaceCase> {};

// The estimate is cut down to whole units of 1,048,576 bytes and shown as MB. Three hours at
// 2,822,400 bit/s are 3,810,240,000 bytes, or 3633.7 units, and the text says 3633; rounding would
// give 3634.
TEST_P(SaveAsDiskSpace, EstimateInWholeMebibytes)
{
    mixLength = GetParam().length;
    CExtSaveAsDlg dialog(&engine);
    dialog.m_typeId = 1;
    dialog.m_formatId = GetParam().format;
    dialog.BuildFilter();
    EXPECT_EQ(Control<QLabel>(dialog, CExtSaveAsDlg::kIdDiskSpace)->text(), QString::fromUtf8(GetParam().text));
}

// 60 s at 1,411,200 bit/s: 84,672,000 bits = 10.09 MiB. Three hours pass 2^32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, SaveAsDiskSpace,
    ::testing::Values(SpaceCase{"Minute", 60 * kSecond, 1, "Estimated Disk Space Required: 10MB"},
                      SpaceCase{"ThreeHours", 3 * 3600 * kSecond, 1, "Estimated Disk Space Required: 1816MB"},
                      SpaceCase{"ThreeHoursFloat", 3 * 3600 * kSecond + kSecond / 2, 2,
                                "Estimated Disk Space Required: 3633MB"},
                      SpaceCase{"Empty", 0, 1, "Estimated Disk Space Required: 0MB"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExportDialogTest, SaveGivesThePathWithTheTypesExtension)
{
    const QString folder = QString::fromStdString(folders.Home());
    DialogFactory factory;
    ScriptedUiPrompts prompts;
    RegisterExportDialogs(factory, [this]() -> IUnknown* { return &engine; },
                          [&prompts]() -> IUiPrompts& { return prompts; });
    CExtSaveAsDlg dialog(&engine);
    // The folder is set before the files are shown, and the saved path is built from it.
    dialog.m_folder = folder;
    dialog.BuildFilter();
    dialog.ShowFiles();
    dialog.show();
    EXPECT_TRUE(dialog.FileDialog()->isVisible());
    // The file dialog is visible but not a window of its own, because it sits inside the export
    // dialog as a child.
    EXPECT_FALSE(dialog.FileDialog()->isWindow());
    Control<QLineEdit>(dialog, CExtSaveAsDlg::kIdFileName)->setText(QStringLiteral("friday"));
    // QFileDialog::accept is protected, so it is called by name through the meta-object. The
    // direct connection runs it before the call returns, and the result can be checked on the next
    // line.
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog.FileDialog(), "accept", Qt::DirectConnection));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The name was entered without an extension; "wav" comes from the selected type.
    EXPECT_EQ(dialog.m_path, QDir(folder).filePath(QStringLiteral("friday.wav")));
    EXPECT_EQ(dialog.m_bitRate, 1411200u);
}

// Button 2 is the cancel answer. All three dialogs need the engine, and without one they must give
// this answer instead of opening.
TEST_F(ExportDialogTest, WithoutAnEngineTheDialogsAnswerCancel)
{
    DialogFactory factory;
    ScriptedUiPrompts prompts;
    RegisterExportDialogs(factory, []() -> IUnknown* { return nullptr; }, [&prompts]() -> IUiPrompts& { return prompts; });
    EXPECT_EQ(factory.Run(QStringLiteral("ExportToFile"), nullptr, {}).button, 2);
    EXPECT_EQ(factory.Run(QStringLiteral("ExportToDevice"), nullptr, {}).button, 2);
    EXPECT_EQ(factory.Run(QStringLiteral("CdrWrite"), nullptr, {}).button, 2);
}

// ---- device options

TEST_F(ExportDialogTest, StoredDevicePastTheCountSelectsTheFirst)
{
    player.devices = {{0x20000001, QStringLiteral("Player A"), 0, 0}, {0x20000002, QStringLiteral("Player B"), 0, 0}};
    // The stored value is a position counted from 0, not a device id. With two devices 1 is the
    // last valid one; 2 and 7 lie past the end and give entry 0.
    for (const auto& [stored, entry] : std::vector<std::pair<DWORD, int>>{{1, 1}, {2, 0}, {7, 0}}) {
        // Written before the dialog is created, because its constructor reads the setting.
        ASSERT_EQ(WriteSettingDword(u"Export Device", stored), 0);
        CExpToDevOptionsDlg dialog(&engine);
        EXPECT_EQ(Control<QComboBox>(dialog, CExpToDevOptionsDlg::kIdDevice)->currentIndex(), entry) << stored;
    }
}

TEST_F(ExportDialogTest, DeviceFormatIsKeptAsTheIdTheFileExportUses)
{
    player.devices = {{0x20000001, QStringLiteral("Player"), 0, 0}};
    ASSERT_EQ(WriteSettingDword(u"Export Format", 6), 0);  // as the file export keeps it
    ASSERT_EQ(WriteSettingString(u"Export Artist", u"DJ Test"), 0);
    CExpToDevOptionsDlg dialog(&engine);
    auto* format = Control<QComboBox>(dialog, CExpToDevOptionsDlg::kIdFormat);
    // The stored 6 is a format id. Among the formats offered for the device, 5 and 6, it is at
    // position 1.
    EXPECT_EQ(format->currentIndex(), 1);
    EXPECT_TRUE(format->isEnabled());
    EXPECT_EQ(dialog.m_bitRate, 192000u);
    EXPECT_EQ(Control<QLineEdit>(dialog, CExpToDevOptionsDlg::kIdArtist)->text(), QStringLiteral("DJ Test"));
    Control<QLineEdit>(dialog, CExpToDevOptionsDlg::kIdTitle)->setText(QStringLiteral("Friday"));
    format->setCurrentIndex(0);
    // The index was changed from code, so the handler is called directly to bring the bit rate and
    // the format id up to date.
    dialog.OnFormatChange();
    dialog.accept();
    EXPECT_EQ(dialog.m_deviceId, 0x20000001);
    EXPECT_EQ(dialog.m_formatId, 5);
    EXPECT_EQ(dialog.m_bitRate, 128000u);
    EXPECT_EQ(ReadSettingDword(u"Export Format", 0), 5u);
    // The device is kept as its position, 0, while m_deviceId gives the id to the caller. The
    // default of 9 shows that the 0 was really stored.
    EXPECT_EQ(ReadSettingDword(u"Export Device", 9), 0u);
    EXPECT_EQ(ReadSettingString(u"Export Title", u""), CCVString(u"Friday"));

    // An id the device does not list gives the first format.
    ASSERT_EQ(WriteSettingDword(u"Export Format", 1), 0);
    CExpToDevOptionsDlg again(&engine);
    EXPECT_EQ(Control<QComboBox>(again, CExpToDevOptionsDlg::kIdFormat)->currentIndex(), 0);
}

TEST_F(ExportDialogTest, DeviceFormatBoxFollowsTheDevice)
{
    player.devices = {{0x10000000, QStringLiteral("iTunes"), 0, 0}, {0x20000001, QStringLiteral("Player"), 0, 0}};
    ASSERT_EQ(WriteSettingDword(u"Export Device", 0), 0);
    CExpToDevOptionsDlg dialog(&engine);
    auto* format = Control<QComboBox>(dialog, CExpToDevOptionsDlg::kIdFormat);
    // The first device offers no formats: the box is empty and locked, and the bit rate is that of
    // CD quality, so that a size can still be estimated.
    EXPECT_EQ(format->count(), 0);
    EXPECT_FALSE(format->isEnabled());
    EXPECT_EQ(dialog.m_bitRate, 1411200u);

    Control<QComboBox>(dialog, CExpToDevOptionsDlg::kIdDevice)->setCurrentIndex(1);
    // Called directly after the index was set from code. It refills the format box and takes the
    // bit rate of the first entry.
    dialog.OnDeviceChange();
    EXPECT_EQ(format->count(), 2);
    EXPECT_TRUE(format->isEnabled());
    EXPECT_EQ(dialog.m_bitRate, 128000u);

    // One format only: nothing to choose.
    player.formats.erase(player.formats.begin() + 3);
    dialog.OnDeviceChange();
    EXPECT_EQ(format->count(), 1);
    EXPECT_FALSE(format->isEnabled());
}

TEST_F(ExportDialogTest, ExportChoiceIsKept)
{
    {
        CExportOptionsDlg dialog;
        EXPECT_TRUE(Control<QRadioButton>(dialog, CExportOptionsDlg::kIdToFile)->isChecked());
        // Checking this button clears the other one, since radio buttons in one group exclude each
        // other.
        Control<QRadioButton>(dialog, CExportOptionsDlg::kIdToDevice)->setChecked(true);
        dialog.accept();
        EXPECT_TRUE(dialog.m_toDevice);
        EXPECT_FALSE(dialog.m_toFile);
    }
    // The choice is stored as one value, true for a file. The default passed here is true, so
    // false can only come from the setting.
    EXPECT_FALSE(ReadSettingBool(u"Export To File", true));
    // A second dialog starts from what the first one stored, not from the file choice that applies
    // when nothing is stored.
    CExportOptionsDlg dialog;
    EXPECT_TRUE(Control<QRadioButton>(dialog, CExportOptionsDlg::kIdToDevice)->isChecked());
}

// ---- CD write dialog

class CdrWriteTest : public ExportDialogTest {
protected:
    // The drive list is filled before Make creates the dialog; the dialog asks for the names
    // later, on a tick.
    CdrWriteTest() { burner.drives = {QStringLiteral("Image drive"), QStringLiteral("Second drive")}; }
    ~CdrWriteTest() override
    {
        // The dialog has to go before the count is read, because it holds the writer for as long
        // as it lives.
        dialog.reset();
        EXPECT_EQ(burner.References(), 0);
    }
    // Creates the dialog and drops the calls of its constructor from the log. Writer values that
    // the constructor reads have to be set before this; those read on a tick can be set later.
    void Make()
    {
        dialog = std::make_unique<CCdrWriteDlg>(&burner, prompts, factory);
        engine.Log().Clear();
    }
    QString TextOf(int id) { return Control<QLabel>(*dialog, id)->text(); }
    // Searches for a plain QWidget, so it works for buttons, boxes and lists alike.
    bool Enabled(int id) { return dialog->findChild<QWidget*>(QString::number(id))->isEnabled(); }

    ScriptedBurnCdr burner{engine.Log()};
    ScriptedUiPrompts prompts;
    DialogFactory factory;
    // Declared last because it is built over the writer, the prompts and the factory above it.
    std::unique_ptr<CCdrWriteDlg> dialog;
};

TEST_F(CdrWriteTest, InitializingUntilTheDriveIsReadyThenDrivesListedOnce)
{
    burner.selectedDrive = 1;
    burner.markerSplit = true;
    Make();
    EXPECT_TRUE(Control<QRadioButton>(*dialog, CCdrWriteDlg::kIdMarkerSplit)->isChecked());
    EXPECT_FALSE(Control<QRadioButton>(*dialog, CCdrWriteDlg::kIdTrackSplit)->isChecked());
    for (int id : {CCdrWriteDlg::kIdWrite, CCdrWriteDlg::kIdDrive, CCdrWriteDlg::kIdTrackSplit,
                   CCdrWriteDlg::kIdMarkerSplit, CCdrWriteDlg::kIdAdvanced})
        EXPECT_FALSE(Enabled(id)) << id;
    // A blank disc alone is not enough: as long as the drive is not ready the controls stay locked
    // and the names are not asked for.
    burner.discFlags = CCdrWriteDlg::kDiscBlank;
    dialog->OnTimer();
    EXPECT_EQ(TextOf(CCdrWriteDlg::kIdProgressText), QStringLiteral("Initializing..."));
    EXPECT_FALSE(Enabled(CCdrWriteDlg::kIdDrive));
    EXPECT_FALSE(Enabled(CCdrWriteDlg::kIdAdvanced));
    EXPECT_EQ(burner.driveNameCalls, 0);

    burner.driveReady = true;
    dialog->OnTimer();
    // A second tick with the drive ready, to show that the list is not read again.
    dialog->OnTimer();
    auto* drives = Control<QComboBox>(*dialog, CCdrWriteDlg::kIdDrive);
    EXPECT_EQ(drives->count(), 2);
    EXPECT_EQ(drives->currentIndex(), 1);
    EXPECT_EQ(burner.driveNameCalls, 3);  // two names and the end of the list, once
    EXPECT_TRUE(Enabled(CCdrWriteDlg::kIdDrive));
    EXPECT_TRUE(Enabled(CCdrWriteDlg::kIdAdvanced));
    EXPECT_TRUE(Enabled(CCdrWriteDlg::kIdWrite));
    // Sends the signal that a user's choice would send.
    drives->activated(0);
    // The single entry also shows that filling the list and setting its index to 1 did not select
    // a drive in the writer.
    EXPECT_EQ(engine.Log().Calls(), Calls{"SelectDrive 0"});
}

// A result and flags from the writer, with the two texts and the controls they lead to. The last
// field covers the advanced button and the split choice.
struct StatusCase {
    const char* name;
    HRESULT status;
    int flags;
    const char* media;
    const char* action;
    bool write;
    bool options;
};

class CdrDiscStatus : public CdrWriteTest, public ::testing::WithParamInterface<StatusCase> {};

// One tick turns the writer's answer into texts and enabled controls. The minutes are set to 74
// throughout, but only the text for a disc that is too short mentions them.
TEST_P(CdrDiscStatus, TextsAndWriteFollowTheFirstFlag)
{
    const StatusCase& c = GetParam();
    burner.driveReady = true;
    burner.minutes = 74;
    Make();
    // "Write" starts enabled so that a disabling case shows.
    dialog->findChild<QWidget*>(QString::number(CCdrWriteDlg::kIdWrite))->setEnabled(true);
    burner.discStatus = c.status;
    burner.discFlags = c.flags;
    dialog->OnTimer();
    EXPECT_EQ(TextOf(CCdrWriteDlg::kIdMediaStatus), QString::fromUtf8(c.media));
    EXPECT_EQ(TextOf(CCdrWriteDlg::kIdActionStatus), QString::fromUtf8(c.action));
    EXPECT_EQ(Enabled(CCdrWriteDlg::kIdWrite), c.write);
    EXPECT_EQ(Enabled(CCdrWriteDlg::kIdAdvanced), c.options);
    EXPECT_EQ(Enabled(CCdrWriteDlg::kIdTrackSplit), c.options);
}

// Most rows set a second flag that would give another text, so they fix which flag wins. For
// example, 0x2 with 0x100 reports too little space and locks Write, although 0x100 alone means
// ready to write. With no flag at all the texts are empty and Write keeps the state it had.
INSTANTIATE_TEST_SUITE_P(
    Table, CdrDiscStatus,
    ::testing::Values(
        StatusCase{"ReadFails", E_FAIL, 0x100, "", "", false, false},
        StatusCase{"EngineFailed", S_OK, 0x4 | 0x100, "Unable to initialize the CD-R engine", "", false, false},
        StatusCase{"NotReady", S_OK, 0x1 | 0x100, "", "", false, false},
        StatusCase{"DriveBusy", S_OK, 0x2000 | 0x100, "Drive in use by another application", "", false, true},
        StatusCase{"Checking", S_OK, 0x800 | 0x400, "Checking disc type...", "", false, true},
        StatusCase{"Empty", S_OK, 0x400, "Drive empty", "Please insert a blank CD-R", false, true},
        StatusCase{"NotBlank", S_OK, 0x200 | 0x2, "Contains non-blank CD", "Please insert a blank CD-R", false, true},
        StatusCase{"TooShort", S_OK, 0x2 | 0x100, "Contains blank, 74 minute CD-R",
                   "Insufficient space. Please insert a larger CD-R or shorten the mix", false, true},
        StatusCase{"Blank", S_OK, 0x100, "Contains blank CD-R", "Ready to write", true, true},
        StatusCase{"NoFlagKeepsWrite", S_OK, 0, "", "", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The state is S_FALSE while burning, S_OK when done and a failure code otherwise. The progress
// runs from 0 to 1.
struct ProgressCase {
    const char* name;
    HRESULT state;
    float progress;
    int error;
    bool testWrite;
    const char* text;
    int bar;
};

class CdrProgress : public CdrWriteTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(CdrProgress, ProgressLineAndBar)
{
    const ProgressCase& c = GetParam();
    burner.driveReady = true;
    Make();
    // These are set after the dialog was made, so they have to be read on the tick.
    burner.burnState = c.state;
    burner.progress = c.progress;
    burner.lastError = c.error;
    burner.testWrite = c.testWrite;
    dialog->OnTimer();
    EXPECT_EQ(TextOf(CCdrWriteDlg::kIdProgressText), QString::fromUtf8(c.text));
    EXPECT_EQ(Control<QProgressBar>(*dialog, CCdrWriteDlg::kIdProgress)->value(), c.bar);
}

// The bar has 10,000 steps, so 0.25 gives 2500 and "25.0%". While burning, a progress of 0 shows
// no text. After a failure the bar stays where it was, at 5000 for 0.5. Error 1 has a text of its
// own, while 7 is shown by its number.
INSTANTIATE_TEST_SUITE_P(
    Table, CdrProgress,
    ::testing::Values(ProgressCase{"NotStarted", S_FALSE, 0.0f, 0, false, "", 0},
                      ProgressCase{"Quarter", S_FALSE, 0.25f, 0, false, "25.0% Complete", 2500},
                      ProgressCase{"Done", S_OK, 1.0f, 0, false, "Exporting complete", 10000},
                      ProgressCase{"TestDone", S_OK, 1.0f, 0, true,
                                   "Test write complete (nothing was written to the disc)", 10000},
                      ProgressCase{"DiskFull", E_FAIL, 0.5f, 1, false,
                                   "Hard disk error: Make sure you have 600-800MB free.", 5000},
                      ProgressCase{"OtherError", E_FAIL, 0.0f, 7, false, "There was a error in exporting. (Error code 7)",
                                   0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CdrWriteTest, WriterHousekeepingEveryTenthTick)
{
    Make();
    // Stops one tick short of the limit. The empty log shows that the dialog's own polling on each
    // tick does not count as the writer's Tick.
    for (int i = 0; i < CCdrWriteDlg::kTicksPerWriterTick - 1; ++i)
        dialog->OnTimer();
    EXPECT_EQ(engine.Log().Calls(), Calls{});
    dialog->OnTimer();
    EXPECT_EQ(engine.Log().Calls(), Calls{"Tick"});
}

TEST_F(CdrWriteTest, CancelAbortsAndTheDialogWaitsForTheWriter)
{
    burner.driveReady = true;
    burner.discFlags = CCdrWriteDlg::kDiscBlank;
    Make();
    dialog->show();
    dialog->OnTimer();
    Control<QPushButton>(*dialog, CCdrWriteDlg::kIdCancel)->click();
    // The button only asks the writer to stop. The dialog may close once the writer reports that
    // it no longer runs, and until then each tick shows the waiting text.
    EXPECT_EQ(engine.Log().Calls(), Calls{"Abort"});
    dialog->OnTimer();
    EXPECT_EQ(TextOf(CCdrWriteDlg::kIdMediaStatus), QStringLiteral("Canceling. This make take a moment."));
    EXPECT_EQ(TextOf(CCdrWriteDlg::kIdActionStatus), QString());
    EXPECT_FALSE(Enabled(CCdrWriteDlg::kIdCancel));
    EXPECT_FALSE(Enabled(CCdrWriteDlg::kIdWrite));
    EXPECT_TRUE(dialog->isVisible());
    // The close box asks again and does not close either.
    dialog->reject();
    EXPECT_TRUE(dialog->isVisible());
    burner.running = false;
    // The tick is what closes the dialog. It was cancelled, so the result is Rejected, although
    // the writer has stopped just as it does after a finished burn.
    dialog->OnTimer();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

TEST_F(CdrWriteTest, FinishedWriterClosesWithOk)
{
    burner.driveReady = true;
    Make();
    dialog->show();
    // Both are needed for this end: the burn reports success and the writer has stopped. No button
    // is pressed, the tick closes the dialog.
    burner.burnState = S_OK;
    burner.running = false;
    dialog->OnTimer();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(CdrWriteTest, WriteStartsTheBurnOrSaysWhyNot)
{
    burner.driveReady = true;
    burner.discFlags = CCdrWriteDlg::kDiscBlank;
    Make();
    // The tick enables Write. Without it the click below would do nothing, because a disabled
    // button ignores clicks.
    dialog->OnTimer();
    Control<QPushButton>(*dialog, CCdrWriteDlg::kIdWrite)->click();
    EXPECT_TRUE(prompts.Log().isEmpty());
    burner.startResult = E_FAIL;
    prompts.Script(PromptAnswer::Ok);
    // The button is still enabled after the first start, so the same dialog can show the failed
    // one. Only this start brings a message.
    Control<QPushButton>(*dialog, CCdrWriteDlg::kIdWrite)->click();
    ASSERT_EQ(prompts.Log().size(), 1);
    EXPECT_TRUE(prompts.Log().at(0).contains(QStringLiteral("not enough free disk space")));
    // A split choice goes to the writer at once, without waiting for the next start.
    Control<QRadioButton>(*dialog, CCdrWriteDlg::kIdTrackSplit)->click();
    EXPECT_EQ(engine.Log().Calls(), (Calls{"StartBurn", "StartBurn", "UseTrackSplit"}));
}

// A folder as typed and as the writer should get it.
struct FolderCase {
    const char* name;
    const char* typed;
    const char* stored;
};

class CdrAdvancedFolder : public CdrWriteTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(CdrAdvancedFolder, FolderEndsInASeparator)
{
    CCdrWriteAdvDlg advanced(&burner, factory);
    Control<QLineEdit>(advanced, CCdrWriteAdvDlg::kIdTempFolder)->setText(QString::fromUtf8(GetParam().typed));
    advanced.accept();
    const Calls& calls = engine.Log().Calls();
    ASSERT_FALSE(calls.empty());
    // The folder is the last of the values that accept hands over, so only the final entry is
    // compared.
    EXPECT_EQ(calls.back(), "SetTempFolder [" + std::string(GetParam().stored) + "]");
}

// A separator is added only where there is none. An empty folder stays empty; with a separator it
// would name the root folder.
INSTANTIATE_TEST_SUITE_P(Table, CdrAdvancedFolder,
                         ::testing::Values(FolderCase{"Plain", "/tmp/burn", "/tmp/burn/"},
                                           FolderCase{"Ended", "/tmp/burn/", "/tmp/burn/"},
                                           FolderCase{"Empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CdrWriteTest, AdvancedOptionsReadAndWriteTheWriter)
{
    burner.speeds = {4, 8, 16};
    burner.writeSpeed = 8;
    burner.testWrite = true;
    burner.tempFolder = QStringLiteral("/var/tmp/cd/");
    CCdrWriteAdvDlg advanced(&burner, factory);
    auto* speed = Control<QComboBox>(advanced, CCdrWriteAdvDlg::kIdSpeed);
    // "Maximum" comes before the speeds of the drive, so three speeds make four entries and each
    // speed sits one place further on: 8 is the second speed and has index 2.
    ASSERT_EQ(speed->count(), 4);
    EXPECT_EQ(speed->itemText(0), QStringLiteral("Maximum"));
    EXPECT_EQ(speed->itemText(3), QStringLiteral("16 X"));
    EXPECT_EQ(speed->currentIndex(), 2);
    auto* test = Control<QCheckBox>(advanced, CCdrWriteAdvDlg::kIdTestWrite);
    EXPECT_TRUE(test->isChecked());
    EXPECT_EQ(test->text(), QStringLiteral("Test write only (nothing is written to the disc)"));
    EXPECT_EQ(Control<QLineEdit>(advanced, CCdrWriteAdvDlg::kIdTempFolder)->text(), QStringLiteral("/var/tmp/cd/"));
    // Registered after the dialog was created, which works because the dialog asks the factory
    // only when Browse is used.
    factory.Register(QStringLiteral("FolderBrowser"), [](QWidget*, const QVariantMap&) {
        return DialogResult{1, {{QStringLiteral("folder"), QStringLiteral("/srv/burn")}}};
    });
    advanced.OnBrowse();
    test->setChecked(false);
    speed->setCurrentIndex(0);
    advanced.accept();
    // "Maximum" is handed over as speed 0. The folder from the browser gets its separator, and
    // nothing reaches the writer before accept.
    EXPECT_EQ(engine.Log().Calls(), (Calls{"SetTestWrite 0", "SetWriteSpeed 0", "SetTempFolder [/srv/burn/]"}));
}

// ---- the burn command

class BurnCommandTest : public CdrWriteTest {};

TEST_F(BurnCommandTest, WriterIsAbortedBeforeTheBurnEnds)
{
    mix.onBurnCd = [this](IBurnCdr** out) {
        // The caller receives a reference of its own and has to release it. The fixture's
        // destructor would otherwise find a count above 0.
        burner.AddRef();
        *out = &burner;
        return S_OK;
    };
    // The dialog is closed without the writer having been aborted.
    factory.Register(QStringLiteral("CdrWrite"), [this](QWidget*, const QVariantMap& values) {
        // The writer is cast to IBurnCdr* before void*, because the address of that base can
        // differ from the address of the whole object.
        EXPECT_EQ(values.value(QStringLiteral("burner")).value<void*>(), static_cast<void*>(static_cast<IBurnCdr*>(&burner)));
        engine.Log().Add("dialog");
        return DialogResult{};
    });
    RunCdBurn(mix, factory, prompts, nullptr);
    // Abort has to come before EndExport, so that the writer is not still working when the engine
    // ends the export.
    EXPECT_EQ(engine.Log().Calls(), (Calls{"BurnCd", "dialog", "Abort", "EndExport"}));

    // Already aborted in the dialog: not again.
    engine.Log().Clear();
    // The first run has left the writer aborted. Without this reset the second run would start in
    // that state and prove nothing about the dialog's own abort.
    burner.aborted = false;
    factory.Register(QStringLiteral("CdrWrite"), [this](QWidget*, const QVariantMap&) {
        burner.Abort();
        return DialogResult{};
    });
    RunCdBurn(mix, factory, prompts, nullptr);
    // The one Abort is the dialog's. The command sees that the writer is aborted and goes straight
    // to EndExport.
    EXPECT_EQ(engine.Log().Calls(), (Calls{"BurnCd", "Abort", "EndExport"}));
}

TEST_F(BurnCommandTest, WithoutAWriterTheUserIsTold)
{
    // The call fails and gives no writer, so no dialog opens and neither Abort nor EndExport
    // follows; only the message remains.
    mix.answers["BurnCd"] = E_FAIL;
    prompts.Script(PromptAnswer::Ok);
    RunCdBurn(mix, factory, prompts, nullptr);
    EXPECT_EQ(engine.Log().Calls(), Calls{"BurnCd"});
    ASSERT_EQ(prompts.Log().size(), 1);
    EXPECT_TRUE(prompts.Log().at(0).contains(QStringLiteral("Unable to load the CD-R engine")));
}

}  // namespace
