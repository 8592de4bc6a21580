// Texts of the library compared and searched in lower case without making lower-case copies:
// the display lists sort and filter 100,000 items at a time, and a copy per item per change
// (with the case mapping of every character outside ASCII) is what made that slow.
//
// The lower case of a unit is exactly what CCVString::MakeLower makes of it (the mapping is
// taken from it once, for all 65,536 units), so orders and matches are those of lower-cased
// copies.
//
// Threads: any.
#pragma once

#include <cstdint>
#include <string_view>

namespace CatalogText {

// The lower case of one UTF-16 unit, as CCVString::MakeLower gives it.
char16_t Lower(char16_t c);

// TRUE when word (already in lower case, not empty) occurs in text read in lower case.
bool ContainsLowered(std::u16string_view text, std::u16string_view word);

// The first kHeadUnits units of text in lower case, packed most significant first into
// kHeadWords words (a shorter text counts as padded with 0): comparing heads word by word
// orders texts as CompareLowered does, as far as the heads differ.
constexpr size_t kHeadWords = 4;
constexpr size_t kHeadUnits = 4 * kHeadWords;
void HeadKey(std::u16string_view text, uint64_t head[kHeadWords]);

// <0, 0 or >0: the ordinal order of the two texts in lower case.
int CompareLowered(std::u16string_view a, std::u16string_view b);

} // namespace CatalogText
