/*
 * Runs a recording from device choice to saved file and ties the device list, the mixer and the
 * take together. OpenTake creates a temporary file, gives it to a new take and starts capture;
 * Record and PauseRecording only switch writing on and off. Save stops the take, moves the file to
 * its target and enters it in the catalog and the mix, while Discard stops the take and deletes
 * the file. m_take and m_tempFile are the shared state: the file name can outlive the take, which
 * lets a failed Save be repeated.
 */
#include "CRecorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "CCVData.h"
#include "CCVFile.h"
#include "CCatDisplayItemMgr.h"
#include "CCatalog.h"
#include "CItemIdList.h"
#include "CRecordInputDSound.h"
#include "IMixManager.h"
#include "SettingsStore.h"
#include "Utf.h"

namespace {

CCVString FromUtf8(const std::string& text)
{
    return CCVString(std::u16string_view(Utf8ToUtf16(text)));
}

// The size of the file at path, or -1 when there is none.
long long FileSize(const CCVString& path)
{
    struct stat st {};
    // Anything but a regular file, such as a directory, counts as absent.
    if (stat(path.ToUtf8().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}

// Limits a text to kMaxFieldChars characters; a null pointer becomes an empty text, so callers of
// Save may leave out title, artist or album.
CCVString Cut(const CCVString* text)
{
    if (!text)
        return CCVString();
    return text->GetLength() > CRecorder::kMaxFieldChars ? text->Left(CRecorder::kMaxFieldChars) : *text;
}

} // namespace

CRecorder::CRecorder(IUnknown* outer) : CUnknown(outer)
{
}

CRecorder::~CRecorder()
{
    (void)Discard();
}

HRESULT CRecorder::NondelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualGUID(riid, IID_IRecorder))
        return FinishQI(static_cast<IRecorder*>(this), ppv);
    return CUnknown::NondelegatingQueryInterface(riid, ppv);
}

HRESULT CRecorder::Initialize()
{
    (void)m_devices.Enumerate();
    m_selected = GUID_NULL;
    // A stored value of another size than 16 bytes is ignored, since GuidFromBytes needs a whole
    // GUID. The unique_ptr frees the returned data.
    if (std::unique_ptr<CCVData> stored{ReadSettingBinary(kSettingDevice)}; stored && stored->GetSize() == 16)
        m_selected = GuidFromBytes(stored->GetBytes());
    // Reached with nothing usable stored, and also when the stored id is itself GUID_NULL.
    if (m_selected == GUID_NULL)
        m_selected = m_devices.GetDefaultGuid();
    return m_mixer.Initialize();
}

HRESULT CRecorder::ShutDown()
{
    return Discard();
}

HRESULT CRecorder::MakeTempFile(CCVString* path)
{
    const char* tmp = std::getenv("TMPDIR");
    // Only an absolute TMPDIR is used; an unset, empty or relative one gives "/tmp". The name is
    // therefore never empty when back() is called below.
    std::string name = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    if (name.back() != '/')
        name += '/';
    name += "CVRXXXXXX.tmp";
    // The 4 is the length of the suffix ".tmp", which mkstemps must leave alone; it replaces the
    // six X before it in name itself. The file is created in the same step, so no other process
    // can take the name in between.
    const int fd = mkstemps(name.data(), 4);
    if (fd < 0)
        return E_FAIL;
    // A saved take is an ordinary music file, readable by others as the user's files are
    // (mkstemps makes it private).
    (void)fchmod(fd, 0644);
    // The file stays behind empty, and the take is given its name rather than this descriptor.
    close(fd);
    *path = FromUtf8(name);
    return S_OK;
}

HRESULT CRecorder::OpenTake(const GUID& guid)
{
    // The mixer device is looked up by card name, or by description when the card name is empty.
    // The result is dropped because a take can run without mixer controls.
    if (CRecorderDSoundDevice* device = m_devices.FindByGuid(guid))
        (void)m_mixer.SelectDevice(device->m_cardName.IsEmpty() ? device->m_description : device->m_cardName);
    CRecordInput* take = m_factory ? m_factory(guid) : new CRecordInputDSound(guid);
    if (!take)
        return E_OUTOFMEMORY;
    // Holds the take while the steps below may still fail; on an early return m_take and
    // m_tempFile are untouched.
    CSmartPtr<CRecordInput> holder(take);
    CCVString path;
    HRESULT hr = MakeTempFile(&path);
    if (FAILED(hr))
        return hr;
    // A take that cannot write its file is refused at once: nothing would be recorded.
    if (FAILED(hr = take->SetFileName(path))) {
        (void)CCVFile::Delete(path);
        return hr;
    }
    // Both members are set before capture starts. If Start then fails, take and file stay until
    // the next Discard, which Start and SelectDevice call first.
    m_take = std::move(holder);
    m_tempFile = path;
    return m_take->Start();
}

HRESULT CRecorder::Start(int)
{
    (void)Discard();
    const HRESULT hr = OpenTake(m_selected);
    // The stored level is a fixed-point number with 28 fraction bits: 0x10000000 is 1.0 and
    // 0x08000000 is 0.5. Level and line are set even when OpenTake failed, and its result is
    // returned afterwards. The level goes first, so choosing the line applies both.
    const DWORD level = ReadSettingDword(kSettingLevel, kDefaultLevel);
    (void)m_mixer.SetLevel(float(double(level) / double(1 << 28)));
    (void)m_mixer.SetInputLine(int(ReadSettingDword(kSettingChannel, DWORD(CRecordMixer::kMicrophoneLine))));
    return hr;
}

HRESULT CRecorder::Record()
{
    if (!m_take)
        return E_FAIL;
    return m_take->StartWriting();
}

HRESULT CRecorder::PauseRecording()
{
    if (!m_take)
        return E_FAIL;
    return m_take->StopWriting();
}

HRESULT CRecorder::Save(const CCVString* title, const CCVString* artist, const CCVString* album, const CCVString* path,
                        BOOL maximizeVolume, BOOL noiseFilter)
{
    HRESULT finished = S_OK;
    if (m_take) {
        // The flags must be set before Stop, which runs the finishing pass.
        m_take->SetFinishFlags(maximizeVolume, noiseFilter);
        finished = m_take->Stop();
        if (!m_take->IsFinished())
            return E_FAIL; // the capture thread did not end: the take stays for a later try
        m_take.Release();
    }
    // The take is already released here but its file is kept, so Save can be called again with a
    // usable path.
    if (m_tempFile.IsEmpty() || !path || path->IsEmpty())
        return E_FAIL;
    // Measured before the move, because the temporary name no longer exists afterwards.
    const long long size = FileSize(m_tempFile);
    if (size < 0) {
        // The take's file is gone: nothing can be saved.
        m_tempFile.Empty();
        return E_FAIL;
    }
    CCVString target = *path;
    CCVString extension;
    if (!CCVFile::GetExtension(target, extension) || !(extension == CCVString(u"wav")))
        CCVFile::ChangeExtension(target, u"wav");
    // The target comes first, the source second. After a failed move m_tempFile is still set, so
    // another path can be tried.
    if (CCVFile::Move(target, m_tempFile) != 0)
        return E_FAIL;
    (void)DeleteTempFile();
    // The file has been moved by now, so a take of only a header still exists at the target
    // although S_FALSE is returned.
    if (size <= static_cast<long long>(CWaveWriter::kHeaderBytes))
        return S_FALSE; // a take without samples is not catalogued
    Catalogue(target, title, artist, album);
    // A failed finishing pass does not stop the saving; it only changes the success code into
    // kHrSavedUnprocessed.
    return FAILED(finished) ? kHrSavedUnprocessed : S_OK;
}

// Each step is optional for Save, which has already moved the file: without a catalog or an added
// item the method just returns, and Save's result does not change.
void CRecorder::Catalogue(const CCVString& path, const CCVString* title, const CCVString* artist, const CCVString* album)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (!catalog)
        return;
    CCatItem* added = nullptr;
    if (!catalog->AddFile(path, &added, FALSE, FALSE, FALSE) || !added)
        return;
    CSmartPtr<CCatItem> item(added);
    (void)item->SetFieldText(CATFIELD_SONG_TITLE, Cut(title));
    (void)item->SetFieldText(CATFIELD_ARTIST_NAME, Cut(artist));
    (void)item->SetFieldText(CATFIELD_ALBUM_NAME, Cut(album));
    // The texts are kept in the library database, not only in memory.
    (void)catalog->SaveItem(item.Get(), FALSE);
    CSmartPtr<CCatDisplayItemMgr> view;
    QueryDefaultDisplayList(GetOuterUnknown(), &view);
    if (view)
        (void)view->Refresh();
    void* mix = nullptr;
    if (SUCCEEDED(GetOuterUnknown()->QueryInterface(IID_IMixManager, &mix)) && mix) {
        auto* manager = static_cast<IMixManager*>(mix);
        LONG count = 0;
        // The track count is the position behind the last track, so inserting there appends the
        // item.
        if (SUCCEEDED(manager->GetTrackCount(&count))) {
            CItemIdList ids;
            ids.Add(LONG(item->GetCatalogId()));
            (void)manager->InsertCatalogItems(&ids, count);
        }
        // Balances the reference that QueryInterface added; mix is a raw pointer and nothing else
        // releases it.
        manager->Release();
    }
}

HRESULT CRecorder::Discard()
{
    // The result of Stop is ignored: the take is given up even when its thread did not end in
    // time.
    if (m_take) {
        (void)m_take->Stop();
        m_take.Release();
    }
    if (!m_tempFile.IsEmpty())
        (void)DeleteTempFile();
    return S_OK;
}

HRESULT CRecorder::DeleteTempFile()
{
    if (m_tempFile.IsEmpty())
        return S_OK;
    // A missing file counts as deleted. This is the usual case after Save has moved it, where the
    // call only clears the name.
    const bool present = FileSize(m_tempFile) >= 0;
    const int result = present ? CCVFile::Delete(m_tempFile) : 0;
    // The name is cleared after a failed delete too, so a second call does nothing and answers
    // S_OK.
    m_tempFile.Empty();
    return result == 0 ? S_OK : E_FAIL;
}

HRESULT CRecorder::GetLevels(float* levels, int measure)
{
    if (!m_take)
        return E_FAIL;
    return m_take->GetLevels(levels, measure);
}

HRESULT CRecorder::GetDevice(int index, int* id, CCVString* name)
{
    // S_FALSE marks the end of the list, so a caller can count index up from 0 until it appears.
    // Either output may be null.
    CRecorderDSoundDevice* device = m_devices.GetAt(index);
    if (!device)
        return S_FALSE;
    if (id)
        *id = device->m_id;
    if (name)
        *name = device->m_description;
    return S_OK;
}

HRESULT CRecorder::SelectDevice(int id)
{
    CRecorderDSoundDevice* device = m_devices.FindById(id);
    // An unknown id changes nothing: the running take and the stored setting stay.
    if (!device)
        return S_OK;
    // The choice is stored before the take is opened, so it is remembered even when the device
    // cannot be opened now. The current take is discarded on the way, including audio not yet
    // saved.
    m_selected = device->m_guid;
    BYTE bytes[16];
    GuidToBytes(m_selected, bytes);
    CCVData data(16, bytes);
    (void)WriteSettingBinary(kSettingDevice, data);
    (void)Discard();
    return OpenTake(m_selected);
}

HRESULT CRecorder::GetSelectedDevice(int* id)
{
    if (!id)
        return E_POINTER;
    CRecorderDSoundDevice* device = m_devices.FindByGuid(m_selected);
    if (!device)
        return E_FAIL;
    *id = device->m_id;
    return S_OK;
}

HRESULT CRecorder::GetRecordStatus(int* seconds, int* writing, int* reserved)
{
    if (!m_take)
        return E_FAIL;
    int s = 0;
    HRESULT hr = m_take->GetSeconds(&s);
    const HRESULT failed = m_take->GetWriteResult();
    // A write error takes precedence over the result of GetSeconds, yet the outputs below are
    // still filled in.
    if (FAILED(failed))
        hr = failed;
    if (seconds)
        *seconds = s;
    if (writing)
        *writing = m_take->IsWriting();
    if (reserved)
        *reserved = 0;
    return hr;
}

HRESULT CRecorder::GetInputLine(int index, int* id, CCVString* name)
{
    CRecordMixerDevice* device = m_mixer.GetSelectedDevice();
    if (!device)
        return E_FAIL;
    // Past the last line the answer is S_FALSE, as in GetDevice; E_FAIL means that no mixer device
    // is selected.
    if (index < 0 || index >= device->m_channels.GetCount())
        return S_FALSE;
    const auto& channel = device->m_channels[index];
    if (id)
        *id = channel->m_id;
    if (name)
        *name = channel->m_name;
    return S_OK;
}

HRESULT CRecorder::SetInputLine(int id)
{
    (void)WriteSettingDword(kSettingChannel, DWORD(id));
    // The id is stored even if the line is not found here. The negative microphone value survives
    // the DWORD setting: -0x1F000 is stored as 0xFFFE1000, and Start's cast to int restores it.
    return m_mixer.SetInputLine(id);
}

HRESULT CRecorder::GetSelectedInputLine(int* id)
{
    if (!id)
        return E_POINTER;
    // After a request for the microphone line this gives the real id of the line found, not
    // kMicrophoneLine.
    CRecordMixerDeviceChannel* channel = m_mixer.GetSelectedChannel();
    if (!channel)
        return E_FAIL;
    *id = channel->m_id;
    return S_OK;
}

HRESULT CRecorder::GetRecordLevel(float* level)
{
    if (!level)
        return E_POINTER;
    *level = m_mixer.GetLevel();
    return S_OK;
}

HRESULT CRecorder::SetRecordLevel(float level)
{
    const double scaled = double(level) * double(1 << 28);
    // Converting a double outside the DWORD range is undefined, so both ends are cut off first:
    // 0.5 is stored as 0x08000000, a negative level as 0, and 16.0 or more as 0xFFFFFFFF.
    const DWORD stored = scaled <= 0.0 ? 0 : scaled >= 4294967295.0 ? 0xFFFFFFFFu : DWORD(scaled);
    (void)WriteSettingDword(kSettingLevel, stored);
    return m_mixer.SetLevel(level);
}
