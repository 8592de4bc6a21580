/*
 * Turns the build's comma-separated version text into two packed words and formats such words for
 * display. Parsing and formatting use the same layout, two 16-bit numbers to a word, so they must
 * change together.
 */
#include "ProgramVersion.h"

#include <QStringList>

#include "StringTable.h"

#ifndef CV_FILE_VERSION
#error "the build defines CV_FILE_VERSION"
#endif

HRESULT ParseFileVersion(const QString& text, DWORD* high, DWORD* low)
{
    if (high)
        *high = 0;
    if (low)
        *low = 0;
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return E_FAIL;
    DWORD numbers[4] = {};
    for (int i = 0; i < 4; ++i) {
        QString part = parts[i];
        while (part.startsWith(QLatin1Char(' ')))
            part.remove(0, 1);
        bool ok = false;
        const uint value = part.toUInt(&ok, 10);
        // toUInt by itself accepts a leading plus sign or tab, so the first character must also be
        // a digit.
        if (!ok || value > 0xFFFF || part.isEmpty() || !part[0].isDigit())
            return E_FAIL;
        numbers[i] = value;
    }
    // The text "1, 2, 3, 4" gives high 0x00010002 here and low 0x00030004 below.
    if (high)
        *high = numbers[0] << 16 | numbers[1];
    if (low)
        *low = numbers[2] << 16 | numbers[3];
    return S_OK;
}

HRESULT GetProgramVersion(DWORD* high, DWORD* low)
{
    return ParseFileVersion(QStringLiteral(CV_FILE_VERSION), high, low);
}

QString FormatVersionText(DWORD high, DWORD low)
{
    const int a = int(high >> 16), b = int(high & 0xFFFF), c = int(low >> 16), d = int(low & 0xFFFF);
    if (d != 0)
        return FrontEndFormat(IDS_VERSION_4, a, b, c, d);
    return FrontEndFormat(IDS_VERSION_3, a, b, c);
}
