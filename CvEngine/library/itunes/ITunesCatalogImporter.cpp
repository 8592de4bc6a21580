/*
 * Turns the callbacks of a parser walk into catalog items, category members, report counts and
 * progress. Track and PlaylistTrack both lead to AddTrack, which finds the file, adds it or
 * recognises it, and returns false once a cancel is requested, ending the walk. Playlist picks the
 * category that the following tracks belong to, so it has to come before them. Catalog ids gather
 * in m_ids until FileCollected hands them over, at the next playlist or on destruction.
 */
#include "ITunesCatalogImporter.h"

#include <algorithm>
#include <climits>

#include "CCVFile.h"
#include "CCatalog.h"
#include "CImportProgress.h"
#include "CatFields.h"
#include "ICategoryManager.h"
#include "ITunesCategoryList.h"
#include "ITunesLocationMapper.h"

namespace Corvantide::iTunes {

namespace {

// The largest bit rate (kilobits per second) the item's field holds once stored in bits.
constexpr int kMaxBitRateKbps = INT_MAX / 1000;

// An empty text is skipped, so the item keeps whatever the field already holds.
void SetText(ICatDisplayItem* item, DWORD field, const CCVString& text)
{
    if (!text.IsEmpty())
        item->SetFieldText(field, text);
}

// Zero and negative values count as absent and leave the field alone. Others are passed on as
// decimal text.
void SetNumber(ICatDisplayItem* item, DWORD field, int value)
{
    if (value <= 0)
        return;
    CCVString text;
    text.Format(u"%d", value);
    item->SetFieldText(field, text);
}

} // namespace

CatalogImporter::CatalogImporter(CCatalog* catalog, Parser::Counts counts, IProgressStatus* progress,
                                 ICategoryManager* categories)
    : m_catalog(catalog), m_expected(counts), m_progress(progress), m_categories(categories)
{
}

CatalogImporter::~CatalogImporter()
{
    // No further Playlist call follows the last playlist, so its ids are filed here.
    FileCollected();
}

bool CatalogImporter::LibraryRating(int iTunesRating, LONG* rating)
{
    if (iTunesRating <= 0 || rating == nullptr)
        return false;
    // Adding half a star before the division rounds to the nearest: 50 gives 60 / 20 = 3, 49 gives
    // 59 / 20 = 2. Values so near INT_MAX that the addition would overflow are divided directly.
    // The clamp lifts a rating of 5, which rounds to 0, to 1 star.
    const int stars = iTunesRating >= INT_MAX - kITunesPerStar / 2 ? INT_MAX / kITunesPerStar
                                                                   : (iTunesRating + kITunesPerStar / 2) / kITunesPerStar;
    *rating = std::clamp<LONG>(LONG(stars), kLibraryRatingMin, kLibraryRatingMax);
    return true;
}

bool CatalogImporter::Cancelled() const
{
    // Only S_OK counts as a request, so another success code such as S_FALSE does not stop the
    // import.
    return (m_cancel != nullptr && m_cancel->load()) ||
           (m_progress != nullptr && m_progress->IsCancelRequested() == S_OK);
}

void CatalogImporter::FileCollected()
{
    if (m_categories != nullptr && m_categoryId != 0 && !m_ids->m_ids.empty())
        m_categories->AddItemsToCategory(m_ids.get(), m_categoryId);
    // Cleared even when nothing could be filed, so ids never carry over into the next playlist's
    // category.
    m_ids->m_ids.clear();
}

void CatalogImporter::SetFields(ICatDisplayItem* item, const iTunes::Track& track)
{
    SetText(item, CATFIELD_SONG_TITLE, track.Name());
    SetText(item, CATFIELD_ALBUM_NAME, track.Album());
    SetText(item, CATFIELD_ARTIST_NAME, track.Artist());
    SetNumber(item, CATFIELD_YEAR, track.Year());
    SetText(item, CATFIELD_GENRE, track.Genre());
    SetText(item, CATFIELD_COMMENTS, track.Description());
    item->SetFieldText(CATFIELD_USER1, CCVString(kFromITunes));
    SetNumber(item, CATFIELD_TRACK_NUMBER, track.TrackNumber());
    // A rate above 2147483 would overflow an int once multiplied by 1000, so it is left out.
    if (track.BitRate() <= kMaxBitRateKbps)
        SetNumber(item, CATFIELD_BITRATE, track.BitRate());
    LONG rating = 0;
    if (LibraryRating(track.Rating(), &rating))
        SetNumber(item, CATFIELD_RATING, int(rating));
    SetText(item, CATFIELD_COMPOSER, track.Composer());
    SetNumber(item, CATFIELD_BPM, track.BPM());
}

bool CatalogImporter::AddTrack(const iTunes::Track& track)
{
    CCVString path;
    if (m_mapper != nullptr) {
        path = m_mapper->Map(track);
    } else {
        path = track.Filename();
        path.StripQuotes();
        // From here on an empty path means that no file was found, with or without a mapper.
        if (!CCVFile::Exists(path, TRUE))
            path.Empty();
    }
    // Counts repeats of a track too, since the expected total includes a track once for every
    // playlist entry.
    ++m_count;
    // Streams and other tracks without a file location are neither imported nor missing.
    const bool counts = m_report != nullptr && !track.Location().IsEmpty() && m_counted.insert(track.Id()).second;
    bool inLibrary = false;
    if (m_catalog != nullptr && !path.IsEmpty()) {
        CCatItem* item = nullptr;
        // The item found comes with a reference that has to be released.
        if (m_catalog->FindItemByFileName(path, &item)) {
            m_ids->Add(item->GetCatalogId());
            item->Release();
            inLibrary = true;
        } else {
            const HRESULT hr = m_catalog->AddFileWithReason(path, &item, FALSE, FALSE, FALSE);
            if (SUCCEEDED(hr)) {
                // The id is read while the reference is still held, because the item may not be
                // used after Release.
                const LONG catalogId = item->GetCatalogId();
                SetFields(item, track);
                item->Release();
                m_catalog->CommitItem(ULONG(catalogId));
                m_ids->Add(catalogId);
                inLibrary = true;
            } else if (counts) {
                // Reported only when the track is counted for the first time, so a track in
                // several playlists does not list its failure again.
                m_report->AddFailure(path, hr);
                m_report->SetUserValue(CCatalog::kImportFailedValue);
            }
        }
    }
    // A file that was found but could not be added is already reported as a failure and counts
    // neither as imported nor as not found.
    if (counts && (inLibrary || path.IsEmpty()))
        m_report->CountTrack(inLibrary);
    if (m_progress != nullptr) {
        CCVString status;
        status.Format(kImportingFormat, (path.IsEmpty() ? track.Location() : path).GetText());
        m_progress->SetStatusText(status);
        // At least 1, so an empty library does not divide by zero. With 10 tracks and 30 playlist
        // entries, the tenth call shows 0.25.
        const int32_t expected = std::max<int32_t>(m_expected.tracks + m_expected.playlistTracks, 1);
        m_progress->SetProgress(std::min(1.0f, float(m_count) / float(expected)));
    }
    // Ids matter only to a playlist's category.
    if (m_categoryId == 0)
        m_ids->m_ids.clear();
    return !Cancelled();
}

bool CatalogImporter::Track(const iTunes::Track& track)
{
    return AddTrack(track);
}

bool CatalogImporter::PlaylistTrack(const iTunes::Playlist&, const iTunes::Track& track)
{
    return AddTrack(track);
}

bool CatalogImporter::Playlist(const iTunes::Playlist& playlist)
{
    // Has to run before m_categoryId changes, or the previous playlist's tracks would land in the
    // new category.
    FileCollected();
    if (m_categories != nullptr) {
        const CCVString name = playlist.Name();
        CategoryList list(name);
        ULONG categoryId = 0;
        if (SUCCEEDED(m_categories->GetCategoryList(&list, nullptr)))
            categoryId = list.GetFoundId();
        // A category is created only when the list has none of that name. If that fails the id
        // stays 0: the tracks are still imported but filed nowhere.
        if (categoryId == 0 && FAILED(m_categories->CreateCategory(name, &categoryId)))
            categoryId = 0;
        m_categoryId = categoryId;
    }
    return !Cancelled();
}

} // namespace Corvantide::iTunes
