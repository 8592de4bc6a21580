// analyze: a developer tool that runs the track analysis on music files and prints, per file,
// the tempo, the first beat, the key and the speed of the analysis.
//
//   analyze FILE...
//
// Each file becomes a library item (CCatItem, which opens it with the reader its extension calls
// for: .wav with the program's own wave reader, .mp3 with the Mp3Source module, anything else
// with the DShowSource module, loaded from the folder of this executable) and goes through the
// product's track analysis, CProfileBuilder::AnalyzeTrack: the file is streamed through the
// analysis signal converter into the analysers, the key, tempo and beat stages run and the
// analysis cache file is written (into a scratch folder removed at the end). The speed is the
// whole of that, decoding included, in seconds of audio per second of work on one core.
//
// A file that cannot be analysed gets a message on stderr and the others go on; the exit code is
// 1 when any file failed, 2 for a wrong command line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "CAnalysisSignalConverter.h"
#include "CCatItem.h"
#include "CCVString.h"
#include "CFingerprint.h"
#include "CPlotFileManager.h"
#include "CProfResults.h"
#include "CProfileBuilder.h"
#include "KeyProfiles.h"
#include "ProfileTrackDetail.h"
#include "Utf.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Describe(HRESULT hr)
{
    switch (hr) {
    case CProfileBuilder::kHrNoReader:
        return "cannot open the file as audio (missing, unreadable, damaged, unsupported, or its decoder "
               "module is missing from the program folder)";
    case CProfileBuilder::kHrNoAudio:
        return "the file holds no audio, or claims more than six hours of it";
    case CProfileBuilder::kHrReadFailed:
        return "reading the audio failed";
    case CProfileBuilder::kHrCancelled:
        return "the analysis stopped";
    case CProfileBuilder::kHrCacheNotWritten:
        return "the analysis cache file could not be written";
    case CAnalysisSignalConverter::kHrRateUnsupported:
        return "the sample rate lies outside the 8000 .. 384000 Hz the analysis converts";
    case E_OUTOFMEMORY:
        return "out of memory";
    default:
        return "the audio format cannot be converted for the analysis";
    }
}

std::string KeyName(WORD key, WORD mode)
{
    static const char* const kNames[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
    if (mode == kKeyModeNone || key >= 12)
        return "none";
    return std::string(kNames[key]) + (mode == kKeyModeMinor ? " minor" : " major");
}

bool AnalyzeFile(const std::string& path, CPlotFileManager* cacheFiles)
{
    const std::u16string wide = Utf8ToUtf16(path);
    CCatItem* item = new CCatItem(nullptr, CCVString(reinterpret_cast<const WCHAR*>(wide.c_str())));
    CProfileBuilder builder;
    CProfResults results;
    CFingerprint* shortPrint = new CFingerprint();
    CFingerprint* longPrint = new CFingerprint();
    PROFILE_TRACK_DETAIL detail;
    const Clock::time_point start = Clock::now();
    const BOOL ok = builder.AnalyzeTrack(nullptr, item, cacheFiles, &results, shortPrint, longPrint, &detail);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const HRESULT hr = builder.GetLastResult();
    shortPrint->Release();
    longPrint->Release();
    item->Release();
    if (!ok) {
        std::fprintf(stderr, "analyze: %s: %s (0x%08X)\n", path.c_str(), Describe(hr).c_str(), static_cast<unsigned>(hr));
        return false;
    }
    const double audioSeconds = static_cast<double>(detail.analysedFrames) / CProfileBuilder::kSignalRate;
    const UINT rate = results.GetSampleRate() != 0 ? results.GetSampleRate() : 1;
    std::printf("%s: %.2f BPM, first beat %.3f s, key %s, %.1f s of audio, %.0fx realtime (decoding included)\n",
                path.c_str(), results.GetTempo(), static_cast<double>(results.GetFirstBeat()) / rate,
                KeyName(results.GetKeyValue(), results.GetMode()).c_str(), audioSeconds,
                seconds > 0 ? audioSeconds / seconds : 0.0);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: analyze FILE...\n"
                             "  prints tempo, first beat, key and analysis speed of each file\n");
        return 2;
    }
    // The cache files go to a scratch folder of this run; the settings are not touched (no
    // settings key is open in this tool).
    std::error_code error;
    std::filesystem::path scratch = std::filesystem::temp_directory_path(error);
    char name[] = "analyze-XXXXXX";
    std::string folder = (scratch / name).string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::fprintf(stderr, "analyze: cannot create a scratch folder for the cache files\n");
        return 1;
    }
    CPlotFileManager cacheFiles;
    const std::u16string wideFolder = Utf8ToUtf16(folder);
    cacheFiles.SetSettings(CCVString(reinterpret_cast<const WCHAR*>(wideFolder.c_str())), FALSE, nullptr);
    bool allOk = true;
    for (int i = 1; i < argc; ++i)
        allOk = AnalyzeFile(argv[i], &cacheFiles) && allOk;
    std::filesystem::remove_all(folder, error);
    return allOk ? 0 : 1;
}
