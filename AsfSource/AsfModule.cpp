/*
 * Keeps two independent atomic counts, live objects and server locks, and lets the module unload
 * when neither holds it. Log lines go to a replaceable sink.
 */
#include "AsfModule.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<LONG> g_objects{0};
std::atomic<LONG> g_locks{0};
std::atomic<AsfModule::LogSink> g_logSink{nullptr};

} // namespace

namespace AsfModule {

void ObjectCreated()
{
    g_objects.fetch_add(1);
}

void ObjectDestroyed()
{
    g_objects.fetch_sub(1);
}

void Lock(bool lock)
{
    if (lock)
        g_locks.fetch_add(1);
    else
        g_locks.fetch_sub(1);
}

bool CanUnload()
{
    // A surplus unlock can take the lock count below 0, which does not block unloading.
    return g_objects.load() == 0 && g_locks.load() <= 0;
}

LONG GetObjectCount()
{
    return g_objects.load();
}

void Log(const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 1023 characters plus the terminator.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (LogSink sink = g_logSink.load())
        sink(line);
    else
        std::fprintf(stderr, "AsfSource: %s\n", line);
}

LogSink SetLogSink(LogSink sink)
{
    return g_logSink.exchange(sink);
}

} // namespace AsfModule
