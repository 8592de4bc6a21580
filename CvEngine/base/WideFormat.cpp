/*
 * Formats UTF-16 text in one pass: text between conversions is copied, and each '%' is parsed into
 * a Spec holding only what the format text says. KindOf then decides from the conversion and its
 * size prefix whether an argument is read, and Formatter reads it from its own copy of the
 * argument list and passes it to the routine for that kind. Arguments are taken strictly in order,
 * and each must have the type its conversion reads. The int-only check uses the same parser and
 * classifier without touching arguments, so the two agree on what a format consumes.
 */
#include "WideFormat.h"

#include <cstdint>
#include <cstdio>
#include <locale.h>
#include <string_view>
#include <vector>

#include "AnsiText.h"
#include "Utf.h"

namespace {

// The prefix as written; whether it may stand before a given conversion is decided in KindOf.
enum class Size { None, HH, H, L, LL, BigL, W, I32, I64, IPtr, J, Z, T };

// One parsed conversion; `end` is one past its last character.
struct Spec {
    bool minus = false;
    bool plus = false;
    bool space = false;
    bool hash = false;
    bool zero = false;
    // -1 means no width was written; a width taken from '*' stays out of the Spec until Convert
    // reads it.
    int width = -1;
    bool widthStar = false;
    // -1 means none was given, which differs from 0: a '.' without digits gives 0.
    int precision = -1;
    bool precisionStar = false;
    Size size = Size::None;
    char16_t conversion = 0;
    const char16_t* end = nullptr;
};

enum class Kind { Literal, Percent, Int, UInt, Char, String, Float, Pointer };

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Digits saturate at kCvFormatMaxField so a long run can never overflow.
int ReadNumber(const char16_t*& p)
{
    int value = 0;
    while (IsDigit(*p)) {
        // value is at most 65536 here, so the product and the added digit stay far inside int.
        value = value * 10 + (*p - u'0');
        // The loop goes on after saturating, so the remaining digits are still consumed and do not
        // end up as the conversion character.
        if (value > kCvFormatMaxField)
            value = kCvFormatMaxField;
        ++p;
    }
    return value;
}

// Parses the conversion after a '%' at p[-1]; stops at the terminating 0 (the conversion
// character is then 0, which is never a known conversion).
Spec ParseSpec(const char16_t* p)
{
    Spec s;
    // Flags may come in any order and repeat. They are taken before the width, so in "%08d" the 0
    // sets the flag and 8 is the width.
    for (;; ++p) {
        if (*p == u'-')
            s.minus = true;
        else if (*p == u'+')
            s.plus = true;
        else if (*p == u' ')
            s.space = true;
        else if (*p == u'#')
            s.hash = true;
        else if (*p == u'0')
            s.zero = true;
        else
            break;
    }
    if (*p == u'*') {
        s.widthStar = true;
        ++p;
    } else if (IsDigit(*p)) {
        s.width = ReadNumber(p);
    }
    if (*p == u'.') {
        ++p;
        if (*p == u'*') {
            s.precisionStar = true;
            ++p;
        } else {
            // ReadNumber returns 0 without moving when no digit follows, so "%.f" has precision 0.
            s.precision = ReadNumber(p);
        }
    }
    switch (*p) {
    case u'h':
        ++p;
        s.size = Size::H;
        if (*p == u'h') {
            s.size = Size::HH;
            ++p;
        }
        break;
    case u'l':
        ++p;
        s.size = Size::L;
        if (*p == u'l') {
            s.size = Size::LL;
            ++p;
        }
        break;
    case u'L':
        ++p;
        s.size = Size::BigL;
        break;
    case u'w':
        ++p;
        s.size = Size::W;
        break;
    case u'j':
        ++p;
        s.size = Size::J;
        break;
    case u'z':
        ++p;
        s.size = Size::Z;
        break;
    case u't':
        ++p;
        s.size = Size::T;
        break;
    case u'I':
        ++p;
        // p[1] is looked at only when p[0] is '6' or '3', so a format ending right after the 'I'
        // is not read past its 0.
        if (p[0] == u'6' && p[1] == u'4') {
            s.size = Size::I64;
            p += 2;
        } else if (p[0] == u'3' && p[1] == u'2') {
            s.size = Size::I32;
            p += 2;
        } else {
            s.size = Size::IPtr;
        }
        break;
    default:
        break;
    }
    s.conversion = *p;
    // At the end of the text `end` stays on the terminating 0, so the callers' loops stop there
    // instead of stepping over it.
    s.end = *p != 0 ? p + 1 : p;
    return s;
}

// What the conversion does, given its size prefix; Literal for %n and every unknown or
// ill-sized conversion.
Kind KindOf(const Spec& s)
{
    switch (s.conversion) {
    case u'd':
    case u'i':
    case u'u':
    case u'x':
    case u'X':
    case u'o':
        // Refusing these here keeps Convert from reading an argument for them; "%Ld" comes out as
        // text.
        if (s.size == Size::BigL || s.size == Size::W)
            return Kind::Literal;
        return (s.conversion == u'd' || s.conversion == u'i') ? Kind::Int : Kind::UInt;
    case u'c':
    case u'C':
    case u's':
    case u'S':
        if (s.size != Size::None && s.size != Size::H && s.size != Size::L && s.size != Size::W)
            return Kind::Literal;
        return (s.conversion == u'c' || s.conversion == u'C') ? Kind::Char : Kind::String;
    case u'f':
    case u'F':
    case u'e':
    case u'E':
    case u'g':
    case u'G':
    case u'a':
    case u'A':
        if (s.size != Size::None && s.size != Size::L && s.size != Size::BigL)
            return Kind::Literal;
        return Kind::Float;
    case u'p':
        return s.size == Size::None ? Kind::Pointer : Kind::Literal;
    case u'%':
        return s.size == Size::None ? Kind::Percent : Kind::Literal;
    default:
        return Kind::Literal;
    }
}

bool Is64Bit(Size size)
{
    // L is absent because `long` has 32 bits in the Windows meaning; "%ld" takes an int.
    return size == Size::LL || size == Size::I64 || size == Size::IPtr || size == Size::J || size == Size::Z ||
           size == Size::T;
}

// A narrow character is the character of that byte in the ANSI decoding.
bool IsNarrow(const Spec& s)
{
    // The prefix wins over the letter's case: "%hs" is narrow and "%lS" wide. Only without a
    // prefix does the capital letter make it narrow.
    if (s.size == Size::H)
        return true;
    if (s.size == Size::L || s.size == Size::W)
        return false;
    return s.conversion == u'S' || s.conversion == u'C';
}

void Pad(std::u16string& out, int count, char16_t fill)
{
    if (count > 0)
        out.append(size_t(count), fill);
}

// Places body into a field of the given width.
void Emit(std::u16string& out, const Spec& s, int width, std::u16string_view body)
{
    // A width of -1 (none given) or one no longer than the body gives no padding, so text is never
    // cut to fit.
    const int padding = width > int(body.size()) ? width - int(body.size()) : 0;
    if (!s.minus)
        Pad(out, padding, u' ');
    out += body;
    if (s.minus)
        Pad(out, padding, u' ');
}

// Builds digits and prefix apart, because zero padding has to go between them. The sign arrives in
// `negative`, so the magnitude can use all 64 bits.
void FormatInteger(std::u16string& out, const Spec& s, int width, int precision, bool negative,
                   uint64_t magnitude)
{
    const char16_t conv = s.conversion;
    const unsigned base = (conv == u'x' || conv == u'X') ? 16 : (conv == u'o' ? 8 : 10);
    const char* digitsSet = conv == u'X' ? "0123456789ABCDEF" : "0123456789abcdef";

    // The longest case is octal, where 64 bits take 22 digits.
    char16_t reversed[24];
    int count = 0;
    // Digits come out lowest first. A magnitude of 0 yields none, and its single "0" comes from
    // the minimum digit count below.
    for (uint64_t v = magnitude; v != 0; v /= base)
        reversed[count++] = char16_t(digitsSet[v % base]);

    std::u16string digits;
    // An explicit precision of 0 prints nothing for the value 0.
    const int minDigits = precision >= 0 ? precision : 1;
    // With "%.5d" and 42, count is 2, so three zeros go in front and the result is 00042.
    if (count < minDigits)
        digits.append(size_t(minDigits - count), u'0');
    for (int i = count - 1; i >= 0; --i)
        digits += reversed[i];
    // Adds a 0 only when the precision has not already put one there: "%#.3o" of 8 is 010, not
    // 0010.
    if (base == 8 && s.hash && (digits.empty() || digits[0] != u'0'))
        digits.insert(digits.begin(), u'0');

    std::u16string prefix;
    const bool isSigned = conv == u'd' || conv == u'i';
    // Only %d and %i carry a sign, so '+' and space have no effect on the unsigned conversions.
    if (isSigned) {
        if (negative)
            prefix = u"-";
        else if (s.plus)
            prefix = u"+";
        else if (s.space)
            prefix = u" ";
    }
    if (base == 16 && s.hash && magnitude != 0)
        prefix = conv == u'X' ? u"0X" : u"0x";

    const int length = int(prefix.size() + digits.size());
    // Zeros go after the prefix: "%06d" of -42 has length 3 and gives -00042. Left alignment or an
    // explicit precision turns zero padding off, and the field is then filled with spaces.
    if (s.zero && !s.minus && precision < 0 && width > length) {
        out += prefix;
        Pad(out, width - length, u'0');
        out += digits;
        return;
    }
    Emit(out, s, width, prefix + digits);
}

// A narrow string of at most `limit` bytes (or up to its 0 byte when limit < 0). When the
// limit cut a UTF-8 text inside a character, that partial character is left out rather than
// turning the whole text into Windows-1252.
std::u16string NarrowString(const char* text, int limit)
{
    size_t length = 0;
    // The limit is tested before the byte is read, so a text with a precision needs no terminating
    // 0 within that many bytes.
    while ((limit < 0 || length < size_t(limit)) && text[length] != 0)
        ++length;
    const std::string_view bytes(text, length);
    if (limit >= 0 && length == size_t(limit) && !IsValidUtf8(bytes)) {
        // `kept` is where the character that may have been cut begins. For the bytes 61 C3 with
        // kept at 1, the lead C3 needs 2 bytes and only 1 is there, so the result is "a".
        const size_t kept = CvUtf8PrefixLength(bytes, length - 1);
        const auto lead = kept < length ? static_cast<unsigned char>(bytes[kept]) : 0;
        const size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // All three must hold: a lead byte, too few bytes after it, and valid UTF-8 before it.
        // Otherwise the bytes were not merely cut, and they are decoded as a whole below.
        if (lead >= 0xC0 && length - kept < needed && IsValidUtf8(bytes.substr(0, kept)))
            return CvAnsiToWide(bytes.substr(0, kept));
    }
    return CvAnsiToWide(bytes);
}

std::u16string WideString(const char16_t* text, int limit)
{
    size_t length = 0;
    while ((limit < 0 || length < size_t(limit)) && text[length] != 0)
        ++length;
    // A precision that falls between the halves of a surrogate pair leaves the pair out.
    if (limit >= 0 && length == size_t(limit) && length > 0 && text[length - 1] >= 0xD800 &&
        text[length - 1] <= 0xDBFF && text[length] >= 0xDC00 && text[length] <= 0xDFFF)
        --length;
    return std::u16string(text, length);
}

// Floating point through the C library with a "C" numeric locale on this thread only, so a
// process locale with a decimal comma (set by a user interface toolkit) never shows here.
void FormatFloat(std::u16string& out, const Spec& s, int width, int precision, double value)
{
    // Created once on first use and kept for the life of the process; all threads share it.
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));

    // At most 11 characters are written: '%', five flags, "*.*", the conversion and the 0.
    char spec[16];
    size_t n = 0;
    spec[n++] = '%';
    if (s.minus)
        spec[n++] = '-';
    if (s.plus)
        spec[n++] = '+';
    if (s.space)
        spec[n++] = ' ';
    if (s.hash)
        spec[n++] = '#';
    if (s.zero)
        spec[n++] = '0';
    spec[n++] = '*';
    spec[n++] = '.';
    spec[n++] = '*';
    // The size prefix is dropped on purpose: with 'L' the C library would expect a long double,
    // but a double is passed.
    spec[n++] = char(s.conversion);
    spec[n] = 0;
    // A missing width must become 0, since snprintf takes a negative '*' width as left alignment.
    // A precision of -1 can go through, because there a negative value means none.
    const int w = width < 0 ? 0 : width;

    // If the locale could not be created, the thread's current one stays in use.
    const locale_t previous = cLocale != locale_t(0) ? uselocale(cLocale) : locale_t(0);
    // The first call only measures and the second writes. Both run under the same locale, so the
    // lengths agree.
    const int length = std::snprintf(nullptr, 0, spec, w, precision, value);
    std::vector<char> text(length > 0 ? size_t(length) + 1 : 1, 0);
    if (length > 0)
        std::snprintf(text.data(), text.size(), spec, w, precision, value);
    // Restored before the output is appended, so an allocation failure there cannot leave the
    // thread in the "C" locale.
    if (previous != locale_t(0))
        uselocale(previous);

    for (int i = 0; i < length; ++i)
        out += char16_t(static_cast<unsigned char>(text[size_t(i)]));
}

// Holds the argument list for one formatting run. Reading moves m_args forward for good, so a
// second Run on the same object would not start at the first argument again.
class Formatter {
public:
    // Works on a copy, so the caller's list is not advanced; the caller still ends its own.
    explicit Formatter(va_list args) { va_copy(m_args, args); }
    ~Formatter() { va_end(m_args); }
    Formatter(const Formatter&) = delete;
    Formatter& operator=(const Formatter&) = delete;

    std::u16string Run(const char16_t* format);

private:
    void Convert(std::u16string& out, const Spec& s, Kind kind);

    va_list m_args;
};

std::u16string Formatter::Run(const char16_t* format)
{
    std::u16string out;
    const char16_t* p = format;
    while (*p != 0) {
        const char16_t* percent = p;
        while (*percent != 0 && *percent != u'%')
            ++percent;
        out.append(p, size_t(percent - p));
        if (*percent == 0)
            break;
        const Spec s = ParseSpec(percent + 1);
        const Kind kind = KindOf(s);
        // The span from '%' to the end of the parsed conversion is copied unchanged, flags and
        // digits included.
        if (kind == Kind::Literal)
            out.append(percent, size_t(s.end - percent));
        else
            Convert(out, s, kind);
        p = s.end;
    }
    return out;
}

void Formatter::Convert(std::u16string& out, const Spec& spec, Kind kind)
{
    // Returns before any '*' is read, so "%*%" takes no argument; CvFormatUsesOnlyIntArgs skips it
    // in the same way.
    if (kind == Kind::Percent) {
        out += u'%';
        return;
    }
    // A copy, because a negative '*' width has to switch on left alignment.
    Spec s = spec;
    int width = s.width;
    int precision = s.precision;
    // The order of reading is fixed by the calling convention of printf: width, then precision,
    // then the value.
    if (s.widthStar) {
        const int w = va_arg(m_args, int);
        // A negative '*' width means left alignment.
        if (w < 0) {
            s.minus = true;
            // The limit is checked before negating, since -INT_MIN does not fit in an int. A width
            // of -10 becomes 10 with left alignment.
            width = w < -kCvFormatMaxField ? kCvFormatMaxField : -w;
        } else {
            width = w > kCvFormatMaxField ? kCvFormatMaxField : w;
        }
    }
    if (s.precisionStar) {
        const int p = va_arg(m_args, int);
        // A negative '*' precision is as if none was given.
        precision = p < 0 ? -1 : (p > kCvFormatMaxField ? kCvFormatMaxField : p);
    }

    switch (kind) {
    case Kind::Int: {
        int64_t value;
        switch (s.size) {
        case Size::HH:
            // Small types arrive promoted to int and are cut back here: "%hhd" with 200 prints
            // -56.
            value = static_cast<signed char>(va_arg(m_args, int));
            break;
        case Size::H:
            value = static_cast<short>(va_arg(m_args, int));
            break;
        case Size::LL:
        case Size::I64:
            value = va_arg(m_args, long long);
            break;
        case Size::IPtr:
            value = va_arg(m_args, intptr_t);
            break;
        case Size::J:
            value = va_arg(m_args, intmax_t);
            break;
        case Size::Z:
            value = va_arg(m_args, std::make_signed_t<size_t>);
            break;
        case Size::T:
            value = va_arg(m_args, ptrdiff_t);
            break;
        // Covers no prefix, 'l' and I32, all read as a 32-bit int.
        default:
            value = va_arg(m_args, int);
            break;
        }
        // The magnitude of INT64_MIN is computed unsigned, where it is representable.
        const uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
        FormatInteger(out, s, width, precision, value < 0, magnitude);
        break;
    }
    case Kind::UInt: {
        uint64_t value;
        switch (s.size) {
        case Size::HH:
            // Going through unsigned char drops the sign extension: "%hhu" with -1 prints 255.
            value = static_cast<unsigned char>(va_arg(m_args, int));
            break;
        case Size::H:
            value = static_cast<unsigned short>(va_arg(m_args, int));
            break;
        case Size::LL:
        case Size::I64:
            value = va_arg(m_args, unsigned long long);
            break;
        case Size::IPtr:
            value = va_arg(m_args, uintptr_t);
            break;
        case Size::J:
            value = va_arg(m_args, uintmax_t);
            break;
        case Size::Z:
            value = va_arg(m_args, size_t);
            break;
        case Size::T:
            value = static_cast<uint64_t>(va_arg(m_args, ptrdiff_t));
            break;
        default:
            value = va_arg(m_args, unsigned int);
            break;
        }
        FormatInteger(out, s, width, precision, false, value);
        break;
    }
    case Kind::Char: {
        const int value = va_arg(m_args, int);
        const char16_t c = IsNarrow(s) ? CvAnsiByteToWide(static_cast<unsigned char>(value)) : char16_t(value);
        // The length is given explicitly, so a character of value 0 is written too and does not
        // end the output.
        Emit(out, s, width, std::u16string_view(&c, 1));
        break;
    }
    case Kind::String: {
        std::u16string text;
        if (IsNarrow(s)) {
            const char* narrow = va_arg(m_args, const char*);
            // The precision applies to the replacement text as well: "%.3S" with NULL gives "(nu".
            text = narrow != nullptr ? NarrowString(narrow, precision) : WideString(u"(null)", precision);
        } else {
            const char16_t* wide = va_arg(m_args, const char16_t*);
            text = WideString(wide != nullptr ? wide : u"(null)", precision);
        }
        Emit(out, s, width, text);
        break;
    }
    case Kind::Float: {
        const double value = va_arg(m_args, double);
        FormatFloat(out, s, width, precision, value);
        break;
    }
    case Kind::Pointer: {
        const uintptr_t value = reinterpret_cast<uintptr_t>(va_arg(m_args, void*));
        std::u16string digits;
        // Takes four bits at a time from the top, so leading zeros are kept. Width and '-' apply,
        // while precision and the other flags are ignored.
        for (int shift = int(sizeof(void*) * 8) - 4; shift >= 0; shift -= 4)
            digits += char16_t("0123456789ABCDEF"[(value >> shift) & 0xF]);
        Emit(out, s, width, digits);
        break;
    }
    case Kind::Literal:
    case Kind::Percent:
        break;
    }
}

} // namespace

std::u16string CvFormatWideV(const char16_t* format, va_list args)
{
    // A NULL format gives an empty text and leaves the arguments unread.
    if (format == nullptr)
        return {};
    Formatter formatter(args);
    return formatter.Run(format);
}

std::u16string CvFormatWide(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::u16string text;
    // Building the text can throw when memory runs out, and va_end has to run on that path too.
    try {
        text = CvFormatWideV(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return text;
}

// Walks the format as Run does but only counts. It lets a caller check a format before passing a
// fixed number of ints to it.
bool CvFormatUsesOnlyIntArgs(const char16_t* format, int maxArgs)
{
    if (format == nullptr)
        return false;
    int used = 0;
    const char16_t* p = format;
    while (*p != 0) {
        if (*p != u'%') {
            ++p;
            continue;
        }
        const Spec s = ParseSpec(p + 1);
        const Kind kind = KindOf(s);
        p = s.end;
        if (kind == Kind::Literal || kind == Kind::Percent)
            continue;
        // Each '*' takes an int of its own, so "%*d" counts 2 and fails with maxArgs 1.
        used += (s.widthStar ? 1 : 0) + (s.precisionStar ? 1 : 0);
        // Anything else reads a 64-bit integer, a pointer or a double, so a single such conversion
        // rules the format out.
        if (kind == Kind::Char || ((kind == Kind::Int || kind == Kind::UInt) && !Is64Bit(s.size)))
            ++used;
        else
            return false;
        if (used > maxArgs)
            return false;
    }
    // Fewer arguments than maxArgs is fine, and a format without conversions passes even with
    // maxArgs 0.
    return true;
}
