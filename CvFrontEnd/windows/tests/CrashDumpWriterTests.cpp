// The crash writer: programs that fault each leave one private dump named by the format, start
// the uploader with the dump's path as its only argument and die by their signal.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CrashDumpWriter.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path ProgramFolder()
{
    return fs::read_symlink("/proc/self/exe").parent_path();
}

fs::path Scratch(const std::string& name)
{
    const char* base = std::getenv("CV_TEST_TMP");
    const fs::path root = base != nullptr && base[0] != 0 ? fs::path(base) : fs::temp_directory_path();
    const fs::path path = root / ("CrashDumpTests-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
}

// Runs the child to its end; its wait status.
int RunChild(const fs::path& folder, const std::string& uploader, const std::string& mode)
{
    const std::string program = (ProgramFolder() / "CrashDumpChild").string();
    const std::string folderText = folder.string();
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(folderText.c_str()),
                               const_cast<char*>(uploader.c_str()), const_cast<char*>(mode.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::vector<fs::path> Dumps(const fs::path& folder)
{
    std::vector<fs::path> out;
    if (!fs::is_directory(folder))
        return out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".dmp")
            out.push_back(entry.path());
    return out;
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A stand-in uploader: writes its argument count and first argument beside itself.
fs::path MakeUploader(const fs::path& folder)
{
    const fs::path script = folder / "uploader with space";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n%s\\n' \"$#\" \"$1\" > \"$0.out.tmp\"\nmv \"$0.out.tmp\" \"$0.out\"\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

template <class F>
bool WaitUntil(F&& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

long long LocalSeconds(time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    return (long long)t + tm.tm_gmtoff;
}

// The local time the dump's name gives, as seconds since 1970 of the local clock.
long long NameSeconds(const std::string& name)
{
    std::smatch m;
    static const std::regex format(R"(DUMP-(\d+)-(\d+)-(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})\.dmp)");
    if (!std::regex_match(name, m, format))
        return -1;
    std::tm tm{};
    tm.tm_year = std::stoi(m[3]) - 1900;
    tm.tm_mon = std::stoi(m[4]) - 1;
    tm.tm_mday = std::stoi(m[5]);
    tm.tm_hour = std::stoi(m[6]);
    tm.tm_min = std::stoi(m[7]);
    tm.tm_sec = std::stoi(m[8]);
    return (long long)timegm(&tm);
}

TEST(CrashDumpName, NumbersAndTheLocalTimeInTheirFormat)
{
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 3;
    t.tm_min = 4;
    t.tm_sec = 5;
    EXPECT_EQ(MakeDumpFileName(1234, 5678, t), "DUMP-1234-5678-20260102-030405.dmp");
    t.tm_year = 1999 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 59;
    EXPECT_EQ(MakeDumpFileName(7, 70000, t), "DUMP-7-70000-19991231-235959.dmp");
}

struct CrashCase {
    const char* mode;
    int signal;
};

class CrashDumpTest : public ::testing::TestWithParam<CrashCase> {};

// Each fault leaves one dump, private to the user, named with the child's process id and the
// faulting thread's id (the worker's differs from the process id) and the local time of the
// fault; the uploader gets its path, unquoted, as its only argument; the child dies by the
// signal. The folder, given without a trailing separator, is made private.
TEST_P(CrashDumpTest, OneDumpTheUploaderAndDeathByTheSignal)
{
    const CrashCase& c = GetParam();
    const fs::path root = Scratch(c.mode);
    const fs::path folder = root / "data" / "crash";
    const fs::path uploader = MakeUploader(root);
    const long long before = LocalSeconds(time(nullptr));
    const int status = RunChild(folder, uploader.string(), c.mode);
    const long long after = LocalSeconds(time(nullptr));
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);

    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::vector<fs::path> dumps = Dumps(folder);
    ASSERT_EQ(dumps.size(), 1u);
    ASSERT_EQ(stat(dumps[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string name = dumps[0].filename().string();
    const long long at = NameSeconds(name);
    ASSERT_GE(at, 0) << name;
    EXPECT_GE(at, before) << name;
    EXPECT_LE(at, after) << name;
    const std::string text = ReadAll(dumps[0]);
    EXPECT_NE(text.find("signal: " + std::to_string(c.signal)), std::string::npos) << text.substr(0, 200);
    EXPECT_NE(text.find("backtrace:"), std::string::npos);
    EXPECT_NE(text.find("CrashDumpChild"), std::string::npos) << "the maps name the program";
    std::smatch ids;
    ASSERT_TRUE(std::regex_match(name, ids, std::regex(R"(DUMP-(\d+)-(\d+)-.*)")));
    if (std::string(c.mode) == "worker")
        EXPECT_NE(ids[1].str(), ids[2].str());
    else
        EXPECT_EQ(ids[1].str(), ids[2].str());

    const fs::path report = uploader.string() + ".out";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(report); }, 20000)) << "the uploader did not start";
    EXPECT_EQ(ReadAll(report), "1\n" + dumps[0].string() + "\n");
}

INSTANTIATE_TEST_SUITE_P(Faults, CrashDumpTest,
                         ::testing::Values(CrashCase{"segv", SIGSEGV}, CrashCase{"abort", SIGABRT},
                                           CrashCase{"worker", SIGSEGV}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.mode); });

// Without an uploader (none set, or one that is not there) the dump stays and the program still
// dies by its signal.
TEST(CrashDumpWithoutUploader, TheDumpStays)
{
    const fs::path root = Scratch("no-uploader");
    for (const std::string& uploader : {std::string(), (root / "missing").string()}) {
        SCOPED_TRACE(uploader);
        const fs::path folder = root / ("crash" + std::to_string(uploader.size()));
        const int status = RunChild(folder, uploader, "segv");
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
        EXPECT_EQ(Dumps(folder).size(), 1u);
    }
}

} // namespace
