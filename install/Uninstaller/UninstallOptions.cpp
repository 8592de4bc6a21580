/*
 * Cuts the command line into pieces at unquoted dashes and lets each known piece overwrite one
 * default in UNINSTALL_OPTIONS. JoinArguments makes the text, ParseUninstallCommandLine reads it,
 * and IsSingleFolderName is a separate check the caller must make, since parsing accepts any
 * value.
 */
#include "UninstallOptions.h"

#include <vector>

#include "Utf.h"

namespace {

// The pieces of text: each starts at a '-' outside double quotes.
std::vector<std::u16string> Pieces(std::u16string_view text)
{
    std::vector<std::u16string> pieces(1);
    bool quoted = false;
    for (const char16_t c : text) {
        if (c == u'"')
            quoted = !quoted;
        else if (c == u'-' && !quoted)
            pieces.emplace_back();
        pieces.back() += c;
    }
    for (std::u16string& piece : pieces) {
        // Quotes go before the blanks are trimmed, so a blank at the end inside quotes is lost
        // too: -E"foo " gives "foo".
        std::erase(piece, u'"');
        while (!piece.empty() && (piece.back() == u' ' || piece.back() == u'\t'))
            piece.pop_back();
    }
    return pieces;
}

} // namespace

UNINSTALL_OPTIONS ParseUninstallCommandLine(std::u16string_view text)
{
    UNINSTALL_OPTIONS options;
    for (const std::u16string& piece : Pieces(text)) {
        // "-E" alone has two characters and passes, setting the engine to an empty name.
        if (piece.size() < 2 || piece[0] != u'-')
            continue;
        const std::u16string value = piece.substr(2);
        switch (piece[1]) {
        case u'E':
            options.engine = value;
            break;
        case u'A':
            options.application = value;
            break;
        case u'T':
            options.title = value;
            break;
        case u'Q':
            options.question = value;
            break;
        default:
            break;
        }
    }
    return options;
}

std::u16string JoinArguments(int argc, char** argv)
{
    std::u16string text;
    for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
        if (i > 1)
            text += u' ';
        text += Utf8ToUtf16(argv[i]);
    }
    return text;
}

bool IsSingleFolderName(std::u16string_view name)
{
    // The length 3 brings the NUL into the set, where a plain literal would end before it.
    return !name.empty() && name != u"." && name != u".." &&
           name.find_first_of(std::u16string_view(u"/\\\0", 3)) == std::u16string_view::npos;
}
