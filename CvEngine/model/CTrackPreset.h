// One stored track preset of a library item (one row of the library's track preset table): its
// ids, name, time of the last change, the settings blob (a RIFF form "CVDM" holding the chunks
// of one track) and the small fingerprint that lets a preset be aligned to another copy of the
// same music.
//
// The blob is made from a track by WriteTrack and read back into one by ReadTrack (the chunks
// of one track, CTrackInfoChunks, directly inside the form with no enclosing list). Beside the
// row's fields the preset has a flat record form (WriteRecord / ReadRecord) for
// moving a preset between processes and files, and CheckData, which tells whether the blob is
// a well-formed "CVDM" RIFF form before anyone reads a track from it. Record layout, all
// little-endian:
//   DWORD record size (this field included), WORD version (1),
//   LONG preset id, GUID global id (16 bytes: DWORD, WORD, WORD, 8 bytes),
//   LONG catalog id, DWORD name length in UTF-16 units, the units,
//   INT64 last updated, DWORD data size, the data, DWORD fingerprint size, the fingerprint,
//   LONG sync required.
// A reader takes the fields it knows and skips whatever a newer version adds before the
// record's end.
//
// Reference counted (count 1 at creation), held through CSmartPtr<CTrackPreset>. Not locked:
// one thread uses a preset at a time.
#pragma once

#include <cstddef>
#include <vector>

#include "CCVString.h"
#include "CSmartPtrTarget.h"
#include "Guid.h"
#include "WinTypes.h"

class CTrackInfo;

class CTrackPreset : public CSmartPtrTarget {
public:
    static constexpr WORD kRecordVersion = 1;
    // The sizes the library's table columns hold.
    static constexpr size_t kMaxNameChars = 255;
    static constexpr size_t kMaxDataBytes = 65535;
    static constexpr size_t kMaxFingerprintBytes = 5000;

    // The record or blob ends before the sizes inside it say.
    static constexpr HRESULT kHrTruncated = static_cast<HRESULT>(0x80040301u);
    // A name, blob or fingerprint larger than its column holds.
    static constexpr HRESULT kHrTooLarge = static_cast<HRESULT>(0x80040302u);
    // The track in the blob cannot be played (no style, no segment, or a primary track with
    // fewer than two anchors).
    static constexpr HRESULT kHrNotPlayable = static_cast<HRESULT>(0x80040305u);
    // A record version this reader does not know (0).
    static constexpr HRESULT kHrBadVersion = static_cast<HRESULT>(0x80040303u);
    // The blob is not a RIFF form "CVDM" or its chunk tree is broken.
    static constexpr HRESULT kHrBadBlob = static_cast<HRESULT>(0x80040304u);

    static constexpr DWORD kFormType = 0x4D445643u; // "CVDM"

    // Preset id 0, zero global id, catalog id -1, empty name, last updated 0, no data, no
    // fingerprint, sync required 0; reference count 1.
    CTrackPreset();
    ~CTrackPreset() override;

    LONG GetPresetId() const { return m_presetId; }
    void SetPresetId(LONG id) { m_presetId = id; }
    const GUID& GetGlobalId() const { return m_globalId; }
    void SetGlobalId(const GUID& id) { m_globalId = id; }
    LONG GetCatalogId() const { return m_catalogId; }
    void SetCatalogId(LONG id) { m_catalogId = id; }
    const CCVString& GetName() const { return m_name; }
    void SetName(const CCVString& name) { m_name = name; }
    // Seconds, as the library's date-time column stores them.
    INT64 GetLastUpdated() const { return m_lastUpdated; }
    void SetLastUpdated(INT64 seconds) { m_lastUpdated = seconds; }
    const std::vector<BYTE>& GetData() const { return m_data; }
    std::vector<BYTE>& GetData() { return m_data; }
    void SetData(std::vector<BYTE> data) { m_data = std::move(data); }
    const std::vector<BYTE>& GetSmallFingerprint() const { return m_smallFingerprint; }
    std::vector<BYTE>& GetSmallFingerprint() { return m_smallFingerprint; }
    void SetSmallFingerprint(std::vector<BYTE> fingerprint) { m_smallFingerprint = std::move(fingerprint); }
    LONG GetSyncRequired() const { return m_syncRequired; }
    void SetSyncRequired(LONG value) { m_syncRequired = value; }

    // S_OK when the blob is a RIFF form "CVDM" whose sizes fit the blob and whose chunk tree
    // indexes; S_FALSE when there is no blob; kHrTruncated, kHrTooLarge or kHrBadBlob otherwise.
    HRESULT CheckData() const;

    // Makes the blob from the track's chunks, the objects also directly in the form (as a
    // preset stores them). The caller stamps the track's modified time first when it wants one.
    // E_POINTER for NULL; kHrTooLarge when the blob would not fit its column; the chunk
    // writer's failure otherwise. On failure the blob is unchanged.
    HRESULT WriteTrack(const CTrackInfo* track);
    // Reads the blob's track into *track (the version worked out from the chunks). The blob is
    // checked first (CheckData) and read into a scratch track, so on any failure *track is
    // unchanged. S_OK; S_FALSE when there is no blob; E_POINTER for NULL; CheckData's failure;
    // the chunk reader's failure; kHrNotPlayable when the track read cannot be played.
    HRESULT ReadTrack(CTrackInfo* track) const;

    // Appends the record form to *out. E_POINTER for NULL; kHrTooLarge (nothing appended) when
    // the name, blob or fingerprint is larger than its column holds.
    HRESULT WriteRecord(std::vector<BYTE>* out) const;
    // Reads one record from the first size bytes of data; *used (when not NULL) = the record's
    // size. All or nothing: on failure the preset is unchanged. E_POINTER for NULL data with a
    // size; kHrTruncated when the bytes end before a size inside says; kHrTooLarge for a
    // count beyond its column's limit; kHrBadVersion for version 0.
    HRESULT ReadRecord(const BYTE* data, size_t size, size_t* used = nullptr);

    // TRUE when every field is equal.
    static BOOL IsEqual(const CTrackPreset& a, const CTrackPreset& b);

private:
    LONG m_presetId = 0;
    GUID m_globalId = GUID_NULL;
    LONG m_catalogId = -1;
    CCVString m_name;
    INT64 m_lastUpdated = 0;
    std::vector<BYTE> m_data;
    std::vector<BYTE> m_smallFingerprint;
    LONG m_syncRequired = 0;
};
