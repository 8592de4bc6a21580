/*
 * Exports the PCM of one input to a Windows Media file on a background thread and can then copy
 * the result to a device. The profile, input, callback and track texts have to be set before
 * OpenFile, which checks them, fixes the attributes, format and length, and starts Run. Run
 * repeats Step until the export is complete, cancelled or failed, and reports through the
 * callback. m_started stays set once the thread runs, so an object performs one export.
 */
#include "CWmWriteFile.h"

#include <chrono>
#include <new>
#include <thread>

#include "CCVString.h"
#include "CMtpDeviceBackend.h"
#include "Utf.h"

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr ULONGLONG kFileTimeEpochSeconds = 11644473600ull;

// Index 7 gives "007". CPcmReaderWma looks tracks up under names built the same way, so the
// prefixes and the padding must agree with it.
std::u16string Numbered(const char16_t* prefix, size_t index)
{
    CCVString name;
    name.Format(u"%s%.3d", prefix, int(index));
    return std::u16string(name.View());
}

std::u16string Text(const CCVString& s)
{
    return std::u16string(s.View());
}

std::unique_ptr<DeviceBackend> MakeMtpBackend()
{
    return std::make_unique<CMtpDeviceBackend>();
}

std::atomic<CWmWriteFile::BackendFactory> g_backendFactory{&MakeMtpBackend};

} // namespace

void CWmWriteFile::SetBackendFactoryForTest(BackendFactory factory)
{
    // Null brings back the MTP factory. DeviceLink keeps the link it has made, so a change here
    // affects only objects that have not used a device yet.
    g_backendFactory.store(factory != nullptr ? factory : &MakeMtpBackend);
}

CUnknown* CWmWriteFile::Create(IUnknown* outer)
{
    return new (std::nothrow) CWmWriteFile(outer);
}

CWmWriteFile::CWmWriteFile(IUnknown* outer) : CUnknown(outer) {}

CWmWriteFile::~CWmWriteFile()
{
    // The export thread holds its own reference, so this cannot run during an export, but it may
    // run on that thread when Run's Release is the last one.
    if (m_callback != nullptr)
        m_callback->Release();
    if (m_input != nullptr)
        m_input->Release();
}

HRESULT CWmWriteFile::NondelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualGUID(riid, IID_IPlayerOutput))
        return FinishQI(static_cast<IPlayerOutput*>(this), ppv);
    if (IsEqualGUID(riid, IID_IWmDevExportMgr))
        return FinishQI(static_cast<IWmDevExportMgr*>(this), ppv);
    return CUnknown::NondelegatingQueryInterface(riid, ppv);
}

HRESULT CWmWriteFile::IsOpen()
{
    return m_inputReady.load() ? S_OK : S_FALSE;
}

HRESULT CWmWriteFile::IsPlaying()
{
    return m_running.load() ? S_OK : S_FALSE;
}

HRESULT CWmWriteFile::SetBufferSize(DWORD)
{
    return S_FALSE;
}

HRESULT CWmWriteFile::Open()
{
    // The encoder is made per export by the thread; there is nothing to create ahead.
    return S_OK;
}

HRESULT CWmWriteFile::SetProfile(DWORD profile)
{
    // Any number is accepted here; OpenFile rejects one that is not in the profile table.
    m_profile = profile;
    return S_OK;
}

HRESULT CWmWriteFile::AddTrack(ULONGLONG position, const CCVString* title, const CCVString* artist,
                               const CCVString* album)
{
    if (m_started.load())
        return S_OK; // the file's attributes are fixed once the export started
    const CCVString empty;
    const CCVString& t = title ? *title : empty;
    const CCVString& a = artist ? *artist : empty;
    const CCVString& b = album ? *album : empty;
    // Position 0 carries the texts of the whole file; any other value is the byte position where a
    // track ends. Tracks are numbered in call order, and the reader's search needs ascending ends,
    // so callers must add them in stream order.
    if (position == 0) {
        m_title = t;
        m_artist = a;
        m_album = b;
    } else {
        m_tracks.push_back(TRACK_INFO{position, t, a, b});
    }
    return S_OK;
}

HRESULT CWmWriteFile::Play()
{
    return S_FALSE;
}

HRESULT CWmWriteFile::GetProfile(int index, DWORD* profile, CCVString* name, DWORD* extra)
{
    // The sign is tested before the cast, which would turn -1 into a huge index. A caller can list
    // the profiles by counting up from 0 until E_FAIL.
    const WMA_PROFILE* entry = index < 0 ? nullptr : WmaProfileTable::GetAt(size_t(index));
    if (entry == nullptr)
        return E_FAIL;
    if (profile != nullptr)
        *profile = entry->number;
    if (name != nullptr)
        *name = entry->name;
    if (extra != nullptr)
        *extra = entry->bitRate;
    return S_OK;
}

HRESULT CWmWriteFile::Stop()
{
    return S_FALSE;
}

HRESULT CWmWriteFile::SetInput(IPlayerInput* input, int)
{
    // The input can be set once and is held until the destructor; a second call fails and does not
    // replace it.
    if (m_input != nullptr || input == nullptr)
        return E_FAIL;
    m_input = input;
    m_input->AddRef();
    return S_OK;
}

HRESULT CWmWriteFile::RemoveInput(IPlayerInput*)
{
    return S_FALSE;
}

HRESULT CWmWriteFile::SetCallback(IProgressStatus* status)
{
    if (m_callback != nullptr || status == nullptr)
        return E_FAIL;
    m_callback = status;
    m_callback->AddRef();
    return S_OK;
}

HRESULT CWmWriteFile::Close()
{
    return S_FALSE;
}

HRESULT CWmWriteFile::ToggleSharedRender()
{
    return E_NOTIMPL;
}

CWmdmManager* CWmWriteFile::DeviceLink()
{
    // Made on first use and then kept. A failed attempt leaves m_devices null, so the next call
    // tries again.
    if (m_devices == nullptr) {
        try {
            std::unique_ptr<DeviceBackend> backend = g_backendFactory.load()();
            if (backend != nullptr)
                m_devices = std::make_unique<CWmdmManager>(std::move(backend));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return m_devices.get();
}

HRESULT CWmWriteFile::GetDevice(int index, int* id, int* subId, CCVString* name, ULONGLONG* capacity,
                                ULONGLONG* freeSpace)
{
    if (m_started.load())
        return E_FAIL; // the link belongs to the running export's thread
    CWmdmManager* link = DeviceLink();
    return link != nullptr ? link->GetDevice(index, id, subId, name, capacity, freeSpace) : E_FAIL;
}

HRESULT CWmWriteFile::SelectDevice(int id, BOOL deleteExisting)
{
    if (m_started.load())
        return E_FAIL;
    CWmdmManager* link = DeviceLink();
    if (link == nullptr)
        return E_FAIL;
    link->SelectDevice(id, deleteExisting);
    return S_OK;
}

ULONGLONG CWmWriteFile::FileTimeNow()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // Counts 100 ns units since 1970 and then shifts them to the 1601 epoch: the start of 1970
    // becomes 116444736000000000.
    const auto units = std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10000000>>>(since);
    return ULONGLONG(units.count()) + kFileTimeEpochSeconds * 10000000ull;
}

void CWmWriteFile::BuildAttributes(const WAVEFORMATEX& format)
{
    m_attributes.Clear();
    if (!m_title.IsEmpty())
        m_attributes.Set(CAsfAttributeList::MakeString(u"Title", Text(m_title)));
    if (!m_artist.IsEmpty())
        m_attributes.Set(CAsfAttributeList::MakeString(u"Author", Text(m_artist)));
    if (!m_album.IsEmpty())
        m_attributes.Set(CAsfAttributeList::MakeString(u"WM/AlbumTitle", Text(m_album)));
    // The byte rate is the divisor below; when it is 0, the track entries are left out and only
    // the file's own texts are stored.
    if (format.nAvgBytesPerSec != 0) {
        for (size_t i = 0; i < m_tracks.size(); ++i) {
            const TRACK_INFO& track = m_tracks[i];
            // Microseconds; the product fits 64 bits for any stream shorter than 200 days.
            const ULONGLONG endUs = track.endPosition * 1000000ull / format.nAvgBytesPerSec;
            // An end at byte 1764000 with 176400 bytes a second is stored as 10000000, the
            // microsecond unit that GetSubItemAttributes compares with.
            m_attributes.Set(CAsfAttributeList::MakeQword(Numbered(u"CV/SubItemTrackEnd:", i), endUs));
            if (!track.title.IsEmpty())
                m_attributes.Set(CAsfAttributeList::MakeString(Numbered(u"CV/SubItemTitle:", i), Text(track.title)));
            if (!track.artist.IsEmpty())
                m_attributes.Set(CAsfAttributeList::MakeString(Numbered(u"CV/SubItemAuthor:", i), Text(track.artist)));
            if (!track.album.IsEmpty())
                m_attributes.Set(
                    CAsfAttributeList::MakeString(Numbered(u"CV/SubItemAlbumTitle:", i), Text(track.album)));
        }
    }
    // OpenFile calls this before the thread starts, so the time stored is that of the start of the
    // export, not of its end.
    m_attributes.Set(CAsfAttributeList::MakeQword(u"WM/EncodingTime", FileTimeNow()));
}

HRESULT CWmWriteFile::OpenFile(const CCVString* path, BOOL)
{
    if (m_input == nullptr || m_callback == nullptr || path == nullptr || path->IsEmpty() || m_started.load())
        return E_FAIL;
    if (WmaProfileTable::Find(m_profile) == nullptr)
        return E_FAIL;
    WAVEFORMATEX format{};
    if (FAILED(m_input->GetFormat(&format)) || format.nBlockAlign == 0 || format.nSamplesPerSec == 0)
        return E_FAIL;
    ULONGLONG length = 0;
    if (FAILED(m_input->GetLength(&length)))
        return E_FAIL;
    // The allocations come before m_started is set, so running out of memory leaves the object
    // ready for another OpenFile.
    try {
        m_block.resize(kBlockBytes);
        m_path = Utf16ToUtf8(path->View());
        BuildAttributes(format);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Everything the thread reads is stored before it is created, so Run sees complete values
    // without a lock.
    m_format = format;
    m_totalLength = length;
    m_bytesWritten = 0;
    m_inputReady.store(true);
    m_started.store(true);
    AddRef(); // the thread's reference, released by its last step
    try {
        // Detached, not joined: the final Release may happen on this very thread, and a thread
        // cannot join itself.
        std::thread([this] { Run(); }).detach();
    } catch (const std::system_error&) {
        // No thread will run to drop the extra reference, so it is released here and both flags
        // are taken back, which allows another try.
        m_started.store(false);
        m_inputReady.store(false);
        Release();
        return E_FAIL;
    }
    return S_OK;
}

// True ends the loop in Run. *error keeps the success code of the encoder's Open until a failed
// read or write, or Finish, replaces it, so a cancel sets no error on the callback.
bool CWmWriteFile::Step(HRESULT* error)
{
    if (m_input->IsReady() != S_OK) {
        // Polled: the input has no event to wait on. A cancel is honoured meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(kNotReadySleepMs));
        return m_callback->IsCancelRequested() == S_OK;
    }
    const ULONGLONG left = m_totalLength > m_bytesWritten ? m_totalLength - m_bytesWritten : 0;
    DWORD size = DWORD(left < kBlockBytes ? left : kBlockBytes);
    // Keeps to whole frames. With 10 bytes left and 4-byte frames, this round handles 8; the next
    // finds 2, cuts them to 0 and takes the other branch, which ends the export instead of looping
    // on the remainder.
    size -= size % m_format.nBlockAlign;
    if (size > 0) {
        HRESULT hr = m_input->Read(m_block.data(), size);
        if (SUCCEEDED(hr))
            hr = m_encoder.Write(m_block.data(), size);
        if (FAILED(hr)) {
            *error = hr;
            return true;
        }
        m_bytesWritten += size;
    } else {
        m_bytesWritten = m_totalLength; // a partial frame at the end is not encoded
    }
    m_input->SetOutputLatency(0);
    const float progress = m_totalLength == 0 ? 0.0f : float(double(m_bytesWritten) / double(m_totalLength));
    // When a device copy follows, encoding fills only its share of the bar and the rest is left
    // for the copy.
    m_callback->SetProgress(CopiesToDevice() ? progress * CWmdmManager::kEncodeShare : progress);
    // Tested before the cancel request, so a cancel that arrives with the last block still yields
    // a finished file. An input of length 0 gets here in its first ready round.
    if (m_bytesWritten >= m_totalLength) {
        *error = m_encoder.Finish(m_attributes);
        // The copy sets its own failure on the callback and deletes the file.
        if (SUCCEEDED(*error) && CopiesToDevice())
            m_devices->CopyToDevice(m_path, m_artist, m_title, m_callback);
        return true;
    }
    if (m_callback->IsCancelRequested() == S_OK) {
        m_encoder.Abort();
        return true;
    }
    return false;
}

void CWmWriteFile::Run()
{
    // Undone in reverse order at the end, whether the export succeeds, fails or is cancelled.
    m_input->BeginOutput();
    m_input->SetActive(TRUE);
    m_running.store(true);
    HRESULT error = m_encoder.Open(m_path, *WmaProfileTable::Find(m_profile), m_format);
    if (SUCCEEDED(error)) {
        while (!Step(&error)) {
        }
    }
    if (FAILED(error)) {
        // Also reached when the encoder's Open failed. The error is set before SetComplete, so a
        // listener told of completion can already see it.
        m_encoder.Abort();
        m_callback->SetError(error);
    }
    // Cleared before SetComplete, so a listener that asks IsPlaying on completion gets S_FALSE.
    m_running.store(false);
    m_input->SetActive(FALSE);
    m_input->EndOutput();
    m_callback->SetComplete();
    Release(); // may destroy the object: nothing of it is touched after this
}
