/*
 * Turns the raw pieces of a property list into plain values: it pairs keys with the elements after
 * them, converts texts and numbers, and turns file URLs into paths. The value readers share one
 * convention, that a null element or one of the wrong type gives an empty, false or fallback
 * value, so callers need no test of their own. ScanShape works on the raw text instead and is
 * meant to run before TinyXML parses it, because a document that is nested too deeply has to be
 * turned away before the recursion starts.
 */
#include "ITunesPlist.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include <tinyxml.h>

#include "Utf.h"

namespace Corvantide::iTunes::Plist {

bool Is(const TiXmlElement* element, const char* name)
{
    return element != nullptr && element->ValueStr() == name;
}

void ForEachEntry(const TiXmlElement* dict,
                  const std::function<void(std::string_view key, const TiXmlElement* value)>& visit)
{
    if (!Is(dict, "dict"))
        return;
    for (const TiXmlElement* e = dict->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        if (!Is(e, "key"))
            continue; // a stray value without its key
        const char* key = e->GetText();
        const TiXmlElement* value = e->NextSiblingElement();
        // Two keys in a row mean the first has no value. Since e then stays on the first key, the
        // loop's own step reaches the second one, which is still visited with its value.
        if (Is(value, "key"))
            value = nullptr;
        visit(key != nullptr ? std::string_view(key) : std::string_view(), value);
        if (value != nullptr)
            e = value;
    }
}

CCVString Text(const TiXmlElement* value)
{
    if (!Is(value, "string"))
        return CCVString();
    const char* text = value->GetText();
    if (text == nullptr)
        return CCVString();
    return CCVString(std::u16string_view(Utf8ToUtf16(text)));
}

int Integer(const TiXmlElement* value, int fallback)
{
    if (!Is(value, "integer") || value->GetText() == nullptr)
        return fallback;
    const char* text = value->GetText();
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    if (end == text)
        return fallback;
    while (*end != 0 && std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    if (*end != 0)
        return fallback;
    // Out-of-range numbers are clamped, not rejected: "3000000000" gives INT_MAX. On ERANGE
    // strtoll returns its own largest or smallest value, so the sign of parsed tells which end was
    // passed. Trailing blanks are accepted, but "12x" has already given the fallback.
    if (errno == ERANGE || parsed > INT_MAX)
        return parsed < 0 ? INT_MIN : INT_MAX;
    if (parsed < INT_MIN)
        return INT_MIN;
    return int(parsed);
}

bool IsTrue(const TiXmlElement* value)
{
    return Is(value, "true");
}

namespace {

// TinyXML takes '<' followed by one of these as the start of an element (in its UTF-8 mode
// every byte from 127 up counts as a letter).
bool StartsElementName(unsigned char c)
{
    return c >= 127 || std::isalpha(c) != 0 || c == '_';
}

} // namespace

Shape ScanShape(std::string_view xml, size_t limit)
{
    // The loop ends as soon as a count is above limit, so a result above limit means "too much"
    // and is not the document's full count. Callers must compare with limit and not use the number
    // itself.
    Shape shape;
    size_t depth = 0;
    size_t i = 0;
    const size_t n = xml.size();
    // Every skip below ends no later than TinyXML's own reading of the same construct, so an
    // element TinyXML opens is always counted (the count may be higher, never lower).
    while (shape.depth <= limit && shape.attributes <= limit) {
        i = xml.find('<', i);
        if (i == std::string_view::npos || i + 1 >= n)
            break;
        const std::string_view rest = xml.substr(i);
        size_t end;
        if (rest.starts_with("<!--")) {
            end = xml.find("-->", i + 4);
            end = end == std::string_view::npos ? n : end + 3;
        } else if (rest.starts_with("<![CDATA[")) {
            end = xml.find("]]>", i + 9);
            end = end == std::string_view::npos ? n : end + 3;
        } else if (xml[i + 1] == '/') {
            if (depth > 0)
                --depth;
            end = xml.find('>', i);
            end = end == std::string_view::npos ? n : end + 1;
        } else if (!StartsElementName(static_cast<unsigned char>(xml[i + 1]))) {
            // Declarations, document types and anything TinyXML keeps as an unknown node.
            end = xml.find('>', i);
            end = end == std::string_view::npos ? n : end + 1;
        } else {
            // Every attribute TinyXML accepts has its '=' outside quotes.
            char quote = 0;
            size_t equals = 0;
            size_t j = i + 1;
            // Quotes are tracked so that a '>' or '=' inside an attribute value is not taken for
            // syntax: <a b="1>2=3"> ends at the last '>' and counts one attribute.
            for (; j < n; ++j) {
                const char c = xml[j];
                if (quote != 0) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    ++equals;
                } else if (c == '>') {
                    break;
                }
            }
            if (equals > shape.attributes)
                shape.attributes = equals;
            // A tag closed by "/>" opens no level, as no end tag will lower depth again. A tag cut
            // off by the end of the text counts as open.
            if (j >= n || xml[j - 1] != '/') {
                ++depth;
                if (depth > shape.depth)
                    shape.depth = depth;
            }
            end = j >= n ? n : j + 1;
        }
        i = end;
    }
    return shape;
}

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // Only text is lowered, so prefix must be given in lower case.
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

} // namespace

namespace {

CCVString UrlToPath(std::string_view url, bool anyHost)
{
    if (!StartsWithNoCase(url, "file:"))
        return CCVString();
    std::string_view rest = url.substr(5);
    std::string hostPrefix;
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const size_t slash = rest.find('/');
        const std::string_view host = rest.substr(0, slash);
        // The length test is needed because StartsWithNoCase compares just the beginning; without
        // it "localhost.example" would pass for this machine.
        if (!host.empty() && !(host.size() == 9 && StartsWithNoCase(host, "localhost"))) {
            // A file on another machine has no local path.
            if (!anyHost)
                return CCVString();
            hostPrefix = "//" + std::string(host);
        }
        if (slash == std::string_view::npos)
            return CCVString();
        rest.remove_prefix(slash);
    }
    if (!rest.starts_with("/"))
        return CCVString();
    std::string bytes = hostPrefix;
    bytes.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        // An incomplete or non-hexadecimal escape such as "%4" at the end or "%zz" is kept as it
        // stands. "%20" becomes 2 * 16 + 0 = 32, a space. Decoding works on bytes, so a character
        // escaped as several bytes is whole again before the UTF-16 conversion.
        if (c == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 && HexValue(rest[i + 2]) >= 0) {
            const char decoded = char(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
            if (decoded == 0)
                return CCVString();
            bytes.push_back(decoded);
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    // "/C:/Music/x.mp3": a Windows drive path.
    if (bytes.size() >= 3 && std::isalpha(static_cast<unsigned char>(bytes[1])) && bytes[2] == ':')
        bytes.erase(0, 1);
    if (bytes == "/")
        return CCVString();
    return CCVString(std::u16string_view(Utf8ToUtf16(bytes)));
}

} // namespace

CCVString FileUrlToPath(std::string_view url)
{
    return UrlToPath(url, false);
}

CCVString FileUrlToLocation(std::string_view url)
{
    return UrlToPath(url, true);
}

} // namespace Corvantide::iTunes::Plist
