// makesignals: a developer tool that writes the generated kick-and-bass tracks of the analysis
// tests as 16-bit mono wave files at 44100 Hz, for comparing the analysis with other tools.
//
//   makesignals FOLDER [SECONDS]
//
// Writes FOLDER/kickbass_<bpm>.wav for 84, 96, 110, 120, 127.5, 132, 140, 150 and 160 BPM
// (SECONDS long, 40 by default; the first beat 13.1 ms in, off the 256-sample block grid, bars
// accented on their first beat; see tests/TestSignals.h), peak-normalised to -1 dBFS. Each file
// is written to a temporary name and renamed into place. Also FOLDER/dance_<key>_<bpm>.wav:
// eight dance-like tracks of tests/DanceTracks.h (drums, bass, chord pads in a known key, half
// with a faded-in intro), SECONDS long at 44100 Hz. Exit code 1 when a file cannot be
// written, 2 for a wrong command line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CAtomicFileWriter.h"
#include "../tests/DanceTracks.h"
#include "../tests/TestSignals.h"

namespace {

void PutLe16(std::vector<BYTE>& out, UINT v)
{
    out.push_back(static_cast<BYTE>(v & 0xFF));
    out.push_back(static_cast<BYTE>((v >> 8) & 0xFF));
}

void PutLe32(std::vector<BYTE>& out, UINT v)
{
    PutLe16(out, v & 0xFFFF);
    PutLe16(out, v >> 16);
}

void PutTag(std::vector<BYTE>& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}

// A canonical 44-byte-header wave file of 16-bit mono PCM, the samples scaled so that the peak
// sits at -1 dBFS.
std::vector<BYTE> MakeWave(const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (const float v : samples)
        peak = std::max(peak, std::fabs(v));
    const double gain = peak > 0.0f ? 0.891 / peak : 1.0;
    const UINT dataBytes = static_cast<UINT>(samples.size() * 2);
    std::vector<BYTE> out;
    out.reserve(44 + dataBytes);
    PutTag(out, "RIFF");
    PutLe32(out, 36 + dataBytes);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    PutLe32(out, 16);
    PutLe16(out, WAVE_FORMAT_PCM);
    PutLe16(out, 1);                 // channels
    PutLe32(out, cvtest::kRate);     // frames per second
    PutLe32(out, cvtest::kRate * 2); // bytes per second
    PutLe16(out, 2);                 // block align
    PutLe16(out, 16);                // bits per sample
    PutTag(out, "data");
    PutLe32(out, dataBytes);
    for (const float v : samples) {
        const long s = std::lround(static_cast<double>(v) * gain * 32767.0);
        PutLe16(out, static_cast<UINT>(static_cast<int16_t>(std::clamp(s, -32768L, 32767L))));
    }
    return out;
}

bool WriteFile(const std::string& path, const std::vector<BYTE>& bytes)
{
    CAtomicFileWriter writer;
    HRESULT hr = writer.Open(path);
    if (SUCCEEDED(hr))
        hr = writer.Write(bytes.data(), bytes.size());
    if (SUCCEEDED(hr))
        hr = writer.Commit();
    if (FAILED(hr)) {
        std::fprintf(stderr, "makesignals: cannot write %s (0x%08X)\n", path.c_str(), static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: makesignals FOLDER [SECONDS]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const double seconds = argc == 3 ? std::atof(argv[2]) : 40.0;
    if (!(seconds >= 1.0 && seconds <= 3600.0)) {
        std::fprintf(stderr, "makesignals: SECONDS must be between 1 and 3600\n");
        return 2;
    }
    bool ok = true;
    for (const double bpm : {84.0, 96.0, 110.0, 120.0, 127.5, 132.0, 140.0, 150.0, 160.0}) {
        cvtest::KickBassSpec spec;
        spec.bpm = bpm;
        spec.seconds = seconds;
        char name[64];
        std::snprintf(name, sizeof(name), "/kickbass_%g.wav", bpm);
        const std::string path = folder + name;
        if (WriteFile(path, MakeWave(cvtest::MakeKickAndBass(spec).samples)))
            std::printf("%s\n", path.c_str());
        else
            ok = false;
    }
    static const char* const kKeys[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
    for (int i = 0; i < 8; ++i) {
        cvtest::DanceSpec recipe;
        recipe.bpm = 92.0 + 9.5 * i;
        recipe.tonic = (i * 7) % 12;
        recipe.minor = i % 2 == 1;
        recipe.progression = i % 4;
        recipe.intro = i % 2 == 0 ? 1.5 : 0.0;
        recipe.seconds = seconds;
        recipe.seed = 500 + i;
        char name[64];
        std::snprintf(name, sizeof(name), "/dance_%s%s_%g.wav", kKeys[recipe.tonic], recipe.minor ? "m" : "", recipe.bpm);
        const std::string path = folder + name;
        if (WriteFile(path, MakeWave(cvtest::MakeDanceTrack(recipe).samples)))
            std::printf("%s\n", path.c_str());
        else
            ok = false;
    }
    return ok ? 0 : 1;
}
