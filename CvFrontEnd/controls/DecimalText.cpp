/*
 * Copies the numeric prefix of a text into an ASCII buffer and converts that with std::from_chars,
 * which ignores the locale; formatting goes the other way through QString::number.
 */
#include "DecimalText.h"

#include <charconv>
#include <cmath>
#include <string>

float ParseDecimal(const QString& text)
{
    // Only ASCII takes part in a number; anything else ends it.
    std::string s;
    s.reserve(size_t(std::min<qsizetype>(text.size(), 512)));
    int i = 0;
    const int n = int(text.size());
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    auto take = [&](auto pred) {
        int count = 0;
        while (i < n && pred(text[i].unicode())) {
            s.push_back(char(text[i].unicode()));
            ++i;
            ++count;
        }
        return count;
    };
    auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    // A plus sign is skipped, not copied, since from_chars rejects a leading one.
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        if (text[i] == u'-')
            s.push_back('-');
        ++i;
    }
    int digits = take(isDigit);
    if (i < n && text[i] == u'.') {
        s.push_back('.');
        ++i;
        digits += take(isDigit);
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, "-" and "."
    // give 0.
    if (digits == 0)
        return 0.0f;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        // The exponent belongs to the number only when digits follow.
        const int mark = i;
        const size_t length = s.size();
        s.push_back('e');
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            s.push_back(char(text[i++].unicode()));
        // Undoes a bare exponent mark: "12e+x" has grown the buffer to "12e+", which is cut back
        // to "12".
        if (take(isDigit) == 0) {
            i = mark;
            s.resize(length);
        }
    }
    float value = 0.0f;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    (void)end;
    // Numbers too large or too small for a float report an error here and become 0.
    if (error != std::errc() || !std::isfinite(value))
        return 0.0f;
    return value;
}

QString FormatDecimal(double value, int precision)
{
    return QString::number(value, 'f', std::clamp(precision, 0, 20));
}
