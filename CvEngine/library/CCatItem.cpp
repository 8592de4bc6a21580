/*
 * Keeps the record of one music file in the catalog and turns it into display text, sort numbers,
 * search matches and database rows. ReadRow fills an item from a row and WriteRow copies it back;
 * in between, tag text, user edits and profile results change the same members, all under m_lock.
 * Methods whose names end in "Locked" expect the caller to hold that lock. Some locked paths call
 * public methods that take it again, so the lock has to be re-entrant. An unset value is kept as
 * zero (tempo, key flags, dates, sample rate), and the formatting and merging code tests for that.
 */
#include "CCatItem.h"

#include "CatalogFiles.h"

#include <cmath>
#include <ctime>

#include "CCVFile.h"
#include "CCatItemPool.h"
#include "CatalogText.h"
#include "CProfResults.h"
#include "CRiffFile.h"
#include "CatalogRecordsets.h"
#include "ICatItemCatalog.h"
#include "MusicTagTables.h"

namespace {

// Indexed by semitone above C. Naturals carry a trailing space so that every name is two
// characters wide and the mode mark lines up: "C m" beside "C#m".
constexpr const WCHAR* kKeyNames[12] = {u"C ", u"C#", u"D ", u"D#", u"E ", u"F ",
                                        u"F#", u"G ", u"G#", u"A ", u"A#", u"B "};
// The number steps by one per fifth (A minor 1A, E minor 2A), and a minor key shares its number
// with its relative major: A minor is 1A, C major is 1B.
constexpr const WCHAR* kKeyAltMinor[12] = {u"10A", u"5A", u"12A", u"7A", u"2A", u"9A",
                                           u"4A",  u"11A", u"6A", u"1A", u"8A", u"3A"};
constexpr const WCHAR* kKeyAltMajor[12] = {u"1B", u"8B", u"3B", u"10B", u"5B", u"12B",
                                           u"7B", u"2B", u"9B", u"4B",  u"11B", u"6B"};
// Four spellings of the same twelve notes, one row each, all starting at C. The index modulo 12 is
// therefore the key: "Bb" at 22 and "A#" at 10 both give 10. A new spelling has to be added as a
// whole row of twelve.
constexpr const char* kKeyParse[48] = {
    "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B",
    "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B",
    "C", "C+", "D", "D+", "E", "F", "F+", "G", "G+", "A", "A+", "B",
    "C", "D-", "D", "E-", "E", "F", "G-", "G", "A-", "A", "B-", "B"};
// Sort positions: A sorts first.
constexpr int kKeySortPosition[12] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2};
// Relative keys have equal numbers here too (A minor and C major are both 8), which lets
// GetSortValue place them next to each other.
constexpr int kKeyAltSortMinor[12] = {5, 12, 7, 2, 9, 4, 11, 6, 1, 8, 3, 10};
constexpr int kKeyAltSortMajor[12] = {8, 3, 10, 5, 12, 7, 2, 9, 4, 11, 6, 1};

// The two marks differ in case alone, so text that is searched for them must not be folded to one
// case first.
constexpr const WCHAR* kMinorMark = u"m";
constexpr const WCHAR* kMajorMark = u"M";
constexpr const WCHAR* kPresetMark = u">>>>>>>>";

float ClampBpm(float bpm)
{
    // Written as a negated comparison so that a NaN, for which every comparison is false, also
    // ends up at the minimum.
    if (!(bpm >= CCatItem::kMinBpm))
        return CCatItem::kMinBpm;
    return bpm > CCatItem::kMaxBpm ? CCatItem::kMaxBpm : bpm;
}

// Assembles the fields byte by byte, lowest byte first, so the result is the same on any host byte
// order: bytes 01 02 03 04 give Data1 0x04030201. FileIdOfGuid must stay its exact inverse, since
// ids pass through both on their way to and from the database.
GUID GuidOfFileId(const CMusicFileId& id)
{
    BYTE b[16];
    id.GetBytes(b);
    GUID g = GUID_NULL;
    g.Data1 = DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24;
    g.Data2 = WORD(b[4] | b[5] << 8);
    g.Data3 = WORD(b[6] | b[7] << 8);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = b[8 + i];
    return g;
}

CMusicFileId FileIdOfGuid(const GUID& g)
{
    BYTE b[16];
    for (int i = 0; i < 4; ++i)
        b[i] = BYTE(g.Data1 >> (8 * i));
    b[4] = BYTE(g.Data2);
    b[5] = BYTE(g.Data2 >> 8);
    b[6] = BYTE(g.Data3);
    b[7] = BYTE(g.Data3 >> 8);
    for (int i = 0; i < 8; ++i)
        b[8 + i] = g.Data4[i];
    CMusicFileId id;
    id.SetBytes(b);
    return id;
}

// The names of the ID3v1 genres as strings made once (handed out by assignment, which shares
// their characters).
const std::vector<CCVString>& GenreNames()
{
    // A function-local static is built on first use, and C++ guarantees that threads arriving
    // together wait for the one initialisation.
    static const std::vector<CCVString> names = [] {
        std::vector<CCVString> list(kId3v1GenreCount);
        for (size_t i = 0; i < kId3v1GenreCount; ++i)
            list[i] = CCVString(ID3V1_GENRES[i], -1);
        return list;
    }();
    return names;
}

// *name = the genre's display name: for a stored "(n)" with n a genre number, that genre's
// name; otherwise the stored text.
void GenreName(const CCVString& stored, CCVString* name)
{
    const int length = stored.GetLength();
    // The length test leaves "()" as plain text. For "(17)" the length is 4, Mid(1, 2) yields "17"
    // and entry 17 of the table is used; a number beyond the table falls through to the stored
    // text.
    if (length > 2 && stored.GetAt(0) == u'(' && stored.GetAt(length - 1) == u')') {
        const LONG number = stored.Mid(1, length - 2).ToLong();
        if (number >= 0 && number < LONG(kId3v1GenreCount)) {
            *name = GenreNames()[size_t(number)];
            return;
        }
    }
    *name = stored;
}

} // namespace

// Reads the fields as UTC and drops the milliseconds. An unset time gives 0, which
// SecondsToSystemTime turns back into an unset time, so "no date" survives a trip through the
// database.
INT64 SystemTimeToSeconds(const SYSTEMTIME& time)
{
    if (!CSysTime(time).IsSet())
        return 0;
    struct tm t {};
    // struct tm counts years from 1900 and months from 0: January 2024 becomes 124 and 0.
    t.tm_year = int(time.wYear) - 1900;
    t.tm_mon = int(time.wMonth) - 1;
    t.tm_mday = time.wDay;
    t.tm_hour = time.wHour;
    t.tm_min = time.wMinute;
    t.tm_sec = time.wSecond;
    return INT64(timegm(&t));
}

// The inverse of SystemTimeToSeconds. 0 stands for "not set", so the first second of 1970 can't be
// expressed as a date.
SYSTEMTIME SecondsToSystemTime(INT64 seconds)
{
    SYSTEMTIME out {};
    if (seconds == 0)
        return out;
    const time_t value = time_t(seconds);
    struct tm t {};
    // SYSTEMTIME is defined for the years 1601 to 30827; a value outside them, or one gmtime_r
    // can't convert, reads as not set instead of being cut to fit a WORD.
    if (gmtime_r(&value, &t) == nullptr || t.tm_year + 1900 < 1601 || t.tm_year + 1900 > 30827)
        return out;
    out.wYear = WORD(t.tm_year + 1900);
    out.wMonth = WORD(t.tm_mon + 1);
    out.wDayOfWeek = WORD(t.tm_wday);
    out.wDay = WORD(t.tm_mday);
    out.wHour = WORD(t.tm_hour);
    out.wMinute = WORD(t.tm_min);
    out.wSecond = WORD(t.tm_sec);
    return out;
}

CCatItem::CCatItem(IUnknown* engine, const CCVString& path, ICatItemCatalog* catalog)
    : m_path(path), m_engine(engine), m_catalog(catalog)
{
}

CCatItem::~CCatItem()
{
    // The item owns the preset file through a raw pointer, so it has to be freed by hand; deleting
    // null does nothing.
    delete m_pEmbeddedPresets;
    m_thumbnails.clear();
    // The user asked for the music file to go: it goes to the trash where there is one.
    if (m_deleteFileOnDestroy)
        CatalogFiles::MoveToTrash(m_path);
}

HRESULT CCatItem::InternalQueryInterface(REFIID riid, void** ppv)
{
    // IUnknown is answered with the ICatDisplayItem pointer, so both requests give the same
    // address. The reference added here belongs to the caller, who must release it.
    if (IsEqualGUID(riid, IID_ICatDisplayItem) || IsEqualGUID(riid, IID_IUnknown)) {
        *ppv = static_cast<ICatDisplayItem*>(this);
        AddRef();
        return S_OK;
    }
    return CUnknownStandAlone::InternalQueryInterface(riid, ppv);
}

CCVString CCatItem::GetPathCopy() const
{
    CSingleThreadLock lock(&m_lock);
    // A new string is built from the characters while the lock is held, so the caller's text does
    // not depend on m_path, which ReadRow can replace. Work on the file can then go on without the
    // lock.
    return CCVString(m_path.View());
}

void CCatItem::GetFileName(CCVString* out) const
{
    if (out != nullptr)
        *out = GetPathCopy();
}

ULONGLONG CCatItem::GetSampleCount() const
{
    CSingleThreadLock lock(&m_lock);
    return m_sampleCount;
}

UINT CCatItem::GetSampleRate() const
{
    CSingleThreadLock lock(&m_lock);
    return m_sampleRate;
}

DWORD CCatItem::GetFileType() const
{
    // Read without the lock because the member is atomic. Relaxed order is enough for the value
    // itself, but it says nothing about the state of the item's other fields.
    return m_fileType.load(std::memory_order_relaxed);
}

void CCatItem::SetFileType(DWORD type)
{
    CSingleThreadLock lock(&m_lock);
    m_fileType = type;
}

int CCatItem::GetBpm(float* bpm) const
{
    if (bpm == nullptr)
        return 0;
    CSingleThreadLock lock(&m_lock);
    *bpm = m_bpm;
    // The tempo is stored in *bpm either way; the return value tells an unset tempo (0) from a
    // known one.
    return m_bpm != 0.0f ? 1 : 0;
}

int CCatItem::GetMusicFileIdValue(CMusicFileId* out) const
{
    if (out == nullptr)
        return 0;
    CSingleThreadLock lock(&m_lock);
    *out = m_musicFileId;
    return 1;
}

void CCatItem::SetFormat(ULONGLONG sampleCount, UINT sampleRate)
{
    // Count and rate change under one lock, so a duration is never worked out from the new count
    // and the old rate.
    CSingleThreadLock lock(&m_lock);
    m_sampleCount = sampleCount;
    m_sampleRate = sampleRate;
}

void CCatItem::SetBpm(float bpm)
{
    CSingleThreadLock lock(&m_lock);
    // Stored as given, without the clamping that SetFieldText applies, so 0 can be used here to
    // mark the tempo as unknown again.
    m_bpm = bpm;
}

void CCatItem::SetGlobalId(const GUID& id)
{
    CSingleThreadLock lock(&m_lock);
    m_globalId = id;
}

CSysTime CCatItem::GetDateAdded() const
{
    CSingleThreadLock lock(&m_lock);
    return m_dateAdded;
}

void CCatItem::SetDateAdded(const SYSTEMTIME& time)
{
    CSingleThreadLock lock(&m_lock);
    m_dateAdded.SetTime(time);
}

// Rarely filled texts live in a separate block that may not exist, in which case a shared empty
// string is returned. The result is a reference into the item: use it while holding m_lock, as a
// later SetExtra can change it.
const CCVString& CCatItem::Extra(CCVString ExtraTexts::*field) const
{
    static const CCVString kEmpty;
    return m_extra ? (*m_extra).*field : kEmpty;
}

void CCatItem::SetExtra(CCVString ExtraTexts::*field, const CCVString& text)
{
    // The block is allocated at the first non-empty text. Clearing a field of an item without a
    // block costs nothing; once the block exists, empty text simply overwrites the field.
    if (!m_extra) {
        if (text.IsEmpty())
            return;
        m_extra = std::make_unique<ExtraTexts>();
    }
    (*m_extra).*field = text;
}

// Items come from CatItemPool instead of the general heap. The new and delete operators belong
// together: memory from either form of new has to go back through CatItemPool::Free with its size.
void* CCatItem::operator new(size_t size)
{
    return CatItemPool::Allocate(size);
}

void* CCatItem::operator new(size_t size, const std::nothrow_t&) noexcept
{
    // The pool reports exhaustion by throwing, which a noexcept operator must not let out; null is
    // what a nothrow new expression expects.
    try {
        return CatItemPool::Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void CCatItem::operator delete(void* p, size_t size)
{
    CatItemPool::Free(p, size);
}

CSysTime CCatItem::GetFileLastWritten() const
{
    CSingleThreadLock lock(&m_lock);
    return CSysTime(SecondsToSystemTime(m_fileStamp.seconds));
}

CatalogFiles::FileStamp CCatItem::GetFileStamp() const
{
    CSingleThreadLock lock(&m_lock);
    return m_fileStamp;
}

void CCatItem::SetEmbeddedPresetBlob(CRiffFile* blob)
{
    CSingleThreadLock lock(&m_lock);
    // The item takes ownership of blob and frees the one it held. Setting the pointer it already
    // holds must not free it, hence the test; null just drops the current presets.
    if (m_pEmbeddedPresets != blob)
        delete m_pEmbeddedPresets;
    m_pEmbeddedPresets = blob;
}

void CCatItem::AddThumbnail(CMemBlob* blob)
{
    if (blob == nullptr)
        return;
    CSingleThreadLock lock(&m_lock);
    // Ownership passes to the item, which frees the blob with its list. The first entry is the one
    // WriteRow stores.
    m_thumbnails.emplace_back(blob);
}

LONG CCatItem::GetThumbnailCount() const
{
    CSingleThreadLock lock(&m_lock);
    return LONG(m_thumbnails.size());
}

void CCatItem::TouchLastUpdated()
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    // Rows hold whole seconds, so the fraction is removed now; otherwise the time in memory would
    // differ from the same time read back.
    now.wMilliseconds = 0;
    CSingleThreadLock lock(&m_lock);
    m_lastUpdated.SetTime(now);
}

void CCatItem::ClearPendingUpdate()
{
    CSingleThreadLock lock(&m_lock);
    m_pendingUpdate = FALSE;
    m_pendingDefaultMixClear = FALSE;
}

bool CCatItem::HasMusicFileId(const CMusicFileId& id) const
{
    CSingleThreadLock lock(&m_lock);
    return m_musicFileId.IsEqual(id) != FALSE;
}

BOOL CCatItem::ComputeMusicFileId()
{
    CMusicFileId id;
    // The file is read before the lock is taken, so slow disk access does not block other users of
    // the item. If reading fails, the previous id stays.
    if (!id.ComputeFromFile(GetPathCopy()))
        return FALSE;
    CSingleThreadLock lock(&m_lock);
    m_musicFileId = id;
    return TRUE;
}

// Computes the id afresh and compares it with the stored one, changing nothing. A file that can't
// be read counts as a mismatch.
bool CCatItem::VerifyMusicFileId()
{
    CMusicFileId id;
    return id.ComputeFromFile(GetPathCopy()) && HasMusicFileId(id);
}

// ---- ICatDisplayItem ----

HRESULT CCatItem::GetId(unsigned long* catalogId)
{
    if (catalogId == nullptr)
        return E_POINTER;
    *catalogId = static_cast<unsigned long>(static_cast<ULONG>(GetCatalogId()));
    return S_OK;
}

HRESULT CCatItem::GetDuration(INT64* microseconds)
{
    if (microseconds == nullptr)
        return E_POINTER;
    CSingleThreadLock lock(&m_lock);
    // Without a rate there is no duration, so the call fails instead of dividing by zero.
    // Otherwise 441000 samples at 44100 give 10000000 microseconds.
    if (m_sampleRate == 0)
        return E_FAIL;
    *microseconds = INT64(double(m_sampleCount) / double(m_sampleRate) * 1000000.0);
    return S_OK;
}

HRESULT CCatItem::GetThumbnail(LONG index, BYTE* buffer, unsigned long* size)
{
    if (size == nullptr)
        return E_INVALIDARG;
    CSingleThreadLock lock(&m_lock);
    if (index < 0 || size_t(index) >= m_thumbnails.size())
        return E_FAIL;
    // *size carries the caller's buffer size in and the blob's byte count out. It goes through a
    // local because the blob takes a ULONG pointer, and it is written back on success alone.
    ULONG bytes = ULONG(*size);
    const HRESULT hr = m_thumbnails[size_t(index)]->GetData(&bytes, buffer);
    if (SUCCEEDED(hr))
        *size = bytes;
    return hr;
}

HRESULT CCatItem::GetFlags(unsigned long* fileType)
{
    if (fileType == nullptr)
        return E_POINTER;
    *fileType = GetFileType();
    return S_OK;
}

HRESULT CCatItem::GetMusicFileId(IMusicFileId* id)
{
    // The id is copied under the lock and handed to the caller's interface after the lock is
    // released, so foreign code does not run while it is held.
    CMusicFileId copy;
    GetMusicFileIdValue(&copy);
    copy.CopyToInterface(id);
    return S_OK;
}

HRESULT CCatItem::GetKey(short* key, short* keyFlags)
{
    if (key == nullptr || keyFlags == nullptr)
        return E_POINTER;
    CSingleThreadLock lock(&m_lock);
    *key = short(m_key);
    *keyFlags = short(m_keyFlags);
    // S_FALSE means that no key is known; both outputs are written even then.
    return m_keyFlags != 0 ? S_OK : S_FALSE;
}

HRESULT CCatItem::SetKey(unsigned short key, short keyFlags)
{
    // A key outside 0 to 11 is ignored, yet S_OK is returned. Negative numbers arrive as large
    // unsigned ones and fail the same test. Key 0 with flags 0 is the "no key" state.
    if (key < 12) {
        CSingleThreadLock lock(&m_lock);
        m_key = key;
        m_keyFlags = WORD(keyFlags);
    }
    return S_OK;
}

void CCatItem::SetTagText(DWORD tagId, const CCVString& text)
{
    SetFieldText(tagId, text);
}

int CCatItem::GetFieldText(unsigned long fieldId, CCVString* text)
{
    if (text == nullptr)
        return 0;
    if (fieldId == CATFIELD_DETECTED_BPM) {
        // Asked of the catalog outside the item's lock: the catalog's locks come first.
        CProfResults results;
        if (m_catalog != nullptr && m_catalog->GetProfileResults(this, &results))
            text->Format(u"%.1f", double(results.GetTempo()));
        else
            text->Empty();
        return 1;
    }
    CSingleThreadLock lock(&m_lock);
    return GetFieldTextLocked(fieldId, text);
}

// The caller holds m_lock. A result of 0 means there is nothing to show, and except for the date
// the text is then left as it was, so callers should not read it. The date case returns the text's
// length instead of 1.
int CCatItem::GetFieldTextLocked(unsigned long fieldId, CCVString* text)
{
    switch (fieldId) {
    case CATFIELD_SONG_TITLE: *text = m_title; return 1;
    case CATFIELD_ALBUM_NAME: *text = m_album; return 1;
    case CATFIELD_ARTIST_NAME: *text = m_artist; return 1;
    case CATFIELD_FILE_NAME: *text = m_path; return 1;
    case CATFIELD_YEAR: *text = m_year; return 1;
    case CATFIELD_GENRE: GenreName(m_genre, text); return 1;
    case CATFIELD_COMMENTS: *text = Extra(&ExtraTexts::comments); return 1;
    case CATFIELD_LABEL: *text = Extra(&ExtraTexts::label); return 1;
    case CATFIELD_USER1: *text = Extra(&ExtraTexts::user1); return 1;
    case CATFIELD_USER2: *text = Extra(&ExtraTexts::user2); return 1;
    case CATFIELD_COMPOSER: *text = Extra(&ExtraTexts::composer); return 1;
    case CATFIELD_PRESET_MARK:
        *text = m_hasTrackPresets ? CCVString(kPresetMark) : CCVString();
        return 1;
    case CATFIELD_MUSIC_FILE_ID:
        text->FormatGuid(GuidOfFileId(m_musicFileId));
        return 1;
    case CATFIELD_GLOBAL_ID:
        text->FormatGuid(m_globalId);
        return 1;
    case CATFIELD_BPM:
        if (m_bpm == 0.0f)
            text->Empty();
        else
            text->Format(u"%.1f", double(m_bpm));
        return 1;
    case CATFIELD_DURATION: {
        // Whole seconds, with hours left in the minutes: 10000000 samples at 44100 are 226
        // seconds, shown as "3:46", and 3700 seconds show as "61:40".
        const ULONGLONG seconds = m_sampleRate == 0 ? 0 : m_sampleCount / m_sampleRate;
        text->Format(u"%d:%.2d", int(seconds / 60), int(seconds % 60));
        return 1;
    }
    case CATFIELD_BEAT_COUNT:
        if (m_beatCount == 0)
            return 0;
        text->Format(u"%d", int(m_beatCount));
        return 1;
    case CATFIELD_DATE_ADDED: {
        const INT64 seconds = SystemTimeToSeconds(m_dateAdded.GetTime());
        const time_t value = time_t(seconds);
        struct tm t {};
        char buffer[260] = {};
        // "%x" is the date form of the current C locale, and the day is taken in UTC. An unset
        // date must be caught here, as 0 would otherwise print as a day in 1970.
        if (seconds == 0 || gmtime_r(&value, &t) == nullptr || std::strftime(buffer, sizeof(buffer), "%x", &t) == 0) {
            text->Empty();
            return 0;
        }
        *text = CCVString(buffer, -1);
        return text->GetLength();
    }
    case CATFIELD_TRACK_NUMBER:
        if (m_trackNumber == 0)
            text->Empty();
        else
            text->Format(u"%d", int(m_trackNumber));
        return 1;
    case CATFIELD_BITRATE:
        if (m_bitrate == kBitrateVariable)
            *text = u"VBR";
        else
            text->Format(u"%dkbps", int(m_bitrate / 1000));
        return 1;
    case CATFIELD_RATING:
        text->Format(u"%d", int(m_rating));
        return 1;
    case CATFIELD_KEY:
    case CATFIELD_KEY_ALT:
        // FormatKey takes m_lock again on this thread, which needs the lock to be re-entrant.
        return FormatKey(text, short(fieldId), 0.0f);
    default:
        return 0;
    }
}

HRESULT CCatItem::SetFieldText(unsigned long fieldId, const CCVString& text)
{
    CSingleThreadLock lock(&m_lock);
    // Over-long text is cut to kMaxFieldChars before it reaches any field, so that all fields
    // share one limit.
    const HRESULT hr = SetFieldTextLocked(fieldId, text.GetLength() > kMaxFieldChars ? text.Left(kMaxFieldChars) : text);
    return hr;
}

// The caller holds m_lock. Fields without a case here, such as the file name, the duration and the
// alternative key, can be read as text but not set, and give E_FAIL.
HRESULT CCatItem::SetFieldTextLocked(unsigned long fieldId, const CCVString& text)
{
    switch (fieldId) {
    case CATFIELD_SONG_TITLE: m_title = text; return S_OK;
    case CATFIELD_ALBUM_NAME: m_album = text; return S_OK;
    case CATFIELD_ARTIST_NAME: m_artist = text; return S_OK;
    case CATFIELD_YEAR: m_year = text; return S_OK;
    case CATFIELD_GENRE: m_genre = text; return S_OK;
    case CATFIELD_COMMENTS: SetExtra(&ExtraTexts::comments, text); return S_OK;
    case CATFIELD_LABEL: SetExtra(&ExtraTexts::label, text); return S_OK;
    case CATFIELD_USER1: SetExtra(&ExtraTexts::user1, text); return S_OK;
    case CATFIELD_USER2: SetExtra(&ExtraTexts::user2, text); return S_OK;
    case CATFIELD_COMPOSER: SetExtra(&ExtraTexts::composer, text); return S_OK;
    case CATFIELD_MUSIC_FILE_ID:
        m_musicFileId = FileIdOfGuid(text.ToGuid());
        return S_OK;
    case CATFIELD_GLOBAL_ID:
        m_globalId = text.ToGuid();
        return S_OK;
    case CATFIELD_BPM:
        // Empty text leaves the current tempo alone instead of clearing it.
        if (!text.IsEmpty())
            m_bpm = ClampBpm(text.ToFloat());
        return S_OK;
    case CATFIELD_BEAT_COUNT: {
        // The count is kept even when the length is unknown and E_FAIL follows; just the tempo
        // can't be derived then. With a length, 480 beats in 240 seconds give 480 * 60 / 240 = 120
        // BPM.
        m_beatCount = text.ToLong();
        const ULONGLONG seconds = m_sampleRate == 0 ? 0 : m_sampleCount / m_sampleRate;
        if (seconds == 0)
            return E_FAIL;
        m_bpm = ClampBpm(float(double(m_beatCount) * 60.0 / double(seconds)));
        return S_OK;
    }
    case CATFIELD_TRACK_NUMBER: m_trackNumber = text.ToLong(); return S_OK;
    case CATFIELD_RATING: m_rating = text.ToLong(); return S_OK;
    // The text is in kbps and the member in bits per second: "320" is stored as 320000. The
    // product is formed in 64 bits so that a large number does not overflow during the
    // multiplication.
    case CATFIELD_BITRATE: m_bitrate = LONG(INT64(text.ToLong()) * 1000); return S_OK;
    case CATFIELD_KEY:
        ParseKeyText(text);
        return S_OK;
    default:
        return E_FAIL;
    }
}

// Expects m_lock to be held. The mode mark is found first, then the rest is reduced to note
// characters and looked up in kKeyParse. Text without a mark clears the key, while a mark with an
// unknown note leaves the old key in place.
void CCatItem::ParseKeyText(const CCVString& text)
{
    WORD flags;
    if (text.FindText(0, kMinorMark) >= 0) {
        flags = 1;
    } else if (text.FindText(0, kMajorMark) >= 0) {
        flags = 2;
    } else {
        SetKey(0, 0);
        return;
    }
    // Spaces, the mode mark and other characters outside the list are dropped and the rest is put
    // in lower case: "F#m" becomes "f#", which matches entry 6 and is stored as key 6 with flags
    // 1.
    std::string kept;
    for (char16_t c : text.View()) {
        const char16_t* allowed = u"ABCDEFGabcdefg#b+-";
        for (const char16_t* a = allowed; *a != 0; ++a) {
            if (*a == c) {
                kept += char(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c);
                break;
            }
        }
    }
    for (int i = 0; i < 48; ++i) {
        std::string entry = kKeyParse[i];
        for (char& c : entry)
            c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (entry == kept) {
            m_key = WORD(i % 12);
            m_keyFlags = flags;
            return;
        }
    }
}

// Writes the key moved by adjustment semitones, with the rounded shift in brackets. Key 11 with +1
// and a minor flag becomes "C m (+1)". Without a known key it returns 0 and leaves text alone.
int CCatItem::FormatKey(CCVString* text, short fieldId, float adjustment)
{
    if (text == nullptr)
        return 0;
    CSingleThreadLock lock(&m_lock);
    if (m_keyFlags == 0 || m_key >= 12)
        return 0;
    float v = float(m_key) + adjustment;
    // Brings the value up to 0 or more before rounding, as a negative index would fall outside the
    // tables. The modulo catches the upper end, including 11.6 rounding up to 12.
    while (v < 0.0f)
        v += 12.0f;
    const int index = int(v + 0.5f) % 12;
    const int shift = int(std::lround(adjustment));
    const bool minor = (m_keyFlags & 1) != 0;
    CCVString name;
    if (fieldId == short(CATFIELD_KEY)) {
        name = kKeyNames[index];
        name.Append(minor ? kMinorMark : kMajorMark);
    } else if (fieldId == short(CATFIELD_KEY_ALT)) {
        name = minor ? kKeyAltMinor[index] : kKeyAltMajor[index];
    } else {
        return 0;
    }
    if (shift != 0)
        text->Format(u"%s (%+d)", name.GetText(), shift);
    else
        *text = name;
    return 1;
}

// Gives a column an integer to sort by. Tempo keeps two decimals by scaling: 128.25 becomes 12825.
// Text fields have no case and return 0 with *value at 0.
int CCatItem::GetSortValue(short fieldId, int* value)
{
    if (value == nullptr)
        return 0;
    CSingleThreadLock lock(&m_lock);
    switch (DWORD(fieldId)) {
    case CATFIELD_BPM: *value = int(m_bpm * 100.0f); return 1;
    case CATFIELD_DURATION: *value = m_sampleRate == 0 ? 0 : int(m_sampleCount / m_sampleRate); return 1;
    case CATFIELD_BEAT_COUNT: *value = m_beatCount; return 1;
    // GetDateAdded takes m_lock a second time on this thread, which is another reason the lock has
    // to be re-entrant.
    case CATFIELD_DATE_ADDED: *value = int(DWORD(GetDateAdded().GetSeconds())); return 1;
    case CATFIELD_TRACK_NUMBER: *value = m_trackNumber; return 1;
    case CATFIELD_BITRATE: *value = m_bitrate; return 1;
    case CATFIELD_RATING: *value = m_rating; return 1;
    // The note goes in the upper half and the flags in the lower, so notes sort from A upwards and
    // minor (1) comes before major (2) of the same note: C minor is (3 << 16) | 1 = 196609.
    case CATFIELD_KEY:
        *value = m_key < 12 ? (kKeySortPosition[m_key] << 16) | m_keyFlags : 0;
        return 1;
    case CATFIELD_KEY_ALT:
        // An unknown key gets 0 and sorts before all known ones, whose numbers start at 1 << 16.
        // Of two relative keys the minor comes first: A minor is 524288, C major 524289.
        if (m_keyFlags == 0 || m_key >= 12)
            *value = 0;
        else if (m_keyFlags & 1)
            *value = kKeyAltSortMinor[m_key] << 16;
        else
            *value = (kKeyAltSortMajor[m_key] << 16) + 1;
        return 1;
    default:
        *value = 0;
        return 0;
    }
}

int CCatItem::GetNumericSortValue(short fieldId, int* value)
{
    // Field ids below 256 are refused before GetSortValue is asked, so the caller gets 0 and a
    // zero value for them.
    if (fieldId < 256) {
        if (value != nullptr)
            *value = 0;
        return 0;
    }
    return GetSortValue(fieldId, value);
}

// words is a run of zero-terminated strings closed by an empty one. Every word has to occur,
// though different words may be found in different fields; a null pointer or an empty list matches
// every item.
int CCatItem::MatchesWords(const WCHAR* words)
{
    CSingleThreadLock lock(&m_lock);
    if (words == nullptr)
        return 1;
    // The search text: these fields in this order, "\n" between them, in lower case. Each word
    // is looked for in the fields themselves, read in lower case, which finds what a search of
    // the joined text finds, for a word without "\n".
    CCVString genre;
    GenreName(m_genre, &genre);
    // These views point into the item's strings and into the local genre, so they hold good just
    // while the lock is held and genre is alive.
    const std::u16string_view fields[] = {m_artist.View(),
                                          m_album.View(),
                                          m_title.View(),
                                          genre.View(),
                                          m_year.View(),
                                          m_path.View(),
                                          Extra(&ExtraTexts::comments).View(),
                                          Extra(&ExtraTexts::label).View(),
                                          Extra(&ExtraTexts::user1).View(),
                                          Extra(&ExtraTexts::user2).View(),
                                          Extra(&ExtraTexts::composer).View()};
    std::u16string joined; // made only for a word that holds "\n"
    for (const WCHAR* w = words; *w != 0;) {
        const std::u16string_view word(w);
        bool found = false;
        if (word.find(u'\n') != std::u16string_view::npos) {
            // Built at most once per call: with eleven fields the joined text has at least ten
            // separators, so it is no longer empty after the first time.
            if (joined.empty()) {
                for (size_t i = 0; i < std::size(fields); ++i) {
                    if (i != 0)
                        joined.push_back(u'\n');
                    joined.append(fields[i]);
                }
            }
            found = CatalogText::ContainsLowered(joined, word);
        } else {
            for (const std::u16string_view field : fields) {
                if (CatalogText::ContainsLowered(field, word)) {
                    found = true;
                    break;
                }
            }
        }
        if (!found)
            return 0;
        // Steps over the word and its terminator to the next word, or to the empty string that
        // ends the list.
        w += word.size() + 1;
    }
    return 1;
}

void CCatItem::ApplyProfileResults(const CProfResults& results)
{
    CSingleThreadLock lock(&m_lock);
    ApplyResultsLocked(results, true);
}

// The caller holds m_lock. Tempo and key are filled in just where the item has none, so tagged or
// edited values win over detected ones. Length and rate are replaced when withLength is set, and
// the bit rate whenever the results have one.
void CCatItem::ApplyResultsLocked(const CProfResults& results, bool withLength)
{
    if (!results.IsValid())
        return;
    if (m_bpm == 0.0f)
        m_bpm = results.GetTempo();
    if (withLength) {
        // A negative length would turn into a huge number as an unsigned count, so it is taken as
        // 0.
        m_sampleCount = ULONGLONG(results.GetLength() < 0 ? 0 : results.GetLength());
        m_sampleRate = results.GetSampleRate();
    }
    WORD key = 0, mode = 0;
    if (m_key == 0 && m_keyFlags == 0 && results.GetKey(&key, &mode)) {
        m_key = key;
        m_keyFlags = mode;
    }
    if (results.GetBitRate() != 0)
        m_bitrate = results.GetBitRate();
}

// ---- database rows ----

void CCatItem::ReadRow(CatalogRow row)
{
    CSingleThreadLock lock(&m_lock);
    m_catalogId.store(row.m_catalogId, std::memory_order_relaxed);
    m_path = std::move(row.m_fileName);
    m_title = std::move(row.m_songTitle);
    m_artist = std::move(row.m_artistName);
    m_album = std::move(row.m_albumName);
    m_genre = std::move(row.m_genre);
    m_year = std::move(row.m_year);
    m_dateAdded.SetTime(SecondsToSystemTime(row.m_dateAdded));
    m_lastUpdated.SetTime(SecondsToSystemTime(row.m_lastUpdated));
    m_fileStamp.seconds = row.m_fileLastWritten;
    m_fileStamp.nanoseconds = row.m_fileLastWrittenNs;
    m_fileStamp.size = row.m_fileSize;
    m_trackNumber = row.m_trackNumber;
    // Going through SetExtra means that a row whose five extra texts are empty does not allocate
    // the block for them.
    SetExtra(&ExtraTexts::comments, row.m_comments);
    m_bitrate = row.m_bitrate;
    m_rating = row.m_rating;
    SetExtra(&ExtraTexts::label, row.m_label);
    SetExtra(&ExtraTexts::user1, row.m_user1);
    SetExtra(&ExtraTexts::user2, row.m_user2);
    SetExtra(&ExtraTexts::composer, row.m_composer);
    m_bpm = row.m_bpm;
    m_beatCount = row.m_beatCount;
    m_key = WORD(row.m_key);
    m_keyFlags = WORD(row.m_keyFlags);
    m_musicFileId = FileIdOfGuid(row.m_musicFileId);
    m_globalId = row.m_catalogGlobalId;
    m_fileType = DWORD(row.m_fileType);
    m_sampleRate = UINT(row.m_sampleRate);
    // Truncated toward zero; a value outside the unsigned 64-bit range (or not a number)
    // reads as 0 rather than as an undefined conversion.
    const double count = row.m_sampleCount;
    m_sampleCount = (count >= 0.0 && count < 18446744073709551616.0) ? ULONGLONG(count) : 0;
    m_pendingUpdate = row.m_pendingUpdate != 0;
    m_pendingDefaultMixClear = row.m_pendingDefaultMixClear != 0;
    m_thumbnails.clear();
    // A stored picture of one byte or less counts as none. If the blob can't be allocated or
    // filled, the item is loaded without a thumbnail.
    if (row.m_thumbnail.size() > 1) {
        auto blob = std::make_unique<CMemBlob>();
        if (blob->Allocate(ULONG(row.m_thumbnail.size())) != nullptr &&
            SUCCEEDED(blob->SetData(ULONG(row.m_thumbnail.size()), row.m_thumbnail.data())))
            m_thumbnails.push_back(std::move(blob));
    }
}

// The result tells whether row->m_thumbnail was replaced, not whether the copy worked: the other
// fields are filled in either way. The catalog id is not written, although ReadRow reads it, so
// the caller has to take care of it.
BOOL CCatItem::WriteRow(CatalogRow* row)
{
    CSingleThreadLock lock(&m_lock);
    row->m_fileName = m_path;
    row->m_songTitle = m_title;
    row->m_artistName = m_artist;
    row->m_albumName = m_album;
    row->m_genre = m_genre;
    row->m_year = m_year;
    row->m_dateAdded = SystemTimeToSeconds(m_dateAdded.GetTime());
    row->m_lastUpdated = SystemTimeToSeconds(m_lastUpdated.GetTime());
    row->m_trackNumber = m_trackNumber;
    row->m_comments = Extra(&ExtraTexts::comments);
    row->m_bitrate = m_bitrate;
    row->m_rating = m_rating;
    row->m_label = Extra(&ExtraTexts::label);
    row->m_user1 = Extra(&ExtraTexts::user1);
    row->m_user2 = Extra(&ExtraTexts::user2);
    row->m_composer = Extra(&ExtraTexts::composer);
    row->m_beatCount = m_beatCount;
    row->m_bpm = m_bpm;
    row->m_key = LONG(m_key);
    row->m_keyFlags = LONG(m_keyFlags);
    row->m_musicFileId = GuidOfFileId(m_musicFileId);
    row->m_catalogGlobalId = m_globalId;
    row->m_fileType = LONG(m_fileType.load(std::memory_order_relaxed));
    row->m_sampleRate = LONG(m_sampleRate);
    // The column holds a double, which represents whole numbers exactly up to 2^53, so sample
    // counts below that come back unchanged through ReadRow.
    row->m_sampleCount = double(m_sampleCount);
    row->m_pendingUpdate = m_pendingUpdate ? 1 : 0;
    row->m_pendingDefaultMixClear = m_pendingDefaultMixClear ? 1 : 0;
    row->m_fileLastWritten = m_fileStamp.seconds;
    row->m_fileLastWrittenNs = m_fileStamp.nanoseconds;
    row->m_fileSize = m_fileStamp.size;
    // The stored thumbnail is replaced whole by the item's first one; one larger than the
    // column holds is refused (never cut into a broken image) and the stored one stays.
    if (!m_thumbnails.empty() && m_thumbnails[0]->GetSize() <= CRecSetCatalog::kThumbnailBytes) {
        const CMemBlob& blob = *m_thumbnails[0];
        const BYTE* data = blob.GetBuffer();
        row->m_thumbnail.assign(data, data + blob.GetSize());
        return TRUE;
    }
    return FALSE;
}
