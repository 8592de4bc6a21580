// The record sets of the library database: one per table, plus one for a single long result.
// Members start at zero (texts empty, dates 0, GUIDs zero, byte blocks empty); the exchange
// order is the tables' column order.
#pragma once

#include <vector>

#include "CRecordsetWrapper.h"

// The values of one [Catalog] row, copyable apart from the record set that reads them.
struct CatalogRow {
    LONG m_catalogId = 0;
    CCVString m_fileName;
    CCVString m_songTitle;
    CCVString m_artistName;
    CCVString m_albumName;
    CCVString m_genre;
    CCVString m_year;
    INT64 m_dateAdded = 0;
    INT64 m_lastUpdated = 0;
    LONG m_trackNumber = 0;
    CCVString m_comments;
    LONG m_bitrate = 0;
    LONG m_rating = 0;
    CCVString m_label;
    CCVString m_user1;
    CCVString m_user2;
    float m_bpm = 0.0f;
    LONG m_beatCount = 0;
    LONG m_key = 0;
    LONG m_keyFlags = 0;
    LONG m_defaultTrackPresetId = 0;
    GUID m_musicFileId = GUID_NULL;
    GUID m_catalogGlobalId = GUID_NULL;
    std::vector<BYTE> m_thumbnail;
    LONG m_fileType = 0;
    LONG m_sampleRate = 0;
    double m_sampleCount = 0.0;
    LONG m_pendingUpdate = 0;
    LONG m_pendingDefaultMixClear = 0;
    INT64 m_fileLastWritten = 0;
    CCVString m_composer;
    // The file's last-write nanoseconds and size as last read (-1: not known), beside
    // [File Last Written]; columns of this system's own.
    LONG m_fileLastWrittenNs = 0;
    INT64 m_fileSize = -1;
};

class CRecSetCatalog : public CRecordsetWrapper, public CatalogRow {
public:
    static constexpr int kFileNameChars = 512;
    static constexpr int kTextChars = 255;
    static constexpr size_t kThumbnailBytes = 65535;

    using CRecordsetWrapper::CRecordsetWrapper;
    const char* GetDefaultSQL() const override { return "[Catalog]"; }
    void DoFieldExchange(CFieldExchange& fx) override;
};

class CRecSetCategoryDefs : public CRecordsetWrapper {
public:
    using CRecordsetWrapper::CRecordsetWrapper;
    const char* GetDefaultSQL() const override { return "[Category Definitions]"; }
    void DoFieldExchange(CFieldExchange& fx) override;

    LONG m_categoryId = 0;
    GUID m_categoryGlobalId = GUID_NULL;
    CCVString m_categoryName;
    INT64 m_lastUpdated = 0;
};

class CRecSetCategoryMems : public CRecordsetWrapper {
public:
    using CRecordsetWrapper::CRecordsetWrapper;
    const char* GetDefaultSQL() const override { return "[Category Membership]"; }
    void DoFieldExchange(CFieldExchange& fx) override;

    LONG m_categoryMembershipId = 0;
    LONG m_catalogId = 0;
    GUID m_catalogGlobalId = GUID_NULL;
    LONG m_categoryId = 0;
};

class CRecSetTrackPresets : public CRecordsetWrapper {
public:
    static constexpr size_t kDataBytes = 65535;
    static constexpr size_t kFingerprintBytes = 5000;

    using CRecordsetWrapper::CRecordsetWrapper;
    const char* GetDefaultSQL() const override { return "[Track Presets]"; }
    void DoFieldExchange(CFieldExchange& fx) override;

    LONG m_trackPresetId = 0;
    LONG m_catalogId = 0;
    std::vector<BYTE> m_trackPresetData;
    std::vector<BYTE> m_smallFingerprint;
    CCVString m_trackPresetName;
    INT64 m_lastUpdated = 0;
    GUID m_trackPresetGlobalId = GUID_NULL;
    LONG m_syncRequired = 0;
};

class CRecSetProfWorkItems : public CRecordsetWrapper {
public:
    using CRecordsetWrapper::CRecordsetWrapper;
    const char* GetDefaultSQL() const override { return "[Profile Work Items]"; }
    void DoFieldExchange(CFieldExchange& fx) override;

    LONG m_workItemId = 0;
    CCVString m_action;
    LONG m_priority = 0;
    LONG m_catalogId = 0;
    LONG m_trackPresetId = 0;
    INT64 m_checkoutExpirationDate = 0;
};

class CRecSetMontPstDefs : public CRecordsetWrapper {
public:
    using CRecordsetWrapper::CRecordsetWrapper;
    const char* GetDefaultSQL() const override { return "[Montage Preset Definitions]"; }
    void DoFieldExchange(CFieldExchange& fx) override;

    LONG m_montagePresetId = 0;
    CCVString m_presetName;
    LONG m_styleId = 0;
    LONG m_transitionId = 0;
    float m_transitionLength = 0.0f;
    LONG m_flags = 0;
};

class CRecSetMontPstMems : public CRecordsetWrapper {
public:
    using CRecordsetWrapper::CRecordsetWrapper;
    const char* GetDefaultSQL() const override { return "[Montage Preset Membership]"; }
    void DoFieldExchange(CFieldExchange& fx) override;

    LONG m_montagePresetMembershipId = 0;
    LONG m_montagePresetId = 0;
    LONG m_catalogId = 0;
};

// One long column named [Result]; always opened with a statement of its own.
class CRecSetLongResult : public CRecordsetWrapper {
public:
    using CRecordsetWrapper::CRecordsetWrapper;
    const char* GetDefaultSQL() const override { return nullptr; }
    void DoFieldExchange(CFieldExchange& fx) override;

    LONG m_result = 0;
};
