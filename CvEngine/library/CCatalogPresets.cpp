// The catalog's track presets (stored in the database and embedded in music files) and
// montage presets.
#include "CCatalog.h"

#include <cstring>

#include "CRiffFile.h"
#include "CTrackInfo.h"
#include "CTrackPreset.h"
#include "IArchive.h"
#include "ITrackAnalysisResult.h"
#include "IUiUpdateQueue.h"
#include "RiffTypes.h"
#include "SystemTime.h"

namespace {

// A preset block nests as form TKPB, one TKPL list, and in it one TKPT list per preset. Each TKPT
// holds TKPP (data) and TKPN (name), plus TKPD for the default preset. BuildPresetBlock and
// ImportEmbeddedPresets must agree on this layout.
constexpr DWORD kFormPresetBlock = CvFourCC("TKPB");
constexpr DWORD kListPresets = CvFourCC("TKPL");
constexpr DWORD kListPreset = CvFourCC("TKPT");
constexpr DWORD kChunkPresetData = CvFourCC("TKPP");
constexpr DWORD kChunkPresetName = CvFourCC("TKPN");
constexpr DWORD kChunkPresetDefault = CvFourCC("TKPD");

SYSTEMTIME NowUtc()
{
    SYSTEMTIME now {};
    GetSystemTime(&now);
    return now;
}

INT64 NowSeconds()
{
    return SystemTimeToSeconds(NowUtc());
}

// -1, 0 or 1 as a is before, equal to or after b.
int CompareTimes(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    // Ordered from year down to millisecond, so the first field that differs decides: 1 March
    // against 28 February of the same year stops at the month, 3 against 2, and gives 1.
    // wDayOfWeek is left out, as the date already fixes it.
    const WORD fa[] = {a.wYear, a.wMonth, a.wDay, a.wHour, a.wMinute, a.wSecond, a.wMilliseconds};
    const WORD fb[] = {b.wYear, b.wMonth, b.wDay, b.wHour, b.wMinute, b.wSecond, b.wMilliseconds};
    for (size_t i = 0; i < std::size(fa); ++i) {
        if (fa[i] != fb[i])
            return fa[i] < fb[i] ? -1 : 1;
    }
    return 0;
}

// The bytes of child n of the current list.
bool ReadChild(CRiffFile& riff, int n, std::vector<BYTE>* bytes)
{
    IArchive* archive = nullptr;
    DWORD size = 0;
    if (!riff.OpenChunk(n, &archive, &size) || archive == nullptr)
        return false;
    bytes->resize(size);
    UINT read = 0;
    // An empty chunk counts as read without a call to Read, while a short read is a failure. The
    // result is kept in ok so that the chunk is closed either way before returning.
    const bool ok = size == 0 || (archive->Read(bytes->data(), size, &read) && read == size);
    riff.CloseChunk();
    return ok;
}

// Writes one whole chunk into the current list. The result of Write is not looked at here; a
// failed write is picked up through HasWriteFailed after the chunk is closed.
bool WriteChunk(CRiffFile& riff, DWORD id, const void* data, UINT size)
{
    IArchive* archive = nullptr;
    if (!riff.CreateChunk(id, &archive) || archive == nullptr)
        return false;
    if (size != 0)
        archive->Write(data, size);
    riff.CloseChunk();
    return !riff.HasWriteFailed();
}

// UTF-16LE units ending with a 0 unit.
std::vector<BYTE> EncodeName(const CCVString& name)
{
    std::vector<BYTE> bytes;
    for (int i = 0; i < name.GetLength(); ++i) {
        // Low byte first, whatever the machine's byte order: "Ab" becomes 41 00 62 00 00 00, six
        // bytes with the closing unit.
        bytes.push_back(BYTE(name.GetAt(i) & 0xFF));
        bytes.push_back(BYTE(name.GetAt(i) >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

CCVString DecodeName(const std::vector<BYTE>& bytes)
{
    std::u16string text;
    // Reads whole pairs only, so an odd last byte is ignored. A name without a closing 0 unit ends
    // with the data, and an empty chunk gives an empty name.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = char16_t(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return CCVString(std::u16string_view(text));
}

// A playable track read from a preset blob, or FALSE.
BOOL ReadPresetTrack(const std::vector<BYTE>& blob, CTrackInfo* track)
{
    CTrackPreset preset;
    preset.SetData(blob);
    return preset.ReadTrack(track) == S_OK && track->IsPlayable() ? TRUE : FALSE;
}

} // namespace

// Stores the track's settings as a named preset of the item whose catalog id the track carries.
// *presetId is written only when the save succeeded. The caller's track is changed too, as it gets
// the new modified time.
HRESULT CCatalog::SaveTrackPreset(const CCVString& name, CTrackInfo* track, LONG* presetId, BOOL rebuildPresetBlock)
{
    if (track == nullptr)
        return E_POINTER;
    // Stamped before WriteTrack, so that the blob carries the time by which
    // ApplyDefaultTrackPreset chooses between the stored and the embedded preset.
    track->SetModifiedTime(NowUtc());
    CTrackPreset blob;
    if (FAILED(blob.WriteTrack(track)))
        return E_FAIL;
    const LONG catalogId = track->GetCatalogIdValue();
    CCatItemPtr item = GetItem(ULONG(catalogId));
    if (!item)
        return E_FAIL;
    LONG newId = 0;
    const BOOL saved = m_db.SaveNamedTrackPreset(name, catalogId, blob.GetData(), NowSeconds(), &newId);
    if (saved) {
        if (presetId != nullptr)
            *presetId = newId;
        LONG current = 0;
        // The first preset saved for an item becomes its default; later ones leave an existing
        // default alone. A stored default id of 0 counts as none.
        if (!m_db.GetDefaultTrackPresetId(&current, catalogId) || current == 0)
            m_db.SetDefaultTrackPresetId(catalogId, newId);
    }
    if (rebuildPresetBlock)
        PresetBlockStep(catalogId);
    NotifyItemPresetsChanged(item.Get());
    // A preset that could not be stored is reported: the user would lose the settings.
    return saved ? S_OK : E_FAIL;
}

// Replaces the data of an existing preset. The row is found by presetId alone; the track's catalog
// id serves only to find the item to check and notify. Name and default are not touched here.
HRESULT CCatalog::OverwriteTrackPreset(CTrackInfo* track, LONG presetId)
{
    if (track == nullptr)
        return E_POINTER;
    track->SetModifiedTime(NowUtc());
    CTrackPreset blob;
    if (FAILED(blob.WriteTrack(track)))
        return E_FAIL;
    CCatItemPtr item = GetItem(ULONG(track->GetCatalogIdValue()));
    if (!item)
        return E_FAIL;
    const BOOL saved = m_db.SaveTrackPresetData(blob.GetData(), presetId, NowSeconds());
    PresetBlockStep(track->GetCatalogIdValue());
    NotifyItemPresetsChanged(item.Get());
    return saved ? S_OK : E_FAIL;
}

// Reads the blob into a scratch track first, so a blob that cannot be read or is not playable
// leaves the caller's track as it was.
BOOL CCatalog::ApplyStoredPreset(CTrackInfo* track, CCatItem* item, const std::vector<BYTE>& blob)
{
    CTrackInfo stored;
    CMusicFileId fileId;
    item->GetMusicFileIdValue(&fileId);
    if (!ReadPresetTrack(blob, &stored))
        return FALSE;
    // The settings are tied to the item's present file id, not to the one that may have come with
    // the blob.
    stored.SetMusicFileId(fileId);
    return SUCCEEDED(track->ApplySettingsFrom(&stored)) ? TRUE : FALSE;
}

BOOL CCatalog::ApplyTrackPreset(CTrackInfo* track, LONG presetId)
{
    if (track == nullptr)
        return FALSE;
    CCatItemPtr item = GetItem(ULONG(track->GetCatalogIdValue()));
    if (!item)
        return FALSE;
    // These three ids have no stored data: their settings are made from the catalog item and, when
    // there are any, its analysis results.
    if (presetId == kPresetBeatmix || presetId == kPresetSimple || presetId == kPresetNoTransition) {
        track->InitFromCatalogItem(item.Get());
        CProfResults results;
        if (GetProfileResults(item.Get(), &results)) {
            // Beatmix passes simple FALSE and anchors TRUE, simple passes TRUE and TRUE, no
            // transition passes TRUE and FALSE.
            const BOOL simple = presetId != kPresetBeatmix;
            const BOOL anchors = presetId != kPresetNoTransition;
            track->ApplyAnalysis(CProfResultsTrackAnalysis(results), simple, anchors);
        }
        return FALSE;
    }
    std::vector<BYTE> blob;
    if (!m_db.LoadTrackPresetData(&blob, presetId))
        return FALSE;
    return ApplyStoredPreset(track, item.Get(), blob);
}

// The name is looked up among the presets of the track's own item, since the catalog id goes into
// the query as well.
BOOL CCatalog::ApplyTrackPresetByName(CTrackInfo* track, const CCVString& name)
{
    if (track == nullptr)
        return FALSE;
    CCatItemPtr item = GetItem(ULONG(track->GetCatalogIdValue()));
    if (!item)
        return FALSE;
    std::vector<BYTE> blob;
    if (!m_db.LoadTrackPresetByName(name, item->GetCatalogId(), &blob))
        return FALSE;
    return ApplyStoredPreset(track, item.Get(), blob);
}

// Builds one candidate from the database and one from the music file, applies the better one to
// the track, then adds the analysis. The result tells only whether a preset was applied, not
// whether analysis was found.
BOOL CCatalog::ApplyDefaultTrackPreset(CTrackInfo* track)
{
    if (track == nullptr)
        return FALSE;
    CCatItemPtr item = GetItem(ULONG(track->GetCatalogIdValue()));
    if (!item)
        return FALSE;
    const LONG catalogId = item->GetCatalogId();
    LONG defaultId = 0;
    if (!m_db.GetDefaultTrackPresetId(&defaultId, catalogId))
        defaultId = 0;
    CMusicFileId fileId;
    item->GetMusicFileIdValue(&fileId);

    CTrackInfo fromDatabase;
    // ApplyTrackPreset finds its item through the track's catalog id, so the scratch track needs
    // it before the call. The result of that call is not used: IsPlayable below decides whether
    // this candidate counts.
    fromDatabase.SetCatalogId(catalogId);
    ApplyTrackPreset(&fromDatabase, defaultId);
    fromDatabase.SetMusicFileId(fileId);
    const bool databasePlayable = fromDatabase.IsPlayable() != FALSE;

    CTrackInfo fromFile;
    bool filePlayable = false;
    std::vector<BYTE> embedded;
    if (item->ReadEmbeddedPresetBlob(&embedded) == S_OK && ReadPresetTrack(embedded, &fromFile)) {
        fromFile.SetMusicFileId(fileId);
        filePlayable = true;
    }

    const CTrackInfo* chosen = nullptr;
    // With both playable, the embedded preset wins only when it is strictly newer. Equal times,
    // down to the millisecond, keep the database one.
    if (databasePlayable && filePlayable)
        chosen = CompareTimes(fromFile.GetModifiedTime(), fromDatabase.GetModifiedTime()) > 0 ? &fromFile : &fromDatabase;
    else if (databasePlayable)
        chosen = &fromDatabase;
    else if (filePlayable)
        chosen = &fromFile;
    const BOOL applied = chosen != nullptr && SUCCEEDED(track->ApplySettingsFrom(chosen)) ? TRUE : FALSE;

    // Runs even when no preset was chosen, so an item without presets still gets its analysis,
    // with the same flags as the beatmix preset.
    CProfResults results;
    if (GetProfileResults(item.Get(), &results))
        track->ApplyAnalysis(CProfResultsTrackAnalysis(results), FALSE, TRUE);
    return applied;
}

BOOL CCatalog::LoadTrackPreset(CTrackPreset* preset, LONG presetId)
{
    return m_db.LoadTrackPreset(preset, presetId);
}

// The database call fills names and ids together; the ids are dropped here.
BOOL CCatalog::GetTrackPresetNames(ULONG catalogId, CCVSimpleArray<CCVString>& names)
{
    CCVSimpleArray<unsigned long> ids;
    return m_db.GetTrackPresetList(&names, LONG(catalogId), &ids);
}

// Saves under the preset's global id. An item that is not found only means that nobody is
// notified; the save still counts as S_OK.
HRESULT CCatalog::StoreTrackPreset(CTrackPreset* preset)
{
    if (preset == nullptr || !m_db.SaveTrackPresetByGlobalId(preset))
        return E_FAIL;
    CCatItemPtr item = GetItem(ULONG(preset->GetCatalogId()));
    if (item)
        NotifyItemPresetsChanged(item.Get());
    return S_OK;
}

// Brings the item's "has presets" flag in line with the database and then tells the views. Call it
// after the database change, because the flag comes from a fresh query.
void CCatalog::NotifyItemPresetsChanged(CCatItem* item)
{
    if (item == nullptr)
        return;
    const ULONG catalogId = ULONG(item->GetCatalogId());
    // With a null list GetTrackPresetIds reports stored presets only. The built-in ones, which
    // every item has, would otherwise make the flag always TRUE.
    item->SetHasTrackPresets(GetTrackPresetIds(catalogId, nullptr) == S_OK ? TRUE : FALSE);
    PostUiUpdate(UIUPDATE_CATITEM_CHANGED, catalogId);
}

// Copies the presets found in the item's music file into the database. The entries are collected
// first and stored after the RIFF reader is closed. Each goes through SaveTrackPreset, so it gets
// the time of the import as its modified time.
void CCatalog::ImportEmbeddedPresets(CCatItem* item)
{
    if (item == nullptr)
        return;
    std::vector<BYTE> blob;
    if (item->ReadEmbeddedPresetBlob(&blob) != S_OK || blob.empty())
        return;
    const LONG catalogId = item->GetCatalogId();
    CRiffFile riff;
    if (!riff.OpenMemory(blob.data(), UINT(blob.size())))
        return;
    bool foundList = false;
    struct Entry {
        std::vector<BYTE> data;
        CCVString name;
        bool isDefault = false;
    };
    std::vector<Entry> entries;
    DWORD id = 0;
    for (int n = 0; riff.GetChildId(n, &id); ++n) {
        // Child numbers count within the current list, so each successful Descend needs its Ascend
        // before the loop asks for the next child.
        if (id != kListPresets || !riff.Descend(n))
            continue;
        // Set even if the list turns out to hold no presets; the blob is then not tried as a
        // single preset.
        foundList = true;
        DWORD presetId = 0;
        for (int p = 0; riff.GetChildId(p, &presetId); ++p) {
            if (presetId != kListPreset || !riff.Descend(p))
                continue;
            Entry entry;
            DWORD childId = 0;
            // The order of the chunks does not matter, and unknown ones are skipped. For the
            // default mark its presence is enough; the content is not read.
            for (int c = 0; riff.GetChildId(c, &childId); ++c) {
                std::vector<BYTE> bytes;
                if (childId == kChunkPresetData && ReadChild(riff, c, &bytes))
                    entry.data = std::move(bytes);
                else if (childId == kChunkPresetName && ReadChild(riff, c, &bytes))
                    entry.name = DecodeName(bytes);
                else if (childId == kChunkPresetDefault)
                    entry.isDefault = true;
            }
            entries.push_back(std::move(entry));
            riff.Ascend();
        }
        riff.Ascend();
    }
    riff.Close();

    // Stores one preset, silently dropping data that gives no playable track, so one bad entry
    // does not stop the others.
    auto store = [&](const std::vector<BYTE>& data, const CCVString& name, bool makeDefault) {
        CTrackInfo track;
        if (!ReadPresetTrack(data, &track))
            return;
        // SaveTrackPreset takes the owner from the track, so the id from the blob must give way to
        // this item's id.
        track.SetCatalogId(catalogId);
        LONG stored = 0;
        // No block is built per entry (FALSE). If the item has no default, the first stored entry
        // becomes it; a later entry marked as default then replaces it.
        if (SUCCEEDED(SaveTrackPreset(name, &track, &stored, FALSE)) && makeDefault)
            m_db.SetDefaultTrackPresetId(catalogId, stored);
    };
    if (foundList) {
        for (const Entry& entry : entries)
            store(entry.data, entry.name, entry.isDefault);
    } else {
        // A blob without a preset list is taken as the data of one preset, which gets a fixed name
        // and becomes the default.
        store(blob, CCVString(kEmbeddedPresetName), true);
    }
}

// Writes all stored presets of the item into one in-memory block. With a null block the bytes are
// dropped and only the result tells whether it could be built. An item without presets still gives
// a block, with an empty list.
HRESULT CCatalog::BuildPresetBlock(ULONG catalogId, std::vector<BYTE>* block)
{
    if (!GetItem(catalogId))
        return E_FAIL;
    CCVSimpleArray<CCVString> names;
    CCVSimpleArray<unsigned long> ids;
    m_db.GetTrackPresetList(&names, LONG(catalogId), &ids);
    LONG defaultId = 0;
    if (!m_db.GetDefaultTrackPresetId(&defaultId, LONG(catalogId)))
        defaultId = 0;
    CRiffFile riff;
    DWORD form = kFormPresetBlock;
    if (!riff.CreateInMemory(&form) || !riff.CreateList(kListPresets))
        return E_FAIL;
    for (unsigned i = 0; i < ids.GetCount(); ++i) {
        std::vector<BYTE> data;
        // A preset whose data cannot be loaded is left out; the rest of the block is still built.
        if (!m_db.LoadTrackPresetData(&data, LONG(ids.ElementAt(i))))
            continue;
        const std::vector<BYTE> name = EncodeName(names.ElementAt(i));
        const BYTE zeros[4] = {};
        // The steps run left to right and stop at the first failure. With ids 5 and 7 and default
        // 7, preset 5 skips the mark because the id comparison is false, and preset 7 gets a TKPD
        // chunk of four zero bytes.
        if (!riff.CreateList(kListPreset) || !WriteChunk(riff, kChunkPresetData, data.data(), UINT(data.size())) ||
            !WriteChunk(riff, kChunkPresetName, name.data(), UINT(name.size())) ||
            (LONG(ids.ElementAt(i)) == defaultId && !WriteChunk(riff, kChunkPresetDefault, zeros, 4)) ||
            !riff.Ascend())
            return E_FAIL;
    }
    // The first Ascend closes the preset list, the second the form. Only after both is the length
    // taken for the copy.
    if (!riff.Ascend() || !riff.Ascend())
        return E_FAIL;
    if (block != nullptr) {
        block->resize(size_t(riff.GetLength()));
        if (!riff.CopyTo(block->data(), UINT(block->size())))
            return E_FAIL;
    }
    riff.Close();
    return S_OK;
}

// Callers in this class ignore the result, so a block that cannot be built does not turn a stored
// change into a failure.
HRESULT CCatalog::PresetBlockStep(LONG catalogId)
{
    // The block is assembled to check that the item's presets form one; it is not embedded.
    return BuildPresetBlock(ULONG(catalogId), nullptr);
}

// Removes both copies of the presets, in the database and in the item. Ids without an item are
// skipped, and a null list is nothing to do.
HRESULT CCatalog::ClearItemPresets(IItemIdList* ids)
{
    if (ids == nullptr)
        return S_OK;
    LONG value = 0;
    for (LONG index = 0; ids->GetAt(index, &value) == S_OK; ++index) {
        CCatItemPtr item = GetItem(ULONG(value));
        if (!item)
            continue;
        m_db.DeleteItemTrackPresets(value);
        item->ClearEmbeddedPresets(nullptr);
        SaveItem(item.Get(), FALSE);
    }
    return S_OK;
}

HRESULT CCatalog::GetTrackPresetIds(ULONG catalogId, IItemIdList* ids)
{
    CCVSimpleArray<CCVString> names;
    CCVSimpleArray<unsigned long> presetIds;
    const BOOL any = m_db.GetTrackPresetList(&names, LONG(catalogId), &presetIds);
    // S_OK or S_FALSE tells whether stored presets exist. With a list the answer is S_OK even
    // without any, since the three built-in ids are added after the stored ones.
    if (ids == nullptr)
        return any ? S_OK : S_FALSE;
    for (unsigned long id : presetIds)
        ids->Add(LONG(id));
    ids->Add(kPresetBeatmix);
    ids->Add(kPresetSimple);
    ids->Add(kPresetNoTransition);
    return S_OK;
}

// E_FAIL also stands for "no default set" (id 0); *presetId is then left alone.
HRESULT CCatalog::GetDefaultTrackPresetId(ULONG catalogId, LONG* presetId)
{
    LONG id = 0;
    if (presetId == nullptr || !m_db.GetDefaultTrackPresetId(&id, LONG(catalogId)) || id == 0)
        return E_FAIL;
    *presetId = id;
    return S_OK;
}

HRESULT CCatalog::GetTrackPresetName(LONG presetId, CCVString* name)
{
    if (name == nullptr)
        return E_POINTER;
    // The built-in ids have no database row, so their names are answered before the lookup.
    switch (presetId) {
    case kPresetBeatmix:
        *name = kPresetBeatmixName;
        return S_OK;
    case kPresetSimple:
        *name = kPresetSimpleName;
        return S_OK;
    case kPresetNoTransition:
        *name = kPresetNoTransitionName;
        return S_OK;
    default:
        break;
    }
    CTrackPreset preset;
    if (!m_db.LoadTrackPreset(&preset, presetId))
        return E_FAIL;
    *name = preset.GetName();
    return S_OK;
}

HRESULT CCatalog::RenameTrackPreset(LONG presetId, const CCVString& name)
{
    return m_db.RenameTrackPreset(name, presetId) ? S_OK : E_FAIL;
}

HRESULT CCatalog::DeleteTrackPreset(LONG presetId)
{
    CTrackPreset preset;
    // Looked up before the delete, while the row can still name its item. If it cannot be loaded,
    // -1 stands for no item.
    const LONG catalogId = m_db.LoadTrackPreset(&preset, presetId) ? preset.GetCatalogId() : -1;
    if (!m_db.DeleteTrackPreset(presetId))
        return E_FAIL;
    PresetBlockStep(catalogId);
    CCatItemPtr item = GetItem(ULONG(catalogId));
    if (item)
        NotifyItemPresetsChanged(item.Get());
    return S_OK;
}

HRESULT CCatalog::SetDefaultTrackPresetId(ULONG catalogId, LONG presetId)
{
    if (!m_db.SetDefaultTrackPresetId(LONG(catalogId), presetId))
        return E_FAIL;
    PresetBlockStep(LONG(catalogId));
    return S_OK;
}

// Montage presets belong to no single item, so unlike the track presets they need no block check
// and no item notification.
HRESULT CCatalog::SaveMontagePreset(const CCVString& name, IItemIdList* items, LONG styleId, LONG transitionId,
                                    float transitionLength, LONG flags, LONG* presetId)
{
    return m_db.SaveMontagePreset(name, items, styleId, transitionId, transitionLength, flags, presetId) ? S_OK
                                                                                                          : E_FAIL;
}

HRESULT CCatalog::LoadMontagePreset(LONG presetId, IItemIdList* items, LONG* styleId, LONG* transitionId,
                                    float* transitionLength, LONG* flags)
{
    return m_db.LoadMontagePreset(items, presetId, styleId, transitionId, transitionLength, flags) ? S_OK : E_FAIL;
}

HRESULT CCatalog::GetMontagePresets(IIdBstrList* presets)
{
    return m_db.GetMontagePresets(presets) ? S_OK : E_FAIL;
}
