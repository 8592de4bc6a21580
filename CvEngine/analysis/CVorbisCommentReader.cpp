/*
 * Turns the head of a FLAC or Ogg file into a list of comment entries, then answers tag queries
 * from that list. Load fills m_data, starting past a leading ID3v2 tag, and FindComments picks the
 * FLAC or Ogg walk by the stream's signature. Both walks only locate the comment block;
 * ParseCommentBlock splits it into m_entries. GetTag reads just those entries, so it finds nothing
 * until Load has run, and each Load discards the earlier ones.
 */
#include "CVorbisCommentReader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "AnsiText.h"
#include "CCVFile.h"
#include "Id3Text.h"
#include "MusicFileAccess.h"
#include "MusicTagTables.h"

namespace {

constexpr size_t kOggPageHeaderBytes = 27;
constexpr size_t kFlacBlockHeaderBytes = 4;
constexpr BYTE kFlacBlockVorbisComment = 4;
constexpr BYTE kFlacBlockInvalid = 127;

DWORD ReadLe32(const BYTE* p)
{
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}

bool StartsWith(std::string_view data, std::string_view prefix)
{
    return data.size() >= prefix.size() && data.compare(0, prefix.size(), prefix) == 0;
}

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// TRUE when entry begins with key (which ends with '='), letters compared in any case.
bool HasKey(const std::string& entry, std::string_view key)
{
    if (entry.size() < key.size())
        return false;
    for (size_t i = 0; i < key.size(); ++i) {
        // Only the entry is lowered, so key must already be in lower case.
        if (LowerAscii(entry[i]) != key[i])
            return false;
    }
    return true;
}

const BYTE* Bytes(const std::string& s)
{
    return reinterpret_cast<const BYTE*>(s.data());
}

} // namespace

CVorbisCommentReader::CVorbisCommentReader() = default;

CVorbisCommentReader::~CVorbisCommentReader() = default;

HRESULT CVorbisCommentReader::Load(const CCVString& path)
{
    m_data.clear();
    m_entries.clear();
    CCVFile file;
    if (!IsReadableMusicFile(path) || file.Open(path, CCVFile::modeRead) != 0)
        return E_FAIL;
    const INT64 length = file.GetLength();
    INT64 start = 0;
    // Skip an ID3v2 tag in front of the stream when the file holds more after it.
    BYTE header[10];
    DWORD body = 0;
    if (length > 10 && file.Read(header, 10) == 10 && std::memcmp(header, "ID3", 3) == 0 &&
        Id3ReadSyncsafe(header + 6, &body)) {
        // The size in an ID3v2 header leaves out the 10-byte header itself and, in version 2.4,
        // the 10-byte footer announced by flag 0x10: a body of 1000 bytes with a footer ends at
        // 1020.
        const INT64 tagEnd = 10 + INT64(body) + (header[3] == 4 && (header[5] & 0x10) ? 10 : 0);
        if (tagEnd < length)
            start = tagEnd;
    }
    const INT64 want = std::min<INT64>(length - start, kMaxBytes);
    if (want <= 0 || file.Seek(start, 0) != start)
        return E_FAIL;
    m_data.resize(size_t(want));
    const UINT got = file.Read(m_data.data(), UINT(want));
    // A short read shrinks the buffer, so the parsers' bounds cover only bytes really read.
    m_data.resize(got);
    if (m_data.empty())
        return E_FAIL;
    FindComments();
    return S_OK;
}

void CVorbisCommentReader::FindComments()
{
    if (StartsWith(m_data, "fLaC"))
        ParseFlacBlocks(4);
    else if (StartsWith(m_data, "OggS"))
        ParseOgg();
}

void CVorbisCommentReader::ParseFlacBlocks(size_t offset)
{
    const BYTE* data = Bytes(m_data);
    const size_t size = m_data.size();
    while (offset + kFlacBlockHeaderBytes <= size) {
        const BYTE type = data[offset] & 0x7F;
        const bool last = (data[offset] & 0x80) != 0;
        const size_t length = (size_t(data[offset + 1]) << 16) | (size_t(data[offset + 2]) << 8) |
                              size_t(data[offset + 3]);
        offset += kFlacBlockHeaderBytes;
        if (type == kFlacBlockInvalid)
            return;
        if (type == kFlacBlockVorbisComment) {
            // A block running past the buffer is handed over shortened; ParseCommentBlock keeps
            // its complete entries.
            ParseCommentBlock(data + offset, std::min(length, size - offset));
            return;
        }
        // A block reaching past the buffer ends the walk, since no later header was read; this
        // also keeps offset within size.
        if (last || length > size - offset)
            return;
        offset += length;
    }
}

void CVorbisCommentReader::ParseOgg()
{
    // The first two packets of the first logical stream: identification, then comments.
    const BYTE* data = Bytes(m_data);
    const size_t size = m_data.size();
    std::vector<std::string> packets;
    std::string packet;
    DWORD serial = 0;
    size_t pos = 0;
    bool truncated = false;
    while (packets.size() < 2 && !truncated && pos + kOggPageHeaderBytes <= size &&
           std::memcmp(data + pos, "OggS", 4) == 0) {
        const size_t segments = data[pos + 26];
        if (pos + kOggPageHeaderBytes + segments > size)
            break;
        const BYTE* lacing = data + pos + kOggPageHeaderBytes;
        const DWORD pageSerial = ReadLe32(data + pos + 14);
        // The first page fixes the stream; pages with another serial are stepped over, as Ogg
        // files may interleave several streams.
        if (pos == 0)
            serial = pageSerial;
        size_t offset = pos + kOggPageHeaderBytes + segments;
        size_t bodyBytes = 0;
        // Summed apart from the copy loop, which may stop early or be skipped, so that pos still
        // lands on the next page header.
        for (size_t i = 0; i < segments; ++i)
            bodyBytes += lacing[i];
        if (pageSerial == serial) {
            for (size_t i = 0; i < segments && packets.size() < 2; ++i) {
                const size_t length = lacing[i];
                if (offset + length > size) {
                    packet.append(m_data, offset, size - offset);
                    truncated = true;
                    break;
                }
                packet.append(m_data, offset, length);
                offset += length;
                // A lacing value below 255 ends a packet, and 255 means it continues, possibly on
                // the next page: 600 bytes are laced 255, 255, 90, and 510 bytes are laced 255,
                // 255, 0.
                if (length < 255) {
                    packets.push_back(std::move(packet));
                    packet.clear();
                }
            }
        }
        pos += kOggPageHeaderBytes + segments + bodyBytes;
    }
    if (packets.size() < 2 && !packet.empty())
        packets.push_back(std::move(packet));  // cut off by the read limit
    if (packets.size() < 2)
        return;

    const std::string& first = packets[0];
    const std::string& comments = packets[1];
    if (StartsWith(first, "\x01vorbis") && StartsWith(comments, "\x03vorbis"))
        ParseCommentBlock(Bytes(comments) + 7, comments.size() - 7);
    else if (StartsWith(first, "OpusHead") && StartsWith(comments, "OpusTags"))
        ParseCommentBlock(Bytes(comments) + 8, comments.size() - 8);
    else if (StartsWith(first, "Speex   "))
        ParseCommentBlock(Bytes(comments), comments.size());
    else if (StartsWith(first, "\x7F" "FLAC") && comments.size() >= kFlacBlockHeaderBytes &&
             (BYTE(comments[0]) & 0x7F) == kFlacBlockVorbisComment)
        ParseCommentBlock(Bytes(comments) + kFlacBlockHeaderBytes,
                          comments.size() - kFlacBlockHeaderBytes);
}

void CVorbisCommentReader::ParseCommentBlock(const BYTE* data, size_t size)
{
    if (size < 4)
        return;
    const size_t vendor = ReadLe32(data);
    // Subtracting from size, rather than adding to vendor, keeps a huge length from wrapping
    // around where size_t has 32 bits; the second test leaves room for the entry count.
    if (vendor > size - 4 || size - 4 - vendor < 4)
        return;
    size_t pos = 4 + vendor;
    const DWORD count = ReadLe32(data + pos);
    pos += 4;
    // pos never passes size, so the subtraction cannot wrap. Each entry takes at least 4 bytes, so
    // an inflated count stops at the end of the data.
    for (DWORD i = 0; i < count && size - pos >= 4; ++i) {
        const size_t length = ReadLe32(data + pos);
        if (length > size - pos - 4)
            return;  // cut off
        m_entries.emplace_back(reinterpret_cast<const char*>(data + pos + 4), length);
        pos += 4 + length;
    }
}

HRESULT CVorbisCommentReader::GetTag(DWORD tagId, CCVString& out) const
{
    const COMMENT_KEY_ROW* row = nullptr;
    for (const COMMENT_KEY_ROW& candidate : COMMENT_KEY_TABLE) {
        if (candidate.tagId == tagId) {
            row = &candidate;
            break;
        }
    }
    if (!row)
        return E_FAIL;
    const std::string_view key(row->key);
    for (const std::string& entry : m_entries) {
        // Empty values are passed over: with TITLE= stored before TITLE=Song, the second entry
        // answers.
        if (!HasKey(entry, key) || entry.size() == key.size())
            continue;
        out = CCVString(std::u16string_view(CvAnsiToWide(std::string_view(entry).substr(key.size()))));
        return S_OK;
    }
    return E_FAIL;
}
