/*
 * Puts two recorders behind one ICdRecorder and joins their devices into a single numbered list.
 * Scan lists libburn's drives first, keeps their count in m_driveCount as the boundary, and adds
 * the image drive when a folder is named. Open uses that boundary to pick the recorder and stores
 * it in m_open; the calls on an open device are then forwarded through that pointer, or answer a
 * not-open result while it is null.
 */
#include "CRecorderSet.h"

#include <cstdlib>

#include "CImageRecorder.h"
#include "CLibburnRecorder.h"
#include "SettingsStore.h"
#include "Utf.h"

namespace {

// The settings key the engine keeps its settings in.
constexpr char16_t kEngineSettingsKey[] = u"Corvantide Engine Sprint 7";

} // namespace

CRecorderSet::CRecorderSet() : m_drives(std::make_unique<CLibburnRecorder>()) {}

CRecorderSet::~CRecorderSet()
{
    Shutdown();
}

std::string CRecorderSet::ImageFolder()
{
    // An empty variable counts as unset and falls through to the setting.
    if (const char* variable = std::getenv(kImageFolderVariable); variable && *variable)
        return variable;
    if (OpenSettingsKey(kEngineSettingsKey) != 0)
        return {};
    return ReadSettingString(kImageFolderSetting, u"").ToUtf8();
}

int CRecorderSet::Scan(std::vector<CDR_RECORDER_DEVICE>* devices)
{
    // Must come before the reset below: m_open may point at the image recorder that the reset
    // destroys.
    Close();
    devices->clear();
    m_image.reset();
    const int result = m_drives->Scan(devices);
    // A partial list from a failed scan is dropped, so m_driveCount is 0 and the image drive gets
    // index 0.
    if (result != 0)
        devices->clear();
    m_driveCount = devices->size();
    const std::string folder = ImageFolder();
    if (folder.empty())
        return result;
    // The image drive is listed even when libburn's scan failed.
    m_image = std::make_unique<CImageRecorder>(folder);
    std::vector<CDR_RECORDER_DEVICE> image;
    m_image->Scan(&image);
    devices->insert(devices->end(), image.begin(), image.end());
    return 0;
}

int CRecorderSet::Open(size_t index)
{
    Close();
    ICdRecorder* recorder = m_drives.get();
    // With two libburn drives, index 2 becomes index 0 of the image recorder.
    if (index >= m_driveCount) {
        recorder = m_image.get();
        index -= m_driveCount;
    }
    // Null when the index is past the drives and the last scan made no image recorder.
    if (recorder == nullptr)
        return kCdrErrNotOpen;
    const int result = recorder->Open(index);
    if (result == 0)
        m_open.store(recorder);
    return result;
}

int CRecorderSet::GetInfo(CDR_RECORDER_INFO* info)
{
    ICdRecorder* open = m_open.load();
    return open ? open->GetInfo(info) : kCdrErrNotOpen;
}

CDR_RECORDER_DISC CRecorderSet::GetDisc()
{
    ICdRecorder* open = m_open.load();
    return open ? open->GetDisc() : CDR_RECORDER_DISC{};
}

int CRecorderSet::SetParameters(const CDR_RECORDER_PARAMS& params)
{
    ICdRecorder* open = m_open.load();
    return open ? open->SetParameters(params) : kCdrErrNotOpen;
}

int CRecorderSet::Start(const std::vector<CDR_RECORDER_TRACK>& tracks)
{
    ICdRecorder* open = m_open.load();
    return open ? open->Start(tracks) : kCdrErrNotOpen;
}

CDR_RECORDER_STATUS CRecorderSet::Poll()
{
    ICdRecorder* open = m_open.load();
    return open ? open->Poll() : CDR_RECORDER_STATUS{CdrWriteState::Failed, -1, kCdrErrNotOpen};
}

void CRecorderSet::Cancel()
{
    if (ICdRecorder* open = m_open.load())
        open->Cancel();
}

int CRecorderSet::Finish()
{
    ICdRecorder* open = m_open.load();
    return open ? open->Finish() : kCdrErrNotOpen;
}

void CRecorderSet::Close()
{
    // The exchange empties m_open before the device is closed, so a repeated Close does nothing.
    if (ICdRecorder* open = m_open.exchange(nullptr))
        open->Close();
}

DWORD CRecorderSet::GetPollIntervalMs() const
{
    ICdRecorder* open = m_open.load();
    return open ? open->GetPollIntervalMs() : CLibburnRecorder::kPollMs;
}

void CRecorderSet::Shutdown()
{
    Close();
    m_drives->Shutdown();
    m_image.reset();
    m_driveCount = 0;
}
