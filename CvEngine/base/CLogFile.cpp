#include "CLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>

namespace {

// The running executable's folder with its trailing '/', or "" when it cannot be read.
std::string ProgramFolder()
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || size_t(n) >= sizeof buffer)
        return {};
    std::string path(buffer, size_t(n));
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    path.resize(slash + 1);
    return path;
}

} // namespace

CLogFile::CLogFile() = default;

CLogFile::~CLogFile()
{
    Close();
}

HRESULT CLogFile::Open(const std::string& path)
{
    CSingleThreadLock lock(&m_token);
    if (m_file)
        return S_FALSE;
    // No O_TRUNC here: the file is emptied only once it is known to be a regular file of our
    // own, never through a link or on a device. O_NONBLOCK keeps a FIFO from blocking the open.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return E_FAIL;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
        close(fd);
        return E_FAIL;
    }
    m_file = fdopen(fd, "wb");
    if (m_file == nullptr) {
        close(fd);
        return E_FAIL;
    }
    return S_OK;
}

BOOL CLogFile::IsOpen()
{
    CSingleThreadLock lock(&m_token);
    return m_file ? TRUE : FALSE;
}

void CLogFile::Close()
{
    CSingleThreadLock lock(&m_token);
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

void CLogFile::WriteLine(const std::string& text)
{
    CSingleThreadLock lock(&m_token);
    if (m_file == nullptr)
        return;
    std::fwrite(text.data(), 1, text.size(), m_file);
    std::fputc('\n', m_file);
    std::fflush(m_file);
}

CLogFile& GetLogFile()
{
    static CLogFile s_logFile;
    return s_logFile;
}

HRESULT OpenLogFile()
{
    const std::string folder = ProgramFolder();
    if (folder.empty())
        return E_FAIL;
    return GetLogFile().Open(folder + CLogFile::kFileName);
}

void LogLine(const char* format, ...)
{
    CLogFile& log = GetLogFile();
    if (!log.IsOpen())
        return;
    char line[1001];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log.WriteLine(line);
}
