// analyze: a developer tool that runs the track analysis on music files and prints, per file,
// the tempo, the first beat, the key and the speed of the analysis.
//
//   analyze FILE...
//
// Each file is opened by its extension: .wav with the program's own wave reader, .mp3 with the
// Mp3Source module, anything else with the DShowSource module (both loaded from the folder of
// this executable). The whole file is decoded to the analysis signal (mono 32-bit float at
// 44100 Hz, converted in 0x6000-byte reads as the track analysis does), then fed in 256-sample
// blocks to the bass-note detector, the pitch-class energy and the spectral energy; the key,
// tempo and beat stages run
// on the result. Decoding is timed apart from the analysis, so the speed is given both without
// and with it, in seconds of audio per second of work on one core.
//
// A file that cannot be read gets a message on stderr and the others go on; the exit code is 1
// when any file failed, 2 for a wrong command line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "CLocalCoCreate.h"
#include "CAnalysisSignalConverter.h"
#include "CPfChromaBuilder.h"
#include "CPfNoteDetector.h"
#include "CPfPcmThumbnail.h"
#include "CPfSpecEngBuilder.h"
#include "CProfResults.h"
#include "CProfileBuilder.h"
#include "CWaveReader.h"
#include "IPcmReader.h"
#include "KeyProfiles.h"
#include "Utf.h"

namespace {

// {149F1A4E-544C-4A9F-8360-A48D648F9168}
constexpr CLSID kClsidMp3Source = {0x149F1A4E, 0x544C, 0x4A9F, {0x83, 0x60, 0xA4, 0x8D, 0x64, 0x8F, 0x91, 0x68}};
// {782EF4A4-409D-4BA1-849F-5C17B9036E36}
constexpr CLSID kClsidDShowSource = {0x782EF4A4, 0x409D, 0x4BA1, {0x84, 0x9F, 0x5C, 0x17, 0xB9, 0x03, 0x6E, 0x36}};

constexpr DWORD kAnalysisRate = 44100;
constexpr int kBlockSamples = 256;
// The track analysis's read size.
constexpr DWORD kReadBytes = 0x6000;
// Longer audio is refused rather than held in memory (a damaged header can claim anything).
constexpr INT64 kMaxSeconds = 4 * 3600;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Holds one reference to a reader and releases it when done.
struct ReleaseReader {
    void operator()(IPcmReader* reader) const
    {
        reader->Close();
        reader->Release();
    }
};
using ReaderPtr = std::unique_ptr<IPcmReader, ReleaseReader>;

struct FileError {
    std::string message;
    HRESULT hr = S_OK;
};

std::string LowerExtension(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// Opens path with the reader its extension calls for; NULL with *error set on failure.
ReaderPtr OpenReader(const std::string& path, FileError* error)
{
    const std::string ext = LowerExtension(path);
    IPcmReader* reader = nullptr;
    if (ext == "wav") {
        reader = new (std::nothrow) CWaveReader();
        if (reader == nullptr) {
            *error = {"out of memory", E_OUTOFMEMORY};
            return nullptr;
        }
    } else {
        const bool mp3 = ext == "mp3";
        void* pv = nullptr;
        const HRESULT hr = g_localCoCreate.CreateInstance(mp3 ? kClsidMp3Source : kClsidDShowSource,
                                                          IID_IPcmReader, &pv);
        if (FAILED(hr) || pv == nullptr) {
            *error = {std::string("cannot load the ") + (mp3 ? "Mp3Source" : "DShowSource") +
                          " decoder module from " + CLocalCoCreate::GetProgramFolder(),
                      FAILED(hr) ? hr : E_FAIL};
            return nullptr;
        }
        reader = static_cast<IPcmReader*>(pv);
    }
    ReaderPtr held(reader);
    const std::u16string wide = Utf8ToUtf16(path);
    const HRESULT hr = reader->Open(reinterpret_cast<const WCHAR*>(wide.c_str()), TRUE);
    if (FAILED(hr)) {
        *error = {"cannot open the file as audio (missing, unreadable, damaged or unsupported)", hr};
        return nullptr;
    }
    return held;
}

struct DecodedAudio {
    std::vector<float> samples; // mono, 44100 Hz
    INT64 outputFrames = 0;     // reader frames at 44100 Hz, the envelopes' frame count
};

// Decodes the whole reader into the analysis signal. FALSE with *error set on failure.
bool Decode(IPcmReader* reader, DecodedAudio* out, FileError* error)
{
    if (reader->HasLength() != S_OK) {
        *error = {"the file's length is unknown", E_FAIL};
        return false;
    }
    INT64 frames = 0;
    INT64 bytes = 0;
    DWORD rate = 0;
    reader->GetLengthFrames(&frames);
    reader->GetLengthBytes(&bytes);
    if (FAILED(reader->GetSampleRate(&rate)) || rate == 0)
        rate = 1;
    WAVEFORMATEX format{};
    HRESULT hr = reader->GetFormat(&format, nullptr);
    if (FAILED(hr)) {
        *error = {"the reader gives no format", hr};
        return false;
    }
    if (frames <= 0 || bytes <= 0) {
        *error = {"the file holds no audio", E_FAIL};
        return false;
    }
    if (frames / static_cast<INT64>(rate) > kMaxSeconds) {
        *error = {"the file claims more than four hours of audio", E_FAIL};
        return false;
    }
    out->outputFrames = frames * kAnalysisRate / rate;

    CAnalysisSignalConverter converter;
    hr = converter.SetInputFormat(&format);
    if (hr == CAnalysisSignalConverter::kHrRateUnsupported) {
        *error = {"the sample rate " + std::to_string(format.nSamplesPerSec) + " Hz lies outside the " +
                      std::to_string(CAnalysisSignalConverter::kLowestInputRate) + " .. " +
                      std::to_string(CAnalysisSignalConverter::kHighestInputRate) + " Hz the analysis converts",
                  hr};
        return false;
    }
    if (FAILED(hr)) {
        *error = {"the audio format cannot be converted for the analysis", hr};
        return false;
    }

    std::vector<BYTE> input(kReadBytes);
    const DWORD blockAlign = format.nBlockAlign;
    // Whole input frames per read, so that the converter sees aligned data.
    const DWORD readBytes = blockAlign != 0 ? kReadBytes - kReadBytes % blockAlign : 0;
    if (readBytes == 0) {
        *error = {"the format has frames larger than a read", E_FAIL};
        return false;
    }
    std::vector<float> converted(converter.GetMaxOutputFrames(readBytes));
    out->samples.clear();
    out->samples.reserve(static_cast<size_t>(out->outputFrames) + kBlockSamples);
    for (INT64 position = 0; position < bytes;) {
        const DWORD count = static_cast<DWORD>(std::min<INT64>(readBytes, bytes - position));
        hr = reader->Read(input.data(), position, count);
        if (FAILED(hr)) {
            *error = {"reading the audio failed at byte " + std::to_string(position), hr};
            return false;
        }
        const int produced = converter.Convert(input.data(), count, converted.data(),
                                               static_cast<DWORD>(converted.size()));
        if (produced == 0 && FAILED(converter.GetLastResult())) {
            *error = {"converting the audio failed", converter.GetLastResult()};
            return false;
        }
        out->samples.insert(out->samples.end(), converted.begin(), converted.begin() + produced);
        position += count;
    }
    return true;
}

struct AnalysisOutcome {
    float bpm = 0.0f;
    double firstBeatSeconds = 0.0;
    WORD key = 0;
    WORD mode = kKeyModeNone;
};

// The feed and the analysis: every whole 256-sample block into the note detector, the
// pitch-class energy and the spectral energy, then the key and the tempo and beat stages.
bool Analyze(IPcmReader* reader, const DecodedAudio& audio, AnalysisOutcome* outcome, FileError* error)
{
    CPfPcmThumbnail spectral;
    CPfPcmThumbnail bass;
    CProfileBuilder builder;
    CPfNoteDetector notes(reader, builder.GetCancelFlag(), &bass);
    // Audio shorter than one block has no envelope values; the stages then give their neutral
    // results, as for any track.
    if (!spectral.Allocate(kAnalysisRate, audio.outputFrames, kBlockSamples) &&
        audio.outputFrames >= kBlockSamples) {
        *error = {"the spectral envelope cannot be allocated", E_OUTOFMEMORY};
        return false;
    }
    CPfSpecEngBuilder energy;
    CPfChromaBuilder chroma;
    const size_t blocks = audio.samples.size() / kBlockSamples;
    for (size_t k = 0; k < blocks; ++k) {
        const float* block = audio.samples.data() + k * kBlockSamples;
        // A detector whose window could not be had reports E_FAIL; the analysis goes on
        // without notes, as the track analysis does.
        (void)notes.AddSamples(kBlockSamples, block);
        (void)chroma.AddSamples(kBlockSamples, block);
        spectral.SetValue(static_cast<int>(k), energy.ComputeBlock(block));
    }
    (void)notes.Finish(nullptr);
    (void)chroma.Finish();

    CProfResults results;
    builder.EstimateKey(nullptr, notes.GetNoteMap(), &chroma, &results);
    if (!builder.AnalyzeBeats(spectral, bass, &results, nullptr, nullptr, nullptr, nullptr)) {
        *error = {"the beat analysis stopped", E_FAIL};
        return false;
    }
    outcome->bpm = results.GetTempo();
    outcome->firstBeatSeconds = static_cast<double>(results.GetFirstBeat()) / kAnalysisRate;
    outcome->key = results.GetKeyValue();
    outcome->mode = results.GetMode();
    return true;
}

std::string KeyName(WORD key, WORD mode)
{
    static const char* const kNames[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
    if (mode == kKeyModeNone || key >= 12)
        return "none";
    return std::string(kNames[key]) + (mode == kKeyModeMinor ? " minor" : " major");
}

bool AnalyzeFile(const std::string& path)
{
    FileError error;
    DecodedAudio audio;
    AnalysisOutcome outcome;
    double decodeSeconds = 0.0;
    double analysisSeconds = 0.0;
    bool ok = false;
    try {
        const Clock::time_point decodeStart = Clock::now();
        ReaderPtr reader = OpenReader(path, &error);
        ok = reader != nullptr && Decode(reader.get(), &audio, &error);
        decodeSeconds = SecondsSince(decodeStart);
        if (ok) {
            const Clock::time_point analysisStart = Clock::now();
            ok = Analyze(reader.get(), audio, &outcome, &error);
            analysisSeconds = SecondsSince(analysisStart);
        }
    } catch (const std::bad_alloc&) {
        error = {"out of memory", E_OUTOFMEMORY};
        ok = false;
    }
    if (!ok) {
        std::fprintf(stderr, "analyze: %s: %s (0x%08X)\n", path.c_str(), error.message.c_str(),
                     static_cast<unsigned>(error.hr));
        return false;
    }
    const double audioSeconds = static_cast<double>(audio.samples.size()) / kAnalysisRate;
    const double speed = analysisSeconds > 0 ? audioSeconds / analysisSeconds : 0.0;
    const double total = analysisSeconds + decodeSeconds;
    const double speedWithDecode = total > 0 ? audioSeconds / total : 0.0;
    std::printf("%s: %.2f BPM, first beat %.3f s, key %s, %.1f s of audio, %.0fx realtime "
                "(%.0fx with decoding)\n",
                path.c_str(), outcome.bpm, outcome.firstBeatSeconds,
                KeyName(outcome.key, outcome.mode).c_str(), audioSeconds, speed, speedWithDecode);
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
    bool allOk = true;
    for (int i = 1; i < argc; ++i)
        allOk = AnalyzeFile(argv[i]) && allOk;
    return allOk ? 0 : 1;
}
