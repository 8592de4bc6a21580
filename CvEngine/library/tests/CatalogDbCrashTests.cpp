// Crash safety of the library database: a process killed in the middle of multi-table changes
// leaves a file that opens and holds every change whole or not at all; a file that is not an
// SQLite database, or is damaged, is refused with a clear result and left exactly as it was.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>

#include "CatalogSchema.h"
#include "LibraryTestSupport.h"

using namespace libtest;

namespace {

// A category with just enough behind it for the member counts: global ids are dropped and the time
// stamp reads as 0. The writer makes a new object each round, so m_id is back at -1 for each save.
class Category : public ICatalogDbCategory {
public:
    LONG GetCategoryId() override { return m_id; }
    void SetCategoryId(LONG id) override { m_id = id; }
    CCVString GetName() override { return m_name; }
    void SetName(const CCVString& name) override { m_name = name; }
    GUID GetGlobalId() override { return GUID_NULL; }
    void SetGlobalId(const GUID&) override {}
    INT64 GetLastUpdated() override { return 0; }
    void SetLastUpdated(INT64) override {}
    std::vector<LONG> GetMemberIds() override { return m_ids; }
    std::vector<GUID> GetMemberGlobalIds() override { return {}; }
    void AddMemberId(LONG id) override { m_ids.push_back(id); }
    void AddMemberGlobalId(const GUID&) override {}
    LONG m_id = -1;
    CCVString m_name;
    std::vector<LONG> m_ids;
};

constexpr int kMembers = 40;

std::vector<char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// The child: saves categories of kMembers members each, one transaction apiece, and tells the
// parent through the pipe once the first is in; it never stops by itself.
[[noreturn]] void SaveCategoriesForever(const CCVString& folder, int signalFd)
{
    CCatalogDb db;
    // _exit skips the exit handlers and stdio flushing that the forked child inherited from the
    // test program. The different codes tell the parent which step failed through the wait status
    // it prints.
    if (!db.Open(folder))
        _exit(3);
    for (int round = 0;; ++round) {
        Category category;
        category.m_name = U("round " + std::to_string(round));
        // Rounds use separate id ranges: round 2 has members 2000 to 2039. As 40 is below 1000, no
        // two rounds share a member.
        for (int i = 0; i < kMembers; ++i)
            category.m_ids.push_back(round * 1000 + i);
        if (!db.SaveCategory(&category))
            _exit(4);
        // The byte is sent after the first save has returned, so from then on the file must hold
        // at least one category. The check for one or more definitions in the parent rests on
        // this.
        if (round == 0 && write(signalFd, "x", 1) != 1)
            _exit(5);
    }
}

TEST(CatalogDbCrash, KilledWriterLeavesWholeChangesOnly)
{
    // Kill at several moments so that some kills land inside a transaction.
    const int delaysUs[] = {0, 1500, 7000, 20000};
    for (int delay : delaysUs) {
        ScratchFolder scratch("crash");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Unwritten stdio output would otherwise be copied into the child along with its buffers
        // and could appear twice.
        fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            SaveCategoriesForever(scratch.Folder(), fds[1]);
        }
        // With the parent's copy of the write end closed, a child that dies before its first save
        // makes read return 0. If it stayed open, the read would wait forever.
        close(fds[1]);
        char c = 0;
        ASSERT_EQ(read(fds[0], &c, 1), 1) << "the writer did not start";
        close(fds[0]);
        usleep(useconds_t(delay));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        // SIGKILL cannot be caught, so the child gets no chance to close the database. Waiting for
        // its end makes sure the process and its file locks are gone before the file is opened
        // again.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself with " << status;

        CCatalogDb db;
        ASSERT_TRUE(db.Open(scratch.Folder())) << std::hex << db.GetOpenResult();
        CDbStatement check;
        ASSERT_EQ(check.Prepare(db.GetConnection()->GetHandle(), "PRAGMA integrity_check"), SQLITE_OK);
        ASSERT_EQ(check.Step(), SQLITE_ROW);
        EXPECT_EQ(check.GetText(0), U("ok"));
        // Every definition has all its members and no member is without its definition.
        std::vector<CSmartPtr<CCategoryDesc>> descs;
        ASSERT_TRUE(db.LoadCategoryDescs(&descs));
        EXPECT_GE(descs.size(), 1u);
        for (const auto& desc : descs) {
            Category back;
            ASSERT_TRUE(db.LoadCategory(&back, desc->m_categoryId));
            EXPECT_EQ(back.m_ids.size(), size_t(kMembers)) << desc->m_categoryId;
        }
        // The loop above finds definitions with too few members; this query looks the other way,
        // for member rows whose definition never arrived or was lost.
        CDbStatement orphans;
        ASSERT_EQ(orphans.Prepare(db.GetConnection()->GetHandle(),
                                  "SELECT COUNT(*) FROM [Category Membership] WHERE [Category ID] NOT IN"
                                  " (SELECT [Category ID] FROM [Category Definitions])"),
                  SQLITE_OK);
        ASSERT_EQ(orphans.Step(), SQLITE_ROW);
        EXPECT_EQ(orphans.GetInt64(0), 0);
    }
}

enum class Damage { NotSqlite, TextFile, TruncatedHalf, TruncatedHeader, ZeroedPages };

struct DamageCase {
    const char* name;
    Damage damage;
    HRESULT expected;
};

class CatalogDbDamagedFile : public testing::TestWithParam<DamageCase> {};

TEST_P(CatalogDbDamagedFile, IsRefusedClearlyAndNotOverwritten)
{
    const DamageCase& c = GetParam();
    ScratchFolder scratch(c.name);
    const std::string path = scratch.File("catalog.db");
    if (c.damage == Damage::NotSqlite || c.damage == Damage::TextFile) {
        std::vector<char> bytes;
        const std::string text = c.damage == Damage::TextFile ? "Title;Artist\nA;B\n" : "RIFF\x10\0\0\0WAVEfmt ";
        for (int i = 0; i < 300; ++i)
            bytes.insert(bytes.end(), text.begin(), text.end());
        WriteBytes(path, bytes);
    } else {
        {
            // The inner scope closes the database before its bytes are read and damaged. The 400
            // comments of 200 characters alone make 80000 characters, well over the 16384 bytes
            // required below.
            CCatalogDb db;
            ASSERT_TRUE(db.Open(scratch.Folder()));
            for (int i = 0; i < 400; ++i) {
                ItemPtr item = NewItem(U("/music/a fairly long path to fill pages " + std::to_string(i) + ".mp3"));
                item->SetFieldText(CATFIELD_COMMENTS, U(std::string(200, 'c')));
                ASSERT_TRUE(db.SaveItem(item.get()));
            }
            // The checkpoint moves the write-ahead log into the main file and empties the log.
            // Without it, rows could still sit in the log and the damaged bytes would not be the
            // whole database.
            ASSERT_EQ(db.GetConnection()->Execute("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
        }
        std::vector<char> bytes = ReadBytes(path);
        ASSERT_GT(bytes.size(), 16384u);
        // A cut to 60 bytes ends inside SQLite's 100-byte file header. The zeroed range runs from
        // byte 4096 up to 12288, so the header stays intact and the damage lies further in; the
        // size check above keeps that range inside the buffer.
        if (c.damage == Damage::TruncatedHalf)
            bytes.resize(bytes.size() / 2);
        else if (c.damage == Damage::TruncatedHeader)
            bytes.resize(60);
        else
            std::fill(bytes.begin() + 4096, bytes.begin() + 12288, '\0');
        WriteBytes(path, bytes);
    }
    // The snapshot is taken from the disk before Open, so the comparison at the end catches a
    // rewrite, a repair or a change of length.
    const std::vector<char> before = ReadBytes(path);
    CCatalogDb db;
    EXPECT_FALSE(db.Open(scratch.Folder()));
    EXPECT_EQ(db.GetOpenResult(), c.expected) << std::hex << db.GetOpenResult();
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_FALSE(fs::exists(path + "-wal") && fs::file_size(path + "-wal") > 0);
}

const DamageCase kDamageCases[] = {
    {"not_sqlite", Damage::NotSqlite, CDatabaseWrapper::kHrNotADatabase},
    {"text_file", Damage::TextFile, CDatabaseWrapper::kHrNotADatabase},
    {"truncated_half", Damage::TruncatedHalf, CDatabaseWrapper::kHrCorrupt},
    {"truncated_header", Damage::TruncatedHeader, CDatabaseWrapper::kHrCorrupt},
    {"zeroed_pages", Damage::ZeroedPages, CDatabaseWrapper::kHrCorrupt},
};

// The generator gives each case its own name in the test output. gtest accepts only letters,
// digits and underscores there, so new entries in the table must keep to these.
INSTANTIATE_TEST_SUITE_P(Files, CatalogDbDamagedFile, testing::ValuesIn(kDamageCases),
                         [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

} // namespace
