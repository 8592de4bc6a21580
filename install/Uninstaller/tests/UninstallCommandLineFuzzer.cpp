// The uninstaller's command line comes from outside: any text parses without fault, and the
// names it yields are used only when each is one folder name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "UninstallOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::u16string text(reinterpret_cast<const char16_t*>(data), size / 2);
    const UNINSTALL_OPTIONS options = ParseUninstallCommandLine(text);
    for (const std::u16string* value : {&options.engine, &options.application, &options.title, &options.question})
        if (value->find(u'"') != std::u16string::npos)
            std::abort();
    if (IsSingleFolderName(options.engine) &&
        (options.engine.find_first_of(u"/\\") != std::u16string::npos || options.engine == u".."))
        std::abort();
    return 0;
}
