/*
 * Turns the input's samples into one MP3 file or one file per track. The setters and AddTrack
 * collect profile, tags and track ends while no file is open; OpenFile then checks the input,
 * starts the first file and hands over to the export thread. Each block goes from the input into
 * m_block, through m_encoder into m_mp3, and from there into the temporary file m_file. Track
 * ends, m_totalLength and m_bytesWritten count bytes of the input, not of the MP3, so they can be
 * compared directly.
 */
#include "CMp3Sink.h"

#include <algorithm>
#include <cstring>

#include "CAtomicFileWriter.h"
#include "CCVFile.h"
#include "CID3Tag.h"
#include "CPlayerOutputWaveFile.h"
#include "MusicTagTables.h"
#include "Utf.h"

namespace {

constexpr const WCHAR* kTrackNameFormat = u"%s - %s";
// The precision pads the number to at least three digits, so up to 999 files sort in track order:
// index 1 gives "002 - Second - Artist 2.mp3".
constexpr const WCHAR* kTrackFileFormat = u"%.3d - %s.mp3";
constexpr BYTE kTagVersion = 4;

HRESULT HResultOf(const CFileException& e)
{
    return e.m_osError ? CAtomicFileWriter::HResultFromErrno(e.m_osError) : E_FAIL;
}

// A NULL text counts as empty. The result is a reference to the caller's string or to one static
// empty string, so it must be copied to be kept.
const CCVString& TextOr(const CCVString* text)
{
    static const CCVString kEmpty;
    return text ? *text : kEmpty;
}

} // namespace

CMp3Sink::CMp3Sink() : m_profile(FindMp3Profile(kMp3DefaultProfile)) {}

CMp3Sink::~CMp3Sink() = default;

HRESULT CMp3Sink::InternalQueryInterface(REFIID riid, void** ppv)
{
    // IUnknown is answered through the IPlayerOutput base because COM identity needs the same
    // pointer for every IUnknown query, and this class has two interface bases.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPlayerOutput)) {
        *ppv = static_cast<IPlayerOutput*>(this);
    } else if (IsEqualGUID(riid, IID_IMp3EncoderConfig)) {
        *ppv = static_cast<IMp3EncoderConfig*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT CMp3Sink::SetProfile(DWORD profile)
{
    // StartFile reads m_profile again for each track file, so a change during an export would
    // reach the later tracks.
    if (m_open.load())
        return E_FAIL;
    const MP3_PROFILE* found = FindMp3Profile(profile);
    if (!found)
        return E_INVALIDARG;
    m_profile = found;
    return S_OK;
}

HRESULT CMp3Sink::GetProfile(int index, DWORD* profile, CCVString* name, DWORD* extra)
{
    if (index < 0 || index >= kMp3ProfileCount)
        return E_FAIL;
    const MP3_PROFILE& p = kMp3Profiles[index];
    if (profile)
        *profile = p.number;
    if (name)
        *name = CCVString(p.name);
    if (extra)
        *extra = p.bitsPerSecond;
    return S_OK;
}

HRESULT CMp3Sink::SetEncoderText(const WCHAR* text)
{
    if (m_open.load())
        return E_FAIL;
    m_encoderText = CCVString(text ? text : u"");
    return S_OK;
}

HRESULT CMp3Sink::AddTrack(ULONGLONG position, const CCVString* title, const CCVString* artist,
                           const CCVString* album)
{
    if (m_open.load())
        return E_FAIL;
    if (position == 0) {
        m_haveWholeTags = true;
        m_wholeTitle = TextOr(title);
        m_wholeArtist = TextOr(artist);
        m_wholeAlbum = TextOr(album);
        return S_OK;
    }
    // Each end is placed relative to the one stored before it, so the order of the calls matters
    // and the stored end can differ from position.
    const ULONGLONG last = m_tracks.empty() ? 0 : m_tracks.back().end;
    m_tracks.push_back({CPlayerOutputWaveFile::PlaceSplit(position, last), TextOr(title), TextOr(artist), TextOr(album)});
    return S_OK;
}

std::vector<ULONGLONG> CMp3Sink::GetSplitPositions() const
{
    std::vector<ULONGLONG> splits;
    for (const TRACK& t : m_tracks)
        splits.push_back(t.end);
    return splits;
}

CCVString CMp3Sink::TargetOf(int index) const
{
    if (index < 0)
        return m_path;
    const TRACK& track = m_tracks[size_t(index)];
    CCVString name;
    name.Format(kTrackNameFormat, track.title.GetText(), track.artist.GetText());
    CCVString fileName;
    fileName.Format(kTrackFileFormat, index + 1, CPlayerOutputWaveFile::MakeSafeFileName(name).GetText());
    CCVString folder;
    // Of m_path only the folder counts for a track file; its file name is not used.
    CCVFile::GetFolderPart(folder, m_path);
    CCVFile::AppendPath(folder, fileName);
    return folder;
}

HRESULT CMp3Sink::BuildTag(int index, std::vector<BYTE>& tag) const
{
    CID3Tag id3;
    if (index < 0) {
        if (m_haveWholeTags) {
            id3.SetTextById(TAG_TITLE, m_wholeTitle);
            id3.SetTextById(TAG_ARTIST, m_wholeArtist);
            id3.SetTextById(TAG_ALBUM, m_wholeAlbum);
        }
    } else {
        const TRACK& track = m_tracks[size_t(index)];
        id3.SetTextById(TAG_TITLE, track.title);
        id3.SetTextById(TAG_ARTIST, track.artist);
        id3.SetTextById(TAG_ALBUM, m_haveWholeTags && !m_wholeTitle.IsEmpty() ? m_wholeTitle : track.album);
        CCVString number;
        number.Format(u"%d/%d", index + 1, int(m_tracks.size()));
        id3.SetTextById(TAG_TRACKNUMBER, number);
    }
    id3.SetText("TSSE", m_encoderText);
    return id3.Render(kTagVersion, kTagPadding, tag);
}

HRESULT CMp3Sink::StartFile(int index)
{
    m_file.reset();
    std::vector<BYTE> tag;
    HRESULT hr = BuildTag(index, tag);
    if (FAILED(hr))
        return hr;
    // The encoder starts before the file is created, so refused settings leave nothing on disk.
    hr = m_encoder.Init(*m_profile);
    if (FAILED(hr))
        return hr;
    auto file = std::make_unique<CRiffTempFile>();
    if (m_fileFault)
        file->SetFaultHook(m_fileFault);
    const CCVString target = TargetOf(index);
    CFileException error;
    if (!file->CreateBeside(Utf16ToUtf8(target.View()), &error))
        return HResultOf(error);
    try {
        file->Write(tag.data(), UINT(tag.size()));
    } catch (const CFileException& e) {
        return HResultOf(e); // the file's destructor removes it
    }
    // The encoder's first output follows the tag directly, so the tag's size is the offset of the
    // reserved info frame that FinishFile overwrites.
    m_infoFrameOffset = tag.size();
    m_file = std::move(file);
    m_open.store(1);
    return S_OK;
}

HRESULT CMp3Sink::WritePending()
{
    // LAME holds samples back until it can complete a frame, so a block may yield no bytes; that
    // is a success.
    if (m_mp3.empty())
        return S_OK;
    if (!m_file)
        return E_FAIL;
    try {
        m_file->Write(m_mp3.data(), UINT(m_mp3.size()));
    } catch (const CFileException& e) {
        return HResultOf(e);
    }
    m_mp3.clear();
    return S_OK;
}

HRESULT CMp3Sink::FinishFile()
{
    if (!m_file)
        return E_FAIL;
    m_mp3.clear();
    // The order matters: the flushed frames must be written while the file position is still at
    // the end, and the info tag is complete only after the flush. The tag frame is as long as the
    // reserved one, so writing it at m_infoFrameOffset leaves the audio behind it intact. Commit
    // comes last because it gives the file its target name.
    HRESULT hr = m_encoder.Flush(m_mp3);
    if (SUCCEEDED(hr))
        hr = WritePending();
    std::vector<BYTE> info;
    if (SUCCEEDED(hr))
        hr = m_encoder.GetInfoTag(info);
    if (SUCCEEDED(hr)) {
        try {
            m_file->Seek(LONGLONG(m_infoFrameOffset), CFile::begin);
            m_file->Write(info.data(), UINT(info.size()));
            m_file->Commit();
        } catch (const CFileException& e) {
            hr = HResultOf(e);
        }
    }
    if (FAILED(hr)) {
        DiscardFile();
        return hr;
    }
    m_file.reset();
    return S_OK;
}

ULONGLONG CMp3Sink::TrackEnd(size_t index) const
{
    return std::min(m_tracks[index].end, m_totalLength);
}

HRESULT CMp3Sink::WriteBlock()
{
    const ULONGLONG n = NextBlockBytes(kBlockBytes);
    if (n > 0) {
        IPlayerInput* input = ThreadInput();
        HRESULT hr = input->Read(m_block.data(), DWORD(n));
        if (FAILED(hr))
            return hr;
        // A full block of 32768 bytes holds 8192 frames of 16-bit samples (4 bytes each) or 4096
        // float frames (8 bytes each).
        const DWORD frames = DWORD(n / m_format.nBlockAlign);
        hr = m_format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT
                 ? m_encoder.Encode(reinterpret_cast<const float*>(m_block.data()), frames, m_mp3)
                 : m_encoder.Encode(reinterpret_cast<const short*>(m_block.data()), frames, m_mp3);
        if (SUCCEEDED(hr))
            hr = WritePending();
        if (FAILED(hr))
            return hr;
    }
    m_bytesWritten += n;
    return S_OK;
}

HRESULT CMp3Sink::OpenFile(const CCVString* path, BOOL oneFilePerTrack)
{
    m_perTrack = oneFilePerTrack ? 1 : 0;
    IPlayerInput* input = m_input.load();
    if (!m_callback || !input || !path || m_open.load())
        return E_FAIL;
    m_path = *path;
    WAVEFORMATEX format{};
    if (FAILED(input->GetFormat(&format)))
        return E_FAIL;
    const bool pcm16 = format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16;
    const bool float32 = format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32;
    // The encoder reads the samples as tightly packed pairs, so nBlockAlign must be 2 * 16 / 8 = 4
    // for 16-bit input and 2 * 32 / 8 = 8 for float.
    if (!(pcm16 || float32) || format.nChannels != 2 || format.nSamplesPerSec != CMp3Encoder::kSampleRate ||
        format.nBlockAlign != format.nChannels * format.wBitsPerSample / 8)
        return kHrUnsupportedFormat;
    m_format = format;
    ULONGLONG total = 0;
    if (FAILED(input->GetLength(&total)))
        return E_FAIL;
    m_totalLength = total;
    m_bytesWritten = 0;
    m_currentTrack = 0;
    // Without a track end there is no track file to write.
    if (m_perTrack && m_tracks.empty())
        return E_FAIL;
    m_encoder.SetFaultHook(m_encoderFault);
    m_block.resize(kBlockBytes);
    m_mp3.reserve(kBlockBytes);
    const HRESULT hr = StartFile(m_perTrack ? 0 : -1);
    if (FAILED(hr)) {
        DiscardFile();
        m_open.store(0);
        return hr;
    }
    return StartExportThread();
}

ULONGLONG CMp3Sink::CurrentTrackEnd() const
{
    // Valid only while m_currentTrack is below the number of tracks; StartNextTrackFile can move
    // it one past the last.
    return TrackEnd(m_currentTrack);
}

HRESULT CMp3Sink::StartNextTrackFile(IPlayerInput*)
{
    ++m_currentTrack;
    // S_FALSE is a success code, so running out of tracks is no error. In a stream of 1000 bytes
    // with ends at 400, 1000 and 1300, the third track would begin at 1000 and gets no file.
    if (m_currentTrack >= m_tracks.size() || m_bytesWritten >= m_totalLength)
        return S_FALSE;
    return StartFile(int(m_currentTrack));
}

CCVString CMp3Sink::SingleFilePath() const
{
    return m_path;
}
