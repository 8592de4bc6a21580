// The options sheet, its pages and the output configuration dialogs against a library fake
// and a player stand-in that keeps one output configuration and a device list per driver
// type; and the audio output page against the real player's ALSA list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "CAlsaPcm.h"
#include "COptionsDlgAudioOutput.h"
#include "COptionsDlgCatUpdate.h"
#include "COptionsDlgCatalog.h"
#include "COptionsDlgOutput.h"
#include "COptionsDlgSheet.h"
#include "COptsDlgOutputAdv.h"
#include "EngineFakes.h"
#include "EngineQuery.h"
#include "FakeEngine.h"
#include "FrontEndFolders.h"
#include "IPlayer.h"
#include "OptionsDialogs.h"
#include "OutputDeviceBox.h"
#include "PlayerTestEngine.h"
#include "SettingsStore.h"
#include "Utf.h"

namespace {

// Widgets are looked up by object name, which is the decimal text of the control id, and by type,
// so an id on a widget of another class is also reported as missing. The check is an EXPECT
// because the fatal assertions work only in functions that return void.
template <typename T>
T* Control(QWidget& dialog, int id)
{
    T* control = dialog.findChild<T*>(QString::number(id));
    EXPECT_NE(control, nullptr) << "control " << id;
    return control;
}

// The texts come out in row order, so comparing the result with a list checks order and duplicates
// as well as content.
QStringList Entries(const QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

QStringList Entries(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Reads from index 0 up to the first answer that is not S_OK. Copying the texts lets a test
// compare them after the caller's list object is gone.
QStringList Texts(IBstrList* list)
{
    QStringList out;
    CCVString text;
    for (LONG i = 0; list->GetAt(i, &text) == S_OK; ++i)
        out << frontend::ToQString(text);
    return out;
}

// A call matches only when the complete log entry equals the text, so a longer entry that merely
// contains the name does not count.
bool Logged(FakeEngineLog& log, const std::string& call)
{
    return std::find(log.Calls().begin(), log.Calls().end(), call) != log.Calls().end();
}

// A player that keeps one configuration and lists the devices of its driver type. The list
// ends with listEnd: E_FAIL as the sinks and ALSA lists do, S_FALSE as the JACK pairs do.
struct PlayerStandIn {
    explicit PlayerStandIn(FakeEngineLog& log) : fake(log)
    {
        // Two, because the output configuration dialog writes mode 1: the change is then visible
        // in what it stores.
        config.mode = 2;
        config.driverType = 1;
        config.sampleFormat = 1;
        config.webcastFormat = 3;
        config.bufferBytes = 52480;
        // Main and preview differ, so mixing them up shows. Main is not 0 either, so a box that
        // simply starts on its first row does not pass for one that selected the configured
        // device.
        config.mainDevice = 1;
        config.previewDevice = 2;
        config.asioAvailable = 1;
        // The three lists differ in length and texts, so the entries in a box tell which driver
        // type was listed. A device's position in its list is also its id.
        devices[1] = {QStringLiteral("Default output"), QStringLiteral("Desk speakers"), QStringLiteral("Headphones")};
        devices[2] = {QStringLiteral("HDA Intel PCH"), QStringLiteral("USB Audio")};
        devices[3] = {QStringLiteral("system - playback_1 + playback_2")};
        // On a failing readResult the caller's structure is left untouched. Tests change
        // readResult after a dialog is built to fail only the later read.
        fake.onGetOutputConfig = [this](PLAYER_OUTPUTCONFIG* out) {
            if (FAILED(readResult))
                return readResult;
            *out = config;
            return S_OK;
        };
        // The new configuration takes effect at once, so the next device listing already follows
        // the new driver type. The copy in written lets a test count the writes and compare each
        // one.
        fake.onSetOutputConfig = [this](const PLAYER_OUTPUTCONFIG* in) {
            config = *in;
            written.push_back(*in);
            return S_OK;
        };
        // The list is chosen by the current driver type on each call. A type without an entry gets
        // an empty list from the map's operator[], so it ends at index 0.
        fake.onGetOutputDevice = [this](int index, int* id, CCVString* name) {
            const QStringList& list = devices[config.driverType];
            if (index < 0 || index >= list.size())
                return listEnd;
            *id = index;
            *name = frontend::ToCv(list[index]);
            return S_OK;
        };
    }

    FakePlayer fake;
    PLAYER_OUTPUTCONFIG config;
    std::map<LONG, QStringList> devices;
    // Tests replace this to end a list with another code than E_FAIL.
    HRESULT listEnd = E_FAIL;
    HRESULT readResult = S_OK;
    std::vector<PLAYER_OUTPUTCONFIG> written;
};

// Every field but the ones named equal.
void ExpectSameExcept(const PLAYER_OUTPUTCONFIG& a, const PLAYER_OUTPUTCONFIG& b, bool mode, bool driver, bool buffer,
                      bool device)
{
    // A flag set to true excuses its field from the comparison. For example, false, false, false,
    // true lets only mainDevice differ, which is what choosing another device may change.
    EXPECT_EQ(a.cbSize, b.cbSize);
    if (!mode)
        EXPECT_EQ(a.mode, b.mode);
    if (!driver)
        EXPECT_EQ(a.driverType, b.driverType);
    EXPECT_EQ(a.sampleFormat, b.sampleFormat);
    EXPECT_EQ(a.webcastFormat, b.webcastFormat);
    if (!buffer)
        EXPECT_EQ(a.bufferBytes, b.bufferBytes);
    if (!device)
        EXPECT_EQ(a.mainDevice, b.mainDevice);
    // The preview device has no flag: it has to survive each change compared here, a change of
    // driver type included.
    EXPECT_EQ(a.previewDevice, b.previewDevice);
    EXPECT_EQ(a.asioAvailable, b.asioAvailable);
}

// The engine with the library fake and the player stand-in, a settings key of its own and a
// folder browser that answers from a list (an empty answer is Cancel).
struct OptionsTest : ::testing::Test {
    // Handlers read the fixture's members when they are called, not when they are installed, so a
    // test can alter an answer at any point, even between a page's init and its apply.
    OptionsTest()
    {
        engine.Register(IID_ICatalog, &catalog);
        engine.Register(IID_IPlayer, &player.fake);
        EXPECT_EQ(OpenSettingsKey(u"Corvantide Options Tests"), 0);
        // The answer is carried by the result code itself: S_OK means on, S_FALSE means off, and a
        // failure code means neither.
        catalog.onGetModifyMusicFiles = [this] { return modifyAnswer; };
        catalog.onSetModifyMusicFiles = [this](BOOL modify) {
            modifyWritten.push_back(modify);
            return S_OK;
        };
        // The values are filled in even when the result is a failure, so a page that ignored the
        // result would show plausible settings instead of being caught by an untouched variable.
        catalog.onGetAutoUpdateSettings = [this](BOOL* enabled, LONG* flags) {
            *enabled = autoUpdate;
            *flags = updateFlags;
            return autoUpdateRead;
        };
        catalog.onSetAutoUpdateSettings = [this](BOOL enabled, LONG flags) {
            autoUpdate = enabled;
            updateFlags = flags;
            return S_OK;
        };
        // On failure nothing is added, so the caller's list stays as it was; an empty list alone
        // does not tell a failed read from a library without folders.
        catalog.onGetWatchedFolders = [this](IBstrList* list) {
            if (FAILED(foldersRead))
                return foldersRead;
            for (const QString& folder : watched)
                list->Add(frontend::ToCv(folder));
            return S_OK;
        };
        catalog.onSetWatchedFolders = [this](IBstrList* list) {
            watched = Texts(list);
            return S_OK;
        };
        // Each request is recorded before it is answered, so cancelled ones are counted too.
        // Answers are used up from the front, and button 1 stands for OK.
        dialogs.Register(QStringLiteral("FolderBrowser"), [this](QWidget*, const QVariantMap& values) {
            browserAsked.push_back(values);
            DialogResult result;
            if (!browserAnswers.isEmpty()) {
                result.button = 1;
                result.values.insert(QStringLiteral("folder"), browserAnswers.takeFirst());
            }
            return result;
        });
    }
    // Pages and dialogs are locals of the test body and are gone by now, while the fakes are still
    // alive because members are destroyed after this body. A count above 0 therefore means that
    // something kept a reference.
    ~OptionsTest() override
    {
        EXPECT_EQ(catalog.References(), 0);
        EXPECT_EQ(player.fake.References(), 0);
    }

    FrontEndFolders folders{"options"};
    // Declared before catalog and player, which are initialised from its log. Members are
    // constructed in declaration order, so moving this below them would hand out the log of an
    // engine that does not exist yet.
    FakeEngine engine;
    FakeCatalog catalog{engine.Log()};
    PlayerStandIn player{engine.Log()};
    DialogFactory dialogs;
    HRESULT modifyAnswer = S_FALSE;
    std::vector<BOOL> modifyWritten;
    BOOL autoUpdate = TRUE;
    LONG updateFlags = 1;
    HRESULT autoUpdateRead = S_OK;
    // Deliberately not in alphabetical order, so sorting the folders anywhere on the way would
    // show.
    QStringList watched{QStringLiteral("/music/b"), QStringLiteral("/music/a")};
    HRESULT foldersRead = S_OK;
    QStringList browserAnswers;
    std::vector<QVariantMap> browserAsked;
};

// ---- "Music Files"

struct DeleteChoiceCase {
    bool storedDelete;
    bool storedRepeat;
    int shown;  // the option button ticked at init
};

// The parameter comes through WithParamInterface because OptionsTest already derives from Test.
// TestWithParam would bring in a second Test base.
class MusicFilesInit : public OptionsTest, public ::testing::WithParamInterface<DeleteChoiceCase> {};

TEST_P(MusicFilesInit, ShowsTheStoredDeleteChoice)
{
    const DeleteChoiceCase c = GetParam();
    // Both values are stored before the page is created, so it finds them at init.
    WriteSettingBool(u"Catalog Delete Music File", c.storedDelete);
    WriteSettingBool(u"Catalog Delete Repeat", c.storedRepeat);
    COptionsDlgCatalog page(&engine);
    page.OnInitPage();
    // All three buttons are checked, not just the expected one, so two ticked at once would fail
    // as well.
    for (int id : {COptionsDlgCatalog::kIdAsk, COptionsDlgCatalog::kIdDeleteFile, COptionsDlgCatalog::kIdKeepFile})
        EXPECT_EQ(Control<QRadioButton>(page, id)->isChecked(), id == c.shown) << id;
}

INSTANTIATE_TEST_SUITE_P(
    StoredStates, MusicFilesInit,
    ::testing::Values(DeleteChoiceCase{false, false, COptionsDlgCatalog::kIdAsk},
                      // the delete choice means nothing until the choice is remembered
                      DeleteChoiceCase{true, false, COptionsDlgCatalog::kIdAsk},
                      DeleteChoiceCase{false, true, COptionsDlgCatalog::kIdKeepFile},
                      DeleteChoiceCase{true, true, COptionsDlgCatalog::kIdDeleteFile}));

// The two flags are the values expected in the settings after OnApply, not the ones the page
// starts from.
struct DeleteApplyCase {
    int chosen;
    bool storedDelete;
    bool storedRepeat;
};

class MusicFilesApply : public OptionsTest, public ::testing::WithParamInterface<DeleteApplyCase> {};

TEST_P(MusicFilesApply, StoresTheChosenDeleteChoice)
{
    const DeleteApplyCase c = GetParam();
    // Start from the opposite of what is expected, so each stored value has to change.
    WriteSettingBool(u"Catalog Delete Music File", !c.storedDelete);
    WriteSettingBool(u"Catalog Delete Repeat", !c.storedRepeat);
    COptionsDlgCatalog page(&engine);
    page.OnInitPage();
    // In each case this button is not the one ticked at init. Choosing to ask, for instance,
    // starts from true and true, which shows the delete button.
    Control<QRadioButton>(page, c.chosen)->click();
    page.OnApply();
    // The default passed to the read is the opposite of the expected value, so a setting that is
    // missing fails the check just like a wrong one.
    EXPECT_EQ(ReadSettingBool(u"Catalog Delete Music File", !c.storedDelete) != FALSE, c.storedDelete);
    EXPECT_EQ(ReadSettingBool(u"Catalog Delete Repeat", !c.storedRepeat) != FALSE, c.storedRepeat);
}

// Keep and delete both set the repeat flag, and only the delete flag tells them apart. Asking
// clears both, so no earlier delete choice is left behind.
INSTANTIATE_TEST_SUITE_P(Choices, MusicFilesApply,
                         ::testing::Values(DeleteApplyCase{COptionsDlgCatalog::kIdKeepFile, false, true},
                                           DeleteApplyCase{COptionsDlgCatalog::kIdDeleteFile, true, true},
                                           DeleteApplyCase{COptionsDlgCatalog::kIdAsk, false, false}));

// Three pages run in turn, one for each kind of answer: on, off and failed. The first two each
// write once, and the third must add nothing to the count.
TEST_F(OptionsTest, MusicFilesWritesTheModifyChoiceOnlyWhenTheLibraryGaveIt)
{
    modifyAnswer = S_OK;
    {
        COptionsDlgCatalog page(&engine);
        page.OnInitPage();
        EXPECT_TRUE(Control<QCheckBox>(page, COptionsDlgCatalog::kIdModifyFiles)->isChecked());
        // Unticks the box, so the first value written is FALSE although the library answered that
        // the option was on.
        Control<QCheckBox>(page, COptionsDlgCatalog::kIdModifyFiles)->click();
        page.OnApply();
    }
    modifyAnswer = S_FALSE;
    {
        COptionsDlgCatalog page(&engine);
        page.OnInitPage();
        EXPECT_FALSE(Control<QCheckBox>(page, COptionsDlgCatalog::kIdModifyFiles)->isChecked());
        // Nothing was clicked, yet the choice is written: after a successful read the page writes
        // its box whether or not it changed. This is the second FALSE in the list below.
        page.OnApply();
    }
    EXPECT_EQ(modifyWritten, (std::vector<BOOL>{FALSE, FALSE}));

    // A failed read is not an answer: writing the unticked box would switch the option off.
    modifyAnswer = E_FAIL;
    // The box is disabled as well as unticked here, which is how the page shows that it has no
    // answer to write back.
    COptionsDlgCatalog page(&engine);
    page.OnInitPage();
    EXPECT_FALSE(Control<QCheckBox>(page, COptionsDlgCatalog::kIdModifyFiles)->isEnabled());
    page.OnApply();
    EXPECT_EQ(modifyWritten.size(), 2u);
}

// ---- "Library"

TEST_F(OptionsTest, LibraryShowsTheWatchedFoldersAndWritesThemBackInOrder)
{
    // Follows one page from init through a removal and a click on the update box to apply, then
    // checks both the values the library received and the order of the two calls.
    COptionsDlgCatUpdate page(&engine, dialogs);
    page.OnInitPage();
    auto* list = Control<QListWidget>(page, COptionsDlgCatUpdate::kIdFolders);
    auto* autoUpdateBox = Control<QCheckBox>(page, COptionsDlgCatUpdate::kIdAutoUpdate);
    auto* build = Control<QCheckBox>(page, COptionsDlgCatUpdate::kIdBuildCategories);
    auto* remove = Control<QPushButton>(page, COptionsDlgCatUpdate::kIdRemove);
    EXPECT_EQ(Entries(list), (QStringList{QStringLiteral("/music/b"), QStringLiteral("/music/a")}));
    EXPECT_TRUE(autoUpdateBox->isChecked());
    // The tick comes from updateFlags, which is 1 in the fixture.
    EXPECT_TRUE(build->isChecked());
    // isHidden is used because the page itself is not shown in this test. isVisible would be false
    // for each of its children and prove nothing.
    EXPECT_TRUE(build->isHidden());
    EXPECT_TRUE(list->isEnabled());
    EXPECT_FALSE(remove->isEnabled());

    list->setCurrentRow(0);
    EXPECT_TRUE(remove->isEnabled());
    remove->click();
    EXPECT_EQ(Entries(list), QStringList{QStringLiteral("/music/a")});
    // One folder is left but no row counts as selected, so a second click cannot remove a folder
    // that was not picked.
    EXPECT_FALSE(remove->isEnabled());

    // Updating off: the list is disabled but still written back unchanged, and the flag with it.
    autoUpdateBox->click();
    // Both controls follow the update box at once, before anything is applied.
    EXPECT_FALSE(list->isEnabled());
    EXPECT_FALSE(build->isEnabled());
    page.OnApply();
    EXPECT_EQ(watched, QStringList{QStringLiteral("/music/a")});
    EXPECT_EQ(autoUpdate, FALSE);
    // The hidden, disabled box still supplies the flag: turning updating off must not lose it, or
    // turning it on again would start from another value.
    EXPECT_EQ(updateFlags, 1);
    const auto& calls = engine.Log().Calls();
    // The second search starts at the first call found, so it succeeds only when
    // SetAutoUpdateSettings comes later. If SetWatchedFolders was not logged, the range is empty
    // and the check fails too.
    const auto folders = std::find(calls.begin(), calls.end(), "SetWatchedFolders");
    EXPECT_NE(std::find(folders, calls.end(), "SetAutoUpdateSettings"), calls.end()) << "folders, then settings";
}

TEST_F(OptionsTest, LibraryAddsAFolderTwiceAndTheLibraryReceivesBoth)
{
    // This stored directory is what the browser is expected to open on, as checked on its first
    // request.
    WriteSettingString(u"Catalog Import Directory", u"/music/imports");
    autoUpdate = FALSE;
    updateFlags = 0;
    COptionsDlgCatUpdate page(&engine, dialogs);
    page.OnInitPage();
    auto* add = Control<QPushButton>(page, COptionsDlgCatUpdate::kIdAdd);
    EXPECT_FALSE(Control<QListWidget>(page, COptionsDlgCatUpdate::kIdFolders)->isEnabled());
    // Two answers for three clicks: the third finds the list empty and gets a result without the
    // OK button or a folder.
    browserAnswers = {QStringLiteral("/music/new"), QStringLiteral("/music/new")};
    // click does nothing on a disabled button, so the additions also prove that Add stays usable
    // while updating is off and the list is disabled.
    add->click();
    add->click();
    add->click();  // cancelled: nothing added
    ASSERT_EQ(browserAsked.size(), 3u);
    EXPECT_EQ(browserAsked[0].value(QStringLiteral("title")).toString(),
              QStringLiteral("Add Folder and Sub folders to the Library"));
    EXPECT_EQ(browserAsked[0].value(QStringLiteral("folder")).toString(), QStringLiteral("/music/imports"));
    page.OnApply();
    // Both copies of the new folder arrive, after the existing ones and in the order they were
    // added: the page neither merges duplicates nor sorts.
    EXPECT_EQ(watched, (QStringList{QStringLiteral("/music/b"), QStringLiteral("/music/a"), QStringLiteral("/music/new"),
                                    QStringLiteral("/music/new")}));
    EXPECT_EQ(autoUpdate, FALSE);
    EXPECT_EQ(updateFlags, 0);
}

TEST_F(OptionsTest, LibraryWritesBackNothingItCouldNotRead)
{
    // A failed read must not clear the library's folders or switch its updating off.
    foldersRead = E_FAIL;
    autoUpdateRead = E_FAIL;
    // Both reads fail, and each guards its own write: the folder list must not be sent, and
    // neither must the update settings.
    COptionsDlgCatUpdate page(&engine, dialogs);
    page.OnInitPage();
    EXPECT_FALSE(Control<QPushButton>(page, COptionsDlgCatUpdate::kIdAdd)->isEnabled());
    EXPECT_FALSE(Control<QCheckBox>(page, COptionsDlgCatUpdate::kIdAutoUpdate)->isEnabled());
    page.OnApply();
    // The sheet's test finds these same two names in the log after a successful apply, so their
    // absence here does mean that no write took place.
    EXPECT_FALSE(Logged(engine.Log(), "SetWatchedFolders"));
    EXPECT_FALSE(Logged(engine.Log(), "SetAutoUpdateSettings"));
}

// ---- "Audio Output" page

TEST_F(OptionsTest, AudioOutputPageSelectsTheConfiguredDeviceAndWritesTheChosenOne)
{
    COptionsDlgAudioOutput page(&engine);
    page.OnInitPage();
    auto* box = Control<QComboBox>(page, COptionsDlgAudioOutput::kIdDevice);
    EXPECT_EQ(Entries(box), player.devices[1]);
    EXPECT_EQ(box->currentIndex(), 1);
    const PLAYER_OUTPUTCONFIG before = player.config;
    box->setCurrentIndex(2);
    page.OnApply();
    ASSERT_EQ(player.written.size(), 1u);
    EXPECT_EQ(player.written[0].mainDevice, 2);
    ExpectSameExcept(player.written[0], before, false, false, false, true);
}

TEST_F(OptionsTest, AudioOutputPageKeepsTheDeviceWhenNoneIsSelected)
{
    // With three devices listed, id 7 matches no entry. The page then shows no selection instead
    // of falling back to the first device, and apply writes the configuration with 7 still in it.
    player.config.mainDevice = 7;  // no longer listed
    COptionsDlgAudioOutput page(&engine);
    page.OnInitPage();
    EXPECT_EQ(Control<QComboBox>(page, COptionsDlgAudioOutput::kIdDevice)->currentIndex(), -1);
    page.OnApply();
    ASSERT_EQ(player.written.size(), 1u);
    EXPECT_EQ(player.written[0].mainDevice, 7);
}

TEST_F(OptionsTest, AudioOutputPageWritesNothingWhenTheConfigurationCannotBeRead)
{
    COptionsDlgAudioOutput page(&engine);
    page.OnInitPage();
    Control<QComboBox>(page, COptionsDlgAudioOutput::kIdDevice)->setCurrentIndex(0);
    // The read at init succeeded and only this later one fails. Apply has to read the
    // configuration again before it writes, or it would store one here.
    player.readResult = E_FAIL;
    page.OnApply();
    EXPECT_TRUE(player.written.empty());
}

TEST_F(OptionsTest, DeviceListEndsAtTheFirstAnswerThatIsNotSOk)
{
    // The JACK pairs end with S_FALSE, a success code: a list read while the answer succeeds
    // would never end.
    player.config.driverType = 3;
    // The JACK list has a single entry, so the configured device is moved to 0 to stay within it.
    player.config.mainDevice = 0;
    player.listEnd = S_FALSE;
    COptionsDlgAudioOutput page(&engine);
    page.OnInitPage();
    EXPECT_EQ(Entries(Control<QComboBox>(page, COptionsDlgAudioOutput::kIdDevice)), player.devices[3]);
}

TEST_F(OptionsTest, DeviceListStopsAtItsLimitForAListThatNeverEnds)
{
    player.fake.onGetOutputDevice = [](int index, int* id, CCVString* name) {
        *id = index;
        *name = CCVString(u"endless");
        return S_OK;
    };
    QComboBox box;
    // The result is the number of entries added, the same as the box's count: 256 devices, with
    // indexes 0 to 255.
    EXPECT_EQ(OutputDeviceBoxFill(&box, &player.fake), 256);
    EXPECT_EQ(box.count(), 256);
}

TEST_F(OptionsTest, AudioOutputPageRefillsTheListAfterTheAdvancedDialog)
{
    player.config.driverType = 2;
    player.config.mainDevice = 0;
    COptionsDlgAudioOutput page(&engine);
    page.OnInitPage();
    auto* box = Control<QComboBox>(page, COptionsDlgAudioOutput::kIdDevice);
    EXPECT_EQ(Entries(box), player.devices[2]);

    // runAdvanced replaces the modal run. It receives the dialog the page created, works its
    // controls and returns the result, so no event loop is needed.
    page.runAdvanced = [](COptsDlgOutputAdv& dialog) {
        Control<QPushButton>(dialog, COptsDlgOutputAdv::kIdRestoreDefaults)->click();
        dialog.reject();
        return int(QDialog::Rejected);
    };
    Control<QPushButton>(page, COptionsDlgAudioOutput::kIdAdvanced)->click();
    EXPECT_TRUE(player.written.empty());
    // After a cancel the box still lists the ALSA devices: restoring the defaults changed only the
    // controls of the advanced dialog.
    EXPECT_EQ(Entries(box), player.devices[2]);

    page.runAdvanced = [](COptsDlgOutputAdv& dialog) {
        Control<QPushButton>(dialog, COptsDlgOutputAdv::kIdRestoreDefaults)->click();
        dialog.accept();
        return int(QDialog::Accepted);
    };
    Control<QPushButton>(page, COptionsDlgAudioOutput::kIdAdvanced)->click();
    // The page's own OnApply is not called in this test, so the one write comes from accepting the
    // advanced dialog. It takes effect even if the options are cancelled afterwards.
    ASSERT_EQ(player.written.size(), 1u);
    EXPECT_EQ(player.written[0].driverType, 1);
    EXPECT_EQ(Entries(box), player.devices[1]);
}

// ---- "Advanced Output Configuration"

struct DriverCase {
    LONG driverType;
    bool pulseTicked;
    bool alsaTicked;
};

class AdvancedDrivers : public OptionsTest, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(AdvancedDrivers, TicksTheConfiguredDriverAndOkKeepsIt)
{
    const DriverCase c = GetParam();
    player.config.driverType = c.driverType;
    const PLAYER_OUTPUTCONFIG before = player.config;
    COptsDlgOutputAdv dialog(&player.fake);
    EXPECT_EQ(Control<QRadioButton>(dialog, COptsDlgOutputAdv::kIdPulseAudio)->isChecked(), c.pulseTicked);
    EXPECT_EQ(Control<QRadioButton>(dialog, COptsDlgOutputAdv::kIdAlsa)->isChecked(), c.alsaTicked);
    // Accepted untouched, the dialog still writes once. The buffer has gone through the slider and
    // back, so the comparison also shows that this round trip loses nothing.
    dialog.accept();
    ASSERT_EQ(player.written.size(), 1u);
    ExpectSameExcept(player.written[0], before, false, false, false, false);
}

INSTANTIATE_TEST_SUITE_P(Types, AdvancedDrivers,
                         ::testing::Values(DriverCase{1, true, false}, DriverCase{2, false, true},
                                           // JACK: neither ticked, and OK keeps JACK
                                           DriverCase{3, false, false}));

// The position is the largest buffer less the configured one: 352800 - 52480 = 300320. Moving
// right therefore means a smaller buffer.
struct DelayCase {
    LONG bufferBytes;
    int position;
};

class AdvancedDelay : public OptionsTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(AdvancedDelay, SliderShowsTheBufferInvertedAndWritesItBack)
{
    const DelayCase c = GetParam();
    player.config.bufferBytes = c.bufferBytes;
    {
        COptsDlgOutputAdv dialog(&player.fake);
        auto* slider = Control<QSlider>(dialog, COptsDlgOutputAdv::kIdDelay);
        EXPECT_EQ(slider->minimum(), 0);
        // The range is the distance between the largest and the smallest buffer: 352800 - 14112 =
        // 338688.
        EXPECT_EQ(slider->maximum(), 338688);
        EXPECT_EQ(slider->value(), c.position);
    }
    // Moved there from another buffer, the slider writes the case's buffer.
    player.config.bufferBytes = 100000;
    // The new starting buffer puts the slider at 352800 - 100000 = 252800, which is none of the
    // cases' positions, so setValue has to move it each time.
    COptsDlgOutputAdv dialog(&player.fake);
    Control<QSlider>(dialog, COptsDlgOutputAdv::kIdDelay)->setValue(c.position);
    dialog.accept();
    ASSERT_EQ(player.written.size(), 1u);
    EXPECT_EQ(player.written[0].bufferBytes, c.bufferBytes);
}

// At two seconds for 352800 bytes, one second is 176400. The last case lies just below that:
// 352800 - 176384 = 176416.
INSTANTIATE_TEST_SUITE_P(Buffers, AdvancedDelay,
                         ::testing::Values(DelayCase{352800, 0},        // reliable end: two seconds
                                           DelayCase{14112, 338688},    // responsive end: 80 ms
                                           DelayCase{52480, 300320},    // the default
                                           DelayCase{176384, 176416}));

TEST_F(OptionsTest, RestoreDefaultsThenOkStoresTheDefaultDriverAndBuffer)
{
    // Both values start away from their defaults. With JACK configured neither driver button is
    // ticked, so the button has to tick one itself.
    player.config.driverType = 3;
    player.config.bufferBytes = 14112;
    const PLAYER_OUTPUTCONFIG before = player.config;
    COptsDlgOutputAdv dialog(&player.fake);
    Control<QPushButton>(dialog, COptsDlgOutputAdv::kIdRestoreDefaults)->click();
    EXPECT_TRUE(Control<QRadioButton>(dialog, COptsDlgOutputAdv::kIdPulseAudio)->isChecked());
    EXPECT_FALSE(Control<QRadioButton>(dialog, COptsDlgOutputAdv::kIdAlsa)->isChecked());
    EXPECT_EQ(Control<QSlider>(dialog, COptsDlgOutputAdv::kIdDelay)->value(), OUTPUT_DELAY_DEFAULT_POS);
    dialog.accept();
    ASSERT_EQ(player.written.size(), 1u);
    EXPECT_EQ(player.written[0].driverType, 1);
    EXPECT_EQ(player.written[0].bufferBytes, 52480);
    // Driver and buffer may differ, but the main device may not: it keeps its number even though
    // the number now refers to another driver's list.
    ExpectSameExcept(player.written[0], before, false, true, true, false);
}

TEST_F(OptionsTest, AdvancedWritesNothingOnCancelOrWhenTheConfigurationCannotBeRead)
{
    {
        // The first dialog is cancelled after a change and the second accepted after one. The
        // single check at the end covers both, since either could have added a write.
        COptsDlgOutputAdv dialog(&player.fake);
        Control<QPushButton>(dialog, COptsDlgOutputAdv::kIdRestoreDefaults)->click();
        dialog.reject();
    }
    COptsDlgOutputAdv dialog(&player.fake);
    Control<QRadioButton>(dialog, COptsDlgOutputAdv::kIdAlsa)->click();
    // Set only after the dialog was built from a good read, so the failure reaches the read that
    // accept makes before writing.
    player.readResult = E_FAIL;
    dialog.accept();
    EXPECT_TRUE(player.written.empty());
}

// ---- "Audio Output Configuration"

TEST_F(OptionsTest, OutputConfigurationWritesOneDeviceModeWithTheChosenDevice)
{
    const PLAYER_OUTPUTCONFIG before = player.config;
    COptionsDlgOutput dialog(&player.fake);
    auto* box = Control<QComboBox>(dialog, COptionsDlgOutput::kIdDevice);
    // The stored mode is 2, yet the single-device button is ticked and the dual one is disabled.
    // OK therefore turns the mode into 1, whatever was stored.
    EXPECT_TRUE(Control<QRadioButton>(dialog, COptionsDlgOutput::kIdSingle)->isChecked());
    EXPECT_FALSE(Control<QRadioButton>(dialog, COptionsDlgOutput::kIdDual)->isEnabled());
    EXPECT_EQ(Entries(box), player.devices[1]);
    EXPECT_EQ(box->currentIndex(), 1);
    box->setCurrentIndex(0);
    dialog.accept();
    ASSERT_EQ(player.written.size(), 1u);
    EXPECT_EQ(player.written[0].mode, 1);
    EXPECT_EQ(player.written[0].mainDevice, 0);
    ExpectSameExcept(player.written[0], before, true, false, false, true);
}

TEST_F(OptionsTest, OutputConfigurationSelectsTheFirstDeviceWhenTheConfiguredOneIsGone)
{
    // Unlike the audio output page, which keeps an unlisted id, this dialog selects entry 0, and
    // OK stores it even though nobody touched the box.
    player.config.mainDevice = 9;
    COptionsDlgOutput dialog(&player.fake);
    EXPECT_EQ(Control<QComboBox>(dialog, COptionsDlgOutput::kIdDevice)->currentIndex(), 0);
    dialog.accept();
    ASSERT_EQ(player.written.size(), 1u);
    EXPECT_EQ(player.written[0].mainDevice, 0);
}

TEST_F(OptionsTest, OutputConfigurationWithoutAConfigurationListsDevicesAndWritesNothing)
{
    player.readResult = E_FAIL;
    COptionsDlgOutput dialog(&player.fake);
    EXPECT_TRUE(Control<QRadioButton>(dialog, COptionsDlgOutput::kIdSingle)->isChecked());
    // Listing the devices does not depend on the failed read: the box has entries and starts on
    // the first. OK then has no configuration to build on, so nothing is stored.
    EXPECT_EQ(Control<QComboBox>(dialog, COptionsDlgOutput::kIdDevice)->currentIndex(), 0);
    dialog.accept();
    EXPECT_TRUE(player.written.empty());
}

TEST_F(OptionsTest, OutputConfigurationReadsAgainAfterTheAdvancedDialog)
{
    COptionsDlgOutput dialog(&player.fake);
    auto* box = Control<QComboBox>(dialog, COptionsDlgOutput::kIdDevice);
    // Switches to ALSA through the advanced dialog, which writes the configuration itself. The
    // outer dialog has to read it again, or its box would still list the devices of the old driver
    // type.
    dialog.runAdvanced = [](COptsDlgOutputAdv& advanced) {
        Control<QRadioButton>(advanced, COptsDlgOutputAdv::kIdAlsa)->click();
        advanced.accept();
        return int(QDialog::Accepted);
    };
    Control<QPushButton>(dialog, COptionsDlgOutput::kIdAdvanced)->click();
    EXPECT_EQ(Entries(box), player.devices[2]);
    EXPECT_EQ(box->currentIndex(), 1);  // the configured main device, listed again
    // The outer dialog has not been accepted, so the one write is the advanced dialog's.
    ASSERT_EQ(player.written.size(), 1u);
    EXPECT_EQ(player.written[0].driverType, 2);
}

// ---- the sheet

TEST_F(OptionsTest, SheetAppliesOnlyThePagesThatWereShown)
{
    // Opened on "Library" as the add-files command's watched-folder choice does it.
    COptionsDlgSheet sheet(&engine, dialogs, COptionsDlgSheet::kPageLibrary);
    // Opening on a page counts as showing it, which is why Library is applied below without a tab
    // being clicked.
    EXPECT_EQ(sheet.Tabs()->currentIndex(), COptionsDlgSheet::kPageLibrary);
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Options"));
    EXPECT_EQ(sheet.Tabs()->tabText(0), QStringLiteral("Music Files"));
    EXPECT_EQ(sheet.Tabs()->tabText(1), QStringLiteral("Library"));
    EXPECT_EQ(sheet.Tabs()->tabText(2), QStringLiteral("Audio Output"));
    // Written while the sheet is open. Had the unshown Music Files page applied its buttons, they
    // would have overwritten this value.
    WriteSettingBool(u"Catalog Delete Repeat", true);
    sheet.accept();
    EXPECT_TRUE(Logged(engine.Log(), "SetWatchedFolders"));
    EXPECT_TRUE(Logged(engine.Log(), "SetAutoUpdateSettings"));
    // The unshown pages neither read nor wrote.
    for (const char* call : {"GetModifyMusicFiles", "SetModifyMusicFiles", "GetOutputConfig", "SetOutputConfig"})
        EXPECT_FALSE(Logged(engine.Log(), call)) << call;
    // The default is false, so only the stored true passes.
    EXPECT_NE(ReadSettingBool(u"Catalog Delete Repeat", false), FALSE);
}

TEST_F(OptionsTest, SheetAppliesEveryPageShownAndCancelAppliesNone)
{
    {
        COptionsDlgSheet sheet(&engine, dialogs, 0);
        // Two pages are shown before the cancel, so both would have something to write if reject
        // applied them.
        sheet.Tabs()->setCurrentIndex(COptionsDlgSheet::kPageAudioOutput);
        sheet.reject();
    }
    EXPECT_TRUE(player.written.empty());
    EXPECT_FALSE(Logged(engine.Log(), "SetWatchedFolders"));
    EXPECT_FALSE(Logged(engine.Log(), "SetModifyMusicFiles"));

    COptionsDlgSheet sheet(&engine, dialogs, 99);  // out of range: the first page
    EXPECT_EQ(sheet.Tabs()->currentIndex(), COptionsDlgSheet::kPageMusicFiles);
    sheet.Tabs()->setCurrentIndex(COptionsDlgSheet::kPageAudioOutput);
    // A page stays marked after the user moves on to another tab, so OK applies the first page as
    // well as the current one.
    EXPECT_TRUE(sheet.WasShown(COptionsDlgSheet::kPageMusicFiles));
    EXPECT_FALSE(sheet.WasShown(COptionsDlgSheet::kPageLibrary));
    sheet.accept();
    // The library's S_FALSE is a valid answer, so the modify choice is written even though the box
    // was not touched.
    EXPECT_EQ(modifyWritten.size(), 1u);
    EXPECT_EQ(player.written.size(), 1u);
    EXPECT_FALSE(Logged(engine.Log(), "GetWatchedFolders"));
    EXPECT_FALSE(Logged(engine.Log(), "SetWatchedFolders"));
}

// Once the modal loop runs: accepts the modal dialog after checking it when it is a T (found
// tells), and otherwise closes whatever modal dialog is open, so the test fails instead of
// waiting.
template <typename T, typename Check>
void AcceptWhenShown(bool* found, Check check)
{
    // A zero timer fires only when an event loop runs, so this is called before the dialog is run
    // and acts inside its modal loop. found is kept as a pointer and has to outlive that loop;
    // check is copied.
    QTimer::singleShot(0, [found, check] {
        QWidget* modal = QApplication::activeModalWidget();
        // qobject_cast gives null for a null pointer, so with no modal dialog open both branches
        // are skipped.
        if (auto* d = qobject_cast<T*>(modal)) {
            *found = true;
            check(*d);
            d->accept();
        } else if (auto* other = qobject_cast<QDialog*>(modal)) {
            // Rejecting ends the modal loop, so Run returns to the test, where found is still
            // false.
            other->reject();
        }
    });
}

TEST_F(OptionsTest, DialogsRunThroughTheDialogSeam)
{
    RegisterOptionsDialogs(dialogs, [this]() -> IUnknown* { return &engine; });
    bool found = false;
    int page = -1;
    // The page index is copied out while the sheet is open, because the test has no access to the
    // sheet once Run returns.
    AcceptWhenShown<COptionsDlgSheet>(&found, [&page](COptionsDlgSheet& sheet) { page = sheet.Tabs()->currentIndex(); });
    EXPECT_EQ(dialogs.Run(kDialogOptions, nullptr, {{QStringLiteral("page"), 1}}).button, 1);
    EXPECT_TRUE(found);
    EXPECT_EQ(page, COptionsDlgSheet::kPageLibrary);

    found = false;
    AcceptWhenShown<COptionsDlgOutput>(&found, [](COptionsDlgOutput& dialog) {
        Control<QComboBox>(dialog, COptionsDlgOutput::kIdDevice)->setCurrentIndex(2);
    });
    EXPECT_EQ(dialogs.Run(kDialogOptionsOutput, nullptr, {}).button, 1);
    EXPECT_TRUE(found);
    // One write in total: the sheet accepted earlier showed only Library, so its audio output page
    // did not store anything.
    ASSERT_EQ(player.written.size(), 1u);
    EXPECT_EQ(player.written[0].mainDevice, 2);
    EXPECT_EQ(player.written[0].mode, 1);

    // Without an engine both dialogs answer 2 straight away. No AcceptWhenShown is pending here,
    // so a dialog that opened after all would wait for a user.
    DialogFactory noEngine;
    RegisterOptionsDialogs(noEngine, [] { return static_cast<IUnknown*>(nullptr); });
    EXPECT_EQ(noEngine.Run(kDialogOptions, nullptr, {}).button, 2);
    EXPECT_EQ(noEngine.Run(kDialogOptionsOutput, nullptr, {}).button, 2);
}

// ---- the real player

TEST(OptionsRealPlayer, AudioOutputPageListsThePlayersAlsaDevices)
{
    FrontEndFolders folders{"options-player"};
    ASSERT_EQ(OpenSettingsKey(u"Corvantide Options Player Tests"), 0);
    std::vector<ALSA_PCM_DEVICE> devices;
    ASSERT_TRUE(SUCCEEDED(AlsaListPlaybackDevices(&devices)));
    ASSERT_FALSE(devices.empty()) << "ALSA lists at least its null device";
    QStringList expected;
    for (const ALSA_PCM_DEVICE& device : devices)
        expected << QString::fromStdString(device.description);

    playertest::CTestEngine engine;
    engine.Player()->LoadOutputConfig(nullptr);
    PLAYER_OUTPUTCONFIG config;
    // The current configuration is read first and only two fields are changed, so the rest goes
    // back as the player gave it.
    ASSERT_EQ(engine.Player()->GetOutputConfig(&config), S_OK);
    config.driverType = COptsDlgOutputAdv::kDriverAlsa;
    // The last device rather than the first, so with several devices a box that stays on row 0
    // fails. Ids count from 0: three devices make this 2.
    config.mainDevice = LONG(devices.size()) - 1;
    ASSERT_EQ(engine.Player()->SetOutputConfig(&config), S_OK);

    COptionsDlgAudioOutput page(&engine);
    page.OnInitPage();
    auto* box = Control<QComboBox>(page, COptionsDlgAudioOutput::kIdDevice);
    // The entries have to match ALSA's descriptions one for one and in the same order, because a
    // device's position is also the id that is stored.
    EXPECT_EQ(Entries(box), expected);
    EXPECT_EQ(box->currentIndex(), int(devices.size()) - 1);
}

}  // namespace
