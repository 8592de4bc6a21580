/*
 * Converts a settings key between a list of values in memory and its checksummed file image.
 * Parsing checks size, header and checksum before it walks the records, and hands the list over
 * only once every check has passed. Formatting runs the other way: it measures the records, writes
 * the header with that total, then the records, then a checksum over it all. Lookup, replacement
 * and the duplicate check share one name comparison, so they agree on which names are the same.
 * Callers do the file access and locking.
 */
#include "SettingsFile.h"

#include <array>
#include <cstring>

namespace {

constexpr BYTE kMagic[8] = {'C', 'V', 'S', 'E', 'T', 'K', 'E', 'Y'};

// Entry i is the CRC of the single byte i, worked out low bit first. For i = 128 seven plain
// shifts leave 1, and the eighth gives 0xEDB88320.
std::array<DWORD, 256> MakeCrcTable()
{
    std::array<DWORD, 256> table{};
    for (DWORD i = 0; i < 256; ++i) {
        DWORD c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

WORD ReadU16(const BYTE* p)
{
    return WORD(p[0] | p[1] << 8);
}

DWORD ReadU32(const BYTE* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would run
    // into the sign bit.
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

void AppendU16(std::vector<BYTE>* out, WORD v)
{
    out->push_back(BYTE(v));
    out->push_back(BYTE(v >> 8));
}

void AppendU32(std::vector<BYTE>* out, DWORD v)
{
    out->push_back(BYTE(v));
    out->push_back(BYTE(v >> 8));
    out->push_back(BYTE(v >> 16));
    out->push_back(BYTE(v >> 24));
}

char16_t FoldAscii(char16_t c)
{
    // Letters outside ASCII stay as they are, so the result doesn't depend on a locale.
    return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c;
}

} // namespace

DWORD SettingsFileCrc32(const BYTE* bytes, size_t size)
{
    static const std::array<DWORD, 256> kTable = MakeCrcTable();
    // Starting from all ones makes leading zero bytes change the result; with the final inversion,
    // empty input gives 0.
    DWORD crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        crc = kTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

bool SettingsFileNamesEqual(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

const SETTINGS_VALUE* SettingsFileFind(const std::vector<SETTINGS_VALUE>& values, std::u16string_view name)
{
    for (const SETTINGS_VALUE& value : values) {
        if (SettingsFileNamesEqual(value.name, name))
            return &value;
    }
    return nullptr;
}

bool SettingsFileSetValue(std::vector<SETTINGS_VALUE>* values, std::u16string_view name, DWORD type,
                          const BYTE* data, size_t size)
{
    if (name.size() > kSettingsMaxNameUnits || size > kSettingsMaxValueBytes || (size != 0 && data == nullptr))
        return false;
    // The bytes are copied before the list changes, so data may point into the value being
    // replaced.
    std::vector<BYTE> bytes(data, data + size);
    for (SETTINGS_VALUE& value : *values) {
        if (SettingsFileNamesEqual(value.name, name)) {
            value.type = type;
            value.data = std::move(bytes);
            return true;
        }
    }
    // Appending can move the whole list, so pointers from SettingsFileFind don't outlive this
    // call.
    values->push_back({std::u16string(name), type, std::move(bytes)});
    return true;
}

int SettingsFileParse(const BYTE* bytes, size_t size, std::vector<SETTINGS_VALUE>* values)
{
    values->clear();
    if (size > kSettingsMaxFileBytes)
        return SETTINGSFILE_E_TOO_LARGE;
    // From here at least 24 bytes exist, so the fixed header reads stay in bounds and the
    // subtraction below can't wrap.
    if (bytes == nullptr || size < kSettingsHeaderBytes + kSettingsTrailerBytes)
        return SETTINGSFILE_E_TRUNCATED;
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0)
        return SETTINGSFILE_E_MAGIC;
    if (ReadU16(bytes + 8) != kSettingsFileVersion || ReadU16(bytes + 10) != 0)
        return SETTINGSFILE_E_VERSION;
    const DWORD count = ReadU32(bytes + 12);
    const size_t bodySize = ReadU32(bytes + 16);
    if (bodySize != size - kSettingsHeaderBytes - kSettingsTrailerBytes)
        return SETTINGSFILE_E_SIZE;
    const size_t crcOffset = kSettingsHeaderBytes + bodySize;
    // The size check has put crcOffset exactly 4 bytes before the end, so this read fits.
    if (SettingsFileCrc32(bytes, crcOffset) != ReadU32(bytes + crcOffset))
        return SETTINGSFILE_E_CHECKSUM;

    // Each record takes at least its 12-byte header, which bounds the count before anything
    // is reserved for it.
    if (count > bodySize / kSettingsRecordHeaderBytes)
        return SETTINGSFILE_E_COUNT;

    std::vector<SETTINGS_VALUE> parsed;
    parsed.reserve(count);
    size_t pos = kSettingsHeaderBytes;
    const size_t end = crcOffset;
    while (pos < end) {
        if (end - pos < kSettingsRecordHeaderBytes)
            return SETTINGSFILE_E_RECORD;
        const DWORD type = ReadU32(bytes + pos);
        const size_t nameUnits = ReadU32(bytes + pos + 4);
        const size_t dataSize = ReadU32(bytes + pos + 8);
        pos += kSettingsRecordHeaderBytes;
        // Limiting both lengths first keeps the sum below small enough not to overflow.
        if (nameUnits > kSettingsMaxNameUnits || dataSize > kSettingsMaxValueBytes)
            return SETTINGSFILE_E_RECORD;
        if (nameUnits * 2 + dataSize > end - pos)
            return SETTINGSFILE_E_RECORD;
        // Catches surplus records: a count of 0 with one record in the body fails here, on the
        // first pass.
        if (parsed.size() == count)
            return SETTINGSFILE_E_COUNT;

        SETTINGS_VALUE value;
        value.type = type;
        value.name.resize(nameUnits);
        for (size_t i = 0; i < nameUnits; ++i)
            value.name[i] = char16_t(ReadU16(bytes + pos + 2 * i));
        pos += nameUnits * 2;
        value.data.assign(bytes + pos, bytes + pos + dataSize);
        pos += dataSize;
        // "Volume" and "VOLUME" count as duplicates here.
        if (SettingsFileFind(parsed, value.name) != nullptr)
            return SETTINGSFILE_E_DUPLICATE;
        parsed.push_back(std::move(value));
    }
    // Catches the opposite case, a body that ends before count records were read.
    if (parsed.size() != count)
        return SETTINGSFILE_E_COUNT;
    *values = std::move(parsed);
    return SETTINGSFILE_OK;
}

std::vector<BYTE> SettingsFileFormat(const std::vector<SETTINGS_VALUE>& values)
{
    // One value named "A" with 4 data bytes takes 12 + 2 + 4 = 18 bytes, so the file has 42.
    size_t bodySize = 0;
    for (const SETTINGS_VALUE& value : values)
        bodySize += kSettingsRecordHeaderBytes + value.name.size() * 2 + value.data.size();

    std::vector<BYTE> out;
    out.reserve(kSettingsHeaderBytes + bodySize + kSettingsTrailerBytes);
    out.insert(out.end(), kMagic, kMagic + sizeof kMagic);
    AppendU16(&out, kSettingsFileVersion);
    AppendU16(&out, 0);
    AppendU32(&out, DWORD(values.size()));
    AppendU32(&out, DWORD(bodySize));
    for (const SETTINGS_VALUE& value : values) {
        AppendU32(&out, value.type);
        AppendU32(&out, DWORD(value.name.size()));
        AppendU32(&out, DWORD(value.data.size()));
        for (char16_t unit : value.name)
            AppendU16(&out, WORD(unit));
        out.insert(out.end(), value.data.begin(), value.data.end());
    }
    // The checksum is computed before AppendU32 adds to out, so it covers the header and records
    // but not itself.
    AppendU32(&out, SettingsFileCrc32(out.data(), out.size()));
    return out;
}
