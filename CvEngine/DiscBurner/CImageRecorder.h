// The image drive: a CD writer of our own that records an audio CD as files in a folder,
// for tests and CI, where no real drive exists (libburn's file pseudo-drives refuse audio).
// Each disc becomes "<name>.bin" (the raw 2352-byte CD-DA sectors of all tracks, each track
// padded with silence to a whole sector), "<name>.cue" (FILE ... BINARY, TRACK nn AUDIO,
// INDEX 01, TITLE and PERFORMER) and, with CD-Text, "<name>.cdt" (the lead-in's packs as
// libburn makes them, after a 4-byte header). <name> is the first free "disc-001",
// "disc-002", ...; no file is ever replaced, and each file appears only complete (written
// under a temporary name, renamed at Finish).
//
// The drive always holds a blank 80-minute disc while its folder exists and is writable.
// A test write reads the tracks and writes nothing. The drive works inside Poll: each call
// writes the next kSectorsPerPoll sectors, so a cancel is seen within one call.
//
// Threads: as ICdRecorder (Cancel from any thread).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "CAtomicFileWriter.h"
#include "ICdRecorder.h"

class CCVFile;

class CImageRecorder : public ICdRecorder {
public:
    // Sectors of the blank disc (an 80-minute CD-R).
    static constexpr uint32_t kDiscSectors = 359847;
    static constexpr uint32_t kSectorsPerPoll = 256;

    // folder: UTF-8, where the images are written; discSectors: the blank disc's size.
    explicit CImageRecorder(std::string folder, uint32_t discSectors = kDiscSectors);
    ~CImageRecorder() override;

    int Scan(std::vector<CDR_RECORDER_DEVICE>* devices) override;
    int Open(size_t index) override;
    int GetInfo(CDR_RECORDER_INFO* info) override;
    CDR_RECORDER_DISC GetDisc() override;
    int SetParameters(const CDR_RECORDER_PARAMS& params) override;
    int Start(const std::vector<CDR_RECORDER_TRACK>& tracks) override;
    CDR_RECORDER_STATUS Poll() override;
    void Cancel() override;
    int Finish() override;
    void Close() override;
    void Shutdown() override;
    DWORD GetPollIntervalMs() const override { return 0; }

    // The name of the device in a scan.
    static std::string DeviceName(const std::string& folder);
    // The cue sheet of an image: binName is the name of the .bin beside it, cdtName that of
    // the .cdt ("" for none).
    static std::string MakeCueSheet(const std::string& binName, const std::string& cdtName,
                                    const std::vector<CDR_RECORDER_TRACK>& tracks);
    // The .cdt file of packs: a 4-byte header (big-endian byte count + 2, then two zeros), the
    // packs.
    static std::vector<BYTE> MakeCdtFile(const std::vector<BYTE>& packs);
    // The last image's name without extension ("" before the first).
    std::string GetImageName() const { return m_name; }

private:
    // The first "disc-NNN" for which none of the three files exists.
    std::string FreeName() const;
    void EndWrite();
    CDR_RECORDER_STATUS Fail(int error);

    const std::string m_folder;
    const uint32_t m_discSectors;
    bool m_open = false;
    CDR_RECORDER_PARAMS m_params;
    std::vector<CDR_RECORDER_TRACK> m_tracks;
    std::vector<std::unique_ptr<CCVFile>> m_sources;
    std::string m_name;
    CAtomicFileWriter m_bin;
    std::vector<BYTE> m_buffer;
    size_t m_track = 0;        // track being copied
    uint64_t m_trackDone = 0;  // its bytes copied (padding included)
    uint64_t m_bytesDone = 0;  // image bytes done
    uint64_t m_bytesTotal = 0; // image bytes of all tracks
    bool m_writing = false;
    std::atomic<bool> m_cancel{false};
};
