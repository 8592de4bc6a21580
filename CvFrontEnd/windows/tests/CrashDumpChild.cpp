// A program that installs the crash writer and then faults as asked:
//   CrashDumpChild <dump folder> <uploader path or ""> segv|abort|worker|fpe
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "CrashDumpWriter.h"

namespace {

[[gnu::noinline]] void WriteToABadAddress()
{
    // Not null (a null store would be caught by the undefined-behaviour checks first).
    *reinterpret_cast<volatile int*>(uintptr_t(16)) = 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    InstallCrashHandler();
    SetCrashDumpFolder(argv[1]);
    SetCrashUploader(argv[2]);
    const std::string mode = argv[3];
    if (mode == "segv") {
        WriteToABadAddress();
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "worker") {
        std::thread worker([] {
            InstallCrashAltStack();
            WriteToABadAddress();
        });
        worker.join();
    }
    return 3;
}
