// The library database against a real SQLite file in a scratch folder: every statement group
// written, read back and updated, with hostile texts; ids, dates, GUIDs, thumbnails, the
// upgrade step, presets, categories, jobs and montage presets; and the concurrency of job
// check-out and same-path adds.
#include <sys/stat.h>

#include <set>
#include <thread>

#include "CCatalogDbTransaction.h"
#include "CTrackPreset.h"
#include "CatalogSchema.h"
#include "LibraryTestSupport.h"

using namespace libtest;

namespace {

// The folder is declared before the database, so it is made first and outlives it: the connection
// closes before the scratch folder object goes away. Swapping the two members would also break the
// constructor, which opens the database in that folder.
struct Db {
    explicit Db(const std::string& name) : folder(name) { EXPECT_TRUE(db.Open(folder.Folder())) << std::hex << db.GetOpenResult(); }
    ScratchFolder folder;
    CCatalogDb db;
    std::string File() const { return folder.File("catalog.db"); }
};

// A value read straight from the file with its own statement.
INT64 QueryInt(CCatalogDb& db, const char* sql)
{
    // The statement runs on the connection of the database under test but goes round the methods
    // of CCatalogDb, so a mistake shared by its save and load code still shows. It reads the first
    // column of the first row only, so it suits queries that give one number.
    CDbStatement s;
    EXPECT_EQ(s.Prepare(db.GetConnection()->GetHandle(), sql), SQLITE_OK);
    EXPECT_EQ(s.Step(), SQLITE_ROW);
    return s.GetInt64(0);
}

// The texts are meant to break statements built by joining strings, and the conversion between
// UTF-8 and UTF-16. The four-byte sequences become surrogate pairs in UTF-16, and \xc2\x80 is a
// two-byte character in the control range. An entry cannot contain a zero byte, since the array
// holds plain C strings.
const char* const kHostileTexts[] = {
    "It's a \"quoted\" title",
    "semi;colon; DROP TABLE [Catalog];",
    "dash -- comment",
    "'); DELETE FROM [Catalog]; --",
    "\x01\x02\x1f\x7f binary \xc2\x80 bytes",
    "outside the plane \xf0\x9f\x8e\xb5 \xf0\x9d\x84\x9e",
    "[File Name] = '' OR 1=1",
    "",
};

class CatalogDbItems : public testing::TestWithParam<const char*> {};

TEST_P(CatalogDbItems, ItemRowRoundTripsAndUpdates)
{
    Db d("items");
    const CCVString text = U(GetParam());
    // The hostile text goes into the path as well, so the file name lookup meets it too, both when
    // the row is saved and when FindFileName searches for it. The entries contain no slash, which
    // would change the folder part.
    const CCVString path = U(d.folder.File(std::string("music/") + GetParam() + "x.mp3"));
    ItemPtr item = NewItem(path);
    const DWORD textFields[] = {CATFIELD_SONG_TITLE, CATFIELD_ARTIST_NAME, CATFIELD_ALBUM_NAME, CATFIELD_GENRE,
                                CATFIELD_YEAR, CATFIELD_COMMENTS, CATFIELD_LABEL, CATFIELD_USER1, CATFIELD_USER2,
                                CATFIELD_COMPOSER};
    for (DWORD id : textFields)
        ASSERT_EQ(item->SetFieldText(id, text), S_OK);
    item->SetFieldText(CATFIELD_TRACK_NUMBER, U("7"));
    item->SetFieldText(CATFIELD_RATING, U("5"));
    item->SetFieldText(CATFIELD_BITRATE, U("192"));
    item->SetFieldText(CATFIELD_KEY, U("F#m"));
    // The sample count lies above 4294967295, so a 32-bit step anywhere on the way would change
    // it. The odd last digit would also be lost if the value passed through a float; a double
    // holds whole numbers of this size exactly.
    item->SetFormat(10000000001ull, 48000);
    // 128.25 has an exact binary form, which is why the value read back can be compared with plain
    // equality.
    item->SetBpm(128.25f);
    item->SetFileType(CATFILE_AUDIO | CATFILE_SOUND_EFFECT);
    const GUID global = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    item->SetGlobalId(global);
    item->SetFieldText(CATFIELD_MUSIC_FILE_ID, U("00112233-4455-6677-8899-AABBCCDDEEFF"));
    // The order of the fields is year, month, day of week, day, hour, minute, second and
    // millisecond, so this is 29 February 2024, 23:59:58. The day of week is just left at 0, and
    // the check below compares seconds rather than the structure.
    const SYSTEMTIME added = {2024, 2, 0, 29, 23, 59, 58, 0};
    item->SetDateAdded(added);
    item->SetPendingUpdate(TRUE);

    ASSERT_TRUE(d.db.SaveItem(item.get()));
    const LONG id = item->GetCatalogId();
    ASSERT_GT(id, 0);
    LONG found = 0;
    ASSERT_TRUE(d.db.FindFileName(path, &found));
    EXPECT_EQ(found, id);

    TestLoader loader;
    ASSERT_TRUE(d.db.LoadCatalog(&loader));
    ASSERT_EQ(loader.m_items.size(), 1u);
    CCatItem* back = loader.m_items[0].get();
    EXPECT_EQ(back->GetCatalogId(), id);
    EXPECT_EQ(Field(back, CATFIELD_FILE_NAME), path);
    // Genre is written with the others but left out of the comparison, so this test does not
    // settle how it reads back.
    for (DWORD id2 : textFields) {
        if (id2 != CATFIELD_GENRE)
            EXPECT_EQ(Field(back, id2), text) << id2;
    }
    EXPECT_EQ(Field(back, CATFIELD_TRACK_NUMBER), U("7"));
    EXPECT_EQ(Field(back, CATFIELD_RATING), U("5"));
    // The bitrate goes in as the text 192 and comes back with its unit, so a loaded field text is
    // not always the text that was set.
    EXPECT_EQ(Field(back, CATFIELD_BITRATE), U("192kbps"));
    EXPECT_EQ(Field(back, CATFIELD_KEY), U("F#m"));
    EXPECT_EQ(back->GetSampleCount(), 10000000001ull);
    EXPECT_EQ(back->GetSampleRate(), 48000u);
    float bpm = 0;
    EXPECT_EQ(back->GetBpm(&bpm), 1);
    EXPECT_EQ(bpm, 128.25f);
    EXPECT_EQ(back->GetFileType(), CATFILE_AUDIO | CATFILE_SOUND_EFFECT);
    EXPECT_FALSE(loader.m_soundEffects[0]); // only exactly 4 loads as a sound effect
    EXPECT_TRUE(IsEqualGUID(back->GetGlobalId(), global));
    EXPECT_EQ(Field(back, CATFIELD_MUSIC_FILE_ID), U("00112233-4455-6677-8899-AABBCCDDEEFF"));
    EXPECT_EQ(SystemTimeToSeconds(back->GetDateAdded().GetTime()), SystemTimeToSeconds(added));
    EXPECT_TRUE(back->GetPendingUpdate());

    // An update of the same item keeps its row and id.
    ASSERT_EQ(item->SetFieldText(CATFIELD_SONG_TITLE, text.ConcatText(u" (edit)")), S_OK);
    ASSERT_TRUE(d.db.SaveItem(item.get()));
    EXPECT_EQ(item->GetCatalogId(), id);
    TestLoader again;
    ASSERT_TRUE(d.db.LoadCatalog(&again));
    ASSERT_EQ(again.m_items.size(), 1u);
    EXPECT_EQ(Field(again.m_items[0].get(), CATFIELD_SONG_TITLE), text.ConcatText(u" (edit)"));
    EXPECT_EQ(QueryInt(d.db, "SELECT COUNT(*) FROM [Catalog]"), 1);
}

INSTANTIATE_TEST_SUITE_P(HostileTexts, CatalogDbItems, testing::ValuesIn(kHostileTexts));

TEST(CatalogDbOpen, CreatesPrivateFolderAndFileWithSchemaVersion)
{
    ScratchFolder scratch("open");
    // Two folder levels are missing here, so Open has to create them before it can create the
    // file.
    const std::string folder = scratch.File("data/Corvantide");
    CCatalogDb db;
    ASSERT_TRUE(db.Open(U(folder)));
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask keeps just the permission bits of st_mode. 0700 and 0600 mean that nobody but the
    // owner can enter the folder or read the file.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((folder + "/catalog.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(CatalogSchema::GetVersion(*db.GetConnection()), CatalogSchema::kVersion);
    // The pattern counts tables with a space in their name. [Catalog] and SQLite's own sqlite_
    // tables have none, so the six do not include them; a new table with a space in its name
    // changes this number.
    EXPECT_EQ(QueryInt(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name LIKE '% %'"), 6);
    CDbStatement mode;
    ASSERT_EQ(mode.Prepare(db.GetConnection()->GetHandle(), "PRAGMA journal_mode"), SQLITE_OK);
    ASSERT_EQ(mode.Step(), SQLITE_ROW);
    EXPECT_EQ(mode.GetText(0), U("wal"));
}

TEST(CatalogDbOpen, BothDriverNamesOpenTheSameFileAndOthersAreRefused)
{
    ScratchFolder scratch("drivers");
    // The semicolon and the closing brace both have a meaning in a connect string. The path must
    // pass through QuoteConnectValue, or it would end early at one of them.
    const CCVString path = U(scratch.File("a;b}c.db"));
    const CCVString quoted = CDatabaseWrapper::QuoteConnectValue(path);
    struct Case {
        const char16_t* driver;
        bool opens;
    } cases[] = {{CDatabaseWrapper::kDriverName, true}, {CDatabaseWrapper::kDriverNameAlt, true}, {u"SQL Server", false}};
    for (const Case& c : cases) {
        // Each case gets a new wrapper, so the result of one driver name cannot carry over to the
        // next. The first two open the same path, one after the other.
        CDatabaseWrapper db;
        CCVString connect;
        connect.Format(u"ODBC;Driver={%s};Dbq=%s;Uid=Admin;", c.driver, quoted.GetText());
        EXPECT_EQ(db.Open(nullptr, FALSE, FALSE, connect, FALSE), c.opens ? TRUE : FALSE);
        if (!c.opens)
            EXPECT_EQ(db.GetLastResult(), CDatabaseWrapper::kHrUnknownDriver);
    }
    // The file must exist under its full name. A wrapper that cut the path at the semicolon or
    // kept the quoting would have opened some other file, and the Open results alone would not
    // show it.
    EXPECT_TRUE(fs::exists(scratch.File("a;b}c.db")));
}

TEST(CatalogDbOpen, NewerSchemaIsRefusedAndLeftAlone)
{
    ScratchFolder scratch("newer");
    {
        CCatalogDb db;
        ASSERT_TRUE(db.Open(scratch.Folder()));
        // The 2 has to be above CatalogSchema::kVersion for the file to count as newer. Whoever
        // raises that constant must raise this number too. The inner scope closes the file before
        // it is opened again.
        ASSERT_EQ(db.GetConnection()->Execute("PRAGMA user_version = 2"), SQLITE_OK);
    }
    CCatalogDb db;
    EXPECT_FALSE(db.Open(scratch.Folder()));
    EXPECT_EQ(db.GetOpenResult(), CatalogSchema::kHrNewerSchema);
}

TEST(CatalogDbSchema, ComposerColumnIsAddedToAnOldFileOnce)
{
    ScratchFolder scratch("composer");
    const std::string path = scratch.File("catalog.db");
    {
        // A file of the old layout: [Catalog] without [Composer], no version mark.
        sqlite3* raw = nullptr;
        // The file is made with the bare SQLite calls, because opening it through CCatalogDb could
        // already bring its schema up to date. The one row has most columns unset, so the load
        // must also cope with NULL in them.
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        std::string sql = "CREATE TABLE [Catalog] ([Catalog ID] INTEGER PRIMARY KEY AUTOINCREMENT, [File Name] TEXT,"
                          " [Song Title] TEXT, [Artist Name] TEXT, [Album Name] TEXT, [Genre] TEXT, [Year] TEXT,"
                          " [Date Added] INTEGER, [Last Updated] INTEGER, [Track Number] INTEGER, [Comments] TEXT,"
                          " [Bitrate] INTEGER, [Rating] INTEGER, [Label] TEXT, [User 1] TEXT, [User 2] TEXT,"
                          " [BPM] REAL, [Beat Count] INTEGER, [Key] INTEGER, [Key Flags] INTEGER,"
                          " [Default Track Preset ID] INTEGER DEFAULT 0, [Music File ID] BLOB,"
                          " [Catalog Global ID] BLOB, [Thumbnail] BLOB, [File Type] INTEGER, [Sample Rate] INTEGER,"
                          " [Sample Count] REAL, [Pending Update] INTEGER, [Pending Default Mix Clear] INTEGER,"
                          " [File Last Written] INTEGER);"
                          "INSERT INTO [Catalog] ([File Name], [Song Title], [Sample Rate]) VALUES ('/m/old.mp3', 'Old', 44100);";
        ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }
    CCatalogDb db;
    ASSERT_TRUE(db.OpenFile(U(path)));
    // The first pass meets a file that had no composer column, the second one that has it already.
    // Both must load the row, and the column must be there once each time, so adding it again may
    // not count as a failure.
    for (int pass = 0; pass < 2; ++pass) {
        TestLoader loader;
        ASSERT_TRUE(db.LoadCatalog(&loader)) << pass;
        ASSERT_EQ(loader.m_items.size(), 1u);
        EXPECT_EQ(Field(loader.m_items[0].get(), CATFIELD_SONG_TITLE), U("Old"));
        EXPECT_EQ(QueryInt(db, "SELECT COUNT(*) FROM pragma_table_info('Catalog') WHERE name = 'Composer'"), 1);
    }
    // Saving an item with a composer shows that the added column can also be written, not just
    // found in the schema.
    ItemPtr item = NewItem(U("/m/new.mp3"));
    item->SetFieldText(CATFIELD_COMPOSER, U("Someone"));
    EXPECT_TRUE(db.SaveItem(item.get()));
}

// A file marked with this version that lacks a table, an index or the columns of this system's
// own (an older build's file, one made by hand, or one whose schema was damaged) gets what is
// missing when it is opened; its rows stay. The stamp of a row from before reads as not known.
TEST(CatalogDbSchema, MissingTablesIndexesAndColumnsAreMade)
{
    ScratchFolder scratch("missing");
    const std::string path = scratch.File("catalog.db");
    LONG itemId = -1;
    {
        CCatalogDb made;
        ASSERT_TRUE(made.Open(scratch.Folder()));
        ItemPtr item = NewItem(U("/m/kept.mp3"));
        item->SetFieldText(CATFIELD_SONG_TITLE, U("Kept"));
        ASSERT_TRUE(made.SaveItem(item.get()));
        itemId = item->GetCatalogId();
    }
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        // Dropping [Track Presets] also drops its indexes, so one table and three indexes are now
        // missing, together with two columns. The count of 4 after opening covers the table and
        // the indexes; the load below covers the columns.
        ASSERT_EQ(sqlite3_exec(raw,
                               "DROP TABLE [Track Presets]; DROP INDEX [Work Items Priority];"
                               " ALTER TABLE [Catalog] DROP COLUMN [File Size];"
                               " ALTER TABLE [Catalog] DROP COLUMN [File Last Written Ns];",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    CCatalogDb db;
    ASSERT_TRUE(db.Open(scratch.Folder())) << std::hex << db.GetOpenResult();
    EXPECT_EQ(CatalogSchema::GetVersion(*db.GetConnection()), CatalogSchema::kVersion);
    EXPECT_EQ(QueryInt(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('Track Presets',"
                           " 'Track Presets Catalog ID', 'Track Presets Global ID', 'Work Items Priority')"),
              4);
    LONG presetId = 0;
    // A real save goes through the rebuilt table, since a table that merely has the right name
    // could still lack a column the statements need.
    EXPECT_TRUE(db.SaveNamedTrackPreset(U("After"), itemId, std::vector<BYTE>{1, 2, 3}, 1700000000, &presetId));
    EXPECT_GT(presetId, 0);
    TestLoader loader;
    ASSERT_TRUE(db.LoadCatalog(&loader));
    ASSERT_EQ(loader.m_items.size(), 1u);
    EXPECT_EQ(Field(loader.m_items[0].get(), CATFIELD_SONG_TITLE), U("Kept"));
    // The row was written before the columns were dropped, so the newly added size column has no
    // value for it. The item reports -1 instead of 0, which would look like the size of an empty
    // file.
    EXPECT_EQ(loader.m_items[0]->GetFileStamp().size, -1);
}

TEST(CatalogDbSchema, UpgradeFailureOtherThanAnExistingColumnFailsTheLoad)
{
    ScratchFolder scratch("upgradefail");
    const std::string path = scratch.File("catalog.db");
    {
        CCatalogDb made;
        ASSERT_TRUE(made.Open(scratch.Folder()));
    }
    {
        // [Catalog] is a view with every column here: adding a column fails for another reason
        // than a duplicate, while the rows themselves could be read. Everything else the file
        // must hold is there (the view's index name on another table), so opening it changes
        // nothing.
        const char* columns[] = {"Catalog ID", "File Name", "Song Title", "Artist Name", "Album Name", "Genre", "Year",
                                 "Date Added", "Last Updated", "Track Number", "Comments", "Bitrate", "Rating", "Label",
                                 "User 1", "User 2", "BPM", "Beat Count", "Key", "Key Flags",
                                 "Default Track Preset ID", "Music File ID", "Catalog Global ID", "Thumbnail",
                                 "File Type", "Sample Rate", "Sample Count", "Pending Update",
                                 "Pending Default Mix Clear", "File Last Written", "Composer",
                                 "File Last Written Ns", "File Size"};
        // A SELECT of constants without FROM gives one row, so the view looks like a library with
        // one item. A load that ignored the failed upgrade would find that row, which is why the
        // test also requires the loader to stay empty.
        std::string sql = "DROP TABLE [Catalog]; CREATE VIEW [Catalog] AS SELECT ";
        for (size_t i = 0; i < std::size(columns); ++i)
            sql += (i == 0 ? "1 AS [" : ", 1 AS [") + std::string(columns[i]) + "]";
        sql += "; CREATE INDEX [Catalog File Name] ON [Track Presets] ([Catalog ID]);";
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }
    CCatalogDb db;
    ASSERT_TRUE(db.OpenFile(U(path)));
    TestLoader loader;
    EXPECT_FALSE(db.LoadCatalog(&loader));
    EXPECT_TRUE(loader.m_items.empty());
}

TEST(CatalogDbStorage, IdsDatesAndGuidsAreStoredInOneForm)
{
    Db d("storage");
    ItemPtr a = NewItem(U("/m/a.mp3"));
    ItemPtr b = NewItem(U("/m/b.mp3"));
    const SYSTEMTIME added = {2001, 9, 0, 9, 1, 46, 40, 999}; // 1000000000 s, milliseconds dropped
    a->SetDateAdded(added);
    ASSERT_TRUE(d.db.SaveItem(a.get()));
    ASSERT_TRUE(d.db.SaveItem(b.get()));
    EXPECT_EQ(QueryInt(d.db, "SELECT [Date Added] FROM [Catalog] WHERE [File Name] = '/m/a.mp3'"), 1000000000);
    // Row a has a date, so the single match must be row b, which was saved with none of the three
    // set. Unset GUIDs and dates are stored as NULL, not as zero bytes or 0, while the default
    // preset id checked next is a real 0.
    EXPECT_EQ(QueryInt(d.db, "SELECT COUNT(*) FROM [Catalog] WHERE [Catalog Global ID] IS NULL AND [Music File ID] IS NULL"
                             " AND [Date Added] IS NULL"),
              1);
    EXPECT_EQ(QueryInt(d.db, "SELECT [Default Track Preset ID] FROM [Catalog] WHERE [File Name] = '/m/b.mp3'"), 0);
    // A deleted id is never handed out again.
    const LONG lastId = b->GetCatalogId();
    // Item b holds the highest id, which makes it the one to delete. A plain integer key takes the
    // highest remaining id plus one and would give b's id to c; AUTOINCREMENT remembers the
    // highest id ever used. Reuse would let references left from b point at c.
    ASSERT_TRUE(d.db.DeleteItem(b.get()));
    ItemPtr c = NewItem(U("/m/c.mp3"));
    ASSERT_TRUE(d.db.SaveItem(c.get()));
    EXPECT_GT(c->GetCatalogId(), lastId);
}

TEST(CatalogDbStorage, SamePathGetsTheExistingRowAndPathsCompareExactly)
{
    Db d("paths");
    ItemPtr first = NewItem(U("/m/Song.mp3"));
    ASSERT_TRUE(d.db.SaveItem(first.get()));
    // This is a second object with no id of its own. SaveItem finds the row by path and gives the
    // object that row's id, so two objects can stand for one row.
    ItemPtr again = NewItem(U("/m/Song.mp3"));
    ASSERT_TRUE(d.db.SaveItem(again.get()));
    EXPECT_EQ(again->GetCatalogId(), first->GetCatalogId());
    ItemPtr otherCase = NewItem(U("/m/song.mp3"));
    ASSERT_TRUE(d.db.SaveItem(otherCase.get()));
    EXPECT_NE(otherCase->GetCatalogId(), first->GetCatalogId());
    LONG id = 0;
    // Neither saved spelling equals /m/SONG.mp3, so the lookup must fail. A search that ignored
    // case would match both rows and could return the wrong item.
    EXPECT_FALSE(d.db.FindFileName(U("/m/SONG.mp3"), &id));
    EXPECT_EQ(QueryInt(d.db, "SELECT COUNT(*) FROM [Catalog]"), 2);
}

TEST(CatalogDbStorage, ThumbnailIsStoredWholeOrRefusedNeverCut)
{
    Db d("thumbs");
    ItemPtr item = NewItem(U("/m/t.mp3"));
    auto blobOf = [](ULONG size, BYTE fill) {
        CMemBlob* blob = new CMemBlob;
        blob->Allocate(size);
        std::vector<BYTE> bytes(size, fill);
        blob->SetData(size, bytes.data());
        return blob;
    };
    struct Case {
        ULONG size;
        ULONG expectedStored;
    } cases[] = {{65535, 65535}, {1000, 1000}, {65536, 1000}, {70000, 1000}};
    // The cases share one row, so their order matters. 65535 bytes are stored, then replaced by
    // 1000; the saves with 65536 and 70000 bytes still succeed but leave those 1000 bytes in
    // place. Moving the 1000 entry would change the expected sizes after it.
    for (const Case& c : cases) {
        ItemPtr fresh = NewItem(U("/m/t.mp3"));
        fresh->AddThumbnail(blobOf(c.size, BYTE(c.size)));
        ASSERT_TRUE(d.db.SaveItem(fresh.get())) << c.size;
        EXPECT_EQ(QueryInt(d.db, "SELECT LENGTH([Thumbnail]) FROM [Catalog]"), INT64(c.expectedStored)) << c.size;
    }
    TestLoader loader;
    ASSERT_TRUE(d.db.LoadCatalog(&loader));
    // With no buffer given, GetThumbnail reports the size alone, which is enough to see that the
    // earlier image survived the two refused ones.
    unsigned long size = 0;
    ASSERT_EQ(loader.m_items[0]->GetThumbnail(0, nullptr, &size), S_OK);
    EXPECT_EQ(size, 1000u);
}

TEST(CatalogDbTransactions, NestedLevelsRollBackTheirOwnPartAndFailureRollsBackAll)
{
    Db d("nested");
    CDatabaseWrapper* c = d.db.GetConnection();
    {
        CCatalogDbTransaction outer(c);
        ASSERT_TRUE(outer.IsActive());
        ASSERT_EQ(c->Execute("INSERT INTO [Category Definitions] ([Category Name]) VALUES ('kept')"), SQLITE_OK);
        {
            // The inner object makes the depth 2 and is destroyed without Commit, so it takes back
            // just its own insert. The row named kept belongs to the outer level and is there
            // after the outer Commit.
            CCatalogDbTransaction inner(c);
            ASSERT_EQ(c->GetTransactionDepth(), 2);
            ASSERT_EQ(c->Execute("INSERT INTO [Category Definitions] ([Category Name]) VALUES ('dropped')"), SQLITE_OK);
        } // not committed
        EXPECT_TRUE(outer.Commit());
    }
    EXPECT_EQ(QueryInt(d.db, "SELECT COUNT(*) FROM [Category Definitions]"), 1);
    {
        CCatalogDbTransaction outer(c);
        ASSERT_EQ(c->Execute("INSERT INTO [Category Definitions] ([Category Name]) VALUES ('a')"), SQLITE_OK);
        // Inner is declared after outer and so destroyed first. Its Commit succeeds but makes
        // nothing permanent: when outer then goes without Commit, both a and b disappear, and the
        // count stays at the 1 from the first block.
        CCatalogDbTransaction inner(c);
        ASSERT_EQ(c->Execute("INSERT INTO [Category Definitions] ([Category Name]) VALUES ('b')"), SQLITE_OK);
        EXPECT_TRUE(inner.Commit());
    } // outer not committed
    EXPECT_EQ(QueryInt(d.db, "SELECT COUNT(*) FROM [Category Definitions]"), 1);
    EXPECT_EQ(c->GetTransactionDepth(), 0);
}

// Unlike a bare stub, this category keeps its global id, time stamp and both member lists, so
// whatever the database passes in can be compared. The Add methods append, so loading into an
// object that is already filled would mix the members.
class TestCategory : public ICatalogDbCategory {
public:
    LONG GetCategoryId() override { return m_id; }
    void SetCategoryId(LONG id) override { m_id = id; }
    CCVString GetName() override { return m_name; }
    void SetName(const CCVString& name) override { m_name = name; }
    GUID GetGlobalId() override { return m_global; }
    void SetGlobalId(const GUID& id) override { m_global = id; }
    INT64 GetLastUpdated() override { return m_updated; }
    void SetLastUpdated(INT64 s) override { m_updated = s; }
    std::vector<LONG> GetMemberIds() override { return m_ids; }
    std::vector<GUID> GetMemberGlobalIds() override { return m_globals; }
    void AddMemberId(LONG id) override { m_ids.push_back(id); }
    void AddMemberGlobalId(const GUID& id) override { m_globals.push_back(id); }
    LONG m_id = -1;
    CCVString m_name;
    GUID m_global = GUID_NULL;
    INT64 m_updated = 0;
    std::vector<LONG> m_ids;
    std::vector<GUID> m_globals;
};

TEST(CatalogDbCategories, SaveLoadNamesMembershipsAndDelete)
{
    Db d("categories");
    const GUID memberGlobal = {7, 7, 7, {7, 7, 7, 7, 7, 7, 7, 7}};
    TestCategory a;
    a.m_name = U("Rock 'n' Roll; --");
    a.m_updated = 1700000000;
    a.m_ids = {1, 2};
    a.m_globals = {memberGlobal};
    // Category a gets three membership rows, two by item id and one by global id, and b gets two.
    // The row counts further down start from these five.
    ASSERT_TRUE(d.db.SaveCategory(&a));
    ASSERT_GT(a.m_id, 0);
    TestCategory b;
    b.m_name = U("\xf0\x9f\x8e\xb5 Chill");
    b.m_ids = {2, 3};
    ASSERT_TRUE(d.db.SaveCategory(&b));

    TestCategory back;
    ASSERT_TRUE(d.db.LoadCategory(&back, a.m_id));
    EXPECT_EQ(back.m_name, a.m_name);
    EXPECT_EQ(back.m_updated, 1700000000);
    EXPECT_EQ(back.m_ids, (std::vector<LONG>{1, 2}));
    ASSERT_EQ(back.m_globals.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(back.m_globals[0], memberGlobal));
    // An id without a definition makes the load fail, instead of giving back a category with no
    // members.
    EXPECT_FALSE(d.db.LoadCategory(&back, 999));

    CCVString names;
    ASSERT_TRUE(d.db.GetItemCategoryNames(&names, 2));
    // Item 2 belongs to both categories, so both names come back, joined by a bar, with a first.
    EXPECT_EQ(names, a.m_name.ConcatText(u"|").Concat(b.m_name));
    std::set<LONG> shared;
    // The result is the members of the categories that hold item 1. Only a does, so item 3, which
    // is in b alone, stays out.
    ASSERT_TRUE(d.db.GetCategoryMemberships(1, &shared));
    EXPECT_EQ(shared, (std::set<LONG>{0, 1, 2})); // the member named by global id has [Catalog ID] 0

    // Saving again replaces the members.
    a.m_ids = {5};
    a.m_globals.clear();
    ASSERT_TRUE(d.db.SaveCategory(&a));
    std::vector<CSmartPtr<CCategoryDesc>> descs;
    ASSERT_TRUE(d.db.LoadCategoryDescs(&descs));
    EXPECT_EQ(descs.size(), 2u);
    // After the second save, a has the one member 5 and b still has two, which makes 3. Deleting a
    // leaves b's two, and removing item 2 from all categories leaves the single row for item 3.
    EXPECT_EQ(QueryInt(d.db, "SELECT COUNT(*) FROM [Category Membership]"), 3);
    ASSERT_TRUE(d.db.DeleteCategory(a.m_id));
    EXPECT_EQ(QueryInt(d.db, "SELECT COUNT(*) FROM [Category Membership]"), 2);
    EXPECT_TRUE(d.db.DeleteItemMemberships(2));
    EXPECT_EQ(QueryInt(d.db, "SELECT COUNT(*) FROM [Category Membership]"), 1);
}

TEST(CatalogDbPresets, NamedPresetsDefaultsGlobalIdsAndItemDeletion)
{
    Db d("presets");
    ItemPtr item = NewItem(U("/m/p.mp3"));
    ASSERT_TRUE(d.db.SaveItem(item.get()));
    const LONG catalogId = item->GetCatalogId();

    CCVSimpleArray<CCVString> names;
    CCVSimpleArray<unsigned long> ids;
    // Both queries answer FALSE when there is nothing to return, so a caller cannot tell an item
    // without presets from a failed call by the result alone.
    EXPECT_FALSE(d.db.GetTrackPresetList(&names, catalogId, &ids));
    EXPECT_EQ(names.GetCount() + ids.GetCount(), 0u);
    LONG defaultId = -5;
    EXPECT_FALSE(d.db.GetDefaultTrackPresetId(&defaultId, catalogId));

    const std::vector<BYTE> data = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'C', 'V', 'D', 'M'};
    LONG presetId = 0;
    ASSERT_TRUE(d.db.SaveNamedTrackPreset(U("My 'Mix'"), catalogId, data, 100, &presetId));
    ASSERT_GT(presetId, 0);
    // Names compare without regard to letter case: the same row is edited.
    LONG again = 0;
    // This save uses other data and a later time than the first, so the loaded bytes show that the
    // row was really overwritten and not just found.
    ASSERT_TRUE(d.db.SaveNamedTrackPreset(U("MY 'MIX'"), catalogId, {1, 2, 3}, 200, &again));
    EXPECT_EQ(again, presetId);
    std::vector<BYTE> loaded;
    ASSERT_TRUE(d.db.LoadTrackPresetByName(U("my 'mix'"), catalogId, &loaded));
    EXPECT_EQ(loaded, (std::vector<BYTE>{1, 2, 3}));
    EXPECT_FALSE(d.db.LoadTrackPresetByName(U("other"), catalogId, &loaded));
    EXPECT_EQ(QueryInt(d.db, "SELECT [Sync Required] FROM [Track Presets]"), 0);

    ASSERT_TRUE(d.db.RenameTrackPreset(U("Renamed; --"), presetId));
    EXPECT_FALSE(d.db.RenameTrackPreset(U("x"), presetId + 100));
    ASSERT_TRUE(d.db.GetTrackPresetList(&names, catalogId, &ids));
    ASSERT_EQ(names.GetCount(), 1u);
    EXPECT_EQ(names.ElementAt(0), U("Renamed; --"));
    EXPECT_EQ(LONG(ids.ElementAt(0)), presetId);
    ASSERT_TRUE(d.db.SaveTrackPresetData(data, presetId, 300));
    // Here an unknown preset id is reported as success, while RenameTrackPreset above returns
    // FALSE for the same id. Callers cannot use this result to learn whether the preset still
    // exists.
    EXPECT_TRUE(d.db.SaveTrackPresetData(data, presetId + 100, 300));
    ASSERT_TRUE(d.db.LoadTrackPresetData(&loaded, presetId));
    EXPECT_EQ(loaded, data);

    ASSERT_TRUE(d.db.SetDefaultTrackPresetId(catalogId, presetId));
    // Setting the default fails when no item row has the id, so TRUE means that a row was really
    // changed.
    EXPECT_FALSE(d.db.SetDefaultTrackPresetId(catalogId + 100, presetId));
    ASSERT_TRUE(d.db.GetDefaultTrackPresetId(&defaultId, catalogId));
    EXPECT_EQ(defaultId, presetId);
    // Saving the item never touches its default preset.
    ASSERT_TRUE(d.db.SaveItem(item.get()));
    ASSERT_TRUE(d.db.GetDefaultTrackPresetId(&defaultId, catalogId));
    EXPECT_EQ(defaultId, presetId);

    // By global id: found again by (global id, catalog id).
    CSmartPtr<CTrackPreset> preset(new CTrackPreset);
    const GUID global = {0xABCDEF01, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    preset->SetGlobalId(global);
    preset->SetCatalogId(catalogId);
    preset->SetName(U("Synced"));
    preset->SetData(data);
    preset->SetSmallFingerprint(std::vector<BYTE>(5000, 0x5A));
    preset->SetSyncRequired(1);
    preset->SetLastUpdated(1234567890);
    ASSERT_TRUE(d.db.SaveTrackPresetByGlobalId(preset.Get()));
    const LONG globalPresetId = preset->GetPresetId();
    // The second object has just the two ids, neither name nor data. It must be given the existing
    // row's id, and the load that follows still finds the name Synced, so a save without a name
    // does not wipe the stored one.
    CSmartPtr<CTrackPreset> same(new CTrackPreset);
    same->SetGlobalId(global);
    same->SetCatalogId(catalogId);
    ASSERT_TRUE(d.db.SaveTrackPresetByGlobalId(same.Get()));
    EXPECT_EQ(same->GetPresetId(), globalPresetId);
    CSmartPtr<CTrackPreset> back(new CTrackPreset);
    ASSERT_TRUE(d.db.LoadTrackPreset(back.Get(), globalPresetId));
    EXPECT_EQ(back->GetName(), U("Synced"));
    EXPECT_TRUE(IsEqualGUID(back->GetGlobalId(), global));
    EXPECT_EQ(back->GetCatalogId(), catalogId);
    // A fingerprint over its column's 5000 bytes is refused whole.
    preset->SetSmallFingerprint(std::vector<BYTE>(5001, 1));
    EXPECT_FALSE(d.db.SaveTrackPresetByGlobalId(preset.Get()));

    std::set<LONG> withPresets;
    ASSERT_TRUE(d.db.GetItemsWithTrackPresets(&withPresets));
    EXPECT_EQ(withPresets, (std::set<LONG>{catalogId}));

    // Deleting the item removes its rows from every table.
    ASSERT_TRUE(d.db.AddWorkItem(U("BPF"), catalogId, 0, 1));
    TestCategory category;
    category.m_name = U("c");
    category.m_ids = {catalogId};
    ASSERT_TRUE(d.db.SaveCategory(&category));
    ASSERT_TRUE(d.db.DeleteItem(item.get()));
    for (const char* table : {"[Catalog]", "[Track Presets]", "[Profile Work Items]", "[Category Membership]"})
        EXPECT_EQ(QueryInt(d.db, (std::string("SELECT COUNT(*) FROM ") + table).c_str()), 0) << table;
}

TEST(CatalogDbJobs, MergedByPriorityHandedOutInOrderAndAgainAfterExpiry)
{
    Db d("jobs");
    // The clock is set by hand, so the test can step past the end of a claim without waiting and
    // the limits can be checked to the second.
    d.db.SetTimeForTests(1000000);
    ASSERT_TRUE(d.db.AddWorkItem(U("BPF"), 10, 0, 3));
    ASSERT_TRUE(d.db.AddWorkItem(U("BPF"), 11, 0, 1));
    ASSERT_TRUE(d.db.AddWorkItem(U("STP"), 12, 4, 2));
    // A job is identified by action, item and preset together. This one matches the first request
    // and adds no row, whereas BPF for item 12 below is separate from STP for item 12 with preset
    // 4.
    ASSERT_TRUE(d.db.AddWorkItem(U("BPF"), 10, 0, 5)); // higher number: left at 3
    EXPECT_EQ(QueryInt(d.db, "SELECT COUNT(*) FROM [Profile Work Items]"), 3);
    ASSERT_TRUE(d.db.AddWorkItem(U("BPF"), 12, 0, 9));
    ASSERT_TRUE(d.db.AddWorkItem(U("BPF"), 12, 0, 0)); // lower number: merged down to 0

    // The lowest priority number goes first: item 12 at 0, item 11 at 1, the STP job at 2 and item
    // 10 at 3. Had the repeated request raised item 10 to 5, the order would be the same; had the
    // merge for item 12 failed, it would come last at 9.
    struct Expect {
        const char16_t* action;
        LONG catalogId;
        LONG presetId;
    } order[] = {{u"BPF", 12, 0}, {u"BPF", 11, 0}, {u"STP", 12, 4}, {u"BPF", 10, 0}};
    std::vector<LONG> workIds;
    for (const Expect& e : order) {
        CCVString action;
        LONG catalogId = 0, presetId = -1, workId = 0;
        ASSERT_TRUE(d.db.CheckOutWorkItem(&action, &catalogId, &presetId, &workId));
        EXPECT_EQ(action, CCVString(e.action));
        EXPECT_EQ(catalogId, e.catalogId);
        EXPECT_EQ(presetId, e.presetId);
        workIds.push_back(workId);
    }
    // All four jobs still have their rows, but each is claimed, so there is nothing to hand out.
    // Null pointers are accepted for results the caller does not need.
    EXPECT_FALSE(d.db.CheckOutWorkItem(nullptr, nullptr, nullptr, nullptr));
    // The claim lasts five minutes: still held at +300 s, handed out again at +301 s.
    d.db.SetTimeForTests(1000000 + 300);
    EXPECT_FALSE(d.db.CheckOutWorkItem(nullptr, nullptr, nullptr, nullptr));
    d.db.SetTimeForTests(1000000 + 301);
    LONG workId = 0;
    ASSERT_TRUE(d.db.CheckOutWorkItem(nullptr, nullptr, nullptr, &workId));
    // All the claims have run out together, so the choice goes by priority again and the job for
    // item 12 comes first. Deleting another job then takes the four rows to three.
    EXPECT_EQ(workId, workIds[0]);
    ASSERT_TRUE(d.db.DeleteWorkItem(workIds[1]));
    EXPECT_EQ(QueryInt(d.db, "SELECT COUNT(*) FROM [Profile Work Items]"), 3);
}

// A job is found from the request until its row is deleted, checked out or not; only the
// item's own analysis job counts.
TEST(CatalogDbJobs, FoundFromRequestUntilDeleted)
{
    Db d("jobfind");
    auto found = [&](const char16_t* action, LONG catalogId) {
        // The flag starts as TRUE and the first check expects FALSE, so a call that succeeds
        // without writing its result would be noticed.
        BOOL is = TRUE;
        EXPECT_TRUE(d.db.FindWorkItem(CCVString(action), catalogId, &is));
        return is == TRUE;
    };
    EXPECT_FALSE(found(u"BPF", 20));
    ASSERT_TRUE(d.db.AddWorkItem(U("BPF"), 20, 0, 3));
    ASSERT_TRUE(d.db.AddWorkItem(U("STP"), 21, 4, 2));
    EXPECT_TRUE(found(u"BPF", 20));
    EXPECT_FALSE(found(u"BPF", 21));
    EXPECT_FALSE(found(u"STP", 20));
    LONG catalogId = 0;
    LONG workId = 0;
    // The STP job has priority 2 and comes before the BPF job at 3, so two check-outs are needed
    // to reach item 20. workId is overwritten by the second, and so the deletion below removes the
    // job of item 20.
    ASSERT_TRUE(d.db.CheckOutWorkItem(nullptr, &catalogId, nullptr, &workId));
    ASSERT_EQ(catalogId, 21);
    ASSERT_TRUE(d.db.CheckOutWorkItem(nullptr, &catalogId, nullptr, &workId));
    ASSERT_EQ(catalogId, 20);
    EXPECT_TRUE(found(u"BPF", 20)); // running
    ASSERT_TRUE(d.db.DeleteWorkItem(workId));
    EXPECT_FALSE(found(u"BPF", 20));
    // The result pointer is required here, unlike those of CheckOutWorkItem: passing null makes
    // the call fail.
    EXPECT_FALSE(d.db.FindWorkItem(CCVString(u"BPF"), 20, nullptr));
}

// GetAt answers E_FAIL for a negative index or one past the end and leaves the output alone, so a
// reader can step upwards until the first failure. Order and duplicates are kept as added, which
// the comparison of item lists relies on.
class IdList : public IItemIdList {
public:
    HRESULT Add(LONG id) override
    {
        m_ids.push_back(id);
        return S_OK;
    }
    HRESULT GetAt(LONG index, LONG* id) override
    {
        if (index < 0 || size_t(index) >= m_ids.size())
            return E_FAIL;
        *id = m_ids[size_t(index)];
        return S_OK;
    }
    std::vector<LONG> m_ids;
};

class NameList : public IIdBstrList {
public:
    HRESULT Add(LONG id, const CCVString& name) override
    {
        m_entries.emplace_back(id, name);
        return S_OK;
    }
    std::vector<std::pair<LONG, CCVString>> m_entries;
};

TEST(CatalogDbMontage, SaveLoadReplaceEmptyAndDelete)
{
    Db d("montage");
    IdList items;
    // The ids are neither rising nor falling, so a load that returned them sorted, and not in
    // their saved order, would fail the comparison.
    items.m_ids = {4, 2, 9};
    LONG presetId = -1;
    // presetId goes in as -1 and comes back as the id of the new row. The later save passes that
    // id in again, and the same row is then renamed and its items replaced.
    ASSERT_TRUE(d.db.SaveMontagePreset(U("Party'; --"), &items, 3, 7, 2.5f, 1, &presetId));
    ASSERT_GT(presetId, 0);
    IdList back;
    LONG style = 0, transition = 0, flags = 0;
    float length = 0;
    ASSERT_TRUE(d.db.LoadMontagePreset(&back, presetId, &style, &transition, &length, &flags));
    EXPECT_EQ(back.m_ids, items.m_ids);
    EXPECT_EQ(style, 3);
    EXPECT_EQ(transition, 7);
    EXPECT_EQ(length, 2.5f);
    EXPECT_EQ(flags, 1);

    IdList empty;
    LONG same = presetId;
    // A list object without entries is a valid state: the preset stays, has its new name and loads
    // with no items.
    ASSERT_TRUE(d.db.SaveMontagePreset(U("Party"), &empty, 3, 7, 2.5f, 1, &same));
    EXPECT_EQ(same, presetId);
    IdList none;
    ASSERT_TRUE(d.db.LoadMontagePreset(&none, presetId, &style, &transition, &length, &flags));
    EXPECT_TRUE(none.m_ids.empty());
    NameList list;
    ASSERT_TRUE(d.db.GetMontagePresets(&list));
    ASSERT_EQ(list.m_entries.size(), 1u);
    EXPECT_EQ(list.m_entries[0].second, U("Party"));

    // The save without an item list removes the preset, so the same id can no longer be loaded.
    // The call itself still reports success.
    ASSERT_TRUE(d.db.SaveMontagePreset(U(""), nullptr, 0, 0, 0, 0, &same));
    EXPECT_FALSE(d.db.LoadMontagePreset(&none, presetId, &style, &transition, &length, &flags));
}

// ---- concurrency ----

TEST(CatalogDbConcurrency, JobsCheckedOutByManyWorkersAreNeverShared)
{
    Db d("jobsthreads");
    constexpr int kJobs = 120;
    for (int i = 0; i < kJobs; ++i)
        ASSERT_TRUE(d.db.AddWorkItem(U("BPF"), i + 1, 0, i % 7));
    // Two workers on the shared connection and two on connections of their own (as another
    // process would be).
    CCatalogDb second, third;
    ASSERT_TRUE(second.Open(d.folder.Folder()));
    ASSERT_TRUE(third.Open(d.folder.Folder()));
    // The first two workers test the locking inside one CCatalogDb, the other two the locking
    // between connections to one file. Both kinds of contention happen at once.
    CCatalogDb* dbs[] = {&d.db, &d.db, &second, &third};
    std::vector<std::vector<LONG>> taken(4);
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            LONG id = 0;
            // No job is deleted here, so it is the claim alone that keeps a job from being handed
            // out again. Each worker fills its own list, and the outer vector has its four entries
            // before the threads start, so no lock is needed.
            while (dbs[w]->CheckOutWorkItem(nullptr, nullptr, nullptr, &id))
                taken[size_t(w)].push_back(id);
        });
    }
    for (std::thread& t : workers)
        t.join();
    std::set<LONG> all;
    size_t total = 0;
    for (const auto& list : taken) {
        total += list.size();
        all.insert(list.begin(), list.end());
    }
    // Both numbers are needed. With one job lost and another taken twice the total would still be
    // 120, but the set would hold 119.
    EXPECT_EQ(total, size_t(kJobs));
    EXPECT_EQ(all.size(), size_t(kJobs));
}

TEST(CatalogDbConcurrency, SamePathAddedFromTwoThreadsMakesOneRow)
{
    Db d("samepath");
    constexpr int kPaths = 60;
    CCatalogDb other;
    ASSERT_TRUE(other.Open(d.folder.Folder()));
    std::vector<ItemPtr> itemsA, itemsB;
    for (int i = 0; i < kPaths; ++i) {
        itemsA.push_back(NewItem(U("/m/track" + std::to_string(i) + ".mp3")));
        // Each path has two separate item objects, one per connection, so the threads never touch
        // the same object and meet only in the database.
        itemsB.push_back(NewItem(U("/m/track" + std::to_string(i) + ".mp3")));
    }
    // Both threads add to the counter, so it must be atomic. Losing the race for a path is no
    // failure: that save must succeed too and take over the id of the row already there.
    std::atomic<int> failures{0};
    std::thread a([&] {
        for (ItemPtr& item : itemsA)
            failures += d.db.SaveItem(item.get()) ? 0 : 1;
    });
    std::thread b([&] {
        for (ItemPtr& item : itemsB)
            failures += other.SaveItem(item.get()) ? 0 : 1;
    });
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(QueryInt(d.db, "SELECT COUNT(*) FROM [Catalog]"), kPaths);
    for (int i = 0; i < kPaths; ++i) {
        // Comparing the two ids alone would also pass if both objects were still unsaved at -1,
        // hence the first check.
        EXPECT_NE(itemsA[size_t(i)]->GetCatalogId(), -1);
        EXPECT_EQ(itemsA[size_t(i)]->GetCatalogId(), itemsB[size_t(i)]->GetCatalogId());
    }
}

} // namespace

// The library is read in batches of CCatalogDb::kLoadBatchRows rows: a table of two batches and
// one row more comes back whole, in id order, each row once; texts that repeat from row to row
// are shared between the items, and an edit of one item's text leaves the others' as they were.
TEST(CatalogDbItems, LoadReadsEveryRowAcrossBatchesAndSharesRepeatedTexts)
{
    Db d("batches");
    const size_t rows = 2 * CCatalogDb::kLoadBatchRows + 1;
    {
        // One transaction round all the saves avoids a commit for each row, which would make the
        // test slow. A failed ASSERT returns early, and the transaction is then destroyed without
        // Commit and rolled back.
        CCatalogDbTransaction transaction(d.db.GetConnection());
        for (size_t i = 0; i < rows; ++i) {
            ItemPtr item = NewItem(U("/m/" + std::to_string(i) + ".mp3"));
            item->SetFieldText(CATFIELD_SONG_TITLE, U("Title " + std::to_string(i)));
            // The remainder gives three artist names in turn, so rows 0 and 3 both get Artist 0,
            // while the titles are all different.
            item->SetFieldText(CATFIELD_ARTIST_NAME, U("Artist " + std::to_string(i % 3)));
            ASSERT_TRUE(d.db.SaveItem(item.get()));
        }
        ASSERT_TRUE(transaction.Commit());
    }
    TestLoader loader;
    ASSERT_TRUE(d.db.LoadCatalog(&loader));
    ASSERT_EQ(loader.m_items.size(), rows);
    for (size_t i = 0; i < rows; ++i) {
        CCatItem* item = loader.m_items[i].get();
        // Strictly rising ids show a row read twice where one batch ends and the next begins; the
        // size check above and the texts below show one left out.
        if (i > 0)
            ASSERT_GT(item->GetCatalogId(), loader.m_items[i - 1]->GetCatalogId());
        ASSERT_EQ(Field(item, CATFIELD_FILE_NAME), U("/m/" + std::to_string(i) + ".mp3"));
        ASSERT_EQ(Field(item, CATFIELD_SONG_TITLE), U("Title " + std::to_string(i)));
        ASSERT_EQ(Field(item, CATFIELD_ARTIST_NAME), U("Artist " + std::to_string(i % 3)));
    }
    CCVString first, fourth;
    loader.m_items[0]->GetFieldText(CATFIELD_ARTIST_NAME, &first);
    loader.m_items[3]->GetFieldText(CATFIELD_ARTIST_NAME, &fourth);
    // GetText returns a pointer, so this compares addresses and not characters. It holds only
    // while the loader shares equal texts between items.
    EXPECT_EQ(first.GetText(), fourth.GetText()); // one copy of the characters
    // The shared characters must not be changed in place. The edit has to give item 0 a text of
    // its own, leaving both item 3 and the copy held in fourth with the old one.
    loader.m_items[0]->SetFieldText(CATFIELD_ARTIST_NAME, U("Changed"));
    EXPECT_EQ(Field(loader.m_items[3].get(), CATFIELD_ARTIST_NAME), U("Artist 0"));
    EXPECT_EQ(fourth, U("Artist 0"));
}

// An item's rows go in one transaction: when the last step (its [Catalog] row) fails, its jobs,
// presets and memberships deleted before it are all there again.
TEST(CatalogDbItems, DeletionOfAnItemIsWholeOrNothing)
{
    Db d("deletewhole");
    ItemPtr item = NewItem(U("/m/kept.mp3"));
    ASSERT_TRUE(d.db.SaveItem(item.get()));
    const LONG id = item->GetCatalogId();
    ASSERT_TRUE(d.db.AddWorkItem(U("BPF"), id, 0, 3));
    LONG presetId = 0;
    ASSERT_TRUE(d.db.SaveNamedTrackPreset(U("Mine"), id, std::vector<BYTE>{1, 2, 3}, 1700000000, &presetId));
    TestCategory category;
    category.m_name = U("Crate");
    category.m_ids = {id};
    ASSERT_TRUE(d.db.SaveCategory(&category));
    // Each table gets its own decimal digit: jobs the thousands, presets the hundreds, memberships
    // the tens and catalog rows the ones. 1111 means one row in each, and a single comparison
    // covers all four as long as no count goes above 9.
    const std::string counts = "SELECT (SELECT COUNT(*) FROM [Profile Work Items]) * 1000 + (SELECT COUNT(*) FROM "
                               "[Track Presets]) * 100 + (SELECT COUNT(*) FROM [Category Membership]) * 10 + "
                               "(SELECT COUNT(*) FROM [Catalog])";
    ASSERT_EQ(QueryInt(d.db, counts.c_str()), 1111);
    // RAISE(ABORT) undoes just the statement that fired the trigger and leaves the transaction
    // open. The rows deleted from the other tables before it come back only if DeleteItemById
    // rolls back itself, and that is what the unchanged 1111 shows.
    ASSERT_EQ(d.db.GetConnection()->Execute("CREATE TRIGGER refuse BEFORE DELETE ON [Catalog] BEGIN"
                                            " SELECT RAISE(ABORT, 'refused'); END"),
              SQLITE_OK);
    EXPECT_FALSE(d.db.DeleteItemById(id));
    EXPECT_EQ(QueryInt(d.db, counts.c_str()), 1111);
    ASSERT_EQ(d.db.GetConnection()->Execute("DROP TRIGGER refuse"), SQLITE_OK);
    // The same call succeeds once the trigger is gone, so the trigger was the reason for the
    // refusal, and the failed attempt left the connection in a usable state.
    EXPECT_TRUE(d.db.DeleteItemById(id));
    EXPECT_EQ(QueryInt(d.db, counts.c_str()), 0);
}
