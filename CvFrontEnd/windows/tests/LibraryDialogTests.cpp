// The library dialogs, the tag editor and the missing-file prompt, run through the dialog seam
// with prompts that drive each dialog the way a user would (clicks, typing) instead of a
// nested event loop, against the engine fakes; and the frame's engine tick while the
// missing-file prompt is open.
#include <algorithm>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CCatItemPropDlg.h"
#include "CCatalogWindow.h"
#include "CCvEngineMgr.h"
#include "ListCtrl.h"
#include "UiUpdateMsg.h"
#include "CFindMusicFile.h"
#include "CFrameWindow.h"
#include "CRecentFileListX.h"
#include "CatFields.h"
#include "EngineFakes.h"
#include "FrameCommandIds.h"
#include "FrontEndFolders.h"
#include "LibraryDialogs.h"
#include "SettingsStore.h"
#include "SoundPlayer.h"
#include "seams/Clock.h"
#include "seams/UiPrompts.h"
#include "seams/UrlOpener.h"

namespace {

using Calls = std::vector<std::string>;

// The length is passed along with the pointer, so the copy does not depend on a terminator.
QString Q(const CCVString& text)
{
    return QString::fromUtf16(text.GetText(), text.GetLength());
}

// Only a pointer is passed on, so the text ends at its first null character. The cast needs WCHAR
// to be as wide as QString's 16-bit units.
CCVString Cv(const QString& text)
{
    return CCVString(reinterpret_cast<const WCHAR*>(text.utf16()));
}

// Finds a control by object name, which is its numeric id written in decimal: id 1180 is looked up
// as "1180". The search goes through nested children and also matches the type, so asking for the
// wrong widget class yields null. A null result is reported but does not stop the test, and
// callers that dereference it directly would crash.
template <typename T>
T* Control(QWidget* dialog, int id)
{
    T* control = dialog->findChild<T*>(QString::number(id));
    EXPECT_NE(control, nullptr) << "control " << id;
    return control;
}

// Works for push buttons, radio buttons and check boxes alike, since they share the base class.
// The dialog need not be visible, but click() does nothing on a disabled button.
void Click(QWidget* dialog, int id)
{
    if (auto* button = Control<QAbstractButton>(dialog, id))
        button->click();
}

// Reads the list until GetAt answers anything but S_OK, so that answer marks the end. A null list
// gives an empty vector.
std::vector<LONG> Ids(IItemIdList* list)
{
    std::vector<LONG> ids;
    LONG id = 0;
    for (LONG i = 0; list && list->GetAt(i, &id) == S_OK; ++i)
        ids.push_back(id);
    return ids;
}

// Prompts that hand each modal dialog to the test, which works its controls and ends it; the
// dialog's result is the answer. File dialogs answer from a script and are logged.
class DrivenPrompts final : public IUiPrompts {
public:
    // One driver per modal dialog, in order; a dialog without one is rejected.
    std::vector<std::function<void(QDialog*)>> drivers;
    // One answer per file dialog, taken from the front. When none is left the dialog counts as
    // closed without a choice.
    std::vector<QStringList> files;
    std::vector<FileDialogRequest> fileRequests;
    QStringList modalTitles;
    // Called while a file dialog counts as open, before its answer is taken, so a test can do what
    // a timer would do inside the real dialog's loop.
    std::function<void()> onFileDialog;

    // Message boxes are neither scripted nor logged here; each one is answered with Cancel.
    PromptAnswer MessageBox(QWidget*, const QString&, const QString&, PromptButtons, PromptIcon) override
    {
        return PromptAnswer::Cancel;
    }
    QStringList FileDialog(QWidget*, const FileDialogRequest& request) override
    {
        // Logged before the script is looked at, so a dialog that gets no answer still shows up in
        // fileRequests.
        fileRequests.push_back(request);
        if (onFileDialog)
            onFileDialog();
        if (files.empty())
            return {};
        QStringList answer = files.front();
        files.erase(files.begin());
        return answer;
    }
    int RunModal(QDialog* dialog) override
    {
        // The title is recorded even when no driver follows, which lets tests count prompts they
        // did not script.
        modalTitles << dialog->windowTitle();
        // A driver that returns without ending the dialog then leaves a rejection rather than a
        // result kept from an earlier run.
        dialog->setResult(QDialog::Rejected);
        if (drivers.empty())
            return QDialog::Rejected;
        // The driver is taken out of the vector before it runs, because it may append one for a
        // dialog nested inside its own. Run in place, it could be moved by a reallocation while
        // executing, and the nested dialog would find the outer driver still at the front.
        auto driver = std::move(drivers.front());
        drivers.erase(drivers.begin());
        driver(dialog);
        return dialog->result();
    }
};

// Has the signature of a driver, so it can be queued directly when a test does nothing but confirm
// the dialog.
void PressOk(QDialog* d)
{
    Click(d, 1);
}
void PressCancel(QDialog* d)
{
    Click(d, 2);
}

// The library dialogs registered in a factory of their own, over a fake engine that hands out the
// category manager and the previewer. Tests queue drivers in prompts, call dialogs.Run and then
// look at the result and the shared call log.
struct Library {
    Library()
    {
        engine.Register(IID_ICategoryManager, static_cast<ICategoryManager*>(&categories));
        engine.Register(IID_ICatPreviewer, static_cast<ICatPreviewer*>(&previewer));
        // The engine getter captures this and the prompts are used again on each run, so a Library
        // must stay where it was built.
        RegisterLibraryDialogs(dialogs, [this]() -> IUnknown* { return &engine; }, prompts, clock);
    }
    // A leak check in every test that uses this struct: a dialog that took the category manager or
    // the previewer must have released it by now. The body runs before any member is destroyed, so
    // a reference still held by a registered dialog counts as a leak.
    ~Library()
    {
        EXPECT_EQ(categories.References(), 0);
        EXPECT_EQ(previewer.References(), 0);
    }
    // Returns the logged calls whose whole name is in the list, in call order and with repeats
    // kept, so tests can check the sequence without depending on unrelated calls. A name given
    // twice would make its calls appear twice.
    Calls Log(std::initializer_list<const char*> names)
    {
        Calls out;
        for (const std::string& call : engine.Log().Calls())
            for (const char* name : names)
                if (call == name)
                    out.push_back(call);
        return out;
    }

    // Must be declared before the two fakes, which take its log when they are built; in return it
    // is destroyed after them.
    FakeEngine engine;
    FakeCategoryManager categories{engine.Log()};
    FakeCatPreviewer previewer{engine.Log()};
    DrivenPrompts prompts;
    ManualClock clock;
    DialogFactory dialogs;
};

// ---- add files

struct AddFilesCase {
    // One row of the add-files table. A positive click is the id of the radio button pressed
    // before OK; button and choice are what the run must answer.
    const char* name;
    int click;  // 0: nothing, -1: Cancel
    int button;
    const char* choice;
};

class AddFilesDialog : public ::testing::TestWithParam<AddFilesCase> {};

// Drives the dialog once per row and compares both the ending button and the choice string.
TEST_P(AddFilesDialog, AnswersTheChosenWayOfAdding)
{
    const AddFilesCase& c = GetParam();
    Library lib;
    lib.prompts.drivers.push_back([&c](QDialog* d) {
        // Checked before any click, so it sees the state in which the dialog opens.
        EXPECT_TRUE(Control<QRadioButton>(d, 1001)->isChecked()) << "the folder choice is set at first";
        if (c.click > 0)
            Click(d, c.click);
        if (c.click < 0)
            PressCancel(d);
        else
            PressOk(d);
    });
    const DialogResult result = lib.dialogs.Run(kDialogCatAddFiles, nullptr, {});
    EXPECT_EQ(result.button, c.button);
    // A missing value reads as an empty string, so the Cancel row passes whether the dialog leaves
    // the choice out or answers it empty.
    EXPECT_EQ(result.values.value(QStringLiteral("choice")).toString(), QString::fromLatin1(c.choice));
    EXPECT_EQ(lib.prompts.modalTitles, QStringList{QStringLiteral("Add Music Files To The Library")});
}

// PlainOk relies on the initial choice, while FolderAgain clicks the button that is already set
// and must not clear it. The last argument turns the name column into the test name, so names must
// be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Choices, AddFilesDialog,
                         ::testing::Values(AddFilesCase{"PlainOk", 0, 1, "folder"},
                                           AddFilesCase{"SingleFile", 1002, 1, "files"},
                                           AddFilesCase{"Monitor", 1003, 1, "monitored"},
                                           AddFilesCase{"FolderAgain", 1001, 1, "folder"},
                                           AddFilesCase{"Cancel", -1, 2, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- categories

// Three categories in the engine's order; the one holding item 502 comes marked.
void ServeCategories(FakeCategoryManager& categories, std::vector<std::vector<LONG>>* marked = nullptr,
                     std::vector<std::pair<LONG, CCVString>>* extra = nullptr)
{
    // The two pointers are captured, not what they point to, so both vectors must outlive the run.
    // The extra entries are read on each call, which is how a category created in between appears
    // when a dialog fills its list again.
    categories.onGetCategoryList = [marked, extra](IIdBstrList* out, IItemIdList* items) {
        const std::vector<LONG> ids = Ids(items);
        if (marked)
            marked->push_back(ids);
        // Stands in for the engine's marking: with ids 502 and 503 category 5 comes as "Ambient -
        // *", with id 7 alone as plain "Ambient".
        const bool holds502 = std::find(ids.begin(), ids.end(), 502) != ids.end();
        out->Add(3, CCVString(u"Rock"));
        out->Add(5, holds502 ? CCVString(u"Ambient - *") : CCVString(u"Ambient"));
        out->Add(4, CCVString(u"Jazz"));
        if (extra)
            for (const auto& [id, name] : *extra)
                out->Add(id, name);
        return S_OK;
    };
}

// Row order as displayed, so comparing the result also checks sorting.
QStringList Texts(QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// The engine serves Rock, Ambient, Jazz, and the list must show Ambient, Jazz, Rock. Row 2 is
// therefore Rock with id 3, whereas the engine's entry 2 is Jazz with id 4: the answer is right
// only if the id moves with its text.
TEST(AddToCategoryDialog, ListsSortedMarkedCategoriesAndAnswersTheChosenId)
{
    Library lib;
    std::vector<std::vector<LONG>> marked;
    ServeCategories(lib.categories, &marked);
    QStringList shown;
    lib.prompts.drivers.push_back([&shown](QDialog* d) {
        auto* list = Control<QListWidget>(d, 1180);
        shown = Texts(list);
        list->setCurrentRow(2);  // "Rock"
        PressOk(d);
    });
    const QVariantMap values{{QStringLiteral("items"), QVariantList{502, 503}}};
    const DialogResult result = lib.dialogs.Run(kDialogCategoryAddTo, nullptr, values);
    EXPECT_EQ(result.button, 1);
    EXPECT_EQ(result.values.value(QStringLiteral("categoryId")).toUInt(), 3u);
    EXPECT_EQ(shown, QStringList({QStringLiteral("Ambient - *"), QStringLiteral("Jazz"), QStringLiteral("Rock")}));
    // Exactly one fetch, carrying both selected items in their order.
    EXPECT_EQ(marked, (std::vector<std::vector<LONG>>{{502, 503}}));
}

// The driver selects no row, so this also fixes that opening the dialog does not choose a category
// on its own: a preselected Ambient would answer 5.
TEST(AddToCategoryDialog, OkWithoutAnEntryAnswersZero)
{
    Library lib;
    ServeCategories(lib.categories);
    lib.prompts.drivers.push_back(PressOk);
    const DialogResult result = lib.dialogs.Run(kDialogCategoryAddTo, nullptr, {{QStringLiteral("items"), QVariantList{7}}});
    EXPECT_EQ(result.button, 1);
    // A missing value converts to 0 as well, so callers can treat 0 as no category in both cases.
    EXPECT_EQ(result.values.value(QStringLiteral("categoryId")).toUInt(), 0u);
}

// Real mouse events are used, since the dialog has to end from the double click alone; no button
// is pressed.
TEST(AddToCategoryDialog, DoubleClickOnAnEntryIsOk)
{
    Library lib;
    ServeCategories(lib.categories);
    lib.prompts.drivers.push_back([](QDialog* d) {
        // The list needs a size and a layout before its items have rectangles that can be hit.
        d->resize(300, 300);
        d->show();
        auto* list = Control<QListWidget>(d, 1180);
        const QRect jazz = list->visualItemRect(list->item(1));
        // Inside a lambda the assertion leaves only the driver. The dialog then ends as rejected
        // and the checks after Run fail too.
        ASSERT_FALSE(jazz.isEmpty());
        // The events go to the viewport, the child widget that receives an item view's mouse input
        // and whose coordinates visualItemRect uses.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, jazz.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, jazz.center());
    });
    const DialogResult result = lib.dialogs.Run(kDialogCategoryAddTo, nullptr, {{QStringLiteral("items"), QVariantList{7}}});
    EXPECT_EQ(result.button, 1);
    // Row 1 after sorting is Jazz, which has id 4.
    EXPECT_EQ(result.values.value(QStringLiteral("categoryId")).toUInt(), 4u);
}

// New takes effect while the outer dialog is still open: it asks for a name, creates the category,
// adds the items and fetches the list again. Cancelling the outer dialog afterwards undoes none of
// it.
TEST(AddToCategoryDialog, NewCreatesTheCategoryAddsTheItemsAtOnceAndRefills)
{
    Library lib;
    std::vector<std::pair<LONG, CCVString>> extra;
    ServeCategories(lib.categories, nullptr, &extra);
    QString createdName;
    lib.categories.onCreateCategory = [&](const CCVString& name, ULONG* id) {
        createdName = Q(name);
        // Feeds the new category into the list that ServeCategories serves, so the next
        // GetCategoryList includes it as a real engine's would.
        extra.emplace_back(9, name);
        *id = 9;
        return S_OK;
    };
    std::vector<std::pair<std::vector<LONG>, ULONG>> added;
    lib.categories.onAddItemsToCategory = [&added](IItemIdList* items, ULONG id) {
        added.emplace_back(Ids(items), id);
        return S_OK;
    };
    QStringList after;
    lib.prompts.drivers.push_back([&](QDialog* d) {
        // Queued from inside the outer driver and before the click, because the click runs the
        // name dialog to its end before it returns. RunModal has already removed the outer driver,
        // so this one is next.
        lib.prompts.drivers.push_back([](QDialog* name) {
            EXPECT_EQ(name->windowTitle(), QStringLiteral("Add Category to Catalog"));
            QTest::keyClicks(Control<QLineEdit>(name, 1178), QStringLiteral("Night"));
            PressOk(name);
        });
        Click(d, 1213);
        // Read before Cancel, while the list still shows the refill.
        after = Texts(Control<QListWidget>(d, 1180));
        PressCancel(d);
    });
    const DialogResult result =
        lib.dialogs.Run(kDialogCategoryAddTo, nullptr, {{QStringLiteral("items"), QVariantList{502, 503}}});
    // The outer dialog reports Cancel although the category already exists and holds the items.
    EXPECT_EQ(result.button, 2);
    EXPECT_EQ(createdName, QStringLiteral("Night"));
    EXPECT_EQ(added, (std::vector<std::pair<std::vector<LONG>, ULONG>>{{{502, 503}, 9}}));
    EXPECT_EQ(after, QStringList({QStringLiteral("Ambient - *"), QStringLiteral("Jazz"), QStringLiteral("Night"),
                                  QStringLiteral("Rock")}));
    // The second fetch must come after the items are added, not just after the category is
    // created, so that the marks in the refilled list can take them into account.
    EXPECT_EQ(lib.Log({"GetCategoryList", "CreateCategory", "AddItemsToCategory"}),
              Calls({"GetCategoryList", "CreateCategory", "AddItemsToCategory", "GetCategoryList"}));

    // The name dialog cancelled creates nothing.
    lib.engine.Log().Clear();
    lib.prompts.drivers.push_back([&](QDialog* d) {
        lib.prompts.drivers.push_back(PressCancel);
        Click(d, 1213);
        PressCancel(d);
    });
    (void)lib.dialogs.Run(kDialogCategoryAddTo, nullptr, {{QStringLiteral("items"), QVariantList{502}}});
    EXPECT_EQ(lib.Log({"CreateCategory", "AddItemsToCategory"}), Calls());
}

// The name dialog on its own: it only returns the text, and no category manager callback is set up
// here. Creating the category is left to whoever ran it.
TEST(NewCategoryDialog, AnswersTheTypedName)
{
    Library lib;
    lib.prompts.drivers.push_back([](QDialog* d) {
        QTest::keyClicks(Control<QLineEdit>(d, 1178), QStringLiteral("x"));
        PressOk(d);
    });
    const DialogResult result = lib.dialogs.Run(kDialogCategoryNew, nullptr, {});
    EXPECT_EQ(result.button, 1);
    EXPECT_EQ(result.values.value(QStringLiteral("name")).toString(), QStringLiteral("x"));
}

// categories says whether the engine serves any entries, ok whether the dialog is confirmed, and
// expected lists the DeleteCategory calls that must follow.
struct DeleteCategoryCase {
    const char* name;
    bool categories;
    bool ok;
    Calls expected;
};

class DeleteCategoryDialog : public ::testing::TestWithParam<DeleteCategoryCase> {};

// No driver here selects an entry, so the test covers the initial selection and what OK does with
// it.
TEST_P(DeleteCategoryDialog, DeletesTheFirstSortedEntryOnlyOnOk)
{
    const DeleteCategoryCase& c = GetParam();
    Library lib;
    // For the empty case GetCategoryList succeeds without adding anything, which is different from
    // a failing call.
    if (c.categories)
        ServeCategories(lib.categories);
    else
        lib.categories.answers["GetCategoryList"] = S_OK;
    std::vector<ULONG> deleted;
    lib.categories.onDeleteCategory = [&deleted](ULONG id) {
        deleted.push_back(id);
        return S_OK;
    };
    QString selected;
    lib.prompts.drivers.push_back([&](QDialog* d) {
        // Taken before a button is pressed, while the combo box still shows the entry chosen at
        // opening.
        selected = Control<QComboBox>(d, 1179)->currentText();
        if (c.ok)
            PressOk(d);
        else
            PressCancel(d);
    });
    (void)lib.dialogs.Run(kDialogCategoryDelete, nullptr, {});
    EXPECT_EQ(selected, c.categories ? QStringLiteral("Ambient") : QString());
    EXPECT_EQ(lib.Log({"DeleteCategory"}), c.expected);
    if (!c.expected.empty()) {
        // Ambient sorts first but is second in the engine's order. Id 5 shows that the deletion
        // uses the id of the displayed entry and not that of the engine's first one, which is 3.
        EXPECT_EQ(deleted, std::vector<ULONG>{5});
    }
}

// EmptyOk is the edge case: confirming an empty combo box must not call the engine at all, not
// even with id 0.
INSTANTIATE_TEST_SUITE_P(Cases, DeleteCategoryDialog,
                         ::testing::Values(DeleteCategoryCase{"Ok", true, true, {"DeleteCategory"}},
                                           DeleteCategoryCase{"Cancelled", true, false, {}},
                                           DeleteCategoryCase{"EmptyOk", false, true, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- delete options

struct DeleteOptionsCase {
    // stored is the choice passed in, click a radio button pressed on top of it, and the last two
    // fields are the values expected back. dontAsk also tells the driver to tick that box.
    const char* name;
    bool stored;
    int click;  // 0: nothing
    bool dontAsk;
    bool deleteFile;
};

class DeleteOptionsDialog : public ::testing::TestWithParam<DeleteOptionsCase> {};

// Opens the dialog with a stored choice, may change it, confirms, and reads all three values back.
TEST_P(DeleteOptionsDialog, PresetFromTheStoredChoiceAndReadAfterOk)
{
    const DeleteOptionsCase& c = GetParam();
    Library lib;
    lib.prompts.drivers.push_back([&c](QDialog* d) {
        // Both radio buttons are checked, so a dialog that opens with neither or both set fails
        // here.
        EXPECT_EQ(Control<QRadioButton>(d, 1024)->isChecked(), c.stored);
        EXPECT_EQ(Control<QRadioButton>(d, 1025)->isChecked(), !c.stored);
        if (c.click)
            Click(d, c.click);
        if (c.dontAsk)
            Click(d, 1026);
        PressOk(d);
    });
    // dontAsk goes in as false in every row, so a true coming back can only be the driver's click.
    const DialogResult result =
        lib.dialogs.Run(kDialogDeleteOptions, nullptr, {{QStringLiteral("deleteFile"), c.stored}, {QStringLiteral("dontAsk"), false}});
    EXPECT_EQ(result.button, 1);
    EXPECT_EQ(result.values.value(QStringLiteral("deleteFile")).toBool(), c.deleteFile);
    // keepFile must be the exact opposite of deleteFile, so a caller may read either one.
    EXPECT_EQ(result.values.value(QStringLiteral("keepFile")).toBool(), !c.deleteFile);
    EXPECT_EQ(result.values.value(QStringLiteral("dontAsk")).toBool(), c.dontAsk);
}

// KeepToDelete traced: it opens on keep because stored is false, the click on 1024 switches to
// delete, the box is ticked, and OK answers deleteFile true, keepFile false, dontAsk true.
INSTANTIATE_TEST_SUITE_P(Cases, DeleteOptionsDialog,
                         ::testing::Values(DeleteOptionsCase{"KeepStored", false, 0, false, false},
                                           DeleteOptionsCase{"DeleteStored", true, 0, true, true},
                                           DeleteOptionsCase{"KeepToDelete", false, 1024, true, true},
                                           DeleteOptionsCase{"DeleteToKeep", true, 1025, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Even the preset deleteFile is not echoed back, so a cancelled dialog cannot be mistaken for a
// confirmed one by its values. The plain test can share the suite's name because the parameterised
// one is registered with the prefix Cases.
TEST(DeleteOptionsDialog, CancelAnswersNoValues)
{
    Library lib;
    lib.prompts.drivers.push_back(PressCancel);
    const DialogResult result = lib.dialogs.Run(kDialogDeleteOptions, nullptr, {{QStringLiteral("deleteFile"), true}});
    EXPECT_EQ(result.button, 2);
    EXPECT_TRUE(result.values.isEmpty());
}

// ---- unwritable files

TEST(MusicFileNoAccessDialog, RetryEndsWithItsCodeAndOkReportsTheBox)
{
    Library lib;
    // Deliberately not in alphabetical order, so a list that sorts its entries would be noticed.
    const QStringList files{QStringLiteral("/music/b.mp3"), QStringLiteral("/music/a.mp3")};
    QStringList shown;
    lib.prompts.drivers.push_back([&shown](QDialog* d) {
        shown = Texts(Control<QListWidget>(d, 1039));
        // This button ends the dialog by itself with its own result code; no OK follows.
        Click(d, 40072);
    });
    DialogResult result = lib.dialogs.Run(kDialogMusicFileNoAccess, nullptr, {{QStringLiteral("files"), files}});
    EXPECT_EQ(result.button, kMusicFileRetry);
    EXPECT_EQ(shown, files) << "in list order";

    // The same dialog again with the box ticked and then OK. The third run leaves the box alone,
    // which shows that the tick does not carry over from one run to the next.
    lib.prompts.drivers.push_back([](QDialog* d) {
        Click(d, 1035);
        PressOk(d);
    });
    result = lib.dialogs.Run(kDialogMusicFileNoAccess, nullptr, {{QStringLiteral("files"), files}});
    EXPECT_EQ(result.button, 1);
    EXPECT_TRUE(result.values.value(QStringLiteral("giveUp")).toBool());

    lib.prompts.drivers.push_back(PressOk);
    result = lib.dialogs.Run(kDialogMusicFileNoAccess, nullptr, {{QStringLiteral("files"), files}});
    EXPECT_EQ(result.button, 1);
    EXPECT_FALSE(result.values.value(QStringLiteral("giveUp")).toBool());
}

// ---- folder browser

TEST(FolderBrowser, AnswersTheChosenFolderOnlyOnOk)
{
    // Gives the test a home folder of its own, in which the folder to be chosen is created.
    FrontEndFolders folders{"folder-browser"};
    const QString music = QString::fromStdString(folders.Home()) + QStringLiteral("/music");
    // create_directories answers true only when it made something, so a folder left by an earlier
    // run would fail here.
    ASSERT_TRUE(std::filesystem::create_directories(music.toStdString()));
    Library lib;
    lib.prompts.drivers.push_back([&music](QDialog* d) {
        // The folder browser runs as a modal dialog through RunModal, not through the FileDialog
        // prompt, so it needs a driver and not a scripted answer.
        auto* dialog = qobject_cast<QFileDialog*>(d);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add Folder"));
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        dialog->selectFile(music);
        // accept is protected in QFileDialog but public in QDialog, hence the cast. The call is
        // virtual, so the file dialog's own handling of the selection still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
    const QVariantMap values{{QStringLiteral("title"), QStringLiteral("Add Folder")},
                             {QStringLiteral("folder"), QString::fromStdString(folders.Home())}};
    DialogResult result = lib.dialogs.Run(kDialogFolderBrowser, nullptr, values);
    EXPECT_EQ(result.button, 1);
    EXPECT_EQ(result.values.value(QStringLiteral("folder")).toString(), music);

    lib.prompts.drivers.push_back([](QDialog* d) { d->reject(); });
    result = lib.dialogs.Run(kDialogFolderBrowser, nullptr, values);
    EXPECT_EQ(result.button, 2);
    // The starting folder that was passed in must not come back as if it had been chosen.
    EXPECT_FALSE(result.values.contains(QStringLiteral("folder")));
}

// ---- the missing-file prompt

struct Finder {
    // The finder is handed the factory and prompts of lib, so lib must be declared before it.
    Finder() : finder(new CFindMusicFile(lib.dialogs, lib.prompts, nullptr)) {}
    // Reference counted, so it is released and not deleted. This happens before lib, whose factory
    // and prompts it uses, is destroyed.
    ~Finder() { finder->Release(); }

    // Answers the prompt with an option button, the again box, and OK or Cancel.
    void Answer(int option, bool again, bool ok = true)
    {
        // The arguments are captured by value because the driver runs later, when Locate brings up
        // the prompt.
        lib.prompts.drivers.push_back([this, option, again, ok](QDialog* d) {
            shownPaths << Control<QLabel>(d, 1040)->text();
            EXPECT_TRUE(Control<QRadioButton>(d, 1094)->isChecked()) << "Skip is selected at first";
            EXPECT_TRUE(Control<QLabel>(d, 1041)->text().isEmpty());
            // Option 0 clicks nothing and so keeps Skip, the choice that is set at first.
            if (option)
                Click(d, option);
            if (again)
                Click(d, 1088);
            if (ok)
                PressOk(d);
            else
                PressCancel(d);
        });
    }
    // Calls the finder as the engine would. The new path is copied out whatever the result is, so
    // a test can check that a skipped file leaves it empty.
    HRESULT Locate(const QString& missing, QString* found = nullptr)
    {
        CCVString second;
        CCVString newPath;
        const HRESULT hr = finder->LocateFile(Cv(missing), &second, &newPath);
        if (found)
            *found = Q(newPath);
        return hr;
    }
    // Counts modal prompts only. Open-file dialogs are logged separately in fileRequests.
    int Prompts() const { return int(lib.prompts.modalTitles.size()); }

    Library lib;
    CFindMusicFile* finder;
    QStringList shownPaths;
};

// With the again box ticked, one answer must serve the whole batch until ResetChoice ends it.
TEST(FindMusicFile, SkipForTheRestOfTheBatchAsksAgainAfterReset)
{
    Finder f;
    f.Answer(0, true);  // Skip this file, do this again
    EXPECT_EQ(f.Locate(QStringLiteral("/gone/one.mp3")), S_FALSE);
    EXPECT_EQ(f.Locate(QStringLiteral("/gone/two.mp3")), S_FALSE);
    EXPECT_EQ(f.Locate(QStringLiteral("/gone/three.mp3")), S_FALSE);
    // A second prompt would have been rejected for want of a driver and also given S_FALSE, so
    // only the count proves that the choice was reused.
    EXPECT_EQ(f.Prompts(), 1);
    EXPECT_EQ(f.shownPaths, QStringList{QStringLiteral("/gone/one.mp3")});
    EXPECT_EQ(f.finder->RememberedChoice(), kFindOptionSkip);

    EXPECT_EQ(f.finder->ResetChoice(), S_OK);
    f.Answer(0, false);
    EXPECT_EQ(f.Locate(QStringLiteral("/gone/four.mp3")), S_FALSE);
    EXPECT_EQ(f.Prompts(), 2);
    // Without the again box nothing is remembered: the next file asks too.
    EXPECT_EQ(f.Locate(QStringLiteral("/gone/five.mp3")), S_FALSE);
    // No driver was queued for this file: the prompt was shown, counted and rejected, and a
    // rejection also skips the file.
    EXPECT_EQ(f.Prompts(), 3);
    EXPECT_TRUE(f.lib.prompts.fileRequests.empty());
}

// Browse and the again box are both clicked before Cancel. Neither may take effect: no file dialog
// opens, and the choice stays at asking.
TEST(FindMusicFile, CancelSkipsTheFileAndRemembersNothing)
{
    Finder f;
    f.Answer(1097, true, false);
    EXPECT_EQ(f.Locate(QStringLiteral("/gone/one.mp3")), S_FALSE);
    EXPECT_EQ(f.finder->RememberedChoice(), CFindMusicFile::kChoiceAsk);
    EXPECT_TRUE(f.lib.prompts.fileRequests.empty());
}

TEST(FindMusicFile, BrowsedFileCountsOnlyWhenItExistsAndItsFolderIsRemembered)
{
    FrontEndFolders folders{"find-music-file"};
    const std::filesystem::path moved = std::filesystem::path(folders.Home()) / "moved";
    std::filesystem::create_directories(moved);
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // finder looks for it.
    std::ofstream(moved / "one.mp3") << "ID3";
    const QString movedFolder = QString::fromStdString(moved.string());
    const QString movedFile = movedFolder + QStringLiteral("/one.mp3");

    Finder f;
    // A typed name that is not there: skipped, the folder stays as it was.
    f.Answer(1097, false);
    f.lib.prompts.files.push_back({movedFolder + QStringLiteral("/typed.mp3")});
    QString found;
    // The missing path has Windows separators, yet the file dialog must be titled and prefilled
    // with just "one.mp3".
    EXPECT_EQ(f.Locate(QStringLiteral("C:\\Music\\one.mp3"), &found), S_FALSE);
    EXPECT_TRUE(found.isEmpty());
    EXPECT_TRUE(f.finder->RememberedFolder().isEmpty());
    ASSERT_EQ(f.lib.prompts.fileRequests.size(), 1u);
    // Refers into the request vector, so it is good only until the next file dialog adds an entry.
    // All its uses come before that.
    const FileDialogRequest& first = f.lib.prompts.fileRequests[0];
    EXPECT_EQ(first.title, QStringLiteral("Find one.mp3"));
    EXPECT_EQ(first.fileName, QStringLiteral("one.mp3"));
    EXPECT_TRUE(first.folder.isEmpty());
    EXPECT_TRUE(first.filter.startsWith(QStringLiteral("Music and Video Files (*.mp3 *.wav *.wma *.ogg *.flac")));

    // A folder is not a music file, nor is a FIFO, which would block whoever reads it.
    ASSERT_EQ(mkfifo((moved / "pipe.mp3").c_str(), 0600), 0);
    // Both names exist on disk, so a mere existence test would accept them; the finder has to ask
    // for a regular file.
    for (const QString& notAFile : {movedFolder, movedFolder + QStringLiteral("/pipe.mp3")}) {
        f.Answer(1097, false);
        f.lib.prompts.files.push_back({notAFile});
        EXPECT_EQ(f.Locate(QStringLiteral("/gone/one.mp3"), &found), S_FALSE) << notAFile.toStdString();
    }
    // Three failed picks so far, and none of them may have moved the starting folder.
    EXPECT_TRUE(f.finder->RememberedFolder().isEmpty());

    // The file itself: found, and its folder is where the next dialog starts. With the again
    // box the next missing file goes straight to the open-file dialog.
    f.Answer(1097, true);
    f.lib.prompts.files.push_back({movedFile});
    EXPECT_EQ(f.Locate(QStringLiteral("/gone/one.mp3"), &found), S_OK);
    EXPECT_EQ(found, movedFile);
    EXPECT_EQ(f.finder->RememberedFolder(), movedFolder);
    // Taken after the file was found, so the next lookup can be shown to add no prompt.
    const int prompts = f.Prompts();
    EXPECT_EQ(f.Locate(QStringLiteral("/gone/two.mp3"), &found), S_FALSE);  // nothing chosen
    EXPECT_EQ(f.Prompts(), prompts);
    // The five requests are the typed name, the folder, the FIFO, the real file and the one for
    // two.mp3. Index 4 is thus the first that opens after a folder was remembered.
    ASSERT_EQ(f.lib.prompts.fileRequests.size(), 5u);
    EXPECT_EQ(f.lib.prompts.fileRequests[4].folder, movedFolder);
    EXPECT_EQ(f.lib.prompts.fileRequests[4].title, QStringLiteral("Find two.mp3"));
}

// An empty factory has no prompt to run. The finder must then skip the file and must not fall
// through to an open-file dialog.
TEST(FindMusicFile, WithoutThePromptEveryFileIsSkipped)
{
    DialogFactory empty;
    DrivenPrompts prompts;
    CFindMusicFile* finder = new CFindMusicFile(empty, prompts, nullptr);
    CCVString second;
    CCVString found;
    EXPECT_EQ(finder->LocateFile(CCVString(u"/gone/a.mp3"), &second, &found), S_FALSE);
    // A null result pointer is refused with E_POINTER, even though this file would have been
    // skipped anyway.
    EXPECT_EQ(finder->LocateFile(CCVString(u"/gone/a.mp3"), &second, nullptr), E_POINTER);
    EXPECT_TRUE(prompts.fileRequests.empty());
    finder->Release();
}

// ---- the tag editor

struct TagItem {
    // A fake library item backed by a map of field texts, with every write recorded. Its callbacks
    // capture this, so it must not be moved after construction.
    explicit TagItem(FakeEngineLog& log) : item(log)
    {
        fields[CATFIELD_SONG_TITLE] = u"Low Tide";
        fields[CATFIELD_ARTIST_NAME] = u"Harbour";
        fields[CATFIELD_FILE_NAME] = u"low-tide.mp3";
        fields[CATFIELD_BPM] = u"128.00";
        fields[CATFIELD_DETECTED_BPM] = u"126.40";
        fields[CATFIELD_BITRATE] = u"320 kbps";
        item.onGetId = [](unsigned long* id) { return *id = 77, S_OK; };
        // Answers 1 for a known field and 0 for an unknown one, not an HRESULT. For an unknown
        // field the caller's text is left untouched.
        item.onGetFieldText = [this](unsigned long field, CCVString* text) {
            auto it = fields.find(field);
            if (it == fields.end())
                return 0;
            *text = CCVString(it->second.c_str());
            return 1;
        };
        // Writes are only recorded and do not change the map, so a later read still gives the
        // original text.
        item.onSetFieldText = [this](unsigned long field, const CCVString& text) {
            written.emplace_back(field, Q(text));
            return S_OK;
        };
    }
    FakeCatDisplayItem item;
    std::map<unsigned long, std::u16string> fields;
    std::vector<std::pair<unsigned long, QString>> written;
};

// Holds the tag editor directly, without the factory or a modal run, so tests can work its
// controls and look at it between steps. The dialog is declared last because it is given the item,
// the previewer and the clock; it is also destroyed before them.
struct TagEditor {
    // Called by hand because nothing here runs the dialog, and the fields are filled only by this
    // step.
    TagEditor() : tag(log), dialog(&tag.item, &previewer, clock) { dialog.OnInitDialog(); }
    QLineEdit* Bpm() { return Control<QLineEdit>(&dialog, CCatItemPropDlg::kIdBpm); }
    // Sets the text and sends the focus-out event straight to the edit, so the handling of a
    // finished entry can be tested without a visible, active window.
    void LeaveBpm(const QString& text)
    {
        Bpm()->setText(text);
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(Bpm(), &out);
    }
    // Moves the clock first and then taps, so ms is the gap since the previous tap or, for the
    // first one, since the clock's start.
    void TapAfter(int64_t ms)
    {
        clock.Advance(ms);
        Click(&dialog, CCatItemPropDlg::kIdTap);
    }

    FakeEngineLog log;
    ManualClock clock;
    FakeCatPreviewer previewer{log};
    TagItem tag;
    CCatItemPropDlg dialog;
};

TEST(TagEditor, OpensTheItemInThePreviewerAndShowsTheFieldsItKnows)
{
    TagEditor e;
    // The item's id is read before the previewer is given the item. Both calls land in one log
    // because the two fakes share it.
    EXPECT_EQ(e.log.Calls().front(), "GetId");
    EXPECT_EQ(e.log.Calls().at(1), "SetItem");
    EXPECT_EQ(Control<QLineEdit>(&e.dialog, 1095)->text(), QStringLiteral("Low Tide"));
    EXPECT_EQ(Control<QLineEdit>(&e.dialog, 1005)->text(), QStringLiteral("Harbour"));
    EXPECT_EQ(Control<QLabel>(&e.dialog, 1040)->text(), QStringLiteral("low-tide.mp3"));
    EXPECT_EQ(Control<QLabel>(&e.dialog, 1012)->text(), QStringLiteral("320 kbps"));
    EXPECT_EQ(e.Bpm()->text(), QStringLiteral("128.00"));
    // Fields the item does not know keep their empty text.
    EXPECT_TRUE(Control<QLineEdit>(&e.dialog, 1004)->text().isEmpty());
    EXPECT_TRUE(Control<QLabel>(&e.dialog, 1103)->text().isEmpty());
    // Replaces the stored 128.00 with the detected tempo, which the item supplies as a separate
    // field.
    Click(&e.dialog, CCatItemPropDlg::kIdAutoDetect);
    EXPECT_EQ(e.Bpm()->text(), QStringLiteral("126.40"));
}

TEST(TagEditor, PreviewButtonsDriveThePreviewer)
{
    TagEditor e;
    // Drops the calls made while opening, so only those of the three buttons are compared.
    e.log.Clear();
    for (int id : {CCatItemPropDlg::kIdPreview, CCatItemPropDlg::kIdStop, CCatItemPropDlg::kIdFastForward})
        Click(&e.dialog, id);
    EXPECT_EQ(e.log.Calls(), Calls({"Play", "Close", "SkipForward"}));
}

// typed is the raw text put in the edit, button the control that acts on it, and expected the text
// that must be left there.
struct BpmCase {
    const char* name;
    const char* typed;
    int button;  // 0: the edit loses the focus
    const char* expected;
};

class TagEditorBpm : public ::testing::TestWithParam<BpmCase> {};

// Rows with a button click it while the edit still holds raw text, with no focus-out event sent
// first, so the buttons have to parse that text themselves.
TEST_P(TagEditorBpm, IsClampedAndFormatted)
{
    const BpmCase& c = GetParam();
    TagEditor e;
    if (c.button == 0) {
        e.LeaveBpm(QString::fromLatin1(c.typed));
    } else {
        e.Bpm()->setText(QString::fromLatin1(c.typed));
        Click(&e.dialog, c.button);
    }
    EXPECT_EQ(e.Bpm()->text(), QString::fromLatin1(c.expected));
}

// The range is 40 to 250 with two decimals. Doubling 130 gives 260, which is cut to 250.00;
// halving 70 gives 35, which is raised to 40.00; 123.456 is rounded to 123.46. Text that is no
// number, or no text at all, ends at the lower limit and not at the previous tempo.
INSTANTIATE_TEST_SUITE_P(Cases, TagEditorBpm,
                         ::testing::Values(BpmCase{"TooFast", "300", 0, "250.00"},
                                           BpmCase{"TooSlow", "20", 0, "40.00"},
                                           BpmCase{"AtTheTop", "250", 0, "250.00"},
                                           BpmCase{"InRange", "123.456", 0, "123.46"},
                                           BpmCase{"Unparsable", "fast", 0, "40.00"},
                                           BpmCase{"Empty", "", 0, "40.00"},
                                           BpmCase{"DoubleClamped", "130", CCatItemPropDlg::kIdDouble, "250.00"},
                                           BpmCase{"Double", "62.5", CCatItemPropDlg::kIdDouble, "125.00"},
                                           BpmCase{"Halve", "130", CCatItemPropDlg::kIdHalve, "65.00"},
                                           BpmCase{"HalveClamped", "70", CCatItemPropDlg::kIdHalve, "40.00"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A row with no gaps stands for a single tap, since the first tap is made by the test itself.
struct TapCase {
    const char* name;
    std::vector<int64_t> gapsMs;  // before each tap after the first
    const char* expected;         // the BPM text after the last tap (starts at "128.00")
};

class TagEditorTap : public ::testing::TestWithParam<TapCase> {};

// After n gaps there have been n + 1 taps. Only the final text is checked, so an expected "128.00"
// means that no interval was accepted.
TEST_P(TagEditorTap, AveragesTheIntervalsInRange)
{
    const TapCase& c = GetParam();
    TagEditor e;
    // The clock of a program that started half a second ago: the first tap must not count
    // the time since the clock's start as an interval.
    e.TapAfter(500);
    for (int64_t gap : c.gapsMs)
        e.TapAfter(gap);
    EXPECT_EQ(e.Bpm()->text(), QString::fromLatin1(c.expected));
}

// Tempo is 60000 divided by the mean gap, and gaps of 200 and 1700 ms are just outside the range.
// A gap of 201 would give 298.5 and is clamped to 250.00. In PauseIgnored the 3000 drops out but
// its neighbours stay: the mean of 500, 500 and 400 is 466.67, giving 128.57. In the last row the
// oldest of eight gaps is dropped: 1900 / 7 is 271.43, giving 221.05, where all eight would give
// 223.26.
INSTANTIATE_TEST_SUITE_P(
    Cases, TagEditorTap,
    ::testing::Values(TapCase{"FirstTapChangesNothing", {}, "128.00"},
                      TapCase{"HalfASecond", {500}, "120.00"},
                      TapCase{"TwoSecondsApart", {2000}, "128.00"},
                      TapCase{"ShortestIgnored", {200}, "128.00"},
                      TapCase{"JustOverTheShortest", {201}, "250.00"},
                      TapCase{"JustUnderTheLongest", {1699}, "40.00"},
                      TapCase{"LongestIgnored", {1700}, "128.00"},
                      TapCase{"PauseIgnored", {500, 500, 3000, 400}, "128.57"},
                      TapCase{"MeanOfTheLastSeven", {250, 250, 250, 250, 250, 250, 250, 400}, "221.05"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TagEditor, OkWritesTheEditedFieldsInOrderAndCancelWritesNothing)
{
    {
        // A separate editor in its own scope for the Cancel half, so its edits cannot reach the OK
        // half.
        TagEditor e;
        e.LeaveBpm(QStringLiteral("300"));
        Control<QLineEdit>(&e.dialog, 1095)->setText(QStringLiteral("Changed"));
        PressCancel(&e.dialog);
        EXPECT_EQ(e.dialog.result(), QDialog::Rejected);
        EXPECT_TRUE(e.tag.written.empty());
    }
    TagEditor e;
    Control<QLineEdit>(&e.dialog, 1095)->setText(QStringLiteral("High Tide"));
    // Typed key by key, so that the letter meets the edit's own input check as it would for a
    // user.
    QTest::keyClicks(Control<QLineEdit>(&e.dialog, 1116), QStringLiteral("19a99"));
    PressOk(&e.dialog);
    EXPECT_EQ(e.dialog.result(), QDialog::Accepted);
    std::vector<unsigned long> order;
    for (const auto& [field, text] : e.tag.written)
        order.push_back(field);
    // All twelve fields are written, including those nobody touched, and in this fixed order,
    // which is not ascending. The checks below rely on the positions: 0 is the title, 5 the year
    // and 11 the tempo.
    EXPECT_EQ(order, (std::vector<unsigned long>{1, 3, 2, 15, 6, 5, 2304, 9, 10, 11, 12, 256}));
    EXPECT_EQ(e.tag.written[0].second, QStringLiteral("High Tide"));
    EXPECT_EQ(e.tag.written[5].second, QStringLiteral("1999")) << "the year takes digits only";
    EXPECT_EQ(e.tag.written[11].second, QStringLiteral("128.00"));
}

// Return confirms the dialog while the edit still has the focus, so no earlier change of focus has
// tidied the text. The raw 300 must nevertheless be written as 250.00.
TEST(TagEditor, ReturnInTheBpmEditWritesTheNormalisedTempo)
{
    TagEditor e;
    e.dialog.show();
    e.dialog.activateWindow();
    e.Bpm()->setFocus();
    // A window becomes active only after events have been processed, so the test waits for it
    // before relying on the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&e.dialog));
    ASSERT_TRUE(e.Bpm()->hasFocus());
    e.Bpm()->clear();
    QTest::keyClicks(e.Bpm(), QStringLiteral("300"));
    QTest::keyClick(e.Bpm(), Qt::Key_Return);
    EXPECT_EQ(e.dialog.result(), QDialog::Accepted);
    // Guards the index below: a shorter list stops the test here instead of being read past its
    // end.
    ASSERT_EQ(e.tag.written.size(), 12u);
    EXPECT_EQ(e.tag.written[11].second, QStringLiteral("250.00"));
}

// Neither mode is chosen at opening. Switching the controls off first makes the second half
// meaningful, since they then have to be enabled again and cannot just have stayed so.
TEST(TagEditor, TempoModeEnablesOrDisablesTheTempoControls)
{
    TagEditor e;
    EXPECT_FALSE(Control<QRadioButton>(&e.dialog, 1085)->isChecked());
    EXPECT_FALSE(Control<QRadioButton>(&e.dialog, 1084)->isChecked());
    Click(&e.dialog, 1084);
    for (int id : {1013, 1008, 1102, 40009, 40008})
        EXPECT_FALSE(Control<QWidget>(&e.dialog, id)->isEnabled()) << id;
    Click(&e.dialog, 1085);
    for (int id : {1013, 1008, 1102, 40009, 40008})
        EXPECT_TRUE(Control<QWidget>(&e.dialog, id)->isEnabled()) << id;
}

TEST(TagEditor, RunsThroughTheSeamWithTheEnginesPreviewer)
{
    Library lib;
    // The item logs apart from the engine, so lib.Log sees only what the engine's own previewer
    // was asked.
    FakeEngineLog itemLog;
    TagItem tag(itemLog);
    lib.prompts.drivers.push_back([](QDialog* d) {
        Control<QLineEdit>(d, 1095)->setText(QStringLiteral("Renamed"));
        PressOk(d);
    });
    // The item travels as a bare pointer in the value map, which holds no reference to it, so it
    // must outlive the run.
    const DialogResult result =
        lib.dialogs.Run(kDialogEditTag, nullptr, {{QStringLiteral("item"), QVariant::fromValue(static_cast<void*>(&tag.item))}});
    EXPECT_EQ(result.button, 1);
    EXPECT_EQ(lib.Log({"SetItem"}), Calls({"SetItem"}));
    ASSERT_FALSE(tag.written.empty());
    EXPECT_EQ(tag.written[0].second, QStringLiteral("Renamed"));
    // Any reference the dialog took on the item is given back by the time Run returns.
    EXPECT_EQ(tag.item.References(), 0);
    // Without an item nothing opens.
    EXPECT_EQ(lib.dialogs.Run(kDialogEditTag, nullptr, {}).button, 2);
}

// Reports success without opening anything, so a test run never starts a browser.
class NullUrls final : public IUrlOpener {
public:
    bool OpenUrl(const QString&) override { return true; }
    bool OpenHelpPage(const QString&) override { return true; }
};

// ---- the library pane with the real dialogs

// Three library items in the pane, the dialogs registered as the program registers them.
class LibraryPane : public ::testing::Test {
protected:
    // Builds the pane on top of a manager that gets the fake engine. Failures are reported with
    // EXPECT because the ASSERT macros return from the function, which a constructor does not
    // allow.
    LibraryPane()
    {
        EXPECT_EQ(OpenSettingsKey(u"Corvantide Sprint Library Pane Dialog Tests"), 0);
        lib.engine.Register(IID_ICatDisplayItemMgr, static_cast<ICatDisplayItemMgr*>(&view));
        lib.engine.Register(IID_IMixManager, static_cast<IMixManager*>(&mix));
        for (int i = 0; i < 3; ++i) {
            auto& item = items.emplace_back(std::make_unique<TagItem>(lib.engine.Log()));
            // Replaces the fixed id of TagItem so that the three rows have ids 10, 11 and 12. Each
            // item sits behind a pointer because its callbacks hold its address, which a growing
            // vector of plain objects would change.
            item->item.onGetId = [i](unsigned long* id) { return *id = 10 + unsigned(i), S_OK; };
        }
        view.onGetCount = [this](LONG* count) { return *count = LONG(items.size()), S_OK; };
        // Returns an added reference, as COM out parameters do, so the caller has to release it.
        // The destructor's counts check that the pane does.
        view.onGetItemAt = [this](LONG row, ICatDisplayItem** out) {
            if (row < 0 || size_t(row) >= items.size())
                return E_FAIL;
            *out = &items[size_t(row)]->item;
            (*out)->AddRef();
            return S_OK;
        };
        // Looks up by position, id minus 10, and does not ask the item. A test that gives an item
        // another id therefore cannot find it here under the new one.
        view.onGetItemById = [this](ULONG id, ICatDisplayItem** out) {
            if (id < 10 || id >= 10 + items.size())
                return E_FAIL;
            *out = &items[id - 10]->item;
            (*out)->AddRef();
            return S_OK;
        };
        lib.previewer.answers["GetItem"] = S_FALSE;
        lib.categories.onGetActiveCategory = [](ULONG* id) { return *id = 0, S_OK; };
        mgr = std::make_unique<CCvEngineMgr>(lib.prompts, urls, lib.dialogs, [this] { return static_cast<ICvEngine*>(&lib.engine); });
        int error = -1;
        EXPECT_TRUE(mgr->CreateEngine(nullptr, &error, FALSE));
        pane = std::make_unique<CCatalogWindow>();
        pane->SetEngineMgr(mgr.get());
        pane->resize(500, 400);
        pane->show();
        pane->Initialize();
        // Delivered by hand in place of the engine's notification, after the pane has its manager
        // and is initialised.
        pane->OnUiUpdate(UIUPDATE_CATDISPLAY_RESET, 0);
        // Drops everything logged during the set-up, so tests see only the calls their own
        // commands cause.
        lib.engine.Log().Clear();
    }
    // The pane goes first because it was given a pointer to the manager. Only with both gone must
    // all references to the view and the items be back at zero.
    ~LibraryPane() override
    {
        pane.reset();
        mgr.reset();
        EXPECT_EQ(view.References(), 0);
        for (const auto& item : items)
            EXPECT_EQ(item->item.References(), 0);
    }
    // Takes zero-based rows, both inclusive: Select(0, 1) selects the items with ids 10 and 11.
    // SelectRange is given the end row first.
    void Select(int first, int last) { pane->LibraryList().SelectRange(last, first, FALSE); }

    // Declared first, so the folders are set up before any other member is built and outlast them
    // all.
    FrontEndFolders folders{"library-pane-dialogs"};
    Library lib;
    FakeCatDisplayItemMgr view{lib.engine.Log()};
    FakeMixManager mix{lib.engine.Log()};
    std::vector<std::unique_ptr<TagItem>> items;
    NullUrls urls;
    std::unique_ptr<CCvEngineMgr> mgr;
    std::unique_ptr<CCatalogWindow> pane;
};

// repeat and deleteFile are written to the settings before the command runs; dialog says whether
// the user must still be asked.
struct StoredDeleteCase {
    const char* name;
    bool repeat;
    bool deleteFile;
    bool dialog;  // the dialog is shown (preset to deleteFile, OK pressed)
};

class LibraryPaneDelete : public LibraryPane, public ::testing::WithParamInterface<StoredDeleteCase> {};

// The stored repeat flag decides whether the dialog appears, and the stored file choice is used
// either way: as its preset or directly as the answer.
TEST_P(LibraryPaneDelete, FollowsTheStoredChoice)
{
    const StoredDeleteCase& c = GetParam();
    ASSERT_EQ(WriteSettingBool(u"Catalog Delete Repeat", c.repeat), 0);
    ASSERT_EQ(WriteSettingBool(u"Catalog Delete Music File", c.deleteFile), 0);
    std::vector<BOOL> removed;
    mix.onRemoveCatalogItems = [&removed](IItemIdList*, BOOL file) { return removed.push_back(file), S_OK; };
    // Starts as the opposite of the expected value, so a driver that never ran cannot pass the
    // comparison below.
    bool presetDelete = !c.deleteFile;
    // Queued for every row. Where no dialog is expected it stays unused, and the count of titles
    // shows that none opened.
    lib.prompts.drivers.push_back([&presetDelete](QDialog* d) {
        presetDelete = Control<QRadioButton>(d, 1024)->isChecked();
        PressOk(d);
    });
    Select(0, 1);
    pane->OnCommand(cmd::kEditClear);
    EXPECT_EQ(lib.prompts.modalTitles.size(), c.dialog ? 1u : 0u);
    if (c.dialog)
        EXPECT_EQ(presetDelete, c.deleteFile);
    // Comparing the whole vector also proves that one command removes the two selected rows in a
    // single call.
    EXPECT_EQ(removed, std::vector<BOOL>{c.deleteFile ? TRUE : FALSE});
}

INSTANTIATE_TEST_SUITE_P(States, LibraryPaneDelete,
                         ::testing::Values(StoredDeleteCase{"AskKeep", false, false, true},
                                           StoredDeleteCase{"AskDelete", false, true, true},
                                           StoredDeleteCase{"RepeatKeep", true, false, false},
                                           StoredDeleteCase{"RepeatDelete", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Add to Category and New Category both act on the pane's selection, and they run one after the
// other on the same two rows.
TEST_F(LibraryPane, CategoryCommandsUseTheDialogsWithTheSelection)
{
    ServeCategories(lib.categories);
    std::vector<std::pair<std::vector<LONG>, ULONG>> added;
    lib.categories.onAddItemsToCategory = [&added](IItemIdList* ids, ULONG id) {
        return added.emplace_back(Ids(ids), id), S_OK;
    };
    lib.categories.onCreateCategory = [](const CCVString&, ULONG* id) { return *id = 21, S_OK; };
    // Gives the second row the id that ServeCategories marks, so a marked Ambient in the list
    // shows that the selection reached the category manager.
    items[1]->item.onGetId = [](unsigned long* id) { return *id = 502, S_OK; };
    Select(0, 1);
    QStringList shown;
    lib.prompts.drivers.push_back([&shown](QDialog* d) {
        auto* list = Control<QListWidget>(d, 1180);
        shown = Texts(list);
        list->setCurrentRow(1);  // "Jazz"
        PressOk(d);
    });
    pane->OnCommand(catalog_cmd::kAddToCategory);
    lib.prompts.drivers.push_back([](QDialog* d) {
        QTest::keyClicks(Control<QLineEdit>(d, 1178), QStringLiteral("x"));
        PressOk(d);
    });
    pane->OnCommand(catalog_cmd::kNewCategory);
    EXPECT_EQ(lib.prompts.modalTitles, QStringList({QStringLiteral("Add to Category"), QStringLiteral("Add Category to Catalog")}));
    EXPECT_EQ(shown.value(0), QStringLiteral("Ambient - *")) << "the selection is what the category manager marks";
    // Jazz is row 1 with id 4, and 21 is the id handed out for the new category. Creating a
    // category from the pane thus also puts the selected items in it.
    EXPECT_EQ(added, (std::vector<std::pair<std::vector<LONG>, ULONG>>{{{10, 502}, 4}, {{10, 502}, 21}}));
}

// The same edit is made twice, first cancelled and then confirmed. Only the confirmed one may
// write the fields and commit the item, and it commits once.
TEST_F(LibraryPane, EditTagCommitsOnlyAfterOk)
{
    int commits = 0;
    view.onCommitItem = [&commits](ICatDisplayItem*) { return ++commits, S_OK; };
    Select(0, 0);
    lib.prompts.drivers.push_back([](QDialog* d) {
        Control<QLineEdit>(d, 1095)->setText(QStringLiteral("Renamed"));
        PressCancel(d);
    });
    pane->OnCommand(catalog_cmd::kEditTag);
    EXPECT_EQ(commits, 0);
    EXPECT_TRUE(items[0]->written.empty());
    lib.prompts.drivers.push_back([](QDialog* d) {
        Control<QLineEdit>(d, 1095)->setText(QStringLiteral("Renamed"));
        PressOk(d);
    });
    pane->OnCommand(catalog_cmd::kEditTag);
    EXPECT_EQ(commits, 1);
    ASSERT_FALSE(items[0]->written.empty());
    EXPECT_EQ(items[0]->written[0].second, QStringLiteral("Renamed"));
    EXPECT_EQ(lib.prompts.modalTitles, QStringList({QStringLiteral("Edit Tag"), QStringLiteral("Edit Tag")}));
}

// ---- the frame's engine tick while the prompt is open

// The fake engine, except that it keeps the attached missing-file dialog and asks it for one
// file while it opens a playlist, as the file mapper does.
class AskingEngine final : public ICvEngine {
public:
    FakeEngine inner;
    // Set on attach and cleared on detach. No reference is taken, so whoever attached the callback
    // must keep it alive in between.
    IFindMusicFile* find = nullptr;
    CCVString newPath;
    // Starts as a failure code that differs from both found and skipped, so a test can tell
    // whether the question was asked at all.
    HRESULT answer = E_FAIL;

    // The inner engine answers first. For IUnknown and ICvEngine the pointer is then replaced by
    // this object, since callers would otherwise talk to the inner engine and bypass the
    // overridden OpenPlayList. Other interfaces are passed through as registered.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        const HRESULT hr = inner.QueryInterface(riid, ppv);
        if (hr == S_OK && (riid == IID_IUnknown || riid == IID_ICvEngine))
            *ppv = static_cast<ICvEngine*>(this);
        return hr;
    }
    // The fixture owns this object as a member, so the counts are constant and Release never
    // destroys it.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Initialize(HWND frame, IUnknown* video, int logging) override { return inner.Initialize(frame, video, logging); }
    HRESULT ShutDown() override { return inner.ShutDown(); }
    HRESULT OpenPlayList(const CCVString& path, int append, ULONG* version, ULONG* warnings) override
    {
        // Marks the start of the open in the log. The inner engine logs its own entry after the
        // question, so whatever the frame does during the prompt would show up between the two.
        inner.Log().Add("OpenPlayList begins");
        if (find) {
            // Each open starts a new batch, so a choice remembered from an earlier one does not
            // answer for this file.
            find->ResetChoice();
            CCVString second;
            // Returns only after the prompt and any file dialog have closed, so the whole exchange
            // happens inside the engine's call.
            answer = find->LocateFile(CCVString(u"/gone/moved.mp3"), &second, &newPath);
        }
        return inner.OpenPlayList(path, append, version, warnings);
    }
    HRESULT SavePlayList(const CCVString& path, int copy) override { return inner.SavePlayList(path, copy); }
    HRESULT RecoverPreviousSession() override { return inner.RecoverPreviousSession(); }
    HRESULT ClearPlayList() override { return inner.ClearPlayList(); }
    HRESULT AttachIFindMusicFile(IFindMusicFile* callback) override
    {
        find = callback;
        return inner.AttachIFindMusicFile(callback);
    }
    HRESULT DetachIFindMusicFile() override
    {
        find = nullptr;
        return inner.DetachIFindMusicFile();
    }
    HRESULT CreateCatDisplayItemMgr(ICatDisplayItemMgr** view) override { return inner.CreateCatDisplayItemMgr(view); }
    HRESULT TestFtpConnection(const CCVString& a, const CCVString& b, const CCVString& c, const CCVString& d,
                              ULONG* e) override
    {
        return inner.TestFtpConnection(a, b, c, d, e);
    }
    HRESULT UpdateEngine() override { return inner.UpdateEngine(); }
};

class FrameWithPrompt : public ::testing::Test {
protected:
    // Sets up a complete frame over the asking engine. The dialogs are registered before the frame
    // is created, and start-up calls are cleared from the log at the end.
    FrameWithPrompt()
    {
        EXPECT_EQ(OpenSettingsKey(u"Corvantide Sprint Library Dialog Tests"), 0);
        engine.inner.Register(IID_ICatDisplayItemMgr, static_cast<ICatDisplayItemMgr*>(&view));
        engine.inner.Register(IID_ICategoryManager, static_cast<ICategoryManager*>(&categories));
        view.Attach(IID_IUiUpdateQueue, static_cast<IUiUpdateQueue*>(&queue));
        // Answers that no message is there. A tick then makes a single GetMessageW call, which is
        // the count the tests expect.
        queue.answers["GetMessageW"] = S_FALSE;
        RegisterLibraryDialogs(dialogs, [this]() -> IUnknown* { return &engine; }, prompts, clock);
        FrontEndServices services{prompts, urls, dialogs, sounds, clock, router, recent,
                                  [this] { return static_cast<ICvEngine*>(&engine); },
                                  QCoreApplication::applicationDirPath()};
        frame = std::make_unique<CFrameWindow>(services);
        EXPECT_TRUE(frame->CreateFrame());
        frame->InitMenusAndTimer();
        engine.inner.Log().Clear();
    }
    // The frame is taken down while the engine, the fakes and the services it refers to still
    // exist.
    ~FrameWithPrompt() override { frame.reset(); }

    // The engine's calls that tick or drain it, and the playlist's open, in order.
    Calls EngineWork()
    {
        Calls out;
        // The last condition is a prefix test, so it keeps both "OpenPlayList begins" and
        // "OpenPlayList".
        for (const std::string& call : engine.inner.Log().Calls())
            if (call == "UpdateEngine" || call == "GetMessageW" || call.rfind("OpenPlayList", 0) == 0)
                out.push_back(call);
        return out;
    }

    FrontEndFolders folders{"library-dialogs-frame"};
    AskingEngine engine;
    FakeCatDisplayItemMgr view{engine.inner.Log()};
    FakeUiUpdateQueue queue{engine.inner.Log()};
    FakeCategoryManager categories{engine.inner.Log()};
    DrivenPrompts prompts;
    NullUrls urls;
    DialogFactory dialogs;
    SilentSoundPlayer sounds;
    ManualClock clock;
    CommandRouter router;
    CRecentFileListX recent;
    std::unique_ptr<CFrameWindow> frame;
};

// Opening a playlist keeps the engine busy inside its own call while the prompt runs. A tick at
// that moment must not call into it again, yet the pane still has to be able to repaint.
TEST_F(FrameWithPrompt, TheTickLeavesTheEngineAloneWhileThePromptAndItsFileDialogRun)
{
    // The frame has to attach its finder while it is being set up; without that the engine would
    // never ask.
    ASSERT_NE(engine.find, nullptr);
    // The 25 ms timer fires inside the prompt's and the file dialog's modal loops: here each
    // of them ticks the frame once, as the timer would.
    int repaints = 0;
    prompts.drivers.push_back([&](QDialog* d) {
        frame->EngineTick();
        // repaint draws at once instead of queueing the update, so the painting really happens
        // while the engine is inside its call.
        frame->CatalogPane()->repaint();
        ++repaints;
        Click(d, kFindOptionBrowse);
        PressOk(d);
    });
    // The second tick comes one level deeper, while the open-file dialog runs.
    prompts.onFileDialog = [&] { frame->EngineTick(); };
    EXPECT_EQ(frame->OpenPlaylistFile(QStringLiteral("/lists/moved.m3u")), S_OK);
    EXPECT_EQ(engine.answer, S_FALSE);  // nothing chosen in the file dialog
    // Shows that the driver ran, without which the unchanged call list below would prove nothing.
    EXPECT_EQ(repaints, 1);
    EXPECT_EQ(prompts.fileRequests.size(), 1u);
    // Two ticks have fired by now, and neither UpdateEngine nor GetMessageW may stand between the
    // two entries or after them.
    EXPECT_EQ(EngineWork(), Calls({"OpenPlayList begins", "OpenPlayList"}));

    // After the prompt the tick drives the engine again.
    frame->EngineTick();
    EXPECT_EQ(EngineWork(), Calls({"OpenPlayList begins", "OpenPlayList", "UpdateEngine", "GetMessageW"}));
}

// A skipped file is not an error for the playlist: the engine gets S_FALSE for it and the open
// itself still succeeds.
TEST_F(FrameWithPrompt, SkipLeavesTheFileOutAndTheOpenGoesOn)
{
    prompts.drivers.push_back([](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Unable to Find File"));
        PressOk(d);  // Skip this file
    });
    EXPECT_EQ(frame->OpenPlaylistFile(QStringLiteral("/lists/moved.m3u")), S_OK);
    EXPECT_EQ(engine.answer, S_FALSE);
    EXPECT_TRUE(prompts.fileRequests.empty());
    EXPECT_EQ(EngineWork(), Calls({"OpenPlayList begins", "OpenPlayList"}));
}

// modals holds the expected window titles joined by a bar, and fileDialog the title of the
// open-file dialog, empty when none may appear.
struct FrameAddCase {
    const char* name;
    int click;  // 0: OK only
    const char* modals;
    const char* fileDialog;
    int optionsPage;  // -1: the options did not open
};

class FrameAddFiles : public FrameWithPrompt, public ::testing::WithParamInterface<FrameAddCase> {};

// Follows the command past the first dialog: the folder choice leads to the folder browser, single
// files to the open-file dialog and watched folders to a page of the options.
TEST_P(FrameAddFiles, TheChoiceDecidesWhatIsAskedNext)
{
    const FrameAddCase& c = GetParam();
    int page = -1;
    // A stub for the options dialog that records the page asked for. A call without a page would
    // give 0, which differs both from the -1 of no call and from the expected 1.
    dialogs.Register(QStringLiteral("Options"), [&page](QWidget*, const QVariantMap& values) {
        page = values.value(QStringLiteral("page"), 0).toInt();
        return DialogResult{};
    });
    prompts.drivers.push_back([&c](QDialog* d) {
        if (c.click)
            Click(d, c.click);
        PressOk(d);
    });
    // Needed only by the folder row; in the others it stays queued, and the joined titles show
    // that no second modal dialog appeared.
    prompts.drivers.push_back([](QDialog* d) { d->reject(); });  // the folder browser
    frame->OnCommand(frame_cmd::kAddFilesToLibrary);
    EXPECT_EQ(prompts.modalTitles.join(QLatin1Char('|')), QString::fromUtf8(c.modals));
    EXPECT_EQ(prompts.fileRequests.empty() ? QString() : prompts.fileRequests[0].title, QString::fromUtf8(c.fileDialog));
    EXPECT_EQ(page, c.optionsPage);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, FrameAddFiles,
    ::testing::Values(
        FrameAddCase{"Folder", 0, "Add Music Files To The Library|Add Folder and Sub folders to the Library", "", -1},
        FrameAddCase{"SingleFile", 1002, "Add Music Files To The Library", "Add Music Files to the Library", -1},
        FrameAddCase{"WatchedFolders", 1003, "Add Music Files To The Library", "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The frame's command goes through the same dialog as the earlier test, but with the last entry
// chosen. Index 2 after sorting is Rock with id 3, so the id passed on has to follow the changed
// selection.
TEST_F(FrameWithPrompt, DeleteCategoryCommandDeletesWhatTheDialogChose)
{
    ServeCategories(categories);
    std::vector<ULONG> deleted;
    categories.onDeleteCategory = [&deleted](ULONG id) { return deleted.push_back(id), S_OK; };
    prompts.drivers.push_back([](QDialog* d) {
        Control<QComboBox>(d, 1179)->setCurrentIndex(2);  // "Rock"
        PressOk(d);
    });
    frame->OnCommand(frame_cmd::kDeleteCategory);
    EXPECT_EQ(deleted, std::vector<ULONG>{3});
    EXPECT_EQ(categories.References(), 0);
}

// The command first asks for confirmation. Cancelling must not reach the catalog at all, while OK
// must start the job once.
TEST_F(FrameWithPrompt, CleanUpStartsOnlyAfterOk)
{
    FakeCatalog catalog{engine.inner.Log()};
    engine.inner.Register(IID_ICatalog, static_cast<ICatalog*>(&catalog));
    catalog.answers["StartLibraryCleanUp"] = E_FAIL;  // no job, so no progress dialog
    // Counts attempts in the log, so a start that fails, as set up here, still counts.
    const auto Starts = [this] {
        const auto& calls = engine.inner.Log().Calls();
        return std::count(calls.begin(), calls.end(), std::string("StartLibraryCleanUp"));
    };
    QString title;
    prompts.drivers.push_back([&title](QDialog* d) {
        title = d->windowTitle();
        PressCancel(d);
    });
    frame->OnCommand(frame_cmd::kCleanUpLibrary);
    EXPECT_EQ(title, QStringLiteral("Clean Up Library"));
    EXPECT_EQ(Starts(), 0);
    prompts.drivers.push_back([](QDialog* d) { PressOk(d); });
    frame->OnCommand(frame_cmd::kCleanUpLibrary);
    EXPECT_EQ(Starts(), 1);
    // The catalog is a local and is destroyed before the fixture, so the frame has to go first,
    // while the pointer registered with the engine is still valid.
    frame.reset();  // the frame's close still asks the engine for the catalog
}

}  // namespace
