// Numbers typed into fields: read as decimals in the C locale (a "," is never a decimal
// point, whatever the process locale), written with a fixed number of decimals.
#pragma once

#include <QString>

// The leading decimal number of text (after blanks): [+-]digits[.digits][e[+-]digits]. Text
// without one, and a number that is not finite as a float ("nan", "inf", "1e999"), read as 0.
// Hexadecimal is not read ("0x10" reads as 0).
float ParseDecimal(const QString& text);
// The value with precision decimals, "." as the decimal point.
QString FormatDecimal(double value, int precision);
