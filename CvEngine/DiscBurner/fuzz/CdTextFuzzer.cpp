// Track titles and performers come from tag text of music files: whatever the texts, the
// CD-Text made of them is ISO-8859-1 without control characters, libburn accepts its packs,
// and every text stays one quoted item on its own line of the image drive's cue sheet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "CCdText.h"
#include "CImageRecorder.h"
#include "CLibburnLibrary.h"

namespace {

bool IsCdTextCharacter(unsigned char c)
{
    return c >= 0x20 && (c < 0x7F || c > 0x9F);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // libburn stays up across runs.
    static CLibburnUse libburn;
    // The bytes as UTF-16 code units; unit 0 separates the texts: title, performer, title, ...
    std::vector<std::u16string> texts(1);
    for (size_t i = 0; i + 1 < size; i += 2) {
        const char16_t unit = char16_t(data[i] | data[i + 1] << 8);
        if (unit == 0) {
            if (texts.size() == 2 * 99)
                break;
            texts.emplace_back();
        } else {
            texts.back().push_back(unit);
        }
    }
    std::vector<std::string> titles, performers;
    for (size_t i = 0; i < texts.size(); i += 2) {
        titles.push_back(CCdText::FromWide(texts[i]));
        performers.push_back(i + 1 < texts.size() ? CCdText::FromWide(texts[i + 1]) : std::string());
    }
    for (const std::vector<std::string>* list : {&titles, &performers}) {
        for (const std::string& text : *list) {
            if (text.size() > CCdText::kMaxChars)
                std::abort();
            for (const char c : text) {
                if (!IsCdTextCharacter(static_cast<unsigned char>(c)))
                    std::abort();
            }
        }
    }
    std::vector<BYTE> packs;
    if (CCdText::Build(&titles, &performers, &packs) != 0 || packs.size() % 18 != 0)
        std::abort();

    std::vector<CDR_RECORDER_TRACK> tracks;
    for (size_t i = 0; i < titles.size(); ++i)
        tracks.push_back({"t.rb", 2352, titles[i], performers[i]});
    const std::string cue = CImageRecorder::MakeCueSheet("d.bin", packs.empty() ? "" : "d.cdt", tracks);
    // One line per item: a track's lines are TRACK, TITLE and PERFORMER when any track has
    // them, INDEX.
    size_t lines = 0;
    for (const char c : cue)
        lines += c == '\n' ? 1 : 0;
    auto any = [](const std::vector<std::string>& list) {
        for (const std::string& text : list) {
            if (!text.empty())
                return true;
        }
        return false;
    };
    const bool anyTitle = any(titles), anyPerformer = any(performers);
    const size_t perTrack = 2 + (anyTitle ? 1 : 0) + (anyPerformer ? 1 : 0);
    const size_t header = 1 + (packs.empty() ? 0 : 1) + (anyTitle ? 1 : 0) + (anyPerformer ? 1 : 0);
    if (lines != header + perTrack * tracks.size())
        std::abort();
    return 0;
}
