#include "CatalogSchema.h"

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
    " [Pending Default Mix Clear] INTEGER DEFAULT 0, [File Last Written] INTEGER, [Composer] TEXT)",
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

} // namespace

namespace CatalogSchema {

LONG GetVersion(CDatabaseWrapper& db)
{
    CDbStatement statement;
    if (statement.Prepare(db.GetHandle(), "PRAGMA user_version") != SQLITE_OK || statement.Step() != SQLITE_ROW)
        return -1;
    return statement.GetLong(0);
}

HRESULT Ensure(CDatabaseWrapper& db)
{
    if (!db.IsOpen())
        return CDatabaseWrapper::kHrCannotOpen;
    const LONG version = GetVersion(db);
    if (version < 0)
        return CDatabaseWrapper::kHrDatabaseError;
    if (version > kVersion)
        return kHrNewerSchema;
    if (version == kVersion)
        return S_OK;
    if (db.IsReadOnly())
        return CDatabaseWrapper::kHrCannotOpen;

    CCatalogDbTransaction transaction(&db);
    if (!transaction.IsActive())
        return CDatabaseWrapper::kHrBusy;
    for (const char* sql : kCreateStatements) {
        const int rc = db.Execute(sql);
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
