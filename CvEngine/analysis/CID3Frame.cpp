/*
 * Keeps one ID3v2 frame as ten header bytes and a data vector in ID3v2.3 layout, and brings frames
 * of other versions into it. Bytes enter through SetRaw or SetRawV24, which copy them;
 * ConvertPictureV22 and ConvertToVersion3Text then rework the copy. Readers reach the content
 * through GetPayload, which steps over a group id byte; the text and private data setters build a
 * new vector and hand it to ReplaceData. The header's size field must follow m_data, so code that
 * changes the data ends with SetSizeField. The id selects the layout, so it has to be set before
 * text is read or written.
 */
#include "CID3Frame.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "AnsiText.h"
#include "Id3Text.h"

namespace {

// ID3v2.4 moved the flag bits, so a flag byte cannot be copied between versions. In the status
// byte 0x40 means discard on tag alteration here but discard on file alteration in ID3v2.3; in the
// format byte it means a group id here but encryption there.
constexpr BYTE kV24StatusTagAlter = 0x40;
constexpr BYTE kV24StatusFileAlter = 0x20;
constexpr BYTE kV24StatusReadOnly = 0x10;
constexpr BYTE kV24FormatGrouped = 0x40;
constexpr BYTE kV24FormatCompressed = 0x08;
constexpr BYTE kV24FormatEncrypted = 0x04;
constexpr BYTE kV24FormatUnsynchronised = 0x02;
constexpr BYTE kV24FormatDataLength = 0x01;

constexpr DWORD kPictureV22MinBytes = 16;

// The view over what is built with a fixed length and no search for a terminator, so what must
// have at least four characters.
bool IsId(std::string_view id, const char* what)
{
    return id == std::string_view(what, 4);
}

// The MIME type of an ID3v2.2 picture format; the three letters themselves when unknown.
std::string PictureMimeType(const std::string& format)
{
    if (format == "png" || format == "PNG")
        return "image/png";
    if (format == "jpg" || format == "JPG" || format == "jpe" || format == "JPE")
        return "image/jpeg";
    if (format == "bmp" || format == "BMP")
        return "image/bmp";
    if (format == "gif" || format == "GIF")
        return "image/gif";
    if (format == "tif" || format == "TIF")
        return "image/tiff";
    return format;
}

// The fields of the frames whose layout is known, for re-encoding their strings.
enum class Field {
    Encoded,   // one string in the frame's encoding
    Latin1,    // one ISO-8859-1 string with its 0 terminator
    Fixed1,    // one raw byte
    Fixed3,    // three raw bytes (a language)
    Strings,   // strings in the frame's encoding up to the end
    Rest,      // raw bytes up to the end
};

// The layout after the encoding byte; empty for a frame without a known one.
std::vector<Field> LayoutOf(std::string_view id)
{
    if (IsId(id, "TXXX") || IsId(id, "IPLS"))
        return {Field::Strings};
    if (id[0] == 'T')
        return {Field::Strings};
    if (IsId(id, "COMM") || IsId(id, "USLT"))
        return {Field::Fixed3, Field::Encoded, Field::Strings};
    if (IsId(id, "USER"))
        return {Field::Fixed3, Field::Strings};
    // The URL of a WXXX frame is ISO-8859-1 whatever the encoding byte says, so it is copied as
    // raw bytes and only the description is re-encoded.
    if (IsId(id, "WXXX"))
        return {Field::Encoded, Field::Rest};
    if (IsId(id, "APIC"))
        return {Field::Latin1, Field::Fixed1, Field::Encoded, Field::Rest};
    if (IsId(id, "GEOB"))
        return {Field::Latin1, Field::Encoded, Field::Encoded, Field::Rest};
    // This is also the answer for frames such as PRIV, whose first byte is content and not an
    // encoding.
    return {};
}

// Frames that begin with an encoding byte but whose strings this class does not re-encode.
bool HasUnhandledEncodedLayout(std::string_view id)
{
    return IsId(id, "SYLT") || IsId(id, "COMR") || IsId(id, "OWNE");
}

} // namespace

CID3Frame::CID3Frame() = default;

CID3Frame::~CID3Frame() = default;

void CID3Frame::SetId(const char* id)
{
    // The first 0 character turns id into NULL, so the remaining header bytes become 0 and nothing
    // behind the terminator is read.
    for (int i = 0; i < 4; ++i) {
        const char c = id ? id[i] : 0;
        m_header[i] = BYTE(c);
        if (c == 0)
            id = nullptr;
    }
}

BOOL CID3Frame::IdDiffers(const char* id) const
{
    if (!id)
        return TRUE;
    // An id shorter than four characters differs from every frame, even from a new one whose id is
    // four zeros. The test for 0 comes first and ends the loop before it can read past the
    // terminator.
    for (int i = 0; i < 4; ++i) {
        if (id[i] == 0 || BYTE(id[i]) != m_header[i])
            return TRUE;
    }
    return FALSE;
}

std::string_view CID3Frame::GetId() const
{
    return std::string_view(reinterpret_cast<const char*>(m_header), 4);
}

// The size is a plain 32-bit number as ID3v2.3 wants it: 200 data bytes give 00 00 00 C8.
void CID3Frame::SetSizeField()
{
    Id3WriteBe32(DWORD(m_data.size()), m_header + 4);
}

// Callers build the new content in a vector of their own, so input that points into m_data stays
// readable until this move.
void CID3Frame::ReplaceData(std::vector<BYTE>&& data)
{
    m_data = std::move(data);
    // The new content is this system's own: no additions, and none of the "discard when
    // altered" marks meant for programs that do not know the frame.
    m_header[8] = 0;
    m_header[9] = 0;
    SetSizeField();
}

HRESULT CID3Frame::SetRaw(const BYTE* header, const BYTE* data, DWORD size)
{
    if (!header || (!data && size != 0))
        return E_POINTER;
    std::memcpy(m_header, header, kHeaderBytes);
    m_data.assign(data, data + size);
    // Undoing unsynchronisation can shorten the data, which is why the size field is set after it
    // and the size in the given header is not kept.
    if (m_header[9] & kFormatUnsynchronised) {
        m_data.resize(Id3RemoveUnsync(m_data.data(), DWORD(m_data.size())));
        m_header[9] &= BYTE(~kFormatUnsynchronised);
    }
    SetSizeField();
    return S_OK;
}

HRESULT CID3Frame::SetRawV24(const BYTE* header, const BYTE* data, DWORD size,
                             BOOL tagUnsynchronised)
{
    if (!header || (!data && size != 0))
        return E_POINTER;
    const BYTE status = header[8];
    const BYTE format = header[9];
    // Everything up to the last step works on local copies, so an E_FAIL return leaves the frame
    // as it was.
    std::vector<BYTE> bytes(data, data + size);
    // This comes before the additions are read, so that pos counts bytes of the restored data.
    if ((format & kV24FormatUnsynchronised) || tagUnsynchronised)
        bytes.resize(Id3RemoveUnsync(bytes.data(), DWORD(bytes.size())));

    // ID3v2.4 puts the additions in flag order: group id, encryption method, data length.
    size_t pos = 0;
    BYTE group = 0;
    BYTE method = 0;
    DWORD dataLength = 0;
    bool hasDataLength = false;
    if (format & kV24FormatGrouped) {
        if (pos + 1 > bytes.size())
            return E_FAIL;
        group = bytes[pos++];
    }
    if (format & kV24FormatEncrypted) {
        if (pos + 1 > bytes.size())
            return E_FAIL;
        method = bytes[pos++];
    }
    // For a frame that is not compressed the length is read past and dropped, because ID3v2.3 has
    // a place for it only together with compression.
    if (format & kV24FormatDataLength) {
        if (pos + 4 > bytes.size() || !Id3ReadSyncsafe(&bytes[pos], &dataLength))
            return E_FAIL;
        pos += 4;
        hasDataLength = true;
    }
    const bool compressed = (format & kV24FormatCompressed) != 0;
    // ID3v2.3 requires the decompressed size in front of compressed data, and the data length is
    // the only source for it here.
    if (compressed && !hasDataLength)
        return E_FAIL;

    // ID3v2.3 order: decompressed size (a plain 32-bit integer), encryption method, group id.
    std::vector<BYTE> out;
    // The additions take at most 6 bytes: 4 for the size, 1 for the method and 1 for the group id.
    out.reserve(bytes.size() - pos + 6);
    BYTE format3 = 0;
    if (compressed) {
        format3 |= kFormatCompressed;
        BYTE be[4];
        Id3WriteBe32(dataLength, be);
        out.insert(out.end(), be, be + 4);
    }
    if (format & kV24FormatEncrypted) {
        format3 |= kFormatEncrypted;
        out.push_back(method);
    }
    if (format & kV24FormatGrouped) {
        format3 |= kFormatGrouped;
        out.push_back(group);
    }
    out.insert(out.end(), bytes.begin() + std::ptrdiff_t(pos), bytes.end());

    // Only the id is taken from the old header. Its size field is syncsafe in ID3v2.4 and counts
    // other additions, so SetSizeField writes a new one.
    std::memcpy(m_header, header, 4);
    m_header[8] = BYTE(((status & kV24StatusTagAlter) ? kStatusDiscardOnTagAlter : 0) |
                       ((status & kV24StatusFileAlter) ? kStatusDiscardOnFileAlter : 0) |
                       ((status & kV24StatusReadOnly) ? kStatusReadOnly : 0));
    m_header[9] = format3;
    m_data = std::move(out);
    SetSizeField();
    return S_OK;
}

HRESULT CID3Frame::GetRaw(BYTE* header, const BYTE** data, DWORD* size)
{
    if (!header || !data || !size)
        return E_POINTER;
    // ID3v2.3 does not allow a frame without data. CID3Tag takes this failure as the sign to leave
    // the frame out of the tag.
    if (m_data.empty())
        return E_FAIL;
    SetSizeField();
    std::memcpy(header, m_header, kHeaderBytes);
    *data = m_data.data();
    *size = DWORD(m_data.size());
    return S_OK;
}

DWORD CID3Frame::GetEncodedSize() const
{
    return DWORD(m_data.size()) + kHeaderBytes;
}

bool CID3Frame::GetPayload(const BYTE** payload, size_t* size) const
{
    if (m_header[9] & (kFormatCompressed | kFormatEncrypted))
        return false;
    // With compression and encryption ruled out, the group id is the only addition that can
    // precede the content. The resulting size may be 0, so a caller must test it before it reads
    // the first byte.
    const size_t skip = (m_header[9] & kFormatGrouped) ? 1 : 0;
    if (skip > m_data.size())
        return false;
    *payload = m_data.data() + skip;
    *size = m_data.size() - skip;
    return true;
}

HRESULT CID3Frame::GetText(CCVString& out) const
{
    out.Empty();
    const BYTE* p = nullptr;
    size_t n = 0;
    if (m_data.empty() || !GetPayload(&p, &n) || n == 0)
        return E_FAIL;
    const std::string_view id = GetId();
    std::u16string text;
    if (IsId(id, "POPM")) {
        // [e-mail, 0][rating][play counter]
        const BYTE* end = static_cast<const BYTE*>(std::memchr(p, 0, n));
        // At least the rating byte must follow the 0. For "a@b", 0 and a rating, end - p is 3 and
        // n is 5, so 4 >= 5 is false and end[1] is the rating.
        if (!end || size_t(end - p) + 1 >= n)
            return E_FAIL;
        out.Format(u"%d", int(end[1]));
        return S_OK;
    }
    const BYTE encoding = p[0];
    if (IsId(id, "COMM")) {
        if (n < 4)
            return E_FAIL;
        std::u16string description;
        size_t used = 0;
        // Bytes 1 to 3 hold the language, so the description starts at 4. used receives the bytes
        // it took, which puts the text at 4 + used.
        if (!DecodeId3Text(encoding, p + 4, n - 4, description, &used))
            return E_FAIL;
        if (!DecodeId3Text(encoding, p + 4 + used, n - 4 - used, text, nullptr))
            return E_FAIL;
    } else if (!DecodeId3Text(encoding, p + 1, n - 1, text, nullptr)) {
        return E_FAIL;
    }
    out = CCVString(std::u16string_view(text));
    return S_OK;
}

HRESULT CID3Frame::GetCommentLanguage(CCVString& description, CCVString& language) const
{
    const BYTE* p = nullptr;
    size_t n = 0;
    if (m_data.empty() || !IsId(GetId(), "COMM") || !GetPayload(&p, &n) || n < 4)
        return E_FAIL;
    std::u16string text;
    if (!DecodeId3Text(p[0], p + 4, n - 4, text, nullptr))
        return E_FAIL;
    description = CCVString(std::u16string_view(text));
    language = CCVString(std::u16string_view(Id3Latin1ToWide(p + 1, 3)));
    return S_OK;
}

HRESULT CID3Frame::SetText(const CCVString& text)
{
    const std::string_view id = GetId();
    std::vector<BYTE> data;
    if (IsId(id, "POPM")) {
        // Keep the e-mail text and the play counter of an existing frame.
        const BYTE* p = nullptr;
        size_t n = 0;
        // A new frame, or one whose content cannot be reached, starts with an empty e-mail text,
        // which is just its 0 byte, and without a counter.
        std::vector<BYTE> email{0};
        std::vector<BYTE> counter;
        if (!m_data.empty() && GetPayload(&p, &n)) {
            const BYTE* end = static_cast<const BYTE*>(std::memchr(p, 0, n));
            if (end) {
                email.assign(p, end + 1);
                // Skips the 0 byte and the old rating. With a 3-character e-mail text and a 4-byte
                // counter n is 9, and 3 + 2 < 9 keeps the 4 bytes from offset 5.
                if (size_t(end - p) + 2 < n)
                    counter.assign(end + 2, p + n);
            }
        }
        const LONG rating = std::clamp<LONG>(text.ToLong(), 0, 255);
        data = std::move(email);
        data.push_back(BYTE(rating));
        data.insert(data.end(), counter.begin(), counter.end());
    } else {
        data.push_back(kId3EncodingUtf16Bom);
        // CID3Tag::FindFrame accepts a COMM frame only with this language and an empty
        // description. With other values here the tag would not find its own comment again and
        // would add another one at the next SetText.
        if (IsId(id, "COMM")) {
            data.insert(data.end(), {'e', 'n', 'g'});
            EncodeId3Utf16(u"", data);
        }
        EncodeId3Utf16(text.View(), data);
    }
    ReplaceData(std::move(data));
    return S_OK;
}

HRESULT CID3Frame::SetPrivateData(const CCVString& owner, const BYTE* data, DWORD count)
{
    if (!data && count != 0)
        return E_POINTER;
    const std::string ownerBytes = CvWideToAnsi(owner.View());
    std::vector<BYTE> bytes(ownerBytes.begin(), ownerBytes.end());
    bytes.push_back(0);
    // data may point into this same frame, as GetPrivateData returns it, because it is copied
    // before m_data is replaced.
    bytes.insert(bytes.end(), data, data + count);
    ReplaceData(std::move(bytes));
    return S_OK;
}

// Both S_OK and S_FALSE pass SUCCEEDED, so callers have to compare with S_FALSE to learn that the
// owner matches.
HRESULT CID3Frame::OwnerDiffers(const CCVString& owner) const
{
    const BYTE* p = nullptr;
    size_t n = 0;
    if (m_data.empty() || !GetPayload(&p, &n) || n == 0)
        return E_FAIL;
    const BYTE* end = static_cast<const BYTE*>(std::memchr(p, 0, n));
    // Without a 0 byte the whole payload counts as the owner.
    const std::string_view stored(reinterpret_cast<const char*>(p), end ? size_t(end - p) : n);
    return stored == CvWideToAnsi(owner.View()) ? S_FALSE : S_OK;
}

HRESULT CID3Frame::GetPrivateData(const BYTE** data, DWORD* count) const
{
    if (!data || !count)
        return E_POINTER;
    const BYTE* p = nullptr;
    size_t n = 0;
    if (m_data.empty() || !GetPayload(&p, &n))
        return E_FAIL;
    const BYTE* end = static_cast<const BYTE*>(std::memchr(p, 0, n));
    // An owner with nothing behind its 0 byte is a failure, not a count of 0. For "ab", 0 and
    // three data bytes, n is 6 and the count becomes 6 - 2 - 1 = 3.
    if (!end || size_t(end - p) + 1 >= n)
        return E_FAIL;
    *data = end + 1;
    *count = DWORD(n - size_t(end - p) - 1);
    return S_OK;
}

HRESULT CID3Frame::ConvertPictureV22()
{
    // The minimum size also keeps the slices below, bytes 1 to 3 and everything from byte 4,
    // inside the data. Byte 0 is taken as the encoding, so the frame must not carry additions;
    // ParseBody gives these frames a header with zero flags.
    if (m_data.size() < kPictureV22MinBytes)
        return E_FAIL;
    const std::string mime = PictureMimeType(std::string(m_data.begin() + 1, m_data.begin() + 4));
    std::vector<BYTE> data;
    data.reserve(m_data.size() + mime.size());
    data.push_back(m_data[0]);
    // For "PNG" the three letters become the 9 characters of image/png and a 0, so 20 bytes of
    // data grow to 27.
    data.insert(data.end(), mime.begin(), mime.end());
    data.push_back(0);
    data.insert(data.end(), m_data.begin() + 4, m_data.end());
    m_data = std::move(data);
    SetSizeField();
    return S_OK;
}

HRESULT CID3Frame::ConvertToVersion3Text(BOOL joinValues)
{
    const BYTE* p = nullptr;
    size_t n = 0;
    if (m_data.empty() || !GetPayload(&p, &n) || n == 0)
        return S_FALSE;
    const std::string_view id = GetId();
    const BYTE encoding = p[0];
    const bool foreignEncoding = encoding == kId3EncodingUtf16Be || encoding == kId3EncodingUtf8;
    const std::vector<Field> layout = LayoutOf(id);
    // The first byte is an encoding only in some frames. A PRIV frame that happens to start with 2
    // or 3 must not be dropped for it, so failure is limited to the ids known to begin with an
    // encoding.
    if (layout.empty())
        return foreignEncoding && HasUnhandledEncodedLayout(id) ? E_FAIL : S_FALSE;
    // A text frame's values are joined; TXXX (description, value) and IPLS (pairs) are not.
    const bool join = joinValues && id[0] == 'T' && !IsId(id, "TXXX");

    std::vector<BYTE> out;
    const size_t skip = size_t(p - m_data.data());
    // A group id byte in front of the content is carried over, so the format flags stay true for
    // the new data.
    out.assign(m_data.begin(), m_data.begin() + std::ptrdiff_t(skip));
    out.push_back(kId3EncodingUtf16Bom);
    bool joined = false;
    size_t pos = 1;
    // Frames in encodings 0 and 1 are decoded too, because only that shows whether there are
    // values to join. If such a frame is damaged it is left as it is with S_FALSE, while a damaged
    // one in encoding 2 or 3 fails, since it cannot stay in an ID3v2.3 tag.
    for (Field field : layout) {
        switch (field) {
        case Field::Fixed1:
        case Field::Fixed3: {
            const size_t count = field == Field::Fixed1 ? 1 : 3;
            if (pos + count > n)
                return foreignEncoding ? E_FAIL : S_FALSE;
            out.insert(out.end(), p + pos, p + pos + count);
            pos += count;
            break;
        }
        case Field::Latin1: {
            const BYTE* end = static_cast<const BYTE*>(std::memchr(p + pos, 0, n - pos));
            if (!end)
                return foreignEncoding ? E_FAIL : S_FALSE;
            // The terminating 0 is copied along, and pos moves behind it.
            out.insert(out.end(), p + pos, end + 1);
            pos = size_t(end - p) + 1;
            break;
        }
        case Field::Encoded: {
            std::u16string text;
            size_t used = 0;
            if (!DecodeId3Text(encoding, p + pos, n - pos, text, &used))
                return foreignEncoding ? E_FAIL : S_FALSE;
            EncodeId3Utf16(text, out);
            pos += used;
            break;
        }
        case Field::Strings: {
            std::vector<std::u16string> values;
            while (pos < n) {
                std::u16string text;
                size_t used = 0;
                if (!DecodeId3Text(encoding, p + pos, n - pos, text, &used))
                    return foreignEncoding ? E_FAIL : S_FALSE;
                // A decoder that consumes nothing would keep this loop running forever.
                if (used == 0)
                    break;
                values.push_back(std::move(text));
                pos += used;
            }
            // Empty strings at the end are dropped, so that a joined text does not end in '/'. The
            // first value stays even when it is empty.
            while (values.size() > 1 && values.back().empty())
                values.pop_back();
            if (join && values.size() > 1) {
                std::u16string all = values[0];
                // The values "Rock" and "Pop" become the single value "Rock/Pop".
                for (size_t i = 1; i < values.size(); ++i)
                    all += u'/' + values[i];
                values.assign(1, all);
                joined = true;
            }
            // A frame with nothing after its encoding byte still gets one empty string, so the new
            // data is more than a bare encoding byte.
            if (values.empty())
                values.emplace_back();
            for (const std::u16string& value : values)
                EncodeId3Utf16(value, out);
            break;
        }
        case Field::Rest:
            out.insert(out.end(), p + pos, p + n);
            pos = n;
            break;
        }
    }
    // The rebuilt bytes are discarded here when the encoding was already valid and nothing was
    // joined, which keeps the original data exactly.
    if (!foreignEncoding && !joined)
        return S_FALSE;
    const BYTE format = m_header[9];
    m_data = std::move(out);
    m_header[9] = format;
    SetSizeField();
    return S_OK;
}
