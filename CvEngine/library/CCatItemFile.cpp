// The library item's work on its music file: reading format, length and tags, opening a PCM
// reader, writing tags back and the embedded track-preset blob.
#include "CCatItem.h"

#include <sys/stat.h>

#include "CCVFile.h"
#include "CID3Tag.h"
#include "CLocalCoCreate.h"
#include "CMusicFileTags.h"
#include "CPlotFile.h"
#include "CPlotFileManager.h"
#include "CProfResults.h"
#include "CRiffFile.h"
#include "CVorbisCommentReader.h"
#include "CWaveReader.h"
#include "ICatItemCatalog.h"
#include "IPcmReader.h"
#include "IPcmReaderWma.h"
#include "IVideoEngine.h"
#include "WaveFormatExtensible.h"

namespace {

// {149F1A4E-544C-4A9F-8360-A48D648F9168}: the MP3 decoder module.
constexpr CLSID kClsidMp3Source = {0x149F1A4E, 0x544C, 0x4A9F, {0x83, 0x60, 0xA4, 0x8D, 0x64, 0x8F, 0x91, 0x68}};
// {782EF4A4-409D-4BA1-849F-5C17B9036E36}: the decoder module of every other audio format.
constexpr CLSID kClsidDShowSource = {0x782EF4A4, 0x409D, 0x4BA1, {0x84, 0x9F, 0x5C, 0x17, 0xB9, 0x03, 0x6E, 0x36}};

// Makes a reader through the local class factory and returns it with one reference that the caller
// must release, or NULL when the module cannot be created.
IPcmReader* CreateModuleReader(REFCLSID clsid)
{
    void* object = nullptr;
    if (FAILED(g_localCoCreate.CreateInstance(clsid, IID_IPcmReader, &object)))
        return nullptr;
    return static_cast<IPcmReader*>(object);
}

// A Windows Media reader opened on path, asked for its tag side. NULL when the component or
// the interface is missing.
IPcmReaderWma* OpenWmaReader(const CCVString& path, IPcmReader** reader)
{
    *reader = CreateModuleReader(CLSID_PcmReaderWma);
    if (*reader == nullptr)
        return nullptr;
    (*reader)->Open(path.GetText(), FALSE);
    void* wma = nullptr;
    // On failure the reader is released and *reader set back to NULL, so a NULL result leaves the
    // caller nothing to release. On success the caller holds two references, the returned tag side
    // and *reader, and must release both.
    if (FAILED((*reader)->QueryInterface(IID_IPcmReaderWma, &wma)) || wma == nullptr) {
        (*reader)->Release();
        *reader = nullptr;
        return nullptr;
    }
    return static_cast<IPcmReaderWma*>(wma);
}

} // namespace

// Returns a reference the caller must release, or NULL without an engine or without a video
// module. The pointer goes through IVideoEngine before IUnknown, so callers can cast it straight
// back down to IVideoEngine.
IUnknown* CCatItem::QueryVideoEngine()
{
    if (m_engine == nullptr)
        return nullptr;
    void* video = nullptr;
    if (FAILED(m_engine->QueryInterface(IID_IVideoEngine, &video)))
        return nullptr;
    return static_cast<IUnknown*>(static_cast<IVideoEngine*>(video));
}

HRESULT CCatItem::IsFileUnchanged(const SYSTEMTIME* time)
{
    if (time == nullptr) {
        CatalogFiles::FileStamp current;
        if (!CatalogFiles::ReadFileStamp(GetPathCopy(), &current))
            return E_FAIL;
        // Called before this function takes the lock, since IsStampUnchanged takes it itself.
        return IsStampUnchanged(current);
    }
    CSingleThreadLock lock(&m_lock);
    // A noted time of 0 means that no stamp was ever taken, and then there is nothing to compare
    // with.
    if (m_fileStamp.seconds == 0)
        return 1;
    return SystemTimeToSeconds(*time) == m_fileStamp.seconds ? 1 : 0;
}

HRESULT CCatItem::IsStampUnchanged(const CatalogFiles::FileStamp& current)
{
    CSingleThreadLock lock(&m_lock);
    if (m_fileStamp.seconds == 0)
        return 1;
    if (current.seconds != m_fileStamp.seconds)
        return 0;
    // A row from before sizes were kept knows only the second.
    if (m_fileStamp.size < 0)
        return 1;
    // A rewrite within the same second is caught here: a noted stamp of second 100, 5 ns, 4000
    // bytes against second 100, 9 ns, 4000 bytes gives 0.
    return current.nanoseconds == m_fileStamp.nanoseconds && current.size == m_fileStamp.size ? 1 : 0;
}

// Copies the tags into the fields and returns true only when a title or an artist was not empty. A
// file that has just an album still counts as untagged, so RefreshFromFile then takes the title
// from the file name.
bool CCatItem::ReadWmaTags()
{
    IPcmReader* reader = nullptr;
    IPcmReaderWma* wma = OpenWmaReader(m_path, &reader);
    if (wma == nullptr)
        return false;
    bool found = false;
    for (DWORD id : kTagFieldOrder) {
        // The tempo is skipped on reading, so a refresh does not replace the item's tempo with the
        // one in the file's tag.
        if (id == CATFIELD_BPM)
            continue;
        CCVString text;
        if (SUCCEEDED(wma->GetTag(int(id), &text))) {
            SetFieldText(id, text);
            if ((id == CATFIELD_SONG_TITLE || id == CATFIELD_ARTIST_NAME) && !text.IsEmpty())
                found = true;
        }
    }
    wma->Release();
    reader->Close();
    reader->Release();
    return found;
}

bool CCatItem::ReadFormatFrom(IPcmReader* reader)
{
    // Zero frames and a rate of 1 are the item's own values for "not known", and they stand when
    // the reader does not fill them in.
    INT64 frames = 0;
    DWORD rate = 1;
    reader->GetLengthFrames(&frames);
    reader->GetSampleRate(&rate);
    m_sampleCount = ULONGLONG(frames < 0 ? 0 : frames);
    m_sampleRate = rate;
    WAVEFORMATEXTENSIBLE format {};
    DWORD bitsPerSecond = 0;
    // When the format is not available the bitrate keeps its earlier value.
    if (SUCCEEDED(reader->GetFormat(&format.Format, &bitsPerSecond)))
        m_bitrate = LONG(bitsPerSecond);
    return true;
}

// Asks the video module twice: first without a buffer for the thumbnail's size, then with one for
// the bytes. A size of 0 is a video without a thumbnail and still succeeds. The item changes only
// after the second call has succeeded.
bool CCatItem::ReadVideoInfo()
{
    IUnknown* unknown = QueryVideoEngine();
    if (unknown == nullptr)
        return false;
    IVideoEngine* video = static_cast<IVideoEngine*>(unknown);
    DWORD size = 0;
    INT64 length = 0;
    DWORD rate = 0;
    bool ok = false;
    if (SUCCEEDED(video->GetMediaInfo(m_path.GetText(), 0, 0, nullptr, &size, &length, &rate))) {
        auto blob = std::make_unique<CMemBlob>();
        BYTE* buffer = size != 0 ? blob->Allocate(size) : nullptr;
        if (size == 0 || buffer != nullptr) {
            if (SUCCEEDED(video->GetMediaInfo(m_path.GetText(), 0, 0, buffer, &size, &length, &rate))) {
                m_fileType |= CATFILE_VIDEO;
                // RefreshFromFile tries the audio reader first, so a length or rate it found wins.
                // The video module's values only fill a count still at 0 or a rate still at 1.
                if (m_sampleCount == 0 && length > 0)
                    m_sampleCount = ULONGLONG(length);
                if (m_sampleRate == 1)
                    m_sampleRate = rate;
                // buffer points into the blob's memory, so the blob itself moves into the list and
                // keeps the bytes alive.
                if (buffer != nullptr)
                    m_thumbnails.push_back(std::move(blob));
                ok = true;
            }
        }
    }
    video->Release();
    return ok;
}

// Works in a fixed order: results from the catalog, stamp, tags, audio format, video information,
// and last the analysis results over what the file gave. It succeeds when either the audio reader
// or the video module could open the file. Otherwise every saved field goes back.
BOOL CCatItem::RefreshFromFile()
{
    // The analysis results are asked of the catalog before the item's lock is taken.
    CProfResults results;
    const bool haveResults = m_catalog != nullptr && m_catalog->GetProfileResults(this, &results);
    CSingleThreadLock lock(&m_lock);
    // The stamp is taken before the file is read: a write that lands while it is read leaves
    // a stamp older than the file, so the next check reads it again.
    CatalogFiles::FileStamp stamp;
    // Nothing has been changed yet, so a missing file can return without a restore.
    if (!CatalogFiles::ReadFileStamp(m_path, &stamp))
        return FALSE;

    // What the refresh may change, kept so that a file that cannot be read leaves the item as
    // it was instead of half filled from a damaged file.
    struct Saved {
        CCVString title, album, artist, genre, year;
        // The extras are copied in full rather than by pointer, because the tag readers may change
        // the item's own extras in place. Thumbnails need no copy: one is added only when
        // ReadVideoInfo succeeds, and then nothing is restored.
        std::unique_ptr<ExtraTexts> extra;
        float bpm;
        LONG trackNumber, rating, bitrate, beatCount;
        WORD key, keyFlags;
        CatalogFiles::FileStamp fileStamp;
        DWORD fileType;
        ULONGLONG sampleCount;
        UINT sampleRate;
    } saved{m_title, m_album, m_artist, m_genre, m_year,
            m_extra ? std::make_unique<ExtraTexts>(*m_extra) : nullptr,
            m_bpm, m_trackNumber, m_rating, m_bitrate, m_beatCount, m_key, m_keyFlags, m_fileStamp,
            m_fileType.load(std::memory_order_relaxed), m_sampleCount, m_sampleRate};

    m_fileStamp = stamp;

    CCVString extension;
    CCVFile::GetExtension(m_path, extension);
    bool tagsFound = false;
    if (extension.Equals(u"mp3")) {
        // The item passes itself as the receiver, and the texts come back through SetTagText while
        // the lock is held.
        tagsFound = CMusicFileTags::ReadMp3Tags(m_path, this) != FALSE;
    } else if (extension.Equals(u"wma") || extension.Equals(u"wmv")) {
        tagsFound = ReadWmaTags();
    } else if (extension.Equals(u"ogg") || extension.Equals(u"flac")) {
        // Here one tag that can be read is enough to count as tagged, unlike Windows Media, which
        // needs a title or an artist.
        CVorbisCommentReader comments;
        if (SUCCEEDED(comments.Load(m_path))) {
            for (DWORD id : kTagFieldOrder) {
                CCVString text;
                if (id != CATFIELD_BPM && SUCCEEDED(comments.GetTag(id, text))) {
                    SetFieldText(id, text);
                    tagsFound = true;
                }
            }
        }
    }
    if (!tagsFound) {
        CCVString name;
        if (CCVFile::GetNamePart(name, m_path) == 0) {
            const int dot = name.ReverseFind(u'.');
            // Only the last extension is cut: "track.01.mp3" becomes "track.01". A dot in first
            // place is kept, so ".mp3" stays whole instead of giving an empty title.
            m_title = dot > 0 ? name.Left(dot) : name;
        }
    }

    bool opened = false;
    IPcmReader* reader = nullptr;
    // OpenPcmReader hands over an open reader, which must be closed and released here once the
    // format has been read.
    if (OpenPcmReader(&reader, FALSE)) {
        ReadFormatFrom(reader);
        reader->Close();
        reader->Release();
        m_fileType |= CATFILE_AUDIO;
        opened = true;
    }
    bool video = false;
    // The video module is asked about every other extension, ogg and flac included, even when the
    // audio reader has already opened the file.
    if (!extension.Equals(u"mp3") && !extension.Equals(u"wma") && !extension.Equals(u"wav"))
        video = ReadVideoInfo();

    // The old stamp goes back with the fields. With the new one kept, the file would look
    // unchanged at the next check although its contents were not taken over.
    if (!opened && !video) {
        m_title = saved.title;
        m_album = saved.album;
        m_artist = saved.artist;
        m_genre = saved.genre;
        m_year = saved.year;
        m_extra = std::move(saved.extra);
        m_bpm = saved.bpm;
        m_trackNumber = saved.trackNumber;
        m_rating = saved.rating;
        m_bitrate = saved.bitrate;
        m_beatCount = saved.beatCount;
        m_key = saved.key;
        m_keyFlags = saved.keyFlags;
        m_fileStamp = saved.fileStamp;
        m_fileType = saved.fileType;
        m_sampleCount = saved.sampleCount;
        m_sampleRate = saved.sampleRate;
        return FALSE;
    }
    // Applied last, so the results override what the tags gave. The length is left out because it
    // has just been read from the file.
    if (haveResults)
        ApplyResultsLocked(results, false);
    return TRUE;
}

// Returns an unopened reader holding one reference for the caller. viaVideo becomes true only when
// the video module has prepared the decoder.
IPcmReader* CCatItem::CreateReaderFor(const CCVString& extension, bool* viaVideo)
{
    *viaVideo = false;
    if (extension.Equals(u"mp3"))
        return CreateModuleReader(kClsidMp3Source);
    if (extension.Equals(u"wav"))
        return new (std::nothrow) CWaveReader;
    if (extension.Equals(u"wma"))
        return CreateModuleReader(CLSID_PcmReaderWma);
    // Every other format goes to the general decoder module. With a video module present it
    // prepares that decoder for the file; without one the decoder opens the file itself.
    IPcmReader* reader = CreateModuleReader(kClsidDShowSource);
    if (reader == nullptr)
        return nullptr;
    // The module is needed only for the attach and is released at once. If it is present but
    // refuses the file there is no second try with the bare decoder, and the result is NULL.
    IUnknown* unknown = QueryVideoEngine();
    if (unknown != nullptr) {
        IVideoEngine* video = static_cast<IVideoEngine*>(unknown);
        const HRESULT hr = video->AttachReader(m_path.GetText(), reader);
        video->Release();
        if (FAILED(hr)) {
            reader->Release();
            return nullptr;
        }
        *viaVideo = true;
    }
    return reader;
}

BOOL CCatItem::OpenPcmReader(IPcmReader** reader, BOOL forAnalysis)
{
    if (reader == nullptr)
        return FALSE;
    *reader = nullptr;
    const CCVString path = GetPathCopy();
    // Without a catalog this check is skipped, and a missing file shows only when the reader has
    // no length.
    if (m_catalog != nullptr && !m_catalog->FileExists(path))
        return FALSE;
    CCVString extension;
    CCVFile::GetExtension(path, extension);
    bool viaVideo = false;
    IPcmReader* created = CreateReaderFor(extension, &viaVideo);
    if (created == nullptr)
        return FALSE;
    created->Open(path.GetText(), forAnalysis);
    // The length decides whether the open worked; a reader that reports none is closed and
    // dropped.
    if (created->HasLength() != S_OK) {
        created->Close();
        created->Release();
        return FALSE;
    }
    // Normal opening reuses the seek table kept in the plot file, looked up by path and content
    // identity. Opening for analysis goes without it. The table is only a help: if the plot file
    // or its table is missing, the reader is returned all the same.
    if (!forAnalysis && created->NeedsSeekTable() == S_OK && m_catalog != nullptr) {
        CPlotFileManager* manager = m_catalog->GetPlotFileManager();
        CPlotFile* plot = nullptr;
        CMusicFileId id;
        GetMusicFileIdValue(&id);
        if (manager != nullptr && manager->OpenPlotFile(path, id, &plot) && plot != nullptr) {
            const DWORD size = plot->GetSeekTableSize();
            if (size != 0) {
                std::vector<BYTE> table(size);
                if (plot->ReadSeekTable(table.data(), size))
                    created->SetSeekTable(table.data(), size);
            }
            // A plot file that was opened goes back to its manager whether or not a table was
            // found in it.
            manager->ClosePlotFile(plot);
        }
    }
    *reader = created;
    return TRUE;
}

// Runs under the lock taken by WriteTags. It loads the existing tag, lays the item's fields over
// it and saves, so frames the item does not set stay as loaded.
HRESULT CCatItem::WriteMp3Tags(BOOL* fileRewritten)
{
    CID3Tag tag;
    const HRESULT loaded = tag.Load(m_path);
    // A file without an ID3v2 tag gets a new one in front of its audio; any other failure
    // (a damaged tag) leaves the file alone.
    if (FAILED(loaded) && loaded != CID3Tag::kHrNoTag)
        return E_FAIL;
    for (DWORD id : kTagFieldOrder) {
        if (id == CATFIELD_BPM) {
            // A tempo of 0 means unknown and is not written. Others are rounded to whole beats:
            // 127.6 is written as 128 and 127.4 as 127.
            if (m_bpm != 0.0f) {
                CCVString tempo;
                tempo.Format(u"%d", int(m_bpm + 0.5f));
                tag.SetText("TBPM", tempo);
            }
            continue;
        }
        CCVString text;
        // An empty field is skipped, and the tag keeps what it had for that id.
        if (GetFieldTextLocked(id, &text) != 0 && !text.IsEmpty())
            tag.SetTextById(id, text);
    }
    // A pending clear wins over a blob in memory: empty private data is set for the owner in place
    // of the presets.
    if (m_pendingDefaultMixClear) {
        tag.SetPrivateData(CCVString(kPresetOwner), nullptr, 0);
    } else if (m_pEmbeddedPresets != nullptr && m_pEmbeddedPresets->GetLength() != 0) {
        std::vector<BYTE> bytes(size_t(m_pEmbeddedPresets->GetLength()));
        if (m_pEmbeddedPresets->CopyTo(bytes.data(), UINT(bytes.size())))
            tag.SetPrivateData(CCVString(kPresetOwner), bytes.data(), DWORD(bytes.size()));
    }
    // A failed save leaves both the pending clear and the blob in place, so the retry writes the
    // same things again.
    if (FAILED(tag.Save(fileRewritten))) {
        m_pendingUpdate = TRUE;
        return S_FALSE;
    }
    m_pendingUpdate = FALSE;
    m_pendingDefaultMixClear = FALSE;
    return S_OK;
}

HRESULT CCatItem::WriteTags(BOOL* fileRewritten)
{
    BOOL rewritten = FALSE;
    // With writing to music files switched off this reports success without touching the file, the
    // pending flags or the blob.
    if (m_catalog != nullptr && m_catalog->GetModifyMusicFiles() != S_OK) {
        if (fileRewritten != nullptr)
            *fileRewritten = FALSE;
        return S_OK;
    }
    // Held over the whole write. WriteWmaTags takes the same lock again, so the lock must allow a
    // second entry by the thread that holds it.
    CSingleThreadLock lock(&m_lock);
    HRESULT hr;
    CCVString extension;
    CCVFile::GetExtension(m_path, extension);
    if (CID3Tag::IsFileReadOnly(m_path)) {
        m_pendingUpdate = TRUE;
        hr = S_FALSE;
    } else if (extension.Equals(u"mp3")) {
        hr = WriteMp3Tags(&rewritten);
    } else if (extension.Equals(u"wma") || extension.Equals(u"wmv")) {
        const BOOL upToDate = WriteWmaTags();
        m_pendingUpdate = !upToDate;
        hr = upToDate ? S_OK : S_FALSE;
    } else {
        hr = E_FAIL;
    }
    // Only a finished write drops the blob, as the file should now carry it. S_FALSE and E_FAIL
    // keep it in memory.
    if (hr == S_OK) {
        delete m_pEmbeddedPresets;
        m_pEmbeddedPresets = nullptr;
        // The file as the library itself left it: its own write is not a change.
        CatalogFiles::ReadFileStamp(m_path, &m_fileStamp);
    }
    if (fileRewritten != nullptr)
        *fileRewritten = rewritten;
    return hr;
}

// First compares the item with the file and returns TRUE without an edit when tags and presets
// already match. Otherwise it writes all fields through a separate editor object.
BOOL CCatItem::WriteWmaTags()
{
    CSingleThreadLock lock(&m_lock);
    std::vector<BYTE> blob;
    if (m_pEmbeddedPresets != nullptr && m_pEmbeddedPresets->GetLength() != 0) {
        blob.resize(size_t(m_pEmbeddedPresets->GetLength()));
        // The blob is copied out before the file is opened; if the copy fails it counts as no
        // blob.
        if (!m_pEmbeddedPresets->CopyTo(blob.data(), UINT(blob.size())))
            blob.clear();
    }
    IPcmReader* reader = nullptr;
    IPcmReaderWma* wma = OpenWmaReader(m_path, &reader);
    if (wma == nullptr)
        return FALSE;
    bool differs = false;
    for (DWORD id : kTagFieldOrder) {
        CCVString text;
        if (GetFieldTextLocked(id, &text) == 0)
            continue;
        CCVString stored;
        const HRESULT hr = wma->GetTag(int(id), &stored);
        // A tag missing from the file differs only when the item has text for it, so missing and
        // empty count as equal.
        if ((FAILED(hr) && !text.IsEmpty()) || (SUCCEEDED(hr) && !(stored == text))) {
            differs = true;
            break;
        }
    }
    // The presets are compared only when the tags agree and no clear is pending, since either of
    // those already calls for an edit. The size is checked first, and the bytes are fetched only
    // when it matches.
    if (!differs && !m_pendingDefaultMixClear) {
        bool same = blob.empty();
        if (!blob.empty()) {
            DWORD size = 0;
            if (SUCCEEDED(wma->GetAttribute(kPresetOwner, nullptr, &size)) && size == blob.size()) {
                std::vector<BYTE> stored(size);
                same = SUCCEEDED(wma->GetAttribute(kPresetOwner, stored.data(), &size)) && stored == blob;
            }
        }
        if (same) {
            wma->Release();
            reader->Release();
            return TRUE;
        }
    }
    wma->Release();
    reader->Release();

    // A fresh reader object for the edit: the component refuses an editor on an object that
    // has a file open. Releasing it commits the edits.
    IPcmReader* editor = CreateModuleReader(CLSID_PcmReaderWma);
    if (editor == nullptr)
        return FALSE;
    void* object = nullptr;
    if (FAILED(editor->QueryInterface(IID_IPcmReaderWma, &object)) || object == nullptr) {
        editor->Release();
        return FALSE;
    }
    IPcmReaderWma* tags = static_cast<IPcmReaderWma*>(object);
    BOOL result = FALSE;
    if (SUCCEEDED(tags->OpenTagEditor(m_path.GetText()))) {
        for (DWORD id : kTagFieldOrder) {
            CCVString text;
            // One field that could be set is enough for TRUE.
            if (GetFieldTextLocked(id, &text) != 0 && SUCCEEDED(tags->SetTag(int(id), text.GetText())))
                result = TRUE;
        }
        if (m_pendingDefaultMixClear) {
            // The flag falls only when the attribute was really cleared; otherwise the clear stays
            // pending.
            if (SUCCEEDED(tags->SetAttribute(kPresetOwner, nullptr, 0)))
                m_pendingDefaultMixClear = FALSE;
        } else if (!blob.empty()) {
            tags->SetAttribute(kPresetOwner, blob.data(), DWORD(blob.size()));
        }
    }
    // Both references must be gone before returning: the last release commits the edits, and
    // WriteTags reads the file's new stamp right afterwards.
    tags->Release();
    editor->Release();
    return result;
}

HRESULT CCatItem::ReadEmbeddedPresetBlob(std::vector<BYTE>* blob)
{
    // While a clear is pending the presets count as gone, even if the file still holds them.
    if (m_pendingDefaultMixClear)
        return E_FAIL;
    CSingleThreadLock lock(&m_lock);
    CCVString extension;
    CCVFile::GetExtension(m_path, extension);
    std::vector<BYTE> bytes;
    if (extension.Equals(u"mp3")) {
        CID3Tag tag;
        DWORD size = 0;
        if (FAILED(tag.Load(m_path)) || FAILED(tag.GetPrivateData(CCVString(kPresetOwner), nullptr, &size)) ||
            size == 0)
            return E_FAIL;
        if (blob == nullptr)
            return S_FALSE;
        bytes.resize(size);
        if (FAILED(tag.GetPrivateData(CCVString(kPresetOwner), bytes.data(), &size)))
            return E_FAIL;
        // The second call may report fewer bytes than the first, so the buffer is cut to the size
        // delivered.
        bytes.resize(size);
    } else if (extension.Equals(u"wma")) {
        IPcmReader* reader = nullptr;
        IPcmReaderWma* wma = OpenWmaReader(m_path, &reader);
        if (wma == nullptr)
            return E_FAIL;
        DWORD size = 0;
        HRESULT hr = wma->GetAttribute(kPresetOwner, nullptr, &size);
        if (SUCCEEDED(hr) && size != 0 && blob != nullptr) {
            bytes.resize(size);
            hr = wma->GetAttribute(kPresetOwner, bytes.data(), &size);
        }
        wma->Release();
        reader->Release();
        if (FAILED(hr) || size == 0)
            return E_FAIL;
        // Both formats have returned by now when blob is NULL, so the assignment at the end has a
        // target.
        if (blob == nullptr)
            return S_FALSE;
    } else {
        return E_FAIL;
    }
    *blob = std::move(bytes);
    return S_OK;
}

HRESULT CCatItem::ClearEmbeddedPresets(BOOL* fileRewritten)
{
    CSingleThreadLock lock(&m_lock);
    delete m_pEmbeddedPresets;
    m_pEmbeddedPresets = nullptr;
    // The file must be asked before the flag is set, because ReadEmbeddedPresetBlob reports E_FAIL
    // once a clear is pending. S_FALSE here means presets exist; any other answer means there is
    // nothing to clear and the file is not written.
    if (ReadEmbeddedPresetBlob(nullptr) != S_FALSE)
        return S_FALSE;
    m_pendingDefaultMixClear = TRUE;
    // If the file cannot be written now, the flag stays set and a later WriteTags carries out the
    // clear.
    return WriteTags(fileRewritten);
}
