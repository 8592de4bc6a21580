// CD-Text of an audio CD: the texts of its tracks in ISO-8859-1 and the 18-byte packs that
// libburn makes of them for the lead-in (and for the image drive's .cdt file).
//
// One language block (English, ISO-8859-1) holds the disc's and every track's TITLE and
// PERFORMER. The block holds at most 253 payload packs, which 99 long titles easily exceed;
// libburn then refuses the whole block. Build cuts the texts until the packs fit, so a disc is
// still written with CD-Text.
//
// Threads: any thread; Build uses libburn (it holds a libburn user while it runs).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "WinTypes.h"

class CCdText {
public:
    // Longest title or performer kept, in characters.
    static constexpr size_t kMaxChars = 160;

    // ISO-8859-1 of the first maxChars characters of text: a character outside ISO-8859-1, a
    // control character or a lone surrogate becomes '?' (a pair is one character).
    static std::string FromWide(std::u16string_view text, size_t maxChars = kMaxChars);
    // The same for "ANSI" text (UTF-8 when valid, else Windows-1252). NULL is empty.
    static std::string FromNarrow(const char* text, size_t maxChars = kMaxChars);

    // The packs of the disc's texts. The texts are cut in place until libburn accepts the
    // packs: every text longer than a common length is cut to it, the longest such length
    // that fits (so the longest texts lose characters first and short ones keep theirs; no
    // text is cut below one character). titles and performers have one entry per track.
    // Returns 0 with *packs filled (empty when every text is empty), or libburn's error code
    // when no length fits (the texts are then unchanged and *packs is empty).
    static int Build(std::vector<std::string>* titles, std::vector<std::string>* performers, std::vector<BYTE>* packs);

private:
    // The packs with every text cut to at most `length` bytes: 0 and *packs (when not NULL),
    // or libburn's error code.
    static int MakePacks(const std::vector<std::string>& titles, const std::vector<std::string>& performers,
                         size_t length, std::vector<BYTE>* packs);
};
