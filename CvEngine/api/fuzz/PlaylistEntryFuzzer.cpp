// Feeds arbitrary playlist entries to the entry resolver. The first byte chooses the list's
// folder (none, a folder that exists, one that does not), the rest is one entry as a list
// would give it (UTF-8 or Windows-1252 text). Beside not crashing: the result never holds a
// '\', is empty only for an empty entry, and a list folder is never longer than its list path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "AnsiText.h"
#include "PlaylistEntryPaths.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const char16_t* const kFolders[] = {u"", u"/tmp", u"/nonexistent/list folder", u"relative/lists"};
    const CCVString folder(kFolders[data[0] % 4]);
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const CCVString entry(std::u16string_view(CvAnsiToWide(bytes)));

    const CCVString resolved = PlaylistEntryPaths::ResolveEntry(entry, folder);
    Check(resolved.IsEmpty() == entry.IsEmpty());
    Check(resolved.View().find(u'\\') == std::u16string_view::npos);
    (void)PlaylistEntryPaths::IsDrivePath(entry);
    const CCVString listFolder = PlaylistEntryPaths::ListFolder(entry);
    Check(listFolder.GetLength() <= entry.GetLength());
    return 0;
}
