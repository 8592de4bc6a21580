// Developer tool (not part of the product): renders a mix file to a wave file through the mix
// engine and prints the render speed in times real time.
//   render MIX.cvp OUT.wav
// Exit codes: 0 rendered; 1 usage; 2 the mix file is missing or damaged; 3 a music file of the
// mix is missing or cannot be read (named on stderr); 4 the wave file could not be written; 5
// the mix's tracks are not placed on the mix timeline. The speed counts the whole run: the mix
// file read, the sources opened and decoded, the mix rendered and written.
#include <chrono>
#include <cstdio>
#include <string>

#include "MixFileRender.h"
#include "Utf.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: render MIX.cvp OUT.wav\n");
        return 1;
    }
    const CCVString mix(std::u16string_view(Utf8ToUtf16(argv[1])));
    const CCVString wave(std::u16string_view(Utf8ToUtf16(argv[2])));
    const auto started = std::chrono::steady_clock::now();
    MIXRENDER_RESULT result;
    const HRESULT hr = RenderMixFile(mix, wave, &result);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (hr == kHrRenderBadMixFile) {
        std::fprintf(stderr, "render: %s is not a readable mix file (missing, damaged or without tracks)\n", argv[1]);
        return 2;
    }
    if (hr == kHrRenderMissingMusicFile) {
        std::fprintf(stderr, "render: music file not found: %s\n", Utf16ToUtf8(result.failedFile.View()).c_str());
        return 3;
    }
    if (hr == kHrRenderUnreadableMusicFile) {
        std::fprintf(stderr,
                     "render: cannot read music file: %s (no reader for its format without a proxy file, no "
                     "decoder module, or a damaged file)\n",
                     Utf16ToUtf8(result.failedFile.View()).c_str());
        return 3;
    }
    if (hr == kHrRenderNotPlaced) {
        std::fprintf(stderr, "render: the tracks of %s have no place on the mix timeline yet (the mix manager's "
                             "recalculation after loading is not built)\n", argv[1]);
        return 5;
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "render: could not write %s\n", argv[2]);
        return 4;
    }
    const double audio = double(result.frames) / 44100.0;
    std::printf("%s: %.1f s of audio in %.3f s: %.0fx real time\n", argv[2], audio, seconds,
                seconds > 0 ? audio / seconds : 0.0);
    return 0;
}
