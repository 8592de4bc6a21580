/*
 * Implements a UTF-16 string whose characters sit in a reference-counted Buffer, with a null
 * buffer standing for the empty string. AssignString, and the Left, Right and AppendString cases
 * that keep a whole string, share the buffer, while the copy constructor duplicates the
 * characters. Code that edits characters in place therefore calls MakeUnique first, and code that
 * replaces the whole text builds it completely and then installs a new buffer. Upper and lower
 * case are mapped one 16-bit unit at a time, from fixed ranges first and from a locale after that.
 * String resources come from one process-wide list of tables, guarded by a mutex, in which the
 * table added first serves as the program's own.
 */
#include "CCVString.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cwctype>
#include <locale.h>
#include <wctype.h>
#include <limits>
#include <mutex>
#include <vector>

#include "AnsiText.h"
#include "WideFormat.h"

// The characters of one or more strings. A CCVString with no buffer is the empty string,
// so GetText never returns NULL without allocating for empty strings.
struct CCVString::Buffer {
    // Edited in place only while a single CCVString holds the buffer. It can be empty, for
    // instance after MakeUnique on a null buffer or TrimRight on a string of spaces, so a non-null
    // buffer does not prove that there is text.
    std::u16string text;
};

namespace {

// Registered string tables; the first is the program's own.
struct ResourceRegistry {
    // Guards the list only. The tables are neither owned nor copied, and text pointers found in
    // them are used after the lock is released, so a table has to outlive its use.
    std::mutex lock;
    std::vector<HINSTANCE> modules;
};

ResourceRegistry& Registry()
{
    // Never destroyed: strings in static tables may load resources during exit.
    static ResourceRegistry* registry = new ResourceRegistry;
    return *registry;
}

// Linear search in which the first entry with the id wins. An entry with a null text gives u"",
// which keeps "present but empty" apart from nullptr, "no such id".
const WCHAR* FindInTable(HINSTANCE module, UINT id)
{
    if (module == nullptr || module->entries == nullptr)
        return nullptr;
    for (size_t i = 0; i < module->count; ++i) {
        if (module->entries[i].id == id)
            return module->entries[i].text != nullptr ? module->entries[i].text : u"";
    }
    return nullptr;
}

// Asks the tables in the order they were registered, so when two hold the same id, the earlier one
// wins.
const WCHAR* FindResource(UINT id)
{
    ResourceRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (HINSTANCE module : registry.modules) {
        if (const WCHAR* text = FindInTable(module, id))
            return text;
    }
    return nullptr;
}

// Returns nullptr while nothing is registered; FindInTable takes that as a table without entries.
HINSTANCE ProgramModule()
{
    ResourceRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return registry.modules.empty() ? nullptr : registry.modules.front();
}

size_t TextLength(const WCHAR* text)
{
    return std::char_traits<char16_t>::length(text);
}

// ANSI bytes up to maxLength, stopping early at a 0 byte; a negative maxLength reads up to
// the 0 byte.
std::u16string AnsiPrefix(const char* text, int maxLength)
{
    if (text == nullptr || maxLength == 0)
        return {};
    size_t length = 0;
    if (maxLength < 0) {
        // Here the text must end in a 0 byte. With a positive maxLength it need not, because the
        // loop below tests the limit before it reads a byte.
        length = std::char_traits<char>::length(text);
    } else {
        while (length < size_t(maxLength) && text[length] != 0)
            ++length;
    }
    return CvAnsiToWide(text, length);
}

// Space and the control characters 9 to 13, whatever the locale.
bool IsBlank(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Case pairs that must map the same whatever the process locale (many C locales map only
// ASCII): Latin-1, Latin Extended-A, Greek and basic Cyrillic. Returns 0 when the character
// is outside those blocks.
char16_t FixedUpper(char16_t c)
{
    // A 0 character comes back as 0, the same value that means "outside the blocks"; ToUpperUnit
    // sorts that case out.
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
    if (c < 0x100) {
        // The letters lie 32 above their capitals, so 0xE9 becomes 0xC9. 0xF7 is the division sign
        // and has no capital. 0xDF, whose capital form is two letters, falls through and stays as
        // it is.
        if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
            return char16_t(c - 32);
        // The capitals of 0xFF and 0xB5 lie outside Latin-1, so the offset of 32 does not apply to
        // them.
        if (c == 0xFF)
            return 0x0178;
        if (c == 0xB5)
            return 0x039C;
        return c;
    }
    if (c <= 0x017F) {
        if (c == 0x0131)
            return u'I';
        if (c == 0x017F)
            return u'S';
        // These have no one-unit capital or are capitals already, and they would break the parity
        // rule below.
        if (c == 0x0130 || c == 0x0138 || c == 0x0149 || c == 0x0178)
            return c;
        // Pairs are neighbours with the capital first, but which parity is the capital changes
        // inside the block. Up to 0x0137 and from 0x014A to 0x0177 the capital is even, so 0x0101
        // becomes 0x0100. Elsewhere it is odd, so 0x017A becomes 0x0179.
        const bool oddIsLower = (c <= 0x0137) || (c >= 0x014A && c <= 0x0177);
        const bool isLower = oddIsLower ? (c & 1) != 0 : (c & 1) == 0;
        return isLower ? char16_t(c - 1) : c;
    }
    if (c >= 0x0386 && c <= 0x03CE) {
        // 0x03C2 is the final sigma. Subtracting 32 would give 0x03A2, which is unassigned, so it
        // maps to the ordinary capital sigma instead.
        if (c >= 0x03B1 && c <= 0x03CB && c != 0x03C2)
            return char16_t(c - 32);
        if (c == 0x03C2)
            return 0x03A3;
        if (c == 0x03AC)
            return 0x0386;
        // The accented vowels keep other distances from their capitals: 0x03AD - 37 is 0x0388, and
        // 0x03CD - 63 is 0x038E.
        if (c >= 0x03AD && c <= 0x03AF)
            return char16_t(c - 37);
        if (c == 0x03CC)
            return 0x038C;
        if (c == 0x03CD || c == 0x03CE)
            return char16_t(c - 63);
        return c;
    }
    if (c >= 0x0400 && c <= 0x052F) {
        if (c >= 0x0430 && c <= 0x044F)
            return char16_t(c - 32);
        // The second lower-case row lies 80 above its capitals: 0x0451 becomes 0x0401.
        if (c >= 0x0450 && c <= 0x045F)
            return char16_t(c - 80);
        if (c == 0x04CF)
            return 0x04C0;
        if ((c >= 0x0460 && c <= 0x0481) || (c >= 0x048A && c <= 0x04BF) || (c >= 0x04D0 && c <= 0x052F))
            return (c & 1) ? char16_t(c - 1) : c;
        // In this run the odd code is the capital, the reverse of the ranges above: 0x04C2 becomes
        // 0x04C1.
        if (c >= 0x04C1 && c <= 0x04CE)
            return (c & 1) ? c : char16_t(c - 1);
        return c;
    }
    return 0;
}

char16_t FixedLower(char16_t c)
{
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    if (c < 0x100) {
        if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
            return char16_t(c + 32);
        return c;
    }
    if (c <= 0x017F) {
        if (c == 0x0130)
            return u'i';
        if (c == 0x0178)
            return 0x00FF;
        if (c == 0x0131 || c == 0x0138 || c == 0x0149 || c == 0x017F)
            return c;
        const bool evenIsUpper = (c <= 0x0137) || (c >= 0x014A && c <= 0x0177);
        const bool isUpper = evenIsUpper ? (c & 1) == 0 : (c & 1) != 0;
        return isUpper ? char16_t(c + 1) : c;
    }
    if (c >= 0x0386 && c <= 0x03CE) {
        if (c >= 0x0391 && c <= 0x03AB && c != 0x03A2)
            return char16_t(c + 32);
        if (c == 0x0386)
            return 0x03AC;
        if (c >= 0x0388 && c <= 0x038A)
            return char16_t(c + 37);
        if (c == 0x038C)
            return 0x03CC;
        if (c == 0x038E || c == 0x038F)
            return char16_t(c + 63);
        return c;
    }
    if (c >= 0x0400 && c <= 0x052F) {
        if (c >= 0x0410 && c <= 0x042F)
            return char16_t(c + 32);
        if (c >= 0x0400 && c <= 0x040F)
            return char16_t(c + 80);
        if (c == 0x04C0)
            return 0x04CF;
        if ((c >= 0x0460 && c <= 0x0481) || (c >= 0x048A && c <= 0x04BF) || (c >= 0x04D0 && c <= 0x052F))
            return (c & 1) ? c : char16_t(c + 1);
        if (c >= 0x04C1 && c <= 0x04CE)
            return (c & 1) ? char16_t(c + 1) : c;
        return c;
    }
    return 0;
}

// Other characters follow the Unicode simple case mapping of the C.UTF-8 locale, so the
// result is the same whatever locale the process runs in (the plain "C" locale maps only
// ASCII); without that locale, the process locale's rules apply. A mapping that would leave
// the basic plane (or land on a surrogate) is not taken.
char16_t LocaleCase(char16_t c, bool upper)
{
    // Created once, on first use, and kept for the life of the process, since later calls go on
    // using it.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    wint_t mapped;
    if (unicode != locale_t(0))
        mapped = upper ? towupper_l(wint_t(c), unicode) : towlower_l(wint_t(c), unicode);
    else
        mapped = upper ? std::towupper(wint_t(c)) : std::towlower(wint_t(c));
    // The result has to fit one 16-bit unit, because callers overwrite characters in place. The
    // range test comes before the narrowing cast, which would otherwise cut a larger code down to
    // an unrelated character.
    if (mapped == WEOF || mapped > 0xFFFF || IsSurrogate(char16_t(mapped)))
        return c;
    return char16_t(mapped);
}

char16_t ToUpperUnit(char16_t c)
{
    // Half of a surrogate pair is no character by itself. Leaving both halves alone keeps the pair
    // intact, so letters beyond the basic plane do not change case.
    if (IsSurrogate(c))
        return c;
    if (char16_t fixed = FixedUpper(c))
        return fixed;
    // FixedUpper returns 0 both for a character outside its blocks and for the character 0; only
    // the first needs the locale.
    return c == 0 ? c : LocaleCase(c, true);
}

char16_t ToLowerUnit(char16_t c)
{
    if (IsSurrogate(c))
        return c;
    if (char16_t fixed = FixedLower(c))
        return fixed;
    return c == 0 ? c : LocaleCase(c, false);
}

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Reads `digits` hex characters; false when one is not a hex digit.
bool ReadHex(const std::u16string& s, size_t at, size_t digits, uint32_t& value)
{
    // The caller guarantees that at + digits lies within s, as nothing is checked here. After a
    // failure value holds the digits read so far and must not be used.
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int v = HexValue(s[at + i]);
        if (v < 0)
            return false;
        value = (value << 4) | uint32_t(v);
    }
    return true;
}

void ThrowInvalidArg()
{
    throw CCVHResultException(E_INVALIDARG);
}

} // namespace

// ---- construction and assignment ----

CCVString::CCVString() = default;

CCVString::CCVString(const WCHAR* text)
{
    Assign(text);
}

// Searches all registered tables, unlike LoadString, which looks only in the program's own. An
// unknown id leaves the string empty.
CCVString::CCVString(CCVResourceId id)
{
    if (const WCHAR* text = FindResource(id.id))
        Assign(text);
}

CCVString::CCVString(WCHAR ch)
{
    AssignChar(ch);
}

// Duplicates the characters instead of sharing them, so the copy and the source can be changed
// independently from the start. AssignString is the sharing alternative.
CCVString::CCVString(const CCVString& other) : CCVBase(other)
{
    if (other.m_buffer && !other.m_buffer->text.empty())
        m_buffer = std::make_shared<Buffer>(Buffer{other.m_buffer->text});
}

CCVString::CCVString(CCVString&& other) noexcept : CCVBase(other), m_buffer(std::move(other.m_buffer)) {}

CCVString::CCVString(const char* ansi, int maxLength)
{
    std::u16string text = AnsiPrefix(ansi, maxLength);
    if (!text.empty())
        m_buffer = std::make_shared<Buffer>(Buffer{std::move(text)});
}

CCVString::CCVString(std::u16string_view text)
{
    if (!text.empty())
        m_buffer = std::make_shared<Buffer>(Buffer{std::u16string(text)});
}

CCVString::~CCVString() = default;

CCVString& CCVString::operator=(CCVString&& other) noexcept
{
    // Without this test, assigning a string to itself would reset its own buffer and lose the
    // text.
    if (this != &other) {
        m_buffer = std::move(other.m_buffer);
        other.m_buffer.reset();
    }
    return *this;
}

void CCVString::Destroy()
{
    m_buffer.reset();
}

CCVString CCVString::FromLong(int value)
{
    CCVString s;
    s.Format(u"%d", value);
    return s;
}

CCVString& CCVString::Assign(const WCHAR* text)
{
    if (text == nullptr || *text == 0) {
        m_buffer.reset();
        return *this;
    }
    // The text may point into this string's own buffer: copy before replacing.
    std::u16string copy(text, TextLength(text));
    m_buffer = std::make_shared<Buffer>(Buffer{std::move(copy)});
    return *this;
}

// A ch of 0 gives a string of length 1 that holds a 0 character, not the empty string.
CCVString& CCVString::AssignChar(WCHAR ch)
{
    m_buffer = std::make_shared<Buffer>(Buffer{std::u16string(1, ch)});
    return *this;
}

// Shares the buffer without copying characters. The strings part when one of them calls MakeUnique
// or receives a new buffer.
CCVString& CCVString::AssignString(const CCVString& source)
{
    m_buffer = source.m_buffer;
    return *this;
}

CCVString& CCVString::AssignAnsi(const char* text, int maxLength)
{
    std::u16string wide = AnsiPrefix(text, maxLength);
    if (wide.empty())
        m_buffer.reset();
    else
        m_buffer = std::make_shared<Buffer>(Buffer{std::move(wide)});
    return *this;
}

// Must run before characters are changed in place; skipping it would alter other strings that
// share the buffer. Afterwards m_buffer is never null. Views and pointers taken earlier may refer
// to the buffer just given up, so callers keep only lengths and positions across the call.
void CCVString::MakeUnique()
{
    if (!m_buffer)
        m_buffer = std::make_shared<Buffer>();
    else if (m_buffer.use_count() > 1)
        m_buffer = std::make_shared<Buffer>(Buffer{m_buffer->text});
    else
        // A count of 1 may have been left by another thread's release of its share: order
        // that thread's last reads before our writes.
        std::atomic_thread_fence(std::memory_order_acquire);
}

// ---- string resources ----

void CCVString::AddResourceInstance(HINSTANCE module)
{
    // Order matters: the first table added becomes the one LoadString and FormatResource use.
    // Adding a table twice is not filtered out.
    if (module == nullptr)
        return;
    ResourceRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.modules.push_back(module);
}

void CCVString::ClearResourceInstances()
{
    ResourceRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // The next table registered takes over as the program's own. Strings loaded earlier keep their
    // text, since Assign copied it.
    registry.modules.clear();
}

BOOL CCVString::LoadString(UINT id)
{
    return LoadFromModule(ProgramModule(), id);
}

BOOL CCVString::LoadFromModule(HINSTANCE module, UINT id)
{
    const WCHAR* text = FindInTable(module, id);
    // A missing id leaves the current text untouched, while an id whose text is empty succeeds and
    // empties the string.
    if (text == nullptr)
        return FALSE;
    Assign(text);
    return TRUE;
}

// ---- access and conversion ----

const WCHAR* CCVString::GetText() const
{
    return m_buffer ? m_buffer->text.c_str() : u"";
}

int CCVString::GetLength() const
{
    return m_buffer ? int(m_buffer->text.size()) : 0;
}

void CCVString::Empty()
{
    m_buffer.reset();
}

WCHAR CCVString::GetAt(int index) const
{
    // An index equal to the length is allowed and yields the terminating 0; only positions beyond
    // it, or negative ones, throw.
    if (index < 0 || index > GetLength())
        ThrowInvalidArg();
    return GetText()[index];
}

int CCVString::ToAnsi(char* buffer, size_t bufferSize) const
{
    // With a size of 0 there is no room even for the terminator, so nothing is written, and a null
    // buffer is accepted in this case only.
    if (bufferSize == 0)
        return 0;
    if (buffer == nullptr)
        ThrowInvalidArg();
    const std::string utf8 = ToUtf8();
    // One byte is held back for the terminating 0. Text that does not fit is cut, and the return
    // value of 0 does not reveal it.
    const size_t length = CvUtf8PrefixLength(utf8, bufferSize - 1);
    std::copy_n(utf8.data(), length, buffer);
    buffer[length] = 0;
    return 0;
}

std::string CCVString::ToUtf8() const
{
    return CvWideToAnsi(View());
}

namespace {
// The start of a number as atof and atol read it: past leading blanks and an optional sign.
size_t SkipBlanksAndSign(std::u16string_view text, bool* negative)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    *negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        *negative = text[i] == u'-';
        ++i;
    }
    return i;
}
} // namespace

float CCVString::ToFloat() const
{
    // atof rules without the C library's locale-dependent decimal point: skip blanks, take
    // an optional sign and the longest prefix that reads as a number (decimal, hexadecimal
    // with 0x, "inf", "infinity" or "nan"); 0 when nothing reads.
    std::u16string_view text = View();
    bool negative = false;
    size_t i = SkipBlanksAndSign(text, &negative);
    std::string narrow;
    // Only the leading ASCII run is copied, as no number goes on past it. For "-1.5e3 dB" the sign
    // is already taken and narrow becomes "1.5e3 dB"; from_chars stops at the blank with 1500,
    // which is negated further down.
    for (; i < text.size() && text[i] < 0x80; ++i)
        narrow += char(text[i]);
    // from_chars reads no sign of its own, so a second sign ends the number.
    if (narrow.empty() || narrow[0] == '+' || narrow[0] == '-')
        return 0.0f;

    double value = 0.0;
    const char* first = narrow.data();
    const char* last = narrow.data() + narrow.size();
    std::chars_format format = std::chars_format::general;
    if (narrow.size() >= 2 && narrow[0] == '0' && (narrow[1] == 'x' || narrow[1] == 'X')) {
        format = std::chars_format::hex;
        // from_chars in hex format does not accept the 0x prefix, so it has to be stepped over.
        first += 2;
    }
    auto result = std::from_chars(first, last, value, format);
    if (result.ec == std::errc::invalid_argument) {
        // "0x" with no hex digits reads as the 0 before the x.
        value = 0.0;
    } else if (result.ec == std::errc::result_out_of_range) {
        // Too large becomes infinity, too small becomes 0, as strtod gives.
        const std::string_view rest(first, size_t(last - first));
        const size_t expAt = rest.find_first_of(format == std::chars_format::hex ? "pP" : "eE");
        const bool tiny = expAt != std::string_view::npos && expAt + 1 < rest.size() && rest[expAt + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    if (negative)
        value = -value;
    // Converting a double beyond the float range is undefined in C++, so such a value is turned
    // into infinity first: 1e39 fits a double but not a float.
    if (std::isfinite(value) && std::fabs(value) > double(std::numeric_limits<float>::max()))
        return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return float(value);
}

LONG CCVString::ToLong() const
{
    // atol rules: blanks, optional sign, decimal digits; stops at the first other character.
    // Values outside the 32-bit range saturate, as the wide atol does.
    std::u16string_view text = View();
    bool negative = false;
    size_t i = SkipBlanksAndSign(text, &negative);
    int64_t value = 0;
    // The negative range reaches one further, 2147483648 against 2147483647. Negating in 64 bits
    // avoids the overflow that negating the smallest LONG would cause.
    const int64_t limit = negative ? -int64_t(std::numeric_limits<LONG>::min()) : std::numeric_limits<LONG>::max();
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // Clamping after each digit keeps value small enough that the next multiplication by 10
        // cannot overflow 64 bits, however many digits follow. "-2147483649" reaches 2147483649,
        // is clamped to 2147483648 and returns -2147483648.
        if (value > limit)
            value = limit;
    }
    return LONG(negative ? -value : value);
}

GUID CCVString::ToGuid() const
{
    // Dashes and spaces are dropped wherever they stand, so only the 32 hex digits count. Braces
    // are kept and make the length 34, which gives GUID_NULL.
    std::u16string digits;
    for (char16_t c : View()) {
        if (c != u'-' && c != u' ')
            digits += c;
    }
    GUID guid = GUID_NULL;
    if (digits.size() != 32)
        return guid;
    uint32_t v = 0;
    // A bad digit returns GUID_NULL itself and not guid, which may already be partly filled.
    if (!ReadHex(digits, 0, 8, v))
        return GUID_NULL;
    guid.Data1 = v;
    if (!ReadHex(digits, 8, 4, v))
        return GUID_NULL;
    guid.Data2 = WORD(v);
    if (!ReadHex(digits, 12, 4, v))
        return GUID_NULL;
    guid.Data3 = WORD(v);
    for (size_t k = 0; k < 8; ++k) {
        // The last eight bytes are two digits each, starting at digit 16: k = 3 reads digits 22
        // and 23.
        if (!ReadHex(digits, 16 + 2 * k, 2, v))
            return GUID_NULL;
        guid.Data4[k] = BYTE(v);
    }
    return guid;
}

void CCVString::FormatGuid(const GUID& guid)
{
    // Upper-case digits grouped 8-4-4-4-12 without braces, a form that ToGuid reads back to the
    // same value.
    Format(u"%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", unsigned(guid.Data1), unsigned(guid.Data2),
           unsigned(guid.Data3), unsigned(guid.Data4[0]), unsigned(guid.Data4[1]), unsigned(guid.Data4[2]),
           unsigned(guid.Data4[3]), unsigned(guid.Data4[4]), unsigned(guid.Data4[5]), unsigned(guid.Data4[6]),
           unsigned(guid.Data4[7]));
}

// ---- compare and search ----

BOOL CCVString::Equals(const WCHAR* text) const
{
    // A null text is an error here and throws, whereas FindText answers -1 for it and Append
    // ignores it.
    if (text == nullptr)
        ThrowInvalidArg();
    return View() == std::u16string_view(text) ? TRUE : FALSE;
}

BOOL CCVString::EqualsString(const CCVString& other) const
{
    return View() == other.View() ? TRUE : FALSE;
}

BOOL CCVString::Differs(const WCHAR* text) const
{
    return Equals(text) ? FALSE : TRUE;
}

BOOL CCVString::DiffersString(const CCVString& other) const
{
    return EqualsString(other) ? FALSE : TRUE;
}

int CCVString::Compare(const CCVString& other) const
{
    // Orders by the value of the 16-bit units, without regard to case or language: "Z" comes
    // before "a". The result is reduced to -1, 0 or 1.
    const int c = View().compare(other.View());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CCVString::FindText(int start, const WCHAR* text) const
{
    // A start equal to the length is valid, and an empty text is found right at start. FindChar
    // refuses that position, since no character stands there.
    if (text == nullptr || start < 0 || start > GetLength())
        return -1;
    const size_t at = View().find(std::u16string_view(text), size_t(start));
    return at == std::u16string_view::npos ? -1 : int(at);
}

int CCVString::FindChar(int start, WCHAR ch) const
{
    if (start < 0 || start >= GetLength())
        return -1;
    const size_t at = View().find(ch, size_t(start));
    return at == std::u16string_view::npos ? -1 : int(at);
}

int CCVString::Find(const CCVString& needle, int start) const
{
    return FindText(start, needle.GetText());
}

int CCVString::ReverseFind(WCHAR ch) const
{
    const size_t at = View().rfind(ch);
    return at == std::u16string_view::npos ? -1 : int(at);
}

// ---- building new strings ----

CCVString CCVString::ConcatText(const WCHAR* text) const
{
    // The copy has its own characters, so appending to it leaves this string unchanged.
    CCVString result(*this);
    result.Append(text);
    return result;
}

CCVString CCVString::Concat(const CCVString& other) const
{
    CCVString result(*this);
    result.AppendString(other);
    return result;
}

CCVString CCVString::ConcatDot() const
{
    return ConcatText(u".");
}

CCVString CCVString::Left(int count) const
{
    if (count <= 0)
        return CCVString();
    CCVString result;
    result.AssignString(*this);
    // A count that covers the whole string returns the shared buffer and copies nothing; Right
    // does the same.
    if (count >= GetLength())
        return result;
    return CCVString(View().substr(0, size_t(count)));
}

CCVString CCVString::Right(int count) const
{
    if (count <= 0)
        return CCVString();
    CCVString result;
    result.AssignString(*this);
    if (count >= GetLength())
        return result;
    return CCVString(View().substr(size_t(GetLength() - count)));
}

CCVString CCVString::Mid(int start, int count) const
{
    if (count < 0)
        return CCVString();
    // A negative start is moved to 0 without shortening count: on "abcdef", Mid(-2, 3) gives
    // "abc".
    if (start < 0)
        start = 0;
    const int length = GetLength();
    if (start >= length)
        return CCVString();
    const int available = length - start;
    // A count of 0 means the rest of the string: on "abcdef", Mid(4, 0) gives "ef". Comparing with
    // available also avoids adding start and count, which could overflow.
    if (count == 0 || count > available)
        count = available;
    return CCVString(View().substr(size_t(start), size_t(count)));
}

// ---- changing in place ----

void CCVString::Append(const WCHAR* text)
{
    if (text == nullptr || *text == 0)
        return;
    // Copy first: the text may be this string's own characters.
    std::u16string tail(text, TextLength(text));
    MakeUnique();
    m_buffer->text += tail;
}

void CCVString::AppendChar(WCHAR ch)
{
    MakeUnique();
    m_buffer->text += ch;
}

void CCVString::AppendString(const CCVString& other)
{
    if (other.IsEmpty())
        return;
    if (IsEmpty()) {
        // Appending to an empty string just shares the other's buffer.
        AssignString(other);
        return;
    }
    // other may be this string itself, so its characters are copied before MakeUnique or the
    // append can move or release them.
    std::u16string tail(other.View());
    MakeUnique();
    m_buffer->text += tail;
}

void CCVString::Format(const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    // The try block makes sure va_end also runs when formatting throws, as it does for a null
    // format.
    try {
        FormatV(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

void CCVString::FormatV(const WCHAR* format, va_list args)
{
    if (format == nullptr)
        ThrowInvalidArg();
    // The result is complete before m_buffer is replaced, so an argument may point at this
    // string's own text.
    std::u16string text = CvFormatWideV(format, args);
    // A %c of 0 ends the text, as it would end a C string.
    const size_t nul = text.find(char16_t(0));
    if (nul != std::u16string::npos)
        text.resize(nul);
    if (text.empty())
        m_buffer.reset();
    else
        m_buffer = std::make_shared<Buffer>(Buffer{std::move(text)});
}

void CCVString::FormatResource(UINT formatId, ...)
{
    va_list args;
    va_start(args, formatId);
    try {
        FormatResourceV(formatId, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

void CCVString::FormatResourceV(UINT formatId, va_list args)
{
    // A missing resource formats the empty text, which gives an empty string.
    const WCHAR* format = FindInTable(ProgramModule(), formatId);
    FormatV(format != nullptr ? format : u"", args);
}

void CCVString::TrimRight()
{
    const std::u16string_view text = View();
    size_t end = text.size();
    // Removes spaces only; tabs and line ends stay.
    while (end > 0 && text[end - 1] == u' ')
        --end;
    // Leaving early when nothing is to be cut spares a shared buffer from being duplicated.
    if (end == text.size())
        return;
    MakeUnique();
    m_buffer->text.resize(end);
}

void CCVString::MakeUpper()
{
    if (IsEmpty())
        return;
    MakeUnique();
    // Each unit is replaced by exactly one unit, so the length stays the same.
    for (char16_t& c : m_buffer->text)
        c = ToUpperUnit(c);
}

void CCVString::MakeLower()
{
    if (IsEmpty())
        return;
    MakeUnique();
    for (char16_t& c : m_buffer->text)
        c = ToLowerUnit(c);
}

int CCVString::RemoveDoubleQuotes()
{
    const int count = int(std::count(View().begin(), View().end(), u'"'));
    if (count == 0)
        return 0;
    MakeUnique();
    // Removes the quotes wherever they stand, not just at the ends; the return value is how many
    // there were.
    std::erase(m_buffer->text, u'"');
    return count;
}

void CCVString::StripQuotes()
{
    const std::u16string_view text = View();
    // Takes off one outer pair only. The size test keeps a lone quote from counting as both ends,
    // while a string of just two quotes becomes empty. The new string copies the characters before
    // the old buffer, which text still views, is let go.
    if (text.size() > 1 && text.front() == u'"' && text.back() == u'"')
        *this = CCVString(text.substr(1, text.size() - 2));
}

int CCVString::RemoveIllegalFileChars()
{
    // Both path separators and the colon are in the set, so this suits a single name and not a
    // whole path: "a/b: c?" becomes "ab c".
    static constexpr std::u16string_view kIllegal = u"%^*\"\\/?*:'|<>$%[]";
    const std::u16string_view text = View();
    // Nothing to remove leaves a shared buffer shared. The return value is 0 either way.
    if (text.find_first_of(kIllegal) == std::u16string_view::npos)
        return 0;
    MakeUnique();
    std::erase_if(m_buffer->text, [](char16_t c) { return kIllegal.find(c) != std::u16string_view::npos; });
    return 0;
}

int CCVString::RemoveExtension()
{
    // Paths here use '/' as well as '\\': a dot inside a folder name is no extension.
    const std::u16string_view text = View();
    const size_t dot = text.rfind(u'.');
    if (dot == std::u16string_view::npos)
        return -1;
    const size_t slash = text.find_last_of(u"\\/");
    // In "/a.b/c" the last dot is at 2 and the last separator at 4, so the dot belongs to the
    // folder and -1 is returned with the text unchanged.
    if (slash != std::u16string_view::npos && slash > dot)
        return -1;
    // A name that is only an extension, such as ".mp3", becomes the empty string and counts as
    // success.
    if (dot == 0) {
        m_buffer.reset();
        return 0;
    }
    MakeUnique();
    m_buffer->text.resize(dot);
    return 0;
}

// ---- self-test ----

namespace Tests {

void TestCCVString()
{
    std::fputs("\n\n\n\n\n======================================================================\n", stderr);
    std::fputs("Testing CCVString...\n", stderr);
    auto check = [](bool ok, const char* what) {
        // The message is printed before the assert, so a failure still shows on stderr in builds
        // where NDEBUG turns assert off.
        if (!ok)
            std::fprintf(stderr, "Assertion failed: %s\n", what);
        assert(ok);
    };
    CCVString string;
    check(string.GetLength() == 0, "string.Length() == 0");
    string = u"ID3";
    check(string.GetLength() == 3, "string.Length() == 3");
}

} // namespace Tests
