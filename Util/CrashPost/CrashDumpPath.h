// Which files the crash-report uploader may send: only a crash dump, that is a regular file
// (not a link, folder, FIFO or device) directly inside the per-user dump folder the crash
// writer fills, whose name can be sent as an FTP file name.
#pragma once

#include <string>

enum class CRASHDUMP_PATH {
    Accepted,
    Missing,         // no path given, or no such file
    OutsideFolder,   // not directly inside the dump folder (or the dump folder does not exist)
    NotRegularFile,  // a link, folder, FIFO, socket or device
    UnsendableName,  // the name holds CR, LF or NUL, or is empty
};

// Checks path against dumpFolder (both absolute or relative to the current folder; links in
// the folders' own paths are resolved before they are compared, the file itself is never
// followed).
CRASHDUMP_PATH CheckCrashDumpPath(const std::string& path, const std::string& dumpFolder);

// Why a path was refused, for the user; "" for Accepted.
std::string DescribeCrashDumpPath(CRASHDUMP_PATH result, const std::string& dumpFolder);
