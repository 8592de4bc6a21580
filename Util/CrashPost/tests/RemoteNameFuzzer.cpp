// Dump paths come from the command line: the remote name and URL made from any path must
// never hold a command break and must stay one path segment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CFtpUploader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path(reinterpret_cast<const char*>(data), size);
    std::string name;
    if (!CFtpUploader::RemoteNameOf(path, &name))
        return 0;
    if (name.find_first_of(std::string("\r\n\0/\\", 5)) != std::string::npos)
        std::abort();
    const std::string url = CFtpUploader::UrlOf("127.0.0.1", 21, name);
    const std::string prefix = "ftp://127.0.0.1:21/";
    if (url.compare(0, prefix.size(), prefix) != 0 ||
        url.find_first_of(std::string("\r\n\0 /", 5), prefix.size()) != std::string::npos)
        std::abort();
    return 0;
}
