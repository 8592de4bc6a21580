// The track settings dialog against a mix manager stand-in that keeps one track's key, blend
// word and style and hands out real edit copies, and the tweaks dialog against the catalog
// fake with a small preset store.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <QApplication>
#include <QtTest/QTest>

#include <map>
#include <string>
#include <vector>

#include "CTrackInfo.h"
#include "CTrackInfoPropDlg.h"
#include "CTrackPresetDlg.h"
#include "CTrackPresetListCtrl.h"
#include "CTrackPresetSaveAsDlg.h"
#include "EngineFakes.h"
#include "FakeEngine.h"
#include "ICatalog.h"
#include "TrackDialogs.h"

namespace {

// Finds a control by its numeric id, which the dialogs carry as the decimal text of the object
// name. A miss is recorded as a non-fatal failure, since an ASSERT cannot be used in a function
// that returns a value, and the null pointer still goes back to the caller.
template <typename T>
T* Control(QWidget& dialog, int id)
{
    T* control = dialog.findChild<T*>(QString::number(id));
    EXPECT_NE(control, nullptr) << "control " << id;
    return control;
}

// Reads the list from index 0 until GetAt answers something other than S_OK, so the end of the
// list is found without asking for a count.
std::vector<LONG> Ids(IItemIdList* list)
{
    std::vector<LONG> ids;
    LONG id = 0;
    for (LONG i = 0; list->GetAt(i, &id) == S_OK; ++i)
        ids.push_back(id);
    return ids;
}

// Bits of the style word given to an edit copy. An overlay track with beat sync is kOverlay |
// kBeatSync, that is 0x20000 + 0x2 = 0x20002.
constexpr DWORD kPrimary = 1u << 16;
constexpr DWORD kOverlay = 1u << 17;
constexpr DWORD kBeatSync = 1u << 1;
// The one track id for which MixTrack hands out an edit copy; any other id, such as 99, is
// refused.
constexpr LONG kTrack = 7;

// One track in a mix manager stand-in: edit copies carry the track's state, committing a copy
// writes it back and counts an undo step when asked to.
struct MixTrack {
    // The track's key and blend word just after one edit copy was written back, so a test can
    // follow each live change as well as the final state.
    struct Commit {
        float key;
        DWORD blend;
        BOOL undo;
    };

    // The engine must stay declared before the mix manager: members are built in declaration
    // order, and the mix manager's initializer already uses the engine's log.
    FakeEngine engine;
    FakeMixManager mix{engine.Log()};
    float key = 1.5f;
    DWORD blend = 0x401;  // beat slicer, eighth notes
    DWORD style = kPrimary;
    // Edit copies handed out and not yet released, by edit id. An entry owns one reference, and
    // the map has to be empty again when the test ends.
    std::map<LONG, CTrackInfo*> copies;
    // Edit ids count up from 100 and so differ from track id 7. A dialog that commits or releases
    // with the track id instead of the edit id finds no copy and gets E_FAIL.
    LONG nextEditId = 100;
    std::vector<Commit> commits;
    // Style changes go past the edit copies straight to the track, so they are logged here by call
    // name and id and are not written back into style.
    std::vector<std::string> styleCalls;

    MixTrack()
    {
        engine.Register(IID_IMixManager, &mix);
        // Each call makes a new copy of the track's current state under its own edit id, so the
        // copy a dialog opened with and one made later for a live change can exist side by side. A
        // refused id leaves the out pointer untouched.
        mix.onCreateEditTrack = [this](LONG trackId, CTrackInfo** out) {
            if (trackId != kTrack)
                return E_FAIL;
            auto* copy = new CTrackInfo;
            copy->SetKeyAdjustment(key);
            copy->SetBlendMode(blend);
            copy->SetStyleFlagsWord(style);
            copy->SetEditId(nextEditId++);
            copies[copy->GetEditIdValue()] = copy;  // the manager's reference
            // The second reference belongs to the caller. The copy therefore outlives the release
            // handler below for as long as the caller still holds it.
            copy->AddRef();
            *out = copy;
            return S_OK;
        };
        mix.onReleaseEditTrack = [this](ITrackEditItem* item) {
            // Stays -1 if the item gives no id. No copy has that id, so the lookup fails and
            // nothing is released.
            LONG editId = -1;
            item->GetEditId(&editId);
            auto it = copies.find(editId);
            if (it == copies.end())
                return E_FAIL;
            // Only the map's reference is dropped here; the reference handed to the caller has to
            // be released by the caller itself.
            it->second->Release();
            copies.erase(it);
            return S_OK;
        };
        // Writes key and blend back for the listed copies in order and stops at the first unknown
        // id, with the earlier ones already stored. Committing does not give a copy back: it stays
        // in the map until it is released separately.
        mix.onCommitEditTracks = [this](IItemIdList* ids, BOOL undo) {
            for (LONG editId : Ids(ids)) {
                auto it = copies.find(editId);
                if (it == copies.end())
                    return E_FAIL;
                key = it->second->GetKeyAdjustment();
                it->second->GetBlendMode(&blend);
                commits.push_back({key, blend, undo});
            }
            // S_FALSE is a success code but not S_OK, so the dialog has to cope with a commit that
            // succeeds without answering S_OK.
            return S_FALSE;
        };
        // Builds a handler that logs its name and the first id. The handler keeps only the name's
        // pointer, which works because the names passed in are string literals and live as long as
        // the program.
        auto styleCall = [this](const char* name) {
            return [this, name](IItemIdList* ids) {
                // The at(0) throws on an empty id list, so a style call without a track stops the
                // test instead of being logged with a made-up id.
                styleCalls.push_back(std::string(name) + " " + std::to_string(Ids(ids).at(0)));
                return S_OK;
            };
        };
        mix.onMakePrimaryTracks = styleCall("MakePrimaryTracks");
        mix.onMakeOverlayTracks = styleCall("MakeOverlayTracks");
        mix.onSetOverlayBeatSync = [this](IItemIdList* ids, BOOL sync) {
            styleCalls.push_back("SetOverlayBeatSync " + std::to_string(Ids(ids).at(0)) + " " + std::to_string(sync));
            return S_OK;
        };
    }
    // Checks the reference balance, so the dialog under test must be destroyed first. The tests
    // get this by declaring the dialog after the track or inside an inner block.
    ~MixTrack()
    {
        EXPECT_TRUE(copies.empty()) << "edit copies not given back";
        // Copies still in the map are reported above and then lose the map's reference.
        for (auto& [id, copy] : copies)
            copy->Release();
        EXPECT_EQ(mix.References(), 0);
    }
    int UndoSteps() const
    {
        int steps = 0;
        for (const Commit& commit : commits)
            steps += commit.undo ? 1 : 0;
        return steps;
    }
};

// Drives the dialog by direct calls, without showing it or running an event loop. It keeps a
// pointer to the track's engine and so must not outlive the MixTrack.
struct SettingsDialog {
    CTrackInfoPropDlg dialog;
    explicit SettingsDialog(MixTrack& track, LONG trackId = kTrack) : dialog(trackId, &track.engine)
    {
        // The title has to be set before OnInitDialog, because the tests expect to find it in
        // label 1096 once that call is done.
        dialog.m_title = QStringLiteral("Night Drive");
    }
    bool Init() { return dialog.OnInitDialog(); }
    // Setting the text from code does not emit editingFinished, so the handler that would follow
    // Enter or a focus change is called by hand.
    void TypeKey(const QString& text)
    {
        Control<QLineEdit>(dialog, 1168)->setText(text);
        dialog.OnKeyEditFinished();
    }
    QString KeyText() { return Control<QLineEdit>(dialog, 1168)->text(); }
};

}  // namespace

TEST(TrackSettingsDialog, ShowsTheTrackAsItWasWhenOpened)
{
    MixTrack track;
    // These values differ from MixTrack's defaults, so a control left on a default would show up.
    // The word 0x1001 is 0x1000 for a half note plus 1 for the beat slicer, and the key is shown
    // with three decimals.
    track.style = kOverlay | kBeatSync;
    track.key = -2.25f;
    track.blend = 0x1001;
    SettingsDialog s(track);
    ASSERT_TRUE(s.Init());
    CTrackInfoPropDlg& d = s.dialog;
    EXPECT_EQ(Control<QLabel>(d, 1096)->text(), QStringLiteral("Night Drive"));
    EXPECT_FALSE(Control<QRadioButton>(d, 1186)->isChecked());
    EXPECT_TRUE(Control<QRadioButton>(d, 1187)->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(d, 1189)->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(d, 1189)->isEnabled());
    EXPECT_EQ(s.KeyText(), QStringLiteral("-2.250"));
    EXPECT_EQ(Control<QComboBox>(d, 1104)->currentText(), QStringLiteral("Beat Slicer"));
    EXPECT_EQ(Control<QComboBox>(d, 1105)->currentText(), QStringLiteral("Half Note"));
    // Automatic plus the six note lengths from thirty-second to whole.
    EXPECT_EQ(Control<QComboBox>(d, 1105)->count(), 7);
    EXPECT_TRUE(Control<QComboBox>(d, 1105)->isEnabled());
    EXPECT_TRUE(track.commits.empty()) << "opening changes nothing";
}

// Track 99 gets no edit copy, so OnInitDialog returns false and the combo box stays empty. Typing
// a key and pressing OK must still work as calls but reach neither the commit nor the style
// handlers.
TEST(TrackSettingsDialog, WithoutAnEditCopyShowsNothingAndChangesNothing)
{
    MixTrack track;
    {
        SettingsDialog s(track, 99);
        EXPECT_FALSE(s.Init());
        EXPECT_EQ(Control<QComboBox>(s.dialog, 1104)->count(), 0);
        s.TypeKey(QStringLiteral("3"));
        s.dialog.accept();
    }
    EXPECT_TRUE(track.commits.empty());
    EXPECT_TRUE(track.styleCalls.empty());
}

// The number at the start of the text counts and the rest is dropped, so "2,5" gives 2 whatever
// the locale. Finite values are limited to -12 to 12. Text without a number, "nan" and "1e999",
// which is too large for a double, give 0 rather than the nearest limit.
TEST(TrackSettingsDialog, TypedKeyIsReadAsANumberAndLimitedToAnOctave)
{
    struct Case {
        const char* typed;
        float stored;
        const char* shown;
    };
    const Case cases[] = {
        {"20", 12.0f, "12.000"},   {"-15", -12.0f, "-12.000"}, {"nan", 0.0f, "0.000"},
        {"3.5", 3.5f, "3.500"},    {"12", 12.0f, "12.000"},    {"-12.001", -12.0f, "-12.000"},
        {"2,5", 2.0f, "2.000"},    {"abc", 0.0f, "0.000"},     {"1e999", 0.0f, "0.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A new track for each case, so the commit list starts empty and the key starts at 1.5,
        // which is none of the expected results.
        MixTrack track;
        {
            SettingsDialog s(track);
            ASSERT_TRUE(s.Init());
            s.TypeKey(QString::fromLatin1(c.typed));
            EXPECT_EQ(s.KeyText(), QString::fromLatin1(c.shown));
            // One typed value makes one commit, even when the limit changes the number and the
            // dialog rewrites the text in the field.
            ASSERT_EQ(track.commits.size(), 1u);
            EXPECT_FLOAT_EQ(track.commits[0].key, c.stored);
            EXPECT_FALSE(track.commits[0].undo) << "a live change is no undo step";
            // The copy that remains is the one the dialog took when it opened; it goes back when
            // the dialog is destroyed, and MixTrack's destructor checks that.
            EXPECT_EQ(track.copies.size(), 1u) << "the live copy is given back at once";
        }
    }
}

TEST(TrackSettingsDialog, SpinStepsMoveTheKeyWithinTheLimit)
{
    MixTrack track;
    track.key = 11.5f;
    SettingsDialog s(track);
    ASSERT_TRUE(s.Init());
    // The delta counts downwards, as an up-down control reports it: -1 raises the key by one. From
    // 11.5 that would be 12.5, which the limit turns into 12.
    s.dialog.OnKeySpin(-1);  // one step up
    EXPECT_EQ(s.KeyText(), QStringLiteral("12.000"));
    EXPECT_FLOAT_EQ(track.key, 12.0f);
    // Counts from the limited value and not from the unlimited sum: 12 - 2 = 10.
    s.dialog.OnKeySpin(2);  // two steps down
    EXPECT_FLOAT_EQ(track.key, 10.0f);
    // The arrows of the up-down control are one step each.
    Control<QSpinBox>(s.dialog, 1169)->stepUp();
    EXPECT_FLOAT_EQ(track.key, 11.0f);
    // The spin box only supplies steps and is back at 0 after each one; the key itself lives in
    // the edit field and the track.
    EXPECT_EQ(Control<QSpinBox>(s.dialog, 1169)->value(), 0);
    s.dialog.reject();
}

TEST(TrackSettingsDialog, TurntableStyleDisablesSliceAndKeyAndStoresFour)
{
    MixTrack track;
    SettingsDialog s(track);
    ASSERT_TRUE(s.Init());
    auto* blend = Control<QComboBox>(s.dialog, 1104);
    // Choosing the entry by its text keeps the test independent of the list order. The index
    // change emits the signal, so the dialog reacts as it does to a user's choice.
    blend->setCurrentIndex(blend->findText(QStringLiteral("Turntable Style")));
    EXPECT_FALSE(Control<QComboBox>(s.dialog, 1105)->isEnabled());
    EXPECT_FALSE(Control<QLineEdit>(s.dialog, 1168)->isEnabled());
    EXPECT_FALSE(Control<QSpinBox>(s.dialog, 1169)->isEnabled());
    ASSERT_EQ(track.commits.size(), 1u);
    // Turntable Style is stored as the bare word 4: the eighth-note bit 0x400 that was set before
    // is gone.
    EXPECT_EQ(track.commits[0].blend, 4u);
    EXPECT_FALSE(track.commits[0].undo);

    blend->setCurrentIndex(blend->findText(QStringLiteral("Beat Slicer")));
    EXPECT_TRUE(Control<QComboBox>(s.dialog, 1105)->isEnabled());
    // The slice box kept its eighth-note entry while it was disabled, so switching back gives
    // 0x400 + 1 again without a new choice.
    EXPECT_EQ(track.blend, 0x401u) << "beat slicing stores the slice size's word";
    auto* slice = Control<QComboBox>(s.dialog, 1105);
    slice->setCurrentIndex(slice->findText(QStringLiteral("Thirty-second Note")));
    // A thirty-second note is 0x100, and the beat slicer's 1 is added to it.
    EXPECT_EQ(track.blend, 0x101u);
    slice->setCurrentIndex(slice->findText(QStringLiteral("Automatic")));
    // Automatic adds no slice bit, which leaves only the 1 of the beat slicer.
    EXPECT_EQ(track.blend, 1u);
    s.dialog.reject();
}

// The slice size is one bit that doubles with the note length, from 0x100 for a thirty-second to
// 0x2000 for a whole note, on top of the low 1. So 0x801 is a quarter note. The words 0 and 1 open
// alike, and 4 has no slice, so that box shows Automatic and is disabled.
TEST(TrackSettingsDialog, OpensOnTheStoredBlendWord)
{
    struct Case {
        DWORD word;
        const char* blend;
        const char* slice;
        bool sliceEnabled;
    };
    const Case cases[] = {
        {0, "Beat Slicer", "Automatic", true},          {1, "Beat Slicer", "Automatic", true},
        {0x201, "Beat Slicer", "Sixteenth Note", true}, {0x2001, "Beat Slicer", "Whole Note", true},
        {0x801, "Beat Slicer", "Quarter Note", true},   {4, "Turntable Style", "Automatic", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        MixTrack track;
        track.blend = c.word;
        SettingsDialog s(track);
        ASSERT_TRUE(s.Init());
        EXPECT_EQ(Control<QComboBox>(s.dialog, 1104)->currentText(), QString::fromLatin1(c.blend));
        EXPECT_EQ(Control<QComboBox>(s.dialog, 1105)->currentText(), QString::fromLatin1(c.slice));
        EXPECT_EQ(Control<QComboBox>(s.dialog, 1105)->isEnabled(), c.sliceEnabled);
        // Filling and preselecting the combo boxes while opening must not count as a user's
        // change, or merely opening the dialog would commit.
        EXPECT_TRUE(track.commits.empty());
    }
}

// OK commits once with undo even when nothing was touched, and the key and blend stay as they
// were. Style calls are made only for what differs from the opening state.
TEST(TrackSettingsDialog, OkLeavesOneUndoStepAndChangesOnlyTheChangedStyle)
{
    struct Case {
        const char* name;
        DWORD style;
        int click;        // 0 none, 1186 or 1187
        bool toggleSync;
        std::vector<std::string> calls;
    };
    // Style calls are expected with the track id 7, not with an edit id from 100 upwards.
    const std::string t = std::to_string(kTrack);
    // A track becomes an overlay before its beat sync is set, so the order of the two calls
    // matters in the sixth case. In the last case the box is toggled from code although it is
    // disabled, and for a primary track that must lead to no call.
    const Case cases[] = {
        {"nothing changed", kPrimary, 0, false, {}},
        {"primary to overlay", kPrimary, 1187, false, {"MakeOverlayTracks " + t}},
        {"overlay to primary", kOverlay, 1186, false, {"MakePrimaryTracks " + t}},
        {"beat sync on", kOverlay, 0, true, {"SetOverlayBeatSync " + t + " 1"}},
        {"beat sync off", kOverlay | kBeatSync, 0, true, {"SetOverlayBeatSync " + t + " 0"}},
        {"to overlay with sync", kPrimary, 1187, true, {"MakeOverlayTracks " + t, "SetOverlayBeatSync " + t + " 1"}},
        {"sync box of a primary track", kPrimary | kBeatSync, 0, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixTrack track;
        track.style = c.style;
        {
            SettingsDialog s(track);
            ASSERT_TRUE(s.Init());
            if (c.click)
                Control<QRadioButton>(s.dialog, c.click)->click();
            auto* sync = Control<QCheckBox>(s.dialog, 1189);
            // Beat sync applies to overlays only, so the box has to follow the radio button at
            // once and not wait for OK.
            EXPECT_EQ(sync->isEnabled(), Control<QRadioButton>(s.dialog, 1187)->isChecked());
            if (c.toggleSync)
                sync->setChecked(!sync->isChecked());
            s.dialog.accept();
        }
        EXPECT_EQ(track.UndoSteps(), 1);
        ASSERT_EQ(track.commits.size(), 1u);
        EXPECT_FLOAT_EQ(track.commits[0].key, 1.5f);
        EXPECT_EQ(track.commits[0].blend, 0x401u);
        EXPECT_EQ(track.styleCalls, c.calls);
    }
}

TEST(TrackSettingsDialog, OkAfterLiveChangesRecordsThemAsOneUndoStep)
{
    MixTrack track;
    {
        SettingsDialog s(track);
        ASSERT_TRUE(s.Init());
        s.TypeKey(QStringLiteral("4"));
        auto* slice = Control<QComboBox>(s.dialog, 1105);
        slice->setCurrentIndex(slice->findText(QStringLiteral("Quarter Note")));
        s.dialog.accept();
    }
    // One commit each for the key and the slice size, both without undo, and a third from OK with
    // undo. That last one makes the whole session a single step.
    ASSERT_EQ(track.commits.size(), 3u);
    EXPECT_EQ(track.UndoSteps(), 1);
    EXPECT_TRUE(track.commits.back().undo);
    EXPECT_FLOAT_EQ(track.key, 4.0f);
    EXPECT_EQ(track.blend, 0x801u);
}

// Live changes have already reached the track when Cancel is pressed, so the dialog has to commit
// the opening values, 1.5 and 0x401, once more. That commit is no undo step either.
TEST(TrackSettingsDialog, CancelRestoresTheOpeningStateOnlyAfterALiveChange)
{
    MixTrack track;
    {
        SettingsDialog s(track);
        ASSERT_TRUE(s.Init());
        s.TypeKey(QStringLiteral("-5"));
        auto* blend = Control<QComboBox>(s.dialog, 1104);
        blend->setCurrentIndex(blend->findText(QStringLiteral("Turntable Style")));
        EXPECT_FLOAT_EQ(track.key, -5.0f);
        EXPECT_EQ(track.blend, 4u);
        s.dialog.reject();
    }
    EXPECT_FLOAT_EQ(track.key, 1.5f);
    EXPECT_EQ(track.blend, 0x401u);
    EXPECT_EQ(track.UndoSteps(), 0);

    // Without a change, Cancel commits nothing: whatever the engine did to the track while the
    // dialog was open (an analysis applied) stays.
    MixTrack quiet;
    {
        SettingsDialog s(quiet);
        ASSERT_TRUE(s.Init());
        // Written straight into the track, past the dialog. Committing the opening copy on Cancel
        // would put the key back to 1.5.
        quiet.key = 3.0f;  // the engine changes the track meanwhile
        s.dialog.reject();
    }
    EXPECT_TRUE(quiet.commits.empty());
    EXPECT_FLOAT_EQ(quiet.key, 3.0f);
}

TEST(TrackSettingsDialog, RunsThroughTheDialogSeam)
{
    MixTrack track;
    DialogFactory factory;
    RegisterTrackDialogs(factory, [&]() -> IUnknown* { return &track.engine; });
    QString shownTitle;
    // Run blocks in the dialog's own event loop, so the closing step must be queued beforehand; it
    // fires once that loop is running and finds the dialog among the visible top-level windows.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<CTrackInfoPropDlg*>(w); d && d->isVisible()) {
                shownTitle = Control<QLabel>(*d, 1096)->text();
                d->accept();
            }
        }
    });
    const DialogResult result = factory.Run(kDialogTrackSettings, nullptr,
        {{QStringLiteral("trackId"), qlonglong(kTrack)}, {QStringLiteral("title"), QStringLiteral("Low Tide")}});
    // The button result is 1 for OK and 2 for Cancel.
    EXPECT_EQ(result.button, 1);
    EXPECT_EQ(shownTitle, QStringLiteral("Low Tide"));
    EXPECT_EQ(track.UndoSteps(), 1);

    DialogFactory noEngine;
    RegisterTrackDialogs(noEngine, [] { return static_cast<IUnknown*>(nullptr); });
    // No timer is set to close a dialog here, so without an engine Run has to return the Cancel
    // result by itself.
    EXPECT_EQ(noEngine.Run(kDialogTrackSettings, nullptr, {}).button, 2);
}

namespace {

// The one library item the display item manager knows. It differs from track id 7, so a mix-up of
// the two ids is noticed.
constexpr LONG kItem = 42;

QString Q(const CCVString& text)
{
    return QString::fromUtf16(text.GetText(), text.GetLength());
}

// The catalog's preset store of one library item, with the mix manager and the display item
// reached through the catalog object as the engine's parts share one outer object.
struct PresetStore {
    FakeEngine engine;
    FakeCatalog catalog{engine.Log()};
    FakeMixManager mix{engine.Log()};
    FakeCatDisplayItemMgr items{engine.Log()};
    FakeCatDisplayItem item{engine.Log()};
    // Names of user and built-in presets alike. The built-in ids are negative, for example -16 for
    // Beatmix and -15 for Simple.
    std::map<LONG, QString> names = {
        {5, QStringLiteral("Club")},
        {9, QStringLiteral("Radio Edit")},
        {TRACKPRESET_BUILTIN_BEATMIX, QStringLiteral("Preset - Beatmix")},
        {TRACKPRESET_BUILTIN_SIMPLE, QStringLiteral("Preset - Simple")},
        {TRACKPRESET_BUILTIN_NO_TRANSITION, QStringLiteral("Preset - No Transition")},
    };
    // Only the user's presets are kept here; the built-in ones are appended whenever the ids are
    // asked for.
    std::vector<LONG> stored = {5, 9};
    LONG storedDefault = 9;
    QString artist = QStringLiteral("The Tides");
    // Logs only calls that change or load something, in order. Reads are left out, so a test can
    // compare the whole list with what it expects.
    std::vector<std::string> calls;
    HRESULT saveAsResult = S_OK;

    PresetStore()
    {
        catalog.Attach(IID_IMixManager, &mix);
        catalog.Attach(IID_ICatDisplayItemMgr, &items);
        items.onGetItemById = [this](ULONG id, ICatDisplayItem** out) {
            if (id != ULONG(kItem))
                return E_FAIL;
            // The reference belongs to the caller, and the destructor checks that it was given
            // back.
            item.AddRef();
            *out = &item;
            return S_OK;
        };
        item.onGetFieldText = [this](unsigned long field, CCVString* text) {
            // Field 1 is the title and field 3 the artist; other fields are empty.
            const QString value = field == 1 ? QStringLiteral("Low Tide") : field == 3 ? artist : QString();
            *text = CCVString(reinterpret_cast<const WCHAR*>(value.utf16()));
            return 1;
        };
        // Ids come as 5, 9 and then the built-in ones, which is not alphabetical, so the order
        // seen in the dialog is the dialog's own sorting.
        catalog.onGetTrackPresetIds = [this](ULONG, IItemIdList* ids) {
            for (LONG id : stored)
                ids->Add(id);
            for (LONG id : {TRACKPRESET_BUILTIN_BEATMIX, TRACKPRESET_BUILTIN_SIMPLE, TRACKPRESET_BUILTIN_NO_TRANSITION})
                ids->Add(id);
            return S_OK;
        };
        catalog.onGetDefaultTrackPresetId = [this](ULONG, LONG* id) {
            *id = storedDefault;
            return S_OK;
        };
        catalog.onGetTrackPresetName = [this](LONG id, CCVString* name) {
            auto it = names.find(id);
            if (it == names.end())
                return E_FAIL;
            *name = CCVString(reinterpret_cast<const WCHAR*>(it->second.utf16()));
            return S_OK;
        };
        // The stored default is not touched, even if the deleted preset was the default.
        catalog.onDeleteTrackPreset = [this](LONG id) {
            calls.push_back("DeleteTrackPreset " + std::to_string(id));
            names.erase(id);
            std::erase(stored, id);
            return S_OK;
        };
        catalog.onRenameTrackPreset = [this](LONG id, const CCVString& name) {
            calls.push_back("RenameTrackPreset " + std::to_string(id) + " " + Q(name).toStdString());
            names[id] = Q(name);
            return S_OK;
        };
        catalog.onSetDefaultTrackPresetId = [this](ULONG, LONG id) {
            calls.push_back("SetDefaultTrackPresetId " + std::to_string(id));
            storedDefault = id;
            return S_OK;
        };
        mix.onLoadTweak = [this](LONG track, LONG id) {
            calls.push_back("LoadTweak " + std::to_string(track) + " " + std::to_string(id));
            return S_OK;
        };
        mix.onSaveTweak = [this](LONG track, LONG id) {
            calls.push_back("SaveTweak " + std::to_string(track) + " " + std::to_string(id));
            return S_OK;
        };
        mix.onSaveTweakAs = [this](LONG track, const CCVString& name, LONG* id) {
            // Logged before the result is chosen, so a refused save appears in the calls too. On
            // failure the id stays unset and no preset is added; on success the new preset gets id
            // 20.
            calls.push_back("SaveTweakAs " + std::to_string(track) + " " + Q(name).toStdString());
            if (FAILED(saveAsResult))
                return saveAsResult;
            *id = 20;
            names[20] = Q(name);
            stored.push_back(20);
            return S_OK;
        };
    }
    // The dialog must be gone by now, as it gives back its references to these objects at the
    // latest when it is destroyed.
    ~PresetStore()
    {
        EXPECT_EQ(mix.References(), 0);
        EXPECT_EQ(items.References(), 0);
        EXPECT_EQ(item.References(), 0);
    }
};

struct TweaksDialog {
    CTrackPresetDlg dialog;
    TweaksDialog(PresetStore& store, LONG trackId) : dialog(&store.catalog, kItem, trackId)
    {
        // EXPECT is used because an ASSERT returns from the function, which a constructor does not
        // allow.
        EXPECT_TRUE(dialog.OnInitDialog());
    }
    // Answers false for an unknown name and leaves the selection alone. Tests assert the result
    // before they use Selected(), which can be null.
    bool Select(const QString& name)
    {
        const auto found = dialog.List()->findItems(name, Qt::MatchExactly, 0);
        if (found.isEmpty())
            return false;
        dialog.List()->setCurrentItem(found.front());
        return true;
    }
    QPushButton* Button(int id) { return Control<QPushButton>(dialog, id); }
    // Each row as shown: the name, then the default mark, which is empty for all but the default
    // preset.
    std::vector<std::pair<QString, QString>> Rows()
    {
        std::vector<std::pair<QString, QString>> rows;
        for (int i = 0; i < dialog.List()->topLevelItemCount(); ++i)
            rows.emplace_back(dialog.List()->topLevelItem(i)->text(0), dialog.List()->topLevelItem(i)->text(1));
        return rows;
    }
};

}  // namespace

TEST(TweaksDialog, ListsTheItemsPresetsWithTheDefaultSelected)
{
    PresetStore store;
    TweaksDialog t(store, kTrack);
    EXPECT_EQ(Control<QLabel>(t.dialog, 1096)->text(), QStringLiteral("\"Low Tide\" by The Tides"));
    using Row = std::pair<QString, QString>;
    // Rows are sorted by name with user and built-in presets mixed, so the default with id 9
    // stands last and yet is the selected one.
    const std::vector<Row> expected = {
        {QStringLiteral("Club"), QString()},
        {QStringLiteral("Preset - Beatmix"), QString()},
        {QStringLiteral("Preset - No Transition"), QString()},
        {QStringLiteral("Preset - Simple"), QString()},
        {QStringLiteral("Radio Edit"), QStringLiteral("(Default)")},
    };
    EXPECT_EQ(t.Rows(), expected);
    ASSERT_NE(t.dialog.List()->Selected(), nullptr);
    EXPECT_EQ(CTrackPresetListCtrl::PresetId(t.dialog.List()->Selected()), 9);
    EXPECT_TRUE(t.dialog.List()->isHeaderHidden());
    EXPECT_EQ(t.dialog.List()->selectionMode(), QAbstractItemView::SingleSelection);
}

TEST(TweaksDialog, UnknownArtistAndNoDefaultSelectTheFirstItem)
{
    PresetStore store;
    store.artist.clear();
    // No preset has id 0, so no row is marked and the selection falls back to the first row after
    // sorting.
    store.storedDefault = 0;
    TweaksDialog t(store, kTrack);
    EXPECT_EQ(Control<QLabel>(t.dialog, 1096)->text(), QStringLiteral("\"Low Tide\" by unknown"));
    ASSERT_NE(t.dialog.List()->Selected(), nullptr);
    EXPECT_EQ(t.dialog.List()->Selected()->text(0), QStringLiteral("Club"));
    for (const auto& row : t.Rows())
        EXPECT_TRUE(row.second.isEmpty());
}

// Load needs a track and a selection, and Save also needs a user preset. Save As needs only the
// track. Set Default needs only a selection, while Rename and Delete need a selected user preset.
// Track -1 means that no track is given.
TEST(TweaksDialog, ButtonsFollowTheSelectionAndTheTrack)
{
    struct Case {
        const char* select;  // nullptr: nothing selected
        LONG track;
        bool load, save, saveAs, setDefault, rename, remove;
    };
    const Case cases[] = {
        {"Club", kTrack, true, true, true, true, true, true},
        {"Preset - Beatmix", kTrack, true, false, true, true, false, false},
        {"Preset - Simple", kTrack, true, false, true, true, false, false},
        {"Preset - No Transition", kTrack, true, false, true, true, false, false},
        {"Club", -1, false, false, false, true, true, true},
        {"Preset - Simple", -1, false, false, false, true, false, false},
        {nullptr, kTrack, false, false, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.select ? c.select : "(none)") + " track " + std::to_string(c.track));
        PresetStore store;
        TweaksDialog t(store, c.track);
        // Clearing the selection leaves the tree's current item in place, so the last case checks
        // that the buttons go by the selected item and not by the current one.
        if (c.select)
            ASSERT_TRUE(t.Select(QString::fromLatin1(c.select)));
        else
            t.dialog.List()->clearSelection();
        EXPECT_EQ(t.Button(40052)->isEnabled(), c.load);
        EXPECT_EQ(t.Button(40075)->isEnabled(), c.save);
        EXPECT_EQ(t.Button(40076)->isEnabled(), c.saveAs);
        EXPECT_EQ(t.Button(40077)->isEnabled(), c.setDefault);
        EXPECT_EQ(t.Button(40070)->isEnabled(), c.rename);
        EXPECT_EQ(t.Button(40018)->isEnabled(), c.remove);
        // The actions refuse what their button refuses, whichever way they are asked.
        t.dialog.OnLoad();
        t.dialog.OnSave();
        t.dialog.OnDelete();
        // Load and Save reach the engine at once, while Delete waits for OK. For "Club" with a
        // track that makes 2 calls here and 3 after accept; without a track it is 0 and then 1.
        const size_t expectedCalls = (c.load ? 1u : 0u) + (c.save ? 1u : 0u);
        EXPECT_EQ(store.calls.size(), expectedCalls);
        t.dialog.accept();
        EXPECT_EQ(store.calls.size(), expectedCalls + (c.remove ? 1u : 0u));
    }
}

TEST(TweaksDialog, BuiltInPresetsLoadAndBecomeDefaultButKeepTheirName)
{
    PresetStore store;
    {
        TweaksDialog t(store, kTrack);
        ASSERT_TRUE(t.Select(QStringLiteral("Preset - Simple")));
        t.dialog.OnLoad();
        t.dialog.OnSetDefault();
        // Editing is refused in two ways: EditLabel declines, and the item lacks the editable
        // flag, so the view's own edit triggers cannot start an edit either.
        EXPECT_FALSE(t.dialog.List()->EditLabel(t.dialog.List()->Selected()));
        EXPECT_FALSE(t.dialog.List()->Selected()->flags() & Qt::ItemIsEditable);
        EXPECT_EQ(t.dialog.List()->Selected()->text(1), QStringLiteral("(Default)"));
        EXPECT_TRUE(t.dialog.List()->FindPreset(9)->text(1).isEmpty()) << "one default only";
        t.dialog.accept();
    }
    // The load comes from the button and the default from OK; no rename follows, because the name
    // could not be changed.
    const std::vector<std::string> expected = {"LoadTweak 7 -15", "SetDefaultTrackPresetId -15"};
    EXPECT_EQ(store.calls, expected);
}

TEST(TweaksDialog, LoadAndSaveHappenAtOnceAndStayAfterCancel)
{
    PresetStore store;
    {
        TweaksDialog t(store, kTrack);
        ASSERT_TRUE(t.Select(QStringLiteral("Club")));
        // L, S and a double click are other ways to Load and Save. They act at once, so the Cancel
        // below neither drops them nor adds a call.
        QTest::keyClick(t.dialog.List(), Qt::Key_L);
        QTest::keyClick(t.dialog.List(), Qt::Key_S);
        ASSERT_TRUE(t.Select(QStringLiteral("Preset - Beatmix")));
        emit t.dialog.List()->itemDoubleClicked(t.dialog.List()->Selected(), 0);
        t.dialog.reject();
    }
    const std::vector<std::string> expected = {"LoadTweak 7 5", "SaveTweak 7 5", "LoadTweak 7 -16"};
    EXPECT_EQ(store.calls, expected);
}

// These three changes are collected in the dialog and show in its list straight away, but the
// catalog hears of them only from accept. With Cancel the store must be exactly as before.
TEST(TweaksDialog, DeleteRenameAndDefaultAreStoredOnlyOnOk)
{
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        PresetStore store;
        {
            TweaksDialog t(store, kTrack);
            ASSERT_TRUE(t.Select(QStringLiteral("Club")));
            QTest::keyClick(t.dialog.List(), Qt::Key_Delete);
            EXPECT_EQ(t.dialog.List()->FindPreset(5), nullptr);
            ASSERT_TRUE(t.Select(QStringLiteral("Radio Edit")));
            t.dialog.OnRename();
            ASSERT_TRUE(t.dialog.List()->IsEditing());
            // The in-place edit ends with a new label.
            t.dialog.List()->Selected()->setText(0, QStringLiteral("Radio Mix"));
            ASSERT_TRUE(t.Select(QStringLiteral("Preset - Beatmix")));
            t.dialog.OnSetDefault();
            if (ok)
                t.dialog.accept();
            else
                t.dialog.reject();
        }
        if (ok) {
            // OK writes in its own order, which is delete, default, rename, although the user
            // renamed before setting the default.
            const std::vector<std::string> expected = {
                "DeleteTrackPreset 5", "SetDefaultTrackPresetId -16", "RenameTrackPreset 9 Radio Mix"};
            EXPECT_EQ(store.calls, expected);
        } else {
            EXPECT_TRUE(store.calls.empty());
            EXPECT_EQ(store.names.count(5), 1u) << "the deleted preset is kept";
            EXPECT_EQ(store.storedDefault, 9);
        }
    }
}

// An empty label is replaced by the old name at once. The edit still counts as a rename, so OK
// sends one that carries the unchanged name.
TEST(TweaksDialog, AnEmptyLabelEditKeepsTheOldName)
{
    PresetStore store;
    {
        TweaksDialog t(store, kTrack);
        ASSERT_TRUE(t.Select(QStringLiteral("Club")));
        t.dialog.OnRename();
        t.dialog.List()->Selected()->setText(0, QString());
        EXPECT_EQ(t.dialog.List()->FindPreset(5)->text(0), QStringLiteral("Club"));
        t.dialog.accept();
    }
    const std::vector<std::string> expected = {"RenameTrackPreset 5 Club"};
    EXPECT_EQ(store.calls, expected);
}

// Deleting the preset just chosen as default also drops that choice. OK then sends only the
// delete, and the catalog keeps 9 instead of being pointed at the deleted preset 5.
TEST(TweaksDialog, ADeletedDefaultChoiceLeavesTheStoredDefault)
{
    PresetStore store;
    {
        TweaksDialog t(store, kTrack);
        ASSERT_TRUE(t.Select(QStringLiteral("Club")));
        t.dialog.OnSetDefault();
        t.dialog.OnDelete();
        t.dialog.accept();
    }
    const std::vector<std::string> expected = {"DeleteTrackPreset 5"};
    EXPECT_EQ(store.calls, expected);
    EXPECT_EQ(store.storedDefault, 9);
}

TEST(TweaksDialog, SaveAsAddsTheNewPresetOnlyWhenTheEngineSavedIt)
{
    for (HRESULT answer : {S_OK, E_FAIL}) {
        SCOPED_TRACE(answer);
        PresetStore store;
        store.saveAsResult = answer;
        TweaksDialog t(store, kTrack);
        // Takes the place of the modal name dialog, which would otherwise wait for a user; false
        // stands for Cancel there.
        t.dialog.askName = [](QString* name) {
            *name = QStringLiteral("Warm Up");
            return true;
        };
        QTest::keyClick(t.dialog.List(), Qt::Key_A);
        const std::vector<std::string> expected = {"SaveTweakAs 7 Warm Up"};
        EXPECT_EQ(store.calls, expected);
        // The five presets become six only if the engine stored the new one. After E_FAIL the list
        // must not show a preset that does not exist.
        EXPECT_EQ(t.dialog.List()->topLevelItemCount(), answer == S_OK ? 6 : 5);
        EXPECT_EQ(t.dialog.List()->FindPreset(20) != nullptr, answer == S_OK);
        // A cancelled name dialog saves nothing.
        t.dialog.askName = [](QString*) { return false; };
        t.dialog.OnSaveAs();
        // Still the one call from the first attempt.
        EXPECT_EQ(store.calls.size(), 1u);
    }
}

// The name is kept outside the dialog object, so it survives the first dialog's destruction. It is
// remembered even though that dialog was cancelled.
TEST(TweaksDialog, SaveAsNameIsRememberedForTheNextUse)
{
    {
        CTrackPresetSaveAsDlg first;
        Control<QLineEdit>(first, 1056)->setText(QStringLiteral("Peak Hour"));
        first.reject();
    }
    CTrackPresetSaveAsDlg second;
    EXPECT_EQ(second.m_name, QStringLiteral("Peak Hour"));
    EXPECT_EQ(Control<QLineEdit>(second, 1056)->text(), QStringLiteral("Peak Hour"));
}

TEST(TweaksDialog, RunsThroughTheDialogSeamOnTheEnginesCatalog)
{
    PresetStore store;
    // In this test the dialog has to find the catalog through the engine, while the other tests
    // pass it in directly.
    store.engine.Register(IID_ICatalog, &store.catalog);
    DialogFactory factory;
    RegisterTrackDialogs(factory, [&]() -> IUnknown* { return &store.engine; });
    // Starts at -1, so a timer that never finds the dialog cannot be mistaken for an empty list.
    int rows = -1;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<CTrackPresetDlg*>(w); d && d->isVisible()) {
                rows = d->List()->topLevelItemCount();
                d->reject();
            }
        }
    });
    const DialogResult result = factory.Run(kDialogTweaks, nullptr,
        {{QStringLiteral("catalogId"), qlonglong(kItem)}, {QStringLiteral("trackId"), qlonglong(-1)}});
    EXPECT_EQ(result.button, 2);
    EXPECT_EQ(rows, 5);
    // PresetStore's destructor does not check the catalog itself, so the reference obtained
    // through the engine is checked here, once Run has returned.
    EXPECT_EQ(store.catalog.References(), 0);
}
