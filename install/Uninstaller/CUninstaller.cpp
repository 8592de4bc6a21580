/*
 * Turns the names in the options into folder paths and deletes what belongs to them in a fixed
 * order. Run() checks the names, removes the working files, asks, and on Yes goes on to the
 * personal files, caches and settings keys, then to the emptied folders. The order matters: the
 * cache folder's path is read from a settings key that is deleted later, and a parent folder can
 * go only after its contents.
 */
#include "CUninstaller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "CCVFile.h"
#include "CCVString.h"
#include "EngineFolders.h"
#include "SettingsStore.h"
#include "Utf.h"

namespace {

constexpr const WCHAR* kCacheFolderSetting = u"Profile Cache Directory";

const char16_t* const kWorkingFilePatterns[] = {u"undo*.*", u"defaultplaylist.cvp", u"*.rb", u"*.tlf", u"*.txt"};
// The library database with its write-ahead log and shared-memory index, then the MIDI setup.
const char16_t* const kPersonalFiles[] = {u"catalog.db", u"catalog.db-wal", u"catalog.db-shm", u"midiconfig.xml"};
const char16_t* const kCacheFilePatterns[] = {u"*.cvx", u"cacheindex.dat"};

bool IsRealFolder(const std::string& path)
{
    // lstat, unlike stat, does not follow a link at the end of the path, so a link to a folder is
    // not a real folder here.
    struct stat st {};
    return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes a settings key's folder and what is in it, when it is a real folder; links in it are
// removed themselves.
void RemoveKeyFolder(const std::string& folder)
{
    if (!IsRealFolder(folder))
        return;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

void CleanCacheFolder(const std::string& folder)
{
    for (const char16_t* pattern : kCacheFilePatterns)
        DeleteMatchingFiles(folder, pattern);
    RemoveFolderIfEmpty(folder);
}

// The cache folder the settings name, or "" when the engine's key or the value is missing or
// the value is not an absolute path.
std::string SettingsCacheFolder(const std::u16string& engine)
{
    if (OpenSettingsKeyReadOnly(engine.c_str()) != 0)
        return {};
    const std::string folder = Utf16ToUtf8(ReadSettingString(kCacheFolderSetting, u"").View());
    CloseSettingsKey();
    // A relative path would depend on the current directory of the process, so "cache" gives ""
    // and "/cache" is kept.
    return !folder.empty() && folder[0] == '/' ? folder : std::string();
}

} // namespace

void DeleteMatchingFiles(const std::string& folder, const std::u16string& pattern)
{
    if (!IsRealFolder(folder))
        return;
    (void)CCVFile::DeleteMatching(CCVString(std::u16string_view(Utf8ToUtf16(folder))), CCVString(std::u16string_view(pattern)));
}

void RemoveFolderIfEmpty(const std::string& folder)
{
    // rmdir fails on a folder that still holds something, so it is the test for emptiness as well
    // as the removal.
    if (IsRealFolder(folder))
        (void)rmdir(folder.c_str());
}

void CUninstaller::RemoveWorkingFiles(const std::string& baseFolder)
{
    for (const char16_t* pattern : kWorkingFilePatterns)
        DeleteMatchingFiles(baseFolder, pattern);
}

// The names must have passed IsSingleFolderName, as Run() ensures: an engine of ".." would make
// RemoveKeyFolder delete the folder above the settings root.
void CUninstaller::RemovePersonalSettings(const UNINSTALL_OPTIONS& options, const std::string& baseFolder)
{
    // An empty base folder would turn the cache path into "/Archive" at the root of the file
    // system.
    if (!baseFolder.empty()) {
        for (const char16_t* name : kPersonalFiles)
            DeleteMatchingFiles(baseFolder, name);
        CleanCacheFolder(baseFolder + "/Archive");
    }

    // Read now, because the key that holds the path is removed below.
    const std::string cacheFolder = SettingsCacheFolder(options.engine);
    if (!cacheFolder.empty())
        CleanCacheFolder(cacheFolder);

    const std::string settingsRoot = GetSettingsCompanyFolder();
    if (!settingsRoot.empty()) {
        RemoveKeyFolder(settingsRoot + "/" + Utf16ToUtf8(options.engine));
        RemoveKeyFolder(settingsRoot + "/" + Utf16ToUtf8(options.application));
        RemoveFolderIfEmpty(settingsRoot);
    }
}

int CUninstaller::Run(const UNINSTALL_OPTIONS& options)
{
    if (!IsSingleFolderName(options.engine) || !IsSingleFolderName(options.application))
        return 0;
    CCVString company;
    GetCompanyDataFolder(&company);
    const std::string companyFolder = Utf16ToUtf8(company.View());
    const std::string baseFolder = companyFolder.empty() ? std::string() : companyFolder + "/" + Utf16ToUtf8(options.engine);

    if (!baseFolder.empty())
        RemoveWorkingFiles(baseFolder);
    if (m_prompt == nullptr || !m_prompt->AskYesNo(options.title, options.question))
        return 0;
    RemovePersonalSettings(options, baseFolder);
    if (!baseFolder.empty()) {
        // The inner folder goes first; while it exists the company folder is not empty.
        RemoveFolderIfEmpty(baseFolder);
        RemoveFolderIfEmpty(companyFolder);
    }
    return 0;
}
