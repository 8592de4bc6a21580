#include "CCatalogDb.h"

#include <cerrno>
#include <ctime>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "CCVFile.h"
#include "CCatItem.h"
#include "CCatalogDbTransaction.h"
#include "CatalogRecordsets.h"
#include "CatalogSchema.h"
#include "HugePageHeapScope.h"
#include "PathHelpers.h"
#include "Utf.h"

namespace {

// Creates every missing folder of path with permission 0700 (the library is the user's own).
bool CreatePrivateFolder(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

CCatalogDb::CCatalogDb() = default;

CCatalogDb::~CCatalogDb()
{
    Close();
}

void CCatalogDb::Close()
{
    CSingleThreadLock lock(&m_lock);
    m_db.Close();
}

INT64 CCatalogDb::Now() const
{
    return m_fixedTime != 0 ? m_fixedTime : INT64(std::time(nullptr));
}

BOOL CCatalogDb::Run(const char* sql, std::initializer_list<CDbValue> params)
{
    return m_db.Execute(sql, params) == SQLITE_OK ? TRUE : FALSE;
}

BOOL CCatalogDb::Open(const CCVString& dataFolder)
{
    if (dataFolder.IsEmpty() || !CreatePrivateFolder(dataFolder.ToUtf8())) {
        m_openResult = CDatabaseWrapper::kHrCannotOpen;
        return FALSE;
    }
    CCVString path;
    JoinPath(dataFolder.GetText(), kFileName, path);
    return OpenFile(path);
}

BOOL CCatalogDb::OpenFile(const CCVString& path)
{
    CSingleThreadLock lock(&m_lock);
    if (m_db.IsOpen())
        return FALSE;
    const CCVString quoted = CDatabaseWrapper::QuoteConnectValue(path);
    CCVString connect;
    connect.Format(kConnectFormat, CDatabaseWrapper::kDriverName, quoted.GetText());
    BOOL opened = m_db.OpenEx(connect, CDatabaseWrapper::kOptionNoOdbcDialog);
    if (!opened) {
        // The second driver name opens the same file; a second try changes nothing else.
        connect.Format(kConnectFormat, CDatabaseWrapper::kDriverNameAlt, quoted.GetText());
        opened = m_db.OpenEx(connect, CDatabaseWrapper::kOptionNoOdbcDialog);
    }
    if (!opened) {
        m_openResult = m_db.GetLastResult();
        return FALSE;
    }
    m_openResult = CatalogSchema::Ensure(m_db);
    if (FAILED(m_openResult)) {
        m_db.Close();
        return FALSE;
    }
    return TRUE;
}

bool CCatalogDb::IsDamagedResult(HRESULT openResult)
{
    return openResult == CDatabaseWrapper::kHrNotADatabase || openResult == CDatabaseWrapper::kHrCorrupt;
}

HRESULT CCatalogDb::KeepDamagedFile(const CCVString& dataFolder, CCVString* keptAs)
{
    CCVString file;
    JoinPath(dataFolder.GetText(), kFileName, file);
    const std::string path = CvPath::ToOsPath(file.View());
    char stamp[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (int attempt = 1; attempt < 100; ++attempt) {
        std::string kept = path + ".damaged-" + stamp;
        if (attempt > 1)
            kept += "-" + std::to_string(attempt);
        const int rc = CvPath::RenameNoReplace(path, kept);
        if (rc == EEXIST)
            continue;
        if (rc != 0)
            return E_FAIL;
        // The log and its index belong to the damaged file: they go with it, so that the new
        // library does not start from them (and the kept file can still be opened whole).
        for (const char* side : {"-wal", "-shm"}) {
            const std::string from = path + side;
            if (access(from.c_str(), F_OK) == 0 && CvPath::RenameNoReplace(from, kept + side) != 0)
                unlink(from.c_str());
        }
        CvPath::SyncFolder(CvPath::OsFolderOf(path));
        if (keptAs != nullptr)
            *keptAs = CCVString(std::u16string_view(Utf8ToUtf16(kept)));
        return S_OK;
    }
    return E_FAIL;
}

// ---- items ----

BOOL CCatalogDb::LoadCatalog(ICatalogItemLoader* catalog)
{
    if (catalog == nullptr)
        return FALSE;
    {
        CSingleThreadLock lock(&m_lock);
        // The one upgrade step: files made before the column existed gain it. Only the
        // "duplicate column" answer of an up-to-date file is ignored.
        const int rc = m_db.Execute("ALTER TABLE [Catalog] ADD COLUMN [Composer] TEXT(255)");
        if (rc != SQLITE_OK && m_db.GetLastErrorText().FindText(0, u"duplicate column name") < 0)
            return FALSE;
    }
    // The rows are read in batches in [Catalog ID] order, each picking up after the last id of
    // the one before, and their values are moved (never copied) into the items; texts that
    // repeat from row to row (artists, albums, genres, ...) are kept once and shared. The items are
    // made outside the database lock (the catalog's locks come first), and only one batch of
    // rows is ever held beside the items.
    std::vector<CatalogRow> rows;
    rows.reserve(kLoadBatchRows);
    CTextPool pool;
    CHugePageHeapScope heap;
    for (LONG after = std::numeric_limits<LONG>::min();;) {
        rows.clear();
        {
            CSingleThreadLock lock(&m_lock);
            CRecSetCatalog rs(&m_db);
            rs.SetTextPool(&pool);
            HRESULT hr = rs.Open("WHERE [Catalog ID] > ?1 ORDER BY [Catalog ID] LIMIT ?2",
                                 {after, LONG(kLoadBatchRows)});
            while (SUCCEEDED(hr) && !rs.IsEOF()) {
                rows.push_back(std::move(static_cast<CatalogRow&>(rs)));
                hr = rs.MoveNext();
            }
            if (FAILED(hr))
                return FALSE;
        }
        heap.Advise();
        for (CatalogRow& row : rows) {
            CCatItem* item = catalog->AddLoadedItem(row.m_catalogId, row.m_fileType == LONG(CATFILE_SOUND_EFFECT));
            if (item != nullptr)
                item->ReadRow(std::move(row));
        }
        if (rows.size() < kLoadBatchRows)
            return TRUE;
        after = rows.back().m_catalogId;
    }
}

BOOL CCatalogDb::SaveItem(CCatItem* item)
{
    if (item == nullptr)
        return FALSE;
    // The item's values are taken under its own lock first, so the two locks never nest.
    CatalogRow values;
    const BOOL withThumbnail = item->WriteRow(&values);
    const LONG itemId = item->GetCatalogId();

    CSingleThreadLock lock(&m_lock);
    CCatalogDbTransaction transaction(&m_db);
    if (!transaction.IsActive())
        return FALSE;
    CRecSetCatalog rs(&m_db);
    const HRESULT hr = itemId == -1
                           ? rs.Open("WHERE [File Name] = ?1 ORDER BY [Catalog ID] LIMIT 1", {values.m_fileName})
                           : rs.Open("WHERE [Catalog ID] = ?1", {itemId});
    if (FAILED(hr))
        return FALSE;
    const bool adding = rs.IsEOF();
    if (adding)
        rs.AddNew();
    else
        rs.Edit();
    const LONG rowId = rs.m_catalogId;
    const LONG defaultPreset = rs.m_defaultTrackPresetId;
    std::vector<BYTE> storedThumbnail = std::move(rs.m_thumbnail);
    static_cast<CatalogRow&>(rs) = values;
    rs.m_catalogId = rowId;
    rs.m_defaultTrackPresetId = defaultPreset;
    if (!withThumbnail)
        rs.m_thumbnail = std::move(storedThumbnail);
    if (FAILED(rs.Update()))
        return FALSE;
    const LONG newId = adding ? rs.GetNewId() : rowId;
    rs.Close();
    if (!transaction.Commit())
        return FALSE;
    item->SetCatalogId(newId);
    return TRUE;
}

BOOL CCatalogDb::FindFileName(const CCVString& path, LONG* catalogId)
{
    CSingleThreadLock lock(&m_lock);
    CRecSetLongResult rs(&m_db);
    if (FAILED(rs.OpenStatement("SELECT [Catalog ID] FROM [Catalog] WHERE [File Name] = ?1 ORDER BY [Catalog ID] LIMIT 1",
                                {path})) ||
        rs.IsEOF())
        return FALSE;
    if (catalogId != nullptr)
        *catalogId = rs.m_result;
    return TRUE;
}

BOOL CCatalogDb::DeleteItem(CCatItem* item)
{
    return item != nullptr ? DeleteItemById(item->GetCatalogId()) : FALSE;
}

BOOL CCatalogDb::DeleteItemById(LONG catalogId)
{
    CSingleThreadLock lock(&m_lock);
    CCatalogDbTransaction transaction(&m_db);
    if (!transaction.IsActive())
        return FALSE;
    if (!Run("DELETE FROM [Profile Work Items] WHERE [Catalog ID] = ?1", {catalogId}) ||
        !DeleteItemTrackPresets(catalogId) ||
        !Run("DELETE FROM [Category Membership] WHERE [Catalog ID] = ?1", {catalogId}) ||
        !Run("DELETE FROM [Montage Preset Membership] WHERE [Catalog ID] = ?1", {catalogId}) ||
        !Run("DELETE FROM [Catalog] WHERE [Catalog ID] = ?1", {catalogId}))
        return FALSE;
    return transaction.Commit();
}
