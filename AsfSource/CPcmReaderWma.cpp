/*
 * Serves a Windows Media file as random-access PCM by decoding blocks into a queue and copying
 * requests out of it, and edits tags in a separate header model. Open or OpenTagEditor must come
 * first, and each refuses while either mode is active. Reads of tags use the playback header,
 * writes go to the editor's header, and Close carries changed tags into the file. Close does not
 * clear m_openFlag, so the tag methods test it together with m_decoderOpen or m_editorOpen.
 */
#include "CPcmReaderWma.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

#include "AsfGuids.h"
#include "AsfResults.h"
#include "File.h"
#include "MusicTagTables.h"
#include "Utf.h"

namespace {

// Maps a caller's tag id to the header attribute that stores it.
struct TAG_ROW {
    DWORD tagId;
    const char16_t* attribute;
};

// Searched in this order: a tag id with two rows reads the first one the file has and writes
// both.
constexpr TAG_ROW kTagTable[] = {
    {TAG_TITLE, u"Title"},
    {TAG_ARTIST, u"Author"},
    {TAG_ALBUM, u"WM/AlbumTitle"},
    {TAG_YEAR, u"WM/Year"},
    {TAG_GENRE, u"WM/Genre"},
    {TAG_BPM, u"CV/BPM"},
    {TAG_BPM, u"WM/BeatsPerMinute"},
    {TAG_COMMENT, u"Description"},
    {TAG_PUBLISHER, u"WM/Publisher"},
    {TAG_KEY, u"WM/InitialKey"},
    {TAG_TRACKNUMBER, u"WM/TrackNumber"},
    {TAG_RATING, u"Rating"},
};

// The per-track attribute names of a mixed export for track n ("%.3d": at least 3 digits).
std::u16string SubItemName(const char16_t* prefix, int n)
{
    // Pads to three digits and never cuts: 7 gives "007", 1234 stays "1234". The export writes its
    // names in the same form, so the two must change together.
    std::string digits = std::to_string(n);
    if (digits.size() < 3)
        digits.insert(0, 3 - digits.size(), '0');
    std::u16string name = prefix;
    name.append(digits.begin(), digits.end());
    return name;
}

} // namespace

CUnknown* CPcmReaderWma::Create(IUnknown* outer)
{
    return new (std::nothrow) CPcmReaderWma(outer);
}

CPcmReaderWma::CPcmReaderWma(IUnknown* outer) : CUnknown(outer) {}

CPcmReaderWma::~CPcmReaderWma()
{
    // Copied first because closing the editor clears m_editorPath, which the log line still needs.
    const std::string path = m_editorPath;
    const HRESULT hr = Close();
    if (FAILED(hr))
        AsfModule::Log("the tag changes of \"%s\" could not be written (0x%08X); the file is unchanged",
                       path.c_str(), unsigned(hr));
}

HRESULT CPcmReaderWma::NondelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualGUID(riid, IID_IPcmReader))
        return FinishQI(static_cast<IPcmReader*>(this), ppv);
    if (IsEqualGUID(riid, IID_IPcmReaderWma))
        return FinishQI(static_cast<IPcmReaderWma*>(this), ppv);
    return CUnknown::NondelegatingQueryInterface(riid, ppv);
}

HRESULT CPcmReaderWma::Open(const WCHAR* path, BOOL)
{
    if (m_decoderOpen || m_editorOpen)
        return E_FAIL;
    if (path == nullptr)
        return E_POINTER;
    auto file = std::make_unique<CFile>();
    if (!file->Open(Utf16ToUtf8(path).c_str(), CFile::modeRead))
        return E_FAIL;
    HRESULT hr = m_header.ReadFrom(*file);
    if (FAILED(hr))
        return hr;

    // The first audio stream with a rate and a block size; its index among the streams is the
    // audio output's number.
    const std::vector<ASF_STREAM_INFO>& streams = m_header.GetStreams();
    // Two different indexes come out of this loop. audioIndex counts audio streams only and is
    // what the decoder takes; m_audioOutput counts all streams and is used for attribute lookups.
    // With a video stream, an audio stream of rate 0 and a usable audio stream, audioIndex is 1
    // and m_audioOutput is 2.
    int audioIndex = -1;
    int audioSeen = 0;
    for (size_t i = 0; i < streams.size() && audioIndex < 0; ++i) {
        if (streams[i].type != AsfGuid::kAudioMedia)
            continue;
        if (streams[i].sampleRate != 0 && streams[i].blockAlign != 0) {
            audioIndex = audioSeen;
            m_audioStream = streams[i].number;
            m_audioOutput = WORD(i);
        }
        ++audioSeen;
    }
    if (audioIndex >= 0) {
        hr = m_decoder.Open(std::move(file), audioIndex);
        if (FAILED(hr)) {
            // m_decoderOpen is still false here, so the object can try another Open; the header is
            // emptied so that it does not describe a file that failed.
            m_header = CAsfHeader{};
            return hr;
        }
        const WORD channels = m_decoder.GetChannels();
        m_format.wFormatTag = WAVE_FORMAT_PCM;
        m_format.nChannels = channels;
        m_format.nSamplesPerSec = m_decoder.GetSampleRate();
        m_format.nBlockAlign = WORD(channels * 2);
        m_format.nAvgBytesPerSec = m_format.nSamplesPerSec * m_format.nBlockAlign;
        m_format.wBitsPerSample = 16;
        m_format.cbSize = 0;
    }
    m_decoderOpen = true;

    ULONGLONG duration = 0;
    // At 44100 Hz stereo (4 bytes a frame) a duration of 3000 units gives 52.92 bytes, rounded to
    // 53, and then 13 whole frames. The block size is tested first because it is the divisor.
    if (m_format.nBlockAlign != 0 && m_header.GetDuration(&duration)) {
        // 100 ns units to bytes in extended precision, rounded half up, then whole frames.
        const long double bytes = std::floor(static_cast<long double>(duration) * m_format.nSamplesPerSec *
                                                 m_format.nBlockAlign / 10000000.0L +
                                             0.5L);
        const INT64 frames = INT64(bytes) / m_format.nBlockAlign;
        // A length of zero frames counts as unknown: m_openFlag is not set, and GetFormat and the
        // tag getters depend on it.
        if (frames != 0) {
            m_lengthFrames = frames;
            m_openFlag = TRUE;
        }
    }
    m_bitrate = m_header.GetFileProperties().maxBitrate;
    return S_OK;
}

HRESULT CPcmReaderWma::GetFormat(WAVEFORMATEX* format, DWORD* bitsPerSecond)
{
    if (!m_openFlag)
        return E_FAIL;
    if (format == nullptr)
        return E_POINTER;
    *format = m_format;
    if (bitsPerSecond != nullptr)
        *bitsPerSecond = m_bitrate;
    return S_OK;
}

HRESULT CPcmReaderWma::HasLength()
{
    return m_openFlag ? S_OK : S_FALSE;
}

// Succeeds even when the length is unknown and then hands out m_lengthFrames as it stands, so a
// caller has to ask HasLength to tell an unknown length from a real one.
HRESULT CPcmReaderWma::GetLengthBytes(INT64* bytes)
{
    if (bytes == nullptr)
        return E_POINTER;
    *bytes = m_lengthFrames * m_format.nBlockAlign;
    return S_OK;
}

HRESULT CPcmReaderWma::GetLengthFrames(INT64* frames)
{
    if (frames == nullptr)
        return E_POINTER;
    *frames = m_lengthFrames;
    return S_OK;
}

HRESULT CPcmReaderWma::GetSampleRate(DWORD* rate)
{
    if (rate == nullptr)
        return E_POINTER;
    // An unknown rate is never handed out as 0, which callers would divide by.
    if (m_format.nSamplesPerSec == 0) {
        *rate = 1;
        return E_FAIL;
    }
    *rate = m_format.nSamplesPerSec;
    return S_OK;
}

HRESULT CPcmReaderWma::Read(void* buffer, INT64 bytePosition, DWORD byteCount)
{
    if (!m_decoderOpen || !m_decoder.IsOpen() || m_format.nBlockAlign == 0)
        return E_FAIL;
    if (buffer == nullptr && byteCount > 0)
        return E_POINTER;
    BYTE* destination = static_cast<BYTE*>(buffer);
    INT64 position = bytePosition;
    DWORD remaining = byteCount;
    // A request for 20 bytes at -8 gets 8 zero bytes and goes on with 12 bytes at position 0. When
    // the whole request lies before the stream, remaining drops to 0, the loop is skipped and the
    // result is S_OK.
    if (position < 0) {
        // Before the stream: silence.
        const DWORD lead = DWORD(std::min<INT64>(-position, remaining));
        std::memset(destination, 0, lead);
        destination += lead;
        position += lead;
        remaining -= lead;
    }
    const INT64 blockAlign = m_format.nBlockAlign;
    // Counts the stalled rounds of the whole call; progress in between does not reset it. A block
    // decoded in one round is copied by ReadAt in the next, so a read that finds nothing queued
    // counts one stall even when decoding works at once.
    int stalls = 0;
    DWORD previous = remaining;
    while (remaining > 0) {
        m_queue.ReadAt(destination, position, remaining);
        if (remaining == 0)
            break;
        // Decoding on can only bring bytes at and after the decoder position: anything before it
        // (not in the queue) or well after it is sought.
        if (position < m_decoderPosition || position >= m_decoderPosition + kContinueBytes) {
            // m_decoderPosition starts at -200, so even position 0 reaches the limit of -200 + 200
            // and the first decode of a fresh object is preceded by a seek.
            ++m_seeks;
            INT64 next = 0;
            // The division drops to the start of the frame: with 4-byte frames, position 10 seeks
            // to frame 2 (byte 8), and ReadAt then picks up inside the block. After a failed seek
            // the old decoder position stays, and the stall count keeps the loop from running
            // forever.
            if (SUCCEEDED(m_decoder.SeekTo(position / blockAlign, &next)))
                m_decoderPosition = next * blockAlign;
        }
        const ASF_DECODED_BLOCK* block = nullptr;
        INT64 frame = 0;
        if (m_decoder.ReadBlock(&block, &frame) == S_OK) {
            const DWORD bytes = DWORD(block->samples.size() * sizeof(int16_t));
            m_queue.AddBlock(reinterpret_cast<const BYTE*>(block->samples.data()), bytes, frame * blockAlign);
            // Taken from the frame number the decoder reports, not added up from earlier sizes, so
            // errors cannot build up. It advances even if AddBlock dropped the block; position
            // then lies before it, and the next round seeks back to try again.
            m_decoderPosition = (frame + block->frames) * blockAlign;
        }
        // Only rounds that brought nothing count towards giving up.
        if (remaining == previous && ++stalls >= kMaxStalledRounds)
            break;
        previous = remaining;
    }
    m_lastReadStalls = stalls;
    // destination was advanced with each copied piece, so only the undelivered tail is zeroed.
    if (remaining > 0) {
        std::memset(destination, 0, remaining);
        return S_FALSE;
    }
    return S_OK;
}

// May be called with nothing open, and then returns S_OK.
HRESULT CPcmReaderWma::Close()
{
    if (m_decoderOpen) {
        m_decoder.Close();
        m_decoderOpen = false;
    }
    return m_editorOpen ? CloseEditor() : S_OK;
}

HRESULT CPcmReaderWma::CloseEditor()
{
    // The order matters: Rewrite still reads from the open source file and needs the path, so both
    // are dropped only afterwards. The state is reset even when Rewrite fails, so the edits are
    // gone and a second Close returns S_OK without trying again.
    HRESULT hr = S_OK;
    if (m_editorChanged)
        hr = m_rewriter.Rewrite(m_editorPath, m_editorHeader, *m_editorFile, m_editorHeader.GetSize());
    m_editorFile->Abort(); // only ever read
    m_editorFile.reset();
    m_editorOpen = false;
    m_editorChanged = false;
    m_editorPath.clear();
    return hr;
}

HRESULT CPcmReaderWma::GetSeekTable(BYTE*, DWORD*)
{
    return E_NOTIMPL;
}

HRESULT CPcmReaderWma::NeedsSeekTable()
{
    return S_FALSE;
}

HRESULT CPcmReaderWma::SetSeekTable(const BYTE*, DWORD)
{
    return S_FALSE;
}

bool CPcmReaderWma::FindAttribute(std::u16string_view name, std::vector<BYTE>* value, AsfDataType* type) const
{
    // The header's own values first, as the file's attributes of those names.
    const ASF_FILE_PROPERTIES& properties = m_header.GetFileProperties();
    // These five names hide stored attributes of the same name. The exception is "Duration" in a
    // header that yields no duration: own stays empty and the lookup goes on to the stored list.
    ULONGLONG duration = 0;
    std::optional<ASF_ATTRIBUTE> own;
    if (name == u"Duration" && m_header.GetDuration(&duration))
        own = CAsfAttributeList::MakeQword(name, duration);
    else if (name == u"Bitrate")
        own = CAsfAttributeList::MakeDword(name, properties.maxBitrate);
    else if (name == u"FileSize")
        own = CAsfAttributeList::MakeQword(name, properties.fileSize);
    else if (name == u"Seekable")
        own = CAsfAttributeList::MakeInteger(name, AsfDataType::Bool, (properties.flags & CAsfHeader::kSeekableFlag) != 0);
    else if (name == u"Broadcast")
        own = CAsfAttributeList::MakeInteger(name, AsfDataType::Bool, (properties.flags & CAsfHeader::kBroadcastFlag) != 0);
    const ASF_ATTRIBUTE* found = own ? &*own : m_header.GetAttributes().Find(name, m_audioOutput);
    // A value stored for the audio stream wins over one stored for the whole file (stream 0). With
    // m_audioOutput at 0 the first lookup was already that one.
    if (found == nullptr && m_audioOutput != 0)
        found = m_header.GetAttributes().Find(name, 0);
    if (found == nullptr)
        return false;
    *value = found->value;
    *type = found->type;
    return true;
}

HRESULT CPcmReaderWma::ReadStringAttribute(std::u16string_view name, CCVString* text) const
{
    if (!m_openFlag || !m_decoderOpen)
        return E_FAIL;
    std::vector<BYTE> value;
    AsfDataType type = AsfDataType::Binary;
    // On failure *text is left untouched, which lets GetTag go on to its next row with the same
    // string.
    if (!FindAttribute(name, &value, &type) || type != AsfDataType::String)
        return E_FAIL;
    const std::u16string string = CAsfAttributeList::StringText(value);
    *text = CCVString(std::u16string_view(string));
    return S_OK;
}

HRESULT CPcmReaderWma::GetTag(int tagId, CCVString* text)
{
    if (text == nullptr)
        return E_POINTER;
    // A row is also passed over when its attribute is not a string: TAG_BPM falls through to
    // WM/BeatsPerMinute when CV/BPM is missing or has another type.
    for (const TAG_ROW& row : kTagTable) {
        if (row.tagId == DWORD(tagId) && SUCCEEDED(ReadStringAttribute(row.attribute, text)))
            return S_OK;
    }
    return E_FAIL;
}

HRESULT CPcmReaderWma::SetTag(int tagId, const WCHAR* text)
{
    if (!m_openFlag || !m_editorOpen)
        return E_FAIL;
    // Empty text is refused, so a tag cannot be deleted here; SetAttribute with null data removes
    // one.
    if (text == nullptr || *text == 0)
        return E_FAIL;
    // Stays E_FAIL when no row has the id. There is no early exit after a match, since TAG_BPM has
    // to set both of its attributes.
    HRESULT hr = E_FAIL;
    for (const TAG_ROW& row : kTagTable) {
        if (row.tagId != DWORD(tagId))
            continue;
        m_editorHeader.Attributes().Set(CAsfAttributeList::MakeString(row.attribute, text));
        m_editorChanged = true;
        hr = S_OK;
    }
    return hr;
}

HRESULT CPcmReaderWma::OpenTagEditor(const WCHAR* path)
{
    if (m_decoderOpen || m_editorOpen)
        return E_FAIL;
    if (path == nullptr)
        return E_POINTER;
    auto file = std::make_unique<CFile>();
    const std::string utf8 = Utf16ToUtf8(path);
    if (!file->Open(utf8.c_str(), CFile::modeRead))
        return E_FAIL;
    const HRESULT hr = m_editorHeader.ReadFrom(*file);
    if (FAILED(hr))
        return hr;
    // The editor's file, path and flags are set only once the header has been read, so a failed
    // call leaves the editor closed.
    m_editorFile = std::move(file);
    m_editorPath = utf8;
    m_editorOpen = true;
    m_editorChanged = false;
    // In playback this flag stands for a known length; here it only lets SetTag and SetAttribute
    // pass their check.
    m_openFlag = TRUE;
    return S_OK;
}

HRESULT CPcmReaderWma::GetAttribute(const WCHAR* name, BYTE* buffer, DWORD* size)
{
    if (!m_openFlag || !m_decoderOpen)
        return E_FAIL;
    if (name == nullptr || size == nullptr)
        return E_POINTER;
    std::vector<BYTE> value;
    AsfDataType type = AsfDataType::Binary;
    if (!FindAttribute(name, &value, &type))
        return E_FAIL;
    if (value.size() > 0xFFFFFFFFull)
        return E_FAIL;
    const DWORD length = DWORD(value.size());
    // A null buffer asks for the size, and a second call fetches the bytes. An empty value fails
    // the size query but succeeds with a buffer, setting *size to 0. When the buffer is too small,
    // *size is not changed.
    if (buffer == nullptr) {
        if (length == 0)
            return E_FAIL;
        *size = length;
        return S_OK;
    }
    if (*size < length)
        return E_FAIL;
    if (length > 0)
        std::memcpy(buffer, value.data(), length);
    *size = length;
    return S_OK;
}

HRESULT CPcmReaderWma::SetAttribute(const WCHAR* name, const BYTE* data, DWORD size)
{
    if (!m_openFlag || !m_editorOpen)
        return E_FAIL;
    if (name == nullptr || *name == 0)
        return E_INVALIDARG;
    const std::u16string_view key(name);
    // Null data with size 0 removes the attribute at stream 0. Removing a missing one is still
    // S_OK but leaves m_editorChanged alone, so Close does not rewrite the file for nothing.
    if (data == nullptr) {
        if (size != 0)
            return E_INVALIDARG;
        if (m_editorHeader.Attributes().Remove(key, 0))
            m_editorChanged = true;
        return S_OK;
    }
    // The name's length field is 16 bits in every object (with its terminator).
    if ((key.size() + 1) * 2 > 0xFFFF)
        return ASF_E_TOO_LONG;
    // The longest name that gets here has 32766 characters, 65534 bytes with its terminator; one
    // more would make 65536 and no longer fit.
    m_editorHeader.Attributes().Set(CAsfAttributeList::MakeBinary(key, data, size));
    m_editorChanged = true;
    return S_OK;
}

HRESULT CPcmReaderWma::GetSubItemAttributes(INT64 positionUs, CCVString* title, CCVString* author, CCVString* album)
{
    if (!m_openFlag || !m_decoderOpen)
        return E_FAIL;
    // Takes the first track whose end is at or after the position, so ends must ascend and numbers
    // must run from 0 without a gap. With ends at 180000000 and 400000000, position 200000000
    // selects track 1, while exactly 180000000 still belongs to track 0. A negative position
    // matches no track.
    for (int n = 0; n < kMaxSubItems; ++n) {
        std::vector<BYTE> value;
        AsfDataType type = AsfDataType::Binary;
        // The end is read as 8 bytes: a missing or longer value ends the search.
        if (!FindAttribute(SubItemName(u"CV/SubItemTrackEnd:", n), &value, &type) || value.size() > 8)
            return E_FAIL;
        ULONGLONG end = 0;
        // Assembles the value with its lowest byte first: the bytes 10 27 (hex) give 0x2710, or
        // 10000. Shorter values work the same way, and an empty one gives 0.
        for (size_t i = 0; i < value.size(); ++i)
            end |= ULONGLONG(value[i]) << (8 * i);
        if (positionUs < 0 || ULONGLONG(positionUs) > end)
            continue;
        // The results are ignored on purpose: a track without one of these texts is still found,
        // and the caller's string then keeps its old content.
        if (title != nullptr)
            ReadStringAttribute(SubItemName(u"CV/SubItemTitle:", n), title);
        if (author != nullptr)
            ReadStringAttribute(SubItemName(u"CV/SubItemAuthor:", n), author);
        if (album != nullptr)
            ReadStringAttribute(SubItemName(u"CV/SubItemAlbumTitle:", n), album);
        return S_OK;
    }
    return E_FAIL;
}
