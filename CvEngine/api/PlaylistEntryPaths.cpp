#include "PlaylistEntryPaths.h"

#include <string>

#include "CCVFile.h"
#include "PathHelpers.h"

namespace PlaylistEntryPaths {

namespace {

bool IsSeparator(char16_t c)
{
    return c == u'/' || c == u'\\';
}

bool IsFile(const CCVString& path)
{
    return !path.IsEmpty() && CCVFile::Exists(path, TRUE) != FALSE;
}

// The last component of a path with '/' separators; empty when it ends in one.
CCVString NamePart(const CCVString& path)
{
    const int slash = path.ReverseFind(u'/');
    return slash < 0 ? path : path.Mid(slash + 1, path.GetLength() - slash - 1);
}

// folder/name in its canonical form, so that "../music/a.wav" names the same library item as
// the path written without the detour.
CCVString Join(const CCVString& folder, const CCVString& name)
{
    CCVString out;
    (void)JoinPath(folder.GetText(), name.GetText(), out);
    return CCVString(std::u16string_view(CvPath::Canonicalize(out.View())));
}

} // namespace

CCVString NormalizeSeparators(const CCVString& entry)
{
    std::u16string text(entry.View());
    for (char16_t& c : text)
        if (c == u'\\')
            c = u'/';
    return CCVString(std::u16string_view(text));
}

BOOL IsDrivePath(const CCVString& entry)
{
    const std::u16string_view text = entry.View();
    if (text.size() < 2 || text[1] != u':')
        return FALSE;
    const char16_t letter = text[0];
    const bool isLetter = (letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z');
    return isLetter && (text.size() == 2 || IsSeparator(text[2])) ? TRUE : FALSE;
}

CCVString ListFolder(const CCVString& listPath)
{
    const std::u16string_view text = listPath.View();
    for (size_t i = text.size(); i > 0; --i)
        if (IsSeparator(text[i - 1]))
            return CCVString(text.substr(0, i == 1 ? 1 : i - 1));
    return CCVString();
}

CCVString ResolveEntry(const CCVString& entry, const CCVString& listFolder)
{
    if (entry.IsEmpty())
        return CCVString();
    const CCVString path = NormalizeSeparators(entry);
    const bool drive = IsDrivePath(path) != FALSE;
    const bool absolute = !drive && path.GetAt(0) == u'/';
    if (absolute && IsFile(path))
        return path;
    if (listFolder.IsEmpty())
        return path;
    if (!absolute && !drive) {
        const CCVString below = Join(listFolder, path);
        if (IsFile(below))
            return below;
        return path;
    }
    // A path of another machine: the list may have been moved together with its files.
    const CCVString name = NamePart(path);
    if (!name.IsEmpty()) {
        const CCVString beside = Join(listFolder, name);
        if (IsFile(beside))
            return beside;
    }
    return path;
}

} // namespace PlaylistEntryPaths
