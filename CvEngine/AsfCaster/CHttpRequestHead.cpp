/*
 * Parses the request head afresh from the first byte on every call to Parse, so the caller just
 * appends what it receives and calls again. Parse cuts the bytes into lines, gives the first to
 * ParseRequestLine and tests the rest with IsHeaderLine, holding back the first line's verdict
 * until the blank line confirms it. The method, target and head length are the only state, and
 * they count only after Get or NotGet.
 */
#include "CHttpRequestHead.h"

namespace {

bool IsTokenChar(char c)
{
    // RFC 9110 tchar.
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
    case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

bool IsVisible(char c)
{
    return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
}

// A line without its terminator; accepts "\r\n" and a bare "\n".
std::string_view StripCr(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

bool IsHeaderLine(std::string_view line)
{
    // A space is not a token character, so both a blank before the colon ("Host : x") and a folded
    // continuation line are refused.
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos)
        return false;
    for (size_t i = 0; i < colon; ++i)
        if (!IsTokenChar(line[i]))
            return false;
    for (size_t i = colon + 1; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    }
    return true;
}

} // namespace

CHttpRequestHead::Result CHttpRequestHead::ParseRequestLine(std::string_view line)
{
    // method SP target SP HTTP/x.y
    const size_t sp1 = line.find(' ');
    if (sp1 == 0 || sp1 == std::string_view::npos)
        return Result::Malformed;
    const size_t sp2 = line.find(' ', sp1 + 1);
    // Two spaces in a row make an empty target and are refused; a third space further on ends up
    // in version, which then fails its check.
    if (sp2 == std::string_view::npos || sp2 == sp1 + 1)
        return Result::Malformed;
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    for (char c : method)
        if (!IsTokenChar(c))
            return Result::Malformed;
    for (char c : target)
        if (!IsVisible(c))
            return Result::Malformed;
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[5] < '0' || version[5] > '9' ||
        version[6] != '.' || version[7] < '0' || version[7] > '9')
        return Result::Malformed;
    m_method.assign(method);
    m_target.assign(target);
    // Case matters: "get" is a valid token but answers NotGet.
    return method == "GET" ? Result::Get : Result::NotGet;
}

CHttpRequestHead::Result CHttpRequestHead::Parse(std::string_view received)
{
    m_method.clear();
    m_target.clear();
    m_headBytes = 0;
    // Lines are searched for in the first 8192 bytes alone, so a blank line that ends at byte 8193
    // gives TooLarge even if it has already arrived.
    const std::string_view window = received.substr(0, kMaxHeadBytes);
    size_t at = 0;
    bool first = true;
    Result request = Result::Malformed;
    for (;;) {
        const size_t end = window.find('\n', at);
        if (end == std::string_view::npos) {
            // The line so far must still be able to become valid: a request line starts with a
            // token character, so garbage is refused before the limit.
            if (first && at < window.size() && !IsTokenChar(window[0]))
                return Result::Malformed;
            return received.size() >= kMaxHeadBytes ? Result::TooLarge : Result::Incomplete;
        }
        const std::string_view line = StripCr(window.substr(at, end - at));
        at = end + 1;
        if (first) {
            request = ParseRequestLine(line);
            if (request == Result::Malformed)
                return request;
            first = false;
            continue;
        }
        if (line.empty()) {
            // Counts both terminators: "GET / HTTP/1.0" and a blank line, each ended by "\r\n",
            // give 14 + 2 + 2 = 18.
            m_headBytes = at;
            return request;
        }
        if (!IsHeaderLine(line))
            return Result::Malformed;
    }
}
