// The catalog end to end: a first start in fresh folders (demo folders, sound effects and the
// metronome sounds), a folder of music files made by the encoders, the UI codes, analysis jobs
// and their results, tag commits read back by ffprobe, track presets, removal, shut-down and a
// second start that finds everything again. Then the cases where the catalog must do better
// than a plain reading would: hidden items that must stay hidden, files that may be deleted,
// reports of failed writes and of workers that do not stop.
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <future>

#include "CID3Tag.h"
#include "CItemIdList.h"
#include "CTrackInfo.h"
#include "CatalogFiles.h"
#include "CatalogTestSupport.h"
#include "IUiUpdateQueue.h"
#include "TestTools.h"

using namespace cattest;

namespace {

// What ffprobe reads as the file's title tag.
std::string ProbeTitle(const std::string& path)
{
    const std::string out = path + ".probe";
    const std::string command = "ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 '" + path +
                                "' > '" + out + "'";
    if (std::system(command.c_str()) != 0)
        return std::string();
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    return line;
}

using testtools::FileSizeLimit;

CProfResults MakeResults(float tempo, UINT rate, INT64 length)
{
    CProfResults results;
    results.SetTempo(tempo);
    results.SetSampleRateOnly(rate);
    results.SetLength(length);
    results.SetFirstBeat(0);
    results.SetLastBeat(length - rate);
    results.AddIntroPosition(0);
    results.AddOutroPosition(length / 2);
    results.AddLoudnessMark(rate);
    return results;
}

std::vector<ULONG> Collect(CCatalog* catalog)
{
    std::vector<ULONG> ids;
    catalog->CollectItems(CATFILE_AUDIO | CATFILE_VIDEO | CATFILE_SOUND_EFFECT, ids);
    return ids;
}

bool Contains(const std::vector<ULONG>& ids, ULONG id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

TEST(CatalogLifecycle, FirstStartMusicFolderJobsTagsPresetsRemovalAndRestart)
{
    CatalogFolders folders("road");
    const std::string wav = folders.Music("alpha.wav");
    const std::string mp3 = folders.Music("bravo.mp3");
    const std::string flac = folders.Music("charlie.flac");
    ASSERT_TRUE(MakeWave(wav, 3.0));
    ASSERT_TRUE(RunProgram({"lame", "--quiet", "--id3v2-only", "--tt", "Bravo Title", "--ta", "Bravo Artist", "--tl",
                            "Bravo Album", "--ty", "2001", wav, mp3}));
    ASSERT_TRUE(RunProgram({"flac", "--silent", "-f", "-T", "TITLE=Charlie Title", "-T", "ARTIST=Charlie Artist",
                            "-T", "GENRE=Ambient", wav, "-o", flac}));

    ULONG ids[3] = {};
    ULONG metronome[2] = {};
    LONG keptPreset = 0;
    size_t libraryCount = 0;
    {
        TestEngine engine;
        CCatalog* catalog = engine.Catalog();
        folders.Prepare(catalog);
        ASSERT_EQ(catalog->Initialize(), S_OK);

        CCVString types;
        catalog->GetSupportedTypes(&types);
        EXPECT_EQ(types.Left(8), U("wav;mp3;"));
        EXPECT_NE(types.Find(U("flac;"), 0), -1);

        // First start: two demo items in the library, two sound effects beside it, the two
        // metronome items hidden; the demo import happens once.
        EXPECT_EQ(ReadSettingDword(CCatalog::kSettingPreloadDemo, 1), 0u);
        catalog->GetMetronomeItemIds(&metronome[0], &metronome[1]);
        ASSERT_NE(metronome[0], ULONG(-1));
        ASSERT_NE(metronome[1], ULONG(-1));
        const std::vector<ULONG> shown = Collect(catalog);
        EXPECT_EQ(shown.size(), 2u);
        EXPECT_FALSE(Contains(shown, metronome[0]));
        EXPECT_FALSE(Contains(shown, metronome[1]));
        ULONG effect = 0;
        EXPECT_EQ(catalog->GetSoundEffectAt(0, &effect), S_OK);
        EXPECT_EQ(catalog->GetSoundEffectAt(1, &effect), S_OK);
        EXPECT_EQ(catalog->GetSoundEffectAt(2, &effect), S_FALSE);
        EXPECT_EQ(catalog->IsSoundEffect(effect), S_OK);
        EXPECT_EQ(catalog->GetItem(effect)->GetFileType(), CATFILE_SOUND_EFFECT);
        EXPECT_EQ(catalog->GetLibraryItemCount(), 4); // demo items and metronome items

        // The music folder through the catalog's own folder import.
        ASSERT_TRUE(catalog->WaitForStartupChecks(30000));
        engine.TakeMessages();
        IProgressStatus* progress = nullptr;
        ASSERT_EQ(catalog->ImportFolder(U(folders.Root("music")), 0, &progress), S_OK);
        ASSERT_EQ(WaitForProgress(progress), S_OK);
        progress->Release();
        const std::string paths[3] = {wav, mp3, flac};
        for (int i = 0; i < 3; ++i) {
            ids[i] = IdOf(catalog, paths[i]);
            ASSERT_NE(ids[i], ULONG(-1)) << paths[i];
            CCatItemPtr item = catalog->GetItem(ids[i]);
            EXPECT_EQ(item->GetFileType() & CATFILE_AUDIO, CATFILE_AUDIO) << paths[i];
            EXPECT_EQ(item->GetSampleRate(), 44100u) << paths[i];
            EXPECT_NEAR(double(item->GetSampleCount()) / 44100.0, 3.0, 0.1) << paths[i];
            EXPECT_TRUE(item->GetDateAdded().IsSet()) << paths[i];
            EXPECT_TRUE(item->IsPresent()) << paths[i];
        }
        EXPECT_EQ(ItemField(catalog, ids[0], CATFIELD_SONG_TITLE), U("alpha"));
        EXPECT_EQ(ItemField(catalog, ids[1], CATFIELD_SONG_TITLE), U("Bravo Title"));
        EXPECT_EQ(ItemField(catalog, ids[1], CATFIELD_ARTIST_NAME), U("Bravo Artist"));
        EXPECT_EQ(ItemField(catalog, ids[1], CATFIELD_ALBUM_NAME), U("Bravo Album"));
        EXPECT_EQ(ItemField(catalog, ids[2], CATFIELD_SONG_TITLE), U("Charlie Title"));
        EXPECT_EQ(ItemField(catalog, ids[2], CATFIELD_GENRE), U("Ambient"));
        // New items are not announced one by one: the import reports the changed view.
        std::vector<UIUPDATE_MSG> messages = engine.TakeMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].code, UIUPDATE_CATDISPLAY_CHANGED);

        // Adding a file already there with no refresh changes nothing and writes no row.
        CCatItem* again = nullptr;
        ASSERT_TRUE(catalog->AddFile(U(mp3), &again, FALSE, FALSE, FALSE));
        EXPECT_EQ(ULONG(again->GetCatalogId()), ids[1]);
        again->Release();
        EXPECT_TRUE(engine.TakeMessages().empty());

        // Analysis jobs: every new audio item was queued once; answer the jobs of the music.
        std::set<ULONG> queued;
        CCVString action;
        ULONG catalogId = 0;
        LONG presetId = 0;
        ULONG workId = 0;
        while (catalog->CheckOutProfileWorkItem(&action, &catalogId, &presetId, &workId) == S_OK) {
            EXPECT_EQ(action, U("BPF"));
            EXPECT_EQ(presetId, 0);
            EXPECT_TRUE(queued.insert(catalogId).second) << "queued twice: " << catalogId;
            if (catalogId == ids[0] || catalogId == ids[1] || catalogId == ids[2]) {
                BOOL again2 = TRUE;
                EXPECT_EQ(catalog->SetProfileResults(catalogId, MakeResults(124.0f, 44100, 3 * 44100), &again2), S_OK);
            }
            EXPECT_EQ(catalog->DeleteProfileWorkItem(workId), S_OK);
        }
        for (ULONG id : ids)
            EXPECT_TRUE(queued.count(id)) << id;
        EXPECT_TRUE(queued.count(effect)); // sound effects are analysed too
        messages = engine.TakeMessages();
        ASSERT_EQ(messages.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(messages[size_t(i)].code, UIUPDATE_CATITEM_CHANGED);
            EXPECT_TRUE(Contains({ids[0], ids[1], ids[2]}, messages[size_t(i)].value));
        }
        EXPECT_EQ(ItemField(catalog, ids[2], CATFIELD_BPM), U("124.0"));
        EXPECT_FALSE(catalog->NeedsProfile(catalog->GetItem(ids[2]).Get()));
        CProfResults cached;
        EXPECT_TRUE(catalog->GetProfileResults(catalog->GetItem(ids[0]).Get(), &cached));
        EXPECT_EQ(cached.GetTempo(), 124.0f);
        catalog->QueueProfile(ids[0]); // analysed: no job
        EXPECT_EQ(catalog->CheckOutProfileWorkItem(nullptr, nullptr, nullptr, nullptr), E_FAIL);
        catalog->QueueProfileRebuild(ids[0]); // the overview failed to load: a job of priority 2
        ASSERT_EQ(catalog->CheckOutProfileWorkItem(nullptr, &catalogId, nullptr, &workId), S_OK);
        EXPECT_EQ(catalogId, ids[0]);
        catalog->DeleteProfileWorkItem(workId);

        // A tag edit committed into the MP3 file, as another program reads it.
        CCatItemPtr bravo = catalog->GetItem(ids[1]);
        ASSERT_EQ(bravo->SetFieldText(CATFIELD_SONG_TITLE, U("Bravo Edited")), S_OK);
        EXPECT_EQ(catalog->CommitItem(ids[1]), S_OK);
        EXPECT_EQ(ProbeTitle(mp3), "Bravo Edited");
        messages = engine.TakeMessages();
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0].code, UIUPDATE_CATITEM_CHANGED);
        EXPECT_EQ(messages[1].code, UIUPDATE_CATITEM_COMMITTED);
        EXPECT_EQ(messages[1].value, ids[1]);

        // Track presets: the first becomes the default; the same name replaces in place.
        CTrackInfo track;
        track.SetTrackId(1);
        ASSERT_EQ(track.InitFromCatalogItem(bravo.Get()), S_OK);
        ASSERT_TRUE(track.IsPlayable());
        LONG first = 0;
        ASSERT_EQ(catalog->SaveTrackPreset(U("Warm"), &track, &first, TRUE), S_OK);
        LONG defaultId = 0;
        EXPECT_EQ(catalog->GetDefaultTrackPresetId(ids[1], &defaultId), S_OK);
        EXPECT_EQ(defaultId, first);
        EXPECT_EQ(bravo->HasTrackPresets(), S_OK);
        LONG replaced = 0;
        ASSERT_EQ(catalog->SaveTrackPreset(U("warm"), &track, &replaced, FALSE), S_OK);
        EXPECT_EQ(replaced, first);
        ASSERT_EQ(catalog->SaveTrackPreset(U("Keep"), &track, &keptPreset, FALSE), S_OK);
        CItemIdList presetIds;
        ASSERT_EQ(catalog->GetTrackPresetIds(ids[1], &presetIds), S_OK);
        ASSERT_EQ(presetIds.m_ids.size(), 5u); // stored presets in the database's order, then the built-ins
        EXPECT_EQ(std::set<LONG>(presetIds.m_ids.begin(), presetIds.m_ids.begin() + 2), (std::set<LONG>{first, keptPreset}));
        EXPECT_EQ(std::vector<LONG>(presetIds.m_ids.begin() + 2, presetIds.m_ids.end()), (std::vector<LONG>{-16, -15, -14}));
        CCVString name;
        EXPECT_EQ(catalog->GetTrackPresetName(-15, &name), S_OK);
        EXPECT_EQ(name, U("Preset - Simple"));
        EXPECT_EQ(catalog->GetTrackPresetName(keptPreset, &name), S_OK);
        EXPECT_EQ(name, U("Keep"));
        CTrackInfo applied;
        applied.SetCatalogId(LONG(ids[1]));
        EXPECT_TRUE(catalog->ApplyTrackPreset(&applied, first));
        EXPECT_TRUE(catalog->ApplyTrackPresetByName(&applied, U("KEEP")));
        EXPECT_FALSE(catalog->ApplyTrackPreset(&applied, -16)); // built-in: reset and analysis
        EXPECT_TRUE(catalog->ApplyDefaultTrackPreset(&applied));
        EXPECT_EQ(catalog->DeleteTrackPreset(first), S_OK);
        // The default still names the deleted preset; applying it finds no stored preset.
        EXPECT_EQ(catalog->GetDefaultTrackPresetId(ids[1], &defaultId), S_OK);
        EXPECT_EQ(defaultId, first);
        EXPECT_EQ(catalog->GetTrackPresetIds(ids[2], nullptr), S_FALSE);
        CItemIdList noPresets;
        catalog->GetTrackPresetIds(ids[2], &noPresets);
        EXPECT_EQ(noPresets.m_ids, (std::vector<LONG>{-16, -15, -14}));

        // Removal: the ids that exist go, an empty or unknown list answers E_FAIL.
        CItemIdList remove;
        remove.Add(LONG(ids[0]));
        remove.Add(99999);
        EXPECT_EQ(catalog->RemoveItems(&remove, FALSE), S_OK);
        EXPECT_EQ(catalog->RemoveItems(&remove, FALSE), E_FAIL);
        CItemIdList empty;
        EXPECT_EQ(catalog->RemoveItems(&empty, FALSE), E_FAIL);
        EXPECT_FALSE(catalog->FindItemByFileName(U(wav), nullptr));
        EXPECT_TRUE(fs::exists(wav)); // the file stays
        libraryCount = size_t(catalog->GetLibraryItemCount());
        EXPECT_EQ(catalog->ShutDown(), S_OK);
    }

    // Second start: everything as it was, no second demo import.
    TestEngine engine;
    CCatalog* catalog = engine.Catalog();
    folders.Prepare(catalog);
    ASSERT_EQ(catalog->Initialize(), S_OK);
    EXPECT_EQ(size_t(catalog->GetLibraryItemCount()), libraryCount);
    ULONG high = 0, low = 0;
    catalog->GetMetronomeItemIds(&high, &low);
    EXPECT_EQ(high, metronome[0]);
    EXPECT_EQ(low, metronome[1]);
    EXPECT_FALSE(catalog->GetItem(ids[0]));
    EXPECT_EQ(ItemField(catalog, ids[1], CATFIELD_SONG_TITLE), U("Bravo Edited"));
    EXPECT_EQ(ItemField(catalog, ids[2], CATFIELD_ARTIST_NAME), U("Charlie Artist"));
    EXPECT_EQ(ItemField(catalog, ids[2], CATFIELD_BPM), U("124.0"));
    EXPECT_EQ(catalog->GetItem(ids[1])->HasTrackPresets(), S_OK);
    EXPECT_EQ(catalog->GetItem(ids[2])->HasTrackPresets(), S_FALSE);
    CCVString name;
    EXPECT_EQ(catalog->GetTrackPresetName(keptPreset, &name), S_OK);
    EXPECT_EQ(Collect(catalog).size(), 4u); // two demo items and two music items
    EXPECT_EQ(catalog->ShutDown(), S_OK);
}

// Sound effects and metronome items stay out of the library views however they are added
// again; an ordinary item added again comes back.
TEST(CatalogAddFile, HiddenItemsStayHiddenWhenAddedAgain)
{
    CatalogFolders folders("hidden");
    const std::string effect = folders.Music("effect.wav");
    const std::string music = folders.Music("music.wav");
    ASSERT_TRUE(MakeWave(effect, 0.5));
    ASSERT_TRUE(MakeWave(music, 0.5));
    TestEngine engine;
    CCatalog* catalog = engine.Catalog();
    folders.Prepare(catalog);
    ASSERT_EQ(catalog->Initialize(), S_OK);
    ASSERT_TRUE(catalog->AddFile(U(effect), nullptr, FALSE, FALSE, TRUE));
    ASSERT_TRUE(catalog->AddFile(U(music), nullptr, FALSE, FALSE, FALSE));
    const ULONG effectId = IdOf(catalog, effect);
    const ULONG musicId = IdOf(catalog, music);
    ULONG high = 0, low = 0;
    catalog->GetMetronomeItemIds(&high, &low);
    CCVString highPath;
    catalog->GetItem(high)->GetFileName(&highPath);
    catalog->GetItem(musicId)->SetPresent(FALSE); // as the folder watcher marks a missing file

    struct Case {
        const char* what;
        std::string path;
        BOOL forceRefresh;
        BOOL soundEffect;
    } cases[] = {
        {"effect again", effect, FALSE, TRUE},
        {"effect refreshed", effect, TRUE, TRUE},
        {"effect added as music", effect, TRUE, FALSE},
        {"metronome refreshed", highPath.ToUtf8(), TRUE, FALSE},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(catalog->AddFile(U(c.path), nullptr, c.forceRefresh, FALSE, c.soundEffect)) << c.what;
        const std::vector<ULONG> shown = Collect(catalog);
        EXPECT_FALSE(Contains(shown, effectId)) << c.what;
        EXPECT_FALSE(Contains(shown, high)) << c.what;
        EXPECT_EQ(catalog->GetItem(effectId)->GetFileType(), CATFILE_SOUND_EFFECT) << c.what;
    }
    ASSERT_TRUE(catalog->AddFile(U(music), nullptr, FALSE, FALSE, FALSE));
    EXPECT_TRUE(Contains(Collect(catalog), musicId));
    catalog->ShutDown();
}

// Paths the catalog refuses, and "delete music files" moving only the removed item's own file
// into the trash.
TEST(CatalogAddFile, RelativePathsRefusedAndDeletedFilesGoToTheTrash)
{
    CatalogFolders folders("trash");
    const std::string music = folders.Music("gone.wav");
    const std::string twin = folders.Music("twin.wav");
    ASSERT_TRUE(MakeWave(music, 0.5));
    fs::copy_file(music, twin);
    TestEngine engine;
    CCatalog* catalog = engine.Catalog();
    folders.Prepare(catalog);
    ASSERT_EQ(catalog->Initialize(), S_OK);
    // The start-up checks hold a reference on every library item they found when they began;
    // one started late under load may have found the items added below, and the removed file
    // only goes to the trash when the last reference does.
    ASSERT_TRUE(catalog->WaitForStartupChecks(30000));

    // A bare name is not looked up in the current folder, even when a file of that name is there.
    const fs::path before = fs::current_path();
    fs::current_path(folders.Root("music"));
    EXPECT_FALSE(catalog->AddFile(U("gone.wav"), nullptr, FALSE, FALSE, FALSE));
    EXPECT_FALSE(catalog->AddFile(U("./gone.wav"), nullptr, FALSE, FALSE, FALSE));
    fs::current_path(before);
    EXPECT_FALSE(catalog->AddFile(U(folders.Music("missing.wav")), nullptr, FALSE, FALSE, FALSE));

    ASSERT_TRUE(catalog->AddFile(U(music), nullptr, FALSE, FALSE, FALSE));
    ASSERT_TRUE(catalog->AddFile(U(twin), nullptr, FALSE, FALSE, FALSE));
    CItemIdList remove;
    remove.Add(LONG(IdOf(catalog, music)));
    ASSERT_EQ(catalog->RemoveItems(&remove, TRUE), S_OK);
    EXPECT_FALSE(fs::exists(music));
    EXPECT_TRUE(fs::exists(twin));
    const fs::path trash = fs::path(folders.Root("share")) / "Trash";
    EXPECT_TRUE(fs::exists(trash / "files" / "gone.wav"));
    std::ifstream info(trash / "info" / "gone.wav.trashinfo");
    std::string header, path;
    std::getline(info, header);
    std::getline(info, path);
    EXPECT_EQ(header, "[Trash Info]");
    EXPECT_EQ(path, "Path=" + music);
    catalog->ShutDown();
}

TEST(CatalogFiles, TrashKeepsBothFilesOfOneNameAndRefusesOthers)
{
    ScratchFolder scratch("trashnames");
    setenv("XDG_DATA_HOME", scratch.File("share").c_str(), 1);
    fs::create_directories(scratch.Path() / "share");
    fs::create_directories(scratch.Path() / "a");
    fs::create_directories(scratch.Path() / "b");
    std::ofstream(scratch.File("a/x.wav")) << "a";
    std::ofstream(scratch.File("b/x.wav")) << "b";
    EXPECT_EQ(CatalogFiles::MoveToTrash(U(scratch.File("a/x.wav"))), S_OK);
    EXPECT_EQ(CatalogFiles::MoveToTrash(U(scratch.File("b/x.wav"))), S_OK);
    EXPECT_TRUE(fs::exists(scratch.Path() / "share/Trash/files/x.wav"));
    EXPECT_TRUE(fs::exists(scratch.Path() / "share/Trash/files/x.wav.2"));
    EXPECT_TRUE(fs::exists(scratch.Path() / "share/Trash/info/x.wav.2.trashinfo"));
    EXPECT_EQ(CatalogFiles::MoveToTrash(U("x.wav")), E_INVALIDARG);
    EXPECT_EQ(CatalogFiles::MoveToTrash(U(scratch.File("a"))), E_INVALIDARG); // a folder
}

TEST(CatalogFiles, FolderWalkEndsAtLinkLoops)
{
    ScratchFolder scratch("walk");
    fs::create_directories(scratch.Path() / "top/sub");
    std::ofstream(scratch.File("top/one.wav")) << "1";
    std::ofstream(scratch.File("top/sub/two.wav")) << "2";
    fs::create_directory_symlink(scratch.Path() / "top", scratch.Path() / "top/sub/loop");
    fs::create_directory_symlink(scratch.Path() / "top/sub", scratch.Path() / "top/again");
    std::vector<std::string> seen;
    EXPECT_TRUE(CatalogFiles::WalkFolder(U(scratch.File("top")), nullptr, [&](const CCVString& path) {
        seen.push_back(fs::path(path.ToUtf8()).filename().string());
        return true;
    }));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"one.wav", "two.wav"}));
    EXPECT_FALSE(CatalogFiles::WalkFolder(U("top"), nullptr, [](const CCVString&) { return true; }));
}

// Failed writes are reported: a preset that cannot be stored, a tag commit that cannot reach
// a read-only file (kept pending and listed by WritePendingTagUpdates).
TEST(CatalogWrites, FailuresAreReported)
{
    CatalogFolders folders("writes", false);
    const std::string wav = folders.Music("base.wav");
    const std::string mp3 = folders.Music("locked.mp3");
    ASSERT_TRUE(MakeWave(wav, 30.0));
    ASSERT_TRUE(RunProgram({"lame", "--quiet", "-b", "320", "--tt", "Locked", wav, mp3}));
    TestEngine engine;
    CCatalog* catalog = engine.Catalog();
    folders.Prepare(catalog);
    ASSERT_EQ(catalog->Initialize(), S_OK);
    CCatItem* raw = nullptr;
    ASSERT_TRUE(catalog->AddFile(U(mp3), &raw, FALSE, FALSE, FALSE));
    CCatItemPtr item(raw);
    const ULONG id = ULONG(item->GetCatalogId());

    item->SetFieldText(CATFIELD_SONG_TITLE, U("Unwritable"));
    {
        // The rewritten music file cannot be written whole (the database stays well below the
        // limit); this works for the superuser too, unlike a read-only file.
        FileSizeLimit limit(fs::file_size(mp3) / 2);
        EXPECT_EQ(catalog->CommitItem(id), S_FALSE);
        EXPECT_TRUE(item->GetPendingUpdate());
        CBstrList failed;
        EXPECT_EQ(catalog->WritePendingTagUpdates(&failed), S_FALSE);
        ASSERT_EQ(failed.m_texts.size(), 1u);
        EXPECT_EQ(failed.m_texts[0], U(mp3));
    }
    EXPECT_EQ(ProbeTitle(mp3), "Locked");
    CBstrList none;
    EXPECT_EQ(catalog->WritePendingTagUpdates(&none), S_OK);
    EXPECT_TRUE(none.m_texts.empty());
    EXPECT_EQ(ProbeTitle(mp3), "Unwritable");

    CTrackInfo track;
    track.SetTrackId(1);
    ASSERT_EQ(track.InitFromCatalogItem(item.Get()), S_OK);
    catalog->GetDatabase()->Close(); // every statement fails from here on
    LONG presetId = 0;
    EXPECT_EQ(catalog->SaveTrackPreset(U("Lost"), &track, &presetId, FALSE), E_FAIL);
    EXPECT_EQ(catalog->CommitItem(id), S_FALSE);
    catalog->ShutDown();
}

// A re-analysis asked for while the item's job is being carried out gets a job of its own,
// which the worker's deletion of the finished job leaves in place.
TEST(CatalogJobs, RequestDuringCheckOutIsKept)
{
    CatalogFolders folders("jobs", false);
    TestEngine engine;
    CCatalog* catalog = engine.Catalog();
    folders.Prepare(catalog);
    ASSERT_EQ(catalog->Initialize(), S_OK);
    ASSERT_EQ(catalog->AddProfileWorkItem(U("BPF"), 7, 0, 3), S_OK);
    ASSERT_EQ(catalog->AddProfileWorkItem(U("BPF"), 7, 0, 2), S_OK); // merged: one job
    ULONG catalogId = 0, workId = 0;
    ASSERT_EQ(catalog->CheckOutProfileWorkItem(nullptr, &catalogId, nullptr, &workId), S_OK);
    EXPECT_EQ(catalogId, 7u);
    EXPECT_EQ(catalog->CheckOutProfileWorkItem(nullptr, nullptr, nullptr, nullptr), E_FAIL);
    ASSERT_EQ(catalog->AddProfileWorkItem(U("BPF"), 7, 0, 3), S_OK); // the file changed meanwhile
    ASSERT_EQ(catalog->DeleteProfileWorkItem(workId), S_OK);
    ULONG again = 0;
    ASSERT_EQ(catalog->CheckOutProfileWorkItem(nullptr, &again, nullptr, nullptr), S_OK);
    EXPECT_EQ(again, 7u);
    catalog->ShutDown();
}

// Item notifications coalesce per (code, value): the change of one item never hides another's.
TEST(CatalogNotifications, ItemCodesCoalescePerItem)
{
    TestEngine engine;
    CCatalog* catalog = engine.Catalog();
    const struct {
        LONG code;
        ULONG value;
        int coalesce;
    } posts[] = {{UIUPDATE_CATITEM_CHANGED, 1, 1}, {UIUPDATE_CATITEM_CHANGED, 2, 1}, {UIUPDATE_CATITEM_CHANGED, 1, 1},
                 {UIUPDATE_CATITEM_PRESENT, 1, 1}, {UIUPDATE_CATITEM_PRESENT, 2, 1}, {UIUPDATE_CATDISPLAY_CHANGED, 0, 1},
                 {UIUPDATE_CATDISPLAY_CHANGED, 5, 1}};
    for (const auto& p : posts)
        catalog->PostUiUpdate(p.code, p.value, p.coalesce);
    const std::vector<UIUPDATE_MSG> messages = engine.TakeMessages();
    std::vector<std::pair<LONG, ULONG>> got;
    for (const UIUPDATE_MSG& m : messages)
        got.emplace_back(m.code, m.value);
    EXPECT_EQ(got, (std::vector<std::pair<LONG, ULONG>>{{4, 1}, {4, 2}, {23, 1}, {23, 2}, {3, 0}}));
}

// Removing items from a worker thread leaves the previewer alone and posts the removal for the
// UI thread; on the UI thread the previewed item's preview is stopped first.
class TestPreviewer final : public ICatPreviewer {
public:
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetItem(ULONG* id) override
    {
        *id = m_item;
        return S_OK;
    }
    HRESULT Stop() override
    {
        ++m_stops;
        return S_OK;
    }
    HRESULT SetItem(ULONG) override { return S_OK; }
    HRESULT GetPosition(float*) override { return S_FALSE; }
    HRESULT CanPreview() override { return S_FALSE; }
    HRESULT IsActive() override { return S_FALSE; }
    HRESULT Play() override { return E_FAIL; }
    HRESULT Close() override { return Stop(); }
    HRESULT SkipForward() override { return S_OK; }
    HRESULT Refresh() override { return S_OK; }
    HRESULT Jog(LONG) override { return S_OK; }
    HRESULT SeekTo(float) override { return S_FALSE; }
    ULONG m_item = 0;
    std::atomic<int> m_stops{0};
};

TEST(CatalogRemove, PreviewStoppedOnUiThreadAndPostedFromWorkers)
{
    CatalogFolders folders("remove", false);
    const std::string a = folders.Music("a.wav");
    const std::string b = folders.Music("b.wav");
    ASSERT_TRUE(MakeWave(a, 0.5));
    fs::copy_file(a, b);
    TestEngine engine;
    TestPreviewer previewer;
    engine.m_previewer = &previewer;
    CCatalog* catalog = engine.Catalog();
    folders.Prepare(catalog);
    ASSERT_EQ(catalog->Initialize(), S_OK);
    ASSERT_TRUE(catalog->AddFile(U(a), nullptr, FALSE, FALSE, FALSE));
    ASSERT_TRUE(catalog->AddFile(U(b), nullptr, FALSE, FALSE, FALSE));
    const ULONG idA = IdOf(catalog, a);
    const ULONG idB = IdOf(catalog, b);
    engine.TakeMessages();

    previewer.m_item = idA;
    CItemIdList first;
    first.Add(LONG(idA));
    EXPECT_EQ(catalog->RemoveItems(&first, FALSE), S_OK);
    EXPECT_EQ(previewer.m_stops.load(), 1);

    previewer.m_item = idB;
    CItemIdList second;
    second.Add(LONG(idB));
    HRESULT fromWorker = E_FAIL;
    std::thread worker([&] { fromWorker = catalog->RemoveItems(&second, FALSE); });
    worker.join();
    EXPECT_EQ(fromWorker, S_OK);
    EXPECT_EQ(previewer.m_stops.load(), 1);
    const std::vector<UIUPDATE_MSG> messages = engine.TakeMessages();
    ASSERT_GE(messages.size(), 1u);
    EXPECT_EQ(messages[0].code, UIUPDATE_CATITEM_REMOVED);
    EXPECT_EQ(messages[0].value, idB);
    catalog->ShutDown();
}

// The display-list helpers and the similarity search over items entered as the loader enters
// them (no database needed).
TEST(CatalogViews, SortTextsFilterWordsAndSimilarItems)
{
    CCatalog* catalog = new CCatalog(nullptr);
    for (LONG id = 1; id <= 151; ++id) {
        CCatItem* item = catalog->AddLoadedItem(id, FALSE);
        item->SetFileType(CATFILE_AUDIO);
        item->SetBpm(120.0f);
        item->SetFieldText(CATFIELD_SONG_TITLE, U(id == 3 ? "Red Sky" : "Title " + std::to_string(id)));
    }
    CItemIdList similar;
    ASSERT_EQ(catalog->FindSimilarItems(1, &similar), S_OK);
    ASSERT_EQ(similar.m_ids.size(), 101u);
    EXPECT_EQ(similar.m_ids.front(), 2);
    EXPECT_EQ(similar.m_ids.back(), 102); // equal scores: ascending ids
    EXPECT_EQ(catalog->FindSimilarItems(999, &similar), E_FAIL);

    std::vector<CCatalog::TextEntry> entries(3);
    entries[0].catalogId = 3;
    entries[1].catalogId = 500; // no such item
    entries[2].catalogId = 2;
    std::vector<CCVString> texts(3);
    EXPECT_EQ(catalog->FillSortTexts(CATFIELD_SONG_TITLE, entries, texts), E_FAIL);
    EXPECT_EQ(texts[0], U("title 2"));
    EXPECT_EQ(texts[1], U("red sky"));
    std::vector<CCVString> shortTexts(2);
    EXPECT_EQ(catalog->FillSortTexts(CATFIELD_SONG_TITLE, entries, shortTexts), E_FAIL);

    struct FilterCase {
        const char* filter;
        LONG expected;
    } filters[] = {{"red sky", 1}, {"sky red", 1}, {"red  blue", 1}, {"red blue", 0}, {"title", 0}};
    for (const FilterCase& f : filters) {
        std::vector<CCatalog::NumericEntry> values(1);
        values[0].catalogId = 3;
        values[0].value = -1;
        EXPECT_EQ(catalog->MatchFilterWords(U(f.filter), values), S_OK);
        EXPECT_EQ(values[0].value, f.expected) << f.filter;
    }
    std::vector<ULONG> ids;
    catalog->CollectItems(CATFILE_AUDIO, ids);
    EXPECT_EQ(ids.size(), 151u);
    ids.clear();
    catalog->CollectCategoryItems({5, 1000, 4}, CATFILE_AUDIO, ids);
    EXPECT_EQ(ids, (std::vector<ULONG>{5, 4}));
    catalog->GetNondelegatingUnknown()->Release();
}

// A worker that ends on its cancel flag is joined as soon as it ends: the bound is only an upper
// limit. Workers wait on their flags (no polling), so the join does not depend on how soon a
// loaded machine runs them.
TEST(CatalogWorkers, CancelRaisesEveryFlagAndTheJoinEndsWithTheWorkers)
{
    CCatalogWorkers workers;
    for (const char* name : {"first", "second"}) {
        ASSERT_EQ(workers.Start(U(name), 0.5, [](const std::atomic<bool>& cancel) { cancel.wait(false); }), S_OK);
    }
    std::vector<CCVString> notStopped;
    EXPECT_EQ(workers.CancelAndJoin(60000, &notStopped), S_OK);
    EXPECT_TRUE(notStopped.empty());
    EXPECT_EQ(workers.GetRunningCount(), 0);
    EXPECT_EQ(workers.Start(U("late"), 0.5, [](const std::atomic<bool>&) {}), E_FAIL);
}

// A worker still running when the bound ends is named; one that already ended is not; the set
// takes no new worker. A later join waits for the one left.
TEST(CatalogWorkers, ShutDownNamesWorkersThatDoNotStop)
{
    CCatalogWorkers workers;
    std::atomic<bool> release{false};
    ASSERT_EQ(workers.Start(U("stubborn"), 0.5, [&](const std::atomic<bool>&) { release.wait(false); }), S_OK);
    std::promise<void> ended;
    ASSERT_EQ(workers.Start(U("ended"), 0.5, [&](const std::atomic<bool>&) { ended.set_value(); }), S_OK);
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // Its thread is gone from the set once it has returned from the job.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (workers.GetRunningCount() != 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    ASSERT_EQ(workers.GetRunningCount(), 1);
    std::vector<CCVString> notStopped;
    EXPECT_EQ(workers.CancelAndJoin(100, &notStopped), S_FALSE);
    EXPECT_EQ(notStopped, (std::vector<CCVString>{U("stubborn")}));
    EXPECT_EQ(workers.Start(U("late"), 0.5, [](const std::atomic<bool>&) {}), E_FAIL);
    release.store(true);
    release.notify_all();
    notStopped.clear();
    EXPECT_EQ(workers.CancelAndJoin(60000, &notStopped), S_OK);
    EXPECT_TRUE(notStopped.empty());
}

TEST(CatalogQuery, IdentityIdAnswersTheCatalog)
{
    TestEngine engine;
    CSmartPtr<CCatalog> holder;
    QueryCatalogInterface(&engine, &holder);
    EXPECT_EQ(holder.Get(), engine.Catalog());
    QueryCatalogInterface(nullptr, &holder);
    EXPECT_TRUE(holder.IsEmpty());
    EXPECT_EQ(engine.Catalog()->Unsupported(0), E_FAIL); // no importer
    EXPECT_EQ(engine.Catalog()->Reserved(), 0);
}

// Presets embedded in a music file's tag (the preset-list layout, as BuildPresetBlock writes
// it) become stored presets when the file is added, with the marked one as default; reading
// the file again replaces them by name instead of adding copies.
TEST(CatalogPresets, EmbeddedPresetListImportedOnAdd)
{
    CatalogFolders folders("embedded", false);
    const std::string wav = folders.Music("base.wav");
    const std::string source = folders.Music("source.mp3");
    const std::string carrier = folders.Music("carrier.mp3");
    ASSERT_TRUE(MakeWave(wav, 2.0));
    ASSERT_TRUE(RunProgram({"lame", "--quiet", "--tt", "Source", wav, source}));
    ASSERT_TRUE(RunProgram({"lame", "--quiet", "--tt", "Carrier", wav, carrier}));
    TestEngine engine;
    CCatalog* catalog = engine.Catalog();
    folders.Prepare(catalog);
    ASSERT_EQ(catalog->Initialize(), S_OK);
    CCatItem* raw = nullptr;
    ASSERT_TRUE(catalog->AddFile(U(source), &raw, FALSE, FALSE, FALSE));
    CCatItemPtr item(raw);
    CTrackInfo track;
    track.SetTrackId(1);
    ASSERT_EQ(track.InitFromCatalogItem(item.Get()), S_OK);
    LONG one = 0, two = 0;
    ASSERT_EQ(catalog->SaveTrackPreset(U("One"), &track, &one, FALSE), S_OK);
    ASSERT_EQ(catalog->SaveTrackPreset(U("Two"), &track, &two, FALSE), S_OK);
    ASSERT_EQ(catalog->SetDefaultTrackPresetId(ULONG(item->GetCatalogId()), two), S_OK);
    std::vector<BYTE> block;
    ASSERT_EQ(catalog->BuildPresetBlock(ULONG(item->GetCatalogId()), &block), S_OK);
    EXPECT_EQ(catalog->BuildPresetBlock(99999, &block), E_FAIL);

    CID3Tag tag;
    ASSERT_EQ(tag.Load(U(carrier)), S_OK);
    ASSERT_EQ(tag.SetPrivateData(CCVString(CCatItem::kPresetOwner), block.data(), DWORD(block.size())), S_OK);
    BOOL replaced = FALSE;
    ASSERT_EQ(tag.Save(&replaced), S_OK);

    for (BOOL refresh : {FALSE, TRUE}) {
        ASSERT_TRUE(catalog->AddFile(U(carrier), nullptr, refresh, FALSE, FALSE));
        const ULONG carrierId = IdOf(catalog, carrier);
        CItemIdList ids;
        ASSERT_EQ(catalog->GetTrackPresetIds(carrierId, &ids), S_OK);
        ASSERT_EQ(ids.m_ids.size(), 5u) << "refresh " << refresh;
        LONG defaultId = 0;
        ASSERT_EQ(catalog->GetDefaultTrackPresetId(carrierId, &defaultId), S_OK);
        CCVString name;
        EXPECT_EQ(catalog->GetTrackPresetName(defaultId, &name), S_OK);
        EXPECT_EQ(name, U("Two"));
        EXPECT_EQ(catalog->GetItem(carrierId)->HasTrackPresets(), S_OK);
    }
    catalog->ShutDown();
}

// A start whose database cannot be opened fails; a program folder without the metronome
// sounds leaves their ids at -1 and the supported types at what the decoders give.
TEST(CatalogLifecycle, StartFailsWithoutDatabaseAndMetronomeIdsStayUnset)
{
    CatalogFolders folders("nostart", false);
    std::ofstream(folders.Root("blocker")) << "a file where the data folder's parent should be";
    {
        TestEngine engine;
        engine.Catalog()->SetProgramFolder(U(folders.Root("program")));
        engine.Catalog()->SetDataFolder(U(folders.Root("blocker") + "/data"));
        EXPECT_EQ(engine.Catalog()->Initialize(), E_FAIL);
        EXPECT_EQ(engine.Catalog()->StartLibraryCleanUp(0, 0, nullptr), E_FAIL);
    }
    TestEngine engine;
    CCatalog* catalog = engine.Catalog();
    folders.Prepare(catalog);
    ASSERT_EQ(catalog->Initialize(), S_OK);
    ULONG high = 0, low = 0;
    catalog->GetMetronomeItemIds(&high, &low);
    EXPECT_EQ(high, ULONG(-1));
    EXPECT_EQ(low, ULONG(-1));
    EXPECT_EQ(catalog->GetLibraryItemCount(), 0);
    EXPECT_TRUE(catalog->IsSupportedFile(U("/x/a.WAV")) || catalog->IsSupportedFile(U("/x/a.wav")));
    EXPECT_FALSE(catalog->IsSupportedFile(U("/x/a.txt")));
    EXPECT_EQ(catalog->ShutDown(), S_OK);
}

// The first-start demo import is done once only when it came in whole: a demo file the decoders
// refuse leaves the flag set, so the next start tries again; a clean folder clears it.
TEST(CatalogLifecycle, DemoPreloadFlagClearedOnlyWhenTheImportsCameInWhole)
{
    const struct {
        const char* name;
        bool brokenFile;
        DWORD flagAfter;
    } kCases[] = {{"demo-clean", false, 0}, {"demo-broken", true, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CatalogFolders folders(c.name);
        if (c.brokenFile) {
            std::ofstream(fs::path(folders.Root("program")) / "Demo" / "broken.wav") << "not a wave file";
        }
        TestEngine engine;
        CCatalog* catalog = engine.Catalog();
        folders.Prepare(catalog);
        ASSERT_EQ(catalog->Initialize(), S_OK);
        EXPECT_EQ(ReadSettingDword(CCatalog::kSettingPreloadDemo, 1), c.flagAfter);
        EXPECT_EQ(Collect(catalog).size(), 2u); // the good demo items came in either way
        ASSERT_TRUE(catalog->WaitForStartupChecks(30000));
        catalog->ShutDown();
    }
}

// A library file that is damaged or no database at all never stops the program from starting:
// it is kept beside, byte for byte, under a dated name, a new library starts, and the front end
// learns of it (the result and UIUPDATE_CATALOG_REPLACED). A file of a newer version is no damage:
// it is left alone and the start fails.
TEST(CatalogLifecycle, DamagedLibraryFileIsKeptAsideAndANewOneStarted)
{
    enum class Damage { NotSqlite, Truncated, ZeroedPages, Newer };
    const struct {
        const char* name;
        Damage damage;
    } kCases[] = {{"damaged-text", Damage::NotSqlite},
                  {"damaged-truncated", Damage::Truncated},
                  {"damaged-zeroed", Damage::ZeroedPages},
                  {"damaged-newer", Damage::Newer}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CatalogFolders folders(c.name, false);
        const std::string music = folders.Music("song.wav");
        ASSERT_TRUE(MakeWave(music, 0.5));
        const fs::path file = fs::path(folders.Root("data")) / "catalog.db";
        {
            TestEngine engine;
            CCatalog* catalog = engine.Catalog();
            folders.Prepare(catalog);
            ASSERT_EQ(catalog->Initialize(), S_OK);
            for (int i = 0; i < 200; ++i)
                catalog->GetDatabase()->AddWorkItem(U("BPF"), i + 1, 0, 3); // a few pages of rows
            ASSERT_TRUE(catalog->AddFile(U(music), nullptr, FALSE, FALSE, FALSE));
            {
                // The catalog's workers use the connection too: only under the database's lock.
                CSingleThreadLock lock(catalog->GetDatabase()->GetLock());
                ASSERT_EQ(catalog->GetDatabase()->GetConnection()->Execute("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
                if (c.damage == Damage::Newer)
                    ASSERT_EQ(catalog->GetDatabase()->GetConnection()->Execute("PRAGMA user_version = 99"), SQLITE_OK);
            }
            catalog->ShutDown();
        }
        std::string bytes;
        {
            std::ifstream in(file, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        ASSERT_GT(bytes.size(), 16384u);
        if (c.damage == Damage::NotSqlite)
            bytes = std::string(3000, 'x');
        else if (c.damage == Damage::Truncated)
            bytes.resize(bytes.size() / 2);
        else if (c.damage == Damage::ZeroedPages)
            std::fill(bytes.begin() + 4096, bytes.begin() + 12288, '\0');
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

        TestEngine engine;
        CCatalog* catalog = engine.Catalog();
        folders.Prepare(catalog);
        const HRESULT started = catalog->Initialize();
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(folders.Root("data"))) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("catalog.db.damaged-") && !name.ends_with("-wal") && !name.ends_with("-shm"))
                kept.push_back(entry.path());
        }
        if (c.damage == Damage::Newer) {
            EXPECT_EQ(started, E_FAIL);
            EXPECT_TRUE(kept.empty());
            std::ifstream in(file, std::ios::binary);
            EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == bytes);
            continue;
        }
        EXPECT_EQ(started, CCatalog::kHrDamagedCatalogReplaced);
        EXPECT_TRUE(SUCCEEDED(started));
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(catalog->GetDamagedCatalogCopy(), U(kept[0].string()));
        std::ifstream in(kept[0], std::ios::binary);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == bytes);
        bool told = false;
        for (const UIUPDATE_MSG& m : engine.TakeMessages())
            told = told || m.code == UIUPDATE_CATALOG_REPLACED;
        EXPECT_TRUE(told);
        // The new library works and keeps what is added to it.
        EXPECT_EQ(catalog->GetLibraryItemCount(), 0);
        EXPECT_TRUE(catalog->AddFile(U(music), nullptr, FALSE, FALSE, FALSE));
        catalog->ShutDown();
        TestEngine again;
        folders.Prepare(again.Catalog());
        EXPECT_EQ(again.Catalog()->Initialize(), S_OK);
        EXPECT_EQ(again.Catalog()->GetLibraryItemCount(), 1);
        EXPECT_TRUE(again.Catalog()->GetDamagedCatalogCopy().IsEmpty());
        again.Catalog()->ShutDown();
    }
}
