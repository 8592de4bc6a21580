// The CD writers of this machine, through libburn: the scan lists every drive libburn finds
// and marks the CD writers that can write audio (session at once or track at once); a write
// is libburn's own (its thread), which Poll follows through burn_drive_get_status.
//
// libburn must be running (CLibburnLibrary) while this object holds a drive.
//
// Threads: as ICdRecorder; Cancel (burn_drive_cancel) from any thread while a write runs.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "ICdRecorder.h"

namespace burn {
struct burn_drive;
struct burn_drive_info;
struct burn_disc;
struct burn_write_opts;
struct burn_source;
} // namespace burn

class CLibburnRecorder : public ICdRecorder {
public:
    static constexpr DWORD kPollMs = 100;
    // Longest wait in Close for a cancelled write to end.
    static constexpr DWORD kCloseWaitMs = 30000;

    CLibburnRecorder();
    ~CLibburnRecorder() override;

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
    DWORD GetPollIntervalMs() const override { return kPollMs; }

    // Times CD speed of a libburn speed (kB/s), rounded to nearest.
    static int TimesOf(int kBps);

private:
    void FreeWrite();
    void FreeScan();

    burn::burn_drive_info* m_infos = nullptr;
    unsigned m_count = 0;
    burn::burn_drive* m_drive = nullptr; // grabbed
    size_t m_index = 0;
    burn::burn_write_opts* m_opts = nullptr;
    burn::burn_disc* m_disc = nullptr;
    std::vector<burn::burn_source*> m_sources;
    std::vector<BYTE> m_packs;
    std::atomic<bool> m_writing{false};
};
