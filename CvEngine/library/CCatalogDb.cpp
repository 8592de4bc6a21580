#include "CCatalogDb.h"

#include <cerrno>
#include <ctime>
#include <sys/stat.h>

#include "CCVFile.h"
#include "CCatItem.h"
#include "CCatalogDbTransaction.h"
#include "CatalogRecordsets.h"
#include "CatalogSchema.h"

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

// ---- items ----

BOOL CCatalogDb::LoadCatalog(ICatalogItemLoader* catalog)
{
    if (catalog == nullptr)
        return FALSE;
    std::vector<CatalogRow> rows;
    {
        CSingleThreadLock lock(&m_lock);
        // The one upgrade step: files made before the column existed gain it. Only the
        // "duplicate column" answer of an up-to-date file is ignored.
        const int rc = m_db.Execute("ALTER TABLE [Catalog] ADD COLUMN [Composer] TEXT(255)");
        if (rc != SQLITE_OK && m_db.GetLastErrorText().FindText(0, u"duplicate column name") < 0)
            return FALSE;
        CRecSetCatalog rs(&m_db);
        HRESULT hr = rs.Open();
        while (SUCCEEDED(hr) && !rs.IsEOF()) {
            rows.push_back(static_cast<const CatalogRow&>(rs));
            hr = rs.MoveNext();
        }
        if (FAILED(hr))
            return FALSE;
    }
    // Items are made outside the database lock: the catalog's locks come first.
    for (const CatalogRow& row : rows) {
        CCatItem* item = catalog->AddLoadedItem(row.m_catalogId, row.m_fileType == LONG(CATFILE_SOUND_EFFECT));
        if (item != nullptr)
            item->ReadRow(row);
    }
    return TRUE;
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
