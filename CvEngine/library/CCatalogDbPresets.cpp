// The catalog database's statements of track presets, analysis jobs and montage presets.
#include "CCatalogDb.h"

#include "CCatalogDbTransaction.h"
#include "CTrackPreset.h"
#include "CatalogRecordsets.h"

// Deletes the item's presets one by one through DeleteTrackPreset and stops at the first failure.
// It opens no transaction itself, so presets deleted before a failure come back only if the
// caller's own transaction rolls back.
BOOL CCatalogDb::DeleteItemTrackPresets(LONG catalogId)
{
    CSingleThreadLock lock(&m_lock);
    CRecSetLongResult rs(&m_db);
    // The ids are gathered first and the recordset closed, so no query is still reading the table
    // while its rows are deleted.
    std::vector<LONG> presetIds;
    HRESULT hr = rs.OpenStatement("SELECT [Track Preset ID] FROM [Track Presets] WHERE [Catalog ID] = ?1", {catalogId});
    while (SUCCEEDED(hr) && !rs.IsEOF()) {
        presetIds.push_back(rs.m_result);
        hr = rs.MoveNext();
    }
    if (FAILED(hr))
        return FALSE;
    rs.Close();
    for (LONG presetId : presetIds) {
        // This call takes m_lock again on the same thread, so the lock has to allow re-entry.
        if (!DeleteTrackPreset(presetId))
            return FALSE;
    }
    return TRUE;
}

// Appends to two parallel arrays: names and ids at the same index belong to one preset, provided
// both had the same length on entry.
BOOL CCatalogDb::GetTrackPresetList(CCVSimpleArray<CCVString>* names, LONG catalogId, CCVSimpleArray<unsigned long>* ids)
{
    if (names == nullptr || ids == nullptr)
        return FALSE;
    CSingleThreadLock lock(&m_lock);
    CRecSetTrackPresets rs(&m_db);
    HRESULT hr = rs.Open("WHERE [Catalog ID] = ?1", {catalogId});
    while (SUCCEEDED(hr) && !rs.IsEOF()) {
        names->Add(rs.m_trackPresetName);
        ids->Add(static_cast<unsigned long>(static_cast<ULONG>(rs.m_trackPresetId)));
        hr = rs.MoveNext();
    }
    // An empty name array counts as failure, so FALSE means either a read error or an item without
    // presets.
    return SUCCEEDED(hr) && names->GetCount() != 0;
}

// Presets of one item repeat its catalog id in the query; the set keeps it once.
BOOL CCatalogDb::GetItemsWithTrackPresets(std::set<LONG>* ids)
{
    if (ids == nullptr)
        return FALSE;
    CSingleThreadLock lock(&m_lock);
    CRecSetLongResult rs(&m_db);
    HRESULT hr = rs.OpenStatement("SELECT [Catalog ID] FROM [Track Presets]");
    while (SUCCEEDED(hr) && !rs.IsEOF()) {
        ids->insert(rs.m_result);
        hr = rs.MoveNext();
    }
    return SUCCEEDED(hr);
}

// A stored 0 means no default and gives FALSE, as a missing catalog row does; presetId is then
// left untouched. A null presetId just asks whether a default exists.
BOOL CCatalogDb::GetDefaultTrackPresetId(LONG* presetId, LONG catalogId)
{
    CSingleThreadLock lock(&m_lock);
    CRecSetLongResult rs(&m_db);
    if (FAILED(rs.OpenStatement("SELECT [Default Track Preset ID] FROM [Catalog] WHERE [Catalog ID] = ?1", {catalogId})) ||
        rs.IsEOF() || rs.m_result == 0)
        return FALSE;
    if (presetId != nullptr)
        *presetId = rs.m_result;
    return TRUE;
}

// Passing 0 clears the default, since GetDefaultTrackPresetId reads 0 as none. The preset id is
// stored without checking that such a preset exists.
BOOL CCatalogDb::SetDefaultTrackPresetId(LONG catalogId, LONG presetId)
{
    CSingleThreadLock lock(&m_lock);
    if (!Run("UPDATE [Catalog] SET [Default Track Preset ID] = ?1 WHERE [Catalog ID] = ?2", {presetId, catalogId}))
        return FALSE;
    // An UPDATE that matches no row is no error in SQLite, so the change count tells whether the
    // item exists. It is read under the same lock, before another statement on this connection can
    // replace it. Setting the value already stored still counts as a change.
    return sqlite3_changes(m_db.GetHandle()) != 0;
}

// A null data pointer turns this into a test of whether the item has a preset of that name.
BOOL CCatalogDb::LoadTrackPresetByName(const CCVString& name, LONG catalogId, std::vector<BYTE>* data)
{
    CSingleThreadLock lock(&m_lock);
    CRecSetTrackPresets rs(&m_db);
    if (FAILED(rs.Open("WHERE [Catalog ID] = ?1 AND [Track Preset Name] = ?2", {catalogId, name})) || rs.IsEOF())
        return FALSE;
    if (data != nullptr)
        *data = rs.m_trackPresetData;
    return TRUE;
}

BOOL CCatalogDb::LoadTrackPresetData(std::vector<BYTE>* data, LONG presetId)
{
    CSingleThreadLock lock(&m_lock);
    CRecSetTrackPresets rs(&m_db);
    if (FAILED(rs.Open("WHERE [Track Preset ID] = ?1", {presetId})) || rs.IsEOF())
        return FALSE;
    if (data != nullptr)
        *data = rs.m_trackPresetData;
    return TRUE;
}

// Stamps the row with the current time, while the save methods store the time their caller
// supplies. An unknown id gives FALSE.
BOOL CCatalogDb::RenameTrackPreset(const CCVString& name, LONG presetId)
{
    CSingleThreadLock lock(&m_lock);
    CRecSetTrackPresets rs(&m_db);
    if (FAILED(rs.Open("WHERE [Track Preset ID] = ?1", {presetId})) || rs.IsEOF())
        return FALSE;
    rs.Edit();
    rs.m_trackPresetName = name;
    rs.m_lastUpdated = Now();
    return SUCCEEDED(rs.Update());
}

BOOL CCatalogDb::DeleteTrackPreset(LONG presetId)
{
    CSingleThreadLock lock(&m_lock);
    return Run("DELETE FROM [Track Presets] WHERE [Track Preset ID] = ?1", {presetId});
}

// Copies the whole row into the preset, which stays untouched when the id is unknown.
BOOL CCatalogDb::LoadTrackPreset(CTrackPreset* preset, LONG presetId)
{
    if (preset == nullptr)
        return FALSE;
    CSingleThreadLock lock(&m_lock);
    CRecSetTrackPresets rs(&m_db);
    if (FAILED(rs.Open("WHERE [Track Preset ID] = ?1", {presetId})) || rs.IsEOF())
        return FALSE;
    preset->SetPresetId(rs.m_trackPresetId);
    preset->SetCatalogId(rs.m_catalogId);
    preset->SetName(rs.m_trackPresetName);
    preset->SetGlobalId(rs.m_trackPresetGlobalId);
    preset->SetLastUpdated(rs.m_lastUpdated);
    preset->SetData(rs.m_trackPresetData);
    preset->SetSmallFingerprint(rs.m_smallFingerprint);
    preset->SetSyncRequired(rs.m_syncRequired);
    return TRUE;
}

// The item and name together are the key: a matching row gets new data and a new time, otherwise a
// row is inserted. Look-up and write share a transaction. The id is handed out only after the
// commit, so on FALSE presetId is unchanged.
BOOL CCatalogDb::SaveNamedTrackPreset(const CCVString& name, LONG catalogId, const std::vector<BYTE>& data,
                                      INT64 lastUpdated, LONG* presetId)
{
    CSingleThreadLock lock(&m_lock);
    CCatalogDbTransaction transaction(&m_db);
    if (!transaction.IsActive())
        return FALSE;
    CRecSetTrackPresets rs(&m_db);
    if (FAILED(rs.Open("WHERE [Catalog ID] = ?1 AND [Track Preset Name] = ?2", {catalogId, name})))
        return FALSE;
    const bool adding = rs.IsEOF();
    if (adding) {
        rs.AddNew();
        rs.m_catalogId = catalogId;
        rs.m_trackPresetName = name;
    } else {
        rs.Edit();
    }
    rs.m_trackPresetData = data;
    rs.m_lastUpdated = lastUpdated;
    if (FAILED(rs.Update()))
        return FALSE;
    // An inserted row's id comes from GetNewId, an updated row's from the field loaded by Open.
    // Both are taken before Close.
    const LONG id = adding ? rs.GetNewId() : rs.m_trackPresetId;
    rs.Close();
    if (!transaction.Commit())
        return FALSE;
    if (presetId != nullptr)
        *presetId = id;
    return TRUE;
}

BOOL CCatalogDb::SaveTrackPresetData(const std::vector<BYTE>& data, LONG presetId, INT64 lastUpdated)
{
    CSingleThreadLock lock(&m_lock);
    CRecSetTrackPresets rs(&m_db);
    if (FAILED(rs.Open("WHERE [Track Preset ID] = ?1", {presetId})))
        return FALSE;
    // A preset that no longer exists is not an error here: nothing is written and the caller gets
    // TRUE, unlike RenameTrackPreset.
    if (rs.IsEOF())
        return TRUE;
    rs.Edit();
    rs.m_trackPresetData = data;
    rs.m_lastUpdated = lastUpdated;
    return SUCCEEDED(rs.Update());
}

// Saves a preset and gives it the id of its row. Name, item and global id are written only on
// insert; an existing row keeps its own and takes just the time, sync flag, data and fingerprint.
BOOL CCatalogDb::SaveTrackPresetByGlobalId(CTrackPreset* preset)
{
    if (preset == nullptr)
        return FALSE;
    CSingleThreadLock lock(&m_lock);
    CCatalogDbTransaction transaction(&m_db);
    if (!transaction.IsActive())
        return FALSE;
    CRecSetTrackPresets rs(&m_db);
    const HRESULT hr =
        preset->GetPresetId() != 0
            ? rs.Open("WHERE [Track Preset ID] = ?1", {preset->GetPresetId()})
            : rs.Open("WHERE [Track Preset Global ID] = ?1 AND [Catalog ID] = ?2",
                      {CDbValue::FromGuid(preset->GetGlobalId()), preset->GetCatalogId()});
    if (FAILED(hr))
        return FALSE;
    const bool adding = rs.IsEOF();
    if (adding) {
        rs.AddNew();
        rs.m_catalogId = preset->GetCatalogId();
        rs.m_trackPresetGlobalId = preset->GetGlobalId();
        rs.m_trackPresetName = preset->GetName();
    } else {
        rs.Edit();
    }
    rs.m_lastUpdated = preset->GetLastUpdated();
    rs.m_syncRequired = preset->GetSyncRequired();
    rs.m_trackPresetData = preset->GetData();
    rs.m_smallFingerprint = preset->GetSmallFingerprint();
    if (FAILED(rs.Update()))
        return FALSE;
    const LONG id = adding ? rs.GetNewId() : rs.m_trackPresetId;
    rs.Close();
    if (!transaction.Commit())
        return FALSE;
    preset->SetPresetId(id);
    return TRUE;
}

// Queues a job unless the same action, item and preset is already waiting. A lower number is more
// urgent: with a job waiting at 5, a request at 2 moves it to 2, and one at 8 changes nothing.
BOOL CCatalogDb::AddWorkItem(const CCVString& action, LONG catalogId, LONG trackPresetId, LONG priority)
{
    CSingleThreadLock lock(&m_lock);
    CCatalogDbTransaction transaction(&m_db);
    if (!transaction.IsActive())
        return FALSE;
    // Only a job still waiting absorbs the request: a checked-out one is being carried out
    // and its worker deletes it when done, which would lose a request made meanwhile (the
    // file may have changed after the worker read it). Such a request gets a row of its own.
    CRecSetProfWorkItems rs(&m_db);
    // No expiration date means the job is not checked out; a date in the past means its checkout
    // has lapsed and it is waiting again. CheckOutWorkItem picks its jobs by the same rule, so the
    // two conditions must stay alike.
    if (FAILED(rs.Open("WHERE [Action] = ?1 AND [Catalog ID] = ?2 AND [Track Preset ID] = ?3"
                       " AND ([Checkout Expiration Date] IS NULL OR [Checkout Expiration Date] < ?4)",
                       {action, catalogId, trackPresetId, Now()})))
        return FALSE;
    if (rs.IsEOF()) {
        rs.AddNew();
        rs.m_action = action;
        rs.m_priority = priority;
        rs.m_catalogId = catalogId;
        rs.m_trackPresetId = trackPresetId;
        if (FAILED(rs.Update()))
            return FALSE;
    } else if (priority < rs.m_priority) {
        rs.Edit();
        rs.m_priority = priority;
        if (FAILED(rs.Update()))
            return FALSE;
    }
    rs.Close();
    // Reached also when the waiting job already covers the request, so TRUE means the job is
    // queued, not that a row was written.
    return transaction.Commit();
}

// Claims the most urgent available job until now plus kCheckoutSeconds. With job 3 at priority 5
// and jobs 8 and 9 at priority 2, job 8 is taken. A job not deleted by DeleteWorkItem before that
// time can be handed out again. FALSE means no job was available or the statement failed.
BOOL CCatalogDb::CheckOutWorkItem(CCVString* action, LONG* catalogId, LONG* trackPresetId, LONG* workItemId)
{
    CSingleThreadLock lock(&m_lock);
    if (!m_db.IsOpen())
        return FALSE;
    const INT64 now = Now();
    // One statement picks and claims the row, so two workers (threads or processes) can never
    // take the same job; equal priorities are served in the order the jobs were added.
    CDbStatement claim;
    if (claim.Prepare(m_db.GetHandle(),
                      "UPDATE [Profile Work Items] SET [Checkout Expiration Date] = ?1 WHERE [Work Item ID] ="
                      " (SELECT [Work Item ID] FROM [Profile Work Items]"
                      " WHERE [Checkout Expiration Date] < ?2 OR [Checkout Expiration Date] IS NULL"
                      " ORDER BY [Priority], [Work Item ID] LIMIT 1)"
                      " RETURNING [Work Item ID], [Action], [Catalog ID], [Track Preset ID]",
                      {now + kCheckoutSeconds, now}) != SQLITE_OK ||
        claim.Step() != SQLITE_ROW)
        return FALSE;
    if (workItemId != nullptr)
        *workItemId = claim.GetLong(0);
    if (action != nullptr)
        *action = claim.GetText(1);
    if (catalogId != nullptr)
        *catalogId = claim.GetLong(2);
    if (trackPresetId != nullptr)
        *trackPresetId = claim.GetLong(3);
    // The claim is an UPDATE that returns its row, so it has to be stepped to the end for SQLite
    // to finish it. If that last step fails, the result is FALSE although the outputs are already
    // filled.
    return claim.Step() == SQLITE_DONE;
}

// Works by row id, so a second request for the same job, queued while this one was checked out,
// survives.
BOOL CCatalogDb::DeleteWorkItem(LONG workItemId)
{
    CSingleThreadLock lock(&m_lock);
    return Run("DELETE FROM [Profile Work Items] WHERE [Work Item ID] = ?1", {workItemId});
}

// The return value tells whether the query worked, and found carries the answer. Checked-out jobs
// count as well as waiting ones, and the track preset is not compared.
BOOL CCatalogDb::FindWorkItem(const CCVString& action, LONG catalogId, BOOL* found)
{
    if (found == nullptr)
        return FALSE;
    *found = FALSE;
    CSingleThreadLock lock(&m_lock);
    if (!m_db.IsOpen())
        return FALSE;
    CDbStatement job;
    if (job.Prepare(m_db.GetHandle(),
                    "SELECT 1 FROM [Profile Work Items] WHERE [Action] = ?1 AND [Catalog ID] = ?2 LIMIT 1",
                    {action, catalogId}) != SQLITE_OK)
        return FALSE;
    const int rc = job.Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return FALSE;
    *found = rc == SQLITE_ROW ? TRUE : FALSE;
    return TRUE;
}

// Makes every checked-out job available at once, without waiting for its expiration. A job that a
// worker is still carrying out is released too and can be taken a second time.
BOOL CCatalogDb::ClearWorkItemCheckouts()
{
    CSingleThreadLock lock(&m_lock);
    return Run("UPDATE [Profile Work Items] SET [Checkout Expiration Date] = NULL"
               " WHERE [Checkout Expiration Date] IS NOT NULL",
               {});
}

// presetId goes in as the preset to replace and comes out as the id of the saved row; an id
// without a row leads to an insert. A null item list deletes the preset, while an empty list keeps
// it without members.
BOOL CCatalogDb::SaveMontagePreset(const CCVString& name, IItemIdList* items, LONG styleId, LONG transitionId,
                                   float transitionLength, LONG flags, LONG* presetId)
{
    if (presetId == nullptr)
        return FALSE;
    CSingleThreadLock lock(&m_lock);
    CCatalogDbTransaction transaction(&m_db);
    // The old members go first because both the delete and the save need them gone; the
    // transaction brings them back if a later step fails.
    if (!transaction.IsActive() ||
        !Run("DELETE FROM [Montage Preset Membership] WHERE [Montage Preset ID] = ?1", {*presetId}))
        return FALSE;
    if (items == nullptr) {
        if (!Run("DELETE FROM [Montage Preset Definitions] WHERE [Montage Preset ID] = ?1", {*presetId}))
            return FALSE;
        return transaction.Commit();
    }
    CRecSetMontPstDefs defs(&m_db);
    if (FAILED(defs.Open("WHERE [Montage Preset ID] = ?1", {*presetId})))
        return FALSE;
    const bool adding = defs.IsEOF();
    if (adding)
        defs.AddNew();
    else
        defs.Edit();
    defs.m_presetName = name;
    defs.m_styleId = styleId;
    defs.m_transitionId = transitionId;
    defs.m_transitionLength = transitionLength;
    defs.m_flags = flags;
    if (FAILED(defs.Update()))
        return FALSE;
    const LONG id = adding ? defs.GetNewId() : defs.m_montagePresetId;
    defs.Close();
    CRecSetMontPstMems mems(&m_db);
    LONG catalogId = 0;
    // No position is stored with a member. The rows are inserted in list order, and
    // LoadMontagePreset sorts by membership id to get that order back.
    for (LONG index = 0; items->GetAt(index, &catalogId) == S_OK; ++index) {
        mems.AddNew();
        mems.m_montagePresetId = id;
        mems.m_catalogId = catalogId;
        if (FAILED(mems.Update()))
            return FALSE;
    }
    // The caller's id is replaced only after this succeeds, so a failed save leaves it as it was.
    if (!transaction.Commit())
        return FALSE;
    *presetId = id;
    return TRUE;
}

// Each output may be null when not wanted; a null item list skips the member query. Items are
// added to what the list already holds. If reading them fails, the result is FALSE with the
// settings already written.
BOOL CCatalogDb::LoadMontagePreset(IItemIdList* items, LONG presetId, LONG* styleId, LONG* transitionId,
                                   float* transitionLength, LONG* flags)
{
    CSingleThreadLock lock(&m_lock);
    CRecSetMontPstDefs defs(&m_db);
    if (FAILED(defs.Open("WHERE [Montage Preset ID] = ?1", {presetId})) || defs.IsEOF())
        return FALSE;
    if (styleId != nullptr)
        *styleId = defs.m_styleId;
    if (transitionId != nullptr)
        *transitionId = defs.m_transitionId;
    if (transitionLength != nullptr)
        *transitionLength = defs.m_transitionLength;
    if (flags != nullptr)
        *flags = defs.m_flags;
    if (items == nullptr)
        return TRUE;
    CRecSetMontPstMems mems(&m_db);
    HRESULT hr = mems.Open("WHERE [Montage Preset ID] = ?1 ORDER BY [Montage Preset Membership ID]", {presetId});
    while (SUCCEEDED(hr) && !mems.IsEOF()) {
        items->Add(mems.m_catalogId);
        hr = mems.MoveNext();
    }
    return SUCCEEDED(hr);
}

// Lists ids and names only, in no promised order; LoadMontagePreset reads the rest by id.
BOOL CCatalogDb::GetMontagePresets(IIdBstrList* list)
{
    if (list == nullptr)
        return FALSE;
    CSingleThreadLock lock(&m_lock);
    CRecSetMontPstDefs defs(&m_db);
    HRESULT hr = defs.Open();
    while (SUCCEEDED(hr) && !defs.IsEOF()) {
        list->Add(defs.m_montagePresetId, defs.m_presetName);
        hr = defs.MoveNext();
    }
    return SUCCEEDED(hr);
}
