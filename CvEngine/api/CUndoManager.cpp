/*
 * Keeps undo and redo as two lists of file paths; the lists themselves hold no mix data. Acquire
 * has to succeed first, because saving, undoing and redoing all test the lock descriptor. A save
 * picks a path, serializes tracks and globals in memory, commits the bytes through the atomic
 * writer and only then edits the lists and the setting. Undo and Redo read a file first and move
 * one path between the lists after the read succeeded.
 */
#include "CUndoManager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <new>
#include <vector>

#include "Archive.h"
#include "CCVFile.h"
#include "CTrackInfoContainer.h"
#include "File.h"
#include "MixGlobals.h"
#include "SettingsStore.h"

namespace {

constexpr UINT kArchiveBufferBytes = 4096;
constexpr UINT kMemFileGrowBytes = 64 * 1024;

// The number in "undoNN.tmp": the two characters before the last '.', -1 when there are none.
int SnapshotNumber(const CCVString& path)
{
    const std::string text = path.ToUtf8();
    const size_t dot = text.rfind('.');
    if (dot == std::string::npos || dot < 3)
        return -1;
    // For "undo07.tmp" the dot is at 6, so a is '0', b is '7' and the result is 7.
    const char a = text[dot - 2];
    const char b = text[dot - 1];
    if (a < '0' || a > '9' || b < '0' || b > '9')
        return -1;
    return (a - '0') * 10 + (b - '0');
}

} // namespace

CUndoManager::~CUndoManager()
{
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

HRESULT CUndoManager::Acquire(const CCVString& folder)
{
    if (m_lockFd >= 0)
        return S_FALSE;
    CCVString lockPath = folder;
    CCVFile::AppendPath(lockPath, CCVString(kLockFileName));
    const int fd = ::open(lockPath.ToUtf8().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return CAtomicFileWriter::HResultFromErrno(errno);
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of blocking the UI thread.
    // The lock belongs to this open descriptor, so it lasts until the destructor closes it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close, which may overwrite errno.
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? E_ACCESSDENIED : CAtomicFileWriter::HResultFromErrno(err);
    }
    m_lockFd = fd;
    m_folder = folder;
    return S_OK;
}

CCVString CUndoManager::ChoosePath() const
{
    // With 99 snapshots no number is free, so the oldest file is the one to be replaced.
    if (m_undo.GetCount() >= kMaxSnapshots)
        return m_undo[0];
    bool used[kMaxSnapshots] = {};
    for (LONG i = 0; i < m_undo.GetCount(); ++i) {
        const int n = SnapshotNumber(m_undo[i]);
        if (n >= 0 && n < kMaxSnapshots)
            used[n] = true;
    }
    int n = 0;
    // Lowest free number: with 00, 01 and 03 in the undo list this gives 2, hence "undo02.tmp".
    // Fewer than 99 entries leave at least one number free. Redo files count as free, since a
    // successful save empties that list.
    while (n < kMaxSnapshots - 1 && used[n])
        ++n;
    CCVString name;
    name.Format(u"undo%.2d.tmp", n);
    CCVString path = m_folder;
    CCVFile::AppendPath(path, name);
    return path;
}

HRESULT CUndoManager::WriteSnapshot(const CCVString& path, CTrackInfoContainer& tracks, MIX_GLOBALS& globals,
                                    CAtomicFileWriter& writer)
{
    std::vector<BYTE> bytes;
    try {
        CMemFile file(kMemFileGrowBytes);
        CArchive ar(&file, CArchive::store, kArchiveBufferBytes);
        tracks.Serialize(ar);
        globals.Serialize(ar);
        // Close flushes the archive's buffer into the memory file, so it has to come before the
        // bytes are taken.
        ar.Close();
        bytes.assign(file.GetBuffer(), file.GetBuffer() + file.GetLength());
    } catch (const CException&) {
        return E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = writer.Open(path);
    if (SUCCEEDED(hr))
        hr = writer.Write(bytes.data(), bytes.size());
    if (SUCCEEDED(hr))
        hr = writer.Commit();
    else
        writer.Abort();
    return hr;
}

HRESULT CUndoManager::ReadSnapshot(const CCVString& path, CTrackInfoContainer& tracks, MIX_GLOBALS& globals)
{
    std::ifstream in(path.ToUtf8(), std::ios::binary);
    if (!in)
        return E_FAIL;
    std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The memory file takes a UINT length; a larger size would be cut by the cast below.
    if (in.bad() || bytes.size() > 0xFFFFFFFFu)
        return E_FAIL;
    try {
        // Read into scratch objects: the caller's change only when the whole file read.
        CTrackInfoContainer loadedTracks;
        MIX_GLOBALS loadedGlobals;
        CMemFile file(bytes.data(), UINT(bytes.size()));
        CArchive ar(&file, CArchive::load, kArchiveBufferBytes);
        loadedTracks.Serialize(ar);
        loadedGlobals.Serialize(ar);
        BYTE extra = 0;
        // A snapshot ends with the effect chain: anything after it means a damaged file.
        if (ar.Read(&extra, 1) != 0)
            return E_FAIL;
        // Tracks go first: their copy can fail, and the globals must not have changed by then.
        if (FAILED(tracks.CopyFrom(loadedTracks)))
            return E_FAIL;
        MIX_GLOBALS::CopyFrom(&loadedGlobals, &globals);
    } catch (const CException&) {
        return E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CUndoManager::SaveSnapshot(CTrackInfoContainer& tracks, MIX_GLOBALS& globals)
{
    if (!HasLock())
        return E_ACCESSDENIED;
    const CCVString path = ChoosePath();
    CAtomicFileWriter writer;
    if (m_faultError != 0) {
        writer.InjectFault(m_faultStep, m_faultError);
        m_faultError = 0;
    }
    const bool full = m_undo.GetCount() >= kMaxSnapshots;
    const HRESULT hr = WriteSnapshot(path, tracks, globals, writer);
    if (FAILED(hr)) {
        // Only the folder sync fails after the rename: the oldest snapshot's file then holds
        // the new content, so its state can no longer be undone to.
        if (full && writer.IsTargetReplaced())
            m_undo.RemoveAt(0);
        return hr;
    }
    // When full, the oldest entry goes and its path returns at the end as the newest, so the count
    // stays at 99.
    if (full)
        m_undo.RemoveAt(0);
    m_undo.Add(path);
    m_redo.RemoveAll();
    return WriteSettingString(kSettingActiveFile, path.GetText()) == 0 ? S_OK : E_FAIL;
}

HRESULT CUndoManager::Undo(CTrackInfoContainer& tracks, MIX_GLOBALS& globals)
{
    if (!CanUndo())
        return S_FALSE;
    // The last entry is the current state, so the one before it is read. With undo 00, 01, 02 this
    // reads 01 and leaves undo 00, 01 and redo 02.
    const CCVString& previous = m_undo[m_undo.GetCount() - 2];
    const HRESULT hr = ReadSnapshot(previous, tracks, globals);
    if (FAILED(hr))
        return hr;
    m_redo.InsertAt(0, m_undo[m_undo.GetCount() - 1]);
    m_undo.RemoveAt(m_undo.GetCount() - 1);
    (void)WriteSettingString(kSettingActiveFile, m_undo[m_undo.GetCount() - 1].GetText());
    return S_OK;
}

HRESULT CUndoManager::Redo(CTrackInfoContainer& tracks, MIX_GLOBALS& globals)
{
    if (!CanRedo())
        return S_FALSE;
    const HRESULT hr = ReadSnapshot(m_redo[0], tracks, globals);
    if (FAILED(hr))
        return hr;
    m_undo.Add(m_redo[0]);
    m_redo.RemoveAt(0);
    (void)WriteSettingString(kSettingActiveFile, m_undo[m_undo.GetCount() - 1].GetText());
    return S_OK;
}

HRESULT CUndoManager::LoadActiveSnapshot(CTrackInfoContainer& tracks, MIX_GLOBALS& globals)
{
    const CCVString path = ReadSettingString(kSettingActiveFile, u"");
    if (path.GetLength() == 0)
        return S_FALSE;
    // Reading asks for no lock and leaves both lists alone; every read failure is folded into
    // S_FALSE.
    return ReadSnapshot(path, tracks, globals) == S_OK ? S_OK : S_FALSE;
}
