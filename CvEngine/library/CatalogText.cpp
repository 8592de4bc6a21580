/*
 * Lowers UTF-16 text one code unit at a time through a single table, built at first use, and bases
 * searching and ordering on it. HeadKey packs the start of a text into integers that sort as
 * CompareLowered does, so the full comparison is needed only when two heads are equal.
 */
#include "CatalogText.h"

#include <array>
#include <string>

#include "CCVString.h"

namespace CatalogText {

namespace {

// Every unit but 0 lowered once through CCVString::MakeLower (which maps unit by unit).
const std::array<char16_t, 65536>& Table()
{
    static const std::array<char16_t, 65536> table = [] {
        std::u16string all(65535, u'\0');
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = char16_t(i + 1);
        CCVString lowered{std::u16string_view(all)};
        lowered.MakeLower();
        std::array<char16_t, 65536> t {};
        const std::u16string_view view = lowered.View();
        // Unit 0 was left out, so view[i] belongs to unit i + 1: 'A' (65) is at index 64, and its
        // 97 goes to t[65]. t[0] stays 0.
        for (size_t i = 0; i < view.size(); ++i)
            t[i + 1] = view[i];
        return t;
    }();
    return table;
}

} // namespace

char16_t Lower(char16_t c)
{
    return Table()[c];
}

// Lowers only text; word has to be lowered already, or its capitals never match.
bool ContainsLowered(std::u16string_view text, std::u16string_view word)
{
    if (word.empty())
        return true;
    if (word.size() > text.size())
        return false;
    const std::array<char16_t, 65536>& table = Table();
    const char16_t first = word[0];
    // The size test above keeps this from wrapping: 5 units and a word of 3 give starts 0 to 2.
    const size_t last = text.size() - word.size();
    for (size_t i = 0; i <= last; ++i) {
        if (table[text[i]] != first)
            continue;
        size_t j = 1;
        while (j < word.size() && table[text[i + j]] == word[j])
            ++j;
        if (j == word.size())
            return true;
    }
    return false;
}

void HeadKey(std::u16string_view text, uint64_t head[kHeadWords])
{
    const std::array<char16_t, 65536>& table = Table();
    for (size_t w = 0; w < kHeadWords; ++w)
        head[w] = 0;
    // The first unit takes the top 16 bits: "Ab" gives 0x0061006200000000. Absent units stay 0, so
    // a shorter text sorts first.
    for (size_t i = 0; i < kHeadUnits && i < text.size(); ++i)
        head[i / 4] |= uint64_t(table[text[i]]) << (48 - 16 * (i % 4));
}

int CompareLowered(std::u16string_view a, std::u16string_view b)
{
    const std::array<char16_t, 65536>& table = Table();
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = table[a[i]];
        const char16_t y = table[b[i]];
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

} // namespace CatalogText
