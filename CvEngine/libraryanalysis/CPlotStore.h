// The waveform overview of one catalog item (the 'plot' chunk of its analysis cache file),
// shared by every view that shows the item and answering ITrackPlot level queries.
//
// Created unloaded by CPlotStoreManager::GetPlotStore, loaded by the manager's loader thread
// (Load), unloaded when the manager evicts it, destroyed with its last reference. The store's
// token guards the data against GetLevel from the UI thread while the loader or an eviction
// changes it; the use count (users of the manager) is interlocked; the stamp and the rebuild
// flag belong to the manager and change only under its lock.
#pragma once

#include <atomic>

#include "CSingleThreadToken.h"
#include "CUnknownStandAlone.h"
#include "ITrackPlot.h"
#include "WinTypes.h"

class CPlotFile;

class CPlotStore final : public ITrackPlot, public CUnknownStandAlone {
public:
    explicit CPlotStore(ULONG catalogId);

    DECLARE_CV_STANDALONE_IUNKNOWN
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;

    // ITrackPlot
    HRESULT GetLevel(INT64 startUs, INT64 endUs, BOOL looped, BYTE* level, BOOL* crossesEnd) override;
    HRESULT GetCatalogId(ULONG* catalogId) override;

    // The manager's users of this store; the new count.
    LONG AddUse() { return m_uses.fetch_add(1) + 1; }
    LONG ReleaseUse() { return m_uses.fetch_sub(1) - 1; }

    // Reads the overview of an open cache file. TRUE when loaded (at once when it already was);
    // FALSE when the file has no readable overview or the memory cannot be had (the store then
    // stays unloaded).
    BOOL Load(CPlotFile* file);
    void Unload();
    // The mean overview byte over frames firstFrame .. endFrame (see the .cpp); 0 without data.
    BYTE GetLevelRange(INT64 firstFrame, INT64 endFrame);

    ULONG GetId() const { return m_catalogId; }
    BOOL IsLoaded();
    INT64 GetLengthUs();
    // Manager state (under the manager's lock).
    UINT64 m_stamp = 0;
    BOOL m_rebuildRequested = FALSE;

    CPlotStore(const CPlotStore&) = delete;
    CPlotStore& operator=(const CPlotStore&) = delete;

private:
    ~CPlotStore() override;
    void FreeData();

    CSingleThreadToken m_token;
    const ULONG m_catalogId;
    BYTE* m_data = nullptr; // page-allocated, one byte per overview block
    DWORD m_bytes = 0;
    INT64 m_lengthUs = 1;
    UINT m_sampleRate = 1;
    WORD m_framesPerByte = 1;
    std::atomic<LONG> m_uses{0};
    BOOL m_loaded = FALSE;
};
