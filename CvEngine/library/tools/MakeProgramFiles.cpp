// Makes the sounds the library adds from the program folder: the two metronome clicks, the
// "Demo" folder imported into a new library and the "Sound Effects" folder. All are generated
// (sines, clicks and a noise sweep) so that the program ships no recorded audio.
//
// Usage: MakeProgramFiles <program folder>. Each file is written to a temporary name and
// renamed into place.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

void PutLE(std::string& out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

// A mono 16-bit wave file of frames samples from signal(t) in -1..1.
bool WriteWave(const fs::path& path, double seconds, const std::function<double(double)>& signal)
{
    const int frames = int(seconds * kRate);
    std::string data;
    data.reserve(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const double v = std::clamp(signal(double(i) / kRate), -1.0, 1.0);
        PutLE(data, uint16_t(int16_t(std::lround(v * 30000.0))), 2);
    }
    std::string file = "RIFF";
    PutLE(file, uint32_t(36 + data.size()), 4);
    file += "WAVEfmt ";
    PutLE(file, 16, 4);
    PutLE(file, 1, 2);
    PutLE(file, 1, 2);
    PutLE(file, kRate, 4);
    PutLE(file, kRate * 2, 4);
    PutLE(file, 2, 2);
    PutLE(file, 16, 2);
    file += "data";
    PutLE(file, uint32_t(data.size()), 4);
    file += data;
    fs::create_directories(path.parent_path());
    const fs::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(file.data(), std::streamsize(file.size()));
        if (!out.flush())
            return false;
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    return !ec;
}

double Click(double t, double frequency)
{
    return t < 0.03 ? std::sin(2 * kPi * frequency * t) * std::exp(-t * 150.0) : 0.0;
}

// A beat pattern: a kick-like thump on every beat, a tone over it, at bpm.
std::function<double(double)> Groove(double bpm, double toneHz)
{
    return [bpm, toneHz](double t) {
        const double beat = 60.0 / bpm;
        const double inBeat = std::fmod(t, beat);
        const double kick = std::sin(2 * kPi * (60.0 + 90.0 * std::exp(-inBeat * 30.0)) * inBeat) * std::exp(-inBeat * 12.0);
        const double tone = 0.25 * std::sin(2 * kPi * toneHz * t) * (0.6 + 0.4 * std::sin(2 * kPi * t / (beat * 4)));
        return 0.7 * kick + tone;
    };
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: MakeProgramFiles <program folder>\n");
        return 2;
    }
    const fs::path folder = argv[1];
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    const bool ok =
        WriteWave(folder / "methigh.wav", 0.05, [](double t) { return Click(t, 1760.0); }) &&
        WriteWave(folder / "metlow.wav", 0.05, [](double t) { return Click(t, 880.0); }) &&
        WriteWave(folder / "Demo" / "Demo Groove 120.wav", 8.0, Groove(120.0, 220.0)) &&
        WriteWave(folder / "Demo" / "Demo Groove 128.wav", 8.0, Groove(128.0, 261.63)) &&
        WriteWave(folder / "Sound Effects" / "Horn.wav", 1.0,
                  [](double t) {
                      const double f = 440.0;
                      return 0.5 * (2.0 * std::fmod(f * t, 1.0) - 1.0) * std::min(1.0, (1.0 - t) * 10.0);
                  }) &&
        WriteWave(folder / "Sound Effects" / "Sweep.wav", 1.5, [&](double t) {
            return 0.4 * noise(random) * std::sin(kPi * t / 1.5) + 0.3 * std::sin(2 * kPi * (200.0 + 800.0 * t) * t);
        });
    return ok ? 0 : 1;
}
