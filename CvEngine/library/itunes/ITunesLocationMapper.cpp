/*
 * Finds the local file for a track whose recorded location may belong to another machine. Map
 * tries the cheap direct checks first and falls back on an index of file names, which is built at
 * most once, on the first track that needs it. Paths are compared with '/' separators and without
 * ASCII case, so both sides go through the same helpers first.
 */
#include "ITunesLocationMapper.h"

#include <algorithm>

#include "CCVFile.h"
#include "CatalogFiles.h"
#include "SettingsStore.h"

namespace Corvantide::iTunes {

namespace {

// Letters compared without case (ASCII: drive and folder names of the other machine).
char16_t Lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

std::u16string LowerText(std::u16string_view text)
{
    std::u16string out(text);
    std::transform(out.begin(), out.end(), out.begin(), Lower);
    return out;
}

std::u16string Slashed(std::u16string_view text)
{
    std::u16string out(text);
    std::replace(out.begin(), out.end(), u'\\', u'/');
    return out;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (Lower(text[i]) != Lower(prefix[i]))
            return false;
    }
    return true;
}

// Returns a view into the argument, which has to outlive it. A path ending in '/' gives an empty
// name.
std::u16string_view NameOf(std::u16string_view path)
{
    const size_t slash = path.rfind(u'/');
    return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

// How many folder names, from the innermost out, two paths share (without case).
size_t SharedFolders(std::u16string_view a, std::u16string_view b)
{
    // Each round cuts the last part off both paths and compares the names now at the end.
    // "/m/A/B/x.mp3" and "C:/i/A/B/x.mp3" share B and A, then m and i differ, giving 2. An empty
    // name means the root was reached.
    size_t shared = 0;
    for (;;) {
        const size_t slashA = a.rfind(u'/');
        const size_t slashB = b.rfind(u'/');
        if (slashA == std::u16string_view::npos || slashB == std::u16string_view::npos)
            return shared;
        a = a.substr(0, slashA);
        b = b.substr(0, slashB);
        if (LowerText(NameOf(a)) != LowerText(NameOf(b)) || NameOf(a).empty())
            return shared;
        ++shared;
    }
}

} // namespace

LocationMapper::LocationMapper(const CCVString& musicFolder, const CCVString& localFolder)
    : m_musicFolder(Slashed(musicFolder.View())), m_localFolder(localFolder)
{
    // The closing '/' keeps "C:/Music" from matching "C:/Music2/x.mp3", and makes what follows the
    // prefix a relative path.
    if (!m_musicFolder.empty() && m_musicFolder.back() != u'/')
        m_musicFolder.push_back(u'/');
}

CCVString LocationMapper::FindLocalFolder(const CCVString& libraryFile)
{
    const CCVString chosen = ReadSettingString(kSettingMusicFolder, u"");
    if (!chosen.IsEmpty() && CCVFile::IsFolder(chosen))
        return chosen;
    if (libraryFile.IsEmpty())
        return CCVString();
    CCVString beside;
    CCVFile::GetFolderPart(beside, libraryFile);
    for (const WCHAR* name : kMediaFolderNames) {
        CCVString folder = beside;
        CCVFile::AppendPath(folder, CCVString(name));
        if (CCVFile::IsFolder(folder))
            return folder;
    }
    return CCVString();
}

void LocationMapper::IndexLocalFolder()
{
    // Set before the walk and before the early return, so later tracks do not start it again even
    // when nothing was found.
    m_indexed = true;
    if (m_localFolder.IsEmpty())
        return;
    CatalogFiles::WalkFolder(m_localFolder, nullptr, [&](const CCVString& path) {
        m_byName[LowerText(NameOf(path.View()))].push_back(std::u16string(path.View()));
        return true;
    });
}

CCVString LocationMapper::Map(const Track& track)
{
    CCVString local = track.Filename();
    local.StripQuotes();
    if (!local.IsEmpty() && CatalogFiles::IsRegularFile(local))
        return local;
    const std::u16string location = Slashed(track.Location().View());
    if (location.empty() || m_localFolder.IsEmpty())
        return CCVString();
    if (!m_musicFolder.empty() && StartsWithNoCase(location, m_musicFolder)) {
        CCVString mapped = m_localFolder;
        // With the music folder "C:/iTunes/", the location "c:/itunes/A/x.mp3" leaves "A/x.mp3" to
        // append to the local folder.
        CCVFile::AppendPath(mapped, CCVString(std::u16string_view(location).substr(m_musicFolder.size())));
        if (CatalogFiles::IsRegularFile(mapped))
            return mapped;
    }
    // Walking the whole folder is expensive, so it waits until a track has failed both direct
    // checks.
    if (!m_indexed)
        IndexLocalFolder();
    const auto found = m_byName.find(LowerText(NameOf(location)));
    if (found == m_byName.end())
        return CCVString();
    const std::u16string* best = nullptr;
    size_t bestShared = 0;
    for (const std::u16string& candidate : found->second) {
        const size_t shared = SharedFolders(candidate, location);
        // The null test accepts a first candidate that shares no folder at all. The strict
        // comparison keeps the earlier one on a tie.
        if (best == nullptr || shared > bestShared) {
            best = &candidate;
            bestShared = shared;
        }
    }
    // best is set here, since the index creates a name's list only together with its first path.
    return CCVString(std::u16string_view(*best));
}

} // namespace Corvantide::iTunes
