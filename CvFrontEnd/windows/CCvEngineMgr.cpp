/*
 * Stands between the front end and the engine: it starts and ends the engine, passes on its queued
 * messages, and turns requests from the windows into calls on the mix and the transport.
 * Interfaces are queried from m_engine for each call instead of being kept. m_entries maps the
 * entries a user sees to playlist indexes, leaving out sound-effect tracks; methods that take an
 * entry go through it, so it must be rebuilt whenever the playlist changes. The functions that
 * return a display text leave *text alone when they return FALSE.
 */
#include "CCvEngineMgr.h"

#include <QCursor>
#include <QGuiApplication>

#include <algorithm>

#include "EngineQuery.h"
#include "CCvEngineMain.h"
#include "CItemIdList.h"
#include "ClipboardBridge.h"
#include "CTrackInfo.h"
#include "CatFields.h"
#include "DialogFactory.h"
#include "ICatDisplayItemMgr.h"
#include "ICvEngineMgrCallback.h"
#include "IMixManager.h"
#include "IPlayManager.h"
#include "ITrackDisplayItem.h"
#include "IUiUpdateQueue.h"
#include "SettingsStore.h"
#include "StringTable.h"
#include "WaitCursor.h"
#include "seams/UiPrompts.h"
#include "UiUpdateMsg.h"
#include "seams/UrlOpener.h"

namespace {

using frontend::Query;
using frontend::ToQString;
using frontend::ToCv;

// A playlist entry with this flag is a sound-effect track attached to the track before it; the
// playlist does not list it as an entry of its own.
constexpr DWORD kEntrySoundEffect = 0x80000;
constexpr DWORD kStyleOverlay = 0x20000;
// Mix files up to this version were written by an earlier release and are converted on load.
// Version 0 is no mix file at all (a track list such as M3U): nothing was converted.
constexpr ULONG kLastOldPlaylistVersion = 0x60008;
constexpr ULONG kWarningEffectMissing = 0x1;
const WCHAR kShowVideoNoticeSetting[] = u"Show Video Bad Performance Dialog";

const WCHAR* Wide(const QString& text)
{
    // The pointer leads into the string's own buffer, so the string must stay alive and unchanged
    // while it is used. Callers pass named locals, not temporaries.
    return reinterpret_cast<const WCHAR*>(text.utf16());
}

}  // namespace

CCvEngineMgr::EngineFactory CCvEngineMgr::DefaultEngineFactory()
{
    return [] { return static_cast<ICvEngine*>(new CCvEngineMain()); };
}

CCvEngineMgr::CCvEngineMgr(IUiPrompts& prompts, IUrlOpener& urls, IDialogFactory& dialogs, EngineFactory factory)
    : m_prompts(prompts), m_urls(urls), m_dialogs(dialogs), m_factory(std::move(factory))
{
    // The notice is on unless the setting holds 0; a missing setting reads as 1.
    m_showVideoNotice = ReadSettingDword(kShowVideoNoticeSetting, 1) != 0;
}

CCvEngineMgr::~CCvEngineMgr()
{
    // The engine is shut down while the reference is still held, and only then released.
    if (m_engine)
        (void)m_engine->ShutDown();
    m_engine.Release();
}

BOOL CCvEngineMgr::CreateEngine(HWND frame, int* errorMessageId, BOOL logging)
{
    if (errorMessageId)
        *errorMessageId = 0;
    // A second call returns the earlier result and makes no new engine. After a failed start
    // m_engine is null again, so the next call makes a fresh attempt.
    if (m_engine)
        return m_created;
    // An empty factory, or one that returns null, ends in the same failure path as an engine that
    // does not initialize.
    m_engine = CSmartPtr<ICvEngine>(m_factory ? m_factory() : nullptr);
    // The video module is not built: the engine runs without video.
    if (m_engine && SUCCEEDED(m_engine->Initialize(frame, nullptr, logging))) {
        m_created = TRUE;
        return TRUE;
    }
    // An engine that did not start is shut down and released, so no later call reaches it.
    if (m_engine)
        (void)m_engine->ShutDown();
    m_engine.Release();
    if (errorMessageId)
        *errorMessageId = IDS_ENGINE_CONFIG_ERROR;
    return FALSE;
}

void CCvEngineMgr::UpdateEngine()
{
    if (m_engine)
        (void)m_engine->UpdateEngine();
}

CSmartPtr<IMixManager> CCvEngineMgr::QueryMix() const
{
    return Query<IMixManager>(m_engine.Get(), IID_IMixManager);
}

void CCvEngineMgr::ProcessUiUpdates()
{
    auto view = Query<ICatDisplayItemMgr>(m_engine.Get(), IID_ICatDisplayItemMgr);
    auto queue = Query<IUiUpdateQueue>(view.Get(), IID_IUiUpdateQueue);
    if (!queue)
        return;
    LONG code = 0;
    ULONG value = 0;
    // Empties the whole queue in one call. GetMessageW has to return exactly S_OK; any other
    // result, even a success code, ends the loop.
    while (queue->GetMessageW(&code, &value) == S_OK) {
        // The entry list is rebuilt before the callback hears of the change, so a window that asks
        // for entries from within OnUiUpdate gets the new ones.
        if (code == UIUPDATE_MIX_CHANGED || code == UIUPDATE_PERFORMED_CHANGED)
            RebuildEntryList();
        NotifyCallback(code, value);
        switch (code) {
        case UIUPDATE_PROXY_READY:
            if (auto mix = QueryMix())
                (void)mix->Refresh();
            break;
        case UIUPDATE_PROFILE_READY:
            if (auto mix = QueryMix())
                (void)mix->RefreshCatalogItemAnalysis(static_cast<LONG>(value));
            break;
        case UIUPDATE_CATITEM_COMMITTED:
            if (auto mix = QueryMix())
                (void)mix->RefreshCatalogItemTempo(static_cast<LONG>(value));
            break;
        case UIUPDATE_MARKPLAY_END:
            if (auto mix = QueryMix())
                (void)mix->PauseAfterLastTrack();
            break;
        case UIUPDATE_MODIFIED:
            // The callback hears of this twice: as a raw message through OnUiUpdate above, and
            // here as a plain yes or no.
            if (m_callback)
                m_callback->SetModified(value != 0);
            break;
        case UIUPDATE_VIDEO_SLOW:
            ShowVideoPerformanceNotice();
            break;
        case UIUPDATE_VIDEO_UNAVAILABLE:
            if (!m_videoUnavailableShown) {
                // Set before the box opens, because a modal box may run an event loop that leads
                // back here, and a second message would then open a second box.
                m_videoUnavailableShown = true;
                (void)m_prompts.MessageBox(m_promptParent, FrontEndString(IDS_VIDEO_UNAVAILABLE),
                                           FrontEndString(IDS_APP_NAME), PromptButtons::Ok, PromptIcon::Warning);
            }
            break;
        default:
            break;
        }
    }
}

void CCvEngineMgr::NotifyCallback(LONG code, ULONG value)
{
    if (m_callback)
        m_callback->OnUiUpdate(code, value);
}

void CCvEngineMgr::BroadcastZoomChanged()
{
    NotifyCallback(UIUPDATE_ZOOMCHANGED, 0);
}

void CCvEngineMgr::ShowVideoPerformanceNotice()
{
    if (!m_showVideoNotice)
        return;
    auto mix = QueryMix();
    // While a preview play manager exists the notice is skipped, not used up; a later message can
    // still show it.
    if (!mix || mix->HasPreviewPlayManager() != 0)
        return;
    const DialogResult result = m_dialogs.Run(kDialogVideoBadPerformance, m_promptParent, {});
    if (result.button == static_cast<int>(PromptAnswer::Ok))
        (void)m_urls.OpenUrl(FrontEndString(IDS_VIDEO_PERFORMANCE_URL));
    // The check box counts whichever button closed the dialog. The setting covers later runs, the
    // member the rest of this one.
    if (result.values.value(QStringLiteral("dontShowAgain")).toBool()) {
        (void)WriteSettingDword(kShowVideoNoticeSetting, 0);
        m_showVideoNotice = false;
    }
}

HRESULT CCvEngineMgr::OpenPlayList(const QString& path, BOOL append)
{
    if (!m_engine)
        return E_FAIL;
    ULONG version = 0;
    ULONG warnings = 0;
    HRESULT hr;
    {
        // The inner scope puts the normal cursor back before any message box below appears.
        WaitCursor wait;
        hr = m_engine->OpenPlayList(ToCv(path), append, &version, &warnings);
    }
    // Success codes other than S_OK are treated as failure too, and the name and the cursor then
    // stay as they were.
    if (hr != S_OK)
        return E_FAIL;
    if (!append && m_callback)
        m_callback->SetPlayListName(path);
    if (auto transport = Query<IPlayManager>(m_engine.Get(), IID_IPlayManagerTransport))
        (void)transport->SetCursor(0, TRUE);
    HRESULT result = S_OK;
    // 0x60008 still counts as old, 0x60009 does not. An old file takes this branch even when it is
    // appended; then no question is asked, and the warning about missing effects is not shown
    // either.
    if (version != 0 && version <= kLastOldPlaylistVersion) {
        if (!append && m_prompts.MessageBox(m_promptParent, FrontEndString(IDS_OLD_PLAYLIST_VERSION),
                                            FrontEndString(IDS_APP_NAME), PromptButtons::YesNo,
                                            PromptIcon::Question) == PromptAnswer::Yes)
            result = 1;
    } else if (warnings & kWarningEffectMissing) {
        (void)m_prompts.MessageBox(m_promptParent, FrontEndString(IDS_EFFECTS_UNAVAILABLE),
                                   FrontEndString(IDS_APP_NAME), PromptButtons::Ok, PromptIcon::Information);
    }
    return result;
}

BOOL CCvEngineMgr::SavePlayList(const QString& path, BOOL copyMusicFiles)
{
    HRESULT hr = E_FAIL;
    if (m_engine) {
        WaitCursor wait;
        // A null path differs from an empty one here: it goes to the engine as a default
        // CCVString, and after a successful save the callback's playlist name is left as it is.
        hr = m_engine->SavePlayList(path.isNull() ? CCVString() : ToCv(path), copyMusicFiles);
    }
    if (SUCCEEDED(hr)) {
        if (m_callback && !path.isNull())
            m_callback->SetPlayListName(path);
        return TRUE;
    }
    (void)m_prompts.MessageBox(m_promptParent, FrontEndString(IDS_SAVE_PLAYLIST_FAILED), FrontEndString(IDS_APP_NAME),
                               PromptButtons::Ok, PromptIcon::Warning);
    return FALSE;
}

BOOL CCvEngineMgr::RecoverPreviousSession()
{
    if (!m_engine)
        return FALSE;
    WaitCursor wait;
    return SUCCEEDED(m_engine->RecoverPreviousSession());
}

void CCvEngineMgr::NewPlayList()
{
    if (!m_engine)
        return;
    (void)m_engine->ClearPlayList();
    // The null string tells the callback that the playlist has no name.
    if (m_callback)
        m_callback->SetPlayListName(QString());
    if (auto transport = Query<IPlayManager>(m_engine.Get(), IID_IPlayManagerTransport))
        (void)transport->SetCursor(0, TRUE);
}

BOOL CCvEngineMgr::IsMixEmpty()
{
    auto mix = QueryMix();
    LONG count = 0;
    // A missing mix or a failed count also reads as empty.
    return !mix || FAILED(mix->GetTotalTrackCount(&count)) || count == 0;
}

void CCvEngineMgr::RebuildEntryList()
{
    // Cleared first, so without a mix there are no entries rather than stale ones.
    m_entries.clear();
    auto mix = QueryMix();
    if (!mix)
        return;
    LONG trackId = 0;
    DWORD flags = 0;
    LONG value = 0;
    for (LONG index = 0; SUCCEEDED(mix->GetPlaylistEntry(index, &trackId, &flags, &value)); ++index) {
        // With a track at 0, its sound effect at 1 and another track at 2, the list becomes {0,
        // 2}: entry 1 is playlist index 2.
        if (!(flags & kEntrySoundEffect))
            m_entries.push_back(index);
    }
}

HRESULT CCvEngineMgr::GetEntryCount(LONG* count) const
{
    if (count == nullptr)
        return E_POINTER;
    *count = static_cast<LONG>(m_entries.size());
    return S_OK;
}

HRESULT CCvEngineMgr::GetEntryTrackIndex(LONG entry, LONG* playlistIndex) const
{
    if (playlistIndex == nullptr)
        return E_POINTER;
    // The sign is tested before the cast, as a negative entry would turn into a huge unsigned
    // number.
    if (entry < 0 || static_cast<size_t>(entry) >= m_entries.size())
        return E_FAIL;
    *playlistIndex = m_entries[static_cast<size_t>(entry)];
    return S_OK;
}

HRESULT CCvEngineMgr::GetEntryTrack(LONG entry, CTrackInfo** track)
{
    LONG index = 0;
    auto mix = QueryMix();
    if (!mix || FAILED(GetEntryTrackIndex(entry, &index)))
        return E_FAIL;
    return mix->GetPlaylistTrack(index, track);
}

HRESULT CCvEngineMgr::GetEntrySpan(LONG entry, LONGLONG* start, LONGLONG* end, LONG* trackId, LONG* catalogId)
{
    LONG index = 0;
    auto mix = QueryMix();
    if (!mix || FAILED(GetEntryTrackIndex(entry, &index)))
        return E_FAIL;
    return mix->GetTrackSpan(index, start, end, trackId, catalogId);
}

// Gives the playlist index to insert at, so that new tracks land before the entry. With entries
// {0, 2}, entry 1 gives 2, behind the first track's sound effect, which thus stays next to its
// track. An entry outside the list, negative ones included, means the end: the mix's track count,
// or 0 if that can't be read.
LONG CCvEngineMgr::PositionOfEntry(LONG entry, IMixManager& mix) const
{
    LONG index = 0;
    if (SUCCEEDED(GetEntryTrackIndex(entry, &index)))
        return index;
    LONG count = 0;
    return SUCCEEDED(mix.GetTrackCount(&count)) ? count : 0;
}

HRESULT CCvEngineMgr::InsertFilesAtEntry(IBstrList* paths, LONG entry)
{
    auto mix = QueryMix();
    return mix ? mix->InsertFiles(paths, PositionOfEntry(entry, *mix)) : E_FAIL;
}

HRESULT CCvEngineMgr::InsertItemsAtEntry(IItemIdList* catalogIds, LONG entry)
{
    auto mix = QueryMix();
    return mix ? mix->InsertCatalogItems(catalogIds, PositionOfEntry(entry, *mix)) : E_FAIL;
}

HRESULT CCvEngineMgr::PasteTracksAtEntry(LONG entry)
{
    auto mix = QueryMix();
    if (!mix)
        return E_FAIL;
    // Tracks copied in another instance reach the engine's clipboard first.
    ClipboardBridge::ForApplication().BeforeEnginePaste();
    // The position is worked out after the clipboard step, right before it is used.
    return mix->PasteTracks(PositionOfEntry(entry, *mix));
}

HRESULT CCvEngineMgr::MoveTracksToEntry(IItemIdList* trackIds, LONG entry)
{
    auto mix = QueryMix();
    if (!mix || trackIds == nullptr)
        return E_FAIL;
    // The move works on a copy, so the caller's list is not extended with the sound-effect tracks.
    CItemIdList moved;
    LONG id = 0;
    for (LONG i = 0; trackIds->GetAt(i, &id) == S_OK; ++i) {
        (void)moved.Add(id);
        // A sound-effect track right after the moved track goes with it.
        LONG entryId = 0;
        DWORD flags = 0;
        LONG value = 0;
        // Finds the moved track by its id, then looks at the next index only. With ids 5, 9 and 7,
        // where 9 is a sound effect, moving 5 sends {5, 9}. Left behind, 9 would follow some other
        // track.
        for (LONG index = 0; SUCCEEDED(mix->GetPlaylistEntry(index, &entryId, &flags, &value)); ++index) {
            if (entryId != id)
                continue;
            if (SUCCEEDED(mix->GetPlaylistEntry(index + 1, &entryId, &flags, &value)) && (flags & kEntrySoundEffect))
                (void)moved.Add(entryId);
            break;
        }
    }
    // The target index refers to the playlist as it is before the move.
    return mix->MoveTracks(&moved, PositionOfEntry(entry, *mix));
}

HRESULT CCvEngineMgr::SelectTrack(LONG trackId)
{
    auto mix = QueryMix();
    return mix ? mix->SetCurrentTrack(trackId, FALSE, TRUE) : E_FAIL;
}

HRESULT CCvEngineMgr::CueTransition(LONG trackId)
{
    auto mix = QueryMix();
    auto transport = Query<IPlayManager>(m_engine.Get(), IID_IPlayManagerTransport);
    if (!mix || !transport)
        return E_FAIL;
    CTrackInfo* track = nullptr;
    if (FAILED(mix->FindTrack(trackId, &track, FALSE)) || track == nullptr)
        return E_FAIL;
    // Releases the track on each of the returns below.
    CSmartPtr<CTrackInfo> held(track);
    LONGLONG source = 0;
    LONGLONG mixTime = 0;
    // The start of the outro anchor is a time within the track's source, while the cursor needs
    // mix time, hence the conversion. The first step that fails decides the result, and the cursor
    // then does not move.
    HRESULT hr = held->GetOutroAnchorRange(&source, nullptr);
    if (SUCCEEDED(hr))
        hr = held->SourceToMixTime(source, &mixTime);
    if (SUCCEEDED(hr))
        hr = transport->SetCursor(mixTime, TRUE);
    return hr;
}

HRESULT CCvEngineMgr::ApplyTransition(IItemIdList* trackIds, LONG transitionIndex)
{
    auto mix = QueryMix();
    return mix ? mix->ApplyTransition(trackIds, transitionIndex) : E_FAIL;
}

BOOL CCvEngineMgr::GetTransitionName(LONG index, QString* text)
{
    auto mix = QueryMix();
    CCVString name;
    // Only S_OK counts as a name here; S_FALSE gives FALSE.
    if (!mix || text == nullptr || mix->GetTransitionName(index, &name) != S_OK)
        return FALSE;
    *text = ToQString(name);
    return TRUE;
}

BOOL CCvEngineMgr::GetSoundEffectName(LONG index, QString* text)
{
    auto mix = QueryMix();
    CCVString name;
    LONG catalogId = 0;
    if (!mix || text == nullptr || mix->GetSoundEffect(index, &name, &catalogId) != S_OK)
        return FALSE;
    *text = ToQString(name);
    return TRUE;
}

BOOL CCvEngineMgr::GetTrackSoundEffectName(LONG primaryTrackId, QString* text)
{
    auto mix = QueryMix();
    CCVString name;
    LONG catalogId = 0;
    // Any success code is accepted here, unlike in the lookup by index above.
    if (!mix || text == nullptr || FAILED(mix->GetTrackSoundEffect(primaryTrackId, &name, &catalogId)))
        return FALSE;
    *text = ToQString(name);
    return TRUE;
}

BOOL CCvEngineMgr::SetSoundEffectByIndex(IItemIdList* primaryTrackIds, LONG index)
{
    auto mix = QueryMix();
    if (!mix)
        return FALSE;
    LONG catalogId = -1;
    // Index -1 skips the lookup and passes catalog id -1 on. For other indexes only the catalog id
    // is used; the name is fetched because the call returns both.
    if (index != -1) {
        CCVString name;
        if (FAILED(mix->GetSoundEffect(index, &name, &catalogId)))
            return FALSE;
    }
    (void)mix->SetTrackSoundEffect(primaryTrackIds, catalogId);
    // Setting effects can add or remove playlist tracks and so shift the indexes. The list is
    // rebuilt at once instead of waiting for the queued message, so the next call by entry is
    // right.
    RebuildEntryList();
    return TRUE;
}

HRESULT CCvEngineMgr::SetSoundEffectItem(IItemIdList* primaryTrackIds, LONG catalogId)
{
    auto mix = QueryMix();
    if (!mix)
        return E_FAIL;
    const HRESULT hr = mix->SetTrackSoundEffect(primaryTrackIds, catalogId);
    // Done even after a failure, so that the entries match whatever the playlist now holds.
    RebuildEntryList();
    return hr;
}

BOOL CCvEngineMgr::GetTrackKeyName(LONG trackId, short notation, QString* text)
{
    auto mix = QueryMix();
    CCVString name;
    if (!mix || text == nullptr || FAILED(mix->GetTrackKeyName(trackId, notation, &name)))
        return FALSE;
    *text = ToQString(name);
    return TRUE;
}

BOOL CCvEngineMgr::GetCatalogFieldText(ULONG catalogId, short fieldId, QString* text)
{
    auto view = Query<ICatDisplayItemMgr>(m_engine.Get(), IID_ICatDisplayItemMgr);
    ICatDisplayItem* item = nullptr;
    if (!view || text == nullptr || FAILED(view->GetItemById(catalogId, &item)) || item == nullptr)
        return FALSE;
    CSmartPtr<ICatDisplayItem> held(item);
    CCVString field;
    // This call returns a truth value, not an HRESULT: zero means failure here, where S_OK would
    // also be zero.
    if (!held->GetFieldText(static_cast<unsigned long>(fieldId), &field))
        return FALSE;
    *text = ToQString(field);
    return TRUE;
}

namespace {

// The number and, for an overlay, its letter ("3", "3b"); false for a sound-effect track.
bool ListingNumber(CTrackInfo& track, DWORD style, QString* number)
{
    if (style & kEntrySoundEffect)
        return false;
    LONG primary = 0;
    LONG overlay = 0;
    (void)track.GetPlayOrderNumbers(&primary, &overlay);
    *number = QString::number(primary);
    if (style & kStyleOverlay) {
        const QString letters = FrontEndString(IDS_OVERLAY_LETTERS);
        // The overlay number is a zero-based position among the letters: with "abc", 1 gives "b".
        // Numbers beyond the last letter reuse it, so 9 gives "c".
        const qsizetype at = std::clamp<qsizetype>(overlay, 0, letters.size() - 1);
        *number += letters.mid(at, 1);
    }
    return true;
}

}  // namespace

BOOL CCvEngineMgr::GetTrackTitle(LONG trackId, QString* text)
{
    auto mix = QueryMix();
    CTrackInfo* found = nullptr;
    if (!mix || text == nullptr || FAILED(mix->FindTrack(trackId, &found, FALSE)) || found == nullptr)
        return FALSE;
    CSmartPtr<CTrackInfo> track(found);
    LONG catalogId = 0;
    (void)track->GetCatalogId(&catalogId);
    QString title;
    QString artist;
    (void)GetCatalogFieldText(static_cast<ULONG>(catalogId), CATFIELD_SONG_TITLE, &title);
    (void)GetCatalogFieldText(static_cast<ULONG>(catalogId), CATFIELD_ARTIST_NAME, &artist);
    // Quotes at either end are removed independently. The size test keeps a title from vanishing:
    // two quotes alone lose the first, and the remaining one stays.
    if (title.size() > 1 && title.startsWith(QLatin1Char('"')))
        title.remove(0, 1);
    if (title.size() > 1 && title.endsWith(QLatin1Char('"')))
        title.chop(1);
    if (artist.isEmpty())
        artist = FrontEndString(IDS_UNKNOWN_ARTIST);
    DWORD style = 0;
    (void)track->GetStyleFlags(&style);
    // A sound effect has no number of its own in the listing, so its title stands alone, without
    // number or artist.
    if (style & kEntrySoundEffect) {
        *text = title;
        return TRUE;
    }
    LONG primary = 0;
    LONG overlay = 0;
    (void)track->GetPlayOrderNumbers(&primary, &overlay);
    if (style & kStyleOverlay) {
        QString number;
        (void)ListingNumber(*track, style, &number);
        // Cuts the digits off to get the letter: for "12b" and primary 12 the first two characters
        // go and "b" remains. This keeps the choice of letter in ListingNumber.
        const QString letter = number.mid(QString::number(primary).size());
        *text = FrontEndFormat(IDS_OVERLAY_TITLE_FORMAT, int(primary), Wide(letter), Wide(title), Wide(artist));
    } else {
        *text = FrontEndFormat(IDS_TRACK_TITLE_FORMAT, int(primary), Wide(title), Wide(artist));
    }
    return TRUE;
}

BOOL CCvEngineMgr::GetTrackNumberText(LONG trackId, QString* text)
{
    auto mix = QueryMix();
    CTrackInfo* found = nullptr;
    if (!mix || text == nullptr || FAILED(mix->FindTrack(trackId, &found, FALSE)) || found == nullptr)
        return FALSE;
    CSmartPtr<CTrackInfo> track(found);
    DWORD style = 0;
    (void)track->GetStyleFlags(&style);
    // For a sound-effect track this is FALSE, and the text is not touched.
    return ListingNumber(*track, style, text) ? TRUE : FALSE;
}

BOOL CCvEngineMgr::GetTrackTempoText(LONG trackId, QString* text)
{
    auto mix = QueryMix();
    CTrackInfo* found = nullptr;
    if (!mix || text == nullptr || FAILED(mix->FindTrack(trackId, &found, FALSE)) || found == nullptr)
        return FALSE;
    CSmartPtr<CTrackInfo> track(found);
    TRACKINFO_SETTINGS settings{};
    // The structure is zeroed and its size filled in before the call, so that GetSettings can tell
    // which layout it was given.
    settings.size = sizeof(settings);
    if (FAILED(track->GetSettings(&settings)))
        return FALSE;
    if (settings.analysisApplied != 0) {
        const double effective = settings.effectiveTempo;
        const double own = settings.tempo;
        // Either value at zero means there is no usable ratio, and the test also prevents a
        // division by zero.
        if (effective == 0 || own == 0)
            return TRUE;  // the text is left as it was
        // A track of tempo 80 played at 90 gives 112.5 percent. The format depends on the
        // effective tempo, not on this percentage: 90 is below 100, so IDS_TEMPO_FORMAT_SLOW is
        // used even though the track is sped up.
        const double percent = effective / own * 100.0;
        *text = FrontEndFormat(effective < 100 ? IDS_TEMPO_FORMAT_SLOW : IDS_TEMPO_FORMAT, effective, percent);
        return TRUE;
    }
    *text = FrontEndString(IDS_SCANNING);
    LONG catalogId = 0;
    (void)track->GetCatalogId(&catalogId);
    auto view = Query<ICatDisplayItemMgr>(m_engine.Get(), IID_ICatDisplayItemMgr);
    ICatDisplayItem* item = nullptr;
    if (view && SUCCEEDED(view->GetItemById(static_cast<ULONG>(catalogId), &item)) && item != nullptr) {
        CSmartPtr<ICatDisplayItem> held(item);
        unsigned long fileType = 0;
        // A catalog item whose lowest flag bit is clear gets the no-tempo text instead of the
        // scanning text. If the item or its flags can't be read, the scanning text stays.
        if (SUCCEEDED(held->GetFlags(&fileType)) && !(fileType & 1))
            *text = FrontEndString(IDS_NO_TEMPO);
    }
    return TRUE;
}

BOOL CCvEngineMgr::GetEntryTransitionText(LONG entry, QString* text, LONG* value)
{
    auto mix = QueryMix();
    LONG index = 0;
    if (!mix || text == nullptr || FAILED(GetEntryTrackIndex(entry, &index)))
        return FALSE;
    LONG trackId = 0;
    DWORD flags = 0;
    LONG entryValue = 0;
    // The transition is looked up by track id, so the index is first turned into one; the flags
    // and the entry's value are not used here.
    if (FAILED(mix->GetPlaylistEntry(index, &trackId, &flags, &entryValue)))
        return FALSE;
    CCVString name;
    LONG introMode = 0;
    LONG transitionValue = 0;
    const HRESULT hr = mix->GetTrackTransition(trackId, &name, &introMode, &transitionValue);
    // Filled in before the result is tested, so the caller gets a value even when the function
    // then returns FALSE.
    if (value)
        *value = transitionValue;
    if (hr == S_OK) {
        *text = ToQString(name);
        return TRUE;
    }
    // S_FALSE is a transition without a name, so a text is picked from its values. A nonzero
    // transition value means a pause and takes precedence; otherwise the intro mode chooses
    // between the beat-mix text and the simple one.
    if (hr == S_FALSE) {
        if (transitionValue != 0)
            *text = FrontEndString(IDS_TRANSITION_PAUSE);
        else
            *text = FrontEndString(introMode != 0 ? IDS_TRANSITION_BEATMIX_CUSTOM : IDS_TRANSITION_SIMPLE_CUSTOM);
        return TRUE;
    }
    return FALSE;
}
