// The engine's log file: with the command-line word "logfile" the engine creates an empty
// "corvantide.log" in the program folder at start-up and keeps it open until the process ends.
// Parts of the engine write lines to it (LogLine): messages of the sound libraries and of
// devices that go away, which would otherwise land on the terminal. Without the command-line
// word nothing is written anywhere.
//
// Creating the file never touches anything but a regular file of that name: a symbolic link, a
// folder or a device in its place makes the open fail and is left alone.
#pragma once

#include <cstdio>
#include <string>

#include "CSingleThreadToken.h"

class CLogFile {
public:
    static constexpr const char* kFileName = "corvantide.log";

    CLogFile();
    // Closes the file when open.
    virtual ~CLogFile();

    // Creates the file at path (UTF-8), or empties it when it exists, and keeps it open.
    // S_OK; S_FALSE (nothing done) when this object already holds an open file; E_FAIL when the
    // file cannot be created or is not a regular file. Any thread.
    HRESULT Open(const std::string& path);
    BOOL IsOpen();
    void Close();
    // Appends text and a line end and flushes, when the file is open; nothing otherwise. Any
    // thread except an audio thread (it takes a lock and writes to the file).
    void WriteLine(const std::string& text);

    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

private:
    std::FILE* m_file = nullptr; // guarded by m_token
    CSingleThreadToken m_token;
};

// Opens the process's one log file: the program folder (the folder of the running executable)
// + "corvantide.log". S_OK; S_FALSE when it is already open; E_FAIL when the program folder
// cannot be found or the file cannot be created.
HRESULT OpenLogFile();

// The process's one log file object (closed at process exit).
CLogFile& GetLogFile();

// Formats a line (printf style) into the process's log file, when it is open. Lines longer than
// 1000 bytes are cut.
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
