// The importer's iTunes jobs: the whole iTunes library or one playlist taken into the library,
// optionally with each playlist as a category, and the list of playlists for the import dialog.
#include "CCatImporter.h"

#include "CCatalog.h"
#include "CCategoryManager.h"
#include "ITunesCatalogImporter.h"
#include "ITunesLocationMapper.h"
#include "ITunesParser.h"
#include "LibraryUiPost.h"

using namespace Corvantide;

HRESULT CCatImporter::ImportFromITunes(IProgressStatus** progress, const CCVString& playlistName,
                                       BOOL playlistsAsCategories)
{
    Job job;
    job.kind = JobKind::ITunes;
    job.playlist = playlistName;
    job.playlistsAsCategories = playlistsAsCategories != FALSE;
    return Enqueue(std::move(job), progress);
}

HRESULT CCatImporter::GetITunesPlaylists(IBstrList* names)
{
    return ListITunesPlaylists(names);
}

HRESULT CCatImporter::ListITunesPlaylists(IBstrList* names)
{
    if (names == nullptr)
        return E_POINTER;
    const iTunes::Parser parser;
    std::vector<iTunes::Playlist> playlists;
    parser.Playlists(&playlists);
    for (const iTunes::Playlist& playlist : playlists)
        names->Add(playlist.Name());
    return S_OK;
}

void CCatImporter::RunITunesImport(const Job& job, const std::atomic<bool>& cancel)
{
    CSmartPtr<CCategoryManager> manager;
    QueryCategoryManager(m_engine, &manager);
    if (m_catalog == nullptr || !manager) {
        m_progress->SetUserValue(kSomeFilesFailed);
        return;
    }
    m_progress->SetStatusText(CCVString(kImportingFromITunes));
    m_progress->SetProgress(0.0f);
    const iTunes::Parser parser;
    // No library file reads as iTunes not being installed: nothing is walked and the job
    // completes. A library file that cannot be read fails the job with the parser's reason.
    if (!parser.IsValid() && parser.GetStatus() != iTunes::Parser::kHrNoLibraryFile)
        m_progress->SetError(parser.GetStatus());
    ICategoryManager* categories = job.playlistsAsCategories ? manager.Get() : nullptr;
    // The file was written on another machine: its "Music Folder" stands for the folder the
    // music lives in here.
    iTunes::LocationMapper mapper(parser.GetMusicFolder(),
                                  iTunes::LocationMapper::FindLocalFolder(parser.GetLibraryFile()));
    if (job.playlist.IsEmpty()) {
        iTunes::CatalogImporter importer(m_catalog, parser.GetCounts(), m_progress.Get(), categories);
        importer.SetCancelFlag(&cancel);
        importer.SetLocationMapper(&mapper);
        importer.SetReport(m_progress.Get());
        // A cancel during the track pass ends the import before the playlist passes.
        if (parser.Tracks(importer) && parser.Playlists(importer))
            parser.PlaylistTracks(importer);
    } else {
        const iTunes::Playlist playlist = parser.GetPlaylist(job.playlist);
        iTunes::Parser::Counts counts;
        if (!playlist.IsEmpty()) {
            counts.tracks = playlist.Size();
            counts.playlists = 1;
        }
        iTunes::CatalogImporter importer(m_catalog, counts, m_progress.Get(), categories);
        importer.SetCancelFlag(&cancel);
        importer.SetLocationMapper(&mapper);
        importer.SetReport(m_progress.Get());
        parser.PlaylistTracks(importer, playlist);
    }
    LONG imported = 0;
    LONG notFound = 0;
    m_progress->GetTrackCounts(&imported, &notFound);
    CCVString summary;
    summary.Format(kITunesSummaryFormat, imported, notFound);
    m_progress->SetStatusText(summary);
    RefreshDefaultDisplay();
    PostEngineUiUpdate(m_engine, UIUPDATE_CATDISPLAY_CHANGED);
    PostEngineUiUpdate(m_engine, UIUPDATE_CATEGORIES_CHANGED);
}
