// The program's version, fixed by the build ("a, b, c, d" as a version resource's FileVersion
// text), and the texts the front end makes of it.
#pragma once

#include <QString>

#include "WinTypes.h"

// Splits "a, b, c, d" (decimal numbers separated by ",", leading blanks allowed) into high =
// a << 16 | b and low = c << 16 | d. S_OK; E_FAIL for a missing or malformed number or one
// above 65535, with both outputs 0. Both outputs are set to 0 first; either may be null.
HRESULT ParseFileVersion(const QString& text, DWORD* high, DWORD* low);
// The build's version parsed as above.
HRESULT GetProgramVersion(DWORD* high, DWORD* low);
// "Version: a.b.c" when the fourth number is 0, else "Version a.b.c.d".
QString FormatVersionText(DWORD high, DWORD low);
