/*
 * Turns track titles and performers into Latin-1 strings and then into CD-Text packs made by
 * libburn. FromNarrow widens its input and shares FromWide, so both kinds of text follow the same
 * replacement rules. Build drives MakePacks, which assembles a throwaway libburn session for one
 * trial length and keeps nothing between calls. When the full length is refused, Build searches
 * for a shorter one, and each probe is a complete MakePacks run.
 */
#include "CCdText.h"

#include <libburn/libburn.h>

#include <algorithm>
#include <cstdlib>

#include "AnsiText.h"
#include "CLibburnLibrary.h"
#include "ICdRecorder.h"

namespace {

constexpr int kPackTitle = 0x80;
constexpr int kPackPerformer = 0x81;
constexpr int kCharCodeIso8859_1 = 0x00;
constexpr int kLanguageEnglish = 0x09;

// Code points 0xA0 to 0xFF have the same value in ISO-8859-1, so the cast alone converts them;
// both control ranges, 0x00 to 0x1F and 0x7F to 0x9F, are replaced.
char ToIso8859_1(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c > 0xFF)
        return '?';
    return char(c);
}

bool AnyText(const std::vector<std::string>& texts)
{
    return std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return !t.empty(); });
}

size_t LongestText(const std::vector<std::string>& texts)
{
    size_t longest = 0;
    for (const std::string& t : texts)
        longest = std::max(longest, t.size());
    return longest;
}

// Sets one text on a track or the session; libburn copies the payload.
template <class Setter>
void SetText(Setter setter, int packType, const std::string& text, size_t length)
{
    // substr stops at the end of the text, so a length beyond it is harmless.
    std::string payload = text.substr(0, length);
    // The size counts the terminating NUL that std::string keeps after its characters, so an empty
    // text is still a payload of one byte.
    setter(packType, reinterpret_cast<unsigned char*>(payload.data()), int(payload.size() + 1));
}

} // namespace

std::string CCdText::FromWide(std::u16string_view text, size_t maxChars)
{
    std::string out;
    // The limit counts characters put out, not UTF-16 units read, so a surrogate pair uses up one
    // place.
    for (size_t i = 0; i < text.size() && out.size() < maxChars; ++i) {
        const char16_t unit = text[i];
        if (unit == 0)
            break;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i; // one character outside the basic plane
        // Any surrogate half is mapped to 0xFFFF, which lies above 0xFF and so comes out as '?'.
        // D83D DE00 gives one '?', while a lone D83D followed by 'a' gives "?a".
        out.push_back(ToIso8859_1(unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFF : unit));
    }
    return out;
}

std::string CCdText::FromNarrow(const char* text, size_t maxChars)
{
    if (text == nullptr)
        return {};
    return FromWide(CvAnsiToWide(std::string_view(text)), maxChars);
}

int CCdText::MakePacks(const std::vector<std::string>& titles, const std::vector<std::string>& performers,
                       size_t length, std::vector<BYTE>* packs)
{
    burn::burn_session* session = burn::burn_session_create();
    if (session == nullptr)
        return kCdrErrLibburn;
    // Entry 0 describes block 0, the only block the texts below are set in; the other seven
    // entries are -1.
    int charCodes[8] = {kCharCodeIso8859_1, -1, -1, -1, -1, -1, -1, -1};
    int copyrights[8] = {0, -1, -1, -1, -1, -1, -1, -1};
    int languages[8] = {kLanguageEnglish, -1, -1, -1, -1, -1, -1, -1};
    burn::burn_session_set_cdtext_par(session, charCodes, copyrights, languages, 0);

    // A pack type is made only when the disc itself has that text: the disc's are empty.
    const bool withTitles = AnyText(titles), withPerformers = AnyText(performers);
    // Binds the session so that SetText can serve it and the tracks through one signature of type,
    // payload and size.
    auto sessionSetter = [session](int type, unsigned char* payload, int size) {
        burn::burn_session_set_cdtext(session, 0, type, nullptr, payload, size, 0);
    };
    if (withTitles)
        SetText(sessionSetter, kPackTitle, std::string(), 0);
    if (withPerformers)
        SetText(sessionSetter, kPackPerformer, std::string(), 0);
    // The titles decide how many tracks the session gets; a track without an entry in performers
    // gets no performer text.
    for (size_t i = 0; i < titles.size(); ++i) {
        burn::burn_track* track = burn::burn_track_create();
        auto trackSetter = [track](int type, unsigned char* payload, int size) {
            burn::burn_track_set_cdtext(track, 0, type, nullptr, payload, size, 0);
        };
        if (withTitles)
            SetText(trackSetter, kPackTitle, titles[i], length);
        if (withPerformers && i < performers.size())
            SetText(trackSetter, kPackPerformer, performers[i], length);
        burn::burn_session_add_track(session, track, BURN_POS_END);
        burn::burn_track_free(track); // the session holds it now
    }

    unsigned char* made = nullptr;
    int count = 0;
    const int result = burn::burn_cdtext_from_session(session, &made, &count, 0);
    burn::burn_session_free(session);
    if (result <= 0) {
        std::free(made);
        return CLibburnLibrary::TakeErrorCode(kCdrErrLibburn);
    }
    // Each pack is 18 bytes, so a count of 10 copies 180 bytes. Probes pass NULL because they need
    // only the result.
    if (packs)
        packs->assign(made, made + size_t(count) * 18);
    std::free(made);
    return 0;
}

int CCdText::Build(std::vector<std::string>* titles, std::vector<std::string>* performers, std::vector<BYTE>* packs)
{
    packs->clear();
    // Without any text there is nothing to make, so libburn is not even acquired.
    if (!AnyText(*titles) && !AnyText(*performers))
        return 0;
    // Declared before the first MakePacks so that libburn stays in use over the whole search.
    CLibburnUse libburn;
    if (libburn.GetResult() != 0)
        return libburn.GetResult();

    const size_t longest = std::max(LongestText(*titles), LongestText(*performers));
    int result = MakePacks(*titles, *performers, longest, packs);
    if (result != 0) {
        // The longest common length that fits: 1 must, longest did not.
        if (const int shortest = MakePacks(*titles, *performers, 1, nullptr); shortest != 0)
            return shortest;
        size_t fits = 1, fails = longest;
        // Binary search that keeps fits accepted and fails refused until they are neighbours. With
        // a longest text of 160 and a true limit of 100 it tries 80, 120, 100, 110, 105, 102 and
        // 101, and ends with fits at 100.
        while (fails - fits > 1) {
            const size_t middle = fits + (fails - fits) / 2;
            if (MakePacks(*titles, *performers, middle, nullptr) == 0)
                fits = middle;
            else
                fails = middle;
        }
        result = MakePacks(*titles, *performers, fits, packs);
        if (result != 0)
            return result;
        // The caller's texts are touched only after the final packs exist, so the error returns
        // above leave them whole. The min keeps resize from padding shorter texts with NUL
        // characters.
        for (std::string& t : *titles)
            t.resize(std::min(t.size(), fits));
        for (std::string& p : *performers)
            p.resize(std::min(p.size(), fits));
    }
    return 0;
}
