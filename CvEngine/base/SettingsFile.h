// The on-disk form of one settings key: its named, typed values. The file is outside data
// (other processes, older or newer versions, damage), so the parser is strict about structure
// and the settings store treats any file it rejects as a key without values.
//
// Layout, every field little-endian:
//
//   offset  size  field
//   0       8     magic "CVSETKEY"
//   8       2     version (1)
//   10      2     0
//   12      4     value count
//   16      4     body size in bytes (the records that follow)
//   20      ...   records, each:
//                   4  type (SETTING_TYPE_*; other numbers are kept as they are)
//                   4  name length in UTF-16 code units (at most kSettingsMaxNameUnits)
//                   4  data size in bytes (at most kSettingsMaxValueBytes)
//                   .. name (UTF-16LE, no terminator)
//                   .. data
//   20+body 4     CRC-32 (IEEE 802.3) of every byte before it
//
// The file ends right after the checksum. Names are unique within a file, compared as the
// registry compares them: without regard to the case of the ASCII letters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "WinTypes.h"

// Value types, numbered as the registry numbers them.
constexpr DWORD SETTING_TYPE_STRING = 1; // UTF-16LE text with its terminating 0 unit
constexpr DWORD SETTING_TYPE_BINARY = 3; // a byte block
constexpr DWORD SETTING_TYPE_DWORD = 4;  // 4 bytes, little-endian

constexpr size_t kSettingsMaxNameUnits = 16383;
constexpr size_t kSettingsMaxValueBytes = 1024 * 1024;
// A larger file is not read: no settings key of this system comes near it.
constexpr size_t kSettingsMaxFileBytes = 64 * 1024 * 1024;

constexpr WORD kSettingsFileVersion = 1;
constexpr size_t kSettingsHeaderBytes = 20;
constexpr size_t kSettingsRecordHeaderBytes = 12;
constexpr size_t kSettingsTrailerBytes = 4;

// Results of SettingsFileParse: one code per broken rule.
constexpr int SETTINGSFILE_OK = 0;
constexpr int SETTINGSFILE_E_TRUNCATED = -1;  // shorter than a header and a checksum
constexpr int SETTINGSFILE_E_MAGIC = -2;      // not a settings file
constexpr int SETTINGSFILE_E_VERSION = -3;    // a version this code does not read
constexpr int SETTINGSFILE_E_SIZE = -4;       // body size disagrees with the file size
constexpr int SETTINGSFILE_E_CHECKSUM = -5;   // damaged bytes
constexpr int SETTINGSFILE_E_RECORD = -6;     // a record overruns the body or breaks a limit
constexpr int SETTINGSFILE_E_COUNT = -7;      // value count disagrees with the records
constexpr int SETTINGSFILE_E_DUPLICATE = -8;  // two values of the same name
constexpr int SETTINGSFILE_E_TOO_LARGE = -9;  // larger than kSettingsMaxFileBytes

struct SETTINGS_VALUE {
    std::u16string name;
    DWORD type;
    std::vector<BYTE> data;
};

// Reads a whole file image into *values (in file order). On failure *values is empty and the
// result names the broken rule.
[[nodiscard]] int SettingsFileParse(const BYTE* bytes, size_t size, std::vector<SETTINGS_VALUE>* values);

// The file image of values. Every value must respect the name and size limits (as
// SettingsFileSetValue ensures) and names must be unique.
std::vector<BYTE> SettingsFileFormat(const std::vector<SETTINGS_VALUE>& values);

// TRUE when two value names are the same, ignoring the case of ASCII letters.
bool SettingsFileNamesEqual(std::u16string_view a, std::u16string_view b);

// The value of that name; NULL when there is none.
const SETTINGS_VALUE* SettingsFileFind(const std::vector<SETTINGS_VALUE>& values, std::u16string_view name);

// Replaces the value of that name (keeping its place and the stored spelling of its name) or
// appends a new one. FALSE (values unchanged) when the name or the data breaks a limit.
[[nodiscard]] bool SettingsFileSetValue(std::vector<SETTINGS_VALUE>* values, std::u16string_view name, DWORD type,
                                        const BYTE* data, size_t size);

// CRC-32 (IEEE 802.3, reflected, as zip and PNG use it) of size bytes.
DWORD SettingsFileCrc32(const BYTE* bytes, size_t size);
