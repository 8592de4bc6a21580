/*
 * Builds the per-user folder paths as a chain: the company folder comes from the environment, the
 * engine folder extends it and the crash folder extends that. An empty result at the first step
 * passes down unchanged, because the later steps append only to a non-empty path. The program
 * folder does not depend on this chain.
 */
#include "EngineFolders.h"

#include <cstdlib>
#include <string>

#include "CCVFile.h"
#include "CLocalCoCreate.h"
#include "Utf.h"

namespace {
constexpr const WCHAR* kVendorFolder = u"Corvantide Technology";
constexpr const WCHAR* kEngineFolder = u"Corvantide Engine Sprint 7";
constexpr const WCHAR* kCrashFolder = u"crash";
} // namespace

void GetCompanyDataFolder(CCVString* out)
{
    if (out == nullptr)
        return;
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative value is ignored; with HOME=/home/u the base is then /home/u/.local/share.
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') {
            *out = CCVString();
            return;
        }
        base = std::string(home) + "/.local/share";
    }
    CCVString folder(std::u16string_view(Utf8ToUtf16(base)));
    CCVFile::AppendPath(folder, CCVString(kVendorFolder));
    *out = folder;
}

BOOL CreateEngineDataFolder()
{
    CCVString folder;
    GetEngineDataFolder(&folder);
    if (folder.IsEmpty())
        return FALSE;
    if (!CCVFile::IsFolder(folder))
        (void)CCVFile::CreateFolderTree(folder);
    // The answer comes from a fresh look at the folder, so one that another process made in the
    // meantime still counts as success.
    return CCVFile::IsFolder(folder);
}

void GetEngineDataFolder(CCVString* out)
{
    if (out == nullptr)
        return;
    GetCompanyDataFolder(out);
    if (!out->IsEmpty())
        CCVFile::AppendPath(*out, CCVString(kEngineFolder));
}

void GetCrashDumpFolder(CCVString* out)
{
    if (out == nullptr)
        return;
    GetEngineDataFolder(out);
    if (!out->IsEmpty())
        CCVFile::AppendPath(*out, CCVString(kCrashFolder));
}

void GetExeFolder(CCVString* out)
{
    if (out == nullptr)
        return;
    *out = CCVString(std::u16string_view(Utf8ToUtf16(CLocalCoCreate::GetProgramFolder())));
}
