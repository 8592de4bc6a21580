// Undo and redo over whole snapshots of the mix. After every recalculation that records undo the
// mix manager writes the tracks, the master gain and the global effect chain into a snapshot
// file "undoNN.tmp" (NN 00..98) in the engine data folder; undo and redo read an older or newer
// one back. The newest snapshot's path is kept in "Active Undo Filename" so that a session can
// be recovered after a crash.
//
// Safety: a snapshot is written to a temporary file and renamed into place, and the setting
// moves to it only after that succeeded, so a crash never leaves the active name on a torn file.
// A failed write leaves the lists and the setting on the last good snapshot. A read is all or
// nothing: a damaged file changes neither the lists nor the caller's objects.
//
// One set of snapshot files belongs to one engine: Acquire takes an exclusive lock on
// "undo.lock" in the folder. A manager without the lock records nothing, refuses undo and redo
// and never writes the setting (another instance on the same data folder owns them).
//
// UI thread only; no lock of its own.
#pragma once

#include <string>

#include "CAtomicFileWriter.h"
#include "CCVString.h"
#include "CVectorArray.h"
#include "WinTypes.h"

class CTrackInfoContainer;
struct MIX_GLOBALS;

class CUndoManager {
public:
    static constexpr const WCHAR* kSettingActiveFile = u"Active Undo Filename";
    static constexpr const WCHAR* kLockFileName = u"undo.lock";
    // Snapshot files per folder: "undo00.tmp" .. "undo98.tmp".
    static constexpr int kMaxSnapshots = 99;

    CUndoManager() = default;
    ~CUndoManager();
    CUndoManager(const CUndoManager&) = delete;
    CUndoManager& operator=(const CUndoManager&) = delete;

    // Takes the lock on the folder's snapshot set. S_OK; S_FALSE when held already; E_ACCESSDENIED
    // when another manager holds it; the open failure otherwise (no snapshots are recorded then).
    HRESULT Acquire(const CCVString& folder);
    BOOL HasLock() const { return m_lockFd >= 0 ? TRUE : FALSE; }

    // Writes a new snapshot and makes it the current state (the redo list is emptied). The
    // write's failure is returned with the lists and the setting unchanged; E_ACCESSDENIED
    // without the lock; E_FAIL when the setting could not be written (the snapshot is then in
    // the list, the setting still names the previous one).
    HRESULT SaveSnapshot(CTrackInfoContainer& tracks, MIX_GLOBALS& globals);
    // S_OK with the older state read into the objects; S_FALSE when there is nothing to undo
    // (fewer than two snapshots); the read's failure otherwise (lists unchanged).
    HRESULT Undo(CTrackInfoContainer& tracks, MIX_GLOBALS& globals);
    HRESULT Redo(CTrackInfoContainer& tracks, MIX_GLOBALS& globals);
    BOOL CanUndo() const { return HasLock() && m_undo.GetCount() > 1 ? TRUE : FALSE; }
    BOOL CanRedo() const { return HasLock() && m_redo.GetCount() > 0 ? TRUE : FALSE; }
    void ClearRedo() { m_redo.RemoveAll(); }
    LONG GetUndoCount() const { return m_undo.GetCount(); }
    const CCVString& GetUndoPath(LONG index) const { return m_undo[index]; }

    // The snapshot named by "Active Undo Filename": S_OK when read; S_FALSE when the setting
    // is empty or the file is missing or damaged (the objects are then unchanged).
    HRESULT LoadActiveSnapshot(CTrackInfoContainer& tracks, MIX_GLOBALS& globals);

    // The file form: track count and tracks, master gain, global effects.
    static HRESULT WriteSnapshot(const CCVString& path, CTrackInfoContainer& tracks, MIX_GLOBALS& globals,
                                 CAtomicFileWriter& writer);
    // All or nothing: S_OK with the objects replaced; E_FAIL (objects unchanged) for a file that
    // cannot be read, is damaged or has bytes left over.
    static HRESULT ReadSnapshot(const CCVString& path, CTrackInfoContainer& tracks, MIX_GLOBALS& globals);

    // Test hook: the next snapshot write fails at the step with the errno.
    void InjectWriteFault(CAtomicFileWriter::Step step, int error)
    {
        m_faultStep = step;
        m_faultError = error;
    }

private:
    // The path the next snapshot takes (the oldest file when the list is full).
    CCVString ChoosePath() const;

    CCVString m_folder;
    int m_lockFd = -1;
    CVectorArray<CCVString> m_undo; // oldest first; the last is the current state
    CVectorArray<CCVString> m_redo; // the next to redo first
    CAtomicFileWriter::Step m_faultStep = CAtomicFileWriter::Step::Create;
    int m_faultError = 0;
};
