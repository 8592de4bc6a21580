// printf-style formatting of UTF-16 text with the Windows wide-printf meaning of the format
// texts the system uses (format texts also come from string tables, so any text is safe to
// parse: the parser never reads past the terminating 0 and never writes through an argument).
//
//   %s %ls %ws   wide string (const char16_t*); NULL prints "(null)"
//   %S %hs       narrow string (const char*), decoded as ANSI (UTF-8 when valid, else
//                Windows-1252); a precision bounds the bytes read
//   %c %lc %wc   wide character (passed as int); %C %hc narrow character (passed as int)
//   %d %i %u %x %X %o            32-bit (int / unsigned int), also with l, w is not allowed
//   %hd %hhd ...                 16-bit / 8-bit (passed as int)
//   %lld %I64d %I64u %I64x ...   64-bit (long long / unsigned long long)
//   %I32d                        32-bit; %Id %zd %td %jd pointer-sized / size_t / ptrdiff_t /
//                                intmax_t (all 64-bit here)
//   %f %F %e %E %g %G %a %A      double (also with l or L: the argument is still a double)
//   %p           pointer, 16 upper-case hex digits
//   %%           a percent sign
// Flags - + space # 0, widths and precisions as digits or '*' (an int argument). A width or
// precision above kCvFormatMaxField is taken as kCvFormatMaxField. %n and any unknown or
// incomplete conversion are copied to the output literally and consume no argument.
// Floating point always uses '.' as the decimal point, whatever the process locale.
#pragma once

#include <cstdarg>
#include <string>

constexpr int kCvFormatMaxField = 65536;

std::u16string CvFormatWideV(const char16_t* format, va_list args);
std::u16string CvFormatWide(const char16_t* format, ...);

// TRUE when every argument the format consumes is an int (integer conversions of at most
// 32 bits, characters, '*' widths and precisions) and it consumes at most maxArgs of them.
// A NULL format gives false.
bool CvFormatUsesOnlyIntArgs(const char16_t* format, int maxArgs);
