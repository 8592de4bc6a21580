// The per-user settings key: every engine and front-end setting is a named, typed value (a
// DWORD for booleans and numbers, a string, or a byte block) in one key that the program
// opens at start-up and keeps open until it exits.
//
// The key path "Software\Corvantide Technology\<product name>\Settings" is kept as one file:
//   $XDG_CONFIG_HOME/Corvantide Technology/<product name>/Settings
// ($XDG_CONFIG_HOME is read when the key is opened; unset, empty or relative means
// ~/.config). Its format is in SettingsFile.h. There is no cache: every read reads the file and
// every write reads it, changes the one value and replaces the whole file at once (a temporary
// file in the same folder, synced, then renamed over it), so a write takes effect at once, a
// crash never leaves a half-written file and a reader never sees one. Writes are serialised by
// a process-wide lock and, across processes, by an exclusive lock on "Settings.lock" beside
// the file. A file that cannot be parsed counts as a key without values; the next write
// replaces it.
//
// Every reader has its own default, returned when the key is not open, the value is missing,
// of another type or too large for the reader, or the file is damaged. Writers return 0, or -1
// when the key is not open or the file cannot be written; the value is then unchanged. -1
// always means unchanged: when only the folder sync after the rename fails, the new file is
// in place and every reader sees the new value, so the write returns 0 (its durability across
// a power loss is then not confirmed).
//
// A writer killed mid-write leaves its temporary file ("Settings.<8 hex digits>.tmp") behind;
// the next write removes such files (only names of exactly that form), holding the lock that
// every writer holds while its temporary exists.
//
// Threads: every function may be called from any thread.
#pragma once

#include <string>

#include "CAtomicFileWriter.h"
#include "CCVData.h"
#include "CCVString.h"
#include "WinTypes.h"

// Largest string a reader returns, in code units without the terminator (the 520-byte read
// buffer of the settings API: 259 units and the terminating 0).
constexpr int kSettingsMaxStringLength = 259;
// Largest byte block a reader returns: the size of the largest record stored this way (the
// output configuration).
constexpr ULONG kSettingsMaxBinaryBytes = 1092;

// Opens (creating the folder and an empty file when missing) the settings key of productName,
// replacing the key held before; the old key is closed first, so after a failure no key is
// open. productName is one or more folder names separated by '\' (no '/', no "." or ".."
// part). 0, or -1 when the key cannot be opened or created.
int OpenSettingsKey(const WCHAR* productName);
// Opens the existing key of productName for reading only, as OpenSettingsKey does (the key held
// before is closed first), without creating, locking or writing anything: the programs that
// only look at the settings (the crash-report uploader, the uninstaller) use it. Every write
// to a key opened this way returns -1. 0, or -1 when the key's file is missing or is not a
// regular file, or the name is refused.
int OpenSettingsKeyReadOnly(const WCHAR* productName);
// The folder that holds every product's key: $XDG_CONFIG_HOME (as OpenSettingsKey reads it)
// + "/Corvantide Technology", in UTF-8; "" when there is no home folder. Nothing is created.
std::string GetSettingsCompanyFolder();
// Closes the key; runs by itself at process exit.
void CloseSettingsKey();

// A NULL name is the key's unnamed value. A NULL text is written as "".
int WriteSettingBool(const WCHAR* name, bool value);
int WriteSettingDword(const WCHAR* name, DWORD value);
int WriteSettingString(const WCHAR* name, const WCHAR* text);
int WriteSettingBinary(const WCHAR* name, const CCVData& data);

// TRUE for a DWORD value other than 0, FALSE for a DWORD 0.
BOOL ReadSettingBool(const WCHAR* name, bool defaultValue);
DWORD ReadSettingDword(const WCHAR* name, DWORD defaultValue);
// The text up to its first 0 unit; the default (NULL gives "") when the stored string with
// its terminator is longer than kSettingsMaxStringLength + 1 units.
CCVString ReadSettingString(const WCHAR* name, const WCHAR* defaultText);
// A new blob (count 1, released by the caller) with the value's bytes; a value of 0 bytes
// gives a blob of size 0. NULL when the value is missing, of another type or longer than
// kSettingsMaxBinaryBytes.
CCVData* ReadSettingBinary(const WCHAR* name);

// Test hook: every following settings file write fails at the step with the errno (as
// CAtomicFileWriter::InjectFault); error 0 ends it.
void SetSettingsWriteFaultForTesting(CAtomicFileWriter::Step step, int error);
