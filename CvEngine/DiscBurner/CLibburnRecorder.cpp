/*
 * Burns audio CDs on a real drive through libburn. Scan fills m_infos, Open grabs a drive out of
 * it, SetParameters builds the write options, and Start hands disc and options to libburn's own
 * write thread, which Poll watches until the drive is idle. Finish and Close free what the write
 * used, so SetParameters is needed again before the next Start. None of these methods starts
 * libburn: a user of CLibburnLibrary must be held while they run.
 */
#include "CLibburnRecorder.h"

#include <libburn/libburn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "CLibburnLibrary.h"

using namespace burn;

namespace {

// Audio needs a drive that writes CD-R or CD-RW and takes either session-at-once blocks or raw
// track-at-once blocks, the two block types SetParameters can choose.
bool WritesAudio(const burn_drive_info& info)
{
    return (info.write_cdr || info.write_cdrw) &&
           ((info.sao_block_types & BURN_BLOCK_SAO) || (info.tao_block_types & BURN_BLOCK_RAW0));
}

} // namespace

CLibburnRecorder::CLibburnRecorder() = default;

CLibburnRecorder::~CLibburnRecorder()
{
    Shutdown();
}

int CLibburnRecorder::TimesOf(int kBps)
{
    // Drives report speeds that are not exact multiples, so the nearest is taken: at 176.4 kB/s
    // for single speed, 8467 becomes 48.
    return int(std::lround(kBps / kCdSpeedOneTimesKBps));
}

void CLibburnRecorder::FreeScan()
{
    if (m_infos)
        burn_drive_info_free(m_infos);
    m_infos = nullptr;
    m_count = 0;
}

int CLibburnRecorder::Scan(std::vector<CDR_RECORDER_DEVICE>* devices)
{
    devices->clear();
    // Comes before FreeScan because m_drive points to a drive that belongs to the scan's list.
    Close();
    FreeScan(); // libburn refuses a new scan while drives of the last one are held
    int result;
    // libburn scans in the background: 0 means still busy, so the same call is repeated until it
    // gives a final result.
    while ((result = burn_drive_scan(&m_infos, &m_count)) == 0) {
    }
    if (result < 0) {
        m_infos = nullptr;
        m_count = 0;
        return CLibburnLibrary::TakeErrorCode(kCdrErrLibburn);
    }
    for (unsigned i = 0; i < m_count; ++i) {
        CDR_RECORDER_DEVICE device;
        device.name = std::string(m_infos[i].vendor) + " " + m_infos[i].product;
        device.writesAudio = WritesAudio(m_infos[i]);
        devices->push_back(std::move(device));
    }
    CLibburnLibrary::TakeErrorCode(0); // what the scan complained of about other devices
    return 0;
}

int CLibburnRecorder::Open(size_t index)
{
    Close();
    if (index >= m_count)
        return kCdrErrNotOpen;
    // The 1 asks the drive to load its tray. m_drive is set after success, so a non-null m_drive
    // means the drive is held.
    if (burn_drive_grab(m_infos[index].drive, 1) != 1)
        return CLibburnLibrary::TakeErrorCode(kCdrErrLibburn);
    m_drive = m_infos[index].drive;
    m_index = index;
    return 0;
}

int CLibburnRecorder::GetInfo(CDR_RECORDER_INFO* info)
{
    if (m_drive == nullptr)
        return kCdrErrNotOpen;
    *info = {};
    burn_speed_descriptor* list = nullptr;
    if (burn_drive_get_speedlist(m_drive, &list) < 0)
        return CLibburnLibrary::TakeErrorCode(kCdrErrLibburn);
    // Entries without a usable speed are skipped, and of several that round to the same multiple
    // the first one stays, with its own kB/s value.
    for (burn_speed_descriptor* d = list; d; d = d->next) {
        const int times = TimesOf(d->write_speed);
        if (d->write_speed <= 0 || times <= 0)
            continue;
        const bool known = std::any_of(info->speeds.begin(), info->speeds.end(),
                                       [times](const CDR_RECORDER_SPEED& s) { return s.times == times; });
        if (!known)
            info->speeds.push_back({times, d->write_speed});
    }
    // The list belongs to the caller of libburn and is freed here once the speeds are copied.
    burn_drive_free_speedlist(&list);
    const burn_drive_info& drive = m_infos[m_index];
    info->canSimulate = drive.write_simulate != 0;
    info->canSao = (drive.sao_block_types & BURN_BLOCK_SAO) != 0;
    info->canTao = (drive.tao_block_types & BURN_BLOCK_RAW0) != 0;
    return 0;
}

CDR_RECORDER_DISC CLibburnRecorder::GetDisc()
{
    if (m_drive == nullptr)
        return {CdrDiscState::DriveFailed, 0};
    burn_disc_status status = burn_disc_get_status(m_drive);
    switch (status) {
    case BURN_DISC_BLANK: {
        // libburn counts the free space in 2048-byte data blocks; a block is one sector.
        const off_t bytes = burn_disc_available_space(m_drive, nullptr);
        // For example, 736966656 free bytes are 359847 sectors. A negative answer is raised to 0
        // first, as the unsigned cast would make it huge.
        return {CdrDiscState::Blank, uint32_t(std::max<off_t>(bytes, 0) / 2048)};
    }
    case BURN_DISC_EMPTY:
    case BURN_DISC_UNREADY:
        return {CdrDiscState::NoDisc, 0};
    case BURN_DISC_UNGRABBED:
        return {CdrDiscState::DriveFailed, 0};
    // Discs that hold data already, whether closed or appendable, end here: just blank ones are
    // accepted.
    default:
        return {CdrDiscState::NotWritable, 0};
    }
}

int CLibburnRecorder::SetParameters(const CDR_RECORDER_PARAMS& params)
{
    if (m_drive == nullptr)
        return kCdrErrNotOpen;
    // Drops the options of an earlier call, so parameters can be set repeatedly without leaking
    // them.
    FreeWrite();
    m_opts = burn_write_opts_new(m_drive);
    if (m_opts == nullptr)
        return CLibburnLibrary::TakeErrorCode(kCdrErrLibburn);
    const bool sao = params.mode == CdrWriteMode::Sao;
    // Write type and block type must match: session-at-once has its own block type, while audio
    // written track-at-once uses raw blocks.
    if (burn_write_opts_set_write_type(m_opts, sao ? BURN_WRITE_SAO : BURN_WRITE_TAO,
                                       sao ? BURN_BLOCK_SAO : BURN_BLOCK_RAW0) != 1 ||
        burn_write_opts_set_simulate(m_opts, params.simulate ? 1 : 0) != 1) {
        FreeWrite();
        return CLibburnLibrary::TakeErrorCode(kCdrErrLibburn);
    }
    burn_write_opts_set_underrun_proof(m_opts, 1);
    // CD-Text lies in the lead-in, which is supplied with session-at-once, so packs are ignored in
    // the other mode. A pack has 18 bytes, so 36 bytes are passed as 2 packs.
    if (sao && !params.cdTextPacks.empty()) {
        m_packs = params.cdTextPacks;
        if (burn_write_opts_set_leadin_text(m_opts, m_packs.data(), int(m_packs.size() / 18), 0) != 1) {
            FreeWrite();
            return CLibburnLibrary::TakeErrorCode(kCdrErrLibburn);
        }
    }
    // The 0 lets the drive read at full speed; the write speed is in kB/s, as GetInfo lists it.
    burn_drive_set_speed(m_drive, 0, params.speedKBps);
    return 0;
}

int CLibburnRecorder::Start(const std::vector<CDR_RECORDER_TRACK>& tracks)
{
    if (m_drive == nullptr || m_opts == nullptr)
        return kCdrErrNotOpen;
    // libburn counts references: freeing session or track below gives up this method's own hold,
    // while the disc keeps the session and the session its tracks. The sources stay in m_sources
    // until FreeWrite, which also cleans up when Start fails halfway.
    m_disc = burn_disc_create();
    burn_session* session = burn_session_create();
    burn_disc_add_session(m_disc, session, BURN_POS_END);
    burn_session_free(session); // the disc holds it
    for (const CDR_RECORDER_TRACK& t : tracks) {
        burn_source* source = burn_file_source_new(t.path.c_str(), nullptr);
        if (source == nullptr) {
            FreeWrite();
            return CLibburnLibrary::TakeErrorCode(kCdrErrLibburn);
        }
        m_sources.push_back(source);
        burn_track* track = burn_track_create();
        // Audio, the last sector padded with silence; no gap before the next track.
        burn_track_define_data(track, 0, 0, 1, BURN_AUDIO);
        burn_track_set_source(track, source);
        burn_session_add_track(session, track, BURN_POS_END);
        burn_track_free(track);
    }
    char reasons[BURN_REASONS_LEN] = {};
    // Asks libburn whether options and disc fit together while failing is still free of cost,
    // since burn_disc_write returns no result.
    if (burn_precheck_write(m_opts, m_disc, reasons, 0) != 1) {
        FreeWrite();
        return CLibburnLibrary::TakeErrorCode(kCdrErrLibburn);
    }
    // Set before the write starts, so a Cancel from another thread is not missed once the write is
    // under way.
    m_writing.store(true);
    burn_disc_write(m_opts, m_disc);
    return 0;
}

CDR_RECORDER_STATUS CLibburnRecorder::Poll()
{
    if (m_drive == nullptr || !m_writing.load())
        return {CdrWriteState::Failed, -1, kCdrErrNotOpen};
    burn_progress progress{};
    const burn_drive_status status = burn_drive_get_status(m_drive, &progress);
    if (status == BURN_DRIVE_SPAWNING)
        return {CdrWriteState::Writing, -1, 0};
    if (status != BURN_DRIVE_IDLE) {
        // Phases other than writing tracks report -1 for unknown progress; 90000 of 360000 sectors
        // gives 25.
        int percent = -1;
        if (status == BURN_DRIVE_WRITING && progress.sectors > 0)
            percent = int(int64_t(progress.sector) * 100 / progress.sectors);
        return {CdrWriteState::Writing, std::clamp(percent, -1, 100), 0};
    }
    // Idle: the write thread has ended (burn_disc_write leaves the drive spawning until its
    // thread runs, so idle is never seen before the write began).
    m_writing.store(false);
    // Idle says that the write ended, not how: a cancelled or failed one ends idle too.
    if (burn_drive_wrote_well(m_drive) != 1)
        return {CdrWriteState::Failed, -1, CLibburnLibrary::TakeErrorCode(kCdrErrLibburn)};
    return {CdrWriteState::Done, 100, 0};
}

void CLibburnRecorder::Cancel()
{
    // Just asks libburn to stop; the state and the memory of the write stay until Poll sees the
    // drive idle.
    if (m_writing.load())
        burn_drive_cancel(m_drive);
}

int CLibburnRecorder::Finish()
{
    if (m_drive == nullptr)
        return kCdrErrNotOpen;
    // Does not judge the burn, as success or failure was already told by Poll. The disc and
    // options must not be freed while the write thread uses them, so this belongs after Poll's
    // final state.
    FreeWrite();
    // libburn learns the disc's new state from the drive again.
    burn_drive_re_assess(m_drive, 0);
    return 0;
}

void CLibburnRecorder::FreeWrite()
{
    // Each pointer and list is cleared after its release, so calling this again, or after a Start
    // that failed early, frees nothing twice.
    if (m_disc)
        burn_disc_free(m_disc);
    m_disc = nullptr;
    for (burn_source* source : m_sources)
        burn_source_free(source);
    m_sources.clear();
    if (m_opts)
        burn_write_opts_free(m_opts);
    m_opts = nullptr;
    m_packs.clear();
}

void CLibburnRecorder::Close()
{
    if (m_drive == nullptr)
        return;
    // A write still running is cancelled and waited for: libburn releases only an idle drive,
    // and tells of the end of a write only through its status. A drive that never comes back
    // is left held rather than released while busy.
    if (m_writing.load()) {
        burn_drive_cancel(m_drive);
        // Waits in steps of kPollMs up to kCloseWaitMs. On giving up, m_drive and m_writing stay
        // set, so a later Close cancels and waits again.
        for (DWORD waited = 0; burn_drive_get_status(m_drive, nullptr) != BURN_DRIVE_IDLE; waited += kPollMs) {
            if (waited >= kCloseWaitMs)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
        m_writing.store(false);
    }
    FreeWrite();
    // The 0 leaves the disc in the drive instead of ejecting it.
    burn_drive_release(m_drive, 0);
    m_drive = nullptr;
}

void CLibburnRecorder::Shutdown()
{
    Close();
    FreeScan();
}
