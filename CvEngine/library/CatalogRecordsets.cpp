/*
 * Ties the members of each library record set to the columns of its table, one call per column,
 * with the bracketed column name, the member and, for texts and byte blocks, a size limit. The
 * exchange object passed in does the work, so these methods hold no SQL and no state of their own.
 * A column added to a table in CatalogSchema.cpp needs a member in the header and a call here, at
 * the same place in the order.
 */
#include "CatalogRecordsets.h"

void CRecSetCatalog::DoFieldExchange(CFieldExchange& fx)
{
    ExchangeLong(fx, "[Catalog ID]", m_catalogId);
    // The file name has a limit of its own, 512, against 255 for the other texts of the row.
    ExchangeText(fx, "[File Name]", m_fileName, kFileNameChars);
    ExchangeText(fx, "[Song Title]", m_songTitle, kTextChars);
    ExchangePooledText(fx, "[Artist Name]", m_artistName, kTextChars);
    ExchangePooledText(fx, "[Album Name]", m_albumName, kTextChars);
    ExchangePooledText(fx, "[Genre]", m_genre, kTextChars);
    ExchangePooledText(fx, "[Year]", m_year, kTextChars);
    ExchangeDate(fx, "[Date Added]", m_dateAdded);
    ExchangeDate(fx, "[Last Updated]", m_lastUpdated);
    ExchangeLong(fx, "[Track Number]", m_trackNumber);
    ExchangePooledText(fx, "[Comments]", m_comments, kTextChars);
    ExchangeLong(fx, "[Bitrate]", m_bitrate);
    ExchangeLong(fx, "[Rating]", m_rating);
    ExchangePooledText(fx, "[Label]", m_label, kTextChars);
    ExchangePooledText(fx, "[User 1]", m_user1, kTextChars);
    ExchangePooledText(fx, "[User 2]", m_user2, kTextChars);
    ExchangeSingle(fx, "[BPM]", m_bpm);
    ExchangeLong(fx, "[Beat Count]", m_beatCount);
    ExchangeLong(fx, "[Key]", m_key);
    ExchangeLong(fx, "[Key Flags]", m_keyFlags);
    ExchangeLong(fx, "[Default Track Preset ID]", m_defaultTrackPresetId);
    ExchangeGuid(fx, "[Music File ID]", m_musicFileId);
    ExchangeGuid(fx, "[Catalog Global ID]", m_catalogGlobalId);
    ExchangeBinary(fx, "[Thumbnail]", m_thumbnail, kThumbnailBytes);
    ExchangeLong(fx, "[File Type]", m_fileType);
    ExchangeLong(fx, "[Sample Rate]", m_sampleRate);
    // A double holds counts that a LONG cannot: 2,147,483,647 samples at 44,100 per second are
    // about 13.5 hours, while a double stays exact up to 2^53.
    ExchangeDouble(fx, "[Sample Count]", m_sampleCount);
    ExchangeLong(fx, "[Pending Update]", m_pendingUpdate);
    ExchangeLong(fx, "[Pending Default Mix Clear]", m_pendingDefaultMixClear);
    ExchangeDate(fx, "[File Last Written]", m_fileLastWritten);
    ExchangePooledText(fx, "[Composer]", m_composer, kTextChars);
    // Nanoseconds, then size, come last because ALTER TABLE can only append columns, so a new file
    // and an upgraded one end in the same order. Together with [File Last Written] they are the
    // three parts of a file stamp and have to come from the same reading of the file.
    ExchangeLong(fx, "[File Last Written Ns]", m_fileLastWrittenNs);
    ExchangeSize(fx, "[File Size]", m_fileSize);
}

void CRecSetCategoryDefs::DoFieldExchange(CFieldExchange& fx)
{
    ExchangeLong(fx, "[Category ID]", m_categoryId);
    ExchangeGuid(fx, "[Category Global ID]", m_categoryGlobalId);
    ExchangeText(fx, "[Category Name]", m_categoryName, 255);
    ExchangeDate(fx, "[Last Updated]", m_lastUpdated);
}

// The catalog item is kept twice, by the counter id of this database and by its GUID, so both have
// to name the same item.
void CRecSetCategoryMems::DoFieldExchange(CFieldExchange& fx)
{
    ExchangeLong(fx, "[Category Membership ID]", m_categoryMembershipId);
    ExchangeLong(fx, "[Catalog ID]", m_catalogId);
    ExchangeGuid(fx, "[Catalog Global ID]", m_catalogGlobalId);
    ExchangeLong(fx, "[Category ID]", m_categoryId);
}

void CRecSetTrackPresets::DoFieldExchange(CFieldExchange& fx)
{
    ExchangeLong(fx, "[Track Preset ID]", m_trackPresetId);
    ExchangeLong(fx, "[Catalog ID]", m_catalogId);
    ExchangeBinary(fx, "[Track Preset Data]", m_trackPresetData, kDataBytes);
    ExchangeBinary(fx, "[Small Fingerprint]", m_smallFingerprint, kFingerprintBytes);
    ExchangeText(fx, "[Track Preset Name]", m_trackPresetName, 255);
    ExchangeDate(fx, "[Last Updated]", m_lastUpdated);
    ExchangeGuid(fx, "[Track Preset Global ID]", m_trackPresetGlobalId);
    ExchangeLong(fx, "[Sync Required]", m_syncRequired);
}

void CRecSetProfWorkItems::DoFieldExchange(CFieldExchange& fx)
{
    ExchangeLong(fx, "[Work Item ID]", m_workItemId);
    ExchangeText(fx, "[Action]", m_action, 255);
    ExchangeLong(fx, "[Priority]", m_priority);
    ExchangeLong(fx, "[Catalog ID]", m_catalogId);
    ExchangeLong(fx, "[Track Preset ID]", m_trackPresetId);
    ExchangeDate(fx, "[Checkout Expiration Date]", m_checkoutExpirationDate);
}

void CRecSetMontPstDefs::DoFieldExchange(CFieldExchange& fx)
{
    ExchangeLong(fx, "[Montage Preset ID]", m_montagePresetId);
    ExchangeText(fx, "[Preset Name]", m_presetName, 255);
    ExchangeLong(fx, "[Style ID]", m_styleId);
    ExchangeLong(fx, "[Transition ID]", m_transitionId);
    ExchangeSingle(fx, "[Transition Length]", m_transitionLength);
    ExchangeLong(fx, "[Flags]", m_flags);
}

// Links a montage preset to a catalog item. No field holds a position, so rows of one preset can
// be put in order only by their ids.
void CRecSetMontPstMems::DoFieldExchange(CFieldExchange& fx)
{
    ExchangeLong(fx, "[Montage Preset Membership ID]", m_montagePresetMembershipId);
    ExchangeLong(fx, "[Montage Preset ID]", m_montagePresetId);
    ExchangeLong(fx, "[Catalog ID]", m_catalogId);
}

void CRecSetLongResult::DoFieldExchange(CFieldExchange& fx)
{
    // GetDefaultSQL returns null for this set, so the statement it is opened with has to name its
    // column, as in SELECT COUNT(*) AS [Result].
    ExchangeLong(fx, "[Result]", m_result);
}
