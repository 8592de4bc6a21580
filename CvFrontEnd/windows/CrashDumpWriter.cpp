/*
 * Writes a text crash report from inside a fatal-signal handler and passes its path to an uploader
 * process. The set-up functions run in normal context and fill g_state; the handler later reads
 * the folder, uploader and UTC offset from there and otherwise works in stack buffers, because the
 * heap may be unusable at that moment. Handler takes g_writer, lets WriteDump name, create and
 * fill the file, and calls StartUploader only when that succeeded. Install the handler on the main
 * thread first, then give each further thread its own alternate stack.
 */
#include "CrashDumpWriter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

// The order matters only in that g_state.previous[i] holds the old action of kSignals[i]. A signal
// added here also needs a case in SignalName, or the dump calls it just "signal".
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr size_t kPathMax = 4096;
// Deeper stacks lose their outermost callers; the innermost frames, nearest the fault, are kept.
constexpr int kMaxFrames = 64;

// Plain fixed-size arrays, so that the handler can read them without touching the heap.
struct CrashState {
    char folder[kPathMax] = {};   // ends in '/' when set; empty: the current folder
    char uploader[kPathMax] = {}; // absolute path; empty: none
    long utcOffset = 0;           // seconds east of UTC when the folder was set
    struct sigaction previous[sizeof(kSignals) / sizeof(kSignals[0])] = {};
    bool installed = false;
};

CrashState g_state;
// The writer's lock: the id of the thread writing a dump, 0 when none.
std::atomic<long> g_writer{0};

// The kernel's thread id is never 0, which lets g_writer use 0 for "nobody".
long ThreadId()
{
    return long(syscall(SYS_gettid));
}

// ---- async-signal-safe text output ----

class Out {
public:
    // The descriptor is borrowed: the destructor flushes but does not close, so an Out must be
    // gone before its descriptor is closed.
    explicit Out(int fd) : m_fd(fd) {}
    ~Out() { Flush(); }
    Out& Text(const char* s)
    {
        while (*s)
            Char(*s++);
        return *this;
    }
    Out& Dec(long long v)
    {
        char digits[24];
        int n = 0;
        const bool negative = v < 0;
        // Subtracting in unsigned arithmetic gives the magnitude even of the smallest long long,
        // whose plain negation would overflow.
        unsigned long long u = negative ? 0ULL - (unsigned long long)v : (unsigned long long)v;
        do {
            digits[n++] = char('0' + u % 10);
            u /= 10;
        } while (u);
        if (negative)
            Char('-');
        while (n)
            Char(digits[--n]);
        return *this;
    }
    Out& Hex(unsigned long long v)
    {
        Text("0x");
        // Sixteen digits at all times, leading zeros included: 0x1f comes out as
        // 0x000000000000001f.
        for (int shift = 60; shift >= 0; shift -= 4)
            Char("0123456789abcdef"[(v >> shift) & 0xF]);
        return *this;
    }
    void Flush()
    {
        size_t done = 0;
        // write may take only part of the buffer or be interrupted, so the loop goes on from what
        // was accepted.
        while (done < m_used) {
            const ssize_t n = write(m_fd, m_buffer + done, m_used - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        // Emptied even after a failed write: Char stores right after a flush and would otherwise
        // run past the buffer's end.
        m_used = 0;
    }

private:
    void Char(char c)
    {
        if (m_used == sizeof m_buffer)
            Flush();
        m_buffer[m_used++] = c;
    }
    int m_fd;
    char m_buffer[512];
    size_t m_used = 0;
};

// Appends text at *at within buffer (size bytes); FALSE when it does not fit.
bool Append(char* buffer, size_t size, size_t* at, const char* text)
{
    // One byte stays reserved for the terminator: a size of 4 takes "abc" but not "abcd". After
    // FALSE the buffer may hold an unterminated part, so callers must discard it.
    for (; *text; ++text) {
        if (*at + 1 >= size)
            return false;
        buffer[(*at)++] = *text;
    }
    buffer[*at] = 0;
    return true;
}

// Appends value in decimal, zero-padded to at least width digits. The digits are collected lowest
// first and then reversed: 7 with width 2 gathers '7', '0' and gives "07"; width 0 pads nothing.
bool AppendNumber(char* buffer, size_t size, size_t* at, long long value, int width)
{
    char digits[24];
    int n = 0;
    unsigned long long u = value < 0 ? 0ULL - (unsigned long long)value : (unsigned long long)value;
    do {
        digits[n++] = char('0' + u % 10);
        u /= 10;
    } while (u);
    while (n < width)
        digits[n++] = '0';
    char text[26];
    int t = 0;
    if (value < 0)
        text[t++] = '-';
    while (n)
        text[t++] = digits[--n];
    text[t] = 0;
    return Append(buffer, size, at, text);
}

// The civil date of a count of days since 1970-01-01 (proleptic Gregorian calendar).
void CivilFromDays(long long days, int* year, int* month, int* day)
{
    // Moves day 0 to 1 March of year 0, so that a leap day is the last day of its counted year.
    // Day 0 (1970-01-01) becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, hence day 1,
    // month 1 and year 1969 + 1.
    days += 719468;
    // An era is 400 years or 146097 days; the adjustment makes the division round down for
    // negative days too.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = unsigned(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = (long long)yoe + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and each run of five has 153 days; 10 and 11 are January and
    // February, which belong to the next civil year.
    const unsigned mp = (5 * doy + 2) / 153;
    *day = int(doy - (153 * mp + 2) / 5 + 1);
    *month = int(mp < 10 ? mp + 3 : mp - 9);
    *year = int(y + (*month <= 2 ? 1 : 0));
}

// The local civil time now, from the clock and the offset taken at set-up.
std::tm LocalNow()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // localtime_r is not async-signal-safe, so the offset saved at set-up is added instead.
    const long long local = (long long)now.tv_sec + g_state.utcOffset;
    long long days = local / 86400;
    long long seconds = local % 86400;
    // C++ division rounds toward zero. For local = -1 this turns day 0, second -1 into day -1,
    // second 86399, the last second of 1969.
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    std::tm tm{};
    CivilFromDays(days, &tm.tm_year, &tm.tm_mon, &tm.tm_mday);
    // std::tm counts years from 1900 and months from 0; BuildDumpName adds both back.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_hour = int(seconds / 3600);
    tm.tm_min = int(seconds / 60 % 60);
    tm.tm_sec = int(seconds % 60);
    return tm;
}

// The chain stops at the first part that does not fit. Process 12, thread 34 and 5 March 2024,
// 07:08:09 give "DUMP-12-34-20240305-070809.dmp".
bool BuildDumpName(char* out, size_t size, long pid, long tid, const std::tm& t)
{
    size_t at = 0;
    out[0] = 0;
    return Append(out, size, &at, "DUMP-") && AppendNumber(out, size, &at, pid, 0) && Append(out, size, &at, "-") &&
           AppendNumber(out, size, &at, tid, 0) && Append(out, size, &at, "-") &&
           AppendNumber(out, size, &at, t.tm_year + 1900, 4) && AppendNumber(out, size, &at, t.tm_mon + 1, 2) &&
           AppendNumber(out, size, &at, t.tm_mday, 2) && Append(out, size, &at, "-") &&
           AppendNumber(out, size, &at, t.tm_hour, 2) && AppendNumber(out, size, &at, t.tm_min, 2) &&
           AppendNumber(out, size, &at, t.tm_sec, 2) && Append(out, size, &at, ".dmp");
}

const char* SignalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
    }
}

// The context is what the kernel saved at the signal, so these are the registers of the faulting
// code, not of the handler. Off x86-64 the section is left out.
void WriteRegisters(Out& out, const void* context)
{
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(context);
    if (uc == nullptr)
        return;
    static const struct {
        const char* name;
        int index;
    } kRegisters[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
                      {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
                      {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
                      {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL}};
    out.Text("registers:\n");
    for (const auto& r : kRegisters)
        out.Text("  ").Text(r.name).Text(" ").Hex((unsigned long long)uc->uc_mcontext.gregs[r.index]).Text("\n");
#else
    (void)out;
    (void)context;
#endif
}

void CopyMaps(Out& out, int fd)
{
    out.Text("maps:\n");
    // The map is written straight to fd, past Out's buffer; without this flush the heading would
    // land after it.
    out.Flush();
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(maps, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = write(fd, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            done += w;
        }
    }
    close(maps);
}

// Writes the dump; its path in path. FALSE when the file could not be made.
bool WriteDump(int sig, const siginfo_t* info, const void* context, char* path, size_t size)
{
    char name[128];
    if (!BuildDumpName(name, sizeof name, long(getpid()), ThreadId(), LocalNow()))
        return false;
    size_t at = 0;
    path[0] = 0;
    if (!Append(path, size, &at, g_state.folder) || !Append(path, size, &at, name))
        return false;
    // O_EXCL makes a second dump with the same name fail instead of overwriting the first, and
    // O_CLOEXEC keeps the descriptor out of the uploader.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    {
        Out out(fd);
        out.Text("crash dump\nsignal: ").Dec(sig).Text(" ").Text(SignalName(sig)).Text("\n");
        if (info) {
            out.Text("code: ").Dec(info->si_code).Text("\n");
            out.Text("address: ").Hex((unsigned long long)(uintptr_t)info->si_addr).Text("\n");
        }
        out.Text("process: ").Dec(getpid()).Text("\nthread: ").Dec(ThreadId()).Text("\n");
        WriteRegisters(out, context);
        out.Text("backtrace:\n");
        // backtrace_symbols_fd writes to fd directly, so the buffered text must go out first. It
        // is used because, unlike backtrace_symbols, it does not call malloc.
        out.Flush();
        void* frames[kMaxFrames];
        const int n = backtrace(frames, kMaxFrames);
        backtrace_symbols_fd(frames, n, fd);
        CopyMaps(out, fd);
    }
    close(fd);
    return true;
}

// Starts the uploader with the dump's path as its only argument; TRUE when it was started.
bool StartUploader(const char* dumpPath)
{
    if (g_state.uploader[0] == 0)
        return false;
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The uploader must not inherit the crashing program's signal mask.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        char* const argv[] = {g_state.uploader, const_cast<char*>(dumpPath), nullptr};
        // execve returns only on failure; _exit then ends the child without running exit handlers
        // or flushing stdio buffers copied from the crashing process.
        execve(g_state.uploader, argv, environ);
        _exit(127);
    }
    return true;
}

void Handler(int sig, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    const long self = ThreadId();
    // One dump at a time; a thread that faults again while writing its own dump goes straight
    // to the default action.
    if (g_writer.load() != self) {
        long expected = 0;
        while (!g_writer.compare_exchange_weak(expected, self)) {
            // A failed exchange stores the current owner in expected; it must be 0 again, or the
            // next try could take the lock from that owner.
            expected = 0;
            sched_yield();
        }
        // Room for the longest folder plus the name, which WriteDump builds in 128 bytes.
        char path[kPathMax + 128];
        if (WriteDump(sig, info, context, path, sizeof path))
            (void)StartUploader(path);
        g_writer.store(0);
    }
    // Die by the signal: the default action, raised again (a fault re-executes the faulting
    // instruction on return, abort's raise is repeated here).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    errno = savedErrno;
    // A positive si_code marks a signal raised by the kernel, such as a bad memory access, which
    // recurs when the handler returns. One sent by kill or raise would not recur, nor would a
    // breakpoint trap, so these are raised again. The signal is blocked while Handler runs and
    // takes effect on return.
    if (info == nullptr || info->si_code <= 0 || sig == SIGABRT || sig == SIGTRAP)
        raise(sig);
}

// Cuts text to size - 1 bytes and terminates it. size must be at least 1, or the subtraction wraps
// around.
void CopyText(char* out, size_t size, const std::string& text)
{
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

long CurrentUtcOffset()
{
    const time_t now = time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_gmtoff;
}

} // namespace

void InstallCrashAltStack()
{
    // A stack the thread already has is kept, which also makes repeated calls harmless.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 && current.ss_sp != nullptr)
        return;
    // Kept for the thread's life (a thread's stack is never handed back while it runs).
    static thread_local std::vector<char> stack;
    // The handler's frames must fit here, among them Handler's path of 4224 bytes and the
    // 4096-byte buffer in CopyMaps.
    stack.assign(size_t(SIGSTKSZ) * 4 + 65536, 0);
    stack_t alt{};
    alt.ss_sp = stack.data();
    alt.ss_size = stack.size();
    alt.ss_flags = 0;
    (void)sigaltstack(&alt, nullptr);
}

void InstallCrashHandler()
{
    InstallCrashAltStack();
    // A second pass would save Handler as its own predecessor, and RemoveCrashHandler could no
    // longer bring back the real one.
    if (g_state.installed)
        return;
    g_state.utcOffset = CurrentUtcOffset();
    // The first unwind loads the unwinder: later ones (in the handler) allocate nothing.
    void* frames[2];
    (void)backtrace(frames, 2);
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
        struct sigaction action {};
        action.sa_sigaction = Handler;
        sigemptyset(&action.sa_mask);
        // SA_SIGINFO supplies the fault details and registers; SA_ONSTACK runs Handler on the
        // alternate stack, needed when the normal one has overflowed.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigaction(kSignals[i], &action, &g_state.previous[i]);
    }
    g_state.installed = true;
}

// Folder, uploader and alternate stacks stay as they are, so a later install picks them up again.
void RemoveCrashHandler()
{
    if (!g_state.installed)
        return;
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i)
        sigaction(kSignals[i], &g_state.previous[i], nullptr);
    g_state.installed = false;
}

void SetCrashDumpFolder(const std::string& folder)
{
    g_state.utcOffset = CurrentUtcOffset();
    std::string path = folder;
    if (!path.empty()) {
        // Every missing level; the last one is the crash folder itself, private to the user.
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
            (void)mkdir(path.substr(0, slash).c_str(), 0700);
        (void)mkdir(path.c_str(), 0700);
        // The mkdir results are ignored, since existing levels fail as well; only this check
        // decides whether the folder is usable.
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            path.clear();
        } else {
            (void)chmod(path.c_str(), 0700);
            // WriteDump joins folder and file name without adding a separator.
            if (path.back() != '/')
                path += '/';
        }
    }
    // Dropped rather than cut, because a shortened path would name a different folder.
    if (path.size() >= kPathMax)
        path.clear();
    CopyText(g_state.folder, sizeof g_state.folder, path);
}

void SetCrashUploader(const std::string& path)
{
    // execve does not search PATH, so a relative or overlong path is stored as empty and
    // StartUploader then does nothing.
    CopyText(g_state.uploader, sizeof g_state.uploader, path.size() < kPathMax && !path.empty() && path[0] == '/' ? path : "");
}

// Uses the handler's own name builder, so both agree; empty when the name does not fit.
std::string MakeDumpFileName(long pid, long tid, const std::tm& local)
{
    char name[128];
    if (!BuildDumpName(name, sizeof name, pid, tid, local))
        return std::string();
    return name;
}
