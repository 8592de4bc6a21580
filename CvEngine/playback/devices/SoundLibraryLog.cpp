/*
 * Formats each library message into a LogLine call whose prefix names the library; the three
 * handlers are installed together.
 */
#include "SoundLibraryLog.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "CLogFile.h"

namespace {

void AlsaMessage(const char* file, int line, const char* function, int err, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    // Text beyond 511 characters is cut, still terminated.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // snd_strerror adds a reason only when ALSA passed an error code.
    if (err != 0)
        LogLine("ALSA %s:%d (%s): %s: %s", file, line, function, text, snd_strerror(err));
    else
        LogLine("ALSA %s:%d (%s): %s", file, line, function, text);
}

void JackError(const char* text)
{
    LogLine("JACK: %s", text);
}

void JackInfo(const char* text)
{
    LogLine("JACK info: %s", text);
}

} // namespace

void RouteSoundLibraryMessagesToLog()
{
    static std::once_flag once;
    // Concurrent first callers wait here until all three handlers are set.
    std::call_once(once, [] {
        snd_lib_error_set_handler(&AlsaMessage);
        jack_set_error_function(&JackError);
        jack_set_info_function(&JackInfo);
    });
}
