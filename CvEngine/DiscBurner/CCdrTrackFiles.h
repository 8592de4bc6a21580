// The temporary track files of a CD: the tracks declared for the disc (at most 99) and the
// files "<index>.rb" in the working folder that the mix's PCM is streamed into, one track after
// the other, before the burn reads them.
//
// State: tracks (each with its declared length and, once its file was opened, the file's
// path), the open file (NULL when none), the index of the next file to open, the bytes still
// to write into the open file, and the bytes written and declared over all tracks.
//   Add       appends a track (a 100th joins the last one's length)
//   Write     fills the files in order, opening the next when the open one is full
//   Rewind    back to the first file (tracks and declared total kept)
//   Clear     closes, deletes the files, forgets the tracks
// A file whose write or close fails makes Write fail; before a burn TakeForBurn checks that
// every file is complete, so a truncated track is never burnt.
//
// Threads: every operation may be called from any thread (one lock guards the state; a write
// holds it while it writes).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ICdRecorder.h"

class CCVFile;

struct CDR_TRACK {
    std::string title;     // ISO-8859-1, at most 160 characters
    std::string performer; // ISO-8859-1, at most 160 characters
    std::string path;      // UTF-8; set when its file is opened
    uint32_t bytes = 0;
};

class CCdrTrackFiles {
public:
    static constexpr size_t kMaxTracks = 99;

    CCdrTrackFiles();
    // Closes the open file; the files stay (Clear deletes them).
    ~CCdrTrackFiles();

    // Keeps folder for the files; a folder other than the current one clears the tracks
    // first (deleting their files).
    void SetFolder(const std::u16string& folder);
    std::u16string GetFolder();

    void Add(std::string title, std::string performer, uint32_t bytes);

    // Appends bytes to the files. S_OK, or E_FAIL when a file cannot be created, written or
    // closed, or when the bytes run past the last track (what fitted was written).
    // *written and *total: the bytes written and declared so far.
    HRESULT Write(const BYTE* data, unsigned bytes, uint64_t* written, uint64_t* total);
    // Closes the open file. S_OK, or E_FAIL when its close failed (a write lost).
    HRESULT CloseOpen();
    // Back to the first file: closes the open one; written, remaining and the next file 0.
    void Rewind();
    // Closes the open file, deletes every track's file, forgets the tracks; all counts 0.
    void Clear();

    // The tracks for a burn, each file closed and exactly as long as its track. E_FAIL when
    // there is no track, a file was never written, or a file's size differs.
    HRESULT TakeForBurn(std::vector<CDR_RECORDER_TRACK>* tracks);

    size_t GetCount();
    uint64_t GetTotal();

    CCdrTrackFiles(const CCdrTrackFiles&) = delete;
    CCdrTrackFiles& operator=(const CCdrTrackFiles&) = delete;

private:
    // Under m_lock.
    bool CloseOpenLocked();
    void ClearLocked();
    std::string PathOf(size_t index) const;

    std::mutex m_lock;
    std::u16string m_folder;
    std::vector<CDR_TRACK> m_tracks;
    std::unique_ptr<CCVFile> m_open;
    size_t m_next = 0;
    uint32_t m_remaining = 0;
    uint64_t m_written = 0;
    uint64_t m_total = 0;
};
