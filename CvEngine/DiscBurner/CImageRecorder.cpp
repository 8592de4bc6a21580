/*
 * Records a disc image by copying track files into one .bin and describing it in a cue sheet.
 * Start checks the size, opens the sources and the .bin and resets the counters; Poll then copies
 * one buffer per call until the tracks are used up, and Finish commits the files. Cancel just sets
 * a flag that Poll acts on. EndWrite is the common way out of success, failure and closing, so
 * whatever a write holds must be given up there.
 */
#include "CImageRecorder.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "CCVFile.h"
#include "Utf.h"

namespace {

// Speeds the image drive offers, in times CD speed; it writes as fast as the disk allows.
constexpr int kImageSpeeds[] = {48, 40, 32, 24, 16, 8, 4};

// Rounds up to whole sectors: 0 stays 0, 2352 stays 2352 and 2353 becomes 4704. The sum is done in
// 64 bits so that a length near the uint32_t limit does not wrap.
uint64_t PaddedBytes(uint32_t bytes)
{
    return (uint64_t(bytes) + kCdSectorBytes - 1) / kCdSectorBytes * kCdSectorBytes;
}

// Minutes, seconds and sectors as a cue sheet wants them. At 75 sectors a second, sector 4580 is
// 61 seconds and 5 sectors, so "01:01:05".
std::string Msf(uint64_t sector)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%02u:%02u:%02u", unsigned(sector / kCdSectorsPerSecond / 60),
                  unsigned(sector / kCdSectorsPerSecond % 60), unsigned(sector % kCdSectorsPerSecond));
    return text;
}

CCVString PathIn(const std::string& folder, const std::string& name)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    return CCVString(Utf8ToUtf16(path + name));
}

// Commits writer as a new file; the file's path is added to `made` when it appeared.
bool CommitNew(CAtomicFileWriter& writer, std::vector<std::string>* made)
{
    // Whether the file appeared is asked apart from hr, so a commit that fails after its file
    // appeared still leaves the path for Finish to delete.
    const HRESULT hr = writer.Commit(CAtomicFileWriter::CommitMode::KeepExisting);
    if (writer.IsTargetReplaced())
        made->push_back(writer.GetTargetPath());
    return SUCCEEDED(hr);
}

} // namespace

CImageRecorder::CImageRecorder(std::string folder, uint32_t discSectors)
    : m_folder(std::move(folder)), m_discSectors(discSectors)
{
}

CImageRecorder::~CImageRecorder()
{
    EndWrite();
}

std::string CImageRecorder::DeviceName(const std::string& folder)
{
    return "Image drive (" + folder + ")";
}

int CImageRecorder::Scan(std::vector<CDR_RECORDER_DEVICE>* devices)
{
    Close();
    devices->clear();
    devices->push_back({DeviceName(m_folder), true});
    return 0;
}

int CImageRecorder::Open(size_t index)
{
    Close();
    if (index != 0)
        return kCdrErrNotOpen;
    m_open = true;
    return 0;
}

int CImageRecorder::GetInfo(CDR_RECORDER_INFO* info)
{
    if (!m_open)
        return kCdrErrNotOpen;
    info->speeds.clear();
    for (const int times : kImageSpeeds)
        info->speeds.push_back({times, int(std::ceil(times * kCdSpeedOneTimesKBps))});
    info->canSimulate = true;
    info->canSao = true;
    info->canTao = true;
    return 0;
}

CDR_RECORDER_DISC CImageRecorder::GetDisc()
{
    if (!m_open)
        return {CdrDiscState::DriveFailed, 0};
    // Tested anew on each call, so a folder that vanishes turns into a missing disc. Creating
    // files in a folder needs both write and search permission.
    if (!CCVFile::IsFolder(CCVString(Utf8ToUtf16(m_folder))) || access(m_folder.c_str(), W_OK | X_OK) != 0)
        return {CdrDiscState::NoDisc, 0};
    return {CdrDiscState::Blank, m_discSectors};
}

int CImageRecorder::SetParameters(const CDR_RECORDER_PARAMS& params)
{
    if (!m_open)
        return kCdrErrNotOpen;
    m_params = params;
    return 0;
}

std::string CImageRecorder::FreeName() const
{
    // A number is taken if one of its three files exists, so leftovers of a partial image are not
    // mixed with a new one. The width is a minimum: disc-999 is followed by disc-1000.
    for (int n = 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof(name), "disc-%03d", n);
        const std::string base = name;
        if (!CCVFile::Exists(PathIn(m_folder, base + ".bin")) && !CCVFile::Exists(PathIn(m_folder, base + ".cue")) &&
            !CCVFile::Exists(PathIn(m_folder, base + ".cdt")))
            return base;
    }
}

int CImageRecorder::Start(const std::vector<CDR_RECORDER_TRACK>& tracks)
{
    if (!m_open)
        return kCdrErrNotOpen;
    EndWrite();
    if (GetDisc().state != CdrDiscState::Blank)
        return kCdrErrImageFolder;
    uint64_t total = 0;
    for (const CDR_RECORDER_TRACK& track : tracks)
        total += PaddedBytes(track.bytes);
    // The limit applies to padded lengths: two tracks of 2353 bytes need four sectors, not three.
    if (tracks.empty() || total / kCdSectorBytes > m_discSectors)
        return kCdrErrImageFull;

    // Sources are opened before the .bin, so an unreadable track fails before an image file is
    // begun. Their order matches m_tracks, as Poll uses one index for both.
    for (const CDR_RECORDER_TRACK& track : tracks) {
        auto source = std::make_unique<CCVFile>();
        if (source->Open(CCVString(Utf8ToUtf16(track.path)), CCVFile::modeRead) != 0) {
            m_sources.clear();
            return kCdrErrImageRead;
        }
        m_sources.push_back(std::move(source));
    }
    // A test write leaves m_name alone, so GetImageName still gives the last real image.
    if (!m_params.simulate) {
        m_name = FreeName();
        if (FAILED(m_bin.Open(PathIn(m_folder, m_name + ".bin")))) {
            m_sources.clear();
            return kCdrErrImageWrite;
        }
    }
    m_tracks = tracks;
    // The buffer's size is also the budget of one Poll: 256 sectors of 2352 bytes are 602112
    // bytes.
    m_buffer.assign(size_t(kSectorsPerPoll) * kCdSectorBytes, 0);
    m_track = 0;
    m_trackDone = 0;
    m_bytesDone = 0;
    m_bytesTotal = total;
    // A cancel that came before this point is forgotten; it does not stop the new write.
    m_cancel.store(false);
    m_writing = true;
    return 0;
}

CDR_RECORDER_STATUS CImageRecorder::Fail(int error)
{
    // Clears m_writing, so this error is reported once and a further Poll answers kCdrErrNotOpen.
    EndWrite();
    return {CdrWriteState::Failed, -1, error};
}

CDR_RECORDER_STATUS CImageRecorder::Poll()
{
    if (!m_writing)
        return {CdrWriteState::Failed, -1, kCdrErrNotOpen};
    if (m_cancel.load())
        return Fail(kCdrErrCancelled);
    // One call may cross track boundaries while budget is left. If the budget runs out exactly at
    // the end of the last track, this call still reports Writing at 100 percent, and the next one
    // advances m_track and reports Done.
    size_t budget = m_buffer.size();
    while (budget > 0 && m_track < m_tracks.size()) {
        const uint32_t bytes = m_tracks[m_track].bytes;
        const uint64_t padded = PaddedBytes(bytes);
        if (m_trackDone == padded) {
            ++m_track;
            m_trackDone = 0;
            continue;
        }
        // Track data first, then the silence that fills its last sector.
        size_t count;
        // A track of 3000 bytes is padded to 4704: 3000 bytes come from the file, then 1704 zero
        // bytes. A file shorter than its declared length fails the read.
        if (m_trackDone < bytes) {
            count = size_t(std::min<uint64_t>(bytes - m_trackDone, budget));
            if (m_sources[m_track]->Read(m_buffer.data(), UINT(count)) != count)
                return Fail(kCdrErrImageRead);
        } else {
            count = size_t(std::min<uint64_t>(padded - m_trackDone, budget));
            std::fill_n(m_buffer.begin(), count, BYTE(0));
        }
        if (!m_params.simulate && FAILED(m_bin.Write(m_buffer.data(), count)))
            return Fail(kCdrErrImageWrite);
        m_trackDone += count;
        m_bytesDone += count;
        budget -= count;
    }
    const int percent = int(m_bytesDone * 100 / m_bytesTotal);
    if (m_track < m_tracks.size())
        return {CdrWriteState::Writing, percent, 0};
    return {CdrWriteState::Done, 100, 0};
}

void CImageRecorder::Cancel()
{
    m_cancel.store(true);
}

std::vector<BYTE> CImageRecorder::MakeCdtFile(const std::vector<BYTE>& packs)
{
    const size_t count = packs.size() + 2;
    // The count leaves out its own two bytes but includes the two zeros after it: one 18-byte pack
    // gives 20, stored as 00 14 00 00.
    std::vector<BYTE> file = {BYTE(count >> 8), BYTE(count & 0xFF), 0, 0};
    file.insert(file.end(), packs.begin(), packs.end());
    return file;
}

std::string CImageRecorder::MakeCueSheet(const std::string& binName, const std::string& cdtName,
                                         const std::vector<CDR_RECORDER_TRACK>& tracks)
{
    // One track with a text is enough to give all tracks a line of that kind, empty where the
    // track has none.
    const bool titles = std::any_of(tracks.begin(), tracks.end(), [](auto& t) { return !t.title.empty(); });
    const bool performers = std::any_of(tracks.begin(), tracks.end(), [](auto& t) { return !t.performer.empty(); });
    std::string cue;
    if (!cdtName.empty())
        cue += "CDTEXTFILE \"" + cdtName + "\"\n";
    // The disc's own texts (empty) make the text of that kind a CD-Text entry of every track.
    if (titles)
        cue += "TITLE \"\"\n";
    if (performers)
        cue += "PERFORMER \"\"\n";
    cue += "FILE \"" + binName + "\" BINARY\n";
    uint64_t sector = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        char line[32];
        std::snprintf(line, sizeof(line), "  TRACK %02u AUDIO\n", unsigned(i + 1));
        cue += line;
        // CD-Text is free of control characters, so a text never ends its line early.
        if (titles)
            cue += "    TITLE \"" + tracks[i].title + "\"\n";
        if (performers)
            cue += "    PERFORMER \"" + tracks[i].performer + "\"\n";
        cue += "    INDEX 01 " + Msf(sector) + "\n";
        // Positions count from the start of the shared .bin, so each track begins where the padded
        // data of the one before ends.
        sector += PaddedBytes(tracks[i].bytes) / kCdSectorBytes;
    }
    return cue;
}

int CImageRecorder::Finish()
{
    // Refused until Poll has moved past the last track, so an incomplete .bin is not committed.
    if (!m_writing || m_track < m_tracks.size())
        return kCdrErrNotOpen;
    if (m_params.simulate) {
        EndWrite();
        return 0;
    }
    const bool withText = !m_params.cdTextPacks.empty();
    const std::string cdtName = withText ? m_name + ".cdt" : std::string();
    const std::string cue = MakeCueSheet(m_name + ".bin", cdtName, m_tracks);

    // The cue sheet appears last: once it is there, the image is complete.
    CAtomicFileWriter cdt, sheet;
    std::vector<std::string> made;
    bool ok = true;
    if (withText) {
        const std::vector<BYTE> file = MakeCdtFile(m_params.cdTextPacks);
        ok = SUCCEEDED(cdt.Open(PathIn(m_folder, cdtName))) && SUCCEEDED(cdt.Write(file.data(), file.size()));
    }
    ok = ok && SUCCEEDED(sheet.Open(PathIn(m_folder, m_name + ".cue"))) && SUCCEEDED(sheet.Write(cue.data(), cue.size()));
    // Both small files are fully written before the first commit, and each && stops at the first
    // failure. If the .bin cannot be committed, for example, `made` holds just the .cdt, and the
    // loop below removes it.
    ok = ok && (!withText || CommitNew(cdt, &made)) && CommitNew(m_bin, &made) && CommitNew(sheet, &made);
    if (!ok) {
        for (const std::string& path : made)
            CCVFile::Delete(CCVString(Utf8ToUtf16(path)));
    }
    EndWrite();
    return ok ? 0 : kCdrErrImageClose;
}

void CImageRecorder::EndWrite()
{
    // Also runs after Finish has committed the .bin, so Abort must leave a committed file in
    // place.
    m_bin.Abort();
    m_sources.clear();
    m_writing = false;
}

void CImageRecorder::Close()
{
    EndWrite();
    m_open = false;
}

void CImageRecorder::Shutdown()
{
    Close();
}
