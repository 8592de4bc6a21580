// The library database: the only code that touches the file "catalog.db" in the engine's data
// folder. One method per statement or short group of statements, each run on the one
// connection under the database lock (recursive; a catalog lock may be held when it is taken,
// never the reverse). Changes across tables run in one transaction and a failure rolls all of
// it back.
//
// Every outside value (paths, names, ids, dates) is a bound parameter. Paths compare exactly
// (file systems here are case-sensitive); preset names without regard to letter case. Dates
// are UTC seconds. New rows' ids come from their own insert.
//
// Methods return TRUE on success; a database error gives FALSE, nothing is shown or logged.
#pragma once

#include <set>
#include <vector>

#include "CCVSimpleArray.h"
#include "CCVString.h"
#include "CDatabaseWrapper.h"
#include "CSingleThreadToken.h"
#include "CSmartPtr.h"
#include "CatalogDbInterfaces.h"

class CCatItem;
class CTrackPreset;

class CCatalogDb {
public:
    static constexpr const WCHAR* kFileName = u"catalog.db";
    // How long a checked-out work item stays with its worker.
    static constexpr INT64 kCheckoutSeconds = 300;
    static constexpr const WCHAR* kConnectFormat = u"Driver={%s};Dbq=%s;PageTimeout=5;";
    // LoadCatalog reads this many rows at a time.
    static constexpr size_t kLoadBatchRows = 4096;

    CCatalogDb();
    virtual ~CCatalogDb();
    CCatalogDb(const CCatalogDb&) = delete;
    CCatalogDb& operator=(const CCatalogDb&) = delete;

    // Opens (or creates) kFileName in dataFolder, creating the folder with permission 0700 when
    // it is missing. See OpenFile.
    BOOL Open(const CCVString& dataFolder);
    // Opens the database file at path through the first driver name, then the second; creates
    // the tables of a new file and checks the schema version. FALSE with GetOpenResult set:
    // CDatabaseWrapper::kHrNotADatabase, kHrCorrupt (the file is left as it is),
    // CatalogSchema::kHrNewerSchema, ...
    BOOL OpenFile(const CCVString& path);
    HRESULT GetOpenResult() const { return m_openResult; }
    // TRUE for an open result that says the file is damaged or no database at all (as
    // opposed to missing, locked, unreadable or of a newer version).
    static bool IsDamagedResult(HRESULT openResult);
    // Moves the (closed) database file of dataFolder, with its write-ahead log and index, aside
    // under a dated name beside it ("catalog.db.damaged-20261101-142530", "...-2" when taken),
    // never replacing a file. S_OK with *keptAs the new path of the database file; E_FAIL when
    // it could not be moved (nothing was then moved).
    static HRESULT KeepDamagedFile(const CCVString& dataFolder, CCVString* keptAs);
    void Close();
    bool IsOpen() const { return m_db.IsOpen(); }
    CSingleThreadToken* GetLock() { return &m_lock; }
    CDatabaseWrapper* GetConnection() { return &m_db; }

    // Tests: the clock of the work-item check-out (UTC seconds); 0 returns to the system clock.
    void SetTimeForTests(INT64 seconds) { m_fixedTime = seconds; }

    // Items.
    BOOL LoadCatalog(ICatalogItemLoader* catalog);
    BOOL SaveItem(CCatItem* item);
    BOOL FindFileName(const CCVString& path, LONG* catalogId);
    BOOL DeleteItem(CCatItem* item);
    BOOL DeleteItemById(LONG catalogId);

    // Categories.
    BOOL LoadCategoryDescs(std::vector<CSmartPtr<CCategoryDesc>>* out);
    BOOL LoadCategory(ICatalogDbCategory* category, LONG categoryId);
    BOOL GetItemCategoryNames(CCVString* text, LONG catalogId);
    BOOL GetCategoryMemberships(LONG catalogId, std::set<LONG>* ids);
    BOOL DeleteItemMemberships(LONG catalogId);
    BOOL SaveCategory(ICatalogDbCategory* category);
    BOOL DeleteCategory(LONG categoryId);

    // Track presets (data blobs are RIFF forms "CVDM"; the caller opens a CRiffFile on them).
    BOOL DeleteItemTrackPresets(LONG catalogId);
    BOOL GetTrackPresetList(CCVSimpleArray<CCVString>* names, LONG catalogId, CCVSimpleArray<unsigned long>* ids);
    BOOL GetItemsWithTrackPresets(std::set<LONG>* ids);
    BOOL GetDefaultTrackPresetId(LONG* presetId, LONG catalogId);
    BOOL SetDefaultTrackPresetId(LONG catalogId, LONG presetId);
    BOOL LoadTrackPresetByName(const CCVString& name, LONG catalogId, std::vector<BYTE>* data);
    BOOL LoadTrackPresetData(std::vector<BYTE>* data, LONG presetId);
    BOOL RenameTrackPreset(const CCVString& name, LONG presetId);
    BOOL DeleteTrackPreset(LONG presetId);
    BOOL LoadTrackPreset(CTrackPreset* preset, LONG presetId);
    BOOL SaveNamedTrackPreset(const CCVString& name, LONG catalogId, const std::vector<BYTE>& data, INT64 lastUpdated,
                              LONG* presetId);
    BOOL SaveTrackPresetData(const std::vector<BYTE>& data, LONG presetId, INT64 lastUpdated);
    BOOL SaveTrackPresetByGlobalId(CTrackPreset* preset);

    // Analysis jobs.
    BOOL AddWorkItem(const CCVString& action, LONG catalogId, LONG trackPresetId, LONG priority);
    BOOL CheckOutWorkItem(CCVString* action, LONG* catalogId, LONG* trackPresetId, LONG* workItemId);
    BOOL DeleteWorkItem(LONG workItemId);
    // *found: whether a job of that action for the item is in the table, waiting or checked
    // out. FALSE when the table could not be read.
    BOOL FindWorkItem(const CCVString& action, LONG catalogId, BOOL* found);
    // Makes every checked-out work item due at once (the start of a session: no worker of it
    // holds a job yet).
    BOOL ClearWorkItemCheckouts();

    // Montage presets.
    BOOL SaveMontagePreset(const CCVString& name, IItemIdList* items, LONG styleId, LONG transitionId,
                           float transitionLength, LONG flags, LONG* presetId);
    BOOL LoadMontagePreset(IItemIdList* items, LONG presetId, LONG* styleId, LONG* transitionId,
                           float* transitionLength, LONG* flags);
    BOOL GetMontagePresets(IIdBstrList* list);

private:
    INT64 Now() const;
    BOOL Run(const char* sql, std::initializer_list<CDbValue> params);

    CSingleThreadToken m_lock;
    CDatabaseWrapper m_db;
    HRESULT m_openResult = S_OK;
    INT64 m_fixedTime = 0;
};
