/*
 * Turns the table's audio profiles into the list offered to the user. Build inserts single
 * profiles in descending rate order, then appends pairs chosen around the point where rates fall
 * below the combined limit, so pairs follow the singles and are not sorted among them.
 */
#include "WebcastProfileList.h"

namespace {

std::u16string Ascii(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

} // namespace

namespace WebcastProfileList {

// "Codec (stereo, 64 kbps)" becomes "64 kbps, stereo"; an opening parenthesis without a closing
// one after it leaves the name whole.
std::u16string DisplayName(std::u16string_view name)
{
    const size_t open = name.find(u'(');
    const size_t close = open == std::u16string_view::npos ? open : name.find(u')', open + 1);
    if (close == std::u16string_view::npos)
        return std::u16string(name);
    const std::u16string_view inner = name.substr(open + 1, close - open - 1);
    const size_t comma = inner.find(u',');
    if (comma == std::u16string_view::npos)
        return std::u16string(inner);
    // The comma and the one character after it (its space) separate the two parts.
    const std::u16string_view after = comma + 2 <= inner.size() ? inner.substr(comma + 2) : std::u16string_view();
    std::u16string result(after);
    result += u", ";
    result += inner.substr(0, comma);
    return result;
}

std::vector<WEBCAST_PROFILE> Build(const std::vector<const WMA_PROFILE*>& system)
{
    std::vector<WEBCAST_PROFILE> list;
    // The bound keeps a table index from equalling the marker for no second stream.
    for (size_t i = 0; i < system.size() && i < kNoSecondStream; ++i) {
        const WMA_PROFILE* profile = system[i];
        if (profile == nullptr || profile->name == nullptr)
            continue;
        WEBCAST_PROFILE entry{DisplayName(profile->name), DWORD(i) | (kNoSecondStream << 16), profile->bitRate};
        // Highest rate first; a later profile goes before an earlier one of the same rate.
        auto at = list.begin();
        while (at != list.end() && at->bitRate > entry.bitRate)
            ++at;
        list.insert(at, std::move(entry));
    }

    size_t hi = 0;
    while (hi < list.size() && list[hi].bitRate >= kCombinedBelowBitRate)
        ++hi;
    // Pairs need a profile below the limit and two at or above it; this also keeps hi - 1 from
    // wrapping at zero.
    if (hi == list.size() || hi < 2)
        return list;
    // With rates 128000, 64000, 32000 and 20000, hi is 3 and lo is 2, so 128 and 64 are each
    // paired with 32 and 20.
    const size_t lo = hi - 1;
    const size_t singles = list.size();
    for (size_t a = 0; a < lo && a < singles; ++a) {
        for (size_t b : {lo, hi}) {
            const std::string name = std::to_string(list[a].bitRate / 1000) + "kbps + " +
                                     std::to_string(list[b].bitRate / 1000) + "kbps";
            // The shift pushes out b's own no-second marker and the mask removes a's: main index 1
            // with second index 3 gives 0x00030001.
            list.push_back({Ascii(name), (list[b].number << 16) | (list[a].number & 0xFFFFu), list[a].bitRate});
        }
    }
    return list;
}

std::vector<WEBCAST_PROFILE> BuildFromTable()
{
    std::vector<const WMA_PROFILE*> system;
    for (size_t i = 0; i < WmaProfileTable::GetCount(); ++i)
        system.push_back(WmaProfileTable::GetAt(i));
    return Build(system);
}

} // namespace WebcastProfileList
