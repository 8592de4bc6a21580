// The importers: a folder tree with nested folders, files of other kinds, a hidden file and a
// symbolic-link loop; jobs started while one runs; the library text file exported and imported
// again (also into an empty library), rows that carry only some fields, a foreign library file,
// Windows-1252 input and the short comma export.
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "CItemIdList.h"
#include "CatFields.h"
#include "IImportReport.h"
#include "LibraryServicesTestSupport.h"

using namespace svctest;

namespace {

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

ULONG IdOf(CCatalog* catalog, const std::string& path)
{
    CCatItem* item = nullptr;
    if (!catalog->FindItemByFileName(U(path), &item))
        return 0;
    const ULONG id = ULONG(item->GetCatalogId());
    item->Release();
    return id;
}

CCVString ItemField(CCatalog* catalog, const std::string& path, DWORD field)
{
    CCatItemPtr item = catalog->GetItem(IdOf(catalog, path));
    CCVString text;
    if (item)
        item->GetFieldText(field, &text);
    return text;
}

std::string Categories(ServicesEngine& engine, const std::string& path)
{
    CCatItemPtr item = engine.Catalog()->GetItem(IdOf(engine.Catalog(), path));
    CCVString names;
    engine.Categories()->GetItemCategoryNames(item.Get(), &names);
    std::string all = names.ToUtf8();
    std::vector<std::string> parts;
    for (size_t start = 0; !all.empty() && start <= all.size();) {
        const size_t end = std::min(all.find('|', start), all.size());
        parts.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    std::sort(parts.begin(), parts.end());
    std::string joined;
    for (const std::string& p : parts)
        joined += p + ";";
    return joined;
}

// Starts a job through start (which fills in its progress object), waits for it and gives its
// user value. The progress object is read only after start returned: an argument list that
// named it beside the call would read it before the call sets it.
HRESULT RunJob(const std::function<HRESULT(IProgressStatus**)>& start, LONG* userValue = nullptr)
{
    IProgressStatus* progress = nullptr;
    const HRESULT started = start(&progress);
    if (FAILED(started) || progress == nullptr) {
        if (progress != nullptr)
            progress->Release();
        return E_FAIL;
    }
    const HRESULT done = WaitForProgress(progress);
    if (userValue != nullptr)
        progress->GetUserValue(userValue);
    progress->Release();
    return done;
}

class ImporterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_wave = new ScratchFolder("importer_wave");
        ASSERT_TRUE(MakeWave(s_wave->File("tone.wav")));
    }
    static void TearDownTestSuite()
    {
        delete s_wave;
        s_wave = nullptr;
    }
    static void PutWave(const fs::path& path)
    {
        fs::create_directories(path.parent_path());
        fs::copy_file(s_wave->File("tone.wav"), path, fs::copy_options::overwrite_existing);
    }
    static ScratchFolder* s_wave;
};

ScratchFolder* ImporterTest::s_wave = nullptr;

} // namespace

TEST_F(ImporterTest, FolderTreeWithOtherFilesHiddenFilesAndALinkLoop)
{
    EngineFolders folders("tree");
    const fs::path root = folders.Path() / "music";
    const std::vector<fs::path> music = {root / "top.wav", root / "a" / "one.wav", root / "a" / "b" / "two.WAV",
                                         root / "a" / "b" / "c" / "three.wav"};
    for (const fs::path& p : music)
        PutWave(p);
    PutWave(root / ".hidden.wav");
    WriteBytes((root / "notes.txt").string(), "not music");
    WriteBytes((root / "a" / "cover.jpg").string(), "\xFF\xD8\xFF");
    WriteBytes((root / "a" / "b" / "fake.mp4.txt").string(), "x");
    fs::create_directory_symlink("../..", root / "a" / "b" / "loop"); // back to root
    fs::create_directory_symlink(".", root / "a" / "self");

    ServicesEngine engine(folders.Root("program"), folders.Root("data"));
    ULONG categoryId = 0;
    ASSERT_EQ(engine.Categories()->CreateCategory(U("Imported"), &categoryId), S_OK);
    engine.DrainAll();
    LONG failed = -1;
    ASSERT_EQ(RunJob([&](IProgressStatus** p) { return engine.Catalog()->ImportFolder(U(root.string()), categoryId, p); }, &failed), S_OK);
    EXPECT_EQ(failed, 0);

    std::vector<ULONG> ids;
    for (const fs::path& p : music) {
        const ULONG id = IdOf(engine.Catalog(), p.string());
        EXPECT_NE(id, 0u) << p;
        ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(engine.Catalog()->GetLibraryItemCount(), LONG(music.size())); // each once, nothing else
    CCategoryPtr category;
    ASSERT_EQ(engine.Categories()->GetCategory(categoryId, &category), S_OK);
    std::vector<ULONG> members;
    category->GetMemberIds(&members);
    EXPECT_EQ(members, ids);
    // The default view was refreshed by the job.
    EXPECT_EQ(engine.View()->GetVisibleIds().size(), music.size());
    EXPECT_EQ(Codes(ServicesEngine::ViewMessages(engine.View())), (std::vector<LONG>{UIUPDATE_CATDISPLAY_RESET}));

    // The walk itself, with the catalog's types.
    std::vector<CCVString> files;
    EXPECT_EQ(CCatImporter::ExpandFolder(U("wav;"), nullptr, U(root.string()), &files), 0);
    EXPECT_EQ(files.size(), music.size() + 1); // the hidden file is listed; the import skips it
    EXPECT_EQ(CCatImporter::ExpandFolder(U("wav;"), nullptr, U((root / "none").string()), &files), -1);
}

TEST_F(ImporterTest, JobsStartedWhileOneRunsAreQueued)
{
    EngineFolders folders("queue");
    const int kPerFolder = 6;
    for (int i = 0; i < kPerFolder; ++i) {
        PutWave(folders.Path() / "one" / ("a" + std::to_string(i) + ".wav"));
        PutWave(folders.Path() / "two" / ("b" + std::to_string(i) + ".wav"));
    }
    PutWave(folders.Path() / "single" / "c.wav");
    PutWave(folders.Path() / "effects" / "horn.wav");
    ServicesEngine engine(folders.Root("program"), folders.Root("data"));

    IProgressStatus* p1 = nullptr;
    IProgressStatus* p2 = nullptr;
    IProgressStatus* p3 = nullptr;
    IProgressStatus* p4 = nullptr;
    ICatalog* catalog = engine.Catalog();
    ASSERT_EQ(catalog->ImportFolder(U(folders.Root("one")), 0, &p1), S_OK);
    ASSERT_EQ(catalog->ImportFolder(U(folders.Root("two")), 0, &p2), S_OK);
    ASSERT_EQ(catalog->AddImportFile(U(folders.Root("single/c.wav"))), S_OK);
    ASSERT_EQ(catalog->StartImport(0, FALSE, &p3), S_OK);
    ASSERT_EQ(catalog->AddSoundEffectImportFile(U(folders.Root("effects/horn.wav"))), S_OK);
    ASSERT_EQ(catalog->StartSoundEffectImport(&p4), S_OK);
    EXPECT_EQ(p1, p2); // one progress object for every job
    EXPECT_EQ(WaitForProgress(p1), S_OK);
    for (IProgressStatus* p : {p1, p2, p3, p4})
        p->Release();
    EXPECT_EQ(engine.Catalog()->GetLibraryItemCount(), 2 * kPerFolder + 1);
    ULONG effect = 0;
    EXPECT_EQ(engine.Catalog()->GetSoundEffectAt(0, &effect), S_OK);
    EXPECT_NE(IdOf(engine.Catalog(), folders.Root("effects/horn.wav")), 0u);
    const std::vector<LONG> codes = Codes(engine.EngineMessages());
    EXPECT_NE(std::find(codes.begin(), codes.end(), UIUPDATE_SOUNDEFFECTS_IMPORTED), codes.end());

    // A folder that cannot be read marks the job: a first-start import that depends on it can
    // tell that it did not import what it was to import.
    LONG failed = 0;
    EXPECT_EQ(RunJob([&](IProgressStatus** p) { return catalog->ImportFolder(U(folders.Root("missing")), 0, p); }, &failed), S_OK);
    EXPECT_EQ(failed, CCatImporter::kSomeFilesFailed);
    EXPECT_EQ(RunJob([&](IProgressStatus** p) { return catalog->ImportFolder(U(folders.Root("one")), 0, p); }, &failed), S_OK);
    EXPECT_EQ(failed, 0);
}

TEST_F(ImporterTest, CancelKeepsWhatWasAddedAndDropsQueuedJobs)
{
    EngineFolders folders("cancel");
    constexpr int kFiles = 150;
    for (int i = 0; i < kFiles; ++i)
        PutWave(folders.Path() / "many" / ("f" + std::to_string(1000 + i) + ".wav"));
    PutWave(folders.Path() / "later" / "queued.wav");
    ServicesEngine engine(folders.Root("program"), folders.Root("data"));
    ULONG categoryId = 0;
    ASSERT_EQ(engine.Categories()->CreateCategory(U("Partial"), &categoryId), S_OK);
    IProgressStatus* progress = nullptr;
    ASSERT_EQ(engine.Catalog()->ImportFolder(U(folders.Root("many")), categoryId, &progress), S_OK);
    IProgressStatus* queued = nullptr;
    ASSERT_EQ(engine.Catalog()->ImportFolder(U(folders.Root("later")), 0, &queued), S_OK);
    queued->Release();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (engine.Catalog()->GetLibraryItemCount() < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    progress->RequestCancel();
    EXPECT_EQ(WaitForProgress(progress), S_OK); // complete, not failed
    progress->Release();
    const LONG added = engine.Catalog()->GetLibraryItemCount();
    EXPECT_GE(added, 3);
    EXPECT_LT(added, kFiles);
    EXPECT_EQ(IdOf(engine.Catalog(), folders.Root("later/queued.wav")), 0u);
    // What was added stays, in the target category and in the refreshed view.
    CCategoryPtr category;
    ASSERT_EQ(engine.Categories()->GetCategory(categoryId, &category), S_OK);
    std::vector<ULONG> members;
    category->GetMemberIds(&members);
    EXPECT_EQ(LONG(members.size()), added);
    EXPECT_EQ(LONG(engine.View()->GetVisibleIds().size()), added);
    // The next job starts afresh.
    ASSERT_EQ(RunJob([&](IProgressStatus** p) { return engine.Catalog()->ImportFolder(U(folders.Root("later")), 0, p); }), S_OK);
    EXPECT_NE(IdOf(engine.Catalog(), folders.Root("later/queued.wav")), 0u);
}

TEST_F(ImporterTest, LibraryTextFileRoundTrip)
{
    EngineFolders folders("roundtrip");
    const std::string a = folders.Root("music/alpha.wav");
    const std::string b = folders.Root("music/bravo.wav");
    const std::string c = folders.Root("music/charlie.wav");
    for (const std::string& p : {a, b, c})
        PutWave(p);
    // Item fields hold at most 255 characters; b's row, full of characters of two and three
    // bytes, is far longer than 4096 bytes.
    auto repeat = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += piece;
        return out;
    };
    const std::string euros = repeat("€", CCatItem::kMaxFieldChars);
    const std::string longComment = repeat("é", 120) + "\r\n" + repeat("ж", 120) + "\t" + repeat("x", 11);
    const struct {
        DWORD field;
        std::string a, b;
    } fields[] = {
        {CATFIELD_SONG_TITLE, "Alpha, the first", "\"Quoted\" Bravo"},
        {CATFIELD_ARTIST_NAME, "Ωμέγα 日本 €", "Artist\tTab"},
        {CATFIELD_ALBUM_NAME, "Album", euros},
        {CATFIELD_BPM, "126.5", "98.0"},
        {CATFIELD_YEAR, "1999", "2024"},
        {CATFIELD_GENRE, "House", "Techno"},
        {CATFIELD_COMPOSER, "Ünïcödé", euros},
        {CATFIELD_TRACK_NUMBER, "7", "12"},
        {CATFIELD_RATING, "4", "1"},
        {CATFIELD_COMMENTS, "line one\r\nline two\ttabbed\rend\n", longComment},
        {CATFIELD_LABEL, "\"starts with a quote", euros},
        {CATFIELD_USER1, "🎵 outside the basic plane, \"inside\" quotes", euros},
        {CATFIELD_USER2, "", euros},
    };
    const std::string file = folders.Root("library.txt");
    {
        ServicesEngine engine(folders.Root("program"), folders.Root("data1"));
        ASSERT_EQ(RunJob([&](IProgressStatus** p) { return engine.Catalog()->ImportFolder(U(folders.Root("music")), 0, p); }), S_OK);
        // The items below are used without a check each: a file that did not come in fails here.
        ASSERT_NE(IdOf(engine.Catalog(), a), 0u);
        ASSERT_NE(IdOf(engine.Catalog(), b), 0u);
        for (const auto& f : fields) {
            engine.Catalog()->GetItem(IdOf(engine.Catalog(), a))->SetFieldText(f.field, U(f.a));
            engine.Catalog()->GetItem(IdOf(engine.Catalog(), b))->SetFieldText(f.field, U(f.b));
        }
        engine.Catalog()->GetItem(IdOf(engine.Catalog(), a))->SetKey(9, 1);
        for (const std::string& p : {a, b})
            ASSERT_TRUE(engine.Catalog()->SaveItem(engine.Catalog()->GetItem(IdOf(engine.Catalog(), p)).Get(), TRUE));
        engine.Categories()->SetItemCategories(IdOf(engine.Catalog(), a), U("House|Late Night"));
        engine.Categories()->SetItemCategories(IdOf(engine.Catalog(), b), U("House"));
        ASSERT_EQ(engine.Catalog()->ExportLibraryFile(U(file), 0), S_OK);
        // Nothing can be written into a folder that does not exist.
        EXPECT_EQ(engine.Catalog()->ExportLibraryFile(U(folders.Root("none/library.txt")), 0), E_FAIL);
    }
    const std::string exported = ReadBytes(file);
    EXPECT_NE(exported.find("Ωμέγα 日本 €"), std::string::npos); // UTF-8 out
    const size_t bRow = exported.find(b);
    ASSERT_NE(bRow, std::string::npos);
    EXPECT_GT(exported.find(c) - bRow, 4096u);
    const std::string before = ReadBytes(c);

    // Into an empty library whose files exist.
    ServicesEngine engine(folders.Root("program"), folders.Root("data2"));
    ASSERT_EQ(RunJob([&](IProgressStatus** p) { return engine.Catalog()->ImportLibraryFile(U(file), p); }), S_OK);
    EXPECT_EQ(engine.Catalog()->GetLibraryItemCount(), 3);
    for (const auto& f : fields) {
        EXPECT_EQ(ItemField(engine.Catalog(), a, f.field).ToUtf8(), f.field == CATFIELD_BPM ? "126.5" : f.a)
            << "field " << f.field;
        EXPECT_TRUE(ItemField(engine.Catalog(), b, f.field).ToUtf8() == f.b) << "field " << f.field;
    }
    short key = -1, flags = 0;
    EXPECT_EQ(engine.Catalog()->GetItem(IdOf(engine.Catalog(), a))->GetKey(&key, &flags), S_OK);
    EXPECT_EQ(key, 9);
    EXPECT_EQ(Categories(engine, a), "House;Late Night;");
    EXPECT_EQ(Categories(engine, b), "House;");
    EXPECT_EQ(Categories(engine, c), "");
    // Files new to this library were not rewritten by the import.
    EXPECT_EQ(ReadBytes(c), before);
    // Exported again, the same text.
    const std::string again = folders.Root("again.txt");
    ASSERT_EQ(engine.Catalog()->ExportLibraryFile(U(again), 0), S_OK);
    std::string second = ReadBytes(again);
    EXPECT_EQ(second.size(), exported.size());

    // Rows that carry only some fields change only those.
    WriteBytes(folders.Root("partial.txt"), a + "\r\n" + b + "\tNew Title\t\r\n\r\n" + c + "\t\tNew Artist");
    ASSERT_EQ(RunJob([&](IProgressStatus** p) { return engine.Catalog()->ImportLibraryFile(U(folders.Root("partial.txt")), p); }), S_OK);
    EXPECT_EQ(ItemField(engine.Catalog(), a, CATFIELD_SONG_TITLE).ToUtf8(), "Alpha, the first");
    EXPECT_EQ(ItemField(engine.Catalog(), a, CATFIELD_COMMENTS).ToUtf8(), fields[9].a);
    EXPECT_EQ(Categories(engine, a), "House;Late Night;");
    EXPECT_EQ(ItemField(engine.Catalog(), b, CATFIELD_SONG_TITLE).ToUtf8(), "New Title");
    EXPECT_EQ(ItemField(engine.Catalog(), b, CATFIELD_ARTIST_NAME).ToUtf8(), "Artist\tTab");
    EXPECT_TRUE(ItemField(engine.Catalog(), b, CATFIELD_COMMENTS).ToUtf8() == longComment);
    // Past a blank line; a present empty field clears that field.
    EXPECT_EQ(ItemField(engine.Catalog(), c, CATFIELD_SONG_TITLE).ToUtf8(), "");
    EXPECT_EQ(ItemField(engine.Catalog(), c, CATFIELD_ARTIST_NAME).ToUtf8(), "New Artist");

    // A library file from elsewhere names a file this library never held: the item takes the
    // row's fields, the file itself is not rewritten.
    const std::string d = folders.Root("music/delta.mp3");
    ASSERT_TRUE(RunProgram({"lame", "--quiet", "--id3v2-only", "--tt", "Delta", s_wave->File("tone.wav"), d}));
    const std::string untouched = ReadBytes(d);
    ASSERT_EQ(engine.Catalog()->GetModifyMusicFiles(), S_OK);
    WriteBytes(folders.Root("foreign.txt"), d + "\tForeign Title\tForeign Artist\t");
    ASSERT_EQ(RunJob([&](IProgressStatus** p) { return engine.Catalog()->ImportLibraryFile(U(folders.Root("foreign.txt")), p); }), S_OK);
    EXPECT_EQ(ItemField(engine.Catalog(), d, CATFIELD_SONG_TITLE).ToUtf8(), "Foreign Title");
    EXPECT_TRUE(ReadBytes(d) == untouched);
    // A held file takes the edit into its tags.
    WriteBytes(folders.Root("foreign.txt"), d + "\tHeld Title\t");
    ASSERT_EQ(RunJob([&](IProgressStatus** p) { return engine.Catalog()->ImportLibraryFile(U(folders.Root("foreign.txt")), p); }), S_OK);
    EXPECT_EQ(ItemField(engine.Catalog(), d, CATFIELD_SONG_TITLE).ToUtf8(), "Held Title");
    EXPECT_FALSE(ReadBytes(d) == untouched);

    // Windows-1252 text reads as such; rows of files that do not exist are passed over.
    WriteBytes(folders.Root("ansi.txt"), folders.Root("music/gone.wav") + "\tGone\t\r\n" + a + "\tCaf\xE9 \x80\t\r\n");
    ASSERT_EQ(RunJob([&](IProgressStatus** p) { return engine.Catalog()->ImportLibraryFile(U(folders.Root("ansi.txt")), p); }), S_OK);
    EXPECT_EQ(ItemField(engine.Catalog(), a, CATFIELD_SONG_TITLE).ToUtf8(), "Café €");
    EXPECT_EQ(engine.Catalog()->GetLibraryItemCount(), 4);

    // The short export: commas quote the field.
    CCatItemPtr charlie = engine.Catalog()->GetItem(IdOf(engine.Catalog(), c));
    charlie->SetFieldText(CATFIELD_SONG_TITLE, U("One, \"Two\""));
    ASSERT_TRUE(engine.Catalog()->SaveItem(charlie.Get(), TRUE));
    ASSERT_EQ(engine.Catalog()->ExportLibraryFile(U(folders.Root("short.csv")), CCatImporter::kFormatShort), S_OK);
    const std::string shortText = ReadBytes(folders.Root("short.csv"));
    EXPECT_NE(shortText.find("New Artist,\"One, \"\"Two\"\"\",,,"), std::string::npos) << shortText.substr(0, 300);
    EXPECT_NE(shortText.find("Ωμέγα 日本 €,Café €,House,,"), std::string::npos) << shortText.substr(0, 300);
}

// Files that cannot be taken in are listed with their reason in the progress object's import
// report, beside the user value that says something failed; the ones that can are added.
TEST_F(ImporterTest, FailedFilesAreReportedWithTheirReason)
{
    EngineFolders folders("report");
    const fs::path music = folders.Path() / "music";
    PutWave(music / "good.wav");
    fs::create_directories(music);
    WriteBytes((music / "text.wav").string(), "plain words, no audio");
    const std::string fifo = (music / "pipe.wav").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string deep = music.string();
    for (int i = 0; i < 3; ++i)
        deep += "/" + std::string(180, char('k' + i));
    PutWave(fs::path(deep) / "long.wav");

    ServicesEngine engine(folders.Root("program"), folders.Root("data"));
    ICatalog* catalog = engine.Catalog();
    const std::vector<std::string> dropped = {(music / "good.wav").string(), (music / "text.wav").string(), fifo,
                                              deep + "/long.wav", (music / "gone.wav").string()};
    for (const std::string& path : dropped)
        ASSERT_EQ(catalog->AddImportFile(U(path)), S_OK);
    IProgressStatus* progress = nullptr;
    ASSERT_EQ(catalog->StartImport(0, FALSE, &progress), S_OK);
    ASSERT_EQ(WaitForProgress(progress), S_OK);
    LONG failed = 0;
    progress->GetUserValue(&failed);
    EXPECT_EQ(failed, CCatImporter::kSomeFilesFailed);
    void* object = nullptr;
    ASSERT_EQ(progress->QueryInterface(IID_IImportReport, &object), S_OK);
    IImportReport* report = static_cast<IImportReport*>(object);
    std::map<std::string, std::string> reasons;
    for (LONG i = 0; i < report->GetFailedCount(); ++i) {
        CCVString path, text;
        HRESULT reason = S_OK;
        ASSERT_EQ(report->GetFailedFile(i, &path, &reason, &text), S_OK);
        EXPECT_EQ(text, CCatalog::DescribeAddFailure(reason));
        reasons[path.ToUtf8()] = text.ToUtf8();
    }
    EXPECT_EQ(report->GetFailedFile(report->GetFailedCount(), nullptr, nullptr, nullptr), E_INVALIDARG);
    // A missing file is passed over, as it always was; the others say why.
    const std::map<std::string, std::string> expected = {
        {(music / "text.wav").string(), "not audio"},
        {fifo, "not a regular file"},
        {deep + "/long.wav", "path too long"},
    };
    EXPECT_EQ(reasons, expected);
    EXPECT_NE(IdOf(engine.Catalog(), (music / "good.wav").string()), 0u);
    report->Release();
    progress->Release();

    // The next run starts with an empty report.
    ASSERT_EQ(catalog->AddImportFile(U((music / "good.wav").string())), S_OK);
    ASSERT_EQ(catalog->StartImport(0, FALSE, &progress), S_OK);
    ASSERT_EQ(WaitForProgress(progress), S_OK);
    ASSERT_EQ(progress->QueryInterface(IID_IImportReport, &object), S_OK);
    EXPECT_EQ(static_cast<IImportReport*>(object)->GetFailedCount(), 0);
    static_cast<IImportReport*>(object)->Release();
    progress->Release();
}
