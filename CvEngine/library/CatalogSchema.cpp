/*
 * Brings a library database up to the table layout this code works with. Ensure reads the version
 * mark, checks the names stored in the file against kObjects and kAddedColumns, and writes only
 * when the mark is lower or a name is missing. The writing runs in one transaction: tables and
 * indexes, then added columns, then the mark. The lists have to stay in step: a new table or index
 * belongs in both kCreateStatements and kObjects, and a new [Catalog] column in both its create
 * statement and kAddedColumns.
 */
#include "CatalogSchema.h"

#include <set>
#include <string>

#include "CCatalogDbTransaction.h"
#include "CDatabaseWrapper.h"

namespace {

// Counter keys are AUTOINCREMENT, so an id is never handed out twice, also after its row was
// deleted. Columns that the system reads as 0 when it never wrote them default to 0. Preset
// names compare without regard to letter case.
constexpr const char* kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS [Catalog] ("
    "[Catalog ID] INTEGER PRIMARY KEY AUTOINCREMENT, [File Name] TEXT, [Song Title] TEXT, [Artist Name] TEXT,"
    " [Album Name] TEXT, [Genre] TEXT, [Year] TEXT, [Date Added] INTEGER, [Last Updated] INTEGER,"
    " [Track Number] INTEGER DEFAULT 0, [Comments] TEXT, [Bitrate] INTEGER DEFAULT 0, [Rating] INTEGER DEFAULT 0,"
    " [Label] TEXT, [User 1] TEXT, [User 2] TEXT, [BPM] REAL DEFAULT 0, [Beat Count] INTEGER DEFAULT 0,"
    " [Key] INTEGER DEFAULT 0, [Key Flags] INTEGER DEFAULT 0, [Default Track Preset ID] INTEGER DEFAULT 0,"
    " [Music File ID] BLOB, [Catalog Global ID] BLOB, [Thumbnail] BLOB, [File Type] INTEGER DEFAULT 0,"
    " [Sample Rate] INTEGER DEFAULT 0, [Sample Count] REAL DEFAULT 0, [Pending Update] INTEGER DEFAULT 0,"
    " [Pending Default Mix Clear] INTEGER DEFAULT 0, [File Last Written] INTEGER, [Composer] TEXT,"
    " [File Last Written Ns] INTEGER DEFAULT 0, [File Size] INTEGER)",
    "CREATE TABLE IF NOT EXISTS [Category Definitions] ("
    "[Category ID] INTEGER PRIMARY KEY AUTOINCREMENT, [Category Global ID] BLOB, [Category Name] TEXT,"
    " [Last Updated] INTEGER)",
    "CREATE TABLE IF NOT EXISTS [Category Membership] ("
    "[Category Membership ID] INTEGER PRIMARY KEY AUTOINCREMENT, [Catalog ID] INTEGER DEFAULT 0,"
    " [Catalog Global ID] BLOB, [Category ID] INTEGER DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS [Track Presets] ("
    "[Track Preset ID] INTEGER PRIMARY KEY AUTOINCREMENT, [Catalog ID] INTEGER DEFAULT 0,"
    " [Track Preset Data] BLOB, [Small Fingerprint] BLOB, [Track Preset Name] TEXT COLLATE NOCASE,"
    " [Last Updated] INTEGER, [Track Preset Global ID] BLOB, [Sync Required] INTEGER DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS [Profile Work Items] ("
    "[Work Item ID] INTEGER PRIMARY KEY AUTOINCREMENT, [Action] TEXT, [Priority] INTEGER DEFAULT 0,"
    " [Catalog ID] INTEGER DEFAULT 0, [Track Preset ID] INTEGER DEFAULT 0, [Checkout Expiration Date] INTEGER)",
    "CREATE TABLE IF NOT EXISTS [Montage Preset Definitions] ("
    "[Montage Preset ID] INTEGER PRIMARY KEY AUTOINCREMENT, [Preset Name] TEXT COLLATE NOCASE,"
    " [Style ID] INTEGER DEFAULT 0, [Transition ID] INTEGER DEFAULT 0, [Transition Length] REAL DEFAULT 0,"
    " [Flags] INTEGER DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS [Montage Preset Membership] ("
    "[Montage Preset Membership ID] INTEGER PRIMARY KEY AUTOINCREMENT, [Montage Preset ID] INTEGER DEFAULT 0,"
    " [Catalog ID] INTEGER DEFAULT 0)",
    // Every column a statement looks rows up by.
    "CREATE INDEX IF NOT EXISTS [Catalog File Name] ON [Catalog] ([File Name])",
    "CREATE INDEX IF NOT EXISTS [Membership Catalog ID] ON [Category Membership] ([Catalog ID])",
    "CREATE INDEX IF NOT EXISTS [Membership Category ID] ON [Category Membership] ([Category ID])",
    "CREATE INDEX IF NOT EXISTS [Track Presets Catalog ID] ON [Track Presets] ([Catalog ID], [Track Preset Name])",
    "CREATE INDEX IF NOT EXISTS [Track Presets Global ID] ON [Track Presets] ([Track Preset Global ID])",
    "CREATE INDEX IF NOT EXISTS [Work Items Catalog ID] ON [Profile Work Items] ([Catalog ID], [Track Preset ID])",
    "CREATE INDEX IF NOT EXISTS [Work Items Priority] ON [Profile Work Items] ([Priority], [Work Item ID])",
    "CREATE INDEX IF NOT EXISTS [Montage Membership Preset ID] ON [Montage Preset Membership] ([Montage Preset ID])",
    "CREATE INDEX IF NOT EXISTS [Montage Membership Catalog ID] ON [Montage Preset Membership] ([Catalog ID])",
};

// Tables and indexes every file must hold (the names the statements above create).
constexpr const char* kObjects[] = {
    "Catalog", "Category Definitions", "Category Membership", "Track Presets", "Profile Work Items",
    "Montage Preset Definitions", "Montage Preset Membership", "Catalog File Name", "Membership Catalog ID",
    "Membership Category ID", "Track Presets Catalog ID", "Track Presets Global ID", "Work Items Catalog ID",
    "Work Items Priority", "Montage Membership Preset ID", "Montage Membership Catalog ID",
};

// [Catalog] columns of this system's own that a file made before them lacks.
constexpr struct {
    const char* name;
    // Has to declare the same type and default as the create statement. [File Size] has no
    // default, so rows that were there before get NULL and not 0, which would pass for the size of
    // an empty file.
    const char* add;
} kAddedColumns[] = {
    {"File Last Written Ns", "ALTER TABLE [Catalog] ADD COLUMN [File Last Written Ns] INTEGER DEFAULT 0"},
    {"File Size", "ALTER TABLE [Catalog] ADD COLUMN [File Size] INTEGER"},
};

// The names one query lists (its first column, as UTF-8).
std::set<std::string> ListNames(CDatabaseWrapper& db, const char* sql)
{
    std::set<std::string> names;
    CDbStatement statement;
    // A query that cannot be prepared gives an empty set, so to the callers every name looks
    // missing.
    if (statement.Prepare(db.GetHandle(), sql) != SQLITE_OK)
        return names;
    // Ends at the first result other than a row, be it the normal end or an error; names not
    // reached by then count as missing too.
    while (statement.Step() == SQLITE_ROW)
        names.insert(statement.GetText(0).ToUtf8());
    return names;
}

std::set<std::string> CatalogColumns(CDatabaseWrapper& db)
{
    return ListNames(db, "SELECT name FROM pragma_table_info('Catalog')");
}

// TRUE when a table, an index or a column is missing.
bool IsIncomplete(CDatabaseWrapper& db)
{
    // SQLite keeps tables and indexes in this one list, which is why kObjects mixes both. Names
    // the list holds beyond those, such as SQLite's own sqlite_sequence, do no harm.
    const std::set<std::string> objects = ListNames(db, "SELECT name FROM sqlite_master");
    for (const char* name : kObjects) {
        // The set compares exact bytes, although SQLite ignores ASCII letter case in names, so
        // kObjects has to spell each name just as its create statement does.
        if (objects.count(name) == 0)
            return true;
    }
    const std::set<std::string> columns = CatalogColumns(db);
    // Looks only for the columns added later; the others are taken to have come with the table.
    for (const auto& column : kAddedColumns) {
        if (columns.count(column.name) == 0)
            return true;
    }
    return false;
}

} // namespace

namespace CatalogSchema {

// SQLite reports 0 for a file whose user_version was never set, so an unmarked file is told apart
// from a failed read, which gives -1.
LONG GetVersion(CDatabaseWrapper& db)
{
    CDbStatement statement;
    if (statement.Prepare(db.GetHandle(), "PRAGMA user_version") != SQLITE_OK || statement.Step() != SQLITE_ROW)
        return -1;
    return statement.GetLong(0);
}

// With kVersion 1, a file marked 0 goes through all the steps below, one marked 1 only if
// something is missing, and one marked 2 is refused untouched. Running it again is harmless, since
// each step skips what is already there.
HRESULT Ensure(CDatabaseWrapper& db)
{
    if (!db.IsOpen())
        return CDatabaseWrapper::kHrCannotOpen;
    const LONG version = GetVersion(db);
    if (version < 0)
        return CDatabaseWrapper::kHrDatabaseError;
    // Has to come before any write, as the layout of a later version is not known here.
    if (version > kVersion)
        return kHrNewerSchema;
    // A file of this version may still lack a table, an index or a column (made by hand, by an
    // older build, or damaged in its schema only): what is missing is made, nothing else.
    if (version == kVersion && !IsIncomplete(db))
        return S_OK;
    // Tested only once there is something to write, so a complete file opened read-only still gets
    // S_OK.
    if (db.IsReadOnly())
        return CDatabaseWrapper::kHrCannotOpen;

    // Covers all the writes below. The early returns leave without Commit, so a half-made schema
    // is never committed from here.
    CCatalogDbTransaction transaction(&db);
    if (!transaction.IsActive())
        return CDatabaseWrapper::kHrBusy;
    // IF NOT EXISTS lets all the statements run on a partly filled file. It also leaves an
    // existing [Catalog] table exactly as it is, so missing columns need the separate pass below.
    for (const char* sql : kCreateStatements) {
        const int rc = db.Execute(sql);
        if (rc != SQLITE_OK)
            return CDatabaseWrapper::HResultFromSqlite(rc);
    }
    // Read after the create statements on purpose: in a new file [Catalog] now has both added
    // columns, so both are skipped. A list read earlier would be empty, and ALTER TABLE would fail
    // on a duplicate column.
    const std::set<std::string> columns = CatalogColumns(db);
    for (const auto& column : kAddedColumns) {
        if (columns.count(column.name) != 0)
            continue;
        const int rc = db.Execute(column.add);
        if (rc != SQLITE_OK)
            return CDatabaseWrapper::HResultFromSqlite(rc);
    }
    const int rc = db.Execute("PRAGMA user_version = 1");
    static_assert(kVersion == 1, "the version statement writes kVersion");
    if (rc != SQLITE_OK)
        return CDatabaseWrapper::HResultFromSqlite(rc);
    return transaction.Commit() ? S_OK : CDatabaseWrapper::kHrDatabaseError;
}

} // namespace CatalogSchema
