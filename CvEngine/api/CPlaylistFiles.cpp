/*
 * Loads playlists into a local track container before the mix is touched, and saves them from a
 * copy of the mix manager's tracks. Opening picks a reader by the file name's extension, lets it
 * fill the container, and only then hands the tracks to the mix manager, so a load that finds
 * nothing leaves the mix alone. The csv and path list readers go through the library's catalog,
 * which turns each entry into a library item and that into a track. Saving first settles pending
 * recalculation, then copies the tracks and picks a writer. No state is kept between calls.
 */
#include "CPlaylistFiles.h"

#include <sys/stat.h>

#include <new>
#include <string>
#include <vector>

#include "CCVFile.h"
#include "CCatItem.h"
#include "CCatalog.h"
#include "CDelimitedTextFile.h"
#include "CFileMapper.h"
#include "CM3uFile.h"
#include "CMixManager.h"
#include "CTrackInfo.h"
#include "CTrackInfoContainer.h"
#include "CatFields.h"
#include "EngineFolders.h"
#include "LibraryTextRows.h"
#include "MixFile.h"
#include "MixGlobals.h"
#include "PathHelpers.h"
#include "PlaylistEntryPaths.h"

namespace {

// Columns of the text export: the music file's full path, the artist, the tempo.
constexpr WORD kTextColumns[] = {WORD(CATFIELD_FILE_NAME), WORD(CATFIELD_ARTIST_NAME), WORD(CATFIELD_BPM)};
// An element count, not a byte count: three WORDs of 2 bytes give 6 / 2 = 3, so a column added to
// the table is counted without another edit.
constexpr int kTextColumnCount = int(sizeof kTextColumns / sizeof kTextColumns[0]);

// A path without a usable extension gives an empty string. That matches none of the names compared
// below, so such a path is treated as a path list.
CCVString ExtensionOf(const CCVString& path)
{
    CCVString extension;
    if (!CCVFile::GetExtension(path, extension))
        extension.Empty();
    return extension;
}

// The row of a csv line as a temporary library item reads it, through the library's own field
// texts (so the id columns are read exactly as the library writes them).
class CsvRowItem final : public CDelimitedTextFile::IRowItem {
public:
    // The pointer is kept without a reference, so the item must outlive this reader; ReadCsv holds
    // it in a smart pointer for the whole turn of its loop.
    explicit CsvRowItem(CCatItem* item) : m_item(item) {}
    // This adapter only takes text in, so a request for a field gets an empty text and FALSE.
    BOOL GetFieldText(WORD, CCVString* out) const override
    {
        out->Empty();
        return FALSE;
    }
    void SetFieldText(WORD fieldId, const CCVString& text) override
    {
        // Placeholder columns have no field in the item; their text is dropped.
        if (fieldId == LibraryTextRows::kEmptyColumn)
            return;
        // Ids written by other programs may carry braces.
        std::u16string bare;
        for (char16_t c : text.View())
            if (c != u'{' && c != u'}')
                bare += c;
        // Only the two id fields use the text without braces. An id "{12AB}" is stored as "12AB",
        // while a title such as "{Live}" keeps its braces.
        const bool id = fieldId == CATFIELD_MUSIC_FILE_ID || fieldId == CATFIELD_GLOBAL_ID;
        (void)m_item->SetFieldText(fieldId, id ? CCVString(std::u16string_view(bare)) : text);
    }

private:
    CCatItem* m_item;
};

// A library item as the text export reads it.
class ExportRowItem final : public CDelimitedTextFile::IRowItem {
public:
    explicit ExportRowItem(CCatItem* item) : m_item(item) {}
    BOOL GetFieldText(WORD fieldId, CCVString* out) const override
    {
        // Narrows any non-zero answer to exactly TRUE.
        return m_item->GetFieldText(fieldId, out) != 0 ? TRUE : FALSE;
    }
    // The export only reads items, but the interface requires this method.
    void SetFieldText(WORD, const CCVString&) override {}

private:
    CCatItem* m_item;
};

// Appends a track made from the library item (with its default preset), taking over the
// reference.
void AddItemTrack(CMixManager* mix, CTrackInfoContainer& tracks, CCatItem* raw)
{
    // The smart pointer releases the reference on every way out, also when adding fails. A NULL
    // item adds nothing.
    CCatItemPtr item(raw);
    if (item && SUCCEEDED(tracks.AddFromCatalogItem(item.Get())) && mix != nullptr)
        mix->ApplyNewTrackDefaults(tracks.At(tracks.GetCount() - 1));
}

// Compares device and inode instead of names, so two spellings of a path, or a link and its
// target, count as one file. If either file cannot be examined, for instance because the target
// does not exist yet, the answer is false.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// TRUE when both files hold the same bytes.
bool SameContent(const CCVString& a, const CCVString& b)
{
    CCVFile fa;
    CCVFile fb;
    // A file that cannot be opened counts as different, so a caller does not mistake it for a
    // finished copy. Comparing the lengths first avoids reading files that cannot match.
    if (fa.Open(a, 0) != 0 || fb.Open(b, 0) != 0 || fa.GetLength() != fb.GetLength())
        return false;
    // Reading in blocks keeps memory use fixed for large music files. With full reads, 150000
    // bytes take blocks of 65536, 65536 and 18928, and a last read of 0 ends the loop.
    std::vector<char> ba(65536);
    std::vector<char> bb(65536);
    for (;;) {
        const UINT na = fa.Read(ba.data(), UINT(ba.size()));
        const UINT nb = fb.Read(bb.data(), UINT(bb.size()));
        if (na != nb || std::char_traits<char>::compare(ba.data(), bb.data(), na) != 0)
            return false;
        // Reached only when both reads returned 0 after equal blocks. Two empty files get here on
        // the first turn and are equal.
        if (na == 0)
            return true;
    }
}

} // namespace

// "txt" is not tested here, so a text export that is opened again is read line by line as a path
// list.
CPlaylistFiles::Format CPlaylistFiles::FormatForOpening(const CCVString& path)
{
    const CCVString extension = ExtensionOf(path);
    if (extension == CCVString(u"cvp"))
        return Format::Mix;
    if (extension == CCVString(u"csv"))
        return Format::Csv;
    return Format::PathList;
}

// There is no csv writer: a name ending in "csv" gets a path list.
CPlaylistFiles::Format CPlaylistFiles::FormatForSaving(const CCVString& path)
{
    const CCVString extension = ExtensionOf(path);
    if (extension == CCVString(u"cvp"))
        return Format::Mix;
    if (extension == CCVString(u"txt"))
        return Format::Text;
    return Format::PathList;
}

CCVString CPlaylistFiles::DefaultPlaylistPath()
{
    CCVString folder;
    GetEngineDataFolder(&folder);
    CCVString path;
    (void)JoinPath(folder.GetText(), kDefaultPlaylistName, path);
    return path;
}

// ---------------------------------------------------------------------------------------------
// Opening

void CPlaylistFiles::ReadCsv(IUnknown* engine, CMixManager* mix, const CCVString& path, CTrackInfoContainer& tracks)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(engine, &catalog);
    // Without a catalog no row can be resolved. The container stays empty, which Open reports as
    // S_FALSE.
    if (!catalog)
        return;
    CDelimitedTextFile file(path, TRUE);
    if (!file.IsOpen())
        return;
    file.SetSeparator(CCVString(u","));
    // The loop below addresses rows by line number, so the index has to exist before it starts.
    if (!file.BuildLineIndex())
        return;
    for (LONG line = 0; line < file.GetLineCount(); ++line) {
        // Each line gets a fresh item, so a field missing from one row cannot keep the value of
        // the row before. The item only carries the ids for the lookup and does not become a track
        // itself. When memory runs out, the tracks found so far are kept.
        CCatItemPtr row(new (std::nothrow) CCatItem(nullptr, CCVString()));
        if (!row)
            break;
        CsvRowItem reader(row.Get());
        if (!file.ReadCatalogRow(line, &reader, nullptr, LibraryTextRows::kShortColumns,
                                 LibraryTextRows::kShortColumnCount))
            continue;
        CCatItem* found = nullptr;
        const GUID& globalId = row->GetGlobalId();
        // The global id is tried first. When it is null or unknown to the catalog, the row falls
        // through to the music file id; a row that matches by neither is skipped.
        if (!IsEqualGUID(globalId, GUID_NULL) && catalog->FindItemByGlobalId(globalId, &found)) {
            AddItemTrack(mix, tracks, found);
            continue;
        }
        CMusicFileId fileId;
        (void)row->GetMusicFileIdValue(&fileId);
        if (fileId.IsSet() && catalog->FindItemByMusicFileId(fileId, &found))
            AddItemTrack(mix, tracks, found);
    }
}

void CPlaylistFiles::ReadPathList(IUnknown* engine, CMixManager* mix, const CCVString& path, CTrackInfoContainer& tracks)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(engine, &catalog);
    if (!catalog)
        return;
    CM3uFile file;
    if (!file.OpenRead(path))
        return;
    const CCVString folder = PlaylistEntryPaths::ListFolder(path);
    CVectorArray<CCVString> paths;
    CCVString line;
    // The whole list is collected before any lookup, so that the mapper can work on all paths in
    // one call.
    while (file.ReadLine(&line)) {
        const CCVString entry = PlaylistEntryPaths::ResolveEntry(line, folder);
        if (!entry.IsEmpty())
            paths.Add(entry);
    }
    (void)file.Close();
    CSmartPtr<CFileMapper> mapper;
    QueryFileMapper(engine, &mapper);
    // Must run before the lookup loop, which uses the paths as the mapper leaves them. Without a
    // mapper they are used as resolved against the list's folder.
    if (mapper)
        (void)mapper->MapFiles(paths, TRUE);
    for (LONG i = 0; i < paths.GetCount(); ++i) {
        CCatItem* item = nullptr;
        // AddFile runs only when the library does not know the path yet. An entry that can be
        // neither found nor added is skipped and the rest of the list still loads.
        if (!catalog->FindItemByFileName(paths[i], &item) && !catalog->AddFile(paths[i], &item, FALSE, FALSE, FALSE))
            continue;
        AddItemTrack(mix, tracks, item);
    }
}

HRESULT CPlaylistFiles::Open(IUnknown* engine, CMixManager* mix, const CCVString& pathIn, int append, ULONG* version,
                             ULONG* warnings)
{
    // The results are cleared before the first return, so they are defined on failure too.
    if (version != nullptr)
        *version = 0;
    if (warnings != nullptr)
        *warnings = 0;
    if (engine == nullptr || mix == nullptr)
        return E_FAIL;
    const CCVString path = pathIn.IsEmpty() ? DefaultPlaylistPath() : pathIn;

    CTrackInfoContainer tracks;
    // Only a mix file fills these. For the other formats ReplaceMix receives them as default
    // constructed.
    MIX_GLOBALS globals;
    BOOL converted = FALSE;
    switch (FormatForOpening(path)) {
    case Format::Mix: {
        MIXFILE_VERSIONINFO info{};
        DWORD fileVersion = 0;
        if (!ReadMixFile(&info, path, &tracks, &globals, nullptr, &fileVersion))
            return S_FALSE;
        if (version != nullptr)
            *version = fileVersion;
        // Version 0x60008 is marked as converted; 0x60009 and later are not, and neither is 0.
        converted = fileVersion != 0 && fileVersion < kFirstUnconvertedVersion ? TRUE : FALSE;
        break;
    }
    case Format::Csv:
        ReadCsv(engine, mix, path, tracks);
        break;
    default:
        ReadPathList(engine, mix, path, tracks);
        break;
    }

    // The overlays go before the count is tested, so appending a file that holds nothing but
    // overlays returns S_FALSE and leaves the mix unchanged.
    if (append)
        tracks.RemoveOverlayTracks();
    if (tracks.GetCount() == 0)
        return S_FALSE;
    // Every loaded track enters as a new track.
    tracks.ClearTrackIds();
    tracks.MarkAllForRecalculation();
    // When appending, the track count serves as the insert position: with 12 tracks, numbered 0 to
    // 11, the new ones start at 12. Only ReplaceMix is given the warnings pointer, so here
    // *warnings stays 0.
    if (append) {
        LONG count = 0;
        (void)mix->GetTrackCount(&count);
        (void)mix->InsertTracks(tracks, count);
    } else {
        (void)mix->ReplaceMix(&tracks, &globals, nullptr, warnings, converted);
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Saving

HRESULT CPlaylistFiles::CopyMusicFiles(const CTrackInfoContainer& tracks, const CCVString& folder,
                                       CVectorArray<CCVString>* notCopied)
{
    HRESULT result = S_OK;
    // One file left out sets the result for the whole call; nothing sets it back to S_OK, and the
    // loop goes on with the remaining tracks.
    auto leftOut = [&](const CCVString& file) {
        result = kHrMusicFilesNotCopied;
        if (notCopied != nullptr)
            notCopied->Add(file);
    };
    for (unsigned i = 0; i < tracks.GetCount(); ++i) {
        const CCVString source = tracks.At(i)->GetFilePath();
        CCVString name;
        // GetNamePart reports success as 0. A track without a path or file name has no target to
        // copy to, so it is reported instead.
        if (source.IsEmpty() || CCVFile::GetNamePart(name, source) != 0) {
            leftOut(source);
            continue;
        }
        CCVString target;
        (void)JoinPath(folder.GetText(), name.GetText(), target);
        const std::string osSource = CvPath::ToOsPath(source.View());
        const std::string osTarget = CvPath::ToOsPath(target.View());
        // The file is there already: in the playlist's folder itself, or copied by an earlier
        // save (a track that appears twice included).
        if (SameFile(osSource, osTarget) || (CCVFile::Exists(target, TRUE) && SameContent(source, target)))
            continue;
        // The copy is made under a temporary name and only then takes the file's name, never
        // replacing a file of that name that appeared meanwhile.
        const CCVString temporary = target.ConcatText(u".cvcopy");
        // The destination is the first argument and the source the second.
        if (CCVFile::Copy(temporary, source) != 0) {
            leftOut(source);
            continue;
        }
        const std::string osTemporary = CvPath::ToOsPath(temporary.View());
        if (CvPath::RenameNoReplace(osTemporary, osTarget) != 0) {
            (void)CCVFile::Delete(temporary);
            // The rename did not take place. If a file with the same bytes now has the target's
            // name, the music is there after all and the track is not reported.
            if (!SameContent(source, target))
                leftOut(source);
            continue;
        }
        (void)CvPath::SyncFolder(CvPath::OsFolderOf(osTarget));
    }
    return result;
}

HRESULT CPlaylistFiles::WriteText(IUnknown* engine, const CCVString& path, const CTrackInfoContainer& tracks)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(engine, &catalog);
    CDelimitedTextFile file(path, FALSE);
    if (!file.IsOpen())
        return E_FAIL;
    file.SetSeparator(CCVString(u"\t"));
    BOOL ok = TRUE;
    // Testing ok first stops the loop at the first row that could not be written.
    for (unsigned i = 0; ok && catalog && i < tracks.GetCount(); ++i) {
        const LONG id = tracks.At(i)->GetCatalogIdValue();
        // The columns come from the library item, so a track with a negative catalog id, or one
        // whose item the catalog no longer returns, gets no row.
        CCatItemPtr item = id >= 0 ? catalog->GetItem(ULONG(id)) : CCatItemPtr();
        if (!item)
            continue;
        const ExportRowItem row(item.Get());
        ok = file.WriteRow(row, kTextColumns, kTextColumnCount);
    }
    if (!ok) {
        // Nothing replaces the target: the writer is dropped without committing.
        return E_FAIL;
    }
    // Close commits the rows to the target, so its failure is a failed save.
    return file.Close() ? S_OK : E_FAIL;
}

HRESULT CPlaylistFiles::WritePathList(const CCVString& path, const CTrackInfoContainer& tracks)
{
    CM3uFile file;
    if (!file.OpenWrite(path))
        return E_FAIL;
    BOOL ok = TRUE;
    for (unsigned i = 0; ok && i < tracks.GetCount(); ++i)
        ok = file.WriteLine(tracks.At(i)->GetFilePath());
    if (!ok) {
        // Abandon gives up the lines written so far; Close would put a cut-off list in place of
        // the old file.
        file.Abandon();
        return E_FAIL;
    }
    return file.Close() ? S_OK : E_FAIL;
}

HRESULT CPlaylistFiles::Save(IUnknown* engine, CMixManager* mix, const CCVString& pathIn, int copyMusicFiles,
                             CVectorArray<CCVString>* notCopied)
{
    if (engine == nullptr || mix == nullptr)
        return E_FAIL;
    const CCVString path = pathIn.IsEmpty() ? DefaultPlaylistPath() : pathIn;
    // Has to come before the tracks are copied, or the saved copies would lack the results of the
    // pending recalculation.
    mix->FlushDeferredRecalc();
    CTrackInfoContainer tracks;
    if (FAILED(tracks.AppendCopiesOf(mix->GetTracks())))
        return E_FAIL;

    switch (FormatForSaving(path)) {
    case Format::Mix: {
        MIX_GLOBALS globals;
        MIX_GLOBALS::CopyFrom(&mix->GetGlobals(), &globals);
        MIXFILE_VERSIONINFO info{};
        InitMixFileVersionInfo(&info);
        if (!WriteMixFile(&info, path, &tracks, &globals, nullptr))
            return E_FAIL;
        // Cleared before the music files are copied: files left out do not make the written mix
        // unsaved.
        mix->SetModified(FALSE);
        if (!copyMusicFiles)
            return S_OK;
        return CopyMusicFiles(tracks, PlaylistEntryPaths::ListFolder(path), notCopied);
    }
    case Format::Text:
        return WriteText(engine, path, tracks);
    default:
        return WritePathList(path, tracks);
    }
}
