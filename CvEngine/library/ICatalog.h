// The music library as the front end reaches it, and the small list interfaces its operations
// exchange. The engine's other parts reach the catalog object itself through IID_CCatalog
// (QueryCatalogInterface in CCatalog.h).
#pragma once

#include "CCVString.h"
#include "CatalogDbInterfaces.h"
#include "IProgressStatus.h"
#include "ITrackPlot.h"
#include "Unknown.h"

// {13372DFB-3DF3-4C6E-970F-F77E5365BBC7}
constexpr IID IID_ICatalog = {0x13372DFB, 0x3DF3, 0x4C6E, {0x97, 0x0F, 0xF7, 0x7E, 0x53, 0x65, 0xBB, 0xC7}};
// {6A4F7F5B-D605-4F1D-93A9-A17B8B0C2150}: answers the catalog object itself (AddRef'd).
constexpr IID IID_CCatalog = {0x6A4F7F5B, 0xD605, 0x4F1D, {0x93, 0xA9, 0xA1, 0x7B, 0x8B, 0x0C, 0x21, 0x50}};

// The built-in track presets, made from an item's analysis: they cannot be renamed, deleted or
// saved over. GetTrackPresetIds lists them after the item's stored presets.
enum : LONG {
    TRACKPRESET_BUILTIN_BEATMIX = -16,       // "Preset - Beatmix"
    TRACKPRESET_BUILTIN_SIMPLE = -15,        // "Preset - Simple"
    TRACKPRESET_BUILTIN_NO_TRANSITION = -14, // "Preset - No Transition"
};

// A list of texts (paths, playlist names).
class IBstrList {
public:
    virtual HRESULT Add(const CCVString& text) = 0;
    // S_OK with the text. Past the last a list answers S_FALSE or a failure, so readers walk
    // the list while the answer is S_OK.
    virtual HRESULT GetAt(LONG index, CCVString* text) = 0;

protected:
    ~IBstrList() = default;
};

class ICatalog : public IUnknown {
public:
    // Imports (forwarded to the importer).
    virtual HRESULT AddImportFile(const CCVString& path) = 0;
    virtual HRESULT AddSoundEffectImportFile(const CCVString& path) = 0;
    virtual HRESULT StartSoundEffectImport(IProgressStatus** progress) = 0;
    virtual HRESULT StartImport(ULONG categoryId, BOOL expandFolders, IProgressStatus** progress) = 0;
    virtual HRESULT ImportFolder(CCVString folder, ULONG categoryId, IProgressStatus** progress) = 0;
    virtual HRESULT ImportLibraryFile(const CCVString& path, IProgressStatus** progress) = 0;
    virtual HRESULT ImportFromITunes(IProgressStatus** progress, const CCVString& playlistName,
                                     BOOL playlistsAsCategories) = 0;
    virtual HRESULT GetITunesPlaylists(IBstrList* names) = 0;
    virtual HRESULT ExportLibraryFile(const CCVString& path, LONG format) = 0;
    // Always E_NOTIMPL (E_FAIL without an importer).
    virtual HRESULT Unsupported(LONG ignored) = 0;
    virtual HRESULT StartLibraryCleanUp(LONG reserved1, LONG reserved2, IProgressStatus** progress) = 0;
    // S_OK when at least one id was removed, else E_FAIL.
    virtual HRESULT RemoveItems(IItemIdList* ids, BOOL deleteMusicFiles) = 0;

    // Waveform overviews.
    virtual HRESULT GetTrackPlot(ULONG catalogId, ITrackPlot** plot) = 0;
    virtual HRESULT ReleaseTrackPlot(ITrackPlot* plot) = 0;
    virtual HRESULT RequestTrackPlot(ITrackPlot* plot) = 0;

    // Analysis cache location.
    virtual HRESULT GetProfileCacheSettings(CCVString* folder, BOOL* besideMusicFiles) = 0;
    virtual HRESULT SetProfileCacheSettings(const CCVString& folder, BOOL besideMusicFiles) = 0;
    virtual HRESULT GetDefaultProfileCacheFolder(CCVString* folder, BOOL* besideMusicFiles) = 0;

    // "Modify Music Files": S_OK when set, S_FALSE otherwise.
    virtual HRESULT GetModifyMusicFiles() = 0;
    virtual HRESULT SetModifyMusicFiles(BOOL modify) = 0;
    // S_OK when every pending file was written; S_FALSE when some paths were added to failed.
    virtual HRESULT WritePendingTagUpdates(IBstrList* failedFiles) = 0;
    virtual HRESULT ClearPendingTagUpdates(IBstrList* files) = 0;
    virtual HRESULT ClearItemPresets(IItemIdList* ids) = 0;

    // Folder watching (forwarded to the updater).
    virtual HRESULT GetWatchedFolders(IBstrList* folders) = 0;
    virtual HRESULT SetWatchedFolders(IBstrList* folders) = 0;
    virtual HRESULT GetAutoUpdateSettings(BOOL* enabled, LONG* updateInfo) = 0;
    virtual HRESULT SetAutoUpdateSettings(BOOL enabled, LONG updateInfo) = 0;

    // Track presets.
    virtual HRESULT GetTrackPresetIds(ULONG catalogId, IItemIdList* ids) = 0;
    virtual HRESULT GetDefaultTrackPresetId(ULONG catalogId, LONG* presetId) = 0;
    virtual HRESULT GetTrackPresetName(LONG presetId, CCVString* name) = 0;
    virtual HRESULT RenameTrackPreset(LONG presetId, const CCVString& name) = 0;
    virtual HRESULT DeleteTrackPreset(LONG presetId) = 0;
    virtual HRESULT SetDefaultTrackPresetId(ULONG catalogId, LONG presetId) = 0;

    // Montage presets.
    virtual HRESULT SaveMontagePreset(const CCVString& name, IItemIdList* items, LONG styleId, LONG transitionId,
                                      float transitionLength, LONG flags, LONG* presetId) = 0;
    virtual HRESULT LoadMontagePreset(LONG presetId, IItemIdList* items, LONG* styleId, LONG* transitionId,
                                      float* transitionLength, LONG* flags) = 0;
    virtual HRESULT GetMontagePresets(IIdBstrList* presets) = 0;

    // Always 0.
    virtual LONG Reserved() = 0;

protected:
    ~ICatalog() = default;
};
