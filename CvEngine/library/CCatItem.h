// One entry of the music library in memory: one music, video or sound-effect file with its text
// fields, tempo, key, length, dates, content identity and thumbnails. The catalog makes one per
// row of the [Catalog] table and writes it back through the catalog database (ReadRow,
// WriteRow). The item reads its own file's format, length and tags (the tag readers hand their
// texts over through IMusicTagReceiver), opens a PCM reader on the file by extension, writes
// edited tags back into the file (the atomic ID3 tag save) and carries the blob of track
// presets to be embedded in the file's tag.
//
// Reference counted (count 1 at creation); the catalog holds the item and hands out AddRef'd
// pointers. The item's lock guards its fields (the catalog id is atomic). Dates are UTC.
#pragma once

#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "CCVString.h"
#include "CMemBlob.h"
#include "CMusicFileId.h"
#include "CSingleThreadToken.h"
#include "CSysTime.h"
#include "CatalogFiles.h"
#include "CUnknownStandAlone.h"
#include "CatFields.h"
#include "ICatDisplayItem.h"
#include "ICatItemInfo.h"
#include "IMusicTagReceiver.h"
#include "IProfileItem.h"

class CProfResults;
struct CatalogRow;
class CRiffFile;
class ICatItemCatalog;
class IPcmReader;

class CCatItem final : public ICatDisplayItem,
                       public ICatItemInfo,
                       public IMusicTagReceiver,
                       public IProfileItem,
                       public CUnknownStandAlone {
public:
    static constexpr int kMaxFieldChars = 255;
    static constexpr float kMinBpm = 40.0f;
    static constexpr float kMaxBpm = 250.0f;
    static constexpr LONG kDefaultRating = 3;
    // The owner text of the private tag frame (and Windows Media attribute) that carries the
    // embedded track presets.
    static constexpr const WCHAR* kPresetOwner = u"http://www.corvantide.com/trackpresets";

    // A file the item could not read (missing, no decoder, not decodable).
    static constexpr HRESULT kHrUnreadable = static_cast<HRESULT>(0x80040430u);

    // engine: the engine object (asked for the video module), may be NULL; catalog: may be NULL.
    CCatItem(IUnknown* engine, const CCVString& path, ICatItemCatalog* catalog = nullptr);

    DECLARE_CV_STANDALONE_IUNKNOWN

    // Items live side by side in the item pool (CCatItemPool.h).
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* p, size_t size);
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;

    // ICatDisplayItem
    int GetFieldText(unsigned long fieldId, CCVString* text) override;
    HRESULT SetFieldText(unsigned long fieldId, const CCVString& text) override;
    HRESULT GetId(unsigned long* catalogId) override;
    HRESULT QueryOption() override { return S_FALSE; }
    HRESULT GetDuration(INT64* microseconds) override;
    HRESULT GetThumbnail(LONG index, BYTE* buffer, unsigned long* size) override;
    HRESULT GetFlags(unsigned long* fileType) override;
    HRESULT GetMusicFileId(IMusicFileId* id) override;
    HRESULT GetKey(short* key, short* keyFlags) override;
    HRESULT SetKey(unsigned short key, short keyFlags) override;
    HRESULT HasTrackPresets() override { return m_hasTrackPresets ? S_OK : S_FALSE; }

    // ICatItemInfo (what a mix track reads)
    LONG GetCatalogId() const override { return m_catalogId.load(std::memory_order_relaxed); }
    void GetFileName(CCVString* out) const override;
    int GetBpm(float* bpm) const override;
    int GetMusicFileIdValue(CMusicFileId* out) const override;
    ULONGLONG GetSampleCount() const override;
    UINT GetSampleRate() const override;

    // IMusicTagReceiver: a tag reader's text goes into the field of the same id.
    void SetTagText(DWORD tagId, const CCVString& text) override;

    // Numeric sort value of a field: 1 for a numeric field, 0 otherwise.
    int GetSortValue(short fieldId, int* value);
    // The same, 0 for every id below 256.
    int GetNumericSortValue(short fieldId, int* value);
    // Key name of field 2560 or 2816 shifted by adjustment semitones; 0 without a key.
    int FormatKey(CCVString* text, short fieldId, float adjustment);
    // 1 when every word of the list (each 0-terminated, an empty word ends it; in lower case)
    // occurs in the search text: artist, album, title, genre name, year, path, comments,
    // label, user 1, user 2 and composer, "\n" between them, in lower case. The fields are
    // searched where they are, so nothing is built or kept for it.
    int MatchesWords(const WCHAR* words);

    // Reads format, length and tags of the file. FALSE (nothing changed) when the file is
    // missing; FALSE when neither a decoder nor the video module could open it.
    BOOL RefreshFromFile();
    // Whether the file is as the item last read or wrote it. 1 when it is (also when nothing
    // was noted yet), 0 when it changed, E_FAIL when it is missing or not a regular file.
    // time: the file's last-write time as given (only the whole seconds are compared, in
    // either direction: a file replaced by an older copy has changed too). time NULL: the
    // file's current stamp (see IsStampUnchanged).
    HRESULT IsFileUnchanged(const SYSTEMTIME* time);
    // 1 when current equals the noted stamp: the same second and, once a size was noted, the
    // same nanoseconds and size. 0 otherwise (also when current is older). 1 when nothing was
    // noted yet.
    HRESULT IsStampUnchanged(const CatalogFiles::FileStamp& current);
    // Opens a PCM reader on the file by extension. *reader (caller releases) on TRUE.
    BOOL OpenPcmReader(IPcmReader** reader, BOOL forAnalysis) override;
    void ApplyProfileResults(const CProfResults& results);

    // Writes the tags into the file (MP3 through the ID3 tag's atomic save; Windows Media
    // through its component). S_OK, S_FALSE (pending, retried later) or E_FAIL.
    HRESULT WriteTags(BOOL* fileRewritten);
    BOOL WriteWmaTags();
    // The preset blob embedded in the file (ID3 private frame or Windows Media attribute): E_FAIL
    // when there is none; S_FALSE when blob is NULL and there is one; S_OK with the bytes.
    HRESULT ReadEmbeddedPresetBlob(std::vector<BYTE>* blob);
    HRESULT ClearEmbeddedPresets(BOOL* fileRewritten);
    void ClearPendingUpdate();

    BOOL ComputeMusicFileId();
    bool VerifyMusicFileId();
    bool HasMusicFileId(const CMusicFileId& id) const;
    void TouchLastUpdated();

    // The catalog database's row exchange, each under the item's lock. WriteRow sets every
    // column the item holds (not the catalog id nor the default preset id); the thumbnail only
    // when the item has one that fits its column.
    // ReadRow takes the row's texts over (a row passed as an rvalue is emptied).
    void ReadRow(CatalogRow row);
    // TRUE when the thumbnail column was set.
    BOOL WriteRow(CatalogRow* row);

    // Accessors for the catalog and the analysis.
    void SetCatalogId(LONG id) { m_catalogId.store(id, std::memory_order_relaxed); }
    DWORD GetFileType() const;
    void SetFileType(DWORD type);
    void SetFormat(ULONGLONG sampleCount, UINT sampleRate);
    void SetBpm(float bpm);
    BOOL IsPresent() const { return m_present.load(std::memory_order_relaxed); }
    void SetPresent(BOOL present) { m_present.store(present, std::memory_order_relaxed); }
    BOOL GetPendingUpdate() const { return m_pendingUpdate; }
    void SetPendingUpdate(BOOL pending) { m_pendingUpdate = pending; }
    BOOL GetPendingDefaultMixClear() const { return m_pendingDefaultMixClear; }
    void SetHasTrackPresets(BOOL has) { m_hasTrackPresets = has; }
    void SetDeleteFileOnDestroy(BOOL del) { m_deleteFileOnDestroy = del; }
    const GUID& GetGlobalId() const { return m_globalId; }
    void SetGlobalId(const GUID& id);
    CSysTime GetDateAdded() const;
    void SetDateAdded(const SYSTEMTIME& time);
    CSysTime GetFileLastWritten() const;
    CatalogFiles::FileStamp GetFileStamp() const;
    // Replaces the embedded preset blob (the item takes ownership; NULL clears it).
    void SetEmbeddedPresetBlob(CRiffFile* blob);
    CRiffFile* GetEmbeddedPresetBlob() const { return m_pEmbeddedPresets; }
    // Appends a thumbnail (the item takes ownership).
    void AddThumbnail(CMemBlob* blob);
    LONG GetThumbnailCount() const;

    CCatItem(const CCatItem&) = delete;
    CCatItem& operator=(const CCatItem&) = delete;

protected:
    ~CCatItem() override;

private:
    // Texts most items leave empty, kept apart so that an item without them carries one
    // pointer (a library of 100,000 items is held in memory whole).
    struct ExtraTexts {
        CCVString comments, label, user1, user2, composer;
    };

    int GetFieldTextLocked(unsigned long fieldId, CCVString* text);
    HRESULT SetFieldTextLocked(unsigned long fieldId, const CCVString& text);
    void ParseKeyText(const CCVString& text);
    void ApplyResultsLocked(const CProfResults& results, bool withLength);
    HRESULT WriteMp3Tags(BOOL* fileRewritten);
    IPcmReader* CreateReaderFor(const CCVString& extension, bool* viaVideo);
    bool ReadFormatFrom(IPcmReader* reader);
    bool ReadVideoInfo();
    bool ReadWmaTags();
    IUnknown* QueryVideoEngine();
    CCVString GetPathCopy() const;
    // The extra text of field (the empty text without extras); the item's lock held.
    const CCVString& Extra(CCVString ExtraTexts::*field) const;
    // Sets it (an assignment: the characters are shared, not copied), making the extras only
    // for a text that is not empty.
    void SetExtra(CCVString ExtraTexts::*field, const CCVString& text);

    std::atomic<LONG> m_catalogId{-1};
    CCVString m_title;
    CCVString m_path;
    CCVString m_album;
    CCVString m_artist;
    CCVString m_genre;
    CCVString m_year;
    ULONGLONG m_sampleCount = 0;
    UINT m_sampleRate = 1;
    LONG m_beatCount = 0;
    CMusicFileId m_musicFileId;
    float m_bpm = 0.0f;
    CRiffFile* m_pEmbeddedPresets = nullptr;
    mutable CSingleThreadToken m_lock;
    BOOL m_pendingUpdate = FALSE;
    BOOL m_pendingDefaultMixClear = FALSE;
    std::vector<std::unique_ptr<CMemBlob>> m_thumbnails;
    // Read without the lock by the display lists' walks over every item; written under it.
    std::atomic<DWORD> m_fileType{0};
    // Set by the folder watcher and the clean-up while views read it.
    std::atomic<BOOL> m_present{TRUE};
    BOOL m_deleteFileOnDestroy = FALSE;
    // The file as last read or written (its time to the nanosecond and its size).
    CatalogFiles::FileStamp m_fileStamp;
    CSysTime m_lastUpdated;
    CSysTime m_dateAdded;
    LONG m_trackNumber = 0;
    LONG m_bitrate = 0;
    LONG m_rating = kDefaultRating;
    std::unique_ptr<ExtraTexts> m_extra;
    WORD m_key = 0;
    WORD m_keyFlags = 0;
    GUID m_globalId = GUID_NULL;
    BOOL m_hasTrackPresets = FALSE;

    IUnknown* m_engine;
    ICatItemCatalog* m_catalog;
};

// UTC calendar fields <-> seconds since 1970 (the database's date form). Unset gives 0 and 0
// gives unset.
INT64 SystemTimeToSeconds(const SYSTEMTIME& time);
SYSTEMTIME SecondsToSystemTime(INT64 seconds);
