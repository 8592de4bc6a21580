/*
 * Finds MTP players, lists and deletes the files in their music folder and sends new ones to it.
 * Open fills m_devices and the caller's list in step, so an index into one fits the other, and the
 * other operations turn that index back into a device through DeviceAt. The music folder is looked
 * up again on the device for each operation, with nothing cached. Open must come first, and Close
 * makes all indexes invalid.
 */
#include "CMtpDeviceBackend.h"

#include <cstdlib>
#include <cstring>
#include <libmtp.h>
#include <mutex>
#include <sys/stat.h>

#include "Utf.h"

namespace {

void InitLibrary()
{
    // LIBMTP_Init sets up library-wide state, so it runs once per process, however many backends
    // are opened.
    static std::once_flag once;
    std::call_once(once, [] { LIBMTP_Init(); });
}

std::u16string FromUtf8(const char* text)
{
    return text != nullptr ? Utf8ToUtf16(text) : std::u16string();
}

// Calls fn on each entry of a folder and frees the list.
template <typename Fn>
void ForEachEntry(LIBMTP_mtpdevice_t* device, DWORD storage, DWORD folder, Fn fn)
{
    LIBMTP_file_t* entry = LIBMTP_Get_Files_And_Folders(device, storage, folder);
    while (entry != nullptr) {
        fn(*entry);
        // The link is read before the entry is destroyed. fn gets the entry only for the length of
        // the call and must copy what it wants to keep.
        LIBMTP_file_t* next = entry->next;
        LIBMTP_destroy_file_t(entry);
        entry = next;
    }
}

struct SEND_CONTEXT {
    const DeviceBackend::ProgressFn* progress;
    bool cancelled = false;
};

// libmtp calls this during the transfer, and a nonzero result makes it abort. The flag records
// that the user chose this, which the library's return code alone would not tell. An empty
// progress function never cancels.
int OnProgress(uint64_t const sent, uint64_t const total, void const* const data)
{
    auto* context = static_cast<SEND_CONTEXT*>(const_cast<void*>(data));
    if (*context->progress && !(*context->progress)(sent, total)) {
        context->cancelled = true;
        return 1;
    }
    return 0;
}

} // namespace

CMtpDeviceBackend::~CMtpDeviceBackend()
{
    Close();
}

HRESULT CMtpDeviceBackend::Open(std::vector<DEVICE_INFO>* devices)
{
    Close();
    devices->clear();
    InitLibrary();
    LIBMTP_raw_device_t* raw = nullptr;
    int count = 0;
    const LIBMTP_error_number_t rc = LIBMTP_Detect_Raw_Devices(&raw, &count);
    // Having no player attached is a normal result: success with an empty list.
    if (rc == LIBMTP_ERROR_NO_DEVICE_ATTACHED)
        return S_OK;
    if (rc != LIBMTP_ERROR_NONE) {
        std::free(raw);
        return E_FAIL;
    }
    for (int i = 0; i < count; ++i) {
        LIBMTP_mtpdevice_t* device = LIBMTP_Open_Raw_Device_Uncached(&raw[i]);
        // A device that fails to open is stored as null and still gets an empty DEVICE_INFO, since
        // skipping it would shift the indexes of those after it.
        m_devices.push_back(device);
        DEVICE_INFO info;
        if (device != nullptr) {
            char* name = LIBMTP_Get_Friendlyname(device);
            // An unset friendly name may come back as null or as an empty string; the model name
            // takes its place. Both strings are the caller's to free.
            if (name == nullptr || *name == '\0') {
                std::free(name);
                name = LIBMTP_Get_Modelname(device);
            }
            info.name = FromUtf8(name);
            std::free(name);
            // If the storages cannot be read, the device stays in the list with its name and no
            // storages.
            if (LIBMTP_Get_Storage(device, LIBMTP_STORAGE_SORTBY_NOTSORTED) == 0) {
                for (LIBMTP_devicestorage_t* s = device->storage; s != nullptr; s = s->next) {
                    info.storages.push_back({s->id, FromUtf8(s->StorageDescription), s->MaxCapacity, s->FreeSpaceInBytes});
                    ForEachEntry(device, s->id, LIBMTP_FILES_AND_FOLDERS_ROOT, [&](const LIBMTP_file_t& e) {
                        // One such folder at the root of any storage is enough to set the flag for
                        // the whole device.
                        if (e.filetype == LIBMTP_FILETYPE_FOLDER && e.filename != nullptr &&
                            std::strcmp(e.filename, "iPod_Control") == 0)
                            info.hasIpodControl = true;
                    });
                }
            }
        }
        devices->push_back(std::move(info));
    }
    std::free(raw);
    return S_OK;
}

void CMtpDeviceBackend::Close()
{
    for (LIBMTP_mtpdevice_t* device : m_devices)
        if (device != nullptr)
            LIBMTP_Release_Device(device);
    m_devices.clear();
}

LIBMTP_mtpdevice_t* CMtpDeviceBackend::DeviceAt(size_t device) const
{
    return device < m_devices.size() ? m_devices[device] : nullptr;
}

DWORD CMtpDeviceBackend::MusicFolder(size_t index, DWORD storage) const
{
    LIBMTP_mtpdevice_t* device = DeviceAt(index);
    if (device == nullptr)
        return 0;
    DWORD folder = 0;
    ForEachEntry(device, storage, LIBMTP_FILES_AND_FOLDERS_ROOT, [&](const LIBMTP_file_t& e) {
        if (e.filetype != LIBMTP_FILETYPE_FOLDER)
            return;
        // The device's default folder wins wherever it stands in the listing. If "Music" with id
        // 12 comes first and the default with id 30 later, 30 replaces 12; in the reverse order
        // folder is no longer 0, so "Music" is not taken.
        if (e.item_id == device->default_music_folder ||
            (folder == 0 && e.filename != nullptr && std::strcmp(e.filename, "Music") == 0))
            folder = e.item_id;
    });
    return folder;
}

HRESULT CMtpDeviceBackend::ListMusicFiles(size_t index, DWORD storage, std::vector<DEVICE_FILE>* files)
{
    files->clear();
    const DWORD folder = MusicFolder(index, storage);
    if (folder == 0)
        return E_FAIL;
    ForEachEntry(DeviceAt(index), storage, folder, [&](const LIBMTP_file_t& e) {
        if (e.filetype != LIBMTP_FILETYPE_FOLDER)
            files->push_back({e.item_id, FromUtf8(e.filename)});
    });
    return S_OK;
}

// The id is checked against a new listing first, so an outdated id, a folder or an object
// elsewhere on the device is refused before anything is deleted.
HRESULT CMtpDeviceBackend::DeleteMusicFile(size_t index, DWORD storage, DWORD fileId)
{
    LIBMTP_mtpdevice_t* device = DeviceAt(index);
    const DWORD folder = MusicFolder(index, storage);
    if (device == nullptr || folder == 0)
        return E_FAIL;
    // Only a file that is in the music folder now.
    bool found = false;
    ForEachEntry(device, storage, folder, [&](const LIBMTP_file_t& e) {
        found = found || (e.item_id == fileId && e.filetype != LIBMTP_FILETYPE_FOLDER);
    });
    if (!found)
        return E_FAIL;
    return LIBMTP_Delete_Object(device, fileId) == 0 ? S_OK : E_FAIL;
}

HRESULT CMtpDeviceBackend::SendMusicFile(size_t index, DWORD storage, const std::string& utf8Path,
                                         const std::u16string& name, const std::u16string& title,
                                         const std::u16string& artist, const ProgressFn& progress)
{
    LIBMTP_mtpdevice_t* device = DeviceAt(index);
    const DWORD folder = MusicFolder(index, storage);
    struct stat info {};
    // stat also supplies the file size, which MTP has to announce before the data is sent.
    if (device == nullptr || folder == 0 || ::stat(utf8Path.c_str(), &info) != 0)
        return E_FAIL;
    LIBMTP_track_t* track = LIBMTP_new_track_t();
    if (track == nullptr)
        return E_OUTOFMEMORY;
    // The track owns its strings (freed by LIBMTP_destroy_track_t).
    track->filename = strdup(Utf16ToUtf8(name).c_str());
    track->title = strdup(Utf16ToUtf8(title).c_str());
    track->artist = strdup(Utf16ToUtf8(artist).c_str());
    track->filesize = uint64_t(info.st_size);
    track->filetype = LIBMTP_FILETYPE_WMA;
    track->parent_id = folder;
    track->storage_id = storage;
    // The context lives on this stack frame, which is enough because the send call returns only
    // when the transfer is over.
    SEND_CONTEXT context{&progress};
    const int rc = LIBMTP_Send_Track_From_File(device, utf8Path.c_str(), track, &OnProgress, &context);
    LIBMTP_destroy_track_t(track);
    // Tested before rc, because an aborted transfer also returns an error and would otherwise be
    // reported as E_FAIL.
    if (context.cancelled)
        return kHrCancelled;
    return rc == 0 ? S_OK : E_FAIL;
}
