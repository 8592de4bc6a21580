/*
 * Cuts one continuous stream of PCM bytes into files at the declared track lengths and hands the
 * finished files on for a burn. SetFolder and Add must come before Write, which takes its paths
 * and lengths from them, and TakeForBurn after the last byte. m_remaining steers Write: at 0 the
 * next track's file is opened, above 0 the open file still has room. Public operations take m_lock
 * and share work through the Locked helpers, since one thread cannot lock a std::mutex twice.
 */
#include "CCdrTrackFiles.h"

#include <algorithm>
#include <string>

#include "CCVFile.h"
#include "Utf.h"

CCdrTrackFiles::CCdrTrackFiles() = default;

CCdrTrackFiles::~CCdrTrackFiles()
{
    std::lock_guard<std::mutex> lock(m_lock);
    CloseOpenLocked();
}

void CCdrTrackFiles::SetFolder(const std::u16string& folder)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (folder != m_folder)
        ClearLocked();
    m_folder = folder;
}

std::u16string CCdrTrackFiles::GetFolder()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_folder;
}

void CCdrTrackFiles::Add(std::string title, std::string performer, uint32_t bytes)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // At the limit the new title and performer are dropped but the length is kept: adding 500
    // bytes when the 99th track has 1000 makes that track 1500.
    if (m_tracks.size() >= kMaxTracks) {
        m_tracks.back().bytes += bytes;
    } else {
        CDR_TRACK track;
        track.title = std::move(title);
        track.performer = std::move(performer);
        track.bytes = bytes;
        m_tracks.push_back(std::move(track));
    }
    m_total += bytes;
}

std::string CCdrTrackFiles::PathOf(size_t index) const
{
    std::string path = Utf16ToUtf8(m_folder);
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + std::to_string(index) + ".rb";
}

bool CCdrTrackFiles::CloseOpenLocked()
{
    if (!m_open)
        return true;
    const bool closed = m_open->Close() != FALSE;
    // The file is dropped even when its close failed, so a failure is reported once; the next call
    // finds nothing open and returns true.
    m_open.reset();
    return closed;
}

HRESULT CCdrTrackFiles::Write(const BYTE* data, unsigned bytes, uint64_t* written, uint64_t* total)
{
    std::lock_guard<std::mutex> lock(m_lock);
    HRESULT hr = S_OK;
    unsigned done = 0;
    while (done < bytes) {
        if (m_remaining == 0) {
            // The open file is complete: its close must succeed too, or its end may be lost.
            if (!CloseOpenLocked() || m_next >= m_tracks.size() || m_folder.empty()) {
                hr = E_FAIL;
                break;
            }
            CDR_TRACK& track = m_tracks[m_next++];
            track.path = PathOf(m_next - 1);
            auto file = std::make_unique<CCVFile>();
            if (file->Open(CCVString(Utf8ToUtf16(track.path)), CCVFile::modeWrite) != 0) {
                hr = E_FAIL;
                break;
            }
            m_open = std::move(file);
            m_remaining = track.bytes;
            // Goes back to the loop test because a track of 0 bytes leaves m_remaining at 0: the
            // next pass closes its empty file and moves on.
            continue;
        }
        // With room for 300 bytes and 500 to write, 300 go here and the following file gets the
        // other 200.
        const unsigned count = std::min(m_remaining, bytes - done);
        if (!m_open->Write(data + done, count)) {
            hr = E_FAIL;
            break;
        }
        m_remaining -= count;
        m_written += count;
        done += count;
        if (m_remaining == 0 && !CloseOpenLocked()) {
            hr = E_FAIL;
            break;
        }
    }
    if (written)
        *written = m_written;
    if (total)
        *total = m_total;
    return hr;
}

HRESULT CCdrTrackFiles::CloseOpen()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return CloseOpenLocked() ? S_OK : E_FAIL;
}

void CCdrTrackFiles::Rewind()
{
    std::lock_guard<std::mutex> lock(m_lock);
    CloseOpenLocked();
    m_written = 0;
    m_remaining = 0;
    m_next = 0;
}

void CCdrTrackFiles::ClearLocked()
{
    CloseOpenLocked();
    for (const CDR_TRACK& track : m_tracks) {
        if (!track.path.empty())
            CCVFile::Delete(CCVString(Utf8ToUtf16(track.path)));
    }
    m_tracks.clear();
    m_written = 0;
    m_remaining = 0;
    m_next = 0;
    m_total = 0;
}

void CCdrTrackFiles::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    ClearLocked();
}

HRESULT CCdrTrackFiles::TakeForBurn(std::vector<CDR_RECORDER_TRACK>* tracks)
{
    std::lock_guard<std::mutex> lock(m_lock);
    tracks->clear();
    if (!CloseOpenLocked() || m_tracks.empty())
        return E_FAIL;
    for (const CDR_TRACK& track : m_tracks) {
        if (track.path.empty())
            return E_FAIL;
        const CCVString path(Utf8ToUtf16(track.path));
        // Compares the size on disk, not the counters. On failure the tracks accepted so far stay
        // in the output, so the caller must go by the result.
        if (!CCVFile::Exists(path, TRUE) || CCVFile(path).GetLength() != INT64(track.bytes))
            return E_FAIL;
        tracks->push_back({track.path, track.bytes, track.title, track.performer});
    }
    return S_OK;
}

size_t CCdrTrackFiles::GetCount()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_tracks.size();
}

uint64_t CCdrTrackFiles::GetTotal()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_total;
}
