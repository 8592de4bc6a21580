// The main program's crash writer: on a fatal signal (segmentation fault, bus error, illegal
// instruction, arithmetic fault, abort, trap) of any thread it writes a dump file into the
// per-user crash folder, starts the crash-report uploader with the dump's path as its only
// argument and lets the process die by the signal.
//
// Everything the handler needs is prepared when the handler is installed or the folder is set:
// the folder (created 0700), the uploader's absolute path, the local time's offset from UTC,
// an alternate signal stack per installing thread and the stack unwinder (loaded by one call).
// The handler itself makes only async-signal-safe calls: it builds the name
// "DUMP-<pid>-<tid>-YYYYMMDD-HHMMSS.dmp" by hand, creates the file with O_EXCL and mode 0600,
// writes the signal, the fault address, the registers, the stack's return addresses and
// /proc/self/maps into it, forks and execs the uploader, then re-raises the signal with its
// default action. Faults of several threads at once write one file each, one after another.
#pragma once

#include <ctime>
#include <string>

// Installs the handlers (once per process; later calls only give the calling thread its own
// alternate stack). Until a folder is set a dump goes to the current folder.
void InstallCrashHandler();
// Restores the handlers that were there before InstallCrashHandler.
void RemoveCrashHandler();

// The folder the dumps go to (created with permission 0700 when missing) and the uploader's
// absolute path ("" starts none). A folder that cannot be made leaves the dumps in the current
// folder. Both are copied into storage the handler reads without allocating.
void SetCrashDumpFolder(const std::string& folder);
void SetCrashUploader(const std::string& path);

// The dump's file name (without folder) for the process, thread and local civil time.
std::string MakeDumpFileName(long pid, long tid, const std::tm& local);

// Gives the calling thread an alternate signal stack, so that a stack overflow can still be
// reported. Threads made by the program call it when they start; InstallCrashHandler gives one
// to the thread that calls it.
void InstallCrashAltStack();
