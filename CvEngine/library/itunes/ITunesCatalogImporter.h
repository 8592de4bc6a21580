// The library side of the iTunes import: a Parser::Callback that adds each track whose file
// exists to the catalog with its iTunes fields and, with a category manager, files the tracks
// of each playlist into the category named after it.
//
// A track's file is looked for through a LocationMapper when one is set (an iTunes library
// from another machine names files where they were there); without one, at its location read
// as a local path. A track already in the library is left as it is (only filed into the
// current playlist's category). Each track (by its id) counts once in the report: imported
// (its file is in the library now) or not found; a file that is there but cannot be added is
// listed with its reason. A new item's fields are saved at once (CCatalog::CommitItem): the row the catalog
// wrote when it added the file does not hold them, and the analysis, whose results would save
// the item again, may have finished before they were set or may never run for the file.
//
// Runs on the import worker; the catalog and the category manager are used through their own
// locks. The ids of the current playlist's category are filed when the next playlist starts
// and when the importer is destroyed.
#pragma once

#include <atomic>
#include <memory>
#include <set>

#include "CItemIdList.h"
#include "ITunesParser.h"
#include "IProgressStatus.h"

class CCatalog;
class CImportProgress;
class ICatDisplayItem;
class ICategoryManager;

namespace Corvantide::iTunes {

class CatalogImporter final : public Parser::Callback {
public:
    static constexpr const WCHAR* kFromITunes = u"From iTunes";
    static constexpr const WCHAR* kImportingFormat = u"Importing: %s";
    // The library's rating scale: 1 to 5 stars, 3 (CCatItem::kDefaultRating) for an item nobody
    // rated. iTunes counts 20 per star.
    static constexpr LONG kLibraryRatingMin = 1;
    static constexpr LONG kLibraryRatingMax = 5;
    static constexpr int kITunesPerStar = 20;

    // counts: the tracks and playlists the walks will hand over (the progress is tracks handled
    // / (counts.tracks + counts.playlistTracks), never past 1). categories NULL: playlists do
    // not become categories.
    CatalogImporter(CCatalog* catalog, Parser::Counts counts, IProgressStatus* progress, ICategoryManager* categories);
    // Files the ids collected for the current playlist's category.
    ~CatalogImporter() override;

    // Besides the progress object's cancel request, the walk also ends when *cancel is raised
    // (the catalog's shut-down). NULL: none.
    void SetCancelFlag(const std::atomic<bool>* cancel) { m_cancel = cancel; }
    // Where tracks' files are looked for (not owned; NULL: at their locations only).
    void SetLocationMapper(class LocationMapper* mapper) { m_mapper = mapper; }
    // Where the counts and the files that failed go (not owned; may be NULL).
    void SetReport(CImportProgress* report) { m_report = report; }

    bool Track(const iTunes::Track& track) override;
    bool Playlist(const iTunes::Playlist& playlist) override;
    bool PlaylistTrack(const iTunes::Playlist& playlist, const iTunes::Track& track) override;

    // The library rating of an iTunes rating (0-100, nearest star): false for 0 (unrated), when
    // the item keeps the library's default; values past either end are clamped.
    static bool LibraryRating(int iTunesRating, LONG* rating);

    CatalogImporter(const CatalogImporter&) = delete;
    CatalogImporter& operator=(const CatalogImporter&) = delete;

private:
    bool AddTrack(const iTunes::Track& track);
    void SetFields(ICatDisplayItem* item, const iTunes::Track& track);
    void FileCollected();
    bool Cancelled() const;

    CCatalog* m_catalog;
    Parser::Counts m_expected;
    IProgressStatus* m_progress;
    ICategoryManager* m_categories;
    ULONG m_categoryId = 0;
    std::shared_ptr<CItemIdList> m_ids = std::make_shared<CItemIdList>();
    int m_count = 0;
    const std::atomic<bool>* m_cancel = nullptr;
    LocationMapper* m_mapper = nullptr;
    CImportProgress* m_report = nullptr;
    std::set<int> m_counted; // track ids already counted in the report
};

} // namespace Corvantide::iTunes
