/*
 * Reads the ID3v2 tag at the start of a music file into a list of CID3Frame objects in ID3v2.3
 * form, lets callers edit them, and writes the tag back with the audio behind it. Load checks the
 * header, ParseBody cuts the body into frames, and ConvertFramesToVersion3 removes or renames what
 * ID3v2.3 cannot express. The setters raise m_modified, without which Save does nothing. m_size is
 * the tag's size on disk and the offset where Save starts to copy audio, so it must match the
 * file. Load also sets the path that Save uses, and it discards earlier edits.
 */
#include "CID3Tag.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "CCVFile.h"
#include "Id3Text.h"
#include "MusicFileAccess.h"
#include "MusicTagTables.h"

namespace {

constexpr BYTE kFlagUnsynchronised = 0x80;
constexpr BYTE kFlagExtendedHeader = 0x40;  // version 2.2: compression
constexpr BYTE kFlagFooter = 0x10;          // version 2.4
// A version 2.2 frame header is a 3-letter id and a 3-byte size, without flags.
constexpr DWORD kV22FrameHeaderBytes = 6;
// The smallest version 2.4 extended header has a 4-byte size, a count of flag bytes and one flag
// byte.
constexpr DWORD kV24MinExtendedHeader = 6;
constexpr DWORD kPaddingPiece = 256;

// The size of the tag described by a 10-byte header, header and footer included; 0 when the
// header is not an ID3v2 header of version 2-4 with a syncsafe size.
DWORD TagSizeOnDisk(const BYTE* header)
{
    if (header[0] != 'I' || header[1] != 'D' || header[2] != '3' || header[3] < 2 || header[3] > 4)
        return 0;
    DWORD body = 0;
    if (!Id3ReadSyncsafe(header + 6, &body))
        return 0;
    // The bit means a footer only in version 4. A body of 1000 bytes takes 1010 on disk, or 1020
    // with a footer. A syncsafe size stays below 2 to the power of 28, so the sum cannot overflow.
    const bool footer = header[3] == 4 && (header[5] & kFlagFooter);
    return body + CID3Tag::kHeaderBytes + (footer ? CID3Tag::kHeaderBytes : 0);
}

// "yyyy..." -> the year's 4 digits; empty when the text does not start with them.
std::u16string LeadingDigits(std::u16string_view text, size_t at, size_t count)
{
    // The digits may stand anywhere in the text: at 5 and count 2 take "07" from "2004-07-15". A
    // text too short for the field gives an empty result, as a character that is not a digit does.
    if (text.size() < at + count)
        return {};
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return {};
    }
    return std::u16string(text.substr(at, count));
}

} // namespace

CID3Tag::CID3Tag() = default;

CID3Tag::~CID3Tag() = default;

// m_path is kept. After a Load that found no tag, frames can therefore be added and saved to the
// same file, with m_size 0 meaning that the audio starts at offset 0.
void CID3Tag::Reset()
{
    m_frames.DeleteAll();
    m_modified = FALSE;
    m_size = 0;
    m_version = 0;
    m_body.Allocate(0);
}

DWORD CID3Tag::RemoveUnsync(BYTE* data, DWORD size)
{
    return Id3RemoveUnsync(data, size);
}

BOOL CID3Tag::ConvertFrameIdV22(const char* idV22, char* idV23)
{
    if (!idV22 || !idV23)
        return FALSE;
    for (const ID3V22_FRAME_MAP_ROW& row : ID3V22_FRAME_MAP) {
        // Three characters are compared, but five are copied: the 4-letter id and its 0. idV23
        // must have room for them.
        if (std::strncmp(row.v22, idV22, 3) == 0) {
            std::memcpy(idV23, row.v23, 5);
            return TRUE;
        }
    }
    return FALSE;
}

HRESULT CID3Tag::Load(const CCVString& path)
{
    Reset();
    m_path = path;
    CCVFile file;
    if (!IsReadableMusicFile(path) || file.Open(path, CCVFile::modeRead) != 0)
        return kHrCannotOpen;
    const INT64 length = file.GetLength();
    BYTE header[kHeaderBytes];
    if (length < INT64(kHeaderBytes) || file.Read(header, kHeaderBytes) != kHeaderBytes)
        return kHrNoTag;
    if (header[0] != 'I' || header[1] != 'D' || header[2] != '3')
        return kHrNoTag;
    const BYTE version = header[3];
    const BYTE flags = header[5];
    if (version < 2 || version > 4)
        return kHrBadVersion;
    DWORD bodySize = 0;
    if (!Id3ReadSyncsafe(header + 6, &bodySize))
        return kHrCorrupt;
    // This size includes a version 2.4 footer, while bodySize does not. The parser therefore never
    // sees the footer, but Save replaces it together with the rest of the old tag.
    const DWORD sizeOnDisk = TagSizeOnDisk(header);
    if (INT64(sizeOnDisk) > length)
        return kHrCorrupt;
    // Version 2.2 reserved this flag for a compression scheme that was never defined.
    if (version == 2 && (flags & kFlagExtendedHeader))
        return kHrUnsupported;

    if (bodySize > 0) {
        if (!m_body.Allocate(bodySize))
            return E_OUTOFMEMORY;
        if (file.Read(m_body.GetBuffer(), bodySize) != bodySize) {
            m_body.Allocate(0);
            return kHrReadFailed;
        }
    }
    // The body must be read completely before this call, because ParseBody works on m_body. A
    // failure may come after m_size and the frames of an earlier file are gone, so Reset leaves an
    // empty tag behind.
    const HRESULT hr = ParseBody(version, flags, bodySize);
    if (FAILED(hr)) {
        Reset();
        return hr;
    }
    // Only version 2.4 separates several values in one text frame, so the values are joined for
    // that version alone.
    ConvertFramesToVersion3(version == 4);
    m_version = version;
    m_size = sizeOnDisk;
    return S_OK;
}

HRESULT CID3Tag::ParseBody(BYTE version, BYTE flags, DWORD bodySize)
{
    BYTE* body = m_body.GetBuffer();
    // An empty body has length 0, so the loop below finds no frames and an extended header flag is
    // reported as corrupt.
    DWORD length = body ? bodySize : 0;
    // Versions 2.2 and 2.3 unsynchronise the whole tag after its header; 2.4 each frame.
    if (version < 4 && (flags & kFlagUnsynchronised))
        length = RemoveUnsync(body, length);

    DWORD p = 0;
    // Version 2.2 does not get here, as Load has already refused this flag for it. The two other
    // versions count differently: a stored size of 6 puts the first frame at offset 10 in version
    // 2.3 and at offset 6 in version 2.4.
    if (flags & kFlagExtendedHeader) {
        if (length < 4)
            return kHrCorrupt;
        if (version == 3) {
            // The size field does not count its own 4 bytes.
            const DWORD extended = Id3ReadBe32(body);
            if (extended > length - 4)
                return kHrCorrupt;
            p = 4 + extended;
        } else {
            // Version 2.4: syncsafe, counting the whole extended header.
            DWORD extended = 0;
            if (!Id3ReadSyncsafe(body, &extended) || extended < kV24MinExtendedHeader ||
                extended > length)
                return kHrCorrupt;
            p = extended;
        }
    }

    const DWORD headerBytes = version == 2 ? kV22FrameHeaderBytes : CID3Frame::kHeaderBytes;
    const BOOL tagUnsynchronised = version == 4 && (flags & kFlagUnsynchronised) ? TRUE : FALSE;
    // The comparison is strict because a frame needs at least one data byte behind its header. It
    // also keeps length - p - headerBytes below from wrapping around.
    while (p + headerBytes < length) {
        const BYTE* h = body + p;
        if (h[0] == 0)
            break;  // padding
        DWORD size = 0;
        if (version == 2)
            size = (DWORD(h[3]) << 16) | (DWORD(h[4]) << 8) | DWORD(h[5]);
        else if (version == 3 || !Id3ReadSyncsafe(h + 4, &size))
            size = Id3ReadBe32(h + 4);  // also 2.4 sizes that some writers did not make syncsafe
        // A size that does not fit ends the parsing without an error, and the frames read so far
        // are kept.
        if (size == 0 || size > length - p - headerBytes)
            break;
        const BYTE* data = h + headerBytes;
        // p moves on before the frame is examined, so each continue below already stands at the
        // next frame.
        p += headerBytes + size;

        if (version == 2) {
            char id[5] = {};
            char idV22[4] = {char(h[0]), char(h[1]), char(h[2]), 0};
            // A version 2.2 frame without an entry in the map is dropped, since it has no known
            // ID3v2.3 name.
            if (!ConvertFrameIdV22(idV22, id))
                continue;
            // Version 2.2 has no flags, so both flag bytes stay 0, and SetRaw fills in the size.
            BYTE v3Header[CID3Frame::kHeaderBytes] = {};
            std::memcpy(v3Header, id, 4);
            auto* frame = new CID3Frame;
            m_frames.Add(frame);
            frame->SetRaw(v3Header, data, size);
            // The frame was just appended, so the last index is the one to remove.
            if (std::strcmp(idV22, "PIC") == 0 && FAILED(frame->ConvertPictureV22()))
                m_frames.RemoveAt(m_frames.GetCount() - 1);  // too short to be a picture
        } else if (version == 3) {
            auto* frame = new CID3Frame;
            m_frames.Add(frame);
            frame->SetRaw(h, data, size);
        } else {
            auto* frame = new CID3Frame;
            m_frames.Add(frame);
            if (FAILED(frame->SetRawV24(h, data, size, tagUnsynchronised)))
                m_frames.RemoveAt(m_frames.GetCount() - 1);  // additions that do not fit
        }
    }
    return S_OK;
}

void CID3Tag::ConvertFramesToVersion3(BOOL fromVersion4)
{
    // i advances only when the frame stays, because a removal moves the next frame to the same
    // index.
    for (unsigned i = 0; i < m_frames.GetCount();) {
        CID3Frame* frame = GetFrame(i);
        if (FAILED(frame->ConvertToVersion3Text(fromVersion4)))
            m_frames.RemoveAt(i);
        else
            ++i;
    }
    if (!fromVersion4)
        return;

    // Frames that ID3v2.3 names differently or not at all.
    CID3Frame* existing = nullptr;
    for (unsigned i = 0; i < m_frames.GetCount();) {
        CID3Frame* frame = GetFrame(i);
        const std::string_view id = frame->GetId();
        if (id == "SEEK" || id == "ASPI") {
            // Offsets into the 2.4 layout, meaningless once the tag is rewritten.
            m_frames.RemoveAt(i);
            continue;
        }
        if (id == "TIPL") {
            frame->SetId("IPLS");  // same layout
        } else if (id == "TDRC" || id == "TDOR") {
            // "yyyy-MM-ddTHH:mm:ss" -> TYER "yyyy", TDAT "ddMM", TIME "HHmm" (TDOR: TORY "yyyy").
            const bool recording = id == "TDRC";
            CCVString text;
            std::u16string year;
            std::u16string date;
            std::u16string time;
            if (SUCCEEDED(frame->GetText(text))) {
                const std::u16string_view t = text.View();
                year = LeadingDigits(t, 0, 4);
                // Each finer part needs the separators in their places. "2004-07-15T18:30:00"
                // gives the year 2004, the date 1507 and the time 1830, while "2004-07" is shorter
                // than 10 characters and gives only the year.
                if (!year.empty() && t.size() >= 10 && t[4] == u'-' && t[7] == u'-') {
                    const std::u16string month = LeadingDigits(t, 5, 2);
                    const std::u16string day = LeadingDigits(t, 8, 2);
                    if (!month.empty() && !day.empty())
                        date = day + month;
                    if (t.size() >= 16 && t[10] == u'T' && t[13] == u':') {
                        const std::u16string hour = LeadingDigits(t, 11, 2);
                        const std::u16string minute = LeadingDigits(t, 14, 2);
                        if (!hour.empty() && !minute.empty())
                            time = hour + minute;
                    }
                }
            }
            // The frame goes even when no year could be read, because ID3v2.3 does not know its
            // id.
            m_frames.RemoveAt(i);
            const char* yearId = recording ? "TYER" : "TORY";
            // A year frame that is already in the tag wins, and then the date and time are not
            // added either.
            if (!year.empty() && !FindFrame(&existing, yearId)) {
                auto* converted = new CID3Frame;
                // New frames take the place of the removed one, in order. i++ steps over each, so
                // the scan continues with the frame that followed the old one.
                m_frames.InsertAt(i++, converted);
                // The id has to be set before SetText, which chooses the data layout by it.
                converted->SetId(yearId);
                converted->SetText(CCVString(std::u16string_view(year)));
                if (recording && !date.empty() && !FindFrame(&existing, "TDAT")) {
                    auto* dateFrame = new CID3Frame;
                    m_frames.InsertAt(i++, dateFrame);
                    dateFrame->SetId("TDAT");
                    dateFrame->SetText(CCVString(std::u16string_view(date)));
                }
                if (recording && !time.empty() && !FindFrame(&existing, "TIME")) {
                    auto* timeFrame = new CID3Frame;
                    m_frames.InsertAt(i++, timeFrame);
                    timeFrame->SetId("TIME");
                    timeFrame->SetText(CCVString(std::u16string_view(time)));
                }
            }
            continue;
        }
        ++i;
    }
}

CID3Frame* CID3Tag::GetFrame(unsigned index) const
{
    CID3Frame* frame = nullptr;
    // An index out of range gives NULL. The loops in this class stay below GetCount and use the
    // result without a test.
    return m_frames.GetAt(index, &frame) ? frame : nullptr;
}

// The list keeps the frame and the caller only borrows the pointer. m_modified is not touched
// here, so callers raise it themselves.
CID3Frame* CID3Tag::AddFrame(const char* id)
{
    auto* frame = new CID3Frame;
    m_frames.Add(frame);
    frame->SetId(id);
    return frame;
}

BOOL CID3Tag::FindFrame(CID3Frame** frame, const char* id) const
{
    if (!frame || !id)
        return FALSE;
    const bool comment = std::strncmp(id, "COMM", 4) == 0;
    for (unsigned i = 0; i < m_frames.GetCount(); ++i) {
        CID3Frame* candidate = GetFrame(i);
        if (candidate->IdDiffers(id))
            continue;
        // A tag may hold several COMM frames. Only an English one with an empty description counts
        // as the comment, so those that carry a description are neither read nor overwritten
        // through this id.
        if (comment) {
            CCVString description;
            CCVString language;
            if (FAILED(candidate->GetCommentLanguage(description, language)) ||
                !language.Equals(u"eng") || !description.IsEmpty())
                continue;
        }
        *frame = candidate;
        return TRUE;
    }
    return FALSE;
}

HRESULT CID3Tag::GetText(const char* id, CCVString& out) const
{
    out.Empty();
    CID3Frame* frame = nullptr;
    if (!FindFrame(&frame, id))
        return E_FAIL;
    return frame->GetText(out);
}

HRESULT CID3Tag::SetText(const char* id, const CCVString& text)
{
    CID3Frame* frame = nullptr;
    if (FindFrame(&frame, id)) {
        CCVString current;
        // Writing the text that is already there leaves m_modified alone, so it does not cause the
        // file to be rewritten.
        if (SUCCEEDED(frame->GetText(current)) && current.EqualsString(text))
            return S_FALSE;
    } else {
        // An empty text creates no frame. A frame that exists is kept and its text is set to
        // empty.
        if (text.IsEmpty())
            return S_FALSE;
        frame = AddFrame(id);
    }
    m_modified = TRUE;
    return frame->SetText(text);
}

BOOL CID3Tag::SetTextById(DWORD tagId, const CCVString& text)
{
    BOOL matched = FALSE;
    // Several rows may carry the same tagId, so the loop goes on after a match and writes each
    // frame. TRUE says that the id is in the table, not that a text changed.
    for (const ID3_FRAME_TAGID_ROW& row : ID3_FRAME_TAGID) {
        if (row.tagId == tagId) {
            SetText(row.frameId, text);
            matched = TRUE;
        }
    }
    return matched;
}

HRESULT CID3Tag::GetPrivateData(const CCVString& owner, BYTE* buffer, DWORD* size) const
{
    if (!size)
        return E_POINTER;
    for (unsigned i = 0; i < m_frames.GetCount(); ++i) {
        CID3Frame* frame = GetFrame(i);
        // Comparing with S_FALSE passes over frames of other owners and also those whose content
        // cannot be read.
        if (frame->IdDiffers("PRIV") || frame->OwnerDiffers(owner) != S_FALSE)
            continue;
        const BYTE* data = nullptr;
        DWORD count = 0;
        if (FAILED(frame->GetPrivateData(&data, &count)))
            return E_FAIL;
        // A NULL buffer asks only for the size. When the buffer is too small, *size keeps the
        // caller's value.
        if (buffer) {
            if (*size < count)
                return kHrBufferTooSmall;
            std::memcpy(buffer, data, count);
        }
        *size = count;
        return S_OK;
    }
    return E_FAIL;
}

HRESULT CID3Tag::SetPrivateData(const CCVString& owner, const BYTE* data, DWORD count)
{
    if (!data && count != 0)
        return E_POINTER;
    CID3Frame* target = nullptr;
    for (unsigned i = 0; i < m_frames.GetCount() && !target; ++i) {
        CID3Frame* frame = GetFrame(i);
        if (!frame->IdDiffers("PRIV") && frame->OwnerDiffers(owner) == S_FALSE)
            target = frame;
    }
    if (!target)
        target = AddFrame("PRIV");
    // Unlike SetText, this marks the tag as modified even when the bytes are the same as before.
    m_modified = TRUE;
    return target->SetPrivateData(owner, data, count);
}

BOOL CID3Tag::IsFileReadOnly(const CCVString& path)
{
    CCVFile file;
    // Any failed open counts as read-only, also when the file does not exist or another program
    // holds it.
    return file.Open(path, CCVFile::modeReadWrite) != 0 ? TRUE : FALSE;
}

DWORD CID3Tag::GetFramesSize() const
{
    DWORD total = 0;
    for (unsigned i = 0; i < m_frames.GetCount(); ++i)
        total += GetFrame(i)->GetEncodedSize();
    return total;
}

void CID3Tag::InjectSaveFault(CAtomicFileWriter::Step step, int error, int nth)
{
    // Error 0 switches the fault off; otherwise it is passed to the writer of each later Save.
    m_faultSet = error != 0;
    m_faultStep = step;
    m_faultError = error;
    m_faultNth = nth;
}

HRESULT CID3Tag::WriteTag(CAtomicFileWriter& writer, DWORD tagSize) const
{
    BYTE header[kHeaderBytes] = {'I', 'D', '3', 3, 0, 0};
    // The stored size leaves out the 10 header bytes. The flags byte is 0, so the new tag has no
    // unsynchronisation, extended header or footer, whatever the loaded one had.
    Id3WriteSyncsafe(tagSize - kHeaderBytes, header + 6);
    HRESULT hr = writer.Write(header, kHeaderBytes);
    DWORD written = kHeaderBytes;
    for (unsigned i = 0; i < m_frames.GetCount() && SUCCEEDED(hr); ++i) {
        CID3Frame* frame = GetFrame(i);
        if (frame->GetStatusFlags() & CID3Frame::kStatusDiscardOnFileAlter)
            continue;
        BYTE frameHeader[CID3Frame::kHeaderBytes];
        const BYTE* data = nullptr;
        DWORD size = 0;
        if (FAILED(frame->GetRaw(frameHeader, &data, &size)))
            continue;  // no data
        hr = writer.Write(frameHeader, CID3Frame::kHeaderBytes);
        if (SUCCEEDED(hr))
            hr = writer.Write(data, size);
        written += CID3Frame::kHeaderBytes + size;
    }
    static const BYTE kZeros[kPaddingPiece] = {};
    // Zeros fill the tag up to exactly tagSize, where the audio must begin. A gap of 600 bytes is
    // written as 256, 256 and 88. Space that was counted for frames skipped above also ends up
    // here.
    while (SUCCEEDED(hr) && written < tagSize) {
        const DWORD piece = std::min(kPaddingPiece, tagSize - written);
        hr = writer.Write(kZeros, piece);
        written += piece;
    }
    return hr;
}

HRESULT CID3Tag::CopyAudio(CCVFile& source, CAtomicFileWriter& writer) const
{
    CMemBlob buffer;
    if (!buffer.Allocate(kCopyBlockBytes))
        return E_OUTOFMEMORY;
    const INT64 length = source.GetLength();
    // The old tag ends at m_size, so the copy starts there; without an old tag it takes the whole
    // file.
    if (source.Seek(m_size, 0) != INT64(m_size))
        return kHrReadFailed;
    INT64 left = length - INT64(m_size);
    while (left > 0) {
        const UINT want = UINT(std::min<INT64>(left, kCopyBlockBytes));
        const UINT got = source.Read(buffer.GetBuffer(), want);
        // A short read has to fail, or the new file would lose the end of its audio.
        if (got != want)
            return kHrReadFailed;
        const HRESULT hr = writer.Write(buffer.GetBuffer(), got);
        if (FAILED(hr))
            return hr;
        left -= got;
    }
    return S_OK;
}

HRESULT CID3Tag::Save(BOOL* replaced)
{
    if (replaced)
        *replaced = FALSE;
    if (!m_modified)
        return S_FALSE;

    ULONGLONG needed = kHeaderBytes;
    for (unsigned i = 0; i < m_frames.GetCount(); ++i)
        needed += GetFrame(i)->GetEncodedSize();
    // The old size is reused when the frames fit, which leaves the audio at its offset. With
    // m_size 4096, a need of 3000 keeps 4096, while a need of 5000 gives 5000 plus kGrowthPadding,
    // so that small later edits fit again.
    const ULONGLONG tagSize = m_size >= needed ? m_size : needed + kGrowthPadding;
    if (tagSize - kHeaderBytes >= kId3SyncsafeLimit)
        return kHrTagTooLarge;

    // The audio is taken from the file as it is now: it must still begin with the tag that was
    // loaded (or still have none), or the copy would cut into the audio.
    CCVFile source;
    if (!IsReadableMusicFile(m_path) || source.Open(m_path, CCVFile::modeRead) != 0)
        return kHrCannotOpen;
    const INT64 length = source.GetLength();
    BYTE header[kHeaderBytes] = {};
    const UINT got = length >= INT64(kHeaderBytes) ? source.Read(header, kHeaderBytes) : 0;
    // A file without a usable header counts as size 0, which matches an m_size of 0 when no tag
    // was loaded.
    const DWORD currentSize = got == kHeaderBytes ? TagSizeOnDisk(header) : 0;
    if (currentSize != m_size || length < INT64(m_size))
        return kHrFileChanged;

    CAtomicFileWriter writer;
    if (m_faultSet)
        writer.InjectFault(m_faultStep, m_faultError, m_faultNth);
    HRESULT hr = writer.Open(m_path);
    if (SUCCEEDED(hr))
        hr = WriteTag(writer, DWORD(tagSize));
    if (SUCCEEDED(hr))
        hr = CopyAudio(source, writer);
    // Closed before Commit, so that Save's own read handle is no longer open on m_path when the
    // writer finishes its work on that path.
    source.Close();
    if (SUCCEEDED(hr))
        hr = writer.Commit();
    else
        writer.Abort();
    // On failure m_size and m_modified keep their values, so the same edits can be saved by
    // another call.
    if (FAILED(hr))
        return hr;

    if (replaced)
        *replaced = tagSize != m_size ? TRUE : FALSE;
    m_size = DWORD(tagSize);
    m_version = 3;
    m_modified = FALSE;
    return S_OK;
}

HRESULT CID3Tag::Render(BYTE version, DWORD padding, std::vector<BYTE>& out) const
{
    if (version != 3 && version != 4)
        return E_INVALIDARG;
    // Room for the header comes first; it is filled in at the end, when the size of the frames is
    // known.
    std::vector<BYTE> tag(kHeaderBytes, 0);
    for (unsigned i = 0; i < m_frames.GetCount(); ++i) {
        CID3Frame* frame = GetFrame(i);
        if (frame->GetStatusFlags() & CID3Frame::kStatusDiscardOnFileAlter)
            continue;
        BYTE header[CID3Frame::kHeaderBytes];
        const BYTE* data = nullptr;
        DWORD size = 0;
        if (FAILED(frame->GetRaw(header, &data, &size)))
            continue; // no data
        if (version == 4) {
            // Any format flag means additions in ID3v2.3 order and form, which a version 2.4
            // reader would misread, so such a frame is left out.
            if (header[9] != 0)
                continue;
            if (size >= kId3SyncsafeLimit)
                return kHrTagTooLarge;
            // Version 2.4 stores 7 bits in each size byte, so 200 becomes 00 00 01 48 in place of
            // 00 00 00 C8.
            Id3WriteSyncsafe(size, header + 4);
            // Version 3 status bits 0x80 0x40 0x20 are version 4's 0x40 0x20 0x10.
            header[8] = BYTE((header[8] & 0xE0) >> 1);
        }
        tag.insert(tag.end(), header, header + CID3Frame::kHeaderBytes);
        tag.insert(tag.end(), data, data + size);
    }
    // The 64-bit sum cannot wrap for a large padding, and the limit is tested before the padding
    // is allocated.
    const ULONGLONG body = ULONGLONG(tag.size()) - kHeaderBytes + padding;
    if (body >= kId3SyncsafeLimit)
        return kHrTagTooLarge;
    tag.resize(tag.size() + padding, 0);
    tag[0] = 'I';
    tag[1] = 'D';
    tag[2] = '3';
    tag[3] = version;
    Id3WriteSyncsafe(DWORD(body), tag.data() + 6);
    // out is assigned only here, so a failed call leaves the caller's vector as it was.
    out = std::move(tag);
    return S_OK;
}
