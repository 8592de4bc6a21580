/*
 * Sets the mix manager up, takes it down, and holds the lookups and small requests the rest of the
 * class relies on. Initialize makes the main play manager first, because the MIDI reset and the
 * first recalculation look it up, and sets m_ready last; ShutDown sets m_shutDown first, so ticks
 * stop before anything is torn down. Play managers live in m_playManagers and are found by role
 * through FindPlayManager. The catalog and the UI queue are asked of the outer unknown when
 * needed, and changes reach the front end as messages through Post.
 */
#include "CMixManager.h"

#include <algorithm>
#include <new>

#include "CCVFile.h"
#include "CCatalog.h"
#include "CEfxManager.h"
#include "CPlayItem.h"
#include "CPlayManager.h"
#include "CTrackInfo.h"
#include "CTrackTemplate.h"
#include "EngineFolders.h"
#include "IUiUpdateQueue.h"
#include "IVideoMix.h"
#include "MidiCommandTable.h"
#include "SettingsStore.h"

CMixManager::CMixManager(IUnknown* outer) : CUnknown(outer)
{
    std::fill(std::begin(m_overlaySlots), std::end(m_overlaySlots), -1);
    m_soloMute.SetStripCount(unsigned(kMinStrips));
    // The map shares this object's outer unknown, so its ordinary AddRef and Release count that
    // outer. The one reference kept here is therefore given back with NondelegatingRelease.
    m_masterMap = new CMasterBeatMap(GetOuterUnknown());
    m_effects = new CEfxManager();
    // What the effect manager does not answer itself is asked of the engine (a stand-alone
    // manager has no one to ask: the delegate would hold the manager itself).
    if (outer)
        m_effects->SetQueryDelegate(outer);
}

CMixManager::~CMixManager()
{
    // FinalRelease has released the parts; a manager deleted without it (never counted to 0)
    // still gives them back.
    if (m_masterMap)
        m_masterMap->NondelegatingRelease();
    // The effect manager is made without an outer unknown and has a count of its own, hence the
    // plain Release. After FinalRelease both pointers are null and these branches are skipped.
    if (m_effects)
        m_effects->Release();
    for (LONG i = 0; i < m_editCopies.GetCount(); ++i)
        m_editCopies[i]->Release();
}

HRESULT CMixManager::NondelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualGUID(riid, IID_CMixManager) || IsEqualGUID(riid, IID_IMixManager))
        return FinishQI(static_cast<IMixManager*>(this), ppv);
    // Keeps the play manager found for the length of the call. Its non-delegating QueryInterface
    // is used because the ordinary one goes to the outer unknown, whose routing would bring the
    // same id back here without end.
    CSmartPtr<CPlayManager> playManager;
    if (IsEqualGUID(riid, IID_IPlayManagerTransport)) {
        if (GetPreviewPlayManager(&playManager))
            return playManager->NondelegatingQueryInterface(riid, ppv);
    } else if (IsEqualGUID(riid, IID_IPlayManagerPerformance) || IsEqualGUID(riid, IID_IPlayManagerMain)) {
        if (GetMainPlayManager(&playManager))
            return playManager->NondelegatingQueryInterface(riid, ppv);
    } else if (IsEqualGUID(riid, IID_IMasterBeatMap) && m_masterMap) {
        return m_masterMap->NondelegatingQueryInterface(riid, ppv);
    } else if (IsEqualGUID(riid, IID_IEfxManager) && m_effects) {
        return m_effects->QueryInterface(riid, ppv);
    }
    // Also reached when the id was a play manager's but no such play manager exists, for example
    // before Initialize.
    return CUnknown::NondelegatingQueryInterface(riid, ppv);
}

void CMixManager::FinalRelease()
{
    CUnknown::FinalRelease();
    (void)ShutDown();
    if (m_masterMap) {
        m_masterMap->NondelegatingRelease();
        m_masterMap = nullptr;
    }
    if (m_effects) {
        m_effects->Release();
        m_effects = nullptr;
    }
    // The list is emptied before the references are dropped, so a lookup made while a play manager
    // is being released finds no entry instead of a dying one.
    const CVectorArray<PLAY_MANAGER_ENTRY> managers(m_playManagers);
    m_playManagers.RemoveAll();
    for (LONG i = 0; i < managers.GetCount(); ++i)
        managers[i].manager->NondelegatingRelease();
}

// ---------------------------------------------------------------------------------------------
// Start and stop

CPlayManager* CMixManager::CreatePlayManager(LONG role, float talkOverDb)
{
    auto* manager = new (std::nothrow) CPlayManager(GetOuterUnknown(), WORD(role), static_cast<IEfxCallback*>(this));
    if (manager == nullptr)
        return nullptr;
    manager->SetTalkOverLevel(talkOverDb);
    // The callback captures a bare this without a reference, so the play manager must not call it
    // once this object is gone.
    manager->SetMidiFeedback([](int command, int index, int value) { (void)SendMidiFeedback(command, index, value); });
    try {
        m_playManagers.Add(PLAY_MANAGER_ENTRY{manager, role});
    } catch (const std::bad_alloc&) {
        // The entry was not stored, so nothing else would ever stop or release this play manager.
        manager->Shutdown();
        manager->NondelegatingRelease();
        return nullptr;
    }
    // The global effect manager drives the stream's master chain.
    IEffectHost* host = nullptr;
    // GetEfxChain hands out a reference that is given back below. A stream without a chain, or one
    // the effect manager refuses, is still returned as usable.
    if (SUCCEEDED(manager->GetEfxChain(&host)) && host) {
        (void)m_effects->AddHost(host);
        host->Release();
    }
    return manager;
}

HRESULT CMixManager::Initialize()
{
    if (m_ready || m_shutDown)
        return S_FALSE;
    // The setting is in hundredths of a dB: the default 1200 becomes 12.0 dB.
    const DWORD talkOver = ReadSettingDword(kSettingTalkOver, kDefaultTalkOver);
    if (CreatePlayManager(kRoleMain, float(talkOver) / 100.0f) == nullptr)
        return E_OUTOFMEMORY;
    (void)ResetMidiFeedback();

    // An absent setting is read as 0xFFFFFFFF, which the cast turns into -1 for Load.
    const LONG defaultTransition = LONG(ReadSettingDword(kSettingDefaultTransition, DWORD(-1)));
    CCVString transitions;
    GetExeFolder(&transitions);
    CCVFile::AppendPath(transitions, CCVString(kTransitionsFile));
    // A missing or damaged file leaves the mix without templates; transitions are then not
    // offered.
    (void)m_transitions.Load(transitions, defaultTransition);

    m_showPerformed = ReadSettingBool(kSettingShowPerformed, false);

    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    CSmartPtr<IUiUpdateQueue> queue = QueryUiQueue();
    // Without a catalog or a queue the worker is not started and Initialize still succeeds, which
    // is why ShutDown asks IsRunning before Stop.
    if (catalog && queue) {
        CCVString folder;
        ::GetEngineDataFolder(&folder);
        // On failure m_ready stays FALSE, so ticks and recalculations remain off, while the main
        // play manager stays in the list for ShutDown to stop.
        const HRESULT hr = m_proxyFiles.Start(catalog.Get(), queue.Get(), folder);
        if (FAILED(hr))
            return hr;
    }

    m_autoSetBeatmixTempo = ReadSettingBool(kSettingAutoSetTempo, true);
    // Another engine on the same data folder owns the snapshot set: this one then records no
    // undo steps and leaves "Active Undo Filename" alone.
    CCVString dataFolder;
    ::GetEngineDataFolder(&dataFolder);
    (void)m_undo.Acquire(dataFolder);
    // Must come before the call below, since RecalculateMix does nothing while the manager is not
    // ready.
    m_ready = TRUE;
    RecalculateMix(FALSE, FALSE, kPlayFlagsOwn, nullptr);
    return S_OK;
}

HRESULT CMixManager::ShutDown()
{
    if (m_shutDown)
        return S_FALSE;
    // Set before the teardown, so that a second call, a tick or a recalculation arriving during it
    // does nothing.
    m_shutDown = TRUE;
    for (LONG i = 0; i < m_playManagers.GetCount(); ++i)
        m_playManagers[i].manager->Shutdown();
    m_tracks.ReleaseAll();
    m_previewTracks.ReleaseAll();
    // An edit copy holds the engine: one never given back would keep it alive.
    ReleaseEditCopies();
    if (m_workingTemplate) {
        m_workingTemplate->Release();
        m_workingTemplate = nullptr;
    }
    // The delegate is the engine, and holding it would keep the engine from reaching its final
    // release.
    if (m_effects)
        m_effects->SetQueryDelegate(nullptr);
    return m_proxyFiles.IsRunning() ? m_proxyFiles.Stop() : S_OK;
}

// ---------------------------------------------------------------------------------------------
// Internal operations

CSmartPtr<IUiUpdateQueue> CMixManager::QueryUiQueue()
{
    void* queue = nullptr;
    if (FAILED(GetOuterUnknown()->QueryInterface(IID_IUiUpdateQueue, &queue)) || queue == nullptr)
        return CSmartPtr<IUiUpdateQueue>();
    return CSmartPtr<IUiUpdateQueue>(static_cast<IUiUpdateQueue*>(queue));
}

void CMixManager::Post(LONG code, ULONG value)
{
    // Without a queue the message is dropped silently; callers are not told.
    if (CSmartPtr<IUiUpdateQueue> queue = QueryUiQueue())
        (void)queue->PostMessageW(code, value, UIUPDATE_COALESCE_PAIR);
}

BOOL CMixManager::FindPlayManager(LONG role, CSmartPtr<CPlayManager>* holder)
{
    if (holder == nullptr)
        return FALSE;
    // Emptied first, so a FALSE answer never leaves an earlier play manager in the holder.
    holder->Release();
    for (LONG i = 0; i < m_playManagers.GetCount(); ++i) {
        if (m_playManagers[i].role == role) {
            // This AddRef counts the outer unknown, not the play manager itself. A holder
            // therefore must not be used after RemovePreviewPlayManagers or FinalRelease has
            // dropped the list's own reference.
            m_playManagers[i].manager->AddRef();
            *holder = CSmartPtr<CPlayManager>(m_playManagers[i].manager);
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CMixManager::GetMainPlayManager(CSmartPtr<CPlayManager>* holder)
{
    return FindPlayManager(kRoleMain, holder);
}

BOOL CMixManager::GetPreviewPlayManager(CSmartPtr<CPlayManager>* holder)
{
    // TRUE does not tell which of the two was found; HasPreviewPlayManager answers that.
    return FindPlayManager(kRolePreview, holder) || GetMainPlayManager(holder);
}

LONGLONG CMixManager::GetMixLengthInternal()
{
    CSmartPtr<CPlayManager> main;
    return GetMainPlayManager(&main) ? main->GetLength() : 0;
}

BOOL CMixManager::IsPerformedIndex(LONG index) const
{
    return m_showPerformed && index >= 0 && ULONG(index) < m_performedCount ? TRUE : FALSE;
}

void CMixManager::PostMixChanged(BOOL modified)
{
    // Only sends messages: m_modified is left alone, unlike in SetModified.
    Post(UIUPDATE_MIX_CHANGED, 0);
    Post(UIUPDATE_MODIFIED, modified ? 1 : 0);
}

void CMixManager::SetModified(BOOL modified)
{
    m_modified = modified ? TRUE : FALSE;
    Post(UIUPDATE_MODIFIED, ULONG(m_modified));
}

void CMixManager::RemovePreviewPlayManagers()
{
    // Runs from the end because RemoveAt moves the later entries down.
    for (LONG i = m_playManagers.GetCount() - 1; i >= 0; --i) {
        if (m_playManagers[i].role != kRolePreview)
            continue;
        CPlayManager* manager = m_playManagers[i].manager;
        // The proxy files are given back by catalog id while the play manager still has its items,
        // so this comes before Shutdown.
        CVectorArray<CSmartPtr<CPlayItem>> items;
        manager->GetPlayItems(items);
        for (LONG k = 0; k < items.GetCount(); ++k)
            m_proxyFiles.RemoveTrack(items[k]->GetCatalogId());
        IEffectHost* host = nullptr;
        if (SUCCEEDED(manager->GetEfxChain(&host)) && host) {
            (void)m_effects->RemoveHost(host);
            host->Release();
        }
        manager->Shutdown();
        // The entry leaves the list before the release, so no lookup can return a freed play
        // manager.
        m_playManagers.RemoveAt(i);
        manager->NondelegatingRelease();
    }
    // Posted even when there was no preview stream to remove.
    Post(UIUPDATE_PREVIEW_STREAM_REMOVED, 0);
}

BOOL CMixManager::OnOutputsConfigured()
{
    RemovePreviewPlayManagers();
    Post(UIUPDATE_OUTPUTS_CONFIGURED, 0);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// The engine tick and recalculation

void CMixManager::UpdatePlayManagers()
{
    if (!m_ready || m_shutDown)
        return;
    for (LONG i = 0; i < m_playManagers.GetCount(); ++i)
        UpdatePlayManager(m_playManagers[i].manager);
    // Runs after the loop because the count follows the main stream's position, which has just
    // advanced.
    UpdatePerformedCount();
}

void CMixManager::ScheduleDeferredRecalc()
{
    // Each call restarts the countdown, so a run of edits ends in one undo step. With 5 ticks,
    // calls at tick 0 and tick 3 lead to a single recalculation at tick 8.
    m_deferredPending = TRUE;
    m_deferredCountdown = kDeferredRecalcTicks;
}

void CMixManager::TickDeferredRecalc()
{
    if (!m_ready || m_shutDown || m_deferredCountdown <= 0)
        return;
    if (--m_deferredCountdown == 0)
        FlushDeferredRecalc();
}

void CMixManager::FlushDeferredRecalc()
{
    // Cleared first, so a flush before saving or exporting also stops the countdown that would
    // have run it later.
    m_deferredCountdown = 0;
    if (m_deferredPending) {
        // Lets the overlays remember their places on the primary tracks before the recalculation
        // moves things.
        InvalidateMasterBeatMap();
        RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// Slots of the core

HRESULT CMixManager::GetShowPerformedTracks()
{
    return m_showPerformed ? S_OK : S_FALSE;
}

LONG CMixManager::HasPreviewPlayManager()
{
    // Counts entries instead of looking for the role: the main play manager is made first and is
    // not removed with the preview ones, so a second entry means a preview stream.
    return m_playManagers.GetCount() > 1 ? 1 : 0;
}

HRESULT CMixManager::HasMainPlayManager()
{
    CSmartPtr<CPlayManager> main;
    return GetMainPlayManager(&main) ? S_FALSE : E_FAIL;
}

HRESULT CMixManager::TouchPlayManagers()
{
    return S_OK;
}

HRESULT CMixManager::GetEngineDataFolder(CCVString* folder)
{
    if (folder == nullptr)
        return E_POINTER;
    ::GetEngineDataFolder(folder);
    return S_OK;
}

HRESULT CMixManager::GetStripCount(LONG* count)
{
    if (count == nullptr)
        return E_POINTER;
    *count = m_stripCount;
    return S_OK;
}

HRESULT CMixManager::SetStripCount(LONG count)
{
    // Out-of-range counts are corrected, not refused: 1 becomes 2 and 12 becomes 8. The solo and
    // mute state takes the corrected count before the tracks are laid out again.
    m_stripCount = std::clamp(count, kMinStrips, kMaxStrips);
    m_soloMute.SetStripCount(unsigned(m_stripCount));
    // A layout change saves nothing: the modified flag stays as it was.
    RecalculateMix(FALSE, TRUE, kPlayFlagsOwn, nullptr);
    // The count is in effect either way; a setting that could not be written is reported.
    return WriteSettingDword(kSettingStripCount, DWORD(m_stripCount)) == 0 ? S_OK : E_FAIL;
}

HRESULT CMixManager::GetVstDirectory(CCVString* folder)
{
    if (folder == nullptr)
        return E_POINTER;
    // The program folder is the answer when no directory has been set.
    CCVString program;
    GetExeFolder(&program);
    *folder = ReadSettingString(kSettingVstDirectory, program.GetText());
    return S_OK;
}

HRESULT CMixManager::SetVstDirectory(const CCVString& folder)
{
    // Written first, so a failure leaves the host and the front end with the old folder.
    if (WriteSettingString(kSettingVstDirectory, folder.GetText()) != 0)
        return E_FAIL;
    // The host rescans its plug-ins: the program folder's and the user's.
    CCVString program;
    GetExeFolder(&program);
    (void)m_effects->CallHost(kPluginFolderProgram, program.GetText());
    (void)m_effects->CallHost(kPluginFolderUser, folder.GetText());
    Post(UIUPDATE_VST_DIRECTORY, 0);
    return S_OK;
}

HRESULT CMixManager::ResetMidiFeedback()
{
    CSmartPtr<CPlayManager> main;
    // Only a check that the main stream exists; the messages below do not go through it.
    if (!GetMainPlayManager(&main))
        return E_FAIL;
    for (LONG stream : {1, 0}) {
        (void)SendMidiFeedback(MIDI_DISPLAY_STOP, stream, 0);
        (void)SendMidiFeedback(MIDI_DISPLAY_PLAY_PAUSE, stream, 0);
        (void)SendMidiFeedback(MIDI_DISPLAY_MIX_NOW, stream, 0);
    }
    for (LONG slot = 0; slot < kMidiOverlaySlots; ++slot)
        (void)SendMidiFeedback(MIDI_DISPLAY_OVERLAY_ACTIVE, slot, 0);
    (void)SendMidiFeedback(MIDI_DISPLAY_JOG_WHEEL, 0, 1);
    // Clears all 8 strips whatever m_stripCount is, so a surface shows nothing stale on strips the
    // timeline does not use.
    for (LONG strip = 0; strip < kMidiStrips; ++strip)
        (void)SendMidiFeedback(MIDI_DISPLAY_STRIP_PLAYING, strip, 0);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The library previewer's operations

HRESULT CMixManager::ClearPreviewList()
{
    if (m_previewTracks.GetCount() == 0)
        return S_FALSE;
    // The recalculation that follows lets the play lists drop the items of these tracks.
    m_previewTracks.ReleaseAll();
    RecalculateMix(FALSE, TRUE, kPlayFlagsOwn, nullptr);
    return S_OK;
}

HRESULT CMixManager::SetPreviewTrack(LONG id)
{
    // -1 stands for no track. Going from 7 to 9 adds 9, removes 7 and then wakes the worker once,
    // so it sees both changes together.
    if (id == m_previewTrack)
        return S_OK;
    // The proxy-file worker prepares the new item's file first.
    if (id != -1)
        m_proxyFiles.AddTrack(id);
    if (m_previewTrack != -1)
        m_proxyFiles.RemoveTrack(m_previewTrack);
    m_proxyFiles.Wake();
    m_previewTrack = id;
    return S_OK;
}
