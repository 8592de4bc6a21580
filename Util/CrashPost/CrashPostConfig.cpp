/*
 * Fills one configuration record from the engine's settings key and the crash dump folder,
 * converting UTF-16 text to UTF-8. Numbers outside their range are corrected here, and the key is
 * closed before the folder is asked for.
 */
#include "CrashPostConfig.h"

#include <algorithm>

#include "CCVString.h"
#include "EngineFolders.h"
#include "SettingsStore.h"
#include "Utf.h"

namespace {

constexpr const WCHAR* kEngineSettingsKey = u"Corvantide Engine Sprint 7";
constexpr DWORD kDefaultTimeoutS = 30;
constexpr DWORD kMaxTimeoutS = 600;

std::string ReadText(const WCHAR* name, const WCHAR* defaultText)
{
    return Utf16ToUtf8(ReadSettingString(name, defaultText).View());
}

} // namespace

CRASHPOST_CONFIG ReadCrashPostConfig()
{
    CRASHPOST_CONFIG config;
    // A missing key leaves no key open: every read below then gives its default.
    (void)OpenSettingsKeyReadOnly(kEngineSettingsKey);
    FTPUPLOAD_SETTINGS& upload = config.upload;
    upload.host = ReadText(u"Crash Report Server", u"");
    const DWORD port = ReadSettingDword(u"Crash Report Port", 21);
    // A port out of range falls back to 21, not to the nearest limit: 0 and 70000 both give 21.
    upload.port = port >= 1 && port <= 65535 ? unsigned(port) : 21;
    upload.user = ReadText(u"Crash Report Username", u"corvantide");
    upload.allowPlainFtp = ReadSettingBool(u"Crash Report Allow Plain FTP", false) != FALSE;
    upload.caFile = ReadText(u"Crash Report CA File", u"");
    // Clamped to the nearest limit, so 0 gives 1 second and 5000 gives 600; the stall limit below
    // is then at most 1200.
    const DWORD timeout = std::clamp<DWORD>(ReadSettingDword(u"Crash Report Timeout", kDefaultTimeoutS), 1, kMaxTimeoutS);
    upload.connectTimeoutS = long(timeout);
    upload.responseTimeoutS = long(timeout);
    upload.lowSpeedTimeS = long(timeout) * 2;
    config.supportEmail = ReadText(u"Support E-mail", u"");
    CloseSettingsKey();

    CCVString dumpFolder;
    GetCrashDumpFolder(&dumpFolder);
    config.dumpFolder = Utf16ToUtf8(dumpFolder.View());
    return config;
}
