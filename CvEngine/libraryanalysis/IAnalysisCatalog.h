// What the analysis service and the plot store need of the catalog: the job table, the items,
// the results hand-over and the track presets. The names and meanings are the catalog's own
// operations; the engine hands the service an object that forwards them to the catalog (tests
// use a catalog of their own). A plain table of operations, never released by the services.
//
// Threads: called from the analysis worker and the plot loader, never with a lock of the caller
// held; the catalog locks what it needs inside.
#pragma once

#include "CCVString.h"
#include "WinTypes.h"

class CCatItem;
class CProfResults;
class CTrackPreset;

class IAnalysisCatalog {
public:
    // Adds a job row (action "BPF" or "STP"). A pending job of the same action, item and preset
    // is not added twice. S_OK or E_FAIL.
    virtual HRESULT AddProfileWorkItem(const CCVString& action, ULONG catalogId, LONG trackPresetId,
                                       LONG priority) = 0;
    // Checks out the most urgent due job (lowest priority number, then the oldest) for a while;
    // a job not deleted within that time is handed out again. S_OK with the outputs; S_FALSE
    // when no job is due; E_FAIL when the table cannot be read.
    virtual HRESULT CheckOutProfileWorkItem(CCVString* action, ULONG* catalogId, LONG* trackPresetId,
                                            ULONG* workItemId) = 0;
    virtual HRESULT DeleteProfileWorkItem(ULONG workItemId) = 0;
    // *item AddRef'd on TRUE.
    virtual BOOL GetItem(ULONG catalogId, CCatItem** item) = 0;
    // Stores fresh results (item fields, results cache, overview reload). *analyseAgain is set
    // when the item must be analysed once more at once.
    virtual HRESULT SetProfileResults(ULONG catalogId, const CProfResults& results, BOOL* analyseAgain) = 0;
    // The item's file cannot be analysed: it is gone (reason CProfileBuilder::kHrNoReader) or
    // its audio is unreadable or refused (the analysis's code). The catalog marks the item so
    // that the front end can show it; the service deletes the job.
    virtual void SetProfileFailed(ULONG catalogId, HRESULT reason) = 0;
    virtual BOOL LoadTrackPreset(CTrackPreset* preset, LONG presetId) = 0;
    virtual HRESULT StoreTrackPreset(CTrackPreset* preset) = 0;
    // Queues a priority-2 analysis job for an item whose cache file cannot be read.
    virtual void QueueProfileRebuild(ULONG catalogId) = 0;

protected:
    ~IAnalysisCatalog() = default;
};
