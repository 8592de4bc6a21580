/*
 * Tries three tag formats in turn and passes each pair to the receiver as soon as it is found.
 * Each reader wraps the receiver it gets in its own CNotingReceiver, so its result tells what that
 * reader found, while the outer wrapper in ReadMp3Tags sees the texts of them all. Nothing handed
 * over is taken back, so a later format can send the same tag id again.
 */
#include "CMusicFileTags.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "AnsiText.h"
#include "CCVFile.h"
#include "CCVString.h"
#include "CID3Tag.h"
#include "IMusicTagReceiver.h"
#include "Id3Text.h"
#include "MusicFileAccess.h"
#include "MusicTagTables.h"

namespace {

constexpr char kTrailerSignature[] = "Quill";
constexpr int kTrailerTags[3] = {TAG_TITLE, TAG_ALBUM, TAG_ARTIST};

// Passes the pairs on and notes what went through.
class CNotingReceiver final : public IMusicTagReceiver {
public:
    explicit CNotingReceiver(IMusicTagReceiver* target) : m_target(target) {}
    void SetTagText(DWORD tagId, const CCVString& text) override
    {
        if (!text.IsEmpty()) {
            m_anyText = true;
            if (tagId == TAG_TITLE || tagId == TAG_ARTIST)
                m_titleOrArtist = true;
        }
        // A null target is allowed: the notes are still taken.
        if (m_target)
            m_target->SetTagText(tagId, text);
    }
    bool m_anyText = false;
    bool m_titleOrArtist = false;

private:
    IMusicTagReceiver* m_target;
};

// An ID3v1 text field: ISO-8859-1 up to the first 0 byte, trailing spaces removed.
CCVString Id3v1Field(const BYTE* field, size_t size)
{
    size_t end = 0;
    while (end < size && field[end] != 0)
        ++end;
    // Runs after the cut at the 0 byte, so spaces before that byte go too; a field of only spaces
    // becomes empty.
    while (end > 0 && field[end - 1] == ' ')
        --end;
    return CCVString(std::u16string_view(Id3Latin1ToWide(field, end)));
}

bool ReadAt(CCVFile& file, INT64 offset, void* buffer, UINT count)
{
    return file.Seek(offset, 0) == offset && file.Read(buffer, count) == count;
}

} // namespace

BOOL CMusicFileTags::ReadMp3Tags(const CCVString& path, IMusicTagReceiver* receiver)
{
    CNotingReceiver noting(receiver);
    if (ReadId3v2(path, &noting))
        return TRUE;
    CCVFile file;
    if (IsReadableMusicFile(path) && file.Open(path, CCVFile::modeRead) == 0) {
        if (!ReadId3v1(file, &noting))
            ReadQuillTrailer(file, &noting);
    }
    // Not the last reader's result: an album found by ReadId3v2 alone gives TRUE here, although it
    // did not stop the search.
    return noting.m_anyText ? TRUE : FALSE;
}

BOOL CMusicFileTags::ReadId3v2(const CCVString& path, IMusicTagReceiver* receiver)
{
    CID3Tag tag;
    if (FAILED(tag.Load(path)))
        return FALSE;
    CNotingReceiver noting(receiver);
    for (const ID3_FRAME_TAGID_ROW& row : ID3_FRAME_TAGID) {
        CCVString text;
        // A text that reads as empty is handed over too, unlike in the other two readers, but does
        // not count towards the result.
        if (SUCCEEDED(tag.GetText(row.frameId, text)))
            noting.SetTagText(row.tagId, text);
    }
    return noting.m_titleOrArtist ? TRUE : FALSE;
}

BOOL CMusicFileTags::ReadId3v1(CCVFile& file, IMusicTagReceiver* receiver)
{
    const INT64 length = file.GetLength();
    if (length <= INT64(kId3v1Bytes))
        return FALSE;
    BYTE tag[kId3v1Bytes];
    if (!ReadAt(file, length - kId3v1Bytes, tag, kId3v1Bytes))
        return FALSE;
    if (std::memcmp(tag, "TAG", 3) != 0)
        return FALSE;

    CNotingReceiver noting(receiver);
    const struct {
        DWORD tagId;
        size_t offset;
        size_t size;
    } fields[] = {{TAG_TITLE, 3, 30}, {TAG_ALBUM, 63, 30}, {TAG_ARTIST, 33, 30}, {TAG_YEAR, 93, 4}};
    for (const auto& field : fields) {
        const CCVString text = Id3v1Field(tag + field.offset, field.size);
        if (!text.IsEmpty())
            noting.SetTagText(field.tagId, text);
    }
    // Taken before the genre is sent: in a zero-filled tag, genre byte 0 still names a genre, and
    // that alone must not keep ReadMp3Tags from trying the trailer.
    const bool anyText = noting.m_anyText;
    const BYTE genre = tag[127];
    if (genre < kId3v1GenreCount)
        noting.SetTagText(TAG_GENRE, CCVString(ID3V1_GENRES[genre], -1));
    return anyText ? TRUE : FALSE;
}

BOOL CMusicFileTags::ReadQuillTrailer(CCVFile& file, IMusicTagReceiver* receiver)
{
    const INT64 length = file.GetLength();
    if (length <= INT64(kTrailerSignatureFromEnd))
        return FALSE;
    // The extra zero byte ends the string for strcmp even when all 48 bytes read are non-zero.
    char signature[kTrailerSignatureFromEnd + 1] = {};
    if (!ReadAt(file, length - kTrailerSignatureFromEnd, signature, kTrailerSignatureFromEnd))
        return FALSE;
    if (std::strcmp(signature, kTrailerSignature) != 0)
        return FALSE;
    // From 49 to 7935 bytes the signature can match while the entries would start before the file.
    if (length < INT64(kTrailerEntriesFromEnd))
        return FALSE;

    CNotingReceiver noting(receiver);
    INT64 offset = length - kTrailerEntriesFromEnd;
    for (int tagId : kTrailerTags) {
        BYTE countBytes[2];
        if (!ReadAt(file, offset, countBytes, 2))
            return FALSE;
        const WORD count = WORD(countBytes[0] | (countBytes[1] << 8));
        // The limit also keeps the read inside text, which holds exactly 256 bytes; count bytes 05
        // 01 give 261 and end the walk.
        if (count > kTrailerMaxEntryBytes || offset + 2 + count > length)
            return FALSE;
        char text[kTrailerMaxEntryBytes];
        if (count > 0 && !ReadAt(file, offset + 2, text, count))
            return FALSE;
        const size_t end = std::find(text, text + count, '\0') - text;
        const CCVString value(std::u16string_view(CvAnsiToWide(text, end)));
        if (!value.IsEmpty())
            noting.SetTagText(DWORD(tagId), value);
        // Steps by the stored count, not the text length: with count 16 and "Abc" before a 0, the
        // next entry is 18 bytes on.
        offset += 2 + count;
    }
    return noting.m_anyText ? TRUE : FALSE;
}
