/*
 * Lists the attached portable players and sends one finished audio file to a chosen one, all
 * through a DeviceBackend owned by the manager. A caller walks GetDevice from index 0 upward,
 * hands one of the ids to SelectDevice, and CopyToDevice later looks that id up in a new
 * enumeration. DeviceId ties the two enumerations together, so both must number the players the
 * same way. CopyToDevice then tries the player's storages in turn, while CopyToStorage picks a
 * free name and sends the file.
 */
#include "CWmdmManager.h"

#include <algorithm>
#include <unistd.h>

#include "File.h"

namespace {

// Characters a player's file name must not hold.
constexpr std::u16string_view kStripped = u"%^*\"\\/?*:'|<>$%[]";

constexpr HRESULT kHrFileExists = static_cast<HRESULT>(0x80070050u);

// Ends a device operation however it leaves.
struct OPEN_BACKEND {
    // Created only once Open has succeeded, so a failed Open is not followed by Close.
    DeviceBackend& backend;
    ~OPEN_BACKEND() { backend.Close(); }
};

} // namespace

CWmdmManager::CWmdmManager(std::unique_ptr<DeviceBackend> backend) : m_backend(std::move(backend)) {}

int CWmdmManager::DeviceId(size_t enumerationIndex, std::u16string_view name)
{
    DWORD id = DWORD(enumerationIndex) << 24;
    // Player 1 named "Zen" gets 0x015A656E: 01 from the index, then 5A, 65 and 6E from the
    // letters.
    for (size_t i = 0; i < 3 && i < name.size(); ++i)
        id |= DWORD(name[i] & 0xFF) << (16 - 8 * i);
    return int(id);
}

std::u16string CWmdmManager::BaseName(std::u16string_view title, std::u16string_view artist)
{
    std::u16string base(title);
    base += u" - ";
    base += artist;
    // Title "What?" and artist "AC/DC" give "What - ACDC". The separator holds no stripped
    // character, so the result is never empty.
    base.erase(std::remove_if(base.begin(), base.end(),
                              [](char16_t c) { return kStripped.find(c) != std::u16string_view::npos; }),
               base.end());
    return base;
}

HRESULT CWmdmManager::GetDevice(int index, int* id, int* subId, CCVString* name, ULONGLONG* capacity,
                                ULONGLONG* freeSpace)
{
    if (index == 0) {
        // Cleared before Open, so a failed enumeration leaves an empty list and index 0 answers
        // S_FALSE.
        m_devices.clear();
        std::vector<DEVICE_INFO> devices;
        if (SUCCEEDED(m_backend->Open(&devices))) {
            OPEN_BACKEND open{*m_backend};
            for (size_t i = 0; i < devices.size(); ++i) {
                const DEVICE_INFO& device = devices[i];
                if (device.hasIpodControl)
                    continue;
                DEVICE_RECORD record;
                record.name = CCVString(device.name.substr(0, 256));
                if (!device.storages.empty()) {
                    record.capacity = device.storages.front().capacity;
                    record.freeSpace = device.storages.front().freeSpace;
                }
                // The id takes the enumeration index i, not the position in m_devices: with player
                // 0 skipped, player 1 is listed at index 0 but keeps 1 in its id. CopyToDevice
                // relies on this when it compares ids.
                record.id = DeviceId(i, device.name);
                m_devices.push_back(record);
            }
        }
    }
    if (index < 0 || size_t(index) >= m_devices.size())
        return S_FALSE;
    const DEVICE_RECORD& record = m_devices[size_t(index)];
    if (id != nullptr)
        *id = record.id;
    if (subId != nullptr)
        *subId = record.subId;
    if (name != nullptr)
        *name = record.name;
    if (capacity != nullptr)
        *capacity = record.capacity;
    if (freeSpace != nullptr)
        *freeSpace = record.freeSpace;
    return S_OK;
}

void CWmdmManager::SelectDevice(int id, BOOL deleteFirst)
{
    m_selectedId = id;
    m_deleteFirst = deleteFirst;
}

HRESULT CWmdmManager::CopyToStorage(size_t device, DWORD storage, const std::string& utf8Path,
                                    const std::u16string& title, const std::u16string& artist, IProgressStatus* status)
{
    std::vector<DEVICE_FILE> files;
    HRESULT hr = m_backend->ListMusicFiles(device, storage, &files);
    if (FAILED(hr))
        return hr;
    if (m_deleteFirst) {
        for (const DEVICE_FILE& file : files) {
            hr = m_backend->DeleteMusicFile(device, storage, file.id);
            if (FAILED(hr))
                return hr;
        }
        // The deleted names must not count as taken, so the new file gets its name without a
        // number.
        files.clear();
    }
    const std::u16string base = BaseName(title, artist);
    std::u16string name;
    // Stops at the first free name: with "A - B.wma" and "A - B (2).wma" present, the third pass
    // yields "A - B (3).wma". The comparison is exact, including case.
    for (int n = 1; n <= kMaxNameNumber && name.empty(); ++n) {
        std::u16string candidate = base;
        if (n > 1) {
            CCVString number;
            number.Format(u" (%d)", n);
            candidate += number.View();
        }
        candidate += u".wma";
        const bool taken =
            std::any_of(files.begin(), files.end(), [&](const DEVICE_FILE& f) { return f.name == candidate; });
        if (!taken)
            name = candidate;
    }
    if (name.empty())
        return kHrFileExists;

    // The bar only moves forward, whatever the player reports.
    float shown = kEncodeShare;
    // Half sent gives 0.7 + 0.3 * 0.5 = 0.85; min keeps the bar at 1.0 if more than the total is
    // reported. The callback refers to the local shown, so it is valid only during this call.
    return m_backend->SendMusicFile(device, storage, utf8Path, name, title, artist,
                                    [status, &shown](ULONGLONG sent, ULONGLONG total) {
                                        if (total != 0) {
                                            const float at = kEncodeShare +
                                                             (1.0f - kEncodeShare) * float(double(std::min(sent, total)) / double(total));
                                            if (at > shown) {
                                                shown = at;
                                                status->SetProgress(at);
                                            }
                                        }
                                        return status->IsCancelRequested() != S_OK;
                                    });
}

HRESULT CWmdmManager::CopyToDevice(const std::string& utf8Path, const CCVString& artist, const CCVString& title,
                                   IProgressStatus* status)
{
    // A cancel that came after the encoding ended ends the export as a cancel during the copy
    // does: nothing sent, the temporary file deleted.
    HRESULT hr = E_FAIL;
    // E_FAIL stands if the file is unreadable, Open fails, no player matches or the match has no
    // storage. Readability is checked before any player is touched, as a copy may begin by
    // deleting music.
    if (status->IsCancelRequested() == S_OK) {
        hr = DeviceBackend::kHrCancelled;
    } else if (::access(utf8Path.c_str(), R_OK) == 0) {
        std::vector<DEVICE_INFO> devices;
        if (SUCCEEDED(m_backend->Open(&devices))) {
            OPEN_BACKEND open{*m_backend};
            const std::u16string t(title.View()), a(artist.View());
            for (size_t i = 0; i < devices.size(); ++i) {
                if (m_selectedId == -1 || DeviceId(i, devices[i].name) != m_selectedId)
                    continue;
                for (const DEVICE_STORAGE& storage : devices[i].storages) {
                    hr = CopyToStorage(i, storage.id, utf8Path, t, a, status);
                    // Other failures move on to the next storage, and the last one's result is
                    // reported; a cancel must not start another transfer.
                    if (SUCCEEDED(hr) || hr == DeviceBackend::kHrCancelled)
                        break;
                }
                break;
            }
        }
    }
    if (FAILED(hr))
        status->SetError(hr);
    ::unlink(utf8Path.c_str());
    return hr;
}
