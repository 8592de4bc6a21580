#include "SettingsStore.h"

#include <cerrno>
#include <dirent.h>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CAtomicFileWriter.h"
#include "File.h"
#include "SettingsFile.h"
#include "Utf.h"

// State: the held key is the path of its file (empty = no key open). OpenSettingsKey sets it
// (OpenSettingsKeyReadOnly too, marking it read-only), CloseSettingsKey (also at exit) clears
// it. The file itself is the only store of values: readers parse it afresh, writers rewrite it
// under both locks (WriteValue).

namespace {

constexpr char kCompanyFolder[] = "Corvantide Technology";
constexpr char kSettingsFileName[] = "Settings";
constexpr char kLockFileName[] = "Settings.lock";

struct SETTINGS_KEY {
    std::mutex mutex;     // guards filePath and serialises this process's writers
    std::string filePath; // "" when no key is open
    std::string lockPath;
    bool readOnly = false; // opened by OpenSettingsKeyReadOnly: writes fail
};

// Never destroyed, so that a setting read from another static object's destructor still finds
// a valid (closed) key.
SETTINGS_KEY& Key()
{
    static SETTINGS_KEY* key = new SETTINGS_KEY;
    return *key;
}

// Closes the key at process exit.
struct CLOSE_AT_EXIT {
    ~CLOSE_AT_EXIT() { CloseSettingsKey(); }
} g_closeAtExit;

size_t StringLength(const WCHAR* text)
{
    size_t n = 0;
    if (text != nullptr) {
        while (text[n] != 0)
            ++n;
    }
    return n;
}

std::u16string_view NameView(const WCHAR* name)
{
    return name ? std::u16string_view(name, StringLength(name)) : std::u16string_view();
}

bool IsAbsolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

// $XDG_CONFIG_HOME, or ~/.config when that is unset, empty or relative (the XDG base-directory
// rules); "" when there is no home folder either.
std::string ConfigHome()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (IsAbsolute(xdg))
        return xdg;
    std::string home;
    const char* envHome = std::getenv("HOME");
    if (IsAbsolute(envHome)) {
        home = envHome;
    } else {
        std::vector<char> buffer(16384);
        passwd pw{};
        passwd* result = nullptr;
        if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
            IsAbsolute(result->pw_dir))
            home = result->pw_dir;
    }
    if (home.empty())
        return {};
    return home + "/.config";
}

// Creates every missing folder of path (absolute). FALSE when one cannot be created or a part
// is not a folder.
bool MakeFolders(const std::string& path)
{
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder names of a product name ("A\B" is two levels, as in a key path); FALSE when the
// name is empty or a part is empty, "." or "..", or holds '/'.
bool ProductFolders(const WCHAR* productName, std::string* folders)
{
    const std::u16string_view name = NameView(productName);
    if (name.empty())
        return false;
    folders->clear();
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find(u'\\', start);
        if (end == std::u16string_view::npos)
            end = name.size();
        const std::u16string_view part = name.substr(start, end - start);
        if (part.empty() || part == u"." || part == u".." || part.find(u'/') != std::u16string_view::npos)
            return false;
        *folders += '/';
        *folders += Utf16ToUtf8(part);
        start = end + 1;
    }
    return true;
}

enum class ReadResult { Ok, Missing, Error };

// The whole file into *bytes.
ReadResult ReadWholeFile(const std::string& path, std::vector<BYTE>* bytes)
{
    bytes->clear();
    CFile file;
    CFileException error;
    if (!file.Open(path.c_str(), CFile::modeRead, &error))
        return error.m_cause == CFileException::fileNotFound ? ReadResult::Missing : ReadResult::Error;
    try {
        const ULONGLONG length = file.GetLength();
        // One byte more than the parser accepts is enough to have it reject the file.
        const size_t wanted = length > kSettingsMaxFileBytes ? kSettingsMaxFileBytes + 1 : size_t(length);
        bytes->resize(wanted);
        size_t got = 0;
        while (got < wanted) {
            const UINT n = file.Read(bytes->data() + got, UINT(wanted - got));
            if (n == 0)
                break;
            got += n;
        }
        bytes->resize(got);
        file.Close();
    } catch (const CFileException&) {
        bytes->clear();
        return ReadResult::Error;
    }
    return ReadResult::Ok;
}

// The values of the file; a missing or damaged file has none. FALSE when the file exists but
// cannot be read (a writer must not replace what it could not read). *missing (when not NULL)
// tells whether the file was absent.
bool LoadValues(const std::string& path, std::vector<SETTINGS_VALUE>* values, bool* missing = nullptr)
{
    values->clear();
    if (missing)
        *missing = false;
    std::vector<BYTE> bytes;
    switch (ReadWholeFile(path, &bytes)) {
    case ReadResult::Missing:
        if (missing)
            *missing = true;
        return true;
    case ReadResult::Error:
        return false;
    case ReadResult::Ok:
        break;
    }
    if (SettingsFileParse(bytes.data(), bytes.size(), values) != SETTINGSFILE_OK)
        values->clear(); // damaged: the key counts as empty and the next write replaces it
    return true;
}

// The fault the test hook asks for (error 0: none); guarded by the key's mutex.
struct WRITE_FAULT {
    CAtomicFileWriter::Step step = CAtomicFileWriter::Step::Create;
    int error = 0;
} g_writeFault;

// TRUE when the value was stored: also when only the folder sync after the rename failed,
// since the new file is then in place and read by everyone.
[[nodiscard]] bool StoreValues(const std::string& path, const std::vector<SETTINGS_VALUE>& values, bool isNew)
{
    const std::vector<BYTE> image = SettingsFileFormat(values);
    if (image.size() > kSettingsMaxFileBytes)
        return false;
    CAtomicFileWriter writer;
    if (g_writeFault.error != 0)
        writer.InjectFault(g_writeFault.step, g_writeFault.error);
    if (FAILED(writer.Open(path)))
        return false;
    // Settings may hold account data (upload settings): a new file is the user's alone. An
    // existing file keeps its permission bits.
    if (isNew && FAILED(writer.SetPermissions(0600)))
        return false;
    if (FAILED(writer.Write(image.data(), image.size())))
        return false;
    return SUCCEEDED(writer.Commit()) || writer.IsTargetReplaced();
}

// "Settings.<8 lower-case hex digits>.tmp": the temporary name CAtomicFileWriter gives a new
// settings file.
bool IsOwnTemporaryName(const char* name)
{
    const std::string n = name;
    const std::string head = std::string(kSettingsFileName) + ".";
    constexpr size_t kTagDigits = 8;
    if (n.size() != head.size() + kTagDigits + 4 || n.compare(0, head.size(), head) != 0 ||
        n.compare(n.size() - 4, 4, ".tmp") != 0)
        return false;
    for (size_t i = head.size(); i < head.size() + kTagDigits; ++i) {
        const char c = n[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Removes the temporaries that writers killed mid-write left in the settings folder. The
// caller holds the file lock, which every writer holds while its temporary exists, so none of
// them belongs to a live writer. Best effort: a file that cannot be removed stays.
void RemoveStaleTemporaries(const std::string& filePath)
{
    const std::string folder = filePath.substr(0, filePath.rfind('/'));
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(dir)) {
        if (IsOwnTemporaryName(entry->d_name))
            stale.push_back(folder + "/" + entry->d_name);
    }
    closedir(dir);
    for (const std::string& path : stale)
        unlink(path.c_str());
}

// Holds an exclusive lock on the lock file beside the settings file, so that writers of
// several processes take turns.
class CSettingsFileLock {
public:
    explicit CSettingsFileLock(const std::string& lockPath)
    {
        do {
            m_fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        } while (m_fd < 0 && errno == EINTR);
        if (m_fd < 0)
            return;
        int rc;
        do {
            rc = flock(m_fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~CSettingsFileLock()
    {
        if (m_fd >= 0)
            close(m_fd); // closing the descriptor releases the lock
    }
    bool IsLocked() const { return m_fd >= 0; }

    CSettingsFileLock(const CSettingsFileLock&) = delete;
    CSettingsFileLock& operator=(const CSettingsFileLock&) = delete;

private:
    int m_fd = -1;
};

// Sets one value: reread the file, change the value, replace the file. The caller holds the
// key's mutex.
int WriteValueLocked(SETTINGS_KEY& key, std::u16string_view name, DWORD type, const BYTE* data, size_t size)
{
    if (key.filePath.empty() || key.readOnly)
        return -1;
    CSettingsFileLock fileLock(key.lockPath);
    if (!fileLock.IsLocked())
        return -1;
    RemoveStaleTemporaries(key.filePath);
    std::vector<SETTINGS_VALUE> values;
    bool missing = false;
    if (!LoadValues(key.filePath, &values, &missing))
        return -1;
    if (!SettingsFileSetValue(&values, name, type, data, size))
        return -1;
    return StoreValues(key.filePath, values, missing) ? 0 : -1;
}

int WriteValue(const WCHAR* name, DWORD type, const BYTE* data, size_t size)
{
    SETTINGS_KEY& key = Key();
    std::lock_guard<std::mutex> lock(key.mutex);
    return WriteValueLocked(key, NameView(name), type, data, size);
}

// A copy of the named value; FALSE when there is none (no key, no value, unreadable file).
bool ReadValue(const WCHAR* name, SETTINGS_VALUE* out)
{
    std::string path;
    {
        SETTINGS_KEY& key = Key();
        std::lock_guard<std::mutex> lock(key.mutex);
        path = key.filePath;
    }
    if (path.empty())
        return false;
    // No lock: files are only ever replaced whole by a rename, so this read sees one complete
    // version of the file.
    std::vector<SETTINGS_VALUE> values;
    if (!LoadValues(path, &values))
        return false;
    const SETTINGS_VALUE* value = SettingsFileFind(values, NameView(name));
    if (value == nullptr)
        return false;
    *out = *value;
    return true;
}

bool ReadDwordValue(const WCHAR* name, DWORD* out)
{
    SETTINGS_VALUE value;
    if (!ReadValue(name, &value) || value.type != SETTING_TYPE_DWORD || value.data.size() != 4)
        return false;
    const BYTE* p = value.data.data();
    *out = DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
    return true;
}

// Closes the held key (the caller holds its mutex) and gives the folder of productName's key.
// FALSE when the name is refused or there is no home folder.
bool CloseAndFindKeyFolder(SETTINGS_KEY& key, const WCHAR* productName, std::string* folder)
{
    key.filePath.clear();
    key.lockPath.clear();
    key.readOnly = false;
    std::string productFolders;
    if (!ProductFolders(productName, &productFolders))
        return false;
    const std::string company = GetSettingsCompanyFolder();
    if (company.empty())
        return false;
    *folder = company + productFolders;
    return true;
}

} // namespace

int OpenSettingsKey(const WCHAR* productName)
{
    SETTINGS_KEY& key = Key();
    std::lock_guard<std::mutex> lock(key.mutex);
    std::string folder;
    if (!CloseAndFindKeyFolder(key, productName, &folder) || !MakeFolders(folder))
        return -1;

    const std::string filePath = folder + "/" + kSettingsFileName;
    const std::string lockPath = folder + "/" + kLockFileName;
    {
        // Create the key's file when missing, as creating a registry key would.
        CSettingsFileLock fileLock(lockPath);
        if (!fileLock.IsLocked())
            return -1;
        struct stat st {};
        if (stat(filePath.c_str(), &st) != 0) {
            if (errno != ENOENT || !StoreValues(filePath, {}, true))
                return -1;
        } else if (!S_ISREG(st.st_mode)) {
            return -1;
        }
    }
    key.filePath = filePath;
    key.lockPath = lockPath;
    return 0;
}

int OpenSettingsKeyReadOnly(const WCHAR* productName)
{
    SETTINGS_KEY& key = Key();
    std::lock_guard<std::mutex> lock(key.mutex);
    std::string folder;
    if (!CloseAndFindKeyFolder(key, productName, &folder))
        return -1;
    const std::string filePath = folder + "/" + kSettingsFileName;
    struct stat st {};
    if (stat(filePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    key.filePath = filePath;
    key.readOnly = true;
    return 0;
}

std::string GetSettingsCompanyFolder()
{
    const std::string configHome = ConfigHome();
    if (configHome.empty())
        return {};
    return configHome + "/" + kCompanyFolder;
}

void CloseSettingsKey()
{
    SETTINGS_KEY& key = Key();
    std::lock_guard<std::mutex> lock(key.mutex);
    key.filePath.clear();
    key.lockPath.clear();
    key.readOnly = false;
}

int WriteSettingBool(const WCHAR* name, bool value)
{
    return WriteSettingDword(name, value ? 1 : 0);
}

int WriteSettingDword(const WCHAR* name, DWORD value)
{
    const BYTE bytes[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
    return WriteValue(name, SETTING_TYPE_DWORD, bytes, sizeof bytes);
}

int WriteSettingString(const WCHAR* name, const WCHAR* text)
{
    // Stored as the registry stores text: UTF-16LE with the terminating 0 unit.
    const size_t length = StringLength(text);
    std::vector<BYTE> bytes;
    bytes.reserve((length + 1) * 2);
    for (size_t i = 0; i < length; ++i) {
        bytes.push_back(BYTE(text[i]));
        bytes.push_back(BYTE(text[i] >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return WriteValue(name, SETTING_TYPE_STRING, bytes.data(), bytes.size());
}

int WriteSettingBinary(const WCHAR* name, const CCVData& data)
{
    return WriteValue(name, SETTING_TYPE_BINARY, data.GetBytes(), data.GetBytes() ? data.GetSize() : 0);
}

BOOL ReadSettingBool(const WCHAR* name, bool defaultValue)
{
    DWORD value = 0;
    if (!ReadDwordValue(name, &value))
        return defaultValue ? TRUE : FALSE;
    return value != 0 ? TRUE : FALSE;
}

DWORD ReadSettingDword(const WCHAR* name, DWORD defaultValue)
{
    DWORD value = 0;
    return ReadDwordValue(name, &value) ? value : defaultValue;
}

CCVString ReadSettingString(const WCHAR* name, const WCHAR* defaultText)
{
    SETTINGS_VALUE value;
    constexpr size_t kBufferBytes = (kSettingsMaxStringLength + 1) * 2;
    if (!ReadValue(name, &value) || value.type != SETTING_TYPE_STRING || value.data.size() > kBufferBytes)
        return CCVString(defaultText);
    // The text ends at its first 0 unit, or with the data (an odd last byte is no unit).
    std::u16string text;
    for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
        const char16_t unit = char16_t(value.data[i] | value.data[i + 1] << 8);
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return CCVString(std::u16string_view(text));
}

CCVData* ReadSettingBinary(const WCHAR* name)
{
    SETTINGS_VALUE value;
    if (!ReadValue(name, &value) || value.type != SETTING_TYPE_BINARY || value.data.size() > kSettingsMaxBinaryBytes)
        return nullptr;
    return new CCVData(ULONG(value.data.size()), value.data.data());
}

void SetSettingsWriteFaultForTesting(CAtomicFileWriter::Step step, int error)
{
    SETTINGS_KEY& key = Key();
    std::lock_guard<std::mutex> lock(key.mutex);
    g_writeFault.step = step;
    g_writeFault.error = error;
}
